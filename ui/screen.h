// The text display: adapter detection, the screen geometry, the colour
// numbers everything is drawn with, the blink bit, and direct writes into
// video memory of the active page.
#pragma once

#include <cstdint>

// Colour numbers, set by screen_init for a colour or a monochrome screen.
// An attribute is foreground + background * 16.
extern uint8_t BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, WHITE, GRAY, LIGHTBLUE, LIGHTGREEN, LIGHTCYAN, LIGHTRED,
    LIGHTMAGENTA, YELLOW, BRIGHTWHITE, BRIGHT, BLINK;

// The text screen every window is laid out on.
constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;

// The bar that turns while a long job runs: one of its SPINNER_STEPS
// characters a step, in this order.
inline constexpr char SPINNER[] = "\\|/-";
constexpr int SPINNER_STEPS = 4;
static_assert(sizeof SPINNER - 1 == SPINNER_STEPS);

struct VideoState {
    int columns = SCREEN_COLUMNS;
    int rows = SCREEN_ROWS;
    int page_size_bytes = 4096;
    int active_page = 0;
    uint16_t video_segment = 0xB800;  // B800h modes 0-6, B000h modes 7-10, A000h modes 11-19
    uint16_t* page_cells = nullptr;   // first cell of the active page
    int current_mode = 3;
    bool mono = false;
    // Adapters: present and active.
    bool vga_present = false, vga_active = false;
    bool ega_present = false, ega_active = false;
    bool ega_features = false;  // VGA/MCGA or EGA active
    bool cga_present = false, cga_active = false;
    bool mda_present = false, mda_active = false;
    bool hercules_present = false, hercules_active = false;
    int char_height = 16;
    int start_cursor_start = 6, start_cursor_end = 7;
    bool blink_enabled = true;
    // As found before the program changed anything.
    int saved_mode = 3;
    int saved_page = 0;
    int saved_columns = SCREEN_COLUMNS;
    int saved_cursor_start = 6, saved_cursor_end = 7;
};
extern VideoState video_state;

inline uint16_t screen_cell(int ch, int fg, int bg) {
    return static_cast<uint16_t>((ch & 0xFF) | (((fg + bg * 16) & 0xFF) << 8));
}

// Detects the display and sets everything above; returns the mode found, or
// -1 when it is not a mode 0-19.
int screen_init();
// Puts back the start-up page, mode and cursor shape.
void screen_restore();
// on != 0: attribute bit 7 blinks; 0: it selects bright backgrounds.
void screen_blink(int on);
// -1 only queries the BIOS; any other value sets that mode first.  Returns
// the mode, or -1 for a mode above 19.
int screen_mode(int mode);
void screen_page(int page);
// Blanks in fg/bg into every cell of the active page.
void screen_clear(int fg, int bg);

// Straight into video memory at (col, row), ignoring windows; col -1 centres
// the text on the screen.  Text running past the last column is cut.
void screen_puts(int col, int row, int fg, int bg, const char* text);
void screen_printf(int col, int row, int fg, int bg, const char* format, ...) __attribute__((format(printf, 5, 6)));
