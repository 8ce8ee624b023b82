// Off-screen grids of cells with a teletype cursor, shown through a window.
#pragma once

#include <cstdint>

struct Window;
struct ColourPair;

// How teletype output treats control characters (caller-owned).
struct TeletypeSettings {
    uint16_t raw = 0;                 // non-zero: every character is a glyph
    uint16_t tab_width = 0;           // blanks per Tab; 0: the Tab is a glyph
    uint16_t newline_mode = 0;        // 0 CR/LF apart, 2 CR does both, 6 LF does both, 8 both ignored
    uint16_t backspace_mode = 0;      // 5300h: Backspace leaves a blank
    uint16_t letter_case = 0;         // 21 upper, 22 lower
    uint16_t control_glyph[32] = {};  // per code 0-31: non-zero writes it as a glyph
    uint16_t del_glyph = 0;           // the same for 127
};
static_assert(sizeof(TeletypeSettings) == 38 * sizeof(uint16_t));

constexpr uint16_t TTY_NEWLINE_SEPARATE = 0;
constexpr uint16_t TTY_NEWLINE_CR = 2;
constexpr uint16_t TTY_NEWLINE_LF = 6;
constexpr uint16_t TTY_NEWLINE_IGNORE = 8;
constexpr uint16_t TTY_BACKSPACE_BLANK = 0x5300;
constexpr uint16_t TTY_UPPER_CASE = 21;
constexpr uint16_t TTY_LOWER_CASE = 22;

struct VirtualScreen {
    uint16_t* cells = nullptr;  // width * height, row by row
    int width = 0, height = 0;
    int view_col = 0, view_row = 0;
    int id = 0;
    ColourPair* colours = nullptr;
    Window* window = nullptr;
    int cursor_col = 0, cursor_row = 0;
    const TeletypeSettings* tty = nullptr;
};

constexpr int VSCR_TABLE_SLOTS = 255;

// Returns the id (1-254); -1 no memory for the record, -2 none for the
// cells, -3 the table is full.
int vscr_create(VirtualScreen** vs, int width, int height);
void vscr_destroy(VirtualScreen** vs);
int vscr_fill(VirtualScreen* vs, ColourPair* colours, int fg, int bg, int ch);
int vscr_putc(VirtualScreen* vs, int col, int row, int fg, int bg, int ch);
int vscr_puts(VirtualScreen* vs, int col, int row, int fg, int bg, const char* text);
int vscr_tty_putc(VirtualScreen* vs, int fg, int bg, int ch);
int vscr_tty_printf(VirtualScreen* vs, int fg, int bg, const char* format, ...) __attribute__((format(printf, 4, 5)));
// Makes vs the view of w with its top-left at (col, row) and copies it in.
void vscr_attach(Window* w, VirtualScreen* vs, int col, int row);
