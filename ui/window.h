// Overlapping text windows.  Each window keeps its own cells; which window
// is visible at a screen cell is kept in the owner map, so showing and hiding
// repaints only the cells that change hands.  Drop shadows and frames live
// in the window's own cells and shrink its client area.
#pragma once

#include <array>
#include <cstdint>

struct VirtualScreen;

// Caller-owned look records; a window only points to them, and every call
// that takes one stores the values it used back into it.
struct ColourPair {
    int fg = 0;
    int bg = 0;
};
struct ShadowDef {
    int corner = 3;  // 1 up-left, 2 up-right, 3 down-left, 4 down-right
    int attribute = 0;
    int ch = ' ';
};
struct FrameDef {
    int fg = 0;
    int bg = 0;
    int h = 'S';  // style letter of the horizontal lines
    int v = 'S';  // style letter of the vertical lines
};

struct Window {
    uint16_t* buffer = nullptr;  // width * height cells, row by row
    int width = 0, height = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    int screen_offset = 0;               // byte offset of the top-left cell in video memory
    int level = 0;                       // 0 hidden, 1 top of the stack, 255 the background
    int id = 0;                          // slot in the window table, 1-254
    int client_col = 0, client_row = 0;  // client origin within the buffer
    int client_width = 0, client_height = 0;
    int decorations = 0;  // +1 shadow, +2 frame
    int cursor_col = 0, cursor_row = 0;
    ColourPair* colours = nullptr;
    FrameDef* frame = nullptr;
    ShadowDef* shadow = nullptr;
    // The virtual screen this window shows, if any.  The window code never
    // looks inside it: scrolling a view and unlinking it when the window
    // goes are the virtual-screen module's (see WindowViewOps).
    VirtualScreen* view = nullptr;
    // The record of the module that runs this window (a menu's definition);
    // opaque here, kept for that module only.
    const void* driver = nullptr;
};

// How the window code reaches the module of the views it shows: scrolling a
// window with a view moves the view (returns its new top row), and a window
// being destroyed unlinks its view.  Registered by that module when it first
// attaches a view.
struct WindowViewOps {
    int (*scroll)(Window* w, int n);
    void (*unlink)(Window* w);
};
void win_set_view_ops(const WindowViewOps* ops);

constexpr int WIN_MAX_COLUMNS = 132;
constexpr int WIN_MAX_ROWS = 50;
constexpr int WIN_TABLE_SLOTS = 255;  // slot 0 unused: at most 254 windows
constexpr int WIN_BACKGROUND_LEVEL = 255;

// Returns the id (1-254); -1 no memory for the record, -2 none for the
// cells, -3 the window table is full.
int win_create(Window** w, int width, int height);
void win_destroy(Window** w);
// col/row -1 centre.  -1 when already shown.
int win_show(Window* w, int col, int row, int level);
// -1 when not shown.
int win_hide(Window* w);
int win_shadow(Window* w, ShadowDef* shadow, int corner, int attribute, int ch);
int win_frame(Window* w, FrameDef* frame, int h, int v, int fg, int bg);
// Top-left, horizontal, top-right, vertical, bottom-right, bottom-left.
std::array<uint8_t, 6> frame_chars(int h, int v);
int win_clear(Window* w, ColourPair* colours, int fg, int bg, int ch);
int win_recolour(Window* w, int fg, int bg);
// n > 0 scrolls the client contents up.  With a view: the view's new top row.
int win_scroll(Window* w, int n, int fg, int bg);
// col/row relative to the whole window (row 0 is the top frame line); col -1
// centres by the whole width, row -1 is the middle row.  Text running past
// the window's right edge is cut.
int win_puts(Window* w, int col, int row, int fg, int bg, const char* text);
// win_puts for text shown again and again in one place (a counter): only the
// cells that change are written and painted.
int win_puts_changed(Window* w, int col, int row, int fg, int bg, const char* text);
int win_printf(Window* w, int col, int row, int fg, int bg, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
int win_putc(Window* w, int col, int row, int fg, int bg, int ch);
// Client-relative cursor position; moves the hardware cursor when shown.
int win_gotoxy(Window* w, int col, int row);
// Copies the screen into a new background window shown at level 255;
// returns the cells copied, or the negative result of win_create.
int win_capture_screen(int columns, int rows);

// Repainting of a shown window: one row (window-relative) or all of it,
// or one cell; cells owned by other windows are left alone.
void win_paint(Window* w);
void win_paint_row(Window* w, int row);
void win_paint_cell(Window* w, int col, int row);

// Window-stack inspection for the layers above and for tests.
Window* win_background();
uint8_t win_owner(int col, int row);
