#include "ui/menu.h"

#include <cassert>
#include <cctype>
#include <cstring>

#include "ui/cursor.h"
#include "ui/keys.h"
#include "ui/vscreen.h"

namespace {

MenuHandler menu_handlers[2] = {};

void set_row_attribute(Window* w, int row, int attribute) {
    if (row < 0 || row >= w->client_height) return;
    uint16_t* cells = w->buffer + (w->client_row + row) * w->width + w->client_col;
    for (int x = 0; x < w->client_width; ++x)
        cells[x] = static_cast<uint16_t>((cells[x] & 0xFF) | (attribute & 0xFF) << 8);
}

int view_top(const Window* w) { return w->view != nullptr ? w->view->view_row : 0; }

void recolour_hot_letter(Window* w, int row) {
    const MenuDef* def = menu_def(w);
    const MenuColours* mc = def->colours;
    if (def->hot_positions == nullptr || mc->hot_fg == -1) return;
    const int item = row + view_top(w);
    if (row < 0 || row >= w->client_height || item < 0 || item > def->last_item) return;
    const int pos = def->hot_positions[item];
    if (pos < 0 || pos >= w->client_width) return;
    uint16_t& cell = w->buffer[(w->client_row + row) * w->width + w->client_col + pos];
    cell = static_cast<uint16_t>((cell & 0xFF) | ((mc->hot_fg + mc->pair.bg * 16) & 0xFF) << 8);
}

int item_length(const char* item) { return static_cast<int>(std::strlen(item)); }

// The item's hot letter, or 0 when it has none.
int hot_letter(const MenuDef* def, int item) {
    const int pos = def->hot_positions[item];
    if (pos < 0 || pos >= item_length(def->items[item])) return 0;
    return static_cast<uint8_t>(def->items[item][pos]);
}

}  // namespace

void menu_set_handlers(MenuHandler handler1, MenuHandler handler2) {
    menu_handlers[0] = handler1;
    menu_handlers[1] = handler2;
}

int menu_create(Window** out, MenuDef* def, VirtualScreen** vs, int width, int height) {
    assert(out != nullptr && def != nullptr && def->colours != nullptr && def->items != nullptr);
    const int shadowed = def->shadow != nullptr ? 1 : 0;
    const int framed = def->frame != nullptr ? 2 : 0;
    if (height != 0) def->visible_rows = height - framed - shadowed;
    int count = 0, longest = 0;
    for (; def->items[count] != nullptr; ++count) {
        const int length = item_length(def->items[count]);
        if (length > longest) longest = length;
    }
    assert(count > 0);
    def->last_item = count - 1;
    if (height == 0) def->visible_rows = count;
    if (width == 0) width = longest + framed + shadowed;
    if (height == 0) height = count + framed + shadowed;

    Window* w = nullptr;
    int result = win_create(&w, width, height);
    if (result < 0) return result;
    w->driver = def;
    if (def->shadow != nullptr)
        win_shadow(w, def->shadow, def->shadow->corner, def->shadow->attribute, def->shadow->ch);
    if (def->frame != nullptr) win_frame(w, def->frame, def->frame->h, def->frame->v, def->frame->fg, def->frame->bg);
    if (def->title != nullptr) {
        const int corner = def->shadow != nullptr ? def->shadow->corner : 0;
        const int title_row = (corner == 1 || corner == 2) ? 1 : 0;
        win_puts(w, def->title_col, title_row, def->title_fg, def->title_bg, def->title);
    }
    MenuColours* mc = def->colours;
    const int fg = mc->pair.fg, bg = mc->pair.bg;
    win_clear(w, &mc->pair, fg, bg, def->fill);
    if (vs == nullptr) {
        for (int i = 0; i < count && i < w->client_height; ++i) {
            win_puts(w, w->client_col, w->client_row + i, fg, bg, def->items[i]);
            if (def->hot_positions != nullptr && mc->hot_fg != -1) {
                const int letter = hot_letter(def, i);
                if (letter != 0)
                    win_putc(w, w->client_col + def->hot_positions[i], w->client_row + i, mc->hot_fg, bg, letter);
            }
        }
    } else {
        result = vscr_create(vs, width, count);
        if (result < 0) {
            win_destroy(&w);
            return result;
        }
        VirtualScreen* view = *vs;
        vscr_fill(view, &mc->pair, fg, bg, def->fill);
        for (int i = 0; i < count; ++i) {
            vscr_puts(view, 0, i, fg, bg, def->items[i]);
            if (def->hot_positions != nullptr && mc->hot_fg != -1) {
                const int letter = hot_letter(def, i);
                if (letter != 0) vscr_putc(view, def->hot_positions[i], i, mc->hot_fg, bg, letter);
            }
        }
        vscr_attach(w, view, 0, 0);
    }
    menu_select(w, w->cursor_row);
    *out = w;
    return 0;
}

const MenuDef* menu_def(const Window* w) { return static_cast<const MenuDef*>(w->driver); }

int menu_select(Window* w, int row) {
    assert(w != nullptr);
    if (menu_def(w) == nullptr) return -1;
    const MenuColours* mc = menu_def(w)->colours;
    const int bar = w->cursor_row;
    set_row_attribute(w, bar, mc->pair.fg + mc->pair.bg * 16);
    recolour_hot_letter(w, bar);
    win_gotoxy(w, 0, row);
    set_row_attribute(w, row, mc->bar_fg + mc->bar_bg * 16);
    if (w->level != 0) win_paint(w);
    return row;
}

int menu_run(Window* w) {
    assert(w != nullptr && menu_def(w) != nullptr && menu_def(w)->keys != nullptr);
    const MenuDef* def = menu_def(w);
    const MenuKeys& keys = *def->keys;
    const int last_row = def->visible_rows - 1;
    for (;;) {
        const uint16_t key = key_read();
        if (keys.exit_keys != nullptr)
            for (const uint16_t* exit = keys.exit_keys; *exit != 0; ++exit)
                if (*exit == key) return -1;
        if (keys.handler1 != 0 && key == keys.handler1) {
            if (menu_handlers[0] != nullptr) menu_handlers[0](w, key);
            continue;
        }
        if (keys.handler2 != 0 && key == keys.handler2) {
            if (menu_handlers[1] != nullptr) menu_handlers[1](w, key);
            continue;
        }
        const int bar = w->cursor_row;
        if (keys.first != 0 && key == keys.first) {
            menu_select(w, 0);
        } else if (keys.last != 0 && key == keys.last) {
            menu_select(w, last_row);
        } else if (keys.select != 0 && key == keys.select) {
            return bar + view_top(w);
        } else if (keys.up != 0 && key == keys.up) {
            if (bar > 0) {
                menu_select(w, bar - 1);
            } else if (w->view != nullptr) {
                win_scroll(w, -1, -1, -1);
                menu_select(w, 0);
            } else {
                menu_select(w, last_row);
            }
        } else if (keys.down != 0 && key == keys.down) {
            if (bar < last_row) {
                menu_select(w, bar + 1);
            } else if (w->view != nullptr) {
                win_scroll(w, 1, -1, -1);
                menu_select(w, bar);
            } else {
                menu_select(w, 0);
            }
        } else if (keys.page_up != 0 && key == keys.page_up) {
            if (w->view != nullptr) {
                win_scroll(w, -(def->visible_rows - 1), -1, -1);
                menu_select(w, bar);
            }
        } else if (keys.page_down != 0 && key == keys.page_down) {
            if (w->view != nullptr) {
                win_scroll(w, def->visible_rows - 1, -1, -1);
                menu_select(w, bar);
            }
        } else {
            if (def->hot_positions == nullptr) return key;
            const int typed = std::toupper(key & 0xFF);
            if (typed == 0) continue;
            if (w->view == nullptr) {
                for (int item = 0; item <= def->last_item; ++item) {
                    if (def->hot_positions[item] < 0) continue;
                    if (std::toupper(hot_letter(def, item)) == typed) {
                        menu_select(w, item);
                        return item;
                    }
                }
            } else {
                const int top = view_top(w);
                for (int row = 0; row <= last_row && top + row <= def->last_item; ++row) {
                    const int item = top + row;
                    if (def->hot_positions[item] < 0) continue;
                    if (hot_letter(def, item) == typed) {
                        menu_select(w, row);
                        return item;
                    }
                }
            }
        }
    }
}
