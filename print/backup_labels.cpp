// The backup labels and their form.  Each label sets the page number and
// the line counter to 0 before it starts, so that no form feed falls inside
// a run, and has a fixed height: mailing label 6 line ends; 3.5-inch label
// 20 on printer types 0 and 1 (4 of them in small print), 18 on 2 and 3;
// 5.25-inch label 9.
#include "print/backup_labels.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"

#include "ui/field.h"
#include "ui/screen.h"
#include "ui/window.h"

#include "catalog/record.h"

#include "print/output.h"
#include "print/printer_codes.h"

// Collects four values in a small form and prints one label per backup disk in one of three
// layouts. backup_label_form leaves the typed text in the shared catalog_fields buffers and
// print_backup_labels reads it back from there, so nothing may overwrite them in between. Each
// layout switches printer codes around its text and ends its lines through print_newline or
// print_line_buffer; one line end more or less changes the label's height and shifts the labels
// after it.
Window* backup_form_window = nullptr;

namespace {

constexpr int FORM_WIDTH = 70, FORM_HEIGHT = 6;
constexpr int FORM_COL = 40 - FORM_WIDTH / 2;  // where the centred form stands

struct FormField {
    CatalogField buffer;
    int width;
    int char_class;
    int row, col;  // of the opening bracket, in the form window
    int style;
};
// The position in this table is the index given to backup_label_form. The columns must agree with
// the captions drawn by backup_form_window_create: a 19-character caption starting at column 1
// ends at 19, so its bracket stands at 20.
constexpr FormField FIELDS[BACKUP_FIELDS] = {
    {FIELD_DISKTITLE, 30, FIELD_ANY, 1, 20, FIELD_TITLE_STYLE},
    {FIELD_DISKTRAY, 3, FIELD_DIGITS, 2, 20, 0},
    {FIELD_COMMENT1, 50, FIELD_ANY, 3, 12, 0},
    {FIELD_COMMENT2, 50, FIELD_ANY, 4, 12, 0},
};
// 50 is the widest field above; the strict comparison leaves a byte for the terminating zero.
static_assert(50 < CATALOG_FIELD_BYTES);

// These follow nine lines in small print and eight otherwise, which gives the heights 20 and 18.
constexpr int FOOTER_LINES_SMALL = 11, FOOTER_LINES = 10;  // 3.5-inch label
constexpr int PATH_CUT = 45;

ColourPair form_colours;
FrameDef form_frame;

char* field(CatalogField f) { return catalog_fields[f]; }
int length(CatalogField f) { return static_cast<int>(std::strlen(field(f))); }
bool small_print() { return print_state.printer_type <= 1; }

void code(PrinterSlot slot) { print_string(print_state.codes[slot]); }
void codes(std::initializer_list<PrinterSlot> slots) {
    for (PrinterSlot slot : slots) code(slot);
}
void newlines(int n) {
    for (int i = 0; i < n; ++i) print_newline();
}
// A negative count gives an empty string; cast straight to size_t it would become an enormous
// length.
std::string blanks(int count) { return std::string(static_cast<size_t>(count > 0 ? count : 0), ' '); }

const char BANNER_WIDE[] = "*    -BACKUP DISK-    *";

void mailing_label(int k, const std::string& date) {
    codes({CODE_WIDE_ON, CODE_UNDERLINE_ON, CODE_BOLD_ON});
    print_string("* -BACKUP DISK- *");
    print_newline();
    codes({CODE_WIDE_OFF, CODE_UNDERLINE_OFF, CODE_BOLD_OFF, CODE_CONDENSED_ON});
    // The total is the text as typed, not the parsed number, which is why this layout takes no
    // count.
    print_format("Disk %-3i of %-3s                     Backed up on %8s", k, field(FIELD_DISKTRAY), date.c_str());
    print_line_buffer();
    code(CODE_CONDENSED_OFF);
    const char* title = field(FIELD_DISKTITLE);
    const int n = length(FIELD_DISKTITLE);
    if (n < 16) {
        codes({CODE_WIDE_ON, CODE_BOLD_ON});
        // The line is 17 characters for any title this short, as wide as the banner: 6 letters
        // give 1 + 4 + 6 + 5 + 1, 7 letters give 1 + 4 + 7 + 5.
        print_string(" " + blanks(7 - n / 2) + title + blanks(8 - n / 2) + (n % 2 == 0 ? " " : ""));
        print_newline();
        codes({CODE_WIDE_OFF, CODE_BOLD_OFF});
    } else {
        codes({CODE_RESET, CODE_BOLD_ON, CODE_UNDERLINE_ON});
        // Without wide print the line is 34 characters, twice the 17 of the short form: a
        // 17-letter title gives 1 + 8 + 17 + 7 + 1. The form admits 30 letters, which still leaves
        // a blank inside each margin.
        print_string(" " + blanks(16 - n / 2) + title + blanks(16 - (n - n / 2)) + " ");
        print_newline();
        codes({CODE_UNDERLINE_OFF, CODE_BOLD_OFF});
    }
    codes({CODE_CONDENSED_ON, CODE_UNDERLINE_ON, CODE_BOLD_ON});
    // Padded and cut to exactly 50, so the underlined line keeps its length whatever the path.
    print_format("   PATH: %-50.50s", field(FIELD_COMMENT1));
    print_line_buffer();
    code(CODE_UNDERLINE_OFF);
    print_string(blanks(30 - length(FIELD_COMMENT2) / 2) + field(FIELD_COMMENT2));
    codes({CODE_UNDERLINE_OFF, CODE_BOLD_OFF, CODE_CONDENSED_OFF});
    newlines(2);
}

void disk_line(int k, int count, const std::string& date) {
    print_format("DISK %03i of %03i        Date of Backup %s", k, count, date.c_str());
    print_line_buffer();
}

void label_35(int k, int count, const std::string& date) {
    codes({CODE_CONDENSED_ON, CODE_WIDE_ON, CODE_UNDERLINE_ON, CODE_BOLD_ON});
    print_string(BANNER_WIDE);
    codes({CODE_WIDE_OFF, CODE_UNDERLINE_OFF, CODE_BOLD_OFF});
    print_newline();
    disk_line(k, count, date);
    if (small_print()) {
        print_string(print_state.line_spacing_small);
        print_string(print_state.subscript_on);
    }
    // The width given to %*c becomes the left margin: 20 characters get 23 - 10 = 13 blanks, which
    // centres them on column 23. PATH_CUT drops the last 5 of a full 50.
    print_format("%*c%.*s", 23 - length(FIELD_COMMENT1) / 2, ' ', PATH_CUT, field(FIELD_COMMENT1));
    print_line_buffer();
    print_format("%*c%.*s", 23 - length(FIELD_COMMENT2) / 2, ' ', PATH_CUT, field(FIELD_COMMENT2));
    print_line_buffer();
    print_format("%s       Disk %03i of %03i", field(FIELD_DISKTITLE), k, count);
    print_line_buffer();
    if (small_print()) print_newline();
    // Nothing else here undoes the small spacing and the subscript, so the reset must come before
    // the second banner; the styles are then switched on afresh.
    code(CODE_RESET);
    print_newline();
    codes({CODE_WIDE_ON, CODE_CONDENSED_ON, CODE_UNDERLINE_ON, CODE_BOLD_ON});
    print_string(BANNER_WIDE);
    print_newline();
    codes({CODE_WIDE_OFF, CODE_UNDERLINE_OFF});
    disk_line(k, count, date);
    newlines(small_print() ? FOOTER_LINES_SMALL : FOOTER_LINES);
}

void label_525(int k, int count, const std::string& date) {
    codes({CODE_WIDE_ON, CODE_UNDERLINE_ON, CODE_BOLD_ON});
    print_string(BANNER_WIDE);
    codes({CODE_UNDERLINE_OFF, CODE_WIDE_OFF, CODE_BOLD_OFF});
    print_newline();
    disk_line(k, count, date);
    print_format("%*c%s", 22 - length(FIELD_DISKTITLE) / 2, ' ', field(FIELD_DISKTITLE));
    print_line_buffer();
    code(CODE_BOLD_OFF);
    print_format("%.*s", PATH_CUT, field(FIELD_COMMENT1));
    print_line_buffer();
    code(CODE_UNDERLINE_ON);
    const int n = length(FIELD_COMMENT2);
    // Blanks on both sides carry the underline across the label: 20 characters give 13 + 20 + 12 =
    // 45 columns.
    print_format("%*c%.*s%*c", 23 - n / 2, ' ', PATH_CUT, field(FIELD_COMMENT2), 22 - n / 2, ' ');
    print_line_buffer();
    newlines(4);
}

// Needed before each label, not once per run: otherwise three 20-line labels would bring the line
// counter to 60.
void start_without_form_feed() {
    print_output.page_number = 0;
    print_output.line_count = 0;
}

}  // namespace

int backup_form_window_create() {
    const int result = win_create(&backup_form_window, FORM_WIDTH, FORM_HEIGHT);
    // On failure nothing is drawn and the caller gets win_create's own negative code.
    if (result < 0) return result;
    Window* w = backup_form_window;
    win_clear(w, &form_colours, BLACK, BRIGHTWHITE, ' ');
    win_frame(w, &form_frame, 'S', 'S', BLACK, BRIGHTWHITE);
    win_puts(w, -1, 0, -1, -1, "\xB4 Backup Label Info \xC3");
    win_puts(w, -1, FORM_HEIGHT - 1, -1, -1, "\xB4 <ESC> cancel \xC3");
    win_puts(w, 1, 1, -1, -1, "     Series Title: ");
    win_puts(w, 1, 2, -1, -1, "# disks in backup: ");
    win_puts(w, 1, 3, -1, -1, "    Path:");
    win_puts(w, 1, 4, -1, -1, " Comment: ");
    return 0;
}

int backup_label_form(int index) {
    if (index < 0 || index >= BACKUP_FIELDS) return BACKUP_FORM_ESC;
    const FormField& f = FIELDS[index];
    // Emptied once, ahead of the loop, so text typed before F1 survives the next round.
    field(f.buffer)[0] = '\0';
    for (;;) {
        const int next = field_input(BACKUP_FORM_ROW + f.row, FORM_COL + f.col, f.width, field(f.buffer), f.char_class,
                                     index, f.style);
        // F1 has no help here: the same field again, as it stands.
        if (next != EDIT_F1) return next;
    }
}

int backup_label_count() {
    const char* p = field(FIELD_DISKTRAY);
    int sign = 1;
    if (*p == '-' || *p == '+') sign = *p++ == '-' ? -1 : 1;
    long value = 0;
    // Stops at the first non-digit, so an empty field counts as 0. The bound ends the loop once
    // the value has six digits, which keeps it within int.
    for (; std::isdigit(static_cast<unsigned char>(*p)) && value < 100000; ++p) value = value * 10 + (*p - '0');
    return static_cast<int>(sign * value);
}

int print_backup_labels() {
    // The wait runs only if the prompt returned 0; either failure leaves before anything is sent.
    if (printer_ready_prompt() != 0 || printer_wait_ready() < 0) return -1;
    start_without_form_feed();
    code(CODE_RESET);
    // Drops text left over from earlier printing, which would otherwise run into the first label.
    print_output.line_buffer.clear();
    const int count = backup_label_count();
    // Taken once, so all labels of a run carry the same date even past midnight.
    const std::string date = print_today();
    // A count of 0 or less prints no label, yet both resets are sent and the result is still 0.
    for (int k = 1; k <= count; ++k) {
        start_without_form_feed();
        switch (print_state.label_type) {
        case 1: label_35(k, count, date); break;
        case 2: label_525(k, count, date); break;
        default: mailing_label(k, date); break;
        }
    }
    start_without_form_feed();
    code(CODE_RESET);
    return 0;
}
