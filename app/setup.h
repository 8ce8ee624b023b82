// The Setup item of the main menu: printer and label type selection.
#pragma once

// Runs the Setup menu and its printer and label menus until "Return".
void setup_menu();
