// The printer byte path every report and label goes through: one byte at a
// time to printer 0 with its status tested before and after, the line and
// page bookkeeping shared by all reports, the two printer dialogs ("Please
// Ready Your Printer .." and "Printer NOT READY .."), the user's abort key
// and the progress counter shown while printing.
//
// Results: 0 printed, -1 the printer was not ready and the user gave up
// (or pressed the abort key).  Once the user has given a run up at the
// not-ready prompt every further byte of that run fails at once without a
// prompt, so each caller simply stops; print_job_end closes the run.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "catalog/record.h"

struct Window;

// The line and page bookkeeping and texts shared by all print jobs.
struct PrintOutput {
    uint16_t line_count = 1;  // lines on the current page, 1 after a form feed
    uint16_t page_number = 1;
    std::string report_title;
    std::string line_buffer;  // the next line, text and control sequences
    int spinner = 0;          // position in "\|/-"
};
extern PrintOutput print_output;

// The page is full when a line end brings the counter to this.
constexpr int PRINT_FORM_FEED_LINE = 60;

int print_char(int ch);
// print_char for each of the bytes, NULs included.
int print_block(const char* bytes, size_t count);
int print_repeat(int count, int ch);
// Every character and the terminating NUL.
int print_string(const char* text);
int print_string(const std::string& text);
// CR LF, the line counted; a form feed when the page is full.  -1 only when
// the printer was not ready and the user gave up.
int print_newline();
// FF; line counter 1, page number + 1.
int print_form_feed();
// The line buffer (with its NUL), a line end, and the buffer emptied.
int print_line_buffer();
// Appends printf-formatted text to the line buffer.
void print_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A report's line for one record, built in place: field buffers as "%-W.Ps"
// (left) or "%W.Ps" would put them, runs of spaces, other text and NULs.
// A field and a run of spaces are put with a move of a fixed size (a whole
// field buffer, PRINT_SPACES_MOST spaces) and the line's end then set where
// the text ends: beyond the line lies room for the bytes a move puts too many.
constexpr size_t PRINT_LINE_BYTES = 320;
constexpr size_t PRINT_SPACES_MOST = 64;
struct PrintLine {
    char bytes[PRINT_LINE_BYTES + std::max(static_cast<size_t>(CATALOG_FIELD_BYTES), PRINT_SPACES_MOST)];
    size_t size = 0;

    // The text of a field buffer (CATALOG_FIELD_BYTES bytes): at most `most`
    // bytes of it (-1: all), padded with spaces to `width`.
    void field(const char* buffer, int width, bool left, int most = -1) {
        const size_t length = text_length(buffer, most);
        const size_t pad = width > 0 && static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
        if (!left) spaces(pad);
        assert(size + length <= PRINT_LINE_BYTES);
        std::memcpy(bytes + size, buffer, CATALOG_FIELD_BYTES);
        size += length;
        if (left) spaces(pad);
    }
    void spaces(size_t count) {
        assert(count <= PRINT_SPACES_MOST && size + count <= PRINT_LINE_BYTES);
        std::memset(bytes + size, ' ', PRINT_SPACES_MOST);
        size += count;
    }
    void put(const char* text, size_t length) {
        assert(size + length <= PRINT_LINE_BYTES);
        std::memcpy(bytes + size, text, length);
        size += length;
    }
    // The length of a field buffer's text, at most `most` (-1: no limit).
    static size_t text_length(const char* buffer, int most = -1) {
        const size_t limit = most >= 0 ? std::min(static_cast<size_t>(most), CATALOG_FIELD_BYTES - size_t{1})
                                       : CATALOG_FIELD_BYTES - size_t{1};
        size_t length = 0;
        while (length < limit && buffer[length] != '\0') ++length;
        return length;
    }
    // A NUL, as print_string ends a text.
    void end() {
        assert(size < PRINT_LINE_BYTES);
        bytes[size++] = '\0';
    }
};
// What the line buffer holds (as print_string would, without its NUL), then
// the line; the line buffer is emptied.
int print_line(const PrintLine& line);
// Today as the desktop shows it, MM/DD/YY: the date printed on reports and labels.
std::string print_today();

// 0 once the printer is ready; -1 when the user gave up at the not-ready prompt.
int printer_wait_ready();
// "Please Ready Your Printer ..": 0 for Enter, 27 for Esc.
int printer_ready_prompt();
// The printer and label choice on the desktop's top edge (row 0 of the
// screen blanked first).
void printer_line_draw();
// 0 to go on; -1 after a key whose code has the low five bits of Esc
// (Esc, ";", "[", "{"): "-Aborted by user-" and a form feed are printed.
// The keyboard is looked at on the first check after print_progress_show,
// on the first after the printer was not ready, and on every ninth between.
int print_abort_check();

// The run returned: what is held for the printer goes out and the job ends
// (a failure brings up the not-ready prompt until it goes or the user gives up).
void print_job_end();
// Everything held goes out before the user is asked something.
void print_flush();

// The print progress window, built at start-up.
extern Window* print_progress_window;
constexpr int PRINT_PROGRESS_COL = 5;
constexpr int PRINT_PROGRESS_ROW = 4;
int print_progress_window_create();
// "Record(s) printed [c] n" on its row 1, the spinner one further.
void show_print_progress(int count);
void print_progress_show();
void print_progress_hide();
