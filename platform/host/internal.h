// The stand-in's run-time, shared by the platform's rooms: safe points, the
// clock, critical errors and the way out (platform.cpp).  Nothing outside
// platform/ includes this header.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/dos/dos.h"

// ---- safe points ------------------------------------------------------------
// Runs what is due: timer ticks, a pending Ctrl-C, a pending SIGTERM/SIGHUP
// (which leaves through dos_exit), suspension, and - when redraw is set - a
// screen update.  Services call it on entry; waits call it in their loop.
void platform_safe_point(bool redraw);
// How many service safe points (redraw not set) have run: work the program
// did through DOS, the printer or a wait, as against polling the keyboard.
uint64_t platform_service_points();

// ---- ticks (timer.cpp) ----------------------------------------------------------
// Runs the tick routine (INT 1Ch) when a tick has passed since it last ran,
// after bringing the BIOS tick count up to date.
void timer_run_due_ticks();
// The tick the routine last ran for (ticks since the platform started).
uint64_t timer_last_tick_serial();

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

// Raised by the front-end when the user pressed Ctrl-C or Ctrl-Break.
void platform_ctrl_c_pressed();
// Raised when the user or the script is gone: the program leaves at the next safe point.
void platform_request_exit(int code);
