// The menu items that work on the catalogue as a whole: the Database
// Utilities menu, and the Reports items, which make sure the catalogue
// exists and opens before they run.
#pragma once

enum DatabaseItem : int {
    DATABASE_NEW_INDEX = 0,
    DATABASE_REBUILD_DATA,
    DATABASE_SALVAGE,
    DATABASE_SET_PATH,
    DATABASE_CREATE,
    DATABASE_DESTROY,
    DATABASE_DEEPEN,
    DATABASE_RETURN,
};

void database_action(int item);
void reports_action(int item);
