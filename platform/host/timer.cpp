#include "platform/host/timer.h"

#include "platform/host/internal.h"

// Waiting keeps the platform alive: ticks run, the screen is brought up to
// date and keys typed meanwhile are kept for later reads.
void keyboard_collect(uint32_t wait_ms);  // keyboard.cpp

void timer_wait_ms(uint32_t delay_ms) {
    if (platform_virtual_time()) {
        platform_advance_virtual_ms(delay_ms);
        platform_safe_point(false);
        return;
    }
    const uint64_t end_ms = platform_elapsed_ms() + delay_ms;
    for (;;) {
        platform_safe_point(true);
        uint64_t now_ms = platform_elapsed_ms();
        if (now_ms >= end_ms) return;
        uint64_t rest_ms = end_ms - now_ms;
        keyboard_collect(static_cast<uint32_t>(rest_ms < 55 ? rest_ms : 55));
    }
}
