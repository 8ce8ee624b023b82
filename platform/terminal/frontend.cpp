// Chooses between the two front-ends: the terminal (terminal.cpp) and the
// headless one of the test harness (harness.cpp).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/dos/cp437.h"
#include "platform/host/internal.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/video.h"

bool terminal_start();
int terminal_poll_key(uint32_t wait_ms);
void terminal_present();
void terminal_bell();
void terminal_shutdown();
void terminal_hangup();
void terminal_redraw_all();
void terminal_restore();
void terminal_resume();
bool terminal_start_on(FILE* out, FILE* in);
void terminal_set_title(const std::string& title);
void terminal_keep_child_screen();
void terminal_console_before();
void terminal_console_after(char ch);
void terminal_show_for_child(const std::string& text);

int headless_poll_key(uint32_t wait_ms);
void headless_tone(int frequency_hz, uint32_t duration_ms);
void headless_bell();
void headless_started();

namespace {
bool g_headless = true;  // unit tests run without any front-end
bool g_exit_registered = false;
// The terminal's title (which diskette is in which changer drive): set
// beside the screen, never over it; the terminal's own comes back whenever
// the terminal is given back (terminal.cpp).  Drives are claimed before
// the front-end starts: a title set then goes to the terminal as it starts.
std::string g_title;
}  // namespace

bool frontend_start(bool headless) {
    g_headless = headless;
    if (!g_exit_registered) {
        g_exit_registered = true;
        std::atexit(platform_exit_routine);
    }
    if (headless) {
        headless_started();
        return true;
    }
    terminal_set_title(g_title);
    return terminal_start();
}

// The terminal front-end on the given files, for tests of what reaches a
// terminal.
bool frontend_start_on(FILE* out, FILE* in) {
    g_headless = false;
    terminal_set_title(g_title);
    return terminal_start_on(out, in);
}

bool frontend_headless() { return g_headless; }

int frontend_poll_key(uint32_t wait_ms) { return g_headless ? headless_poll_key(wait_ms) : terminal_poll_key(wait_ms); }

void frontend_present() {
    if (!g_headless) terminal_present();
}

void frontend_bell() {
    if (g_headless) headless_bell();
    else terminal_bell();
}

void frontend_tone(int frequency_hz, uint32_t duration_ms) {
    if (g_headless) {
        headless_tone(frequency_hz, duration_ms);
        return;
    }
    // On the terminal only the bell is there: the error beep's tones ring it,
    // the click (1000 Hz and up) stays silent.
    if (frequency_hz < 1000) terminal_bell();
}

void frontend_shutdown() {
    if (!g_headless) terminal_shutdown();
}

void frontend_restore_now() {
    if (!g_headless) terminal_restore();
}

void frontend_resume() {
    if (!g_headless) terminal_resume();
}

void frontend_hangup() {
    if (!g_headless) terminal_hangup();
}

void frontend_redraw_all() {
    if (!g_headless) terminal_redraw_all();
}

// A child program takes the terminal: it gets back the modes and screen it
// had before the program, cleared, with the text of the program's screen
// down to the cursor written on it (what the program printed for the child,
// such as the Dos Shell's "Type 'EXIT'" line, stays in view).  When the
// child ends, the program has the terminal's modes again but the child's
// screen stays in view: the program's console text goes under it ("Press
// any key ..."), and the first other change of the program's screen brings
// the screen back whole.
void frontend_release_terminal() {
    if (g_headless) return;
    terminal_present();
    terminal_restore();
    const BiosData& bios = bios_data();
    const uint16_t* memory = video_memory(0xB800);
    std::string text;
    if (memory != nullptr) {
        const uint16_t* page = memory + bios.crt_start / 2;
        const int columns = bios.crt_cols;
        const int cursor = bios.cursor_pos[bios.active_page & 7];
        const int cursor_row = std::min((cursor >> 8) & 0xFF, static_cast<int>(bios.rows_minus_1));
        for (int row = 0; row <= cursor_row; ++row) {
            std::string line;
            const int end = row == cursor_row ? std::min(cursor & 0xFF, columns) : columns;
            for (int col = 0; col < end; ++col) utf8_append(line, CP437_TO_UNICODE[page[row * columns + col] & 0xFF]);
            if (row != cursor_row) {
                while (!line.empty() && line.back() == ' ') line.pop_back();
                line += "\r\n";
            }
            text += line;
        }
    }
    std::fflush(stdout);
    terminal_show_for_child(text);
}

void frontend_reclaim_terminal() {
    if (!g_headless) terminal_keep_child_screen();
}

void frontend_console_before() {
    if (!g_headless) terminal_console_before();
}

void frontend_console_after(char ch) {
    if (!g_headless) terminal_console_after(ch);
}

void frontend_set_title(const std::string& title) {
    g_title = title;
    if (!g_headless) terminal_set_title(title);
}

const std::string& frontend_title() { return g_title; }
