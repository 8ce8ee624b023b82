// The standard console: plain lines of text on the host terminal, for the
// programs that have no screen of their own (the command interpreter and the
// installer).  What DOS's console driver did for them - teletype output that
// scrolls, buffered line input with the terminal's own editing, one key read
// without echo, Ctrl-C - this header gives them, and nothing of the host.
//
// Text is code page 437 on this side and UTF-8 on the terminal's.  Control
// codes other than bell, backspace, tab, line feed and carriage return are
// shown as the pictures the PC's screen had for them, so that no byte of a
// file shown with TYPE can drive the host terminal.
#pragma once

#include <string>
#include <string_view>

// Reads the settings (platform/host/platform.h) and puts the DOS drives in place,
// with the host's clock.  Ctrl-C becomes a flag (stdcon_take_ctrl_c).
// Prints the reason on standard error and returns false when it cannot.
bool stdcon_start(const char* program_name);

void stdcon_write(std::string_view text);
void stdcon_flush();

enum StdconRead { STDCON_LINE, STDCON_CTRL_C, STDCON_END };
// One line of input without its end.  STDCON_CTRL_C when Ctrl-C was pressed
// while the line was typed (the line is dropped), STDCON_END at end of input.
StdconRead stdcon_read_line(std::string* line);

// The character code of one key, read without echo (DOS 08h); STDCON_KEY_CTRL_C
// for Ctrl-C, -1 at end of input.
constexpr int STDCON_KEY_CTRL_C = 3;
int stdcon_read_key();

// Raw input for a line editor of the program's own: the terminal stops
// echoing and editing (Ctrl-C stays Ctrl-C) until stdcon_raw(false).  No
// effect when input is not a terminal.
void stdcon_raw(bool on);
// One byte of input as it comes (escape sequences and UTF-8 undecoded),
// waiting at most wait_ms (-1: as long as it takes).  STDCON_KEY_CTRL_C for
// Ctrl-C, -1 at the end of input, STDCON_NO_BYTE when the time ran out.
constexpr int STDCON_NO_BYTE = -2;
int stdcon_read_byte(int wait_ms);

// True once for each Ctrl-C pressed since the last call.
bool stdcon_take_ctrl_c();

void stdcon_clear_screen();
// Lines the terminal shows (25 when it does not say).
int stdcon_rows();
// True when input comes from a terminal (a user), not a file or a pipe.
bool stdcon_interactive();
