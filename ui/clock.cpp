#include "ui/clock.h"

#include <cassert>
#include <new>

#include "platform/dos/dos.h"
#include "platform/host/timer.h"
#include "platform/terminal/video.h"

#include "ui/screen.h"
#include "ui/window.h"

namespace {

TickRoutine tick_routines[TICK_SLOTS] = {};
TickVector previous_vector = nullptr;
bool vector_saved = false;
int clock_busy = 0;

// The tick vector: every registered routine, then the previous handler.
void tick_handler() {
    for (TickRoutine routine : tick_routines)
        if (routine != nullptr) routine();
    if (previous_vector != nullptr) previous_vector();
}

}  // namespace

ClockRecord* tick_clock_record = nullptr;

int tick_hook_add(Window* w, ClockRecord** record, int col, int row, int fg, int bg, TickRoutine routine) {
    assert(routine != nullptr);
    int slot = 0;
    while (slot < TICK_SLOTS && tick_routines[slot] != nullptr) ++slot;
    if (slot == TICK_SLOTS) return -1;
    if (record != nullptr) {
        assert(w != nullptr);
        if (row < 0 || row >= w->height || col < 0 || col + CLOCK_TEXT_CHARS > w->width) return -1;
        void* block = dos_alloc(sizeof(ClockRecord));
        if (block == nullptr) return -1;
        ClockRecord* clock = new (block) ClockRecord();
        clock->window = w;
        clock->cell = row * w->width + col;
        clock->screen_offset = ((w->top + row) * video_state.columns + w->left + col) * 2;
        clock->slot = slot;
        clock->row = row;
        clock->attribute = static_cast<uint8_t>(fg + bg * 16);
        clock->start_ticks = timer_ticks();
        *record = clock;
    }
    tick_routines[slot] = routine;
    if (!vector_saved) {
        previous_vector = timer_get_vector();
        vector_saved = true;
        timer_set_vector(tick_handler);
    }
    return slot;
}

void tick_hook_remove(ClockRecord** record) {
    if (record == nullptr || *record == nullptr) return;
    ClockRecord* clock = *record;
    tick_routines[clock->slot] = nullptr;
    *record = nullptr;
    clock->~ClockRecord();
    dos_free(clock);
    for (TickRoutine routine : tick_routines)
        if (routine != nullptr) return;
    if (vector_saved) {
        timer_set_vector(previous_vector);
        previous_vector = nullptr;
        vector_saved = false;
    }
}

void tick_format_time(uint32_t ticks, char text[CLOCK_TEXT_CHARS + 1]) {
    // Ticks per hour and per minute scaled by 1000, and per second scaled by
    // 1000000, each rounded to the nearest whole number.
    constexpr uint64_t PER_HOUR = (3600ULL * 1000 * TIMER_INPUT_HZ + TIMER_DIVISOR / 2) / TIMER_DIVISOR;
    constexpr uint64_t PER_MINUTE = (60ULL * 1000 * TIMER_INPUT_HZ + TIMER_DIVISOR / 2) / TIMER_DIVISOR;
    constexpr uint64_t PER_SECOND = (1000000ULL * TIMER_INPUT_HZ + TIMER_DIVISOR / 2) / TIMER_DIVISOR;
    static_assert(PER_HOUR == 65543335 && PER_MINUTE == 1092389 && PER_SECOND == 18206482);
    const uint32_t scaled = ticks * 1000u;
    const uint32_t hours = scaled / PER_HOUR;
    const uint32_t rest = scaled % PER_HOUR;
    const uint32_t minutes = rest / PER_MINUTE;
    const uint32_t seconds = static_cast<uint32_t>((rest % PER_MINUTE) * 1000u / PER_SECOND);
    const uint32_t parts[3] = {hours, minutes, seconds};
    for (int i = 0; i < 3; ++i) {
        text[i * 3] = static_cast<char>('0' + parts[i] / 10 % 10);
        text[i * 3 + 1] = static_cast<char>('0' + parts[i] % 10);
        if (i < 2) text[i * 3 + 2] = ':';
    }
    text[CLOCK_TEXT_CHARS] = '\0';
}

void tick_clock() {
    if (clock_busy != 0) return;
    ++clock_busy;
    ClockRecord* clock = tick_clock_record;
    if (clock != nullptr && clock->window != nullptr) {
        char text[CLOCK_TEXT_CHARS + 1];
        tick_format_time(timer_ticks(), text);
        uint16_t* cells = clock->window->buffer + clock->cell;
        for (int i = 0; i < CLOCK_TEXT_CHARS; ++i)
            cells[i] = static_cast<uint16_t>(static_cast<uint8_t>(text[i]) | clock->attribute << 8);
        win_paint_row(clock->window, clock->row);
    }
    --clock_busy;
}
