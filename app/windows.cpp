/*
 * Builds the program's long-lived windows at start-up. shell_windows_create captures the screen
 * and then runs a table of builders, two of them defined here for the desktop and the bottom bar.
 * Nothing is shown at this stage; start_up does that once the engine is running.
 */
#include "app/windows.h"

#include "ui/screen.h"
#include "ui/window.h"

#include "screens/dialogs.h"
#include "screens/windows.h"

#include "print/backup_labels.h"
#include "print/output.h"
#include "print/reports.h"

#include "app/menus.h"

namespace {

constexpr int DESKTOP_HEIGHT = 21;
constexpr int BOTTOM_BAR_HEIGHT = 3;

ColourPair desktop_colours;
FrameDef desktop_frame;
ColourPair bottom_bar_colours;
FrameDef bottom_bar_frame;

const char STARS_ODD[] = " *      *      *      *      *      *      *      *      *      *      *     *";
const char STARS_EVEN[] = "   *      *      *      *      *      *      *      *      *      *     *";

int desktop_create() {
    const int result = win_create(&desktop_window, SCREEN_COLUMNS, DESKTOP_HEIGHT);
    if (result < 0) return result;
    win_clear(desktop_window, &desktop_colours, BRIGHTWHITE, BLUE, ' ');
    win_frame(desktop_window, &desktop_frame, 'S', 'S', BRIGHTWHITE, BLUE);
    // Rows 1, 5, 9, 13 and 17 have stars at columns 2, 9, 16 and so on; the rows between, 3 to 19,
    // start at column 6, which staggers the pattern.
    for (int row = 1; row <= 17; row += 4) win_puts(desktop_window, 1, row, YELLOW, BLUE, STARS_ODD);
    for (int row = 3; row <= 19; row += 4) win_puts(desktop_window, 3, row, YELLOW, BLUE, STARS_EVEN);
    return 0;
}

int bottom_bar_create() {
    const int result = win_create(&bottom_bar_window, SCREEN_COLUMNS, BOTTOM_BAR_HEIGHT);
    if (result < 0) return result;
    win_clear(bottom_bar_window, &bottom_bar_colours, BRIGHTWHITE, BLUE, ' ');
    win_frame(bottom_bar_window, &bottom_bar_frame, 'D', 'S', BRIGHTWHITE, BLUE);
    return 0;
}

// Every window and menu of the program, in the order they are built.
using WindowBuilder = int (*)();
// A builder added here must return a negative value on failure, as that is all the loop tests.
const WindowBuilder WINDOW_BUILDERS[] = {
    desktop_create,         bottom_bar_create,         shell_menus_create,
    progress_window_create, important_window_create,   rebuild_warning_create,
    destroy_warning_create, create_offer_create,       print_progress_window_create,
    criteria_window_create, cataloging_windows_create, backup_form_window_create,
};

}  // namespace

int shell_windows_create() {
    // Needs the screen size in video_state, so screen_init has to run first.
    if (win_capture_screen(video_state.columns, video_state.rows) < 0) return -1;
    for (WindowBuilder build : WINDOW_BUILDERS)
        if (build() < 0) return -1;
    return 0;
}
