#include "print/output.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/host/printer.h"
#include "platform/terminal/keyboard.h"

#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/sound.h"
#include "ui/window.h"

#include "screens/windows.h"

#include "print/printer_codes.h"

PrintOutput print_output;
Window* print_progress_window = nullptr;

namespace {

constexpr int PROGRESS_WIDTH = 31, PROGRESS_HEIGHT = 6;
constexpr int PROMPT_WIDTH = 40, PROMPT_HEIGHT = 7;
constexpr int READY_PROMPT_COL = 30, READY_PROMPT_ROW = 2;
constexpr int NOT_READY_COL = 10, NOT_READY_ROW = 7;
// These windows carry a down-left shadow, so their frame begins at column 1.
constexpr int FRAME_COL = 1;
constexpr char CR = 0x0D, LF = 0x0A, FF = 0x0C;
constexpr int ABORT_BITS = 0x1F;  // the abort key is compared in these bits only
constexpr int ESC_CODE = 0x1B;

// "├" + 28 x "─" + "┤" and "├" + 37 x "─" + "┤": across the frames.
const std::string PROGRESS_SEPARATOR = "\xC3" + std::string(28, '\xC4') + "\xB4";
const std::string PROMPT_SEPARATOR = "\xC3" + std::string(37, '\xC4') + "\xB4";

ColourPair progress_colours;
FrameDef progress_frame;
ShadowDef progress_shadow;

// The user gave the run up at the not-ready prompt: nothing more of it goes out.
bool g_given_up = false;

// The abort key is looked for on a run's first check, on the first after
// the printer kept the run waiting, and otherwise on every
// ABORT_POLL_CHECKS-th: a report to a fast destination does not poll the
// keyboard (and bring the screen up to date) for every record, and still
// stops within a few records.  The spinner turns once a record, so with a
// count one more than a multiple of its four positions it still turns
// forward between two screen updates.
constexpr int ABORT_POLL_CHECKS = 9;
static_assert(ABORT_POLL_CHECKS % 4 == 1);
int g_checks_to_poll = 0;

// The length of the progress text last put in the window, 0 when it is to
// be put whole.
int g_progress_length = 0;

enum PromptKind { READY_PROMPT, NOT_READY_PROMPT };

// The two printer dialogs share their look; Enter gives 0, Esc 27, every
// other key the error beep.
int printer_prompt(PromptKind kind) {
    print_flush();
    Window* w = nullptr;
    if (win_create(&w, PROMPT_WIDTH, PROMPT_HEIGHT) < 0) fatal_no_memory();
    ColourPair colours;
    FrameDef frame;
    ShadowDef shadow;
    win_shadow(w, &shadow, 3, BLACK, 0xDB);
    win_frame(w, &frame, 'S', 'S', BRIGHTWHITE, kind == READY_PROMPT ? BLUE : RED);
    win_clear(w, &colours, BRIGHTWHITE, kind == READY_PROMPT ? BLUE : RED, ' ');
    win_puts(w, -1, 1, YELLOW, -1, kind == READY_PROMPT ? "Please Ready Your Printer .." : "Printer NOT READY ..");
    win_puts(w, FRAME_COL, 3, -1, -1, PROMPT_SEPARATOR.c_str());
    win_puts(w, -1, 4, -1, -1, "<ESC> to Abort    <ENTER> continue");
    if (kind == READY_PROMPT) sound_click();
    else sound_error_beep();
    if (kind == READY_PROMPT) win_show(w, READY_PROMPT_COL, READY_PROMPT_ROW, 1);
    else win_show(w, NOT_READY_COL, NOT_READY_ROW, 1);
    int answer = -1;
    while (answer < 0) {
        const int key = key_get();
        if (key == K_ENTER) answer = 0;
        else if (key == K_ESC) answer = K_ESC;
        else sound_error_beep();
    }
    win_hide(w);
    win_destroy(&w);
    return answer;
}

// Not ready: Enter tries again, Esc gives the run up.
int not_ready_prompt() {
    if (printer_prompt(NOT_READY_PROMPT) == 0) {
        printer_retry();
        return 0;
    }
    g_given_up = true;
    printer_job_abandon();
    return -1;
}

}  // namespace

int printer_wait_ready() {
    if (g_given_up) return -1;
    for (;;) {
        const uint8_t status = bios_printer_status();
        if (status == PRINTER_READY) return 0;
        g_checks_to_poll = 0;
        // A busy printer is asked again; the status itself waits, and turns
        // to time-out when the printer stays busy.
        if ((status & PRINTER_ERROR_BITS) && not_ready_prompt() < 0) return -1;
    }
}

int print_char(int ch) {
    if (printer_wait_ready() < 0) return -1;
    const uint8_t status = bios_printer_print(static_cast<uint8_t>(ch));
    // The byte is not given again: the device keeps a refused byte and
    // sends it once the printer is back.
    if ((status & PRINTER_ERROR_BITS) && printer_wait_ready() < 0) return -1;
    return 0;
}

// print_char for each byte in turn.  Between two waits the printer stays
// ready, so runs of bytes go to the device together.
int print_block(const char* bytes, size_t count) {
    while (count > 0) {
        if (printer_wait_ready() < 0) return -1;
        uint8_t status = PRINTER_READY;
        const size_t taken = bios_printer_print_block(bytes, count, &status);
        bytes += taken;
        count -= taken;
        if ((status & PRINTER_ERROR_BITS) && printer_wait_ready() < 0) return -1;
    }
    return 0;
}

int print_repeat(int count, int ch) {
    char run[128];
    std::memset(run, ch, sizeof run);
    for (; count > 0; count -= static_cast<int>(sizeof run))
        if (print_block(run, std::min(static_cast<size_t>(count), sizeof run)) < 0) return -1;
    return 0;
}

int print_string(const char* text) { return print_block(text, std::strlen(text) + 1); }

int print_string(const std::string& text) { return print_block(text.c_str(), std::strlen(text.c_str()) + 1); }

int print_newline() {
    if (printer_wait_ready() < 0) return -1;
    // Their status is not looked at: the next byte's wait finds a failure.
    bios_printer_print(CR);
    bios_printer_print(LF);
    if (++print_output.line_count == PRINT_FORM_FEED_LINE) print_form_feed();
    return 0;
}

int print_form_feed() {
    if (print_char(FF) < 0) return -1;
    print_output.line_count = 1;
    ++print_output.page_number;
    return 0;
}

int print_line_buffer() {
    const int result = print_string(print_output.line_buffer);
    if (result == 0) print_newline();
    print_output.line_buffer.clear();
    return result;
}

void print_format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) print_output.line_buffer.append(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
}

int print_line(const PrintLine& line) {
    std::string& pending = print_output.line_buffer;
    if (!pending.empty()) {
        const int result = print_block(pending.c_str(), std::strlen(pending.c_str()));
        pending.clear();
        if (result < 0) return -1;
    }
    return print_block(line.bytes, line.size);
}

int printer_ready_prompt() { return printer_prompt(READY_PROMPT); }

int print_abort_check() {
    if (g_checks_to_poll > 0) {
        --g_checks_to_poll;
        return 0;
    }
    g_checks_to_poll = ABORT_POLL_CHECKS - 1;
    if (bios_key_peek() < 0) return 0;
    const int ch = bios_key_read() & 0xFF;
    if ((ch & ABORT_BITS) != ESC_CODE) return 0;
    print_string("-Aborted by user-");
    print_form_feed();
    return -1;
}

void print_flush() {
    if (!g_given_up) printer_flush();
}

void print_job_end() {
    if (!g_given_up) {
        while (printer_job_end() & PRINTER_ERROR_BITS) {
            if (printer_prompt(NOT_READY_PROMPT) != 0) break;
            printer_retry();
        }
    }
    printer_job_abandon();
    g_given_up = false;
}

int print_progress_window_create() {
    const int result = win_create(&print_progress_window, PROGRESS_WIDTH, PROGRESS_HEIGHT);
    if (result < 0) return result;
    g_progress_length = 0;
    win_shadow(print_progress_window, &progress_shadow, 3, BLACK, 0xDB);
    win_frame(print_progress_window, &progress_frame, 'S', 'S', BRIGHTWHITE, CYAN);
    win_clear(print_progress_window, &progress_colours, BLACK, CYAN, ' ');
    win_puts(print_progress_window, -1, 1, -1, -1, "Record(s) printed");
    win_puts(print_progress_window, FRAME_COL, 2, BRIGHTWHITE, -1, PROGRESS_SEPARATOR.c_str());
    win_puts(print_progress_window, -1, 3, -1, -1, "<ESC> to Abort");
    return 0;
}

void show_print_progress(int count) {
    if (print_output.spinner >= SPINNER_STEPS) print_output.spinner = 0;
    if (print_progress_window != nullptr) {
        // "Record(s) printed [%1c] %4d", without a formatter: it is shown for every record.
        static const char LEAD[] = "Record(s) printed [";
        constexpr int LEAD_LENGTH = sizeof LEAD - 1;
        char text[sizeof LEAD + 16];
        std::memcpy(text, LEAD, LEAD_LENGTH);
        char* at = text + LEAD_LENGTH;
        *at++ = SPINNER[print_output.spinner];
        *at++ = ']';
        *at++ = ' ';
        char digits[12];
        char* end = std::to_chars(digits, digits + sizeof digits, count).ptr;
        for (auto n = end - digits; n < 4; ++n) *at++ = ' ';
        at = std::copy(digits, end, at);
        *at = '\0';
        // While the text keeps its length (and so its place), the lead
        // already stands there: only the spinner and the count are put.
        const int length = static_cast<int>(at - text);
        if (length == g_progress_length) {
            const int col = (print_progress_window->width - length) / 2 + LEAD_LENGTH;
            win_puts_changed(print_progress_window, col, 1, BLACK, CYAN, text + LEAD_LENGTH);
        } else {
            win_puts_changed(print_progress_window, -1, 1, BLACK, CYAN, text);
            g_progress_length = length;
        }
    }
    ++print_output.spinner;
}

void print_progress_show() {
    g_checks_to_poll = 0;
    g_progress_length = 0;
    if (print_progress_window != nullptr) win_show(print_progress_window, PRINT_PROGRESS_COL, PRINT_PROGRESS_ROW, 1);
}

void print_progress_hide() {
    if (print_progress_window != nullptr) win_hide(print_progress_window);
}

std::string print_today() {
    DosDate date{};
    dos_get_date(&date);
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", date.month % 100, date.day % 100, date.year % 100);
    return text;
}

void printer_line_draw() {
    const std::string blanks(SCREEN_COLUMNS, ' ');
    screen_puts(0, 0, YELLOW, BLACK, blanks.c_str());
    win_printf(desktop_window, 3, 0, BRIGHTWHITE, BLUE,
               "\xB4 Selected printer is %-20s \xB2\xB2\xB2 Label= %s \xC3\xC4\xC4",
               print_state.codes[PRINTER_NAME].c_str(), LABEL_TYPE_NAMES[print_state.label_type]);
}
