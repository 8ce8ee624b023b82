// Chooses between the two front-ends: the terminal (terminal.cpp) and the
// headless one of the test harness (harness.cpp).
#include <cstdlib>

#include "platform/internal.h"

bool terminal_start();
int terminal_poll_key(uint32_t wait_ms);
void terminal_present();
void terminal_bell();
void terminal_shutdown();
void terminal_suspend();
void terminal_hangup();
void terminal_redraw_all();
void terminal_release();
void terminal_reclaim();

int headless_poll_key(uint32_t wait_ms);
void headless_tone(int frequency_hz, uint32_t duration_ms);
void headless_bell();
void headless_started();

namespace {
bool g_headless = true;  // unit tests run without any front-end
bool g_exit_registered = false;
}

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
    return terminal_start();
}

bool frontend_headless() { return g_headless; }

int frontend_poll_key(uint32_t wait_ms) {
    return g_headless ? headless_poll_key(wait_ms) : terminal_poll_key(wait_ms);
}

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

void frontend_suspend() {
    if (!g_headless) terminal_suspend();
}

void frontend_hangup() {
    if (!g_headless) terminal_hangup();
}

void frontend_redraw_all() {
    if (!g_headless) terminal_redraw_all();
}

void frontend_release_terminal() {
    if (!g_headless) terminal_release();
}

void frontend_reclaim_terminal() {
    if (!g_headless) terminal_reclaim();
}
