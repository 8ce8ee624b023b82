#include "app/catalog_menus.h"

#include "ui/keys.h"
#include "ui/sound.h"
#include "ui/window.h"

#include "screens/catalog.h"
#include "screens/dialogs.h"

#include "print/reports.h"

#include "app/config.h"

namespace {

// The destroy warning until Ctrl-D (then the work runs) or Esc; other keys
// are refused.  The warning is hidden either way.
void behind_destroy_warning(int (*work)(const std::string& name), bool report_failure) {
    win_show(destroy_warning_window, -1, DESTROY_WARNING_ROW, 1);
    for (;;) {
        const int key = key_get();
        if (key == K_ESC) break;
        if (key == K_CTRL_D) {
            if (work(settings.database_name) != 0 && report_failure) catalog_error_box();
            break;
        }
        sound_error_beep();
    }
    win_hide(destroy_warning_window);
}

}  // namespace

void database_action(int item) {
    switch (item) {
    case DATABASE_NEW_INDEX: catalog_rebuild_index(settings.database_name); break;
    case DATABASE_REBUILD_DATA: catalog_rebuild_data(settings.database_name); break;
    case DATABASE_SALVAGE: catalog_salvage_run(settings.database_name); break;
    case DATABASE_SET_PATH: data_path_set(); break;
    case DATABASE_CREATE:
        // Creating reports its own failures.
        behind_destroy_warning(catalog_create, false);
        break;
    case DATABASE_DESTROY: behind_destroy_warning(catalog_destroy, true); break;
    case DATABASE_DEEPEN:
        if (catalog_exists(settings.database_name) == 0) catalog_deepen_run(settings.database_name);
        break;
    default: break;
    }
}

void reports_action(int item) { report_menu_item(item, settings.database_name); }
