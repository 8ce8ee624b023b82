// The file manager: the directory filter read into a sorted table
// and shown as a scrolling list with a highlight bar, and the operations
// on the highlighted entry (files/operations.h).  Reached from the
// cataloguing form; it works on whatever drive the filter names.
#pragma once

#include "reader/directory.h"

// The whole list screen, on directory_filter, until Esc (or a failure ends
// it).  The bottom bar is hidden while it runs and shown again afterwards.
void file_manager();

// The "Sort Selection" menu: 0-4 (a SortOrder), or -1 when the menu could
// not be created (the user has been told).
int choose_sort_order();

// The help window over the list; any key takes it away.
void show_help();
