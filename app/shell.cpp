#include "app/shell.h"

#include <cassert>

#include "platform/dos/dos.h"
#include "platform/host/platform.h"

#include "ui/clock.h"
#include "ui/cursor.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/sound.h"
#include "ui/window.h"

#include "db/database.h"

#include "screens/catalog.h"
#include "screens/dialogs.h"

#include "print/output.h"

#include "browser/browser.h"
#include "cataloging/cataloging.h"
#include "cataloging/import_menu.h"
#include "files/command_shell.h"
#include "files/file_manager.h"

#include "app/catalog_menus.h"
#include "app/config.h"
#include "app/handlers.h"
#include "app/label_menu.h"
#include "app/menus.h"
#include "app/setup.h"
#include "app/title.h"
#include "app/windows.h"

ShellState shell_state;

namespace {

constexpr int CLOCK_ROW = 0;

void ask_continue_without_ctrl_c() {
    dos_print("Cannot capture Ctrl-C interrupt... CONTINUE anyway? <Y/N>");
    for (;;) {
        const int key = key_get();
        if (key == 'N' || key == 'n') {
            dos_print("\nAborting as requested ...");
            dos_exit(0);
        }
        if (key == 'Y' || key == 'y') return;
        sound_error_beep();
    }
}

void save_start_directory() {
    shell_state.start_drive = dos_get_drive();
    char directory[DOS_MAX_CWD + 1] = {};
    dos_getcwd(0, directory);
    shell_state.start_directory = std::string("\\") + directory;
}

void return_to_start_directory() {
    int drives = 0;
    dos_set_drive(shell_state.start_drive, &drives);
    const std::string path =
        std::string(1, dos_drive_letter(shell_state.start_drive)) + ":" + shell_state.start_directory;
    dos_chdir(path.c_str());
}

// The clock, and the date on the desktop's edge once the day changes under
// it (DOS advances its date when the clock passes midnight).
void clock_and_date() {
    tick_clock();
    date_line_follow();
}

void start_clock() {
    win_puts(bottom_bar_window, CLOCK_BOX_COL, CLOCK_ROW, BRIGHTWHITE, BLUE, "\xB5          \xC6");
    tick_hook_add(bottom_bar_window, &tick_clock_record, CLOCK_COL, CLOCK_ROW, BRIGHTWHITE, BLUE, clock_and_date);
}

void start_database_engine() {
    if (db_init(CATALOG_BUFFER_COUNT, CATALOG_BUFFER_BYTES) == DB_OK) return;
    fatal_exit(
        "\nNot enough memory for BUFFER POOL ... Decrease 'Buffers=^ in"
        "\nCONFIG.SYS file and/or remove Memory resident programs\n",
        0);
}

void start_up() {
    if (!dos_set_ctrl_c_handler(ctrl_c_handler)) ask_continue_without_ctrl_c();
    if (screen_init() == -1) {
        dos_print("Error in setting video mode .. Aborting");
        dos_exit(0);
    }
    dos_set_critical_handler(critical_error_handler);
    screen_blink(0);
    screen_clear(YELLOW, BLACK);
    save_start_directory();
    db_set_progress(catalog_progress);
    cursor_show(0);
    title_screen();
    screen_clear(YELLOW, BLACK);
    if (shell_windows_create() < 0) fatal_no_memory();
    int current = dos_get_drive();
    dos_set_drive(current, &shell_state.drive_count);
    config_read();
    start_database_engine();
    win_show(desktop_window, 0, DESKTOP_ROW, 1);
    win_show(bottom_bar_window, 0, BOTTOM_BAR_ROW, 1);
    win_show(main_menu_window, -1, MAIN_MENU_ROW, 1);
    screen_blink(0);
    start_clock();
}

// "Dos Shell": the screen goes to the command interpreter and comes back
// as it was.  No catalogue file is open at the main menu, so none is open
// while the child runs.
void dos_shell() {
    assert(dos_open_file_count() == 0 && "a file is open at the main menu");
    win_hide(main_menu_window);
    win_hide(desktop_window);
    win_hide(bottom_bar_window);
    screen_clear(WHITE, BLACK);
    cursor_goto(0, 0);
    dos_print("\nType 'EXIT' to return to Zorbel\n");
    command_shell();
    screen_blink(0);
    screen_clear(WHITE, BLACK);
    win_show(desktop_window, 0, DESKTOP_ROW, 1);
    win_show(bottom_bar_window, 0, BOTTOM_BAR_ROW, 1);
    win_show(main_menu_window, -1, MAIN_MENU_ROW, 1);
    printer_line_draw();
}

// "Thumb thru Zor": items 0 to 3 browse by disk and tray, category, subject
// and file name.
void thumb_action(int item) { thumb_through(item + 1, settings.database_name); }

// Runs the function behind a main menu item and puts the menu back where it
// stood; a number that names no item only shows the menu again.
void run_main_item(int item) {
    switch (item) {
    case MAIN_CATALOG:
        win_hide(main_menu_window);
        catalog_diskette(settings.database_name, shell_state.drive_count);
        win_show(main_menu_window, -1, MAIN_MENU_ROW, 1);
        break;
    case MAIN_THUMB: submenu_loop(selection_menu_window, SELECTION_MENU_ROW, thumb_action); break;
    case MAIN_REPORTS: submenu_loop(reports_menu_window, REPORTS_MENU_ROW, reports_action); break;
    case MAIN_LABELS: submenu_loop(labels_menu_window, LABELS_MENU_ROW, labels_action); break;
    case MAIN_DATABASE: submenu_loop(database_menu_window, DATABASE_MENU_ROW, database_action); break;
    case MAIN_DOS_SHELL: dos_shell(); break;
    case MAIN_IMPORT:
        win_hide(main_menu_window);
        import_menu_run(settings.database_name);
        win_show(main_menu_window, -1, MAIN_MENU_ROW, 1);
        break;
    case MAIN_SETUP:
        win_hide(main_menu_window);
        setup_menu();
        win_show(main_menu_window, -1, MAIN_MENU_ROW, 1);
        break;
    default:
        win_hide(main_menu_window);
        win_show(main_menu_window, -1, MAIN_MENU_ROW, 1);
        break;
    }
}

[[noreturn]] void shut_down() {
    win_hide(main_menu_window);
    win_hide(desktop_window);
    win_hide(bottom_bar_window);
    tick_hook_remove(&tick_clock_record);
    screen_restore();
    screen_blink(0);
    db_shutdown();
    return_to_start_directory();
    dos_print("\nPlease remember to backup your data files ...\n");
    cursor_show(1);
    dos_exit(0);
}

}  // namespace

int shell_main() {
    if (!platform_start()) return 1;
    start_up();
    for (;;) {
        const int item = menu_run(main_menu_window);
        if (item == MAIN_QUIT) break;
        run_main_item(item);
        // Back at the menu with no file open: the diskettes are free for
        // other programs until the next function uses them.
        platform_drives_release();
        screen_blink(0);
    }
    shut_down();
}

int shell_file_manager_main() {
    if (!platform_start()) return 1;
    start_up();
    win_hide(main_menu_window);
    file_manager();
    shut_down();
}
