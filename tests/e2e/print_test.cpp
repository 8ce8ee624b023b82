// The Reports Menu on the real program, with the printer's bytes read back
// from its destination: every report against the bytes its layout rules
// give for a small catalogue, page breaks, the abort key, and a printer that
// is not ready (a full disk, a folder that appears, a command that exits at
// once, a command that never reads).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <strings.h>

#include <gtest/gtest.h>

#include "platform/host/platform.h"
#include "platform/terminal/keyboard.h"

#include "ui/screen.h"
#include "ui/window.h"

#include "db/database.h"

#include "catalog/record.h"

#include "screens/catalog.h"

#include "print/output.h"
#include "print/printer_codes.h"
#include "print/reports.h"

#include "tests/support/catalog_records.h"
#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace {

using S = std::string;
using Values = std::vector<S>;

uint16_t ch(char c) { return key_word_for_char(static_cast<unsigned char>(c)); }

// The attribute stands on a separate declaration because the compiler does not accept it on a
// definition. It has the arguments checked against the format.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    // Longer text is cut at 511 characters. The result also ends at the first NUL, so the NULs the
    // printer receives are added by Paper::text and not through a format.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// ---- the catalogue ------------------------------------------------------------------------

// The first n characters of a recognisable comment.
S comment(size_t n) { return S("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ").substr(0, n); }

// The statistics and the creation date are the same for all diskettes; what varies is what the
// reports sort by or select on. The volume label and comment carry the disk number, so a line from
// the wrong diskette shows up.
Values header(const S& disk, const S& tray, const S& kind, const S& title, const S& cat, const S& sub,
              const S& labeldate) {
    // Fields not set below stay empty strings.
    Values v(CATALOG_FIELDS);
    v[FIELD_DISKNO] = disk;
    v[FIELD_DISKTRAY] = tray;
    v[FIELD_DISKTITLE] = title;
    v[FIELD_DISK_CAT] = cat;
    v[FIELD_DISK_SUB] = sub;
    v[FIELD_DATEMO] = "05";
    v[FIELD_DATEDA] = "03";
    v[FIELD_DATEYR] = "90";
    v[FIELD_VOLUMEID] = "VOL" + disk;
    v[FIELD_NO_FILES] = "6";
    v[FIELD_NO_DIR] = "1";
    v[FIELD_USED] = "123456";
    v[FIELD_AVAIL] = "234567";
    v[FIELD_LABELDATE] = labeldate;
    v[FIELD_COMMENT1] = "Label comment of disk " + disk;
    v[FIELD_HEADER] = "H";
    v[FIELD_REC_TYPE] = kind;
    return v;
}

// The size is text, as the catalogue stores it, so directories and volume labels pass a marker
// such as "<DIR>" in its place.
Values file(const S& disk, const S& tray, const S& name, const S& type, const S& size, const S& date, const S& note) {
    Values v(CATALOG_FIELDS);
    v[FIELD_DISKNO] = disk;
    v[FIELD_DISKTRAY] = tray;
    v[FIELD_FILENAME] = name;
    v[FIELD_TYPE] = type;
    v[FIELD_SIZE] = size;
    v[FIELD_DATE] = date;
    v[FIELD_TIME] = "12:00 pm";
    v[FIELD_COMMENT2] = note;
    // "R" is what tells a file from a diskette in this model: in_order and diskette_listing both
    // go by it. The header marker stays blank.
    v[FIELD_REC_TYPE] = "R";
    return v;
}

// Two trays and more: disk 1 in tray 1 catalogued in detail, with files
// whose comments are empty or 35, 36, 46, 47 and 55 characters long, a
// directory and the volume label entry; summary diskettes in trays 3, 30, 4.
std::vector<Values> small_catalog() {
    // Tests use positions here: [0], [9] and [11] are the headers of disks 1, 2 and 4, and [6] is
    // README.TXT. The comment lengths sit on the wrapping limits: 35 just fits a file list and 36
    // wraps, 46 just fits a detail listing and 47 wraps, and 55 wraps in both.
    return {
        header("1", "1", "D", "Utilities disk", "UTILITIES", "Tools", "05/03/90"),
        file("1", "1", "COMMAND.COM", "F", "25307", "04/07/89", ""),
        file("1", "1", "COMP.EXE", "F", "9491", "04/07/89", comment(35)),
        file("1", "1", "CONFIG.SYS", "F", "120", "05/01/90", comment(36)),
        file("1", "1", "EDIT.COM", "F", "413", "05/01/90", comment(46)),
        file("1", "1", "FORMAT.COM", "F", "22923", "04/07/89", comment(47)),
        file("1", "1", "README.TXT", "F", "4000", "05/02/90", comment(55)),
        file("1", "1", "COMDIR", "D", "<DIR>", "05/02/90", ""),
        file("1", "1", "COMVOL", "V", "<VOLID>", "05/03/90", ""),
        header("2", "3", "S", "Games", "GAMES", "Adventure", "05/04/90"),
        header("5", "30", "S", "Backup of letters", "BACKUP", "Letters", "05/05/90"),
        header("4", "4", "S", "Misc", "GAMES", "Tools", "05/06/90"),
    };
}

// A diskette with many files, for page breaks.
std::vector<Values> long_catalog() {
    // With the 8 file entries of the small catalogue this makes 78. Every seventh new file has a
    // 50-character comment, so some entries take two lines and the page break cannot be found by
    // counting entries.
    std::vector<Values> records = small_catalog();
    records.push_back(header("9", "9", "D", "Data", "DATA", "Data", "05/07/90"));
    for (int i = 0; i < 70; ++i)
        records.push_back(file("9", "9", fmt("F%02d.DAT", i), "F", "100", "05/07/90", i % 7 == 0 ? comment(50) : ""));
    return records;
}

// ---- the paper, by the layout rules -------------------------------------------------------

constexpr char TODAY[] = "05/03/90";  // the harness clock

// Text goes out with its NUL; a line end is CR LF, and the 59th line end
// of a page is followed by a form feed.
struct Paper {
    S bytes;
    // The line is the one about to be written, counted from 1, so it grows when a line ends and
    // not when text is added.
    int line = 1, page = 1;
    // The NUL is built as a counted string, since a plain "\0" would add nothing.
    void text(const S& s) { bytes += s + S(1, '\0'); }
    void raw(const S& s) { bytes += s; }
    void nl() {
        bytes += "\r\n";
        if (++line == 60) ff();
    }
    void ff() {
        bytes += '\f';
        line = 1;
        ++page;
    }
    void lb(const S& s) {
        text(s);
        nl();
    }
    // The 80 characters go out without a NUL, unlike other text.
    void rule(char c) {
        raw(S(80, c));
        nl();
    }
    // Half the length, rounded down, is taken from 40: "-End of report-" has 15 characters, so 33
    // spaces come first. The subtraction is unsigned, so the text must not be longer than 81
    // characters. The spaces carry no NUL of their own.
    void centred(const S& s) {
        raw(S(40 - s.size() / 2, ' '));
        text(s);
    }

    void title(const S& t) {
        centred(t);
        nl();
    }
    void selection(const S& sel) {
        // The selection is padded or cut to 30 characters, which keeps the page number in its
        // column. The page is read at this moment, so it must be raised before the heading is
        // written.
        lb(fmt("%8s   Selection Criteria = %-30.30s         Page %d", TODAY, sel.c_str(), page));
        rule('=');
    }
    void heading(int type, const S& t, const S& sel) {
        title(t);
        if (type == 2) {
            selection(sel);
            lb("Try# Dsk#            Title               Category       Subject      Date   Typ");
            lb("---  ---  ---------------------------  ------------  ------------  -------- ---");
        } else {
            selection(sel);
            lb("Try# Dsk#    Filename      Size      Date                   Comment");
            lb("---  ---   ------------  --------  --------  -----------------------------------");
        }
    }
    // The column follows the entry's type and not its stored size: a volume label is stored as
    // "<VOLID>" but printed as "<VOL ID>".
    static S size_column(const Values& v) {
        return v[FIELD_TYPE] == "V" ? "<VOL ID>" : v[FIELD_TYPE] == "D" ? "<DIR>" : v[FIELD_SIZE];
    }
    void diskette_line(const Values& v) {
        lb(fmt("%3s %3s   %-27.27s  %-12.12s  %-12.12s  %-9s %s", v[FIELD_DISKTRAY].c_str(), v[FIELD_DISKNO].c_str(),
               v[FIELD_DISKTITLE].c_str(), v[FIELD_DISK_CAT].c_str(), v[FIELD_DISK_SUB].c_str(),
               v[FIELD_LABELDATE].c_str(), v[FIELD_REC_TYPE].c_str()));
    }
    // A comment after the fixed columns: on the line, or wrapped onto the next.
    void note(const S& c, const S& pad, size_t width, size_t indent) {
        // An empty comment adds no padding and no second NUL, just the line end.
        if (c.empty()) return nl();
        // A comment that fits is filled with spaces to the full width, within the same NUL-ended
        // piece.
        if (c.size() <= width) return lb(pad + c + S(width - c.size(), ' '));
        lb(pad + c.substr(0, width));
        // All the rest goes on one further line, without padding. For 36 characters in a 35-wide
        // column the first line ends in "8" and the second holds 45 spaces and "9".
        lb(S(indent, ' ') + c.substr(width));
    }
    void list_file_line(const Values& v) {
        text(fmt("%3s  %3s   %-12.12s  %-8s  %-8s", v[FIELD_DISKTRAY].c_str(), v[FIELD_DISKNO].c_str(),
                 v[FIELD_FILENAME].c_str(), size_column(v).c_str(), v[FIELD_DATE].c_str()));
        // The columns take 43 characters and the pad 2, so a wrapped comment indented by 45 lines
        // up under its first part.
        note(v[FIELD_COMMENT2], "  ", 35, 45);
    }
    void detail_file_line(const Values& v) {
        text(fmt("%-12s  %-8s  %-8s  ", v[FIELD_FILENAME].c_str(), size_column(v).c_str(), v[FIELD_DATE].c_str()));
        // Here the two spaces before the comment are already part of the column text, which makes
        // 34 characters, so the pad is empty and the indent is 34.
        note(v[FIELD_COMMENT2], "", 46, 34);
    }
    // A listing's entries after its first: a new page once 58 lines are used.
    void entry(int type, const Values& v, const S& t, const S& sel) {
        if (line > 58) {
            raw("\f");
            ++page;
            line = 1;
            heading(type, t, sel);
        }
        type == 2 ? diskette_line(v) : list_file_line(v);
    }
    void end_of_report() {
        centred("-End of report-");
        nl();
    }
};

// Records with the given marker in the order of an index's key field
// (letter case ignored, equal keys in the order they were added).
std::vector<Values> in_order(const std::vector<Values>& all, CatalogField key, bool files) {
    // With files false this gives the diskette headers, both detailed and summary, since neither
    // is marked "R".
    std::vector<Values> out;
    for (const Values& v : all)
        if ((v[FIELD_REC_TYPE] == "R") == files) out.push_back(v);
    // Numbers are compared as text: trays come out as 1, 3, 30, 4, so disk 5 in tray 30 stands
    // before disk 4 in tray 4.
    std::stable_sort(out.begin(), out.end(), [key](const Values& a, const Values& b) {
        return strcasecmp(a[key].c_str(), b[key].c_str()) < 0;
    });
    return out;
}

// A listing of every entry (blank selection): form feed at the end.
S listing_all(const std::vector<Values>& entries, int type, const S& t) {
    Paper p;
    p.heading(type, t, "ALL");
    for (size_t i = 0; i < entries.size(); ++i) {
        // The first entry follows the heading directly and needs no page check. "ALL" is what the
        // heading shows for a blank selection.
        if (i == 0) type == 2 ? p.diskette_line(entries[0]) : p.list_file_line(entries[0]);
        else p.entry(type, entries[i], t, "ALL");
    }
    p.ff();
    return p.bytes;
}

// A listing of the entries whose field begins with sel: "-End of report-".
S listing_of(const std::vector<Values>& entries, CatalogField key, int type, const S& t, const S& sel) {
    Paper p;
    p.heading(type, t, sel);
    bool first = true;
    for (const Values& v : entries) {
        // The selection is a beginning, compared without regard to letter case: "3" takes trays 3
        // and 30. Skipped entries are why a flag, and not the position, marks the first one
        // printed.
        if (strncasecmp(v[key].c_str(), sel.c_str(), sel.size()) != 0) continue;
        if (first) type == 2 ? p.diskette_line(v) : p.list_file_line(v);
        else p.entry(type, v, t, sel);
        first = false;
    }
    // The closing line takes the place of the form feed that ends an unrestricted listing.
    p.end_of_report();
    return p.bytes;
}

// Models the listing of the first diskette in the list, so the header must be at [0] with its
// files right behind it.
S detail_listing(const std::vector<Values>& all, const S& reset) {
    const Values& h = all[0];
    Paper p;
    p.title("Detail Catalog Index Listing");
    p.lb(S(TODAY) + S(60, ' ') + "Page 1");
    p.rule('=');
    p.lb("Disk title-> " + h[FIELD_DISKTITLE]);
    p.lb(fmt("  Disk #: %-3s     Tray: %-3s                        Cataloged on: %9s", h[FIELD_DISKNO].c_str(),
             h[FIELD_DISKTRAY].c_str(), h[FIELD_LABELDATE].c_str()));
    p.lb(fmt("Category: %-15s                               Subject: %-15s", h[FIELD_DISK_CAT].c_str(),
             h[FIELD_DISK_SUB].c_str()));
    p.lb(S(28, '-') + " Diskette Statistics " + S(30, '-'));
    p.lb(fmt("Volume Label: %-15s                        Created on: %2s/%2s/%2s", h[FIELD_VOLUMEID].c_str(),
             h[FIELD_DATEMO].c_str(), h[FIELD_DATEDA].c_str(), h[FIELD_DATEYR].c_str()));
    p.lb(fmt("  Bytes used: %-8s                                     Free: %-8s", h[FIELD_USED].c_str(),
             h[FIELD_AVAIL].c_str()));
    p.lb(fmt("  # of Files: %-8s                          Sub-directories: %-8s", h[FIELD_NO_FILES].c_str(),
             h[FIELD_NO_DIR].c_str()));
    p.rule('=');
    p.lb(fmt("  --> %-55s <--", h[FIELD_COMMENT1].c_str()));
    p.rule('-');
    p.lb(" FILENAME      SIZE       DATE                       Comment");
    p.lb("------------  --------  --------  ----------------------------------------------");
    // Stops at the first record of another disk. The files stay in the order they were added, so
    // COMDIR comes after README.TXT, unlike in the listings by name.
    for (size_t i = 1; i < all.size() && all[i][FIELD_DISKNO] == "1"; ++i) p.detail_file_line(all[i]);
    p.nl();
    p.text("End of 'DETAIL'");
    p.ff();
    // The reset is sent as text, NUL included, between two form feeds.
    p.text(reset);
    p.ff();
    return p.bytes;
}

// ---- running the program --------------------------------------------------------------------

Script started() {
    Script s;
    s.key(KEY_WORD_ENTER);  // past the title screen
    return s;
}

// Index Reports, the item's letter, the selection typed, Enter, and Enter
// at "Please Ready Your Printer ..".
Script report(char item, const S& typed) {
    // Fits the items that ask one question. The detail listing asks for tray and disk, so its
    // tests write their keys out.
    Script s = started();
    s.keys({ch('i'), ch(item)});
    s.type(typed).key(KEY_WORD_ENTER);
    s.wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
    return s;
}

Script& leave(Script& s) {
    s.wait_for_screen("Reports Menu");
    return s.keys({ch('r'), ch('q')});
}

// The setup is taken by value and only its drive C is filled in, so a test can choose the printer
// destination beforehand. Without settings text no file is written and the program's defaults
// apply. When the output goes elsewhere, a test that wants the bytes must read them from there.
struct ProgramRun {
    TempDir c;
    E2eResult result;
    S printed;
    ProgramRun(const std::vector<Values>& records, Script s, const S& ini = "", E2eSetup setup = {}) {
        catalog_write_under(c.path, records);
        if (!ini.empty()) c.write_file("zorbl.ini", ini);
        setup.drive_root[2] = c.path;
        result = e2e_run(setup, s);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.keys_left, 0u);
        if (c.exists("zorbel.prn")) printed = c.read_file("zorbel.prn");
    }
};

// Where two byte strings first differ, for a readable failure.
S first_difference(const S& want, const S& got) {
    // If one string is the beginning of the other, this stops at the shorter one's end and that
    // side is shown as empty.
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    auto show = [i](const S& s) {
        S out;
        // At most 60 bytes are shown, with unprintable ones as hex, for example <0D><0A> for a
        // line end. The unsigned type keeps bytes above 127 to two digits.
        for (size_t k = i; k < s.size() && k < i + 60; ++k) {
            const unsigned char c = static_cast<unsigned char>(s[k]);
            out += c >= 32 && c < 127 ? S(1, static_cast<char>(c)) : fmt("<%02X>", c);
        }
        return out;
    };
    return fmt("at byte %zu of %zu/%zu: want \"%s\", got \"%s\"", i, want.size(), got.size(), show(want).c_str(),
               show(got).c_str());
}

// On failure both arguments are evaluated a second time for the message, so they must have no side
// effects.
#define EXPECT_BYTES(want, got) EXPECT_TRUE((want) == (got)) << first_difference(want, got)

// ---- the reports ------------------------------------------------------------------------------------

TEST(Reports_EachIndexListing_BytesFollowTheLayout, Table) {
    const std::vector<Values> all = small_catalog();
    const auto diskettes = [&](CatalogField key) { return in_order(all, key, false); };
    const std::vector<Values> files = in_order(all, FIELD_FILENAME, true);
    struct Case {
        const char* what;
        char item;
        S typed;
        S want;
    };
    // What the typed text should pick: "3" gives disks 2 and 5, "GAMES" gives disks 2 and 4 as
    // added, and "COM" gives COMDIR, COMMAND.COM, COMP.EXE and COMVOL but not CONFIG.SYS.
    const Case cases[] = {
        {"trays, blank", 't', "", listing_all(diskettes(FIELD_DISKTRAY), 2, "Tray Index Listing Summary")},
        {"trays from 3", 't', "3",
         listing_of(diskettes(FIELD_DISKTRAY), FIELD_DISKTRAY, 2, "Tray Index Listing Summary", "3")},
        {"file names COM", 'f', "COM", listing_of(files, FIELD_FILENAME, 3, "Index Listing by 'FILENAME'", "COM")},
        {"file names, blank", 'f', "", listing_all(files, 3, "Index Listing by 'FILENAME'")},
        {"category GAMES", 'c', "GAMES",
         listing_of(diskettes(FIELD_DISK_CAT), FIELD_DISK_CAT, 2, "Index Listing by 'CATEGORY'", "GAMES")},
        {"subject, blank", 's', "", listing_all(diskettes(FIELD_DISK_SUB), 2, "Index Listing by 'SUBJECT'")},
        {"title U", 'i', "U",
         listing_of(diskettes(FIELD_DISKTITLE), FIELD_DISKTITLE, 2, "Index Listing by 'DISK TITLE'", "U")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script s = report(c.item, c.typed);
        ProgramRun run(all, leave(s));
        EXPECT_EQ(run.result.exit_code, 0);
        EXPECT_BYTES(c.want, run.printed);
    }
}

// The pieces the table above checks through the model, written out once.
TEST(Reports_FileNamesCom_DirectoryAndVolumeLabelInSizeColumn, Literal) {
    Script s = report('f', "COM");
    ProgramRun run(small_catalog(), leave(s));
    // The lengths are given because the text contains NULs; converted without them, each string
    // would end at its first one.
    const S want_lines[] = {
        S("  1    1   COMDIR        <DIR>     05/02/90\0\r\n", 45),
        S("  1    1   COMP.EXE      9491      04/07/89\0  abcdefghijklmnopqrstuvwxyz012345678\0\r\n", 82),
        S("  1    1   COMVOL        <VOL ID>  05/03/90\0\r\n", 45),
    };
    for (const S& line : want_lines) EXPECT_NE(run.printed.find(line), S::npos) << line;
    // COMP.EXE was found above, so this also fails if COMMAND.COM is missing: its position would
    // then be the largest value.
    EXPECT_EQ(run.printed.find("COMMAND.COM") < run.printed.find("COMP.EXE"), true);
    EXPECT_EQ(run.printed.find("CONFIG.SYS"), S::npos);
    EXPECT_EQ(run.printed.find("Utilities disk"), S::npos) << "never a diskette in a file list";
}

TEST(Reports_DetailListing_ResetOfEachPrinterType, Table) {
    // Indexed by printer type; types 0 and 1 expect the same bytes.
    const S resets[] = {S("\x1B\x40"), S("\x1B\x40"), S("\x1B\x13"), S("\x1B\x1A\x49")};
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE(type);
        Script s = started();
        s.keys({ch('i'), ch('d')});
        s.wait_for_screen("Enter tray number ... ").type("1").key(KEY_WORD_ENTER);
        s.wait_for_screen("Enter starting disk number").type("1").key(KEY_WORD_ENTER);
        s.wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
        ProgramRun run(small_catalog(), leave(s), fmt("C: %d 0", type));
        EXPECT_BYTES(detail_listing(small_catalog(), resets[type]), run.printed);
    }
}

// Nothing typed at the tray prompt is refused; Esc at the starting disk
// prompt with nothing typed still starts the listing, which finds nothing.
TEST(Reports_DetailListing_EmptyTrayRefused_EscAtDiskNoMatch, FormFeedOnly) {
    // A refused disk number leads back to the tray prompt, not to the disk prompt, so the tray is
    // typed again before Esc is tried.
    Script s = started();
    s.keys({ch('i'), ch('d'), KEY_WORD_ENTER});
    s.wait_for_screen("You must enter a tray number ... Press any key").key(KEY_WORD_ENTER);
    s.wait_for_screen("Enter tray number ... ").type("1").key(KEY_WORD_ENTER);
    s.wait_for_screen("Enter starting disk number").key(KEY_WORD_ENTER);
    s.wait_for_screen("You must enter a disk number ... Press any key").key(KEY_WORD_ENTER);
    s.wait_for_screen("Enter tray number ... ").type("1").key(KEY_WORD_ENTER);
    s.wait_for_screen("Enter starting disk number").key(KEY_WORD_ESC);
    s.wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
    s.wait_for_screen("No match FOUND ... Press any key").key(KEY_WORD_ENTER);
    ProgramRun run(small_catalog(), leave(s));
    EXPECT_EQ(run.result.exit_code, 0);
    // No heading is printed when nothing matches, yet the page is still fed.
    EXPECT_BYTES(S("\f"), run.printed);
}

TEST(Reports_LongFileList_PageBreakRepeatsHeadingWithNextPage, Blank) {
    const std::vector<Values> all = long_catalog();
    Script s = report('f', "");
    ProgramRun run(all, leave(s));
    const S want = listing_all(in_order(all, FIELD_FILENAME, true), 3, "Index Listing by 'FILENAME'");
    EXPECT_BYTES(want, run.printed);
    EXPECT_NE(run.printed.find("Page 2"), S::npos);
    EXPECT_EQ(run.printed.find("Page 3"), S::npos);
}

TEST(Reports_SemicolonWhilePrinting_AbortedByUserAndFormFeed, Semicolon) {
    const std::vector<Values> all = long_catalog();
    Script s = report('f', "");
    // The key is already waiting when printing starts, which fixes where the report stops: after
    // the heading and the first entry. Sent later, it could land anywhere in the list.
    s.key(ch(';'));
    ProgramRun run(all, leave(s));
    Paper p;
    p.heading(3, "Index Listing by 'FILENAME'", "ALL");
    p.list_file_line(in_order(all, FIELD_FILENAME, true)[0]);
    // The notice has its NUL but no line end before the form feed.
    p.text("-Aborted by user-");
    p.ff();
    EXPECT_BYTES(p.bytes, run.printed);
    EXPECT_EQ(run.result.keys_left, 0u);
}

// ---- a printer that is not ready ----------------------------------------------------------------

Script not_ready_then(uint16_t answer) {
    // The tray listing is started as usual and passes the first printer prompt; the failure shows
    // when bytes are sent, and the given key answers it.
    Script s = report('t', "");
    s.wait_for_screen("Printer NOT READY ..").key(answer);
    return s;
}

TEST(Printer_FullDisk_NotReadyAtFirstByte_EscEndsTheReport, DevFull) {
    Script s = not_ready_then(KEY_WORD_ESC);
    s.wait_for_screen("Reports Menu");
    // The prompt must have been removed as well, not just covered by a menu drawn around it.
    s.expect_screen_lacks("NOT READY");
    E2eSetup setup;
    // The device can be opened, but writes to it fail as on a full disk.
    setup.printer = "file:/dev/full";
    ProgramRun run(small_catalog(), leave(s), "", setup);
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_EQ(run.result.keys_left, 0u);
}

TEST(Printer_DestinationRecovers_EnterContinues_EveryByteOnce, FolderAppears) {
    TempDir out;
    const S folder = out.path + "/later";
    Script s = report('t', "");
    s.wait_for_screen("Printer NOT READY ..");
    // The check runs at this point of the script, after the first attempt has failed and before
    // Enter tries again. Created any earlier, the folder would let the report print without the
    // prompt.
    s.check([folder] { std::filesystem::create_directory(folder); });
    s.key(KEY_WORD_ENTER);
    E2eSetup setup;
    setup.printer = "file:" + folder + "/out.prn";
    ProgramRun run(small_catalog(), leave(s), "", setup);
    EXPECT_EQ(run.result.keys_left, 0u);
    // Equality with the full listing shows that bytes from the failed attempt are neither lost nor
    // sent twice.
    EXPECT_BYTES(listing_all(in_order(small_catalog(), FIELD_DISKTRAY, false), 2, "Tray Index Listing Summary"),
                 out.read_file("later/out.prn"));
}

TEST(Printer_CommandDestinations_NotReadyPromptNotHang, Table) {
    struct Case {
        const char* command;
        const char* timeout_ms;
    };
    // The first command ends without reading. The second stays alive and reads nothing, so only
    // the 300 ms limit can bring the prompt; the exec makes the sleep take the shell's place.
    const Case cases[] = {
        {"|exit 3", ""},            // exits at once
        {"|exec sleep 30", "300"},  // never reads: times out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Script s = not_ready_then(KEY_WORD_ESC);
        E2eSetup setup;
        setup.printer = c.command;
        setup.printer_timeout_ms = c.timeout_ms;
        ProgramRun run(small_catalog(), leave(s), "", setup);
        EXPECT_EQ(run.result.exit_code, 0);
        EXPECT_EQ(run.result.keys_left, 0u);
    }
}


// ---- the browser's "Entire Record" --------------------------------------------------------------

// What the browser does around it: the catalogue open, the index on the
// displayed record, then the print; once for two diskettes and once for a file.
int entire_record_program() {
    // Runs in place of the program's own start, so it sets up platform, screen and database
    // itself. The return value tells where it stopped: 1 platform, 2 database, 3 a diskette, 4 the
    // file.
    if (!platform_start()) return 1;
    screen_init();
    win_capture_screen(80, 25);
    print_progress_window_create();
    // Printer type 0, which is why the expected listings end in that type's reset.
    load_printer_codes(0, 0);
    if (db_init(22, 512) != 1 || catalog_open("C:\\zorbel") != 0) return 2;
    const auto find = [](CatalogIndex index, std::initializer_list<std::pair<CatalogField, const char*>> values) {
        // Cleared first, so that values from the previous search do not enter the key. The record
        // is loaded only if the key was found exactly.
        catalog_clear_record();
        for (const auto& [f, v] : values) std::strcpy(catalog_fields[f], v);
        return ix_find(catalog_db.db, catalog_db.index[index], catalog_key_list(index).list().data()) == DB_FOUND &&
               catalog_load(catalog_db.index[index]) == 1;
    };
    for (const char* disk : {"1", "2"}) {
        const char* tray = disk[0] == '1' ? "1" : "3";
        if (!find(IDEX1, {{FIELD_DISKNO, disk}, {FIELD_DISKTRAY, tray}, {FIELD_HEADER, "H"}})) return 3;
        // The first index leads to the diskette and the second to its files, each with the key
        // list that belongs to it.
        print_entire_diskette(catalog_db.db, catalog_db.index[IDEX1], catalog_key_list(IDEX1), catalog_db.index[IDEX1A],
                              catalog_key_list(IDEX1A));
    }
    if (!find(IDEX4, {{FIELD_FILENAME, "README.TXT"}, {FIELD_REC_TYPE, "R"}})) return 4;
    // Takes no arguments: it prints the record that the search just loaded.
    print_entire_file_record();
    catalog_close();
    db_shutdown();
    return 0;
}

// Differs from detail_listing in having no title or date at the top, and in ending with the reset
// and no second form feed, so a following listing starts right after it.
S diskette_listing(const std::vector<Values>& all, size_t header_at, const S& reset) {
    const Values& h = all[header_at];
    Paper p;
    p.lb("Disk title-> " + h[FIELD_DISKTITLE]);
    p.rule('=');
    p.lb(fmt("Disk# %3s    Tray # %3s                             Cataloged on %8s", h[FIELD_DISKNO].c_str(),
             h[FIELD_DISKTRAY].c_str(), h[FIELD_LABELDATE].c_str()));
    p.lb(fmt("  Category: %-15s                             Subject: %-15s", h[FIELD_DISK_CAT].c_str(),
             h[FIELD_DISK_SUB].c_str()));
    p.lb(fmt(" Volume ID: %-15s                          Created on: %2s/%2s/%2s", h[FIELD_VOLUMEID].c_str(),
             h[FIELD_DATEMO].c_str(), h[FIELD_DATEDA].c_str(), h[FIELD_DATEYR].c_str()));
    p.lb(fmt("Bytes used: %-8s                                 Bytes Free: %-8s", h[FIELD_USED].c_str(),
             h[FIELD_AVAIL].c_str()));
    p.lb(fmt("# of Files: %-8s                  Number of Sub-directories: %-8s", h[FIELD_NO_FILES].c_str(),
             h[FIELD_NO_DIR].c_str()));
    p.rule('-');
    p.lb(fmt("--> %-55s", h[FIELD_COMMENT1].c_str()));
    p.rule('-');
    // A summary has no file columns and no files, just a blank line and its own closing words.
    if (h[FIELD_REC_TYPE] == "D") {
        p.lb(" FILENAME      SIZE       DATE                       Comment");
        p.lb("------------  --------  --------  ----------------------------------------------");
        // The files are the "R" records directly behind the header; the next header ends them.
        for (size_t i = header_at + 1; i < all.size() && all[i][FIELD_REC_TYPE] == "R"; ++i) p.detail_file_line(all[i]);
        p.nl();
        p.text("- END of 'DETAIL' -");
    } else {
        p.nl();
        p.text("- END of 'SUMMARY' -");
    }
    p.ff();
    p.text(reset);
    return p.bytes;
}

// A file's Entire Record: README.TXT, whose 55 characters of comment wrap.
S readme_record(const std::vector<Values>& all) {
    Paper file;
    // No line end follows, so the dashes continue on the same printed line.
    file.text("Disk#   1     Tray#   1   File type: F            ");
    file.rule('-');
    file.lb(" FILENAME      SIZE       DATE                       Comment");
    file.lb("------------  --------  --------  ----------------------------------------------");
    // The 55 characters split into 46 and 9, the second part indented by 34 spaces.
    file.detail_file_line(all[6]);
    file.nl();
    // The record ends with two blank lines, without form feed or reset, unlike a diskette's
    // listing.
    file.nl();
    return file.bytes;
}

TEST(Reports_EntireRecord_DisketteListingsAndFileRecord, DetailSummaryFile) {
    const std::vector<Values> all = small_catalog();
    Script s;
    // One prompt for each of the three prints. There is no title screen to pass, as the menus are
    // not run.
    s.wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
    s.wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
    s.wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
    TempDir c;
    catalog_write_under(c.path, all);
    E2eSetup setup;
    setup.drive_root[2] = c.path;
    const E2eResult r = e2e_run(setup, s, entire_record_program);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
    const S want = diskette_listing(all, 0, "\x1B\x40") + diskette_listing(all, 9, "\x1B\x40") + readme_record(all);
    // A missing printer file counts as empty output, so the failure is reported as a difference in
    // bytes.
    EXPECT_BYTES(want, c.exists("zorbel.prn") ? c.read_file("zorbel.prn") : S());
}

// The browser's print menu, "Entire Record", and the printer prompt.
Script& entire_record(Script& s) {
    // Starts from a displayed record and ends at the selection criteria, so the caller can go on
    // with the letter of the next view.
    s.wait_for_screen("p<R>int").key(ch('r'));
    s.wait_for_screen("Label Alignment").key(ch('e'));
    s.wait_for_screen("Please Ready Your Printer ..").key(KEY_WORD_ENTER);
    s.wait_for_screen("p<R>int").key(KEY_WORD_ESC);
    return s.wait_for_screen("Item Selection Criteria");
}

// From the browser: disk 1 by disk and tray, the second diskette of GAMES in
// the category view (Match), and README.TXT in the file view.
TEST(Browser_EntireRecord_TheDisplayedEntry, BothViews) {
    const std::vector<Values> all = small_catalog();
    Script s = started();
    s.keys({ch('t'), ch('d')});
    s.wait_for_screen("Enter 'DISK NUMBER'").type("1").key(KEY_WORD_ENTER);
    s.wait_for_screen("Enter 'TRAY NUMBER'").type("1").key(KEY_WORD_ENTER);
    entire_record(s).key(ch('c'));
    s.wait_for_screen("Enter 'CATEGORY'").type("games").key(KEY_WORD_ENTER);
    // "games" finds disk 2 first; Match moves to the next diskette of that category, disk 4,
    // titled "Misc". Waiting for that title makes sure the print is of the second one.
    s.wait_for_screen("p<R>int").key(ch('m'));
    s.wait_for_screen("Misc");
    entire_record(s).key(ch('f'));
    s.wait_for_screen("Enter 'FILENAME'").type("readme.txt").key(KEY_WORD_ENTER);
    entire_record(s).keys({ch('r'), ch('q')});
    ProgramRun run(all, s);
    // The three prints share one file, in the order they were made, and [11] is the header of disk
    // 4.
    EXPECT_BYTES(diskette_listing(all, 0, "\x1B\x40") + diskette_listing(all, 11, "\x1B\x40") + readme_record(all),
                 run.printed);
}

}  // namespace
