// The catalogue as a whole: checking that it exists (with the offer to
// create it), opening it with its eleven indexes, closing, creating,
// destroying, rebuilding its index file and its data file, counting its
// records for the status line, and loading a record into the field buffers.
//
// The catalogue is named by its database name (data path + "\zorbel"); the
// engine adds ".DB" and ".IDX".  While the data file is rebuilt a copy lives
// under the data path + "\zorbel1".
//
// Results: 0 for success, -1 for failure; every engine failure has been
// shown in the ERROR box by the time -1 comes back.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "catalog/record.h"

struct DbHandle;
struct IndexHandle;

// The open catalogue: the database and its indexes by CatalogIndex, all
// null while it is closed.
struct OpenCatalog {
    DbHandle* db = nullptr;
    std::array<IndexHandle*, CATALOG_INDEXES> index{};
    std::string name;  // the database name it was opened under
};
extern OpenCatalog catalog_db;

constexpr int CATALOG_BUFFER_COUNT = 22;
constexpr int CATALOG_BUFFER_BYTES = 512;
constexpr int CATALOG_INDEX_BLOCK_BYTES = 512;
constexpr char CATALOG_BASE_NAME[] = "zorbel";
constexpr char CATALOG_TEMP_BASE_NAME[] = "zorbel1";

// The ERROR box with the engine's message for DbError.
void catalog_error_box();

// Opens and closes it by name; a catalogue that cannot be opened gets the
// ERROR box and the offer to create it.  0 when it exists afterwards.
int catalog_exists(const std::string& name);
// The create offer on its own: 0 when the user had it created.
int catalog_create_offer(const std::string& name);
// Opens it and looks up the eleven indexes; 0 with catalog_db set.
int catalog_open(const std::string& name);
// db_close on the open catalogue; the handles are cleared either way.
int catalog_close();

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
