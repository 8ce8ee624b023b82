// Key words of a US keyboard, the BIOS keyboard buffer and DOS direct
// console input.
#include "platform/terminal/keyboard.h"

#include <array>
#include <cctype>
#include <deque>

#include "platform/dos/dos.h"
#include "platform/host/internal.h"
#include "platform/host/platform.h"
#include "platform/terminal/terminal.h"

namespace {

// Scan code of each ASCII character 0-127 as the BIOS reports it with the
// character; 0 for characters no key produces.  Ctrl+letter shares the
// letter's scan code.  Terminals cannot tell Ctrl-H from Backspace, Ctrl-I
// from Tab, Ctrl-M from Enter or Ctrl-[ from Esc: those come as the keys
// (0E08h, 0F09h, 1C0Dh, 011Bh).
constexpr std::array<uint8_t, 128> SCAN_OF_ASCII = [] {
    std::array<uint8_t, 128> t{};
    const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    const uint8_t first[] = {0x02, 0x10, 0x1E, 0x2B};
    const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; rows[r][i]; ++i) {
            t[static_cast<unsigned char>(rows[r][i])] = static_cast<uint8_t>(first[r] + i);
            t[static_cast<unsigned char>(shifted[r][i])] = static_cast<uint8_t>(first[r] + i);
        }
    }
    t[' '] = 0x39;
    t[0x08] = 0x0E;  // Backspace
    t[0x09] = 0x0F;  // Tab
    t[0x0D] = 0x1C;  // Enter
    t[0x0A] = 0x1C;  // Ctrl-Enter
    t[0x1B] = 0x01;  // Esc
    t[0x7F] = 0x0E;  // Ctrl-Backspace
    for (int c = 1; c <= 26; ++c) {
        if (c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D) continue;
        t[c] = t['a' + c - 1];
    }
    t[0x1C] = 0x2B;  // Ctrl-backslash
    t[0x1D] = 0x1B;  // Ctrl-]
    t[0x1E] = 0x07;  // Ctrl-^
    t[0x1F] = 0x0C;  // Ctrl-_
    return t;
}();

std::deque<uint16_t> g_buffer;
int g_pending_scan = -1;       // DOS 06h: scan code still owed after a 0
uint64_t g_idle_tick = ~0ULL;  // tick in which the empty polls below were counted
int g_idle_polls = 0;
uint64_t g_idle_services = 0;  // service safe points seen at the last empty poll
uint64_t g_idle_waits = 0;     // times an empty poll waited out its tick
KeyboardRestHook g_rest_hook = nullptr;
bool g_in_rest_hook = false;

// The hook runs only when no key is waiting to be read and never inside itself.
void rest(bool waiting) {
    if (!g_rest_hook || g_in_rest_hook || !g_buffer.empty() || g_pending_scan >= 0) return;
    g_in_rest_hook = true;
    g_rest_hook(waiting);
    g_in_rest_hook = false;
}

// Takes what the front-end has, waiting up to wait_ms for the first key.
// The harness hands over one key at a time, so that its checks run exactly
// when the program asks for the next key.
void fill_buffer(uint32_t wait_ms) {
    for (;;) {
        int key = frontend_poll_key(wait_ms);
        if (key < 0) return;
        if (key == KEY_WORD_CTRL_F4) {  // the stand-in's own key: the next diskettes
            platform_swap_diskettes();
            if (frontend_headless()) return;
            continue;
        }
        g_buffer.push_back(static_cast<uint16_t>(key));
        if (frontend_headless()) return;
        wait_ms = 0;
    }
}

// A program that polls for a key in a loop would spin a core on the host.
// After a burst of empty polls within one tick, the next empty poll waits
// for input until the tick is over; a program checking now and then for an
// abort key is not slowed.  Polls with work through the services between
// them (a report checking for its abort key after every record) are not
// idle: they start the count again, or a long run would wait out a tick
// every few dozen records.
constexpr int IDLE_POLLS_PER_TICK = 64;
constexpr uint32_t TICK_MS = 55;

void poll_without_spinning() {
    fill_buffer(0);
    if (!g_buffer.empty()) return;
    uint64_t tick = platform_elapsed_ms() / TICK_MS;
    const uint64_t services = platform_service_points();
    if (tick != g_idle_tick || services != g_idle_services) {
        g_idle_tick = tick;
        g_idle_services = services;
        g_idle_polls = 0;
    }
    if (++g_idle_polls < IDLE_POLLS_PER_TICK) return;
    if (frontend_headless()) return;
    ++g_idle_waits;
    uint32_t rest_ms = static_cast<uint32_t>(TICK_MS - platform_elapsed_ms() % TICK_MS);
    fill_buffer(rest_ms);
    platform_safe_point(true);
}

}  // namespace

uint64_t keyboard_idle_waits() { return g_idle_waits; }

uint16_t key_word_for_char(int ch) {
    if (ch < 0 || ch > 127) return 0;
    uint8_t scan = SCAN_OF_ASCII[static_cast<size_t>(ch)];
    if (scan == 0) return 0;
    return static_cast<uint16_t>(scan << 8 | ch);
}

uint16_t key_word_for_alt(int ch) {
    ch = std::tolower(ch);
    if (ch >= 'a' && ch <= 'z') return static_cast<uint16_t>(SCAN_OF_ASCII[static_cast<size_t>(ch)] << 8);
    if (ch >= '1' && ch <= '9') return static_cast<uint16_t>((0x78 + ch - '1') << 8);
    if (ch == '0') return 0x8100;
    if (ch == '-') return 0x8200;
    if (ch == '=') return 0x8300;
    return 0;
}

void keyboard_reset() {
    g_buffer.clear();
    g_pending_scan = -1;
    g_idle_polls = 0;
}

void keyboard_push(uint16_t key_word) { g_buffer.push_back(key_word); }

void keyboard_set_rest_hook(KeyboardRestHook hook) { g_rest_hook = hook; }

void keyboard_before_wait() { rest(true); }

uint16_t bios_key_read() {
    for (;;) {
        // Before the screen is brought up to date: what the user sees asking
        // for a key is already at rest.
        rest(true);
        platform_safe_point(true);
        if (g_buffer.empty()) fill_buffer(TICK_MS);
        if (!g_buffer.empty()) {
            uint16_t key = g_buffer.front();
            g_buffer.pop_front();
            return key;
        }
    }
}

int bios_key_peek() {
    platform_safe_point(true);
    rest(false);
    if (g_buffer.empty()) poll_without_spinning();
    return g_buffer.empty() ? -1 : g_buffer.front();
}

int dos_direct_input() {
    platform_safe_point(true);
    if (g_pending_scan >= 0) {
        int scan = g_pending_scan;
        g_pending_scan = -1;
        return scan;
    }
    if (g_buffer.empty()) poll_without_spinning();
    if (g_buffer.empty()) return -1;
    uint16_t key = g_buffer.front();
    g_buffer.pop_front();
    int ch = key & 0xFF;
    if (ch == 0 || ch == 0xE0) {
        g_pending_scan = key >> 8;
        return 0;
    }
    return ch;
}

void keyboard_collect(uint32_t wait_ms) { fill_buffer(wait_ms); }
