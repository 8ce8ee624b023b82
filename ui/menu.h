// Light-bar menus: a window with a MenuDef attached.
#pragma once

#include <cstdint>

#include "ui/window.h"

struct VirtualScreen;

// The first member doubles as the window's ColourPair.
struct MenuColours {
    ColourPair pair;  // items
    int hot_fg = -1;  // hot letters; -1 leaves them uncoloured
    int bar_fg = 0;   // light bar
    int bar_bg = 0;
};

// Key words as key_read returns them; 0 matches nothing.
struct MenuKeys {
    uint16_t first = 0;
    uint16_t last = 0;
    uint16_t up = 0;
    uint16_t down = 0;
    uint16_t select = 0;
    uint16_t page_up = 0;    // only with a view
    uint16_t page_down = 0;  // only with a view
    uint16_t handler1 = 0;
    uint16_t handler2 = 0;
    const uint16_t* exit_keys = nullptr;  // ended by 0
};

struct MenuDef {
    MenuColours* colours = nullptr;
    FrameDef* frame = nullptr;
    ShadowDef* shadow = nullptr;
    const MenuKeys* keys = nullptr;
    int title_fg = 0;
    int title_bg = 0;
    int title_col = -1;  // -1 centred
    const char* title = nullptr;
    int fill = ' ';
    const char* const* items = nullptr;  // ended by nullptr
    int last_item = 0;                   // set by menu_create
    int visible_rows = 0;                // set by menu_create
    const int* hot_positions = nullptr;  // per item; -1 none
};

using MenuHandler = void (*)(Window* w, uint16_t key);
void menu_set_handlers(MenuHandler handler1, MenuHandler handler2);

// width/height 0 fit the window to the items; vs == nullptr draws the items
// straight into the window.  Returns 0 or the negative result of
// win_create / vscr_create.
int menu_create(Window** w, MenuDef* def, VirtualScreen** vs, int width, int height);
// The chosen item (view offset included); -1 for an exit key; for a menu
// without hot letters, any key that is not one of its keys.
int menu_run(Window* w);
// The definition of the menu that w shows; null for a plain window.
const MenuDef* menu_def(const Window* w);
// Moves the light bar to a visible row; -1 without a menu.
int menu_select(Window* w, int row);
