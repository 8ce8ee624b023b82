// The record database: databases addressed by name, their indexes, records
// and the one numbered error code.
//
// A database is a pair of files with one base name: the data file ".DB"
// holding the records, and the index file ".IDX", one B+-tree holding the
// index definitions, every index's entries and the data file's free-space
// map.  Records are lists of NUL-terminated text values, one per field.
//
// Results (db/dberror.h): DB_OK (or a handle) for success, -1 (or null) for
// failure with DbError set; positions are results too: DB_BEFORE_FIRST,
// DB_AFTER_LAST.  Every operation but db_set_progress sets DbError to 0 when
// it starts.
#pragma once

#include <cstdint>

#include "db/dberror.h"

struct DbHandle;
struct IndexHandle;

// A record's data is at most this many bytes: its slot's length word is a
// signed 16-bit number (db/datafile.h).
constexpr int DB_MAX_RECORD = INT16_MAX;
constexpr const char* DB_PHYSICAL_INDEX = "Physical Index";

// ---- databases ------------------------------------------------------------------------
// Creates the buffer pool (count 0 -> 5, size 0 -> 512, count < 4 -> 4,
// size < 26 -> 512) and arranges for db_shutdown at program exit.
int db_init(int count, int size);
int db_shutdown();
// The number of buffers in the pool; -1 (9) when there is no pool.
int db_buffer_count();
// Grows or shrinks the pool to count buffers (between 4 and 32,767).  A
// dropped buffer's changed block is written first; one that is fixed or
// cannot be written stays.  The count reached, or -1 (9: no pool, or no
// memory for the first buffer added).
int db_set_buffer_count(int count);
// fields: null-terminated list of field names.  block_size 0 means 512.
DbHandle* db_create(const char* name, int block_size, const char* const* fields);
DbHandle* db_open(const char* name);
// Opened for reading only: both files are opened read-only and nothing is
// ever written to them, also when it is closed; operations that would change
// them fail (7, 9).
DbHandle* db_open_read_only(const char* name);
int db_close(DbHandle* db);
// Makes the index file whole on disk: the pages changed since the last flush
// and the tree header, which takes the in-use mark away, so that a program
// killed from now until the next change leaves a database that opens with
// its indexes.  Nothing is written when nothing changed.  1, or -1 (1, 9).
int db_flush(DbHandle* db);
// The same, but only when the oldest change not yet flushed is at least
// age_ms old (1 when nothing was due).
int db_flush_older(DbHandle* db, int age_ms);
int db_destroy(const char* name);
int db_rename(const char* old_name, const char* new_name);
IndexHandle* db_index(DbHandle* db, const char* name);
int db_field_count(DbHandle* db);
// The field names in order, or null for a stale handle.
const char* const* db_field_names(DbHandle* db);

// ---- records ----------------------------------------------------------------------------
// values: field_count values.  index (or null) is put on the new record.
int db_add(DbHandle* db, IndexHandle* index, const char* const* values);
int ix_find(DbHandle* db, IndexHandle* index, const char* const* values);
int ix_matches(DbHandle* db, IndexHandle* index, const char* const* values);
int ix_matches_prefix(DbHandle* db, IndexHandle* index, const char* const* values);
int ix_first(DbHandle* db, IndexHandle* index);
int ix_last(DbHandle* db, IndexHandle* index);
int ix_next(DbHandle* db, IndexHandle* index);
int ix_prev(DbHandle* db, IndexHandle* index);
// fields: field_count + 1 slots; values beyond what the buffer held are null.
// The values lie one after another in buffer, each ended by its NUL, so the
// next value's pointer tells where a value ends.
int ix_read(DbHandle* db, IndexHandle* index, char** fields, char* buffer, int size);
int ix_record_length(DbHandle* db, IndexHandle* index, int* length);
int ix_update(DbHandle* db, IndexHandle* index, const char* const* values);
int ix_delete(DbHandle* db, IndexHandle* index);
int ix_mark(DbHandle* db, IndexHandle* index);
int ix_goto_mark(DbHandle* db, IndexHandle* index);
// The record address the index stands on (1), or its state; -1 on failure.
int ix_current(DbHandle* db, IndexHandle* index, int32_t* address);
// The number of key fields K of the index (F for the Physical Index), or -1.
int ix_key_count(DbHandle* db, IndexHandle* index);
// The key the index stands on, without reading its record: its key values
// one after another, each ended by its NUL, into buffer (cut at size bytes);
// *length gets the whole key's length.  DB_ON_RECORD, the index's state, or -1
// (the Physical Index has no keys: 23).
int ix_read_key(DbHandle* db, IndexHandle* index, char* buffer, int size, int* length);
// Reads the record whose slot is at address (a reference kept from
// ix_current), as ix_read does.  1, or -1 (7 when no record starts there).
int db_read_at(DbHandle* db, int32_t address, char** fields, char* buffer, int size);

// ---- building -------------------------------------------------------------------------
// Called with the running number of the record just handled (from 1).
using DbProgress = void (*)(int32_t record_number);
DbProgress db_set_progress(DbProgress progress);
// key_fields: null-terminated list of field names.
int db_add_index(DbHandle* db, const char* name, const char* const* key_fields);
int db_new_index_file(DbHandle* db, int block_size, int replace);
// index_name null: storage order.  block_size 0: the source's.
int db_copy(const char* source, const char* target, const char* index_name, int block_size);
