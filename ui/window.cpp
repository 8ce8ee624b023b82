#include "ui/window.h"

#include <cassert>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/dos/dos.h"

#include "ui/cursor.h"
#include "ui/screen.h"

namespace {

constexpr int STACK_SLOTS = 256;
constexpr int PRINTF_BUFFER_BYTES = 266;

Window* window_table[WIN_TABLE_SLOTS] = {};
// Indexed by level; slot 255 and slot bottom + 1 hold the background.
Window* window_stack[STACK_SLOTS] = {};
int stack_bottom = 0;  // lowest used level
Window* background = nullptr;
const WindowViewOps* view_ops = nullptr;
uint8_t owner_map[WIN_MAX_ROWS * WIN_MAX_COLUMNS] = {};

int screen_columns() { return video_state.columns < WIN_MAX_COLUMNS ? video_state.columns : WIN_MAX_COLUMNS; }
int screen_rows() { return video_state.rows < WIN_MAX_ROWS ? video_state.rows : WIN_MAX_ROWS; }
bool on_screen(int col, int row) { return col >= 0 && row >= 0 && col < screen_columns() && row < screen_rows(); }
uint8_t& owner_at(int col, int row) { return owner_map[row * WIN_MAX_COLUMNS + col]; }
uint16_t& video_at(int col, int row) { return video_state.page_cells[row * video_state.columns + col]; }

// The two corner cells of a shadowed window that belong to what lies below.
bool transparent_corner(const Window* w, int x, int y) {
    if (w->shadow == nullptr) return false;
    const int last_x = w->width - 1, last_y = w->height - 1;
    if (w->shadow->corner == 1 || w->shadow->corner == 4) return (x == last_x && y == 0) || (x == 0 && y == last_y);
    return (x == 0 && y == 0) || (x == last_x && y == last_y);
}

void mark_level(int level) {
    const Window* w = window_stack[level];
    if (w == nullptr) return;
    for (int y = 0; y < w->height; ++y) {
        for (int x = 0; x < w->width; ++x) {
            if (!on_screen(w->left + x, w->top + y) || transparent_corner(w, x, y)) continue;
            owner_at(w->left + x, w->top + y) = static_cast<uint8_t>(w->id);
        }
    }
}

void set_stack_slot(int slot, Window* w) {
    window_stack[slot] = w;
    if (w != nullptr && w != background) w->level = slot;
}

// Shadow offset of the client area: corner 1 moves it right and down,
// corner 2 down, corner 3 right.
void shadow_offset(const Window* w, int* dx, int* dy) {
    *dx = *dy = 0;
    if (w->shadow == nullptr) return;
    const int corner = w->shadow->corner;
    if (corner == 1 || corner == 3) *dx = 1;
    if (corner == 1 || corner == 2) *dy = 1;
}

void resolve_colours(const Window* w, int* fg, int* bg) {
    if (*fg == -1) *fg = w->colours ? w->colours->fg : 0;
    if (*bg == -1) *bg = w->colours ? w->colours->bg : 0;
}

}  // namespace

Window* win_background() { return background; }

uint8_t win_owner(int col, int row) { return on_screen(col, row) ? owner_at(col, row) : 0; }

int win_create(Window** out, int width, int height) {
    assert(out != nullptr && width > 0 && height > 0);
    *out = nullptr;
    void* record = dos_alloc(sizeof(Window));
    if (record == nullptr) return -1;
    Window* w = new (record) Window();
    const size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
    w->buffer = static_cast<uint16_t*>(dos_alloc(cells * sizeof(uint16_t)));
    if (w->buffer == nullptr) {
        w->~Window();
        dos_free(record);
        return -2;
    }
    std::memset(w->buffer, 0, cells * sizeof(uint16_t));
    w->width = width;
    w->height = height;
    w->client_width = width;
    w->client_height = height;
    int slot = 1;
    while (slot < WIN_TABLE_SLOTS && window_table[slot] != nullptr) ++slot;
    if (slot == WIN_TABLE_SLOTS) {
        dos_free(w->buffer);
        w->~Window();
        dos_free(record);
        return -3;
    }
    window_table[slot] = w;
    w->id = slot;
    *out = w;
    return slot;
}

void win_destroy(Window** wp) {
    if (wp == nullptr || *wp == nullptr) return;
    Window* w = *wp;
    if (w == background) {
        for (int slot = 1; slot < STACK_SLOTS; ++slot)
            if (window_stack[slot] == w) window_stack[slot] = nullptr;
        background = nullptr;
    } else if (w->level != 0) {
        win_hide(w);
    }
    window_table[w->id] = nullptr;
    if (w->view != nullptr && view_ops != nullptr) view_ops->unlink(w);
    dos_free(w->buffer);
    w->~Window();
    dos_free(w);
    *wp = nullptr;
}

void win_set_view_ops(const WindowViewOps* ops) { view_ops = ops; }

int win_show(Window* w, int col, int row, int level) {
    assert(w != nullptr);
    if (w->level != 0) return -1;
    if (col == -1) col = (video_state.columns - w->width) / 2;
    if (row == -1) row = (video_state.rows - w->height) / 2;
    w->left = col;
    w->top = row;
    w->right = col + w->width - 1;
    w->bottom = row + w->height - 1;
    w->screen_offset = (row * video_state.columns + col) * 2;

    if (level >= WIN_BACKGROUND_LEVEL) {
        if (background != nullptr && background != w) win_destroy(&background);
        background = w;
        window_stack[stack_bottom + 1] = w;
        window_stack[WIN_BACKGROUND_LEVEL] = w;
        w->level = WIN_BACKGROUND_LEVEL;
        for (int l = WIN_BACKGROUND_LEVEL; l >= 1; --l) mark_level(l);
    } else {
        if (level < 1) level = 1;
        if (level > stack_bottom) {
            if (background != nullptr) {
                window_stack[stack_bottom + 1] = nullptr;
                window_stack[level + 1] = background;
            }
            stack_bottom = level;
        } else if (window_stack[level] != nullptr) {
            int empty = level;
            while (empty < stack_bottom + 2 && empty < WIN_BACKGROUND_LEVEL - 1 && window_stack[empty] != nullptr)
                ++empty;
            if (empty > stack_bottom) ++stack_bottom;
            for (int slot = empty - 1; slot >= level; --slot) set_stack_slot(slot + 1, window_stack[slot]);
        }
        set_stack_slot(level, w);
        for (int l = level + 1; l >= 1; --l) mark_level(l);
    }
    win_paint(w);
    return 0;
}

int win_hide(Window* w) {
    assert(w != nullptr);
    if (w->level == 0 || w == background) return -1;
    const int level = w->level;
    for (int slot = level; slot <= stack_bottom; ++slot) set_stack_slot(slot, window_stack[slot + 1]);
    if (stack_bottom + 1 < WIN_BACKGROUND_LEVEL) window_stack[stack_bottom + 1] = nullptr;
    --stack_bottom;
    for (int y = w->top; y <= w->bottom; ++y)
        for (int x = w->left; x <= w->right; ++x)
            if (on_screen(x, y)) owner_at(x, y) = 0;
    for (int l = stack_bottom + 1; l >= 1; --l) mark_level(l);
    w->level = 0;
    for (int y = w->top; y <= w->bottom; ++y) {
        for (int x = w->left; x <= w->right; ++x) {
            if (!on_screen(x, y)) continue;
            const Window* owner = window_table[owner_at(x, y)];
            if (owner == nullptr || owner->level == 0) continue;
            video_at(x, y) = owner->buffer[(y - owner->top) * owner->width + (x - owner->left)];
        }
    }
    return 0;
}

void win_paint_row(Window* w, int row) {
    if (w == nullptr || w->level == 0 || row < 0 || row >= w->height) return;
    const int y = w->top + row;
    if (y < 0 || y >= screen_rows()) return;
    const bool whole_rows = w->level == 1 && w->shadow == nullptr;
    const uint16_t* cells = w->buffer + row * w->width;
    for (int x = 0; x < w->width; ++x) {
        const int sx = w->left + x;
        if (sx < 0 || sx >= screen_columns()) continue;
        if (whole_rows || owner_at(sx, y) == w->id) video_at(sx, y) = cells[x];
    }
}

void win_paint(Window* w) {
    if (w == nullptr) return;
    for (int row = 0; row < w->height; ++row) win_paint_row(w, row);
}

void win_paint_cell(Window* w, int col, int row) {
    if (w == nullptr || w->level == 0 || col < 0 || row < 0 || col >= w->width || row >= w->height) return;
    const int sx = w->left + col, sy = w->top + row;
    if (!on_screen(sx, sy)) return;
    if ((w->level == 1 && w->shadow == nullptr) || owner_at(sx, sy) == w->id)
        video_at(sx, sy) = w->buffer[row * w->width + col];
}

int win_shadow(Window* w, ShadowDef* shadow, int corner, int attribute, int ch) {
    assert(w != nullptr);
    ShadowDef* def = shadow != nullptr ? shadow : w->shadow;
    assert(def != nullptr);
    if (corner == -1) corner = def->corner;
    if (attribute == -1) attribute = def->attribute;
    if (ch == -1) ch = ' ';
    const int g = w->client_width, h = w->client_height;
    if (corner < 1 || corner > 4 || g < 2 || h < 2) return -1;
    const uint16_t cell = static_cast<uint16_t>((ch & 0xFF) | (attribute & 0xFF) << 8);
    auto at = [&](int x, int y) -> uint16_t& { return w->buffer[(w->client_row + y) * w->width + w->client_col + x]; };
    const int shadow_row = (corner <= 2) ? 0 : h - 1;
    const int first_col = (corner == 1 || corner == 3) ? 0 : 1;
    for (int x = first_col; x < first_col + g - 1; ++x) at(x, shadow_row) = cell;
    const int shadow_col = (corner == 1 || corner == 3) ? 0 : g - 1;
    for (int y = 0; y <= h - 2; ++y) at(shadow_col, y) = cell;
    if (corner == 1 || corner == 3) ++w->client_col;
    if (corner == 1 || corner == 2) ++w->client_row;
    --w->client_width;
    --w->client_height;
    ++w->decorations;
    def->corner = corner;
    def->attribute = attribute;
    def->ch = ch;
    w->shadow = def;
    if (w->level != 0) win_paint(w);
    return 0;
}

std::array<uint8_t, 6> frame_chars(int h, int v) {
    const int hu = std::toupper(h & 0xFF), vu = std::toupper(v & 0xFF);
    if (hu == 'S' && vu == 'S') return {0xDA, 0xC4, 0xBF, 0xB3, 0xD9, 0xC0};
    if (hu == 'D' && vu == 'D') return {0xC9, 0xCD, 0xBB, 0xBA, 0xBC, 0xC8};
    if (hu == 'S' && vu == 'D') return {0xD6, 0xC4, 0xB7, 0xBA, 0xBD, 0xD3};
    if (hu == 'D' && vu == 'S') return {0xD5, 0xCD, 0xB8, 0xB3, 0xBE, 0xD4};
    const auto hc = static_cast<uint8_t>(h), vc = static_cast<uint8_t>(v);
    return {hc, hc, hc, vc, hc, hc};
}

int win_frame(Window* w, FrameDef* frame, int h, int v, int fg, int bg) {
    assert(w != nullptr);
    FrameDef* def = frame != nullptr ? frame : w->frame;
    assert(def != nullptr);
    if (h == -1) h = def->h;
    if (v == -1) v = def->v;
    if (fg == -1) fg = def->fg;
    if (bg == -1) bg = def->bg;
    int dx = 0, dy = 0;
    shadow_offset(w, &dx, &dy);
    const int shadowed = w->shadow != nullptr ? 1 : 0;
    const int fw = w->width - shadowed, fh = w->height - shadowed;
    if (fw < 2 || fh < 2) return -1;
    const auto chars = frame_chars(h, v);
    const int attribute = (fg + bg * 16) & 0xFF;
    auto put = [&](int x, int y, uint8_t ch) {
        w->buffer[(dy + y) * w->width + dx + x] = static_cast<uint16_t>(ch | attribute << 8);
    };
    for (int x = 0; x < fw; ++x) {
        const bool first = x == 0, last = x == fw - 1;
        put(x, 0, first ? chars[0] : last ? chars[2] : chars[1]);
        put(x, fh - 1, first ? chars[5] : last ? chars[4] : chars[1]);
    }
    for (int y = 1; y < fh - 1; ++y) {
        put(0, y, chars[3]);
        put(fw - 1, y, chars[3]);
    }
    w->client_width = w->width - 2 - shadowed;
    w->client_height = w->height - 2 - shadowed;
    w->client_col = 1 + dx;
    w->client_row = 1 + dy;
    w->decorations += 2;
    def->fg = fg;
    def->bg = bg;
    def->h = h;
    def->v = v;
    w->frame = def;
    if (w->level != 0) win_paint(w);
    return 0;
}

int win_clear(Window* w, ColourPair* colours, int fg, int bg, int ch) {
    assert(w != nullptr);
    ColourPair* pair = colours != nullptr ? colours : w->colours;
    if (fg == -1) fg = pair ? pair->fg : 0;
    if (bg == -1) bg = pair ? pair->bg : 0;
    if (ch == -1) ch = ' ';
    const uint16_t cell = screen_cell(ch, fg, bg);
    for (int y = 0; y < w->client_height; ++y) {
        uint16_t* row = w->buffer + (w->client_row + y) * w->width + w->client_col;
        for (int x = 0; x < w->client_width; ++x) row[x] = cell;
    }
    if (pair != nullptr) {
        pair->fg = fg;
        pair->bg = bg;
        w->colours = pair;
    }
    if (w->level != 0) win_paint(w);
    return 0;
}

int win_recolour(Window* w, int fg, int bg) {
    assert(w != nullptr);
    if (w->colours == nullptr) return -1;
    resolve_colours(w, &fg, &bg);
    w->colours->fg = fg;
    w->colours->bg = bg;
    const uint16_t attribute = static_cast<uint16_t>(((fg + bg * 16) & 0xFF) << 8);
    for (int y = 0; y < w->client_height; ++y) {
        uint16_t* row = w->buffer + (w->client_row + y) * w->width + w->client_col;
        for (int x = 0; x < w->client_width; ++x) row[x] = static_cast<uint16_t>((row[x] & 0xFF) | attribute);
    }
    if (w->level != 0) win_paint(w);
    return 0;
}

int win_scroll(Window* w, int n, int fg, int bg) {
    assert(w != nullptr);
    const bool cursor_was_visible = cursor_show(0) == 0;
    int result = 0;
    if (w->view != nullptr) {
        assert(view_ops != nullptr);
        result = view_ops->scroll(w, n);
    } else if (n != 0) {
        resolve_colours(w, &fg, &bg);
        const int h = w->client_height, cw = w->client_width;
        int count = n > 0 ? n : -n;
        if (count > h) count = h;
        auto row_at = [&](int y) { return w->buffer + (w->client_row + y) * w->width + w->client_col; };
        const uint16_t blank = screen_cell(' ', fg, bg);
        if (n > 0) {
            for (int y = 0; y + count < h; ++y) std::memcpy(row_at(y), row_at(y + count), cw * sizeof(uint16_t));
            for (int y = h - count; y < h; ++y)
                for (int x = 0; x < cw; ++x) row_at(y)[x] = blank;
        } else {
            for (int y = h - 1; y - count >= 0; --y) std::memcpy(row_at(y), row_at(y - count), cw * sizeof(uint16_t));
            for (int y = 0; y < count; ++y)
                for (int x = 0; x < cw; ++x) row_at(y)[x] = blank;
        }
        if (w->level != 0) win_paint(w);
    }
    if (cursor_was_visible) cursor_show(1);
    return result;
}

namespace {

// win_puts; changed_only: only cells that change are written and painted.
int put_text(Window* w, int col, int row, int fg, int bg, const char* text, bool changed_only) {
    assert(w != nullptr && text != nullptr);
    const int length = static_cast<int>(std::strlen(text));
    if (col == -1) col = (w->width - length) / 2;
    if (row == -1) row = (w->height - 1) / 2;
    if (row < 0 || row >= w->height) return -1;
    resolve_colours(w, &fg, &bg);
    const int attribute = (fg + bg * 16) & 0xFF;
    uint16_t* cells = w->buffer + row * w->width;
    for (int i = 0; i < length; ++i) {
        const int x = col + i;
        if (x < 0) continue;
        if (x >= w->width) break;
        const auto cell = static_cast<uint16_t>(static_cast<uint8_t>(text[i]) | attribute << 8);
        if (changed_only && cells[x] == cell) continue;
        cells[x] = cell;
        if (changed_only) win_paint_cell(w, x, row);
    }
    if (!changed_only) win_paint_row(w, row);
    return 0;
}

}  // namespace

int win_puts(Window* w, int col, int row, int fg, int bg, const char* text) {
    return put_text(w, col, row, fg, bg, text, false);
}

int win_puts_changed(Window* w, int col, int row, int fg, int bg, const char* text) {
    return put_text(w, col, row, fg, bg, text, true);
}

int win_printf(Window* w, int col, int row, int fg, int bg, const char* format, ...) {
    char text[PRINTF_BUFFER_BYTES];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return win_puts(w, col, row, fg, bg, text);
}

int win_putc(Window* w, int col, int row, int fg, int bg, int ch) {
    assert(w != nullptr);
    if (col == -1) col = (w->width - 1) / 2;
    if (row == -1) row = (w->height - 1) / 2;
    if (col < 0 || row < 0 || col >= w->width || row >= w->height) return -1;
    resolve_colours(w, &fg, &bg);
    w->buffer[row * w->width + col] = screen_cell(ch, fg, bg);
    win_paint_cell(w, col, row);
    return 0;
}

int win_gotoxy(Window* w, int col, int row) {
    assert(w != nullptr);
    w->cursor_col = col;
    w->cursor_row = row;
    if (w->level != 0) cursor_goto(w->left + w->client_col + col, w->top + w->client_row + row);
    return 0;
}

int win_capture_screen(int columns, int rows) {
    if (background != nullptr) win_destroy(&background);
    Window* w = nullptr;
    const int result = win_create(&w, columns, rows);
    if (result < 0) return result;
    for (int y = 0; y < rows && y < video_state.rows; ++y)
        for (int x = 0; x < columns && x < video_state.columns; ++x) w->buffer[y * columns + x] = video_at(x, y);
    win_show(w, 0, 0, WIN_BACKGROUND_LEVEL);
    return columns * rows;
}
