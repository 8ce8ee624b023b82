// "Import a Collection" on the screen: the form and the progress window
// around the import of collection/import.h.
#pragma once

#include <string>

// "Import a Collection" from the main menu: asks the path, the first disk,
// the tray, category, subject and whether to take known images again, runs
// the import in the progress window and shows the summary until a key.
// 0 after a run, -1 cancelled or stopped.
int import_menu_run(const std::string& name);
