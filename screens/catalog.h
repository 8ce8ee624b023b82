// The catalogue as the user meets it: the operations of catalog/store.h
// with their dialogs and messages - the exists check with the offer to
// create a missing catalogue or to salvage a damaged one, opening with the
// ERROR box, creating, destroying, the two rebuilds and the salvage in the
// progress window, counting with the spinner and the status line, and
// loading a record into the field buffers.
//
// Results: 0 for success, -1 for failure; every engine failure has been
// shown in the ERROR box by the time -1 comes back.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/record.h"
#include "catalog/store.h"

// The ERROR box with the engine's message for DbError.
void catalog_error_box();

// Opens and closes it by name.  A catalogue whose data file is not there
// gets the ERROR box and the offer to create it; one whose data file is
// there but does not open gets the ERROR box and, when it is damaged, the
// offer to salvage it, and is never created over.  0 when it exists
// afterwards.
int catalog_exists(const std::string& name);
// The create offer on its own: 0 when the user had it created.
int catalog_create_offer(const std::string& name);
// The salvage offer after an exists check: 0 when the user had it salvaged.
int catalog_salvage_offer(const std::string& name);
// "Salvage damaged Data file": the question, then the salvage; 0 also when
// the user answers N.
int catalog_salvage_run(const std::string& name);
// "Read a Diskette in DEPTH": asks disk, tray and drive, reads every
// directory and archive of the diskette in that drive into the deep index
// for that diskette (its label must be the catalogue's, or the user
// confirms), in the progress window.  0 stored, -1 otherwise.
int catalog_deepen_run(const std::string& name);
// One value asked on the message line, edited at this column: false after
// Esc.  An empty value is the caller's to judge.
bool catalog_ask_value(const char* message, int col, char* buffer, int width, int char_class);
// The progress window with the "IMPORTANT!" window, cleared and shown, or
// hidden, around a long run of another module.
void catalog_progress_windows(bool shown);
// Opens it and looks up the eleven indexes; 0 with catalog_db set.  For
// reading, files that may not be written open read-only.
int catalog_open(const std::string& name, CatalogAccess access = CATALOG_WRITING);
// When the open catalogue is read-only: says so ("... Press any key") and
// returns true; false when it may be changed.
bool catalog_refuses_change();

// A new, empty catalogue with its fields and indexes (the data path's
// directories made first unless it is a root); replaces one that exists.
int catalog_create(const std::string& name);
// Removes both files, and a copy an interrupted rebuild left behind.
int catalog_destroy(const std::string& name);
// "Create New Index file": a fresh index file with the eleven indexes built
// over every record, shown in the progress window.
int catalog_rebuild_index(const std::string& name);
// "Rebuild Data file": after the warning, the records copied into a new
// data file without holes, which takes the catalogue's name, and a new index
// file.  0 also when the user answers N.
int catalog_rebuild_data(const std::string& name);

// The records of the open catalogue counted through an index, with a
// spinner on the bottom bar; the status line shows the count and the mode.
int32_t catalog_count(CatalogIndex index, const char* mode);
// "Current mode=..." and the database name with the count on screen row 0.
int32_t catalog_status_line(int32_t count, const char* mode);
// The count the status line last showed (0 before it was first shown).
int32_t catalog_status_count();

// Fills the 27 field buffers from the record the index stands on: 1, -3 at
// the end of the index (no message), or the engine's result after a failure
// (shown in the ERROR box).  Values longer than a buffer are cut; fields the
// catalogue lacks are left empty.
int catalog_load(IndexHandle* index);
