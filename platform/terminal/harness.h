// The headless front-end: the real program runs on a scripted keyboard and
// an in-memory screen, for end-to-end tests.
//
// A script is a list of steps.  Key steps are handed to the program one at a
// time when it asks for a key; every check step between two keys runs at the
// moment the program asks for the next key, so a check always sees the
// screen the user would be looking at.  Time is virtual: it moves only when
// the program waits or a step advances it, so ticks and the clock are exact.
// When the script runs out the program is asked to leave as if the terminal
// had been closed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// WAIT_UNTIL holds the steps after it back - every poll for a key finds
// none - until its condition holds.  A program that checks the keyboard
// while it works (a print run's abort key) thus runs on until it shows what
// the script waits for, instead of taking the keys meant for later.
struct HarnessStep {
    enum Kind { KEY, CHECK, ADVANCE_MS, WAIT_UNTIL } kind = KEY;
    uint16_t key_word = 0;        // KEY
    std::function<void()> check;  // CHECK
    uint32_t advance_ms = 0;      // ADVANCE_MS
    std::function<bool()> until;  // WAIT_UNTIL
};

struct HarnessTone {
    int frequency_hz;
    uint32_t duration_ms;
};

// Installs the script; call before platform_start_headless.
void harness_set_script(std::vector<HarnessStep> steps);
// Keys still waiting in the script.
size_t harness_keys_left();

// The screen as the user sees it: 25 lines of UTF-8, each 80 characters wide.
std::string harness_screen_text();
std::string harness_row_text(int row);
uint8_t harness_cell_attribute(int col, int row);
uint8_t harness_cell_char(int col, int row);
bool harness_cursor_visible();

std::vector<HarnessTone> harness_tones();
void harness_clear_tones();
// Everything written through dos_print / BIOS teletype, in order.
std::string harness_console_text();
// Bell characters sent to the console.
int harness_bells();
// The terminal's title as the program would have set it.
std::string harness_title();
