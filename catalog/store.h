// The catalogue's operations as a whole, without a screen: whether it is
// there, opening it with its eleven indexes, creating, destroying, a new
// index file, a data file without holes, salvaging a damaged one, counting and
// reading records.  The dialogs and messages that go with them are in
// screens/catalog.h; other programs (zorbel-db) call these directly.
//
// Results: 0 for success, a negative CatalogResult for failure; after
// CATALOG_FAILED and CATALOG_INDEX_BUILD, DbError tells what the engine
// reported.  Long operations tell their steps through a CatalogReport (null:
// nobody watches); the engine's record progress goes to db_set_progress's
// function as always.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "catalog/record.h"

struct DbHandle;
struct IndexHandle;
struct SalvageScan;

// The engine's pool as the catalogue uses it.
constexpr int CATALOG_BUFFER_COUNT = 22;
constexpr int CATALOG_BUFFER_BYTES = 512;
constexpr int CATALOG_INDEX_BLOCK_BYTES = 512;
constexpr char CATALOG_BASE_NAME[] = "zorbel";
constexpr char CATALOG_TEMP_BASE_NAME[] = "zorbel1";

// db_init with the catalogue's pool: 1, or -1 with DbError.
int catalog_engine_start();

// The open catalogue: the database and its indexes by CatalogIndex, all
// null while it is closed.
struct OpenCatalog {
    DbHandle* db = nullptr;
    std::array<IndexHandle*, CATALOG_INDEXES> index{};
    std::string name;        // the database name it was opened under
    bool read_only = false;  // opened for reading: its files refuse writing
};
extern OpenCatalog catalog_db;

enum CatalogResult : int {
    CATALOG_DONE = 0,
    CATALOG_FAILED = -1,         // the engine failed: DbError
    CATALOG_INDEX_BUILD = -2,    // an index could not be built (DbError); the index file was left empty
    CATALOG_NO_BACKUP = -3,      // salvage: every backup name is taken
    CATALOG_BACKUP_FAILED = -4,  // salvage: the old files could not be renamed; nothing changed
    CATALOG_NOT_A_CATALOG = -5,  // salvage: the data file is a database with other fields; nothing changed
};

enum CatalogStep : int {
    CATALOG_STEP_INDEX,   // number: the index about to be made, 1 to 11
    CATALOG_STEP_COPIED,  // the data file without holes has taken the name
};
struct CatalogReport {
    void (*step)(CatalogStep step, long number) = nullptr;
};

enum CatalogPresence : int {
    CATALOG_PRESENT,     // it opens
    CATALOG_ABSENT,      // DOS reports its data file is not there
    CATALOG_UNREADABLE,  // its data file is there but does not open (DbError tells why)
};
// Opens and closes it.  A rebuild cut off after the old files were removed
// has its whole copy renamed back first.
CatalogPresence catalog_presence(const std::string& name);
// True when the data file is there but cannot be read as a database: the
// case for salvage (not a lock or a refused open).
bool catalog_salvageable(int db_error);

// Whether a function changes the catalogue: browsing and printing only
// read it, and can work on files the user may not write.
enum CatalogAccess { CATALOG_WRITING, CATALOG_READING };
// Opens it and looks up the eleven indexes; 0 with catalog_db set, or
// CATALOG_FAILED with everything closed again.  For reading, a catalogue
// whose files may not be written is opened read-only (catalog_db.read_only).
int catalog_open_indexes(const std::string& name, CatalogAccess access = CATALOG_WRITING);
// db_close on the open catalogue; the handles are cleared either way.
int catalog_close();

// A new, empty catalogue with its fields and eleven indexes, replacing one
// that exists; the data path's folders must exist.
int catalog_make(const std::string& name, const CatalogReport* report);
// Removes both files, and a copy an interrupted rebuild left behind.
int catalog_remove(const std::string& name);
// A fresh index file with the eleven indexes over every record.  An index
// file left half built would open as if whole and hide records from
// searches, so after a failure it is emptied again (CATALOG_INDEX_BUILD):
// the catalogue then refuses to open until the index file is rebuilt.
int catalog_reindex(const std::string& name, const CatalogReport* report);
// The records copied in storage order into a data file without holes, which
// takes the catalogue's name, then a fresh index file.  The old files are
// removed only once the copy is whole.
int catalog_compact(const std::string& name, const CatalogReport* report);

struct SalvageResult {
    long records = 0;                       // whole records written into the new catalogue
    long damaged = 0;                       // damaged stretches skipped
    long damaged_bytes = 0;                 // bytes in them
    std::string data_backup, index_backup;  // where the old files are kept ("" for none)
};
// Every whole record of the data file, however damaged the rest, written
// into a new catalogue with its eleven indexes; the old files are kept
// untouched under the first free backup names (.DB1/.IX1 to .DB9/.IX9).
int catalog_salvage(const std::string& name, const CatalogReport* report, SalvageResult* result);
// A salvage's last step, for the catalogue and for any database salvaged the
// same way: the old data and index files put aside under the backup names,
// then the whole copy made under temp takes the name.  CATALOG_DONE;
// CATALOG_BACKUP_FAILED with the old files as they were and the copy gone;
// CATALOG_FAILED when the copy could not take the name (the next open
// finishes that).  result gets the backups and the scan's counts.
int catalog_salvage_swap(const std::string& name, const std::string& temp, const std::string& data_backup,
                         const std::string& index_backup, const SalvageScan& scan, SalvageResult* result);

// The records of the open catalogue counted through an index into *count:
// 0, or CATALOG_FAILED when the engine failed on the way (*count holds the
// records counted until then).  step (when given) is called after each one.
int catalog_count_records(CatalogIndex index, void (*step)(), int32_t* count);
// Fills the 27 field buffers from the record the index stands on: 1, the
// result of ix_record_length when the index is not on a record (-3 at the
// end), DB_AFTER_LAST, or -1 with *failed set (DbError).  Values longer than
// a buffer are cut; fields the catalogue lacks are left empty.
int catalog_read_record(IndexHandle* index, bool* failed);

// catalog_salvage's parts for another database salvaged the same way: the
// whole file read through DOS (false with DbError), and the first free
// backup names beside a data file.
bool catalog_read_whole_file(const std::string& path, std::string* bytes);
bool catalog_free_backup(const std::string& data_path, std::string* data_backup, std::string* index_backup);
// The full path of a database name's data file (or index file), "" when the
// name cannot be made into one; and whether DOS finds a file at a path.
std::string catalog_file_path(const std::string& name, bool index);
bool catalog_file_there(const std::string& path);
