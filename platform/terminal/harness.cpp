// The headless front-end of the test harness.
#include "platform/terminal/harness.h"

#include <cstdio>
#include <deque>

#include "platform/dos/cp437.h"
#include "platform/dos/dos_files_internal.h"
#include "platform/host/internal.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/video.h"

namespace {

// Stays true once a script is set, even after its last step, so that headless_poll_key can tell a
// script that ran out from a run that had none.
bool g_script_installed = false;
std::deque<HarnessStep> g_steps;
std::vector<HarnessTone> g_tones;
int g_bells = 0;
// True while a check or a condition runs. Should that callback poll for a key, it finds none, and
// no step is taken out of turn.
bool g_in_check = false;
bool g_program_started = false;
long g_wait_polls = 0;
// Polls a WAIT_UNTIL step allows before the run is given up as stuck.
constexpr long WAIT_POLL_LIMIT = 200000;

// The cell word holds the character in the low byte and the attribute in the high one: 1F41h is
// 'A' with attribute 1Fh. A position off the page, or no page at all, reads as 0.
uint16_t cell_at(int col, int row) {
    int columns = 0, rows = 0;
    const uint16_t* page = video_visible_page(&columns, &rows);
    if (!page || col < 0 || row < 0 || col >= columns || row >= rows) return 0;
    return page[row * columns + col];
}

}  // namespace

void harness_set_script(std::vector<HarnessStep> steps) {
    g_script_installed = true;
    g_steps.assign(steps.begin(), steps.end());
}

bool harness_active() { return g_script_installed; }

size_t harness_keys_left() {
    size_t keys = 0;
    for (const HarnessStep& step : g_steps) keys += step.kind == HarnessStep::KEY;
    return keys;
}

void headless_started() {
    g_program_started = true;
    g_tones.clear();
    g_bells = 0;
}

// The program asks for a key: run the checks up to the next key and hand it
// over.  An empty script asks the program to leave, as a closed terminal does.
int headless_poll_key(uint32_t) {
    if (g_in_check) return -1;
    while (!g_steps.empty()) {
        // A wait step stays at the front until its condition holds, so each poll tests it again;
        // one without a condition holds at once.
        if (g_steps.front().kind == HarnessStep::WAIT_UNTIL) {
            g_in_check = true;
            const bool ready = !g_steps.front().until || g_steps.front().until();
            g_in_check = false;
            if (!ready) {
                // The first 199999 failed polls report no key and let the program run on; the next
                // one gives up.
                if (++g_wait_polls < WAIT_POLL_LIMIT) return -1;
                std::fputs("harness: what the script waits for never came; the screen:\n", stderr);
                std::fputs(harness_screen_text().c_str(), stderr);
                g_steps.clear();
                platform_request_exit(130);
                return -1;
            }
            g_wait_polls = 0;
        }
        // Taken out of the queue before it runs: a check may set a new script without destroying
        // the function it is running in.
        HarnessStep step = std::move(g_steps.front());
        g_steps.pop_front();
        switch (step.kind) {
        case HarnessStep::WAIT_UNTIL: break;
        case HarnessStep::CHECK:
            g_in_check = true;
            if (step.check) step.check();
            g_in_check = false;
            break;
        case HarnessStep::ADVANCE_MS: platform_advance_virtual_ms(step.advance_ms); break;
        case HarnessStep::KEY:
            if (step.key_word == 0x2E03) {  // Ctrl-C goes to the handler, not the buffer
                platform_ctrl_c_pressed();
                return -1;
            }
            return step.key_word;
        }
    }
    if (g_script_installed) {
        if (!g_program_started) std::fputs("harness: the script has no more keys\n", stderr);
        platform_request_exit(129);
    }
    return -1;
}

void headless_tone(int frequency_hz, uint32_t duration_ms) { g_tones.push_back({frequency_hz, duration_ms}); }

void headless_bell() { ++g_bells; }

std::string harness_row_text(int row) {
    int columns = 0, rows = 0;
    video_visible_page(&columns, &rows);
    std::string out;
    // One character a cell, trailing blanks included, but beyond ASCII it takes several bytes: a
    // byte index into the row is not a column.
    for (int col = 0; col < columns; ++col) utf8_append(out, CP437_TO_UNICODE[cell_at(col, row) & 0xFF]);
    return out;
}

std::string harness_screen_text() {
    int columns = 0, rows = 0;
    video_visible_page(&columns, &rows);
    std::string out;
    for (int row = 0; row < rows; ++row) {
        out += harness_row_text(row);
        out += '\n';
    }
    return out;
}

uint8_t harness_cell_attribute(int col, int row) { return static_cast<uint8_t>(cell_at(col, row) >> 8); }
uint8_t harness_cell_char(int col, int row) { return static_cast<uint8_t>(cell_at(col, row) & 0xFF); }

bool harness_cursor_visible() {
    const BiosData& bios = bios_data();
    // Bit 5 of the start line hides the cursor, as does a start line past the end line: 6 to 7
    // shows it, a start of 20h does not.
    return (bios.cursor_start & 0x20) == 0 && bios.cursor_start <= bios.cursor_end;
}

std::vector<HarnessTone> harness_tones() { return g_tones; }
void harness_clear_tones() { g_tones.clear(); }
std::string harness_console_text() { return console_text(); }
int harness_bells() { return g_bells; }

std::string harness_title() { return frontend_title(); }
