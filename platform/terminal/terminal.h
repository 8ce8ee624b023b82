// The terminal room: the PC's screen, keyboard and speaker as the user meets
// them.  It hides which front-end serves them - the Unicode terminal
// (terminal.cpp, the one file that includes ncurses) or the headless one of
// the test harness (harness.cpp) - and everything about the terminal itself:
// its capabilities, its modes, what it shows, the keys it sends.  Video
// memory and the BIOS video services (video.h), the BIOS keyboard (keyboard.h)
// and the standard console of programs without a screen (stdcon.h) are its
// public faces; this header is what the rest of the platform uses of it.
// Nothing outside platform/ includes this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// ---- front-end ----------------------------------------------------------------
// The active front-end (terminal or harness) serves these.
bool frontend_headless();
// Next key word from the user, or -1 when none arrives within wait_ms
// (0: do not wait).  Ctrl-C is reported through platform_ctrl_c_pressed, not here.
int frontend_poll_key(uint32_t wait_ms);
void frontend_present();  // shows what changed in video memory
void frontend_bell();
void frontend_tone(int frequency_hz, uint32_t duration_ms);
void frontend_shutdown();  // sends what is pending, then gives the terminal back (idempotent)
// Gives the terminal back as it was found, at once: the one routine of every
// way out (exit, hang-up, fatal signal) and of a stop.  Async-signal-safe;
// never blocks on a terminal that takes no more bytes.
void frontend_restore_now();
void frontend_resume();      // continued after a stop: take the terminal again, draw everything
void frontend_hangup();      // the terminal is gone or hung up: restore it if it can be, then write nothing more
void frontend_redraw_all();  // the terminal may show anything: draw every cell again
// A child program takes the terminal and gives it back (platform/host/process.h);
// the child's screen stays in view until the program's screen changes other
// than by its console output, which goes under the child's.
void frontend_release_terminal();
void frontend_reclaim_terminal();
void frontend_console_before();        // BIOS teletype, before it writes a character
void frontend_console_after(char ch);  // and after
// Tests: the terminal front-end on these files instead of the harness.
bool frontend_start_on(FILE* out, FILE* in);
// True after a hang-up: nothing more is written to the terminal.
bool terminal_gone();
// Starts the terminal front-end, or the harness's when headless.
bool frontend_start(bool headless);
// True while a test harness script drives the program.
bool harness_active();
// The terminal's title (which diskette is in which changer drive).
void frontend_set_title(const std::string& title);
const std::string& frontend_title();

// How one PC cell looks on the terminal (terminal.cpp): the colours in the
// terminal's numbering (-1: its default) and the modes; *shown_ch is the
// character drawn.  colours: how many the terminal has (0, 8, 16 or more).
struct Pen {
    int fg = -1, bg = -1;
    bool bold = false, blink = false, reverse = false, underline = false;
    bool operator==(const Pen&) const = default;
};
Pen terminal_style_of(uint8_t attribute, uint8_t ch, bool blink, bool mono, int colours, uint8_t* shown_ch);

// ---- start-up and waiting ---------------------------------------------------------
// Video memory and the BIOS data area as a fresh adapter has them.
void video_reset(bool mono);
// The cells of the page in view and its size (video.cpp).
const uint16_t* video_visible_page(int* columns, int* rows);
// An empty keyboard buffer.
void keyboard_reset();
// Waits up to wait_ms for keys, keeping those typed for later reads.
void keyboard_collect(uint32_t wait_ms);
