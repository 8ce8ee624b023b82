/*
 * Builds and prints the catalog's listings, from the selection prompt through headings and entry
 * lines to the page breaks. The shared catalog_fields buffers serve twice: loading an index entry
 * fills them with the record to print, and the index lookups take their search key from them. The
 * runs therefore copy typed values first and write key parts back after a load. report_state holds
 * a run's mode, selection text and entry count, print_output the line and page counters, and
 * start_counters has to come before a run's first line. A negative result from a printing call
 * makes the run stop and hide its progress window.
 */
#include "print/reports.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"

#include "ui/field.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/sound.h"
#include "ui/window.h"

#include "db/database.h"

#include "catalog/deep.h"

#include "screens/catalog.h"

#include "print/labels.h"
#include "print/output.h"
#include "print/printer_codes.h"

// listing_entry_loaded reads the mode from here rather than from an argument, so a run must set it
// before its first entry is printed.
ReportState report_state;
Window* criteria_window = nullptr;

namespace {

constexpr int PAGE_WIDTH = 80;
constexpr int PAGE_CENTRE = 40;
// A list page takes this many lines before the next entry goes on a new page.
constexpr int LIST_PAGE_LINES = 58;
// DETAIL_LINE takes 12+2+8+2+8+2 = 34 columns, which leaves 80 - 34 = 46 for the comment. The
// indent below is the same 34, so the rest of a long comment lines up under its first part.
constexpr int FILE_COMMENT_WIDTH = 46;  // detail listing line
constexpr int FILE_COMMENT_INDENT = 34;
// FILE_LINE takes 43 columns and the pad before the comment 2 more: 45, which leaves 35 of the 80.
// Changing a column of the table means changing this width and the indent with it.
constexpr int LIST_COMMENT_WIDTH = 35;  // file list line
constexpr int LIST_COMMENT_INDENT = 45;

constexpr int CRITERIA_WIDTH = 65, CRITERIA_HEIGHT = 6, CRITERIA_ROW = 11;
// Row 13 is the window's row 11 plus 2, the row on which criteria_window_create puts the
// "Selection criteria:" text.
constexpr int TEMPLATE_COL = 38, TEMPLATE_ROW = 13;
// One more in both directions than column 39, row 13, the first place inside the bracket, where
// criteria_prompt shows the entry again after editing.
constexpr int EDIT_COL = 40, EDIT_ROW = 14;  // the line editor's own coordinates

const char NO_MATCH[] = "No match FOUND ... Press any key";
const char END_OF_REPORT[] = "-End of report-";

// What criteria_prompt needs for one kind of entry: the text to show, the picture of the empty
// field, and the limits given to the line editor.
struct CriteriaDef {
    const char* message;
    const char* template_text;
    // The most characters the editor is told to take; the caller's buffer needs one byte more for
    // the NUL.
    int length;
    int char_class;
    // As wide as template_text, so that drawing it wipes the brackets and underscores: "[___]" and
    // " ... " are both five characters.
    const char* redisplay;
};

// Indexed by CriteriaVariant, so the rows must stay in the order of that enum. The first row has
// no message of its own and needs one from the caller.
constexpr CriteriaDef CRITERIA[CRITERIA_VARIANTS] = {
    {nullptr, "[___]", 3, FIELD_DIGITS, " ... "},
    {"Enter starting disk number ... ", "[___]", 3, FIELD_DIGITS, " ... "},
    {"Enter Filename to search for ... BLANK selects ALL", "[____________]", 12, FIELD_ANY, " ............ "},
    {"Enter 'CATEGORY' ... BLANK selects ALL", "[_______________]", 15, FIELD_ANY, " ............... "},
    {"Enter 'SUBJECT' ... BLANK selects ALL", "[_______________]", 15, FIELD_ANY, " ............... "},
    {"Enter 'TITLE' ...  BLANK selects ALL", "[______________________________]", 30, FIELD_ANY,
     " .............................. "},
    {"Enter 'DATE' of labels to print ie., <MO/DA/YR> ... BLANK selects ALL", "[________]", 8, FIELD_ANY, " ........ "},
};
constexpr int LABEL_DATE_LENGTH = 8;
// The title's 30 is the largest length in the table, so this one check shows that the other
// entries fit a field buffer with their NUL as well.
static_assert(CRITERIA[CRITERIA_TITLE].length <= CATALOG_FIELD_BYTES - 1);

ColourPair criteria_colours;
FrameDef criteria_frame;

// The live buffer of the current record, not a copy: its text changes with the next load, and
// writing to it changes the search key.
char* field(CatalogField f) { return catalog_fields[f]; }

// Marker comparisons look at the first character only, without regard to case.
bool carries(const char* value, const char* marker) {
    // The casts matter: toupper is undefined for a negative char, which bytes above 0x7F can be.
    return value[0] == marker[0] ||
           std::toupper(static_cast<unsigned char>(value[0])) == std::toupper(static_cast<unsigned char>(marker[0]));
}

// Case is ignored. An empty prefix fits whatever the value is, and a value shorter than the prefix
// does not fit: "gam" accepts "GAMES" but not "GA".
bool begins_with(const char* value, const std::string& prefix) {
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (value[i] == '\0') return false;
        if (std::toupper(static_cast<unsigned char>(value[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// The longest text a field buffer holds.
constexpr size_t FIELD_TEXT_MOST = CATALOG_FIELD_BYTES - 1;

// The texts of the size column in buffers of a field's size, like the field.
constexpr char VOLUME_SIZE_TEXT[CATALOG_FIELD_BYTES] = "<VOL ID>";
// PrintLine::field copies CATALOG_FIELD_BYTES bytes from its source however short the text is, so
// a pointer to a plain short literal would be read past its end.
constexpr char DIRECTORY_SIZE_TEXT[CATALOG_FIELD_BYTES] = "<DIR>";

// "<VOL ID>", "<DIR>" or the size: a whole field buffer.
const char* size_column() {
    // Only the first letter of the type decides, and the stored size is not looked at for these
    // two kinds.
    const char type = field(FIELD_TYPE)[0];
    if (type == 'V') return VOLUME_SIZE_TEXT;
    if (type == 'D') return DIRECTORY_SIZE_TEXT;
    return field(FIELD_SIZE);
}

// One column of an entry line: the field as "%-W.Ps" (left) or "%W.Ps"
// (most -1: no P), then `gap` spaces.  FIELD_SIZE stands for the size
// column.
struct Column {
    CatalogField field;
    // The least width: a longer text is not cut by it but pushes the later columns to the right.
    int width;
    bool left;
    // The cut: with 27 a title keeps its first 27 characters, with -1 the whole text goes out.
    int most;
    int gap;
};
// "%-12s  %-8s  %-8s  "
constexpr Column DETAIL_LINE[] = {
    {FIELD_FILENAME, 12, true, -1, 2}, {FIELD_SIZE, 8, true, -1, 2}, {FIELD_DATE, 8, true, -1, 2}};
// "%3s %3s   %-27.27s  %-12.12s  %-12.12s  %-9s %s"
constexpr Column DISKETTE_LINE[] = {{FIELD_DISKTRAY, 3, false, -1, 1},  {FIELD_DISKNO, 3, false, -1, 3},
                                    {FIELD_DISKTITLE, 27, true, 27, 2}, {FIELD_DISK_CAT, 12, true, 12, 2},
                                    {FIELD_DISK_SUB, 12, true, 12, 2},  {FIELD_LABELDATE, 9, true, -1, 1},
                                    {FIELD_REC_TYPE, 0, true, -1, 0}};
// "%3s  %3s   %-12.12s  %-8s  %-8s"
constexpr Column FILE_LINE[] = {{FIELD_DISKTRAY, 3, false, -1, 2},
                                {FIELD_DISKNO, 3, false, -1, 3},
                                {FIELD_FILENAME, 12, true, 12, 2},
                                {FIELD_SIZE, 8, true, -1, 2},
                                {FIELD_DATE, 8, true, -1, 0}};

// Upper bound for the columns of a line, worked out at compile time. A column counts its width or
// its longest possible text, whichever is more, and its gap: the title column gives max(27, 27) +
// 2 = 29, while one without a cut counts a full field buffer.
template <size_t N>
constexpr size_t columns_most(const Column (&columns)[N]) {
    size_t most = 0;
    for (const Column& column : columns)
        most += std::max(static_cast<size_t>(column.width), column.most >= 0 ? column.most : FIELD_TEXT_MOST) +
                static_cast<size_t>(column.gap);
    return most;
}
// The longest entry line: the columns, their NUL, the pad, a comment (or
// its rest after the indent) and its NUL.
static_assert(std::max({columns_most(DETAIL_LINE) + 1 + FIELD_TEXT_MOST + 1, columns_most(DISKETTE_LINE) + 1,
                        columns_most(FILE_LINE) + 1 + 2 + FIELD_TEXT_MOST + 1,
                        std::max(FILE_COMMENT_INDENT, LIST_COMMENT_INDENT) + FIELD_TEXT_MOST + 1}) <= PRINT_LINE_BYTES);

// The longest run of spaces the columns can ask for. Padding is at most the width, for an empty
// text, so the widths and gaps bound it.
template <size_t N>
constexpr int columns_widest_spaces(const Column (&columns)[N]) {
    int most = 0;
    for (const Column& column : columns) most = std::max({most, column.width, column.gap});
    return most;
}
// PrintLine::spaces writes one fixed block of PRINT_SPACES_MOST spaces, so a longer run would
// leave part of the line unset. The largest value here is FILE_COMMENT_WIDTH with 46, against a
// limit of 64.
static_assert(std::max({columns_widest_spaces(DETAIL_LINE), columns_widest_spaces(DISKETTE_LINE),
                        columns_widest_spaces(FILE_LINE), FILE_COMMENT_WIDTH, LIST_COMMENT_WIDTH, FILE_COMMENT_INDENT,
                        LIST_COMMENT_INDENT}) <= static_cast<int>(PRINT_SPACES_MOST));

// The columns of the current record.
template <size_t N>
void put_columns(PrintLine& line, const Column (&columns)[N]) {
    for (const Column& column : columns) {
        // FIELD_SIZE is caught here because volume and directory entries show a word in place of a
        // number.
        line.field(column.field == FIELD_SIZE ? size_column() : field(column.field), column.width, column.left,
                   column.most);
        line.spaces(static_cast<size_t>(column.gap));
    }
}

// A full-width rule and its line end, which counts towards the page like other lines.
int rule(int ch) {
    if (print_repeat(PAGE_WIDTH, ch) < 0) return -1;
    return print_newline();
}

// The left pad is 40 less half the length: "-End of report-" has 15 characters, so 40 - 7 = 33
// spaces go first. For a text longer than 81 characters the count turns negative and print_repeat
// sends nothing. No line end follows; the caller adds it.
int print_centred(const char* text) {
    if (print_repeat(PAGE_CENTRE - static_cast<int>(std::strlen(text)) / 2, ' ') < 0) return -1;
    return print_string(text);
}

void count_entry() { show_print_progress(++report_state.records_printed); }

// print_output outlives a run and form feeds raise its page number, so without this a report would
// go on from the last one's page.
void start_counters() {
    report_state.records_printed = 1;
    print_output.page_number = 1;
    print_output.line_count = 1;
}

int send_reset() { return print_string(print_state.codes[CODE_RESET]); }

// Error beep and the message until a key, the bottom bar hidden meanwhile.
void no_match() {
    print_flush();
    message_wait(NO_MATCH);
    screen_blink(0);
}

// The line ended by its NUL and sent, then a line end: what
// print_line_buffer makes of the line buffer.
int send_line(PrintLine& line) {
    line.end();
    if (print_line(line) < 0) return -1;
    // The result is not passed on: once the user has given up, the next byte fails at once, and
    // the caller stops there.
    print_newline();
    return 0;
}

// The columns in `line` are ended and sent with the comment after them,
// `pad` spaces before it: on that line when it fits, else its first part
// there and the rest on a line of its own.
int print_with_comment(PrintLine& line, int pad, int width, int indent) {
    // A comment of 50 characters with width 46 gives 46 on the entry's line and 4 on the next,
    // after `indent` spaces. The split goes by count alone and may fall inside a word.
    const char* comment = field(FIELD_COMMENT2);
    const size_t length = PrintLine::text_length(comment);
    const size_t fits = static_cast<size_t>(width);
    // Ends the columns with a NUL of their own, so an entry with a comment carries two NULs, one
    // here and one from send_line.
    line.end();
    if (length == 0) return print_line(line) < 0 ? -1 : print_newline();
    line.spaces(static_cast<size_t>(pad));
    if (length <= fits) {
        line.field(comment, width, true);
        return send_line(line);
    }
    // Width 0 asks for no padding; the last argument cuts the text at `width` characters.
    line.field(comment, 0, true, width);
    if (send_line(line) < 0) return -1;
    line.size = 0;
    line.spaces(static_cast<size_t>(indent));
    // put and not field: field would copy a whole buffer's length starting in the middle of the
    // comment, and so read beyond its end.
    line.put(comment + fits, length - fits);
    return send_line(line);
}

// Prints the page number as it stands, so a page break must raise it before asking for the
// heading.
int selection_line() {
    print_format("%8s   Selection Criteria = %-30.30s         Page %d", print_today().c_str(),
                 report_state.selection.c_str(), print_output.page_number);
    if (print_line_buffer() < 0) return -1;
    return rule('=');
}

// Shared by heading types 3 and 4; type 4 leaves out the selection line above it.
int file_list_headings() {
    print_format("Try# Dsk#    Filename      Size      Date                   Comment");
    if (print_line_buffer() < 0) return -1;
    print_format("---  ---   ------------  --------  --------  -----------------------------------");
    return print_line_buffer();
}

// Describes the diskette whose record is in the field buffers, so the header record has to be
// loaded before this heading is asked for.
int statistics_heading() {
    print_format("%s%60s%s%d", print_today().c_str(), "", "Page ", print_output.page_number);
    if (print_line_buffer() < 0 || rule('=') < 0) return -1;
    print_format("Disk title-> %s", field(FIELD_DISKTITLE));
    if (print_line_buffer() < 0) return -1;
    print_format("  Disk #: %-3s     Tray: %-3s                        Cataloged on: %9s", field(FIELD_DISKNO),
                 field(FIELD_DISKTRAY), field(FIELD_LABELDATE));
    if (print_line_buffer() < 0) return -1;
    print_format("Category: %-15s                               Subject: %-15s", field(FIELD_DISK_CAT),
                 field(FIELD_DISK_SUB));
    if (print_line_buffer() < 0) return -1;
    // Half of 21 is 10 in whole numbers, so 28 dashes stand before the text and 30 after it: 79
    // columns in all.
    const int title_length = 21;  // " Diskette Statistics "
    print_format("%s Diskette Statistics %s", std::string(38 - title_length / 2, '-').c_str(),
                 std::string(40 - title_length / 2, '-').c_str());
    if (print_line_buffer() < 0) return -1;
    print_format("Volume Label: %-15s                        Created on: %2s/%2s/%2s", field(FIELD_VOLUMEID),
                 field(FIELD_DATEMO), field(FIELD_DATEDA), field(FIELD_DATEYR));
    if (print_line_buffer() < 0) return -1;
    print_format("  Bytes used: %-8s                                     Free: %-8s", field(FIELD_USED),
                 field(FIELD_AVAIL));
    if (print_line_buffer() < 0) return -1;
    print_format("  # of Files: %-8s                          Sub-directories: %-8s", field(FIELD_NO_FILES),
                 field(FIELD_NO_DIR));
    if (print_line_buffer() < 0 || rule('=') < 0) return -1;
    print_format("  --> %-55s <--", field(FIELD_COMMENT1));
    if (print_line_buffer() < 0) return -1;
    return rule('-');
}

// Overwrites the field buffers, search key included, with the entry the index stands on. Callers
// that still need the key save it first.
int load(IndexHandle* index) { return catalog_load(index); }

// An entry of a listing run, its record already in the buffers.
int listing_entry_loaded(DbHandle* db, IndexHandle* index, const CatalogKeyList& keys) {
    // Counts the entry, then prints it as a label or as a list line. For a list line the page is
    // checked first, so a new page starts with its heading and not with a stray entry.
    count_entry();
    if (report_state.mode == REPORT_MODE_LABELS) {
        const int result = print_diskette_label(db, index, keys);
        // print_newline sends a form feed when the count reaches 60. Going back to 1 after a label
        // keeps the lines of several labels from adding up to that.
        print_output.line_count = 1;
        return result;
    }
    // The counter starts at 1 and rises with a line end, so it passes 58 after 58 lines.
    if (print_output.line_count > LIST_PAGE_LINES) {
        if (print_char('\f') < 0) return -1;
        // The form feed went out as a plain byte, so the counters are set by hand, before the
        // heading prints the new page number.
        ++print_output.page_number;
        print_output.line_count = 1;
        if (print_page_header(report_state.mode) < 0) return -1;
    }
    return print_entry_line(report_state.mode);
}

// Affects the heading text and nothing else; the runs compare with their own copy of the value,
// where blank stays blank.
void set_selection(const std::string& value) { report_state.selection = value.empty() ? "ALL" : value; }

}  // namespace

// ---- selection prompts ------------------------------------------------------------------

int criteria_window_create() {
    const int result = win_create(&criteria_window, CRITERIA_WIDTH, CRITERIA_HEIGHT);
    if (result < 0) return result;
    win_clear(criteria_window, &criteria_colours, BRIGHTWHITE, BLUE, ' ');
    win_frame(criteria_window, &criteria_frame, 'D', 'S', BRIGHTWHITE, BLUE);
    win_puts(criteria_window, -1, 0, YELLOW, BLUE, "\xB5 Report Selection Criteria \xC6");
    win_puts(criteria_window, 1, 2, BRIGHTWHITE, BLUE, "          Selection criteria: ");
    return 0;
}

// Returns 0 for an entry, blank included, and -1 for Esc. After Esc the buffer keeps what the
// editor left in it, which a caller may still use. The loop goes round again just for a label date
// of the wrong length.
int criteria_prompt(CriteriaVariant variant, char* buffer, const char* message) {
    const CriteriaDef& def = CRITERIA[variant];
    for (;;) {
        if (criteria_window != nullptr) win_show(criteria_window, -1, CRITERIA_ROW, 1);
        bottom_bar_hide();
        // Each try starts blank, so neither an old record's value nor a refused date is taken for
        // the entry.
        buffer[0] = '\0';
        message_show(message != nullptr ? message : def.message);
        screen_puts(TEMPLATE_COL, TEMPLATE_ROW, BRIGHTWHITE, BLUE, def.template_text);
        const int ending = line_edit(EDIT_COL, EDIT_ROW, def.length, buffer, def.char_class);
        // An editor that could not get its memory counts as a blank entry, not as Esc.
        if (ending == EDIT_NO_MEMORY) buffer[0] = '\0';
        screen_puts(TEMPLATE_COL, TEMPLATE_ROW, BRIGHTWHITE, BLUE, def.redisplay);
        screen_puts(TEMPLATE_COL + 1, TEMPLATE_ROW, YELLOW, BLUE, buffer);
        // The window, message and bottom bar are put back before the ending is looked at, so Esc
        // and Enter leave the screen alike.
        if (criteria_window != nullptr) win_hide(criteria_window);
        message_show(" ");
        bottom_bar_show();
        if (ending == EDIT_ESC) return -1;
        const size_t length = std::strlen(buffer);
        // A blank date passes and means ALL; otherwise the length must be 8. "1/2/90" has 6
        // characters and is asked for again.
        if (variant == CRITERIA_LABEL_DATE && length > 0 && length < LABEL_DATE_LENGTH) {
            message_wait("Invalid date ... Must be in the form of <MO/DA/YR>.. Press any key");
            continue;
        }
        return 0;
    }
}

// ---- pieces of a report -------------------------------------------------------------------

int print_page_header(int type) {
    // The title comes first for whatever type is given. Type 0, used by the duplicate report,
    // falls to the default and gets the title alone.
    if (print_centred(print_output.report_title.c_str()) < 0 || print_newline() < 0) return -1;
    switch (type) {
    case 1: return statistics_heading();
    case 2:
        if (selection_line() < 0) return -1;
        print_format("Try# Dsk#            Title               Category       Subject      Date   Typ");
        if (print_line_buffer() < 0) return -1;
        print_format("---  ---  ---------------------------  ------------  ------------  -------- ---");
        return print_line_buffer();
    case 3:
        if (selection_line() < 0) return -1;
        return file_list_headings();
    case 4: return file_list_headings();
    default: return 0;
    }
}

// Kinds other than 1 print nothing and still count as success.
int print_file_headings(int kind) {
    if (kind != 1) return 0;
    print_format(" FILENAME      SIZE       DATE                       Comment");
    if (print_line_buffer() < 0) return -1;
    print_format("------------  --------  --------  ----------------------------------------------");
    return print_line_buffer();
}

// The types match those of print_page_header, so an entry must be printed with the type its
// heading had for the columns to line up. An unknown type gives an empty line.
int print_entry_line(int type) {
    PrintLine line;
    switch (type) {
    // No pad is needed before the comment, since the last column's gap of 2 already separates it.
    case 1: put_columns(line, DETAIL_LINE); return print_with_comment(line, 0, FILE_COMMENT_WIDTH, FILE_COMMENT_INDENT);
    case 2: put_columns(line, DISKETTE_LINE); return send_line(line);
    // The last column has no gap here, so the pad of 2 takes its place.
    case 3: put_columns(line, FILE_LINE); return print_with_comment(line, 2, LIST_COMMENT_WIDTH, LIST_COMMENT_INDENT);
    default: return print_newline();
    }
}

// ---- runs -----------------------------------------------------------------------------------

int print_diskette_listing(DbHandle* db, IndexHandle* index, const CatalogKeyList& keys, IndexHandle* owner,
                           const CatalogKeyList& owner_keys) {
    start_counters();
    // Text left over from an earlier job would otherwise be sent in front of the title line.
    print_output.line_buffer.clear();
    report_state.mode = 1;
    int result = -1;
    if (printer_ready_prompt() == 0 && printer_wait_ready() == 0) {
        print_progress_show();
        show_print_progress(report_state.records_printed);
        // The body is a lambda so that its many early returns all lead to the clean-up below:
        // progress window hidden, printer reset.
        result = [&]() -> int {
            // Taken from the buffers as the caller left them; the lines further down come from the
            // record that load brings in.
            print_format("Disk title-> %s", field(FIELD_DISKTITLE));
            if (print_line_buffer() < 0 || rule('=') < 0) return -1;
            if (load(index) != DB_OK) return -1;
            const std::string diskno = field(FIELD_DISKNO), disktray = field(FIELD_DISKTRAY);
            print_format("Disk# %3s    Tray # %3s                             Cataloged on %8s", field(FIELD_DISKNO),
                         field(FIELD_DISKTRAY), field(FIELD_LABELDATE));
            if (print_line_buffer() < 0) return -1;
            print_format("  Category: %-15s                             Subject: %-15s", field(FIELD_DISK_CAT),
                         field(FIELD_DISK_SUB));
            if (print_line_buffer() < 0) return -1;
            print_format(" Volume ID: %-15s                          Created on: %2s/%2s/%2s", field(FIELD_VOLUMEID),
                         field(FIELD_DATEMO), field(FIELD_DATEDA), field(FIELD_DATEYR));
            if (print_line_buffer() < 0) return -1;
            print_format("Bytes used: %-8s                                 Bytes Free: %-8s", field(FIELD_USED),
                         field(FIELD_AVAIL));
            if (print_line_buffer() < 0) return -1;
            print_format("# of Files: %-8s                  Number of Sub-directories: %-8s", field(FIELD_NO_FILES),
                         field(FIELD_NO_DIR));
            if (print_line_buffer() < 0 || rule('-') < 0) return -1;
            print_format("--> %-55s", field(FIELD_COMMENT1));
            if (print_line_buffer() < 0 || rule('-') < 0) return -1;
            // Any type but the detail one has no file list here and ends as a summary.
            if (field(FIELD_REC_TYPE)[0] != REC_DETAIL[0]) {
                if (print_newline() < 0 || print_string("- END of 'SUMMARY' -") < 0) return -1;
                return print_form_feed();
            }
            // Turns the loaded diskette record into the search key for its files: same disk and
            // tray, but the file type. Without the change the lookup would ask for the diskette's
            // own type.
            std::strcpy(field(FIELD_REC_TYPE), REC_FILE);
            std::strcpy(field(FIELD_DISKNO), diskno.c_str());
            std::strcpy(field(FIELD_DISKTRAY), disktray.c_str());
            const int found = ix_find(db, owner, owner_keys.list().data());
            if (found < 0) catalog_error_box();
            if (found == DB_FOUND) {
                count_entry();
                if (load(owner) != 1 || print_file_headings(1) < 0 || print_entry_line(1) < 0) return -1;
                for (;;) {
                    // Asked before the index moves on; the check prints its own abort text and
                    // form feed, so nothing more is sent here.
                    if (print_abort_check() < 0) return -1;
                    if (ix_next(db, owner) != DB_ON_RECORD) break;
                    // Entries of one diskette lie together: the first other one ends them.
                    if (ix_matches(db, owner, owner_keys.list().data()) != DB_OK) break;
                    count_entry();
                    if (load(owner) != 1 || print_entry_line(1) < 0) return -1;
                }
            }
            if (print_newline() < 0 || print_string("- END of 'DETAIL' -") < 0) return -1;
            return print_form_feed();
        }();
    }
    print_progress_hide();
    // Sent after failed runs too, so that type styles do not carry over; after the user has given
    // up it fails at once without a prompt.
    send_reset();
    return result;
}

// Expects the diskette's record in the field buffers. A record of another type gets no file lines,
// just the end line.
int print_diskette_files(DbHandle* db, IndexHandle* files, const CatalogKeyList& file_keys) {
    if (field(FIELD_REC_TYPE)[0] == REC_DETAIL[0]) {
        // Copies, because the loads in the loop overwrite both buffers.
        const std::string diskno = field(FIELD_DISKNO), disktray = field(FIELD_DISKTRAY);
        if (print_file_headings(1) < 0) return -1;
        std::strcpy(field(FIELD_REC_TYPE), REC_FILE);
        const int found = ix_find(db, files, file_keys.list().data());
        if (found < 0) catalog_error_box();
        if (found != DB_FOUND) {
            no_match();
        } else {
            if (load(files) != 1) return -1;
            count_entry();
            if (print_entry_line(1) < 0) return -1;
            for (;;) {
                if (print_abort_check() < 0) return -1;
                if (ix_next(db, files) != DB_ON_RECORD) break;
                if (load(files) != 1) break;
                // The entry just loaded may belong to another diskette. Putting the wanted disk
                // and tray back makes ix_matches compare with the diskette asked for and not with
                // the entry's own values.
                std::strcpy(field(FIELD_DISKNO), diskno.c_str());
                std::strcpy(field(FIELD_DISKTRAY), disktray.c_str());
                if (ix_matches(db, files, file_keys.list().data()) != DB_OK) break;
                count_entry();
                if (print_entry_line(1) < 0) return -1;
            }
        }
    }
    if (print_newline() < 0 || print_string("End of 'DETAIL'") < 0 || print_form_feed() < 0) return -1;
    return send_reset();
}

int print_detail_listing(DbHandle* db, IndexHandle* files, const CatalogKeyList& file_keys, IndexHandle* headers,
                         const CatalogKeyList& header_keys, int heading_type) {
    start_counters();
    report_state.mode = 1;
    int result = -1;
    if (printer_ready_prompt() == 0 && printer_wait_ready() == 0) {
        print_progress_show();
        show_print_progress(report_state.records_printed);
        // Completes the key: tray and disk number are expected in the buffers already, and the
        // mark restricts the lookup to header entries.
        std::strcpy(field(FIELD_HEADER), HEADER_MARK);
        const int found = ix_find(db, headers, header_keys.list().data());
        if (found < 0) catalog_error_box();
        if (found == DB_FOUND) {
            if (load(headers) == 1) {
                count_entry();
                if (print_page_header(heading_type) == 0) result = print_diskette_files(db, files, file_keys);
            }
        } else {
            no_match();
            // Finding nothing is a finished run, not a failure.
            result = 0;
        }
    }
    print_form_feed();
    print_progress_hide();
    return result;
}

// Lists the records whose selection field begins with the typed text. A blank selection is handed
// to print_listing_run; otherwise the index is walked to its end and the records are filtered one
// by one.
int print_index_listing(DbHandle* db, IndexHandle* index, const CatalogKeyList& keys, const char* marker, int mode,
                        int selection_pos, int marker_pos) {
    start_counters();
    // A copy, as the first load replaces the typed text in the buffer with the record's own.
    const std::string value = keys.buffers[static_cast<size_t>(selection_pos)];
    set_selection(value);
    if (value.empty()) return print_listing_run(db, index, keys, marker, mode, selection_pos, marker_pos);
    report_state.mode = mode;
    if (printer_ready_prompt() == 0) {
        if (printer_wait_ready() < 0) {
            print_progress_hide();
            return -1;
        }
        print_progress_show();
        std::strcpy(keys.buffers[static_cast<size_t>(marker_pos)], marker);
        int state = ix_find(db, index, keys.list().data());
        // The typed text may be just the start of a value, which the lookup need not find as a
        // key; the walk then begins at the first entry and the filter finds the matches.
        if (state != DB_FOUND) state = ix_first(db, index);
        // An empty index is no database error, so it brings up no error box.
        if (state < 0 && state != DB_AFTER_LAST) catalog_error_box();
        // Kept for later because the heading goes out even when there was no record to load.
        const bool loaded = load(index) == 1;
        if (print_page_header(mode) < 0) {
            print_progress_hide();
            return -1;
        }
        if (loaded && begins_with(keys.buffers[static_cast<size_t>(selection_pos)], value) &&
            carries(keys.buffers[static_cast<size_t>(marker_pos)], marker)) {
            count_entry();
            if (print_entry_line(mode) < 0) {
                print_progress_hide();
                return -1;
            }
        }
        for (;;) {
            // Asked for skipped records as well, so the abort key also works through a long
            // stretch without a match.
            if (print_abort_check() < 0) {
                print_progress_hide();
                return -1;
            }
            const int next = ix_next(db, index);
            if (next != 1) {
                if (next == -1) catalog_error_box();
                break;
            }
            if (load(index) != 1) break;
            // A record that does not fit is passed over and the walk goes on: "GAM" prints "GAMES"
            // wherever it stands. The && order matters, as listing_entry_loaded prints and must
            // run last.
            if (begins_with(keys.buffers[static_cast<size_t>(selection_pos)], value) &&
                carries(keys.buffers[static_cast<size_t>(marker_pos)], marker) &&
                listing_entry_loaded(db, index, keys) < 0)
                break;
        }
    }
    print_centred(END_OF_REPORT);
    print_progress_hide();
    print_newline();
    return 0;
}

// Lists or labels the records of one exact selection value, or those carrying the marker when the
// selection is blank. Unlike print_index_listing it needs the first lookup to succeed and gives up
// if it does not.
int print_listing_run(DbHandle* db, IndexHandle* index, const CatalogKeyList& keys, const char* marker, int mode,
                      int selection_pos, int marker_pos) {
    char* selection_field = keys.buffers[static_cast<size_t>(selection_pos)];
    char* marker_field = keys.buffers[static_cast<size_t>(marker_pos)];
    const std::string value = selection_field;
    start_counters();
    set_selection(value);
    report_state.mode = mode;
    if (printer_ready_prompt() != 0 || printer_wait_ready() < 0) {
        print_progress_hide();
        print_form_feed();
        return -1;
    }
    print_progress_show();
    const auto give_up = [] {
        print_progress_hide();
        return -1;
    };
    std::strcpy(marker_field, marker);
    // With no value typed there is no key to look up. The index is walked to the first record with
    // the marker, and loading that record fills the selection field, which gives the lookup below
    // a full key.
    if (value.empty()) {
        int state = ix_first(db, index);
        for (;;) {
            if (state != 1) {
                // DB_AFTER_LAST means that the index ran out without a marked record: no error
                // box, but the run still ends.
                if (state < 0 && state != DB_AFTER_LAST) catalog_error_box();
                return give_up();
            }
            if (load(index) != 1) return give_up();
            if (carries(marker_field, marker)) break;
            state = ix_next(db, index);
        }
        // carries ignores case and looks at one character, so the loaded text may differ from the
        // marker; the key gets the marker as given.
        std::strcpy(marker_field, marker);
    }
    const int found = ix_find(db, index, keys.list().data());
    if (found < 0) catalog_error_box();
    if (found != DB_FOUND) return give_up();
    if (load(index) != 1) return give_up();
    // Labels have no page heading. The first one is printed directly here, the later ones through
    // listing_entry_loaded.
    if (mode == REPORT_MODE_LABELS) {
        if (print_diskette_label(db, index, keys) < 0) return give_up();
    } else if (print_page_header(mode) < 0) {
        return give_up();
    }
    count_entry();
    if (mode != REPORT_MODE_LABELS && print_entry_line(mode) < 0) return give_up();
    for (;;) {
        if (print_abort_check() < 0) return give_up();
        const int next = ix_next(db, index);
        if (next != 1) {
            if (next == -1) catalog_error_box();
            print_progress_hide();
            print_form_feed();
            return 0;
        }
        // The last load put the record's own marker in this field, which is part of the key for
        // ix_matches.
        std::strcpy(marker_field, marker);
        int printed = 0;
        // With a value, the key is compared first and the record loaded only on a match. Without
        // one, the record has to be loaded first, as its marker decides.
        if (!value.empty()) {
            std::strcpy(selection_field, value.c_str());
            if (ix_matches(db, index, keys.list().data()) == DB_OK) printed = print_listing_entry(db, index, keys);
        } else {
            if (load(index) != 1) break;
            if (carries(marker_field, marker)) printed = listing_entry_loaded(db, index, keys);
        }
        if (printed < 0) break;
    }
    print_progress_hide();
    print_newline();
    if (mode != REPORT_MODE_LABELS) print_centred(END_OF_REPORT);
    return 0;
}

// Loads the entry the index stands on and prints it in the mode the current run has set in
// report_state.
int print_listing_entry(DbHandle* db, IndexHandle* index, const CatalogKeyList& keys) {
    if (load(index) != 1) return -1;
    return listing_entry_loaded(db, index, keys);
}

namespace {

// A line of the duplicate report, a new page with its heading when the
// page is full.
int dupes_line(const std::string& text) {
    // The same page limit as in the listings, but the heading is type 0, the title without column
    // headings.
    if (print_output.line_count > LIST_PAGE_LINES) {
        if (print_char('\f') < 0) return -1;
        ++print_output.page_number;
        print_output.line_count = 1;
        if (print_page_header(0) < 0) return -1;
    }
    // The text goes through "%s" because a path in it may contain a percent sign, which would be
    // read as a format.
    print_format("%s", text.c_str());
    return print_line_buffer();
}

}  // namespace

// The search is finished and the deep index closed before the user is asked to ready the printer,
// so leaving at that prompt has nothing to undo. The report then lists the groups of equal files,
// followed by the diskettes whose files are held elsewhere.
int print_duplicate_report(const std::string& database_name) {
    DeepIndex deep;
    const int opened = deep_open_reading(database_name, &deep);
    if (opened == DEEP_ABSENT) {
        sound_error_beep();
        message_wait("No diskette has been read in DEPTH yet ... Press any key");
        return -1;
    }
    if (opened != DEEP_DONE) return catalog_error_box(), -1;
    message_show("Looking for duplicate files ... Please wait");
    DeepDupes dupes;
    const int found = deep_dupes(deep, &dupes);
    // Closed before the result is looked at, so a failed search closes it too. From here on the
    // report works from dupes alone.
    deep_close(&deep);
    if (found != DEEP_DONE) return catalog_error_box(), -1;
    if (printer_ready_prompt() != 0) return -1;
    if (printer_wait_ready() < 0) return -1;
    start_counters();
    print_progress_show();
    print_output.report_title = "Duplicate Files Report";
    const auto stop = [] {
        print_progress_hide();
        return -1;
    };
    if (print_page_header(0) < 0) return stop();
    // A line of its own in place of an empty report; the list of reusable diskettes is still
    // looked at afterwards.
    if (dupes.groups.empty() && dupes_line("No file is held on more than one diskette.") < 0) return stop();
    char text[160];
    for (const DeepDupeGroup& g : dupes.groups) {
        // Asked once a group, so a group that has been started is printed to its last copy.
        if (print_abort_check() < 0) return stop();
        count_entry();
        std::snprintf(text, sizeof text, "%llu bytes  CRC %08X  %zu copies  %llu bytes wasted",
                      static_cast<unsigned long long>(g.size), g.crc, g.entries.size(),
                      static_cast<unsigned long long>(g.wasted()));
        if (dupes_line(text) < 0) return stop();
        for (const DeepEntry& e : g.entries) {
            // Paths are cut or padded to 50 characters, which keeps the dates in one column, after
            // 74 characters.
            std::snprintf(text, sizeof text, "   Dsk# %3.3s  Try# %3.3s  %-50.50s %s", e.diskno.c_str(),
                          e.disktray.c_str(), deep_full_path(e).c_str(), deep_date_text(e, '/').c_str());
            if (dupes_line(text) < 0) return stop();
        }
    }
    // The empty line separates the two lists and is left out when there is no second one.
    if (!dupes.reusable.empty() && dupes_line("") < 0) return stop();
    for (const auto& [diskno, disktray] : dupes.reusable) {
        std::snprintf(text, sizeof text, "Dsk# %3.3s  Try# %3.3s  held elsewhere: safe to reuse", diskno.c_str(),
                      disktray.c_str());
        if (dupes_line(text) < 0) return stop();
    }
    print_centred(END_OF_REPORT);
    print_progress_hide();
    print_newline();
    return 0;
}
