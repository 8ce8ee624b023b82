// Records of the database layer, shared by its modules (database.cpp:
// databases and indexes; records.cpp: record operations; ixbuild.cpp: index
// creation, copy and rebuild; dbcheck.cpp: the consistency check).
//
// Index file key space (the first key byte tells the kind of entry):
//
//   first byte   entries              rest of the key                       reference
//   0x00         index definitions    name, NUL, each key field name, NUL   index number
//   0x01..0xFD   entries of index n   each key field's value, NUL           record address
//   0xFE, 0xFF   free-space map (db/datafile.h)
//
// The Physical Index's definition is 0x00 "Physical Index" NUL, reference 0.
//
// In-use mark, in the unused part of the index file's block 0 (right after
// the tree header, db/btree_internal.h):
//
//   offset  size  meaning
//   26      4     "BUSY" from the first change after opening (or after the
//                 last flush) until the next flush: db_flush at a point of
//                 rest, or the one that closes the file.  A flush writes the
//                 changed pages first and then block 0, with zeros beyond the
//                 tree header.  A file opened with the mark was changed and
//                 not flushed afterwards: it may not match its data file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/btree_internal.h"
#include "db/database.h"
#include "db/datafile.h"

struct TreeCursor;

constexpr uint8_t KEY_DEFINITION = 0x00;
constexpr int MAX_INDEX_NUMBER = 253;
constexpr int IN_USE_OFFSET = HDR_BYTES;
constexpr int IN_USE_BYTES = 4;
constexpr char IN_USE_MARK[IN_USE_BYTES + 1] = "BUSY";
static_assert(DB_MAX_RECORD == MAX_SLOT_BYTES, "a record fills at most one slot");

struct IndexHandle {
    int number = 0;
    std::string name;
    TreeCursor* cursor = nullptr;  // none for the Physical Index
    DbHandle* db = nullptr;
    std::vector<int> key_fields;
    int state = DB_BEFORE_FIRST;
    int32_t position = 0;  // Physical Index only
};

struct DbHandle {
    std::string data_path;
    DataFile data;
    std::string index_path;  // empty: no usable index file
    TreeCursor* definitions = nullptr;
    TreeCursor* space = nullptr;
    std::vector<IndexHandle*> indexes;  // the most recently added first
    bool in_use_marked = false;
    int64_t marked_ms = 0;  // when the mark was written (steady clock)
    bool read_only = false;
};

// ---- shared by the modules -----------------------------------------------------------
bool db_live(const DbHandle* db);
// Checks both handles (1, 2); false when the operation must fail.
bool db_check_handles(DbHandle* db, IndexHandle* index);
bool db_ensure_pool();
// The engine-wide key buffer (the pool's buffer size).
std::vector<uint8_t>& db_key_buffer();
// Builds index's key for values into the key buffer; its length, or -1 (11).
// Stops at the first null value.
int db_build_key(const IndexHandle* index, const char* const* values, int count);
// Key of a record's field values (all F), through the index's key fields.
int db_build_record_key(const IndexHandle* index, const std::vector<const char*>& fields);
// The same key into key[0, key_size): its length, or -1 when it does not fit.
// lengths[f], where given, is the length of fields[f].  Touches no engine
// state, so any thread may build keys this way.
int db_record_key_into(const IndexHandle* index, const char* const* fields, const uint32_t* lengths, int field_count,
                       uint8_t* key, size_t key_size);
// Splits a record's bytes into its F values (missing values null).
std::vector<const char*> db_split(const std::string& bytes, int field_count);
// Marks the index file as in use before its first change (1, or -1 with 9).
int db_mark_in_use(DbHandle* db);
// Opens the index part of an open database; on failure falls back to the
// Physical Index alone and leaves DbError (12, 5) set.  Returns 1 or -1.
int db_open_index_part(DbHandle* db);
// Flushes and closes the index part (9 on failure) and releases every index
// handle, the Physical Index's too.
int db_close_index_part(DbHandle* db);
// Makes an index handle from a definition key; null with DbError on failure.
IndexHandle* db_make_index(DbHandle* db, const uint8_t* key, int length, int number);
void db_free_index(IndexHandle* index);
IndexHandle* db_physical(DbHandle* db);
bool db_same_name(const std::string& a, const std::string& b);
// Creates a fresh index file holding only the Physical Index definition
// (20, 9, 5); a file that could not receive it is deleted again.
int db_create_index_file(const char* path, int block_size);
// Tree failures of a key insert: 9 (the key the tree refuses too).
int db_tree_error();
