// Keyboard, hardware cursor, sounds and the timer-tick hooks with the
// clock of the bottom bar.
#pragma once

#include <cstdint>

struct Window;

// The BIOS key word: scan code high, character low; waits for a key.
uint16_t key_read();

// The application's key reader, through DOS direct console input: a
// character 1-255, the negated scan code of a key without a character
// (Up -72, Down -80, Left -75, Right -77, Home -71, End -79, Del -83,
// F1 -59), and -1 for Ctrl-Z.  Waits for a key.
enum : int {
    KEY_UP = -72,
    KEY_DOWN = -80,
    KEY_LEFT = -75,
    KEY_RIGHT = -77,
    KEY_HOME = -71,
    KEY_END = -79,
    KEY_DEL = -83,
    KEY_F1 = -59,
    KEY_CTRL_Z = -1,
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_ESC = 27,
    KEY_CTRL_D = 4,
    KEY_CTRL_P = 16,
    KEY_CTRL_W = 23,
};
int key_get();

// Sounds on the PC speaker.  A tone shorter than 75 ms is lengthened to
// 75 ms; frequency 0 only waits.
void sound_tone(int frequency_hz, uint32_t duration_ms);
void sound_wait(uint32_t delay_ms);
void sound_click();       // 1000 Hz, 100 ms: a step is acknowledged
void sound_error_beep();  // 800 Hz, pause, 400 Hz: input refused

// Cursor.  Shapes are start line * 256 + end line; 0 while hidden.
void cursor_shape(int start, int end, int force);
int cursor_get_shape();
// 0 hides (remembering the shape; -1 if already hidden), else shows the
// remembered shape or the start-up one.
int cursor_show(int on);
void cursor_goto(int col, int row);
int cursor_current_shape();

// Timer-tick hooks: up to three routines run on every tick.
using TickRoutine = void (*)();
struct ClockRecord {
    Window* window = nullptr;
    int cell = 0;            // index of the clock's first cell in the window's buffer
    int screen_offset = 0;   // byte offset in video memory at registration time
    int slot = 0;            // hook-table slot, 0-2
    int row = 0;             // window row of the clock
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
