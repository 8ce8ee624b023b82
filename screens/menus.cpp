#include "screens/menus.h"

#include "platform/terminal/keyboard.h"

#include "ui/menu.h"
#include "ui/window.h"

namespace {

// Black on bright white, red hot letters, a light-green-on-black bar, a
// single-line frame and a solid black shadow down and to the left.
MenuColours menu_colours{{0, 15}, 4, 10, 0};
FrameDef menu_frame{0, 15, 's', 's'};
ShadowDef menu_shadow{3, 0, 0xDB};
// Esc is listed without its scan code (the BIOS never returns 001Bh), PgUp
// sits in the page-down slot (nothing without a view) and PgDn in the first
// handler slot (no handler): none of the three does anything.
const MenuKeys menu_keys{KEY_WORD_HOME, KEY_WORD_END,  KEY_WORD_UP, KEY_WORD_DOWN, KEY_WORD_ENTER, 0x001B,
                         KEY_WORD_PGUP, KEY_WORD_PGDN, 0,           nullptr};

}  // namespace

MenuDef make_menu(const char* title, const char* const* items, const int* hot) {
    MenuDef def;
    def.colours = &menu_colours;
    def.frame = &menu_frame;
    def.shadow = &menu_shadow;
    def.keys = &menu_keys;
    def.title_fg = 0;
    def.title_bg = 15;
    def.title_col = -1;
    def.title = title;
    def.fill = ' ';
    def.items = items;
    def.hot_positions = hot;
    return def;
}
