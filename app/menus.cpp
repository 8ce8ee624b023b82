#include "app/menus.h"

#include "platform/host/platform.h"

#include "ui/menu.h"
#include "ui/screen.h"
#include "ui/window.h"

Window* main_menu_window = nullptr;
Window* selection_menu_window = nullptr;
Window* reports_menu_window = nullptr;
Window* labels_menu_window = nullptr;
Window* database_menu_window = nullptr;

namespace {

const char* const MAIN_ITEMS[] = {
    "    Catalog a Diskette     ",
    "    Thumb thru Zor ",
    "    Index Reports ",
    "    Label Utilities  ",
    "    Database Utilities  ",
    "    Setup ",
    "    Dos Shell ",
    "    Import a Collection ",
    "    QUIT to DOS ",
    nullptr,
};
const int MAIN_HOT[] = {4, 4, 4, 4, 4, 4, 9, 5, 4};

const char* const SELECTION_ITEMS[] = {
    "    Disk and Tray Number     ",
    "    Category of Diskette ",
    "    Subject of Diskette",
    "    Filename ",
    "    Anywhere on any Diskette ",
    "    Return ",
    nullptr,
};
const int SELECTION_HOT[] = {4, 4, 4, 4, 4, 4};

const char* const REPORTS_ITEMS[] = {
    "    Diskette Detail Listing          ",
    "    Tray Index Summary  ",
    "    Filename Index Listing/search ",
    "    Category Index Listing/search ",
    "    Subject Index Listing/search ",
    "    Title Index Listing/search ",
    "    Wasted space: duplicate files ",
    "    Return ",
    nullptr,
};
const int REPORTS_HOT[] = {4, 4, 4, 4, 4, 10, 4, 4};

const char* const LABELS_ITEMS[] = {
    "    Cataloged Diskette Labels by DATE   ",
    "    Cataloged Diskette Labels by TRAY ",
    "    Backup Diskette Labels ",
    "    Print Label Alignment ",
    "    Return ",
    nullptr,
};
const int LABELS_HOT[] = {33, 33, 4, 4, 4};

const char* const DATABASE_ITEMS[] = {
    "    Create New Index file        ",
    "    Rebuild Data file ",
    "    Salvage damaged Data file ",
    "    Set new path for database ",
    "    Create NEW database ",
    "    Destroy EXISTING database",
    "    Read a Diskette in DEPTH ",
    "    Return ",
    nullptr,
};
const int DATABASE_HOT[] = {4, 6, 7, 4, 11, 4, 24, 4};

}  // namespace


MenuDef main_menu_def = make_menu("\xB4 Zorbel Main \xC3", MAIN_ITEMS, MAIN_HOT);
MenuDef selection_menu_def = make_menu("\xB4 Item Selection Criteria \xC3", SELECTION_ITEMS, SELECTION_HOT);
MenuDef reports_menu_def = make_menu("\xB4 Reports Menu \xC3", REPORTS_ITEMS, REPORTS_HOT);
MenuDef labels_menu_def = make_menu("\xB4 Print Label Menu \xC3", LABELS_ITEMS, LABELS_HOT);
MenuDef database_menu_def = make_menu("\xB4 Database Utilities Zor \xC3", DATABASE_ITEMS, DATABASE_HOT);

int shell_menus_create() {
    struct Entry {
        Window** window;
        MenuDef* def;
    };
    const Entry entries[] = {
        {&main_menu_window, &main_menu_def},         {&selection_menu_window, &selection_menu_def},
        {&reports_menu_window, &reports_menu_def},   {&labels_menu_window, &labels_menu_def},
        {&database_menu_window, &database_menu_def},
    };
    for (const Entry& e : entries)
        if (menu_create(e.window, e.def, nullptr, 0, 0) < 0) return -1;
    return 0;
}

void submenu_loop(Window* menu, int row, MenuAction action) {
    win_hide(main_menu_window);
    win_show(menu, -1, row, 1);
    const int return_item = menu_def(menu)->last_item;
    for (;;) {
        const int item = menu_run(menu);
        if (item == return_item) break;
        if (action != nullptr) {
            win_hide(menu);
            action(item);
            platform_drives_release();
            screen_blink(0);
            win_show(menu, -1, row, 1);
        }
    }
    win_hide(menu);
    win_show(main_menu_window, -1, MAIN_MENU_ROW, 1);
}
