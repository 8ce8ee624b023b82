#include "platform/host/timer.h"

#include <ctime>

#include "platform/host/internal.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/video.h"

namespace {

TickVector g_tick_vector = nullptr;
uint64_t g_last_tick_serial = 0;
bool g_tick_running = false;

uint64_t tick_serial_now() {
    // Ticks since the platform started.
    return platform_elapsed_ms() * TIMER_INPUT_HZ / (TIMER_DIVISOR * 1000);
}

void update_tick_count() {
    std::tm now{};
    int hundredths = 0;
    platform_local_time(&now, &hundredths);
    uint64_t ms_of_day = (static_cast<uint64_t>(now.tm_hour) * 3600 + now.tm_min * 60 + now.tm_sec) * 1000 +
                         static_cast<uint64_t>(platform_elapsed_ms() % 1000);
    // Rounded up: the count a clock routine turns back into a time of day
    // then never lags behind the second it stands for.
    bios_data().timer_ticks =
        static_cast<uint32_t>((ms_of_day * TIMER_INPUT_HZ + TIMER_DIVISOR * 1000 - 1) / (TIMER_DIVISOR * 1000));
}

}  // namespace

void timer_run_due_ticks() {
    uint64_t serial = tick_serial_now();
    if (serial == g_last_tick_serial || g_tick_running) return;
    update_tick_count();
    // A long stretch without a safe point runs the routines once, not once for
    // every missed tick: the clock shows the time, not a backlog.
    g_last_tick_serial = serial;
    if (!g_tick_vector) return;
    g_tick_running = true;
    g_tick_vector();
    g_tick_running = false;
}

uint64_t timer_last_tick_serial() { return g_last_tick_serial; }

TickVector timer_get_vector() { return g_tick_vector; }
void timer_set_vector(TickVector fn) { g_tick_vector = fn; }

uint32_t timer_ticks() {
    update_tick_count();
    return bios_data().timer_ticks;
}

// Waiting keeps the platform alive: ticks run, the screen is brought up to
// date and keys typed meanwhile are kept for later reads.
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
