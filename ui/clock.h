// Timer-tick hooks and the clock of the bottom bar.
#pragma once

#include <cstdint>

struct Window;

// Timer-tick hooks: up to three routines run on every tick.
using TickRoutine = void (*)();
struct ClockRecord {
    Window* window = nullptr;
    int cell = 0;           // index of the clock's first cell in the window's buffer
    int screen_offset = 0;  // byte offset in video memory at registration time
    int slot = 0;           // hook-table slot, 0-2
    int row = 0;            // window row of the clock
    uint8_t attribute = 0;
    uint32_t start_ticks = 0;
};
constexpr int TICK_SLOTS = 3;
constexpr int CLOCK_TEXT_CHARS = 8;

// With record != nullptr a clock record for (col, row) of w is allocated and
// stored there.  Returns the slot, or -1 (no memory, or every slot taken).
int tick_hook_add(Window* w, ClockRecord** record, int col, int row, int fg, int bg, TickRoutine routine);
// Frees the record's slot and the record, and sets *record to nullptr; the
// previous tick vector comes back with the last routine.
void tick_hook_remove(ClockRecord** record);
// The clock routine: draws the time of day into tick_clock_record's window.
void tick_clock();
extern ClockRecord* tick_clock_record;
// The time of day for a BIOS tick count, "HH:MM:SS".
void tick_format_time(uint32_t ticks, char text[CLOCK_TEXT_CHARS + 1]);
