// Shared state of the platform's own modules.  Nothing outside platform/
// includes this header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "platform/dos/dos.h"
#include "platform/host/platform.h"
#include "platform/host/printer.h"

// ---- safe points ------------------------------------------------------------
// Runs what is due: timer ticks, a pending Ctrl-C, a pending SIGTERM/SIGHUP
// (which leaves through dos_exit), suspension, and - when redraw is set - a
// screen update.  Services call it on entry; waits call it in their loop.
void platform_safe_point(bool redraw);
// How many service safe points (redraw not set) have run: work the program
// did through DOS, the printer or a wait, as against polling the keyboard.
uint64_t platform_service_points();

// ---- clock --------------------------------------------------------------------
// Milliseconds since the platform started: real time on the terminal, virtual
// time under the harness.
uint64_t platform_elapsed_ms();
// Virtual time (harness, unit tests): moves the clock on, running every tick
// on the way.  Does nothing on the real clock.
void platform_advance_virtual_ms(uint32_t ms);
bool platform_virtual_time();
// The local date and time of day of the platform clock.
void platform_local_time(std::tm* out, int* hundredths);
// Moves the clock so that it shows this local time now (seconds since 1970
// as if UTC); the children are handed it from then on.
void platform_set_local_time(long long seconds);

// ---- critical errors ----------------------------------------------------------
// Puts a device error to the program's critical-error handler, as DOS calls
// INT 24h.  Returns RETRY (repeat the service), or IGNORE/FAIL (the service
// fails with its DOS error).  ABORT ends the program and does not return.
// Without a handler, DOS's own behaviour: fail.
DosCriticalAnswer platform_critical_error(int error_code, int drive, bool writing);
// While quiet, device errors fail at once without asking the handler (a
// look that the real operation following it repeats, asking then); returns
// the previous setting.
bool platform_quiet_critical_errors(bool quiet);
// Exit code after the critical-error handler answered Abort (DOS ends the
// program with termination type 2; the code itself is the platform's choice).
constexpr int DOS_ABORT_EXIT_CODE = 3;

// Registered with std::atexit when a front-end starts: gives the terminal
// back and shows what the program last wrote to the console.
void platform_exit_routine();

// ---- front-end ----------------------------------------------------------------
// The active front-end (terminal or harness) serves these.
bool frontend_headless();
// Next key word from the user, or -1 when none arrives within wait_ms
// (0: do not wait).  Ctrl-C is reported through platform_ctrl_c_pressed, not here.
int frontend_poll_key(uint32_t wait_ms);
void frontend_present();   // shows what changed in video memory
void frontend_bell();
void frontend_tone(int frequency_hz, uint32_t duration_ms);
void frontend_shutdown();  // sends what is pending, then gives the terminal back (idempotent)
// Gives the terminal back as it was found, at once: the one routine of every
// way out (exit, hang-up, fatal signal) and of a stop.  Async-signal-safe;
// never blocks on a terminal that takes no more bytes.
void frontend_restore_now();
void frontend_resume();    // continued after a stop: take the terminal again, draw everything
void frontend_hangup();    // the terminal is gone or hung up: restore it if it can be, then write nothing more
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

// How one PC cell looks on the terminal (terminal.cpp): the colours in the
// terminal's numbering (-1: its default) and the modes; *shown_ch is the
// character drawn.  colours: how many the terminal has (0, 8, 16 or more).
struct Pen {
    int fg = -1, bg = -1;
    bool bold = false, blink = false, reverse = false, underline = false;
    bool operator==(const Pen&) const = default;
};
Pen terminal_style_of(uint8_t attribute, uint8_t ch, bool blink, bool mono, int colours, uint8_t* shown_ch);

// Raised by the front-end when the user pressed Ctrl-C or Ctrl-Break.
void platform_ctrl_c_pressed();
// Raised when the user or the script is gone: the program leaves at the next safe point.
void platform_request_exit(int code);

// ---- console transcript ---------------------------------------------------------
// Text written to the console since the screen was last set up; shown on the
// real terminal after the program has given it back.
void console_append(char ch);
const char* console_text();
void console_reset();

// ---- printer ----------------------------------------------------------------------
// Takes a new destination; a job in progress is closed first (printer.cpp).
void printer_reset(const PrinterDestination& destination, uint32_t timeout_ms);

// ---- DOS file services state ----------------------------------------------------
// Resets the current drive, the current directories, open handles and
// searches from the settings (dos_files.cpp).
void dos_files_reset();
