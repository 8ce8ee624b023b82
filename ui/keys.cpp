#include "ui/keys.h"

#include <cassert>
#include <cstring>
#include <new>

#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/speaker.h"
#include "platform/timer.h"
#include "platform/video.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace {

constexpr uint32_t SHORTEST_TONE_MS = 75;
constexpr uint32_t KEY_POLL_MS = 10;
constexpr int CURSOR_HIDDEN_BIT = 0x20;
constexpr uint8_t EGA_NO_CURSOR_EMULATION = 0x01;

int current_shape = 0;
int remembered_shape = 0;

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

uint16_t key_read() { return bios_key_read(); }

int key_get() {
    int ch;
    while ((ch = dos_direct_input()) == -1) timer_wait_ms(KEY_POLL_MS);
    if (ch == 0) {
        int scan;
        while ((scan = dos_direct_input()) == -1) timer_wait_ms(KEY_POLL_MS);
        return -scan;
    }
    if (ch == 26) return KEY_CTRL_Z;
    return ch;
}

void sound_tone(int frequency_hz, uint32_t duration_ms) {
    if (frequency_hz != 0 && duration_ms < SHORTEST_TONE_MS) duration_ms = SHORTEST_TONE_MS;
    speaker_tone(frequency_hz, duration_ms);
}

void sound_wait(uint32_t delay_ms) { timer_wait_ms(delay_ms); }

void sound_click() { sound_tone(1000, 100); }

void sound_error_beep() {
    sound_tone(800, 75);
    sound_wait(100);
    sound_tone(400, 90);
}

void cursor_shape(int start, int end, int force) {
    if (start == 0 && end == 0) {
        bios_set_cursor_shape(0x21, 0x00);
        current_shape = 0;
        return;
    }
    const VideoState& v = video_state;
    if (v.vga_active && force) {
        bios_cursor_emulation(false);
        bios_set_cursor_shape(start, end);
        bios_cursor_emulation(true);
    } else if (v.ega_active && (force || v.rows != 25)) {
        uint8_t& info = bios_data().ega_info;
        const uint8_t kept = info;
        info |= EGA_NO_CURSOR_EMULATION;
        bios_set_cursor_shape(start, end);
        info = kept;
    } else {
        bios_set_cursor_shape(start, end);
    }
    current_shape = (start << 8) | end;
}

int cursor_get_shape() {
    int col = 0, row = 0, start = 0, end = 0;
    bios_get_cursor(video_state.active_page, &col, &row, &start, &end);
    return (start << 8) | end;
}

int cursor_current_shape() { return current_shape; }

int cursor_show(int on) {
    if (on == 0) {
        const int shape = cursor_get_shape();
        if ((shape >> 8) & CURSOR_HIDDEN_BIT) return -1;
        remembered_shape = shape;
        cursor_shape(0, 0, 0);
        return 0;
    }
    int shape = remembered_shape;
    if (shape == 0) shape = (video_state.start_cursor_start << 8) | video_state.start_cursor_end;
    cursor_shape(shape >> 8, shape & 0xFF, 0);
    return 0;
}

void cursor_goto(int col, int row) { bios_set_cursor_pos(video_state.active_page, col, row); }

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
    // Ticks per hour, per minute and per second, scaled by 1000, 1000 and
    // 1000000: the BIOS clock runs at 1193180 / 65536 ticks a second.
    const uint32_t scaled = ticks * 1000u;
    const uint32_t hours = scaled / 65543335u;
    const uint32_t rest = scaled % 65543335u;
    const uint32_t minutes = rest / 1092389u;
    const uint32_t seconds = (rest % 1092389u) * 1000u / 18206482u;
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
