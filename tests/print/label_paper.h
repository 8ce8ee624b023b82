// The bytes a label should put on the wire, built step by step from the
// label layouts: each text with its NUL, each control sequence of the
// printer type with its NUL, each line end CR LF.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/record.h"

#include "print/labels.h"
#include "print/printer_codes.h"

using CatalogValues = std::vector<std::string>;

// The attribute stands on a separate declaration because GCC doesn't accept it in this place on a
// definition. It lets the compiler check the arguments against the format.
inline std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Results are cut at 511 characters and end at the first NUL, so byte sequences that contain a NUL
// have to be built without it.
inline std::string fmt(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Where two byte strings first differ, for a readable failure.
inline std::string first_difference(const std::string& want, const std::string& got) {
    // If one string is the start of the other, i stops at the shorter length and that side is
    // shown as empty.
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    auto show = [i](const std::string& s) {
        std::string out;
        for (size_t k = i; k < s.size() && k < i + 60; ++k) {
            const unsigned char c = static_cast<unsigned char>(s[k]);
            // The unsigned value keeps bytes from 0x80 up at two hex digits; a negative char would
            // be widened to eight.
            out += c >= 32 && c < 127 ? std::string(1, static_cast<char>(c)) : fmt("<%02X>", c);
        }
        return out;
    };
    return fmt("at byte %zu of %zu/%zu: want \"%s\", got \"%s\"", i, want.size(), got.size(), show(want).c_str(),
               show(got).c_str());
}
// Compares inside EXPECT_TRUE so that a failure prints the short excerpt instead of both whole
// strings. Both arguments are evaluated again on failure, so they should have no side effects.
#define EXPECT_BYTES(want, got) EXPECT_TRUE((want) == (got)) << first_difference(want, got)

inline int line_ends(const std::string& bytes) {
    int n = 0;
    for (size_t at = 0; (at = bytes.find("\r\n", at)) != std::string::npos; at += 2) ++n;
    return n;
}

// Collects the expected bytes in order. Everything sent through text, code or line gets a closing
// NUL, even an empty string; nl adds only CR LF. Bytes that must go without the extra NUL are
// appended to `bytes` directly.
struct Paper {
    int printer = 0;
    std::string bytes;
    bool small() const { return printer <= 1; }
    void code(PrinterSlot slot) { text(PRINTER_TABLE[printer][slot]); }
    void codes(std::initializer_list<PrinterSlot> slots) {
        for (PrinterSlot s : slots) code(s);
    }
    void text(const std::string& s) {
        bytes += s;
        bytes += '\0';
    }
    void nl(int n = 1) {
        for (int i = 0; i < n; ++i) bytes += "\r\n";
    }
    void line(const std::string& s) {
        text(s);
        nl();
    }
};

// A negative count gives no blanks, where blank_field would give |w|. The two are not
// interchangeable once a text is longer than its field.
inline std::string spaces(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }
inline int len(const std::string& s) { return static_cast<int>(s.size()); }

// The mailing label's title line: below 16 characters 17 wide characters,
// else 34 characters framed by "*".
inline std::string mailing_title(const std::string& t) {
    const int n = len(t);
    // Four characters give 1 + 5 + 4 + 6 + 1 = 17; five give 1 + 5 + 5 + 6 = 17 without the extra
    // blank.
    if (n < 16) return " " + spaces(7 - n / 2) + t + spaces(8 - n / 2) + (n % 2 == 0 ? " " : "");
    // Twenty characters give 1 + 6 + 20 + 6 + 1 = 34. Beyond 32 characters the padding is used up
    // and the line grows, as the title is never cut.
    return "*" + spaces(16 - n / 2) + t + spaces(16 - (n - n / 2)) + "*";
}

// Both title forms and both comment cases come to six line ends, so the label's height doesn't
// depend on its contents.
inline std::string mailing_label(int printer, const CatalogValues& v) {
    Paper p{printer, {}};
    p.code(CODE_RESET);
    const std::string& t = v[FIELD_DISKTITLE];
    if (t.size() < 16) {
        p.codes({CODE_WIDE_ON, CODE_UNDERLINE_ON, CODE_BOLD_ON});
        p.line(mailing_title(t));
        p.codes({CODE_UNDERLINE_OFF, CODE_BOLD_OFF, CODE_WIDE_OFF, CODE_RESET});
    } else {
        p.codes({CODE_UNDERLINE_ON, CODE_BOLD_ON});
        p.line(mailing_title(t));
        p.codes({CODE_UNDERLINE_OFF, CODE_BOLD_OFF});
    }
    // After a short title this is the second reset in a row. Both belong to the expected bytes.
    p.codes({CODE_RESET, CODE_BOLD_ON});
    p.line(fmt("Disk: %-3s    %-8s    Tray: %3s", v[FIELD_DISKNO].c_str(), v[FIELD_LABELDATE].c_str(),
               v[FIELD_DISKTRAY].c_str()));
    p.codes({CODE_BOLD_OFF, CODE_CONDENSED_ON});
    p.line(fmt("  Category: %15s       Subject: %15s", v[FIELD_DISK_CAT].c_str(), v[FIELD_DISK_SUB].c_str()));
    p.code(CODE_UNDERLINE_ON);
    p.line(fmt("Bytes used: %15s    Bytes free: %15s", v[FIELD_USED].c_str(), v[FIELD_AVAIL].c_str()));
    p.code(CODE_UNDERLINE_OFF);
    const std::string& c = v[FIELD_COMMENT1];
    if (!c.empty()) {
        p.code(CODE_BOLD_ON);
        // Centres the comment on column 30: 20 characters get 20 blanks before them, 60 or more
        // get none.
        p.text(spaces(30 - len(c) / 2) + c);
        p.nl(2);
        p.code(CODE_BOLD_OFF);
    } else {
        p.nl(2);
    }
    p.code(CODE_CONDENSED_OFF);
    return p.bytes;
}

// "%*c" of a blank: one blank for widths 0 and 1, |w| for negative ones.
inline std::string blank_field(int w) { return fmt("%*c", w, ' '); }

// Heading of a 3.5-inch (form 1) or 5.25-inch (form 2) label; the new L.
inline int label_heading(Paper& p, int form, const CatalogValues& v, int L) {
    // L is the number of the next line to be printed. Starting from 1, form 1 returns 9 for the
    // small printers and 7 for the others; form 2 returns 7 and 5. The row limits and label_footer
    // count on from there, so a line added here must also be added to L.
    const std::string& t = v[FIELD_DISKTITLE];
    const int n = len(t);
    const char* disk = v[FIELD_DISKNO].c_str();
    const char* tray = v[FIELD_DISKTRAY].c_str();
    const int cn = len(v[FIELD_COMMENT1]);
    p.codes({CODE_RESET, CODE_CONDENSED_ON});
    if (form == 1) {
        if (n < 16) {
            p.codes({CODE_WIDE_ON, CODE_UNDERLINE_ON, CODE_BOLD_ON});
            // The line is 22 wide characters: a title of 5 gets 9 blanks before and 8 after.
            p.line(blank_field(11 - n / 2) + t + blank_field(11 - n / 2 - n % 2));
            p.codes({CODE_WIDE_OFF, CODE_BOLD_OFF, CODE_UNDERLINE_OFF});
        } else {
            p.codes({CODE_BOLD_ON, CODE_UNDERLINE_ON});
            p.line(blank_field(22 - n / 2) + t + blank_field(23 - n / 2 - n % 2));
            p.codes({CODE_UNDERLINE_OFF, CODE_BOLD_OFF});
        }
        ++L;
        if (p.small()) {
            p.text("\x1B\x41\x06");
            // The length is given because the NUL is part of this sequence. It is appended
            // directly, so only three bytes go out; form 2 sends the same two sequences in the
            // opposite order.
            p.bytes += std::string("\x1BS\0", 3);
        }
        p.line(fmt("%-3s <-DISK #       %8s       TRAY #->%3s", disk, v[FIELD_LABELDATE].c_str(), tray));
        p.line(fmt("Cat: %-15s     Sub: %15s", v[FIELD_DISK_CAT].c_str(), v[FIELD_DISK_SUB].c_str()));
        p.line(fmt("<VOL> %-8.8s  Used: %-8s Free: %-8s", v[FIELD_VOLUMEID].c_str(), v[FIELD_USED].c_str(),
                   v[FIELD_AVAIL].c_str()));
        L += 3;
        if (p.small()) p.line(std::string(45, '-')), ++L;
        // The cut to 45 applies to blanks and comment together. A comment of 60 characters gets
        // width 22 - 30 = -8, so 8 blanks, and only its first 37 characters fit.
        p.line((blank_field(22 - cn / 2) + v[FIELD_COMMENT1] + spaces(48)).substr(0, 45));
        ++L;
        if (p.small()) p.line(fmt("%-30s   DISK NO. %3s", t.c_str(), disk)), ++L;
        p.line("---------------- CONTENTS -------------------");
        return L + 1;
    }
    if (n < 16) {
        p.codes({CODE_UNDERLINE_ON, CODE_BOLD_ON});
        // The three parts share one paper line, with only the title wide. For a title of 5 that is
        // 12 + 2 * (12 + 5 + 11) + 11 = 79 columns, the width of the lines below.
        p.text(fmt("%-3s <-DISK #", disk));
        p.code(CODE_WIDE_ON);
        p.text(blank_field(14 - n / 2) + t + blank_field(14 - n / 2 - n % 2));
        p.code(CODE_WIDE_OFF);
        p.line(fmt("TRAY #->%3s", tray));
        p.codes({CODE_BOLD_OFF, CODE_UNDERLINE_OFF});
    } else {
        p.codes({CODE_BOLD_ON, CODE_UNDERLINE_ON});
        // A title of 20 gives 13 + 16 + 1 + 20 + 1 + 16 + 12 = 79 characters.
        p.line(fmt("%-3s <-DISK # ", disk) + blank_field(26 - n / 2) + " " + t + " " + blank_field(26 - n / 2 - n % 2) +
               fmt(" TRAY #->%3s", tray));
        p.codes({CODE_UNDERLINE_OFF, CODE_BOLD_OFF});
    }
    ++L;
    if (p.small()) {
        p.bytes += std::string("\x1BS\0", 3);
        p.text("\x1B\x41\x06");
    }
    p.line(fmt("%-15s <-CATEGORY          %8s          SUBJECT-> %15s", v[FIELD_DISK_CAT].c_str(),
               v[FIELD_LABELDATE].c_str(), v[FIELD_DISK_SUB].c_str()));
    p.line(fmt("<VOL> %-8.8s          Bytes Used: %-8s          Bytes Available: %8s", v[FIELD_VOLUMEID].c_str(),
               v[FIELD_USED].c_str(), v[FIELD_AVAIL].c_str()));
    L += 2;
    if (p.small())
        p.line(fmt("FILES: %-3s <---------------------------------------------> SUB-DIRECTORIES: %3s",
                   v[FIELD_NO_FILES].c_str(), v[FIELD_NO_DIR].c_str())),
            ++L;
    p.line((blank_field(38 - cn / 2) + v[FIELD_COMMENT1] + spaces(48)).substr(0, 79));
    ++L;
    if (p.small()) p.line("--------------------------------- CONTENTS ------------------------------------"), ++L;
    return L;
}

inline void label_footer(Paper& p, int form, int L) {
    const int height = form == 1 ? (p.small() ? 34 : 17) : (p.small() ? 16 : 8);
    // Feeds up to the label's height. With small printers and form 1, a heading and one row leave
    // L at 10, so 24 line ends follow; if L has already reached the height, none do.
    for (; L < height; ++L) p.nl();
    p.code(CODE_CONDENSED_OFF);
    if (p.small()) p.text("\x1BT");
    p.nl(2);
}

inline void contents_row(Paper& p, int form, bool catalogue, std::vector<std::string>& cells) {
    // Makes all five cells valid for the call below, so a part-filled row prints blanks. Form 1
    // formats use three and ignore the rest. The vector still has five empty strings afterwards,
    // so a caller must clear it before collecting the next row.
    cells.resize(5);
    const char* format = form == 2   ? " %-13s   %-13s   %-13s   %-13s   %-13s"
                         : catalogue ? " %-13s  %-13s  %-13s"
                                     : " %-13s   %-13s   %-13s";
    p.line(fmt(format, cells[0].c_str(), cells[1].c_str(), cells[2].c_str(), cells[3].c_str(), cells[4].c_str()));
    for (std::string& c : cells) c.clear();
}

// A diskette label from the catalogue: `files` are its file records in
// file-name order.
inline std::string catalog_label(int printer, int form, const CatalogValues& h,
                                 const std::vector<CatalogValues>& files) {
    Paper p{printer, {}};
    p.code(CODE_RESET);
    int L = label_heading(p, form, h, 1);
    // Any record type but D or d gets a single line in place of the file list, and `files` is not
    // looked at.
    if (h[FIELD_REC_TYPE] != "D" && h[FIELD_REC_TYPE] != "d") {
        p.line("Summary Cataloging/NO FILES AVAILABLE");
        ++L;
    } else {
        const size_t per_row = form == 1 ? 3 : 5;
        // The limit is compared with L, not with a row count: with form 1 and a small printer, L
        // goes from 9 to 31, which is 22 rows or 66 names.
        const int limit = form == 1 ? (p.small() ? 31 : 18) : (p.small() ? 14 : 10);
        const std::string overflow =
            form == 1
                ? (p.small() ? "  * *  Contents Exceeds Label Length  * *" : "  * * Contents Exceeds Label Length * *")
                : std::string(19, ' ') +
                      (p.small() ? "* *  Contents Exceeds Label Length  * *" : "* * Contents Exceeds Label Length * *");
        std::vector<std::string> cells;
        bool full = false;
        for (const CatalogValues& f : files) {
            // The comparisons are exact: "V" is left out and "D" is marked, while "d" or
            // "Directory" is listed like a plain file.
            if (f[FIELD_TYPE] == "V") continue;
            cells.push_back(f[FIELD_FILENAME] + (f[FIELD_TYPE] == "D" ? " <DR>" : ""));
            if (cells.size() == per_row) {
                contents_row(p, form, true, cells);
                cells.clear();
                // Checked after each full row, so the message also appears when the last file
                // exactly fills the last row allowed.
                if (++L >= limit) {
                    p.text(overflow);
                    full = true;
                    break;
                }
            }
        }
        if (!full && !cells.empty()) contents_row(p, form, true, cells), ++L;
    }
    label_footer(p, form, L);
    p.code(CODE_RESET);
    return p.bytes;
}

// A diskette label while cataloguing, from the directory read.
inline std::string directory_label(int printer, int form, const CatalogValues& h,
                                   const std::vector<LabelDirEntry>& entries) {
    Paper p{printer, {}};
    p.code(CODE_RESET);
    int L = label_heading(p, form, h, 1);
    const size_t per_row = form == 1 ? 3 : 5;
    // Here rows are counted apart from L. The small printers get as many as in catalog_label, 22
    // and 7, but the others get 9 and 3 where catalog_label allows 11 and 5.
    const int max_rows = form == 1 ? (p.small() ? 22 : 9) : (p.small() ? 7 : 3);
    std::string overflow = form == 1 ? "" : std::string(20, ' ');
    overflow += p.small() ? "* *  Contents Exceeds Label Length  * *" : "* * Contents Exceeds Label Length * *";
    if (form == 1) overflow = "  " + overflow;
    std::vector<std::string> cells;
    int rows = 0;
    // The inner loop advances i, by up to one row of entries at a time.
    for (size_t i = 0; i < entries.size();) {
        for (size_t k = 0; k < per_row && i < entries.size(); ++k, ++i) {
            const LabelDirEntry& e = entries[i];
            // Only an attribute of exactly 0x10 gets the directory mark. Other entries keep the
            // dot even when the extension is empty.
            cells.push_back(e.attribute == 0x10 ? e.base + " <DR>" : e.base + "." + e.extension);
        }
        contents_row(p, form, false, cells);
        cells.clear();
        ++L;
        if (++rows == max_rows) {
            // Form 2 on printer 3 stops at the same row but prints no message.
            if (!(form == 2 && printer == 3)) p.text(overflow);
            break;
        }
    }
    label_footer(p, form, L);
    p.code(CODE_RESET);
    return p.bytes;
}

// Backup label k of a run: the form's series title, number field as typed,
// path and comment, and today's date.
struct BackupForm {
    // `number` is printed as typed, and only by label type 0; the other types print the run's
    // count n.
    std::string title, number, path, comment;
};

// k counts from 1. The label doesn't begin with a reset of its own; backup_run sends one before
// the first label and one after the last.
inline std::string backup_label(int printer, int label_type, int k, int n, const BackupForm& f,
                                const std::string& date) {
    Paper p{printer, {}};
    const int tn = len(f.title), cn = len(f.comment), pn = len(f.path);
    if (label_type == 0) {
        p.codes({CODE_WIDE_ON, CODE_UNDERLINE_ON, CODE_BOLD_ON});
        p.line("* -BACKUP DISK- *");
        p.codes({CODE_WIDE_OFF, CODE_UNDERLINE_OFF, CODE_BOLD_OFF, CODE_CONDENSED_ON});
        p.line(fmt("Disk %-3i of %-3s                     Backed up on %8s", k, f.number.c_str(), date.c_str()));
        p.code(CODE_CONDENSED_OFF);
        if (tn < 16) {
            p.codes({CODE_WIDE_ON, CODE_BOLD_ON});
            p.line(mailing_title(f.title));
            p.codes({CODE_WIDE_OFF, CODE_BOLD_OFF});
        } else {
            p.codes({CODE_RESET, CODE_BOLD_ON, CODE_UNDERLINE_ON});
            // The same 34-character layout as mailing_title, but framed by blanks instead of "*".
            p.line(" " + spaces(16 - tn / 2) + f.title + spaces(16 - (tn - tn / 2)) + " ");
            p.codes({CODE_UNDERLINE_OFF, CODE_BOLD_OFF});
        }
        p.codes({CODE_CONDENSED_ON, CODE_UNDERLINE_ON, CODE_BOLD_ON});
        p.line("   PATH: " + (f.path + spaces(50)).substr(0, 50));
        p.code(CODE_UNDERLINE_OFF);
        p.text(spaces(30 - cn / 2) + f.comment);
        p.codes({CODE_UNDERLINE_OFF, CODE_BOLD_OFF, CODE_CONDENSED_OFF});
        p.nl(2);
    } else if (label_type == 1) {
        p.codes({CODE_CONDENSED_ON, CODE_WIDE_ON, CODE_UNDERLINE_ON, CODE_BOLD_ON});
        p.text("*    -BACKUP DISK-    *");
        p.codes({CODE_WIDE_OFF, CODE_UNDERLINE_OFF, CODE_BOLD_OFF});
        p.nl();
        p.line(fmt("DISK %03i of %03i        Date of Backup %s", k, n, date.c_str()));
        if (p.small()) p.text("\x1B\x41\x06"), p.text("\x1BS\x01");
        // Only the path is cut to 45, not the blanks before it: 60 characters give 23 - 30 = -7,
        // so 7 blanks and then 45 characters.
        p.line(blank_field(23 - pn / 2) + f.path.substr(0, 45));
        p.line(blank_field(23 - cn / 2) + f.comment.substr(0, 45));
        p.line(fmt("%s       Disk %03i of %03i", f.title.c_str(), k, n));
        if (p.small()) p.nl();
        p.code(CODE_RESET);
        p.nl();
        // The codes are sent again because a reset came just before.
        p.codes({CODE_WIDE_ON, CODE_CONDENSED_ON, CODE_UNDERLINE_ON, CODE_BOLD_ON});
        p.line("*    -BACKUP DISK-    *");
        p.codes({CODE_WIDE_OFF, CODE_UNDERLINE_OFF});
        p.line(fmt("DISK %03i of %03i        Date of Backup %s", k, n, date.c_str()));
        p.nl(p.small() ? 11 : 10);
    } else {
        p.codes({CODE_WIDE_ON, CODE_UNDERLINE_ON, CODE_BOLD_ON});
        p.text("*    -BACKUP DISK-    *");
        p.codes({CODE_UNDERLINE_OFF, CODE_WIDE_OFF, CODE_BOLD_OFF});
        p.nl();
        p.line(fmt("DISK %03i of %03i        Date of Backup %s", k, n, date.c_str()));
        p.line(blank_field(22 - tn / 2) + f.title);
        p.code(CODE_BOLD_OFF);
        p.line(f.path.substr(0, 45));
        p.code(CODE_UNDERLINE_ON);
        // The trailing blanks carry the underline across the line: a comment of 10 gives 18 + 10 +
        // 17 = 45 characters.
        p.line(blank_field(23 - cn / 2) + f.comment.substr(0, 45) + blank_field(22 - cn / 2));
        p.nl(4);
    }
    return p.bytes;
}

// The whole run: a reset, the labels, a reset.
inline std::string backup_run(int printer, int label_type, int n, const BackupForm& f, const std::string& date) {
    Paper p{printer, {}};
    p.code(CODE_RESET);
    // With n below 1 no label is added and only the two resets remain.
    for (int k = 1; k <= n; ++k) p.bytes += backup_label(printer, label_type, k, n, f, date);
    p.code(CODE_RESET);
    return p.bytes;
}
