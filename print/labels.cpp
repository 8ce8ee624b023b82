// The diskette labels: headings, contents rows, footers and the alignment
// pattern.
//
// Every text goes out as one string with its NUL (print_string), a line as
// its text, the NUL and CR LF.  A label keeps its own line count L, from 1,
// raised by each line its heading and contents print; the footer pads with
// line ends to the label's fixed height.  The report line counter is set
// back to 1 at the start of a label (0 for the pattern), so that no form
// feed ever falls inside a label.
//
// Printer types 0 and 1 print the body of a diskette label in small print:
// 6/72-inch line spacing and superscript (1B 53 00, which is sent byte by
// byte, its last byte being the NUL a string would end with).
#include "print/labels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/btree.h"
#include "db/database.h"

#include "catalog/filter.h"

#include "screens/catalog.h"

#include "print/label_internal.h"
#include "print/output.h"
#include "print/printer_codes.h"
#include "print/reports.h"
#include "reader/directory.h"


namespace {

enum LabelForm { FORM_35, FORM_525 };

// How many cells a contents row holds, and the longest title printed in the
// centred wide form.
constexpr int CELLS_35 = 3, CELLS_525 = 5;
constexpr int WIDE_TITLE_LIMIT = 16;
constexpr char DIRECTORY_MARK[] = " <DR>";
constexpr uint8_t DOS_DIRECTORY = 0x10;

const char SUMMARY_TEXT[] = "Summary Cataloging/NO FILES AVAILABLE";
const char CONTENTS_35[] = "---------------- CONTENTS -------------------";
const char CONTENTS_525[] = "--------------------------------- CONTENTS ------------------------------------";
const char FILES_LINE_525[] = "FILES: %-3s <---------------------------------------------> SUB-DIRECTORIES: %3s";
const char CATALOG_ROW_35[] = " %-13s  %-13s  %-13s";
const char DIRECTORY_ROW_35[] = " %-13s   %-13s   %-13s";
const char ROW_525[] = " %-13s   %-13s   %-13s   %-13s   %-13s";

// The contents limit: after the row that brings L to `lines` (catalogue
// label) or after `rows` rows (label of a diskette being catalogued), the
// text, without a line end, and no more rows.
struct ContentsLimit {
    int lines;
    const char* catalog_text;
    int rows;
    const char* directory_text;  // nullptr: stop without a text
};
// [form][small print: printer types 0 and 1 ? 0 : 1]
constexpr ContentsLimit LIMITS[2][2] = {
    {{31, "  * *  Contents Exceeds Label Length  * *", 22, "  * *  Contents Exceeds Label Length  * *"},
     {18, "  * * Contents Exceeds Label Length * *", 9, "  * * Contents Exceeds Label Length * *"}},
    {{14, "                   * *  Contents Exceeds Label Length  * *", 7,
      "                    * *  Contents Exceeds Label Length  * *"},
     {10, "                   * * Contents Exceeds Label Length * *", 3,
      "                    * * Contents Exceeds Label Length * *"}},
};
// Printer type 3 ends a 5.25-inch contents list without a text.
constexpr int PRINTER_WITHOUT_525_TEXT = 3;

// The footer pads while L is below these (3.5-inch small print: L < 34,
// normal: L <= 16; 5.25-inch small print: L < 16, normal: L <= 7).
constexpr int FOOTER_PAD_BELOW[2][2] = {{34, 17}, {16, 8}};

// The alignment pattern per label type: lines of "X".
struct Pattern {
    int lines, width;
};
constexpr Pattern PATTERNS[LABEL_TYPES] = {{5, 34}, {17, 26}, {8, 47}};

char* field(CatalogField f) { return catalog_fields[f]; }
int length(CatalogField f) { return static_cast<int>(std::strlen(field(f))); }

bool small_print() { return print_state.printer_type == 0 || print_state.printer_type == 1; }
int small_index() { return small_print() ? 0 : 1; }

int code(PrinterSlot slot) { return print_string(print_state.codes[slot]); }
// Sequences in order; a failed one is cut short and the next one still goes.
void codes(std::initializer_list<PrinterSlot> slots) {
    for (PrinterSlot slot : slots) code(slot);
}

// The line buffer as a line (text, NUL, line end).
int line() { return print_line_buffer(); }
// The line buffer as text without a line end.
int text() {
    const int result = print_string(print_output.line_buffer);
    print_output.line_buffer.clear();
    return result;
}

std::string blanks(int count) { return std::string(static_cast<size_t>(std::max(count, 0)), ' '); }
// What "%*c" with a blank gives: w blanks, one for a width of 0 or 1, |w|
// for a negative width (left-justified).
std::string star_c(int w) { return std::string(static_cast<size_t>(std::max(1, std::abs(w))), ' '); }

// Superscript on, sent byte by byte: 1B 53 00.
void superscript_on() {
    print_char(0x1B);
    print_char('S');
    print_char(0x00);
}

// ---- the mailing label ----------------------------------------------------------------

// A title below 16 characters in 17 wide characters, centred.
std::string wide_title(const char* title, int n) {
    return " " + blanks(7 - n / 2) + title + blanks(8 - n / 2) + (n % 2 == 0 ? " " : "");
}

int print_mailing_label() {
    print_output.line_count = 1;
    print_output.line_buffer.clear();
    code(CODE_RESET);
    const char* title = field(FIELD_DISKTITLE);
    const int n = length(FIELD_DISKTITLE);
    if (n < WIDE_TITLE_LIMIT) {
        codes({CODE_WIDE_ON, CODE_UNDERLINE_ON, CODE_BOLD_ON});
        print_format("%s", wide_title(title, n).c_str());
        line();
        codes({CODE_UNDERLINE_OFF, CODE_BOLD_OFF, CODE_WIDE_OFF, CODE_RESET});
    } else {
        codes({CODE_UNDERLINE_ON, CODE_BOLD_ON});
        print_format("*%s%s%s*", blanks(16 - n / 2).c_str(), title, blanks(16 - (n - n / 2)).c_str());
        line();
        codes({CODE_UNDERLINE_OFF, CODE_BOLD_OFF});
    }
    codes({CODE_RESET, CODE_BOLD_ON});
    print_format("Disk: %-3s    %-8s    Tray: %3s", field(FIELD_DISKNO), field(FIELD_LABELDATE), field(FIELD_DISKTRAY));
    line();
    codes({CODE_BOLD_OFF, CODE_CONDENSED_ON});
    print_format("  Category: %15s       Subject: %15s", field(FIELD_DISK_CAT), field(FIELD_DISK_SUB));
    line();
    code(CODE_UNDERLINE_ON);
    print_format("Bytes used: %15s    Bytes free: %15s", field(FIELD_USED), field(FIELD_AVAIL));
    line();
    code(CODE_UNDERLINE_OFF);
    if (field(FIELD_COMMENT1)[0] != '\0') {
        code(CODE_BOLD_ON);
        print_format("%s%s", blanks(30 - length(FIELD_COMMENT1) / 2).c_str(), field(FIELD_COMMENT1));
        text();
        print_newline();
        print_newline();
        code(CODE_BOLD_OFF);
    } else {
        print_newline();
        print_newline();
    }
    code(CODE_CONDENSED_OFF);
    print_output.line_count = 1;
    return 0;
}

// ---- heading, contents rows and footer --------------------------------------------------

int heading_35(int L) {
    const char* title = field(FIELD_DISKTITLE);
    const int n = length(FIELD_DISKTITLE);
    if (n < WIDE_TITLE_LIMIT) {
        codes({CODE_WIDE_ON, CODE_UNDERLINE_ON, CODE_BOLD_ON});
        print_format("%*c%s%*c", 11 - n / 2, ' ', title, 11 - n / 2 - n % 2, ' ');
        line();
        ++L;
        codes({CODE_WIDE_OFF, CODE_BOLD_OFF, CODE_UNDERLINE_OFF});
    } else {
        codes({CODE_BOLD_ON, CODE_UNDERLINE_ON});
        print_format("%*c%s%*c", 22 - n / 2, ' ', title, 23 - n / 2 - n % 2, ' ');
        line();
        ++L;
        codes({CODE_UNDERLINE_OFF, CODE_BOLD_OFF});
    }
    if (small_print()) {
        print_string(print_state.line_spacing_small);
        superscript_on();
    }
    print_format("%-3s <-DISK #       %8s       TRAY #->%3s", field(FIELD_DISKNO), field(FIELD_LABELDATE),
                 field(FIELD_DISKTRAY));
    line();
    print_format("Cat: %-15s     Sub: %15s", field(FIELD_DISK_CAT), field(FIELD_DISK_SUB));
    line();
    print_format("<VOL> %-8.8s  Used: %-8s Free: %-8s", field(FIELD_VOLUMEID), field(FIELD_USED), field(FIELD_AVAIL));
    line();
    L += 3;
    if (small_print()) {
        print_format("%s", std::string(45, '-').c_str());
        line();
        ++L;
    }
    const std::string lead = star_c(22 - length(FIELD_COMMENT1) / 2) + field(FIELD_COMMENT1) + blanks(48);
    print_format("%45.45s", lead.c_str());
    line();
    ++L;
    if (small_print()) {
        print_format("%-30s   DISK NO. %3s", field(FIELD_DISKTITLE), field(FIELD_DISKNO));
        line();
        ++L;
    }
    print_format("%s", CONTENTS_35);
    line();
    return L + 1;
}

int heading_525(int L) {
    const char* title = field(FIELD_DISKTITLE);
    const int n = length(FIELD_DISKTITLE);
    if (n < WIDE_TITLE_LIMIT) {
        codes({CODE_UNDERLINE_ON, CODE_BOLD_ON});
        print_format("%-3s <-DISK #", field(FIELD_DISKNO));
        text();
        code(CODE_WIDE_ON);
        print_format("%*c%s%*c", 14 - n / 2, ' ', title, 14 - n / 2 - n % 2, ' ');
        text();
        code(CODE_WIDE_OFF);
        print_format("TRAY #->%3s", field(FIELD_DISKTRAY));
        line();
        ++L;
        codes({CODE_BOLD_OFF, CODE_UNDERLINE_OFF});
    } else {
        codes({CODE_BOLD_ON, CODE_UNDERLINE_ON});
        print_format("%-3s <-DISK # %*c %s %*c TRAY #->%3s", field(FIELD_DISKNO), 26 - n / 2, ' ', title,
                     26 - n / 2 - n % 2, ' ', field(FIELD_DISKTRAY));
        line();
        ++L;
        codes({CODE_UNDERLINE_OFF, CODE_BOLD_OFF});
    }
    if (small_print()) {
        superscript_on();
        print_string(print_state.line_spacing_small);
    }
    print_format("%-15s <-CATEGORY          %8s          SUBJECT-> %15s", field(FIELD_DISK_CAT), field(FIELD_LABELDATE),
                 field(FIELD_DISK_SUB));
    line();
    print_format("<VOL> %-8.8s          Bytes Used: %-8s          Bytes Available: %8s", field(FIELD_VOLUMEID),
                 field(FIELD_USED), field(FIELD_AVAIL));
    line();
    L += 2;
    if (small_print()) {
        print_format(FILES_LINE_525, field(FIELD_NO_FILES), field(FIELD_NO_DIR));
        line();
        ++L;
    }
    const std::string lead = star_c(38 - length(FIELD_COMMENT1) / 2) + field(FIELD_COMMENT1) + blanks(48);
    print_format("%79.79s", lead.c_str());
    line();
    ++L;
    if (small_print()) {
        print_format("%s", CONTENTS_525);
        line();
        ++L;
    }
    return L;
}

// Shows the print progress window and prints the heading: the new L.
int print_label_heading(int L, LabelForm form) {
    print_progress_show();
    codes({CODE_RESET, CODE_CONDENSED_ON});
    return form == FORM_35 ? heading_35(L) : heading_525(L);
}

// Pads to the label's height and ends small print and condensed print.
int print_label_footer(int L, LabelForm form) {
    const int pad_below = FOOTER_PAD_BELOW[form][small_index()];
    for (; L < pad_below; ++L) print_newline();
    code(CODE_CONDENSED_OFF);
    if (small_print()) print_string(print_state.script_off);
    print_newline();
    print_newline();
    return L;
}

// One row of cells through the line buffer; the cells are emptied.  L + 1.
int print_contents_row(const char* format, std::vector<std::string>& cells, int L) {
    cells.resize(CELLS_525);
    print_format(format, cells[0].c_str(), cells[1].c_str(), cells[2].c_str(), cells[3].c_str(), cells[4].c_str());
    line();
    for (std::string& cell : cells) cell.clear();
    return L + 1;
}

bool any_cell(const std::vector<std::string>& cells) {
    return std::any_of(cells.begin(), cells.end(), [](const std::string& c) { return !c.empty(); });
}

// ---- the catalogue label -------------------------------------------------------------------

struct FileEntryRef {
    std::string key;  // filename NUL rec_type NUL, as Idex4 keys it
    int32_t address;
    LabelFileEntry entry;
};

bool key_less(const FileEntryRef& a, const FileEntryRef& b) {
    const int order =
        key_compare_folding(reinterpret_cast<const uint8_t*>(a.key.data()), static_cast<int>(a.key.size()),
                            reinterpret_cast<const uint8_t*>(b.key.data()), static_cast<int>(b.key.size()));
    return order != 0 ? order < 0 : a.address < b.address;
}

bool same_text(const char* a, const std::string& b) {
    if (std::strlen(a) != b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i)
        if (key_fold(static_cast<uint8_t>(a[i])) != key_fold(static_cast<uint8_t>(b[i]))) return false;
    return true;
}

bool is_directory_type(const std::string& type) {
    return same_text(type.c_str(), "Directory") || same_text(type.c_str(), "D");
}

}  // namespace

bool label_files_of_diskette(DbHandle* db, const std::string& diskno, const std::string& disktray,
                             std::vector<LabelFileEntry>* entries) {
    entries->clear();
    IndexHandle* by_diskette = db_index(db, CATALOG_INDEX_DEFS[IDEX1A].name);
    if (by_diskette == nullptr) {
        catalog_error_box();
        return false;
    }
    const CatalogKeyList keys = catalog_key_list(IDEX1A);
    const auto set_key = [&] {
        std::snprintf(field(FIELD_DISKNO), CATALOG_FIELD_BYTES, "%s", diskno.c_str());
        std::snprintf(field(FIELD_DISKTRAY), CATALOG_FIELD_BYTES, "%s", disktray.c_str());
        std::strcpy(field(FIELD_REC_TYPE), REC_FILE);
    };
    set_key();
    std::vector<FileEntryRef> found;
    bool ok = true;
    int state = ix_find(db, by_diskette, keys.list().data());
    if (state == -1) {
        catalog_error_box();
        ok = false;
    }
    // The diskette's file records lie together in Idex1a from the first hit on.
    while (state == DB_FOUND || state == DB_ON_RECORD) {
        int32_t address = 0;
        if (ix_current(db, by_diskette, &address) != DB_ON_RECORD || catalog_load(by_diskette) != DB_OK) {
            ok = false;
            break;
        }
        // The test the whole-index walk makes on every record it reads.
        if (same_text(field(FIELD_DISKNO), diskno) && same_text(field(FIELD_DISKTRAY), disktray) &&
            same_text(field(FIELD_REC_TYPE), REC_FILE)) {
            std::string key = std::string(field(FIELD_FILENAME)) + '\0' + field(FIELD_REC_TYPE) + '\0';
            found.push_back({std::move(key), address, {field(FIELD_FILENAME), field(FIELD_TYPE)}});
        }
        state = ix_next(db, by_diskette);
        if (state == -1) {
            catalog_error_box();
            ok = false;
        }
        if (state != DB_ON_RECORD) break;
        set_key();
        if (ix_matches(db, by_diskette, keys.list().data()) != DB_OK) break;
    }
    std::sort(found.begin(), found.end(), key_less);
    for (FileEntryRef& f : found) entries->push_back(std::move(f.entry));
    return ok;
}

int print_catalog_label(DbHandle* db, IndexHandle* index, LabelFileFinder finder) {
    const LabelForm form = print_state.label_type == 1 ? FORM_35 : FORM_525;
    const int cells_per_row = form == FORM_35 ? CELLS_35 : CELLS_525;
    const char* row_format = form == FORM_35 ? CATALOG_ROW_35 : ROW_525;
    const ContentsLimit& limit = LIMITS[form][small_index()];
    print_output.line_count = 1;
    print_output.line_buffer.clear();
    code(CODE_RESET);
    int L = 1;
    int progress = 1;
    show_print_progress(progress++);
    catalog_load(index);
    L = print_label_heading(L, form);
    const std::string diskno = field(FIELD_DISKNO), disktray = field(FIELD_DISKTRAY);
    int result = 0;
    if (key_fold(static_cast<uint8_t>(field(FIELD_REC_TYPE)[0])) != key_fold(REC_DETAIL[0])) {
        print_format("%s", SUMMARY_TEXT);
        line();
        ++L;
    } else {
        std::vector<LabelFileEntry> files;
        finder(db, diskno, disktray, &files);
        std::vector<std::string> cells(CELLS_525);
        int c = 0;
        bool ended = false;
        for (const LabelFileEntry& f : files) {
            if (f.type[0] != 'V') {  // a volume label takes no cell
                cells[static_cast<size_t>(c++)] = f.filename + (is_directory_type(f.type) ? DIRECTORY_MARK : "");
            }
            show_print_progress(progress++);
            if (c == cells_per_row) {
                L = print_contents_row(row_format, cells, L);
                c = 0;
                if (L >= limit.lines) {
                    print_string(limit.catalog_text);
                    ended = true;
                    break;
                }
            }
            if (printer_wait_ready() < 0) {
                ended = true;
                result = -1;
                break;
            }
        }
        if (!ended && any_cell(cells)) L = print_contents_row(row_format, cells, L);
    }
    print_label_footer(L, form);
    std::snprintf(field(FIELD_DISKNO), CATALOG_FIELD_BYTES, "%s", diskno.c_str());
    std::snprintf(field(FIELD_DISKTRAY), CATALOG_FIELD_BYTES, "%s", disktray.c_str());
    std::strcpy(field(FIELD_HEADER), HEADER_MARK);
    print_progress_hide();
    code(CODE_RESET);
    return result;
}

int print_diskette_label(DbHandle* db, IndexHandle* index, const CatalogKeyList&) {
    if (print_state.label_type == 0) return print_mailing_label();
    return print_catalog_label(db, index, label_files_of_diskette);
}

int print_directory_label(LabelDirectoryReader read) {
    if (print_state.label_type == 0) return print_mailing_label();
    const LabelForm form = print_state.label_type == 1 ? FORM_35 : FORM_525;
    const int cells_per_row = form == FORM_35 ? CELLS_35 : CELLS_525;
    const char* row_format = form == FORM_35 ? DIRECTORY_ROW_35 : ROW_525;
    const ContentsLimit& limit = LIMITS[form][small_index()];
    report_state.records_printed = 1;
    print_output.page_number = 1;
    print_output.line_count = 1;
    int L = 1;
    int result = 0;
    bool ready = true;
    if (form == FORM_35) {
        code(CODE_RESET);
        ready = printer_wait_ready() == 0;
    } else {
        ready = printer_wait_ready() == 0;
        if (ready) {
            code(CODE_RESET);
            print_output.line_buffer.clear();
        }
    }
    if (ready) {
        L = print_label_heading(L, form);
        std::vector<LabelDirEntry> entries;
        if (read != nullptr) read(&entries);
        std::vector<std::string> cells(CELLS_525);
        size_t i = 0;
        for (int rows = 0; i < entries.size();) {
            if (printer_wait_ready() < 0 || print_abort_check() < 0) {
                result = -1;
                break;
            }
            print_output.page_number = 1;
            print_output.line_count = 1;
            for (int k = 0; k < cells_per_row && i < entries.size(); ++k, ++i) {
                const LabelDirEntry& e = entries[i];
                cells[static_cast<size_t>(k)] =
                    e.attribute == DOS_DIRECTORY ? e.base + DIRECTORY_MARK : e.base + "." + e.extension;
            }
            L = print_contents_row(row_format, cells, L);
            if (++rows == limit.rows) {
                const bool silent = form == FORM_525 && print_state.printer_type == PRINTER_WITHOUT_525_TEXT;
                if (!silent) print_string(limit.directory_text);
                break;
            }
        }
    } else {
        result = -1;
    }
    print_label_footer(L, form);
    print_progress_hide();
    code(CODE_RESET);
    return result;
}

int print_label_alignment() {
    code(CODE_RESET);
    const int type = print_state.label_type >= 0 && print_state.label_type < LABEL_TYPES ? print_state.label_type : 0;
    const Pattern& p = PATTERNS[type];
    const auto line_end = [] {
        print_output.line_count = 0;
        print_output.page_number = 0;
        return print_newline();
    };
    int result = 0;
    for (int i = 0; i < p.lines; ++i) {
        if (print_string(std::string(static_cast<size_t>(p.width), 'X')) < 0 || line_end() < 0) result = -1;
    }
    if (line_end() < 0) result = -1;
    code(CODE_RESET);
    return result;
}

void label_directory_read(std::vector<LabelDirEntry>* entries) {
    DirectoryTable table;
    read_directory({sort_option(SORT_NAME), directory_filter}, false, &table);
    for (const DirEntry* e : table.entries) entries->push_back({e->base, e->ext, e->attributes()});
    directory_release(&table);
}

void cataloging_label() {
    print_directory_label();
    print_job_end();
}

void cataloging_alignment() {
    print_label_alignment();
    print_job_end();
}
