// The main menu and its four sub-menus: static definitions, built once at
// start-up, run by the main loop.
#pragma once

#include "screens/menus.h"

struct Window;
struct MenuDef;

enum MainItem : int {
    MAIN_CATALOG = 0,
    MAIN_THUMB,
    MAIN_REPORTS,
    MAIN_LABELS,
    MAIN_DATABASE,
    MAIN_SETUP,
    MAIN_DOS_SHELL,
    MAIN_IMPORT,
    MAIN_QUIT,
};

extern Window* main_menu_window;
extern Window* selection_menu_window;  // Item Selection Criteria
extern Window* reports_menu_window;
extern Window* labels_menu_window;    // Print Label Menu
extern Window* database_menu_window;  // Database Utilities

// The definitions, for their texts and hot letters.
extern MenuDef main_menu_def;
extern MenuDef selection_menu_def;
extern MenuDef reports_menu_def;
extern MenuDef labels_menu_def;
extern MenuDef database_menu_def;

// Screen rows the menus are shown on (centred horizontally).
constexpr int MAIN_MENU_ROW = 4;
constexpr int SELECTION_MENU_ROW = 5;
constexpr int REPORTS_MENU_ROW = 5;
constexpr int LABELS_MENU_ROW = 6;
constexpr int DATABASE_MENU_ROW = 6;

// Builds the five menus; -1 when one cannot be created.
int shell_menus_create();

// Runs a sub-menu until its last item ("Return") is chosen.  Every other
// item hides the menu, runs the item's action (when one exists) and shows
// the menu again.  The main menu is hidden before and shown after.
using MenuAction = void (*)(int item);
void submenu_loop(Window* menu, int row, MenuAction action);
