#include "ui/vscreen.h"

#include <cassert>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/dos/dos.h"

#include "ui/screen.h"
#include "ui/window.h"

namespace {

constexpr int PRINTF_BUFFER_BYTES = 266;
constexpr int CH_BACKSPACE = 8, CH_TAB = 9, CH_LF = 10, CH_CR = 13, CH_DEL = 127;

VirtualScreen* vscreen_table[VSCR_TABLE_SLOTS] = {};
const TeletypeSettings default_settings{};

bool view_holds(const VirtualScreen* vs, int col, int row) {
    const Window* w = vs->window;
    return w != nullptr && col >= vs->view_col && row >= vs->view_row && col - vs->view_col < w->client_width &&
           row - vs->view_row < w->client_height;
}

// Copies one virtual cell into the attached window's client area and onto
// the screen where the window owns it.
void repaint_cell(VirtualScreen* vs, int col, int row) {
    if (!view_holds(vs, col, row)) return;
    Window* w = vs->window;
    const int x = w->client_col + col - vs->view_col;
    const int y = w->client_row + row - vs->view_row;
    w->buffer[y * w->width + x] = vs->cells[row * vs->width + col];
    win_paint_cell(w, x, y);
}

void store(VirtualScreen* vs, int col, int row, int fg, int bg, int ch) {
    if (vs->colours != nullptr) {
        if (fg == -1) fg = vs->colours->fg;
        if (bg == -1) bg = vs->colours->bg;
    }
    if (fg < 0) fg = 0;
    if (bg < 0) bg = 0;
    vs->cells[row * vs->width + col] = screen_cell(ch, fg, bg);
}

int tty_put(VirtualScreen* vs, int fg, int bg, int ch, bool raw);

// Moves the cursor down a row; -1 when that would pass the last row.
int tty_next_row(VirtualScreen* vs) {
    if (vs->cursor_row + 1 >= vs->height) return -1;
    ++vs->cursor_row;
    return 0;
}

int tty_newline(VirtualScreen* vs, int ch) {
    const uint16_t mode = vs->tty->newline_mode;
    switch (mode) {
    case TTY_NEWLINE_SEPARATE:
        if (ch == CH_CR) {
            vs->cursor_col = 0;
            return 0;
        }
        return tty_next_row(vs);
    case TTY_NEWLINE_CR:
    case TTY_NEWLINE_LF:
        if ((mode == TTY_NEWLINE_CR) != (ch == CH_CR)) return -1;
        if (tty_next_row(vs) < 0) return -1;
        vs->cursor_col = 0;
        return 0;
    case TTY_NEWLINE_IGNORE: return 0;
    default: return -1;
    }
}

int tty_put(VirtualScreen* vs, int fg, int bg, int ch, bool raw) {
    ch &= 0xFF;
    if (vs->cursor_col >= vs->width || vs->cursor_row >= vs->height) return -1;
    const TeletypeSettings& tty = *vs->tty;
    bool backspace = false;
    if (!raw) {
        if (ch == CH_BACKSPACE) {
            if (tty.backspace_mode == TTY_BACKSPACE_BLANK) ch = ' ';
            if (vs->cursor_col > 0) {
                --vs->cursor_col;
            } else if (vs->cursor_row > 0) {
                --vs->cursor_row;
                vs->cursor_col = vs->width - 1;
            } else {
                return -1;
            }
            backspace = true;
        } else if (ch == CH_TAB && tty.tab_width != 0) {
            for (int i = 0; i < tty.tab_width; ++i)
                if (tty_put(vs, fg, bg, ' ', true) < 0) return -1;
            return 0;
        } else if (ch == CH_CR || ch == CH_LF) {
            return tty_newline(vs, ch);
        } else if (ch == CH_TAB) {
            // Without a tab width the Tab is a glyph.
        } else if (ch < 32 || ch == CH_DEL) {
            const uint16_t glyph = ch == CH_DEL ? tty.del_glyph : tty.control_glyph[ch];
            if (glyph == 0) return 0;
        } else if (std::isalpha(ch)) {
            if (tty.letter_case == TTY_UPPER_CASE) ch = std::toupper(ch);
            if (tty.letter_case == TTY_LOWER_CASE) ch = std::tolower(ch);
        }
    }
    const int written_col = vs->cursor_col, written_row = vs->cursor_row;
    store(vs, written_col, written_row, fg, bg, ch);
    if (!backspace) {
        if (vs->cursor_col == vs->width - 1) {
            vs->cursor_col = 0;
            ++vs->cursor_row;
        } else {
            ++vs->cursor_col;
        }
    }
    Window* w = vs->window;
    if (w != nullptr && w->level != 0) {
        // The written cell is shown even when the cursor went on to a new row.
        repaint_cell(vs, written_col, written_row);
        if (view_holds(vs, vs->cursor_col, vs->cursor_row))
            win_gotoxy(w, vs->cursor_col - vs->view_col, vs->cursor_row - vs->view_row);
    }
    return 0;
}

}  // namespace

int vscr_create(VirtualScreen** out, int width, int height) {
    assert(out != nullptr && width > 0 && height > 0);
    *out = nullptr;
    void* record = dos_alloc(sizeof(VirtualScreen));
    if (record == nullptr) return -1;
    VirtualScreen* vs = new (record) VirtualScreen();
    const size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
    vs->cells = static_cast<uint16_t*>(dos_alloc(cells * sizeof(uint16_t)));
    if (vs->cells == nullptr) {
        vs->~VirtualScreen();
        dos_free(record);
        return -2;
    }
    std::memset(vs->cells, 0, cells * sizeof(uint16_t));
    int slot = 1;
    while (slot < VSCR_TABLE_SLOTS && vscreen_table[slot] != nullptr) ++slot;
    if (slot == VSCR_TABLE_SLOTS) {
        dos_free(vs->cells);
        vs->~VirtualScreen();
        dos_free(record);
        return -3;
    }
    vs->width = width;
    vs->height = height;
    vs->id = slot;
    vs->tty = &default_settings;
    vscreen_table[slot] = vs;
    *out = vs;
    return slot;
}

void vscr_destroy(VirtualScreen** vsp) {
    if (vsp == nullptr || *vsp == nullptr) return;
    VirtualScreen* vs = *vsp;
    vscreen_table[vs->id] = nullptr;
    if (vs->window != nullptr && vs->window->view == vs) vs->window->view = nullptr;
    dos_free(vs->cells);
    vs->~VirtualScreen();
    dos_free(vs);
    *vsp = nullptr;
}

int vscr_fill(VirtualScreen* vs, ColourPair* colours, int fg, int bg, int ch) {
    assert(vs != nullptr);
    ColourPair* pair = colours != nullptr ? colours : vs->colours;
    if (fg == -1) fg = pair ? pair->fg : 0;
    if (bg == -1) bg = pair ? pair->bg : 0;
    if (ch == -1) ch = ' ';
    const uint16_t cell = screen_cell(ch, fg, bg);
    const size_t count = static_cast<size_t>(vs->width) * vs->height;
    for (size_t i = 0; i < count; ++i) vs->cells[i] = cell;
    if (pair != nullptr) {
        pair->fg = fg;
        pair->bg = bg;
        vs->colours = pair;
    }
    return 0;
}

int vscr_putc(VirtualScreen* vs, int col, int row, int fg, int bg, int ch) {
    assert(vs != nullptr);
    if (col < 0 || row < 0 || col >= vs->width || row >= vs->height) return -1;
    store(vs, col, row, fg, bg, ch);
    repaint_cell(vs, col, row);
    return 0;
}

int vscr_puts(VirtualScreen* vs, int col, int row, int fg, int bg, const char* text) {
    assert(text != nullptr);
    for (int i = 0; text[i] != '\0'; ++i)
        if (vscr_putc(vs, col + i, row, fg, bg, static_cast<uint8_t>(text[i])) < 0) return -1;
    return 0;
}

int vscr_tty_putc(VirtualScreen* vs, int fg, int bg, int ch) {
    assert(vs != nullptr);
    if (vs->tty == nullptr) vs->tty = &default_settings;
    return tty_put(vs, fg, bg, ch, vs->tty->raw != 0);
}

int vscr_tty_printf(VirtualScreen* vs, int fg, int bg, const char* format, ...) {
    char text[PRINTF_BUFFER_BYTES];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    for (int i = 0; text[i] != '\0'; ++i)
        if (vscr_tty_putc(vs, fg, bg, static_cast<uint8_t>(text[i])) < 0) return -1;
    return 0;
}

namespace {

// A window showing vs scrolls its view: n > 0 moves the view down, clamped
// to the virtual screen.  Returns the new top row.
int scroll_view(Window* w, int n) {
    VirtualScreen* vs = w->view;
    int top = vs->view_row;
    if (n > 0) {
        if (top + w->client_height - 1 < vs->height - n) top += n;
        else top = vs->height - w->client_height;
        if (top < 0) top = 0;
    } else if (n < 0) {
        top += n;
        if (top < 0) top = 0;
    }
    vscr_attach(w, vs, vs->view_col, top);
    return top;
}

void unlink_view(Window* w) { w->view->window = nullptr; }

constexpr WindowViewOps VIEW_OPS = {scroll_view, unlink_view};

}  // namespace

void vscr_attach(Window* w, VirtualScreen* vs, int col, int row) {
    assert(w != nullptr && vs != nullptr);
    if (w->view != nullptr && w->view != vs) w->view->window = nullptr;
    if (vs->window != nullptr && vs->window != w) vs->window->view = nullptr;
    vs->view_col = col;
    vs->view_row = row;
    vs->window = w;
    w->view = vs;
    win_set_view_ops(&VIEW_OPS);
    for (int r = 0; r < w->client_height && row + r < vs->height; ++r) {
        uint16_t* client = w->buffer + (w->client_row + r) * w->width + w->client_col;
        for (int c = 0; c < w->client_width && col + c < vs->width; ++c) {
            if (row + r < 0 || col + c < 0) continue;
            client[c] = vs->cells[(row + r) * vs->width + col + c];
        }
    }
    if (w->level != 0) win_paint(w);
}
