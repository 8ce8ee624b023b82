// Thumbing through the catalogue: a search by disk and tray number,
// category, subject or file name, then stepping through the entries of the
// search index (Next, Previous, Match, Home, End), editing a few descriptive
// fields, deleting entries and printing them.
//
// Diskettes (header records) are browsed in the Disk Information window, files
// (file records) in the file window with the Comments window under it.  The
// browser works on the open catalogue (catalog_db) through the field buffers:
// a search puts the wanted values into the search index's key list, reading a
// record fills all 27.  Printing is the print service's (print/).
#pragma once

#include <cstdint>
#include <string>

#include "catalog/record.h"

struct DbHandle;
struct IndexHandle;

enum BrowseKind : int {
    BROWSE_DISK_TRAY = 1,  // Idex1 (diskno, disktray, header)
    BROWSE_CATEGORY = 2,   // Idex6 (disk_cat, header)
    BROWSE_SUBJECT = 3,    // Idex7 (disk_sub, header)
    BROWSE_FILENAME = 4,   // Idex4 (filename, rec_type)
    BROWSE_ANYWHERE = 5,   // the deep index: every entry of every diskette by name
};

// The print menu's items, ended by null.
extern const char* const BROWSER_PRINT_ITEMS[];
extern const int BROWSER_PRINT_HOT[];
constexpr char BROWSER_PRINT_TITLE[] = "\xB4 Type \xC3";

// The state of the browse in progress.
struct BrowserState {
    bool file_view = false;  // files (kind 4) rather than diskettes
    int32_t count = 0;       // records in the catalogue, as the status line shows it
};
extern BrowserState browser_state;

// The whole browse of one kind on the catalogue of that name: 0, or -1 at
// once when the catalogue cannot be opened (the reason has been shown).
int thumb_through(int kind, const std::string& database_name);

// The search for the key in the search key list, then the command loop.
// 0: ask for a new search; -1: the browse ends.
int browse_entries(DbHandle* db, IndexHandle* search, const CatalogKeyList& keys, IndexHandle* owner,
                   const CatalogKeyList& owner_keys, const char* marker, int marker_pos);

// Draws the field buffers in the windows of the current view.
void show_entry();

// The print command's menu: 1 "Entire Record", 2 "Cancel", -1 after a label
// was printed or the printer prompt was given up, -2 when the menu cannot be
// made.
int print_entry_menu(DbHandle* db, IndexHandle* search, const CatalogKeyList& keys);
