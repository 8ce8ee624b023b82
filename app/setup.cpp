/*
 * Lets the user pick the printer and label type through a Setup menu that opens one of two further
 * menus over itself. Each menu goes through the same cycle: open_menu builds and shows it,
 * menu_run is called until it gives the index of "Return", and close_menu takes it down. A choice
 * takes effect at once through settings_apply, and its menu stays open for another.
 */
#include "app/setup.h"

#include "ui/menu.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/window.h"

#include "print/printer_codes.h"

#include "app/config.h"
#include "app/menus.h"

namespace {

constexpr int SETUP_ROW = 6;
constexpr int PRINTER_COL = 5, PRINTER_ROW = 10;
constexpr int LABEL_COL = 7, LABEL_ROW = 10;

enum SetupItem : int { SETUP_PRINTER = 0, SETUP_LABEL, SETUP_RETURN };

const char* const SETUP_ITEMS[] = {"    Select Printer Type    ", "    Select Label Type ", "    Return ", nullptr};
// Offsets of the hot letters within the item texts: position 11 of "    Select Printer Type" is
// the P, after four blanks and "Select ".
const int SETUP_HOT[] = {11, 11, 4};

// The menu texts name the printers in their own way; the status line uses
// the printer table's names.
const char* const PRINTER_ITEMS[] = {
    "    Epson Compatible     ", "    Brother M-1049  ", "    Tandy DMP-200 ",
    "    Toshiba P321/P351 ",    "    Return  ",         nullptr,
};
// Toshiba uses offset 5, its "o", because Tandy already has the T.
const int PRINTER_HOT[] = {4, 4, 4, 5, 4};
// The two extra entries are "Return" and the closing nullptr, so "Return" has index PRINTER_TYPES,
// which ends the loop in printer_menu.
static_assert(sizeof PRINTER_ITEMS / sizeof PRINTER_ITEMS[0] == PRINTER_TYPES + 2);

const char* const LABEL_ITEMS[] = {
    "    Mailing Label (3-1/2 X 15/16)    ",
    "    3.5 Disk Label (2-3/4 X 2-3/4 [Avery# 4240]) ",
    "    5-1/4 Disk Label (4-3/4 X 1-1/4 [Avery# 4241])",
    "    Return ",
    nullptr,
};
const int LABEL_HOT[] = {4, 4, 4, 4};
static_assert(sizeof LABEL_ITEMS / sizeof LABEL_ITEMS[0] == LABEL_TYPES + 2);

MenuDef setup_def = make_menu("\xB4 Setup Menu \xC3", SETUP_ITEMS, SETUP_HOT);
MenuDef printer_def = make_menu("\xB4 Printer Select \xC3", PRINTER_ITEMS, PRINTER_HOT);
MenuDef label_def = make_menu("\xB4 Lable Selction Menu \xC3", LABEL_ITEMS, LABEL_HOT);

// These menus are built each time they are opened and destroyed when left.
Window* open_menu(MenuDef* def, int col, int row) {
    Window* menu = nullptr;
    if (menu_create(&menu, def, nullptr, 0, 0) < 0) fatal_no_memory();
    win_show(menu, col, row, 1);
    return menu;
}

void close_menu(Window** menu) {
    win_hide(*menu);
    win_destroy(menu);
}

void printer_menu() {
    Window* menu = open_menu(&printer_def, PRINTER_COL, PRINTER_ROW);
    screen_blink(0);
    for (int item; (item = menu_run(menu)) != PRINTER_TYPES;) {
        // settings_apply takes both types, so the label type in force is passed along unchanged.
        if (item >= 0 && item < PRINTER_TYPES) settings_apply(item, print_state.label_type);
        screen_blink(0);
    }
    close_menu(&menu);
}

void label_menu() {
    Window* menu = open_menu(&label_def, LABEL_COL, LABEL_ROW);
    for (int item; (item = menu_run(menu)) != LABEL_TYPES;)
        if (item >= 0 && item < LABEL_TYPES) settings_apply(print_state.printer_type, item);
    close_menu(&menu);
}

}  // namespace

void setup_menu() {
    Window* menu = open_menu(&setup_def, -1, SETUP_ROW);
    for (int item; (item = menu_run(menu)) != SETUP_RETURN;) {
        if (item == SETUP_PRINTER) printer_menu();
        if (item == SETUP_LABEL) label_menu();
    }
    close_menu(&menu);
}
