// Databases: create, open, close, destroy and rename by name, their index
// handles, the engine's pool and the one error code.
//
// A database open in this program is locked against other programs: both of
// its files carry a DOS region lock over their whole length while it is open.
#include "db/database.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/dos/dos.h"

#include "db/blockfile_internal.h"
#include "db/btree.h"
#include "db/btree_internal.h"
#include "db/database_internal.h"
#include "db/dbname.h"
#include "db/dos_record.h"

namespace {

// db_init applies these: a count or size of 0 takes the default, a count below 4 is raised to 4,
// but a size below 26 becomes 512 and not 26. So db_init(2, 20) makes 4 buffers of 512 bytes.
constexpr int DEFAULT_COUNT = 5;
constexpr int DEFAULT_SIZE = 512;
constexpr int MIN_COUNT = 4;
constexpr int MIN_SIZE = 26;
// The probe in locked_elsewhere and the locks held while a database is open must cover the same
// range, or they would not collide.
constexpr uint32_t LOCK_OFFSET = 0;
constexpr uint32_t LOCK_LENGTH = 0xFFFFFFFFu;

// The handles now open. A handle is live exactly while it stands here, so it must leave the list
// before its record is freed.
std::vector<DbHandle*> g_databases;
// One buffer shared by all databases and sized to a pool buffer when a database is opened.
// db_build_key, db_build_record_key and load_definitions overwrite it, so a key in it lasts until
// the next of these calls.
std::vector<uint8_t> g_key_buffer;
bool g_exit_arranged = false;


void shutdown_at_exit() { db_shutdown(); }

// A steady clock, so that setting the system time cannot make a mark look older or younger in
// db_flush_older.
int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Writes what changed since the mark and then the header, which clears it.
int flush_marked(DbHandle* db) {
    if (!db->in_use_marked || !db->definitions) return 1;
    if (tree_flush(db->definitions) != 1) return db_fail(DBERR_INDEX_FILE);
    // Cleared after a successful flush alone: a failed one leaves the flag set, and the next call
    // tries again.
    db->in_use_marked = false;
    return 1;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Paths of a name without touching the caller's string.
bool make_paths(const char* name, char* data_path, char* index_path) {
    // The path makers take a writable buffer, so they get this copy; a null name is treated as an
    // empty one.
    std::string copy = name ? name : "";
    return db_data_path(copy.data(), data_path, DB_PATH_SIZE) &&
           (!index_path || db_index_path(copy.data(), index_path, DB_PATH_SIZE));
}

// The comparison is byte for byte, so two spellings of a name count as one open database just when
// db_data_path makes the same path of them.
bool name_open(const char* data_path) {
    for (DbHandle* db : g_databases)
        if (db->data_path == data_path) return true;
    return false;
}

// True when another program holds the file locked.
bool locked_elsewhere(const char* path) {
    // A file that cannot be opened counts as not locked, which lets db_create go on when the file
    // does not exist yet. Callers ask name_open first, so that a database open in this program is
    // reported as open and not as held elsewhere.
    int handle = -1;
    if (dos_open(path, DOS_OPEN_READ, &handle) != DOSERR_NONE) return false;
    int error = dos_lock(handle, LOCK_OFFSET, LOCK_LENGTH);
    dos_close(handle);
    return error == DOSERR_LOCK_VIOLATION;
}

int index_file_handle(TreeCursor* cursor) { return cursor->tree->file->file; }

// True when the index file carries the in-use mark (or cannot be read as far).
bool carries_in_use_mark(const char* path) {
    int handle = -1;
    if (dos_open(path, DOS_OPEN_READ, &handle) != DOSERR_NONE) return false;
    uint8_t bytes[IN_USE_OFFSET + IN_USE_BYTES] = {};
    size_t done = 0;
    dos_read(handle, bytes, sizeof bytes, &done);
    dos_close(handle);
    // A file that cannot be opened, or that ends before the last byte of the mark, gives false
    // here and is left for the tree's own opening to judge.
    return done == sizeof bytes && std::memcmp(bytes + IN_USE_OFFSET, IN_USE_MARK, IN_USE_BYTES) == 0;
}

// Builds the index numbered 0, whose key is all fields in record order. No cursor is opened for
// it, and the caller owns it until it is put into db->indexes.
IndexHandle* make_physical(DbHandle* db) {
    IndexHandle* index = make_record<IndexHandle>();
    if (!index) return nullptr;
    index->number = 0;
    index->name = DB_PHYSICAL_INDEX;
    index->db = db;
    for (int i = 0; i < db->data.field_count; ++i) index->key_fields.push_back(i);
    return index;
}

// Clearing the list makes a second call harmless: db_close calls this after db_close_index_part
// has already emptied it.
void release_indexes(DbHandle* db) {
    for (IndexHandle* index : db->indexes) db_free_index(index);
    db->indexes.clear();
}

}  // namespace

// ---- shared -----------------------------------------------------------------------------

bool db_live(const DbHandle* db) {
    // Looks the pointer up without reading through it, so a handle that was closed, and its record
    // freed, can still be tested.
    return db && std::find(g_databases.begin(), g_databases.end(), db) != g_databases.end();
}

bool db_check_handles(DbHandle* db, IndexHandle* index) {
    // The database must be found live before its index list is read; the index pointer too is just
    // compared, not followed.
    if (!db_live(db)) return db_fail(DBERR_BAD_DB_HANDLE), false;
    if (!index || std::find(db->indexes.begin(), db->indexes.end(), index) == db->indexes.end())
        return db_fail(DBERR_BAD_INDEX_HANDLE), false;
    return true;
}

bool db_ensure_pool() { return tree_pool_exists() || db_init(DEFAULT_COUNT, DEFAULT_SIZE) == DB_OK; }

std::vector<uint8_t>& db_key_buffer() { return g_key_buffer; }

bool db_same_name(const std::string& a, const std::string& b) {
    // Equal sizes are settled first, as the loop indexes both strings by the length of a. Case is
    // ignored for A to Z alone.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

int db_tree_error() { return DBERR_INDEX_FILE; }

namespace {

struct KeyValue {
    const char* text;  // null: no value, and none after it
    size_t length;
};

// Lays out a key: the index number, then each value and its NUL up to the
// first null value; its length, or -1 when it does not fit key_size bytes.
template <class ValueAt>
int put_key(int number, int count, ValueAt value_at, uint8_t* key, size_t key_size) {
    // For number 2 and the values "AB", "C", null the key is the byte 2, A, B, NUL, C, NUL: length
    // 6. An empty value still leaves its NUL, while a null one leaves nothing, so a null first
    // value gives a key of length 1. The buffer must have room for at least the number byte, which
    // is written unchecked.
    size_t length = 0;
    key[length++] = static_cast<uint8_t>(number);
    for (int i = 0; i < count; ++i) {
        const KeyValue value = value_at(i);
        if (!value.text) break;
        // The 1 is for the NUL, and an exact fit is allowed. In the example above "C" needs 4 + 1
        // + 1 = 6 bytes: it fits a key_size of 6 and gives -1 for 5.
        if (length + value.length + 1 > key_size) return -1;
        std::memcpy(key + length, value.text, value.length);
        length += value.length;
        key[length++] = 0;
    }
    return static_cast<int>(length);
}

}  // namespace

// The key is left in g_key_buffer and its length returned. Values are read in order up to the
// first null, so an array that ends in a null may be shorter than count.
int db_build_key(const IndexHandle* index, const char* const* values, int count) {
    auto value_at = [values](int i) { return KeyValue{values[i], values[i] ? std::strlen(values[i]) : 0}; };
    int length = put_key(index->number, count, value_at, g_key_buffer.data(), g_key_buffer.size());
    return length < 0 ? db_fail(DBERR_KEY_TOO_LONG) : length;
}

// Values follow the order of key_fields, not that of the record: with key_fields 2, 0 and the
// fields "a", "b", "c" the key holds "c" and then "a". The key goes to the caller's buffer, so
// g_key_buffer is left alone, and a key that does not fit gives -1 without setting DbError.
int db_record_key_into(const IndexHandle* index, const char* const* fields, const uint32_t* lengths, int field_count,
                       uint8_t* key, size_t key_size) {
    const std::vector<int>& key_fields = index->key_fields;
    auto value_at = [&](int i) {
        const int field = key_fields[static_cast<size_t>(i)];
        // A field the record does not have counts as null and so ends the key. With key_fields 2,
        // 0 and a field_count of 2 just the number byte is left, though field 0 has a value.
        const char* text = field < field_count ? fields[field] : nullptr;
        return KeyValue{text, !text ? 0 : lengths ? lengths[field] : std::strlen(text)};
    };
    return put_key(index->number, static_cast<int>(key_fields.size()), value_at, key, key_size);
}

int db_build_record_key(const IndexHandle* index, const std::vector<const char*>& fields) {
    int length = db_record_key_into(index, fields.data(), nullptr, static_cast<int>(fields.size()), g_key_buffer.data(),
                                    g_key_buffer.size());
    return length < 0 ? db_fail(DBERR_KEY_TOO_LONG) : length;
}

// The pointers point into the given string and hold as long as it is neither changed nor
// destroyed. The bytes a b NUL NUL c NUL split into 4 fields give "ab", "", "c" and null.
std::vector<const char*> db_split(const std::string& bytes, int field_count) {
    std::vector<const char*> fields(static_cast<size_t>(field_count), nullptr);
    size_t at = 0;
    for (int i = 0; i < field_count && at < bytes.size(); ++i) {
        size_t nul = bytes.find('\0', at);
        // Bytes without a closing NUL are not a value; their field and those after it stay null.
        if (nul == std::string::npos) break;
        fields[static_cast<size_t>(i)] = bytes.c_str() + at;
        at = nul + 1;
    }
    return fields;
}

int db_mark_in_use(DbHandle* db) {
    // Marking again does nothing, so marked_ms keeps the time of the first mark since the last
    // flush, from which db_flush_older counts.
    if (!db->definitions || db->in_use_marked) return 1;
    int handle = index_file_handle(db->definitions);
    size_t done = 0;
    // The mark is written through the file handle directly, not through the pool. If it is still
    // in the file at the next opening, db_open_index_part refuses the index file and falls back to
    // the Physical Index.
    if (dos_seek(handle, IN_USE_OFFSET, DOS_SEEK_SET, nullptr) != DOSERR_NONE ||
        dos_write(handle, IN_USE_MARK, IN_USE_BYTES, &done) != DOSERR_NONE || done != IN_USE_BYTES)
        return db_fail(DBERR_INDEX_FILE);
    db->in_use_marked = true;
    db->marked_ms = steady_ms();
    return 1;
}

IndexHandle* db_physical(DbHandle* db) {
    for (IndexHandle* index : db->indexes)
        if (index->number == 0) return index;
    return nullptr;
}

// Drops the result of closing the cursor, and does not take the handle out of db->indexes; that is
// left to the caller. db_close_index_part closes the cursor itself, as it has to report a failure.
void db_free_index(IndexHandle* index) {
    if (index->cursor) tree_close(index->cursor);
    free_record(index);
}

// Turns a definition's key into a handle that is not yet in db->indexes: the caller inserts it and
// owns it until then. Null comes with DbError set, either to no memory, to damage, or to a failure
// of the index file.
IndexHandle* db_make_index(DbHandle* db, const uint8_t* key, int length, int number) {
    // key: 0x00, name, NUL, each key field name and its NUL.
    const char* text = reinterpret_cast<const char*>(key);
    std::vector<std::string> parts;
    // Starts behind the leading 0x00. The key 0x00, BYNAME, NUL, LAST, NUL gives the parts
    // "BYNAME" and "LAST": an index name and one key field.
    int at = 1;
    while (at < length) {
        const void* nul = std::memchr(text + at, 0, static_cast<size_t>(length - at));
        // Each part must end in a NUL inside the key, so the search is bounded by length and a
        // cut-off last part means damage.
        if (!nul) return db_fail(DBERR_INDEX_DAMAGED), nullptr;
        int end = static_cast<int>(static_cast<const char*>(nul) - text);
        parts.emplace_back(text + at, static_cast<size_t>(end - at));
        at = end + 1;
    }
    if (parts.empty() || number < 0 || number > MAX_INDEX_NUMBER) return db_fail(DBERR_INDEX_DAMAGED), nullptr;
    // Number 0 takes just its name from the definition; its key fields are all those of the
    // record, whatever parts follow.
    if (number == 0) {
        IndexHandle* physical = make_physical(db);
        if (!physical) return db_fail(DBERR_NO_MEMORY), nullptr;
        physical->name = parts[0];
        return physical;
    }
    if (parts.size() < 2) return db_fail(DBERR_INDEX_DAMAGED), nullptr;
    IndexHandle* index = make_record<IndexHandle>();
    if (!index) return db_fail(DBERR_NO_MEMORY), nullptr;
    index->number = number;
    index->name = parts[0];
    index->db = db;
    for (size_t i = 1; i < parts.size(); ++i) {
        int field = -1;
        // The first field whose name matches wins, and the loop then stops as field is no longer
        // negative.
        for (int f = 0; f < db->data.field_count && field < 0; ++f)
            if (db_same_name(parts[i], db->data.names[static_cast<size_t>(f)])) field = f;
        if (field < 0) {
            free_record(index);
            return db_fail(DBERR_INDEX_DAMAGED), nullptr;
        }
        index->key_fields.push_back(field);
    }
    // Opened last, so that the failures before it have just the record to free. Each index made
    // here has its own cursor on the shared index file, and so its own position.
    index->cursor = tree_open(db->index_path.c_str(), key_compare_folding);
    if (!index->cursor) {
        free_record(index);
        return db_fail(tree_status().kind == TREE_NO_MEMORY ? DBERR_NO_MEMORY : DBERR_INDEX_FILE), nullptr;
    }
    return index;
}

namespace {

// Sets the pointer to null, so closing again does nothing, and touches result just on failure, so
// that an earlier failure is not lost.
void close_cursor(TreeCursor** cursor, int* result) {
    if (*cursor && tree_close(*cursor) != 1) *result = db_fail(DBERR_INDEX_FILE);
    *cursor = nullptr;
}

// Gives up the index part: every cursor closed, the Physical Index alone.
int fall_back(DbHandle* db, int code) {
    release_indexes(db);
    int ignored = 1;
    close_cursor(&db->space, &ignored);
    close_cursor(&db->definitions, &ignored);
    // The empty path is also the sign of a lost index part: db_index then reports damage instead
    // of an unknown index.
    db->index_path.clear();
    db->in_use_marked = false;
    IndexHandle* physical = make_physical(db);
    if (!physical) return db_fail(DBERR_NO_MEMORY);
    db->indexes.push_back(physical);
    // Set last, so that DbError tells why the index part was given up and not what went wrong
    // while closing it.
    return db_fail(code);
}

// The walk over the definitions; DBERR_NONE or the failure.
int load_definitions(DbHandle* db) {
    TreeCursor* cursor = db->definitions;
    std::vector<uint8_t>& key = g_key_buffer;
    bool physical = false;
    for (;;) {
        int32_t number = 0;
        int state = tree_next(cursor, &number);
        if (state == TREE_AFTER_LAST) break;
        if (state != TREE_ON_ENTRY) return DBERR_INDEX_DAMAGED;
        int length = 0;
        if (tree_key_length(cursor, &length) != 1 || length < 1) return DBERR_INDEX_DAMAGED;
        // The key must fit the shared buffer before it is read; a longer one is taken as damage.
        if (length > static_cast<int>(key.size())) return DBERR_INDEX_DAMAGED;
        if (tree_read_key(cursor, key.data(), static_cast<int>(key.size())) != 1) return DBERR_INDEX_DAMAGED;
        // The walk ends at the first key of another kind, so it relies on the definitions standing
        // together at the front of the tree.
        if (key[0] != KEY_DEFINITION) break;
        for (IndexHandle* other : db->indexes)
            if (other->number == number) return DBERR_INDEX_DAMAGED;
        IndexHandle* index = db_make_index(db, key.data(), length, number);
        // db_make_index has set DbError; lack of memory is passed on as such, and its other
        // failures count as damage.
        if (!index) return DbError == DBERR_NO_MEMORY ? DBERR_NO_MEMORY : DBERR_INDEX_DAMAGED;
        physical = physical || number == 0;
        // Inserting at the front reverses the tree's order: definitions read as A, B, C stand as
        // C, B, A in the list.
        db->indexes.insert(db->indexes.begin(), index);
    }
    // An index file without a definition numbered 0 counts as damaged, even if all its other
    // definitions were read.
    return physical ? DBERR_NONE : DBERR_INDEX_DAMAGED;
}

}  // namespace

// Returns 1, -1 after a fall-back (DbError set), or -2 when another
// program holds the index file.
int db_open_index_part(DbHandle* db) {
    char data_copy[DB_PATH_SIZE];
    char index_path[DB_PATH_SIZE];
    std::snprintf(data_copy, sizeof data_copy, "%s", db->data_path.c_str());
    std::snprintf(index_path, sizeof index_path, "%s", data_copy);
    if (!db_set_extension(index_path, sizeof index_path, ".IDX")) return fall_back(db, DBERR_BAD_NAME);
    // Set before the definitions are loaded, because db_make_index opens its cursors by this path;
    // fall_back empties it again.
    db->index_path = index_path;
    // Tested before the tree is opened: a mark in the file means its changes were not flushed to
    // the end, so its pages are not used.
    if (carries_in_use_mark(index_path)) return fall_back(db, DBERR_INDEX_DAMAGED);
    db->definitions = db->read_only ? tree_open_read_only(index_path, key_compare_folding)
                                    : tree_open(index_path, key_compare_folding);
    if (!db->definitions)
        return fall_back(db, tree_status().kind == TREE_NO_MEMORY ? DBERR_NO_MEMORY : DBERR_INDEX_DAMAGED);
    // A lock violation alone stops the opening; other errors of the lock call are let pass.
    if (dos_lock(index_file_handle(db->definitions), LOCK_OFFSET, LOCK_LENGTH) == DOSERR_LOCK_VIOLATION) {
        fall_back(db, DBERR_IN_USE_ELSEWHERE);
        return -2;
    }
    // A second cursor on the same file that compares keys byte by byte, while the one for the
    // definitions folds case.
    db->space = tree_open(index_path, key_compare_binary);
    if (!db->space) return fall_back(db, tree_status().kind == TREE_NO_MEMORY ? DBERR_NO_MEMORY : DBERR_INDEX_DAMAGED);
    int code = load_definitions(db);
    if (code != DBERR_NONE) return fall_back(db, code);
    return 1;
}

int db_close_index_part(DbHandle* db) {
    int result = 1;
    // Flushed while the cursors are still open. A failure is noted, but the closing goes on, so
    // that nothing stays allocated or open.
    if (db->definitions && tree_flush(db->definitions) != 1) result = db_fail(DBERR_INDEX_FILE);
    for (IndexHandle* index : db->indexes) {
        close_cursor(&index->cursor, &result);
        free_record(index);
    }
    db->indexes.clear();
    close_cursor(&db->space, &result);
    close_cursor(&db->definitions, &result);
    db->index_path.clear();
    db->in_use_marked = false;
    return result;
}

// ---- the pool ---------------------------------------------------------------------------

int db_init(int count, int size) {
    DbError = 0;
    if (!g_exit_arranged) {
        // Arranged once per program, however often the pool is made and shut down again.
        std::atexit(shutdown_at_exit);
        g_exit_arranged = true;
    }
    if (count == 0) count = DEFAULT_COUNT;
    if (size == 0) size = DEFAULT_SIZE;
    if (count < MIN_COUNT) count = MIN_COUNT;
    if (size < MIN_SIZE) size = DEFAULT_SIZE;
    if (tree_pool_exists()) return db_fail(DBERR_INITIALIZED);
    if (tree_pool_create(size, count) != 1) return db_fail(DBERR_INDEX_FILE);
    return 1;
}

int db_buffer_count() {
    DbError = 0;
    const int count = tree_pool_exists() ? tree_buffer_count() : -1;
    return count < 0 ? db_fail(DBERR_INDEX_FILE) : count;
}

int db_set_buffer_count(int count) {
    DbError = 0;
    BufferPool* pool = tree_pool();
    if (pool == nullptr) return db_fail(DBERR_INDEX_FILE);
    // Requests outside the range are moved to its nearest end, at most 32767, rather than refused.
    count = std::clamp(count, POOL_MIN_BUFFERS, static_cast<int>(INT16_MAX));
    const int now = pool_buffer_count(pool);
    if (count > now && pool_grow(pool, count - now) == 0) return db_fail(DBERR_INDEX_FILE);
    if (count < now) pool_shrink(pool, now - count);
    // Read back from the pool, so the caller learns the count in force and not the one asked for.
    return pool_buffer_count(pool);
}

int db_shutdown() {
    DbError = 0;
    int result = 1;
    int first_error = 0;
    // db_close takes a live handle off the list even when it reports an error, which is what ends
    // this loop. The database opened last is closed first.
    while (!g_databases.empty()) {
        if (db_close(g_databases.back()) != DB_OK) {
            result = -1;
            // Each db_close resets DbError, so the first failure is kept aside and put back at the
            // end.
            if (!first_error) first_error = DbError;
        }
    }
    // The pool goes after the databases, whose closing still flushes pages through it.
    if (tree_pool_exists() && tree_shutdown() != 1) {
        result = -1;
        if (!first_error) first_error = DBERR_INDEX_FILE;
    }
    DbError = first_error;
    return result;
}

// ---- databases ----------------------------------------------------------------------------

DbHandle* db_create(const char* name, int block_size, const char* const* fields) {
    DbError = 0;
    if (!db_ensure_pool()) return nullptr;
    DbError = 0;
    char data_path[DB_PATH_SIZE], index_path[DB_PATH_SIZE];
    if (!make_paths(name, data_path, index_path)) return db_fail(DBERR_BAD_NAME), nullptr;
    if (name_open(data_path)) return db_fail(DBERR_OPEN), nullptr;
    if (locked_elsewhere(data_path)) return db_fail(DBERR_IN_USE_ELSEWHERE), nullptr;
    if (data_create(data_path, fields) != 1) return nullptr;
    if (db_create_index_file(index_path, block_size) != 1) {
        // Without its index file the new data file is removed again, so that a failed create
        // leaves no half database behind.
        dos_delete(data_path);
        return nullptr;
    }
    return db_open(name);
}

namespace {

DbHandle* open_database(const char* name, bool read_only) {
    DbError = 0;
    if (!db_ensure_pool()) return nullptr;
    DbError = 0;
    char data_path[DB_PATH_SIZE];
    if (!make_paths(name, data_path, nullptr)) return db_fail(DBERR_BAD_NAME), nullptr;
    if (name_open(data_path)) return db_fail(DBERR_OPEN), nullptr;
    // The key buffer follows the pool's buffer size, which may differ if the pool was shut down
    // and made anew since the last opening.
    size_t key_size = static_cast<size_t>(tree_pool_buffer_size());
    if (g_key_buffer.size() != key_size) g_key_buffer.assign(key_size, 0);
    DbHandle* db = make_record<DbHandle>();
    if (!db) return db_fail(DBERR_NO_MEMORY), nullptr;
    db->data_path = data_path;
    db->read_only = read_only;
    if (data_open(data_path, &db->data, read_only) != 1) {
        free_record(db);
        return nullptr;
    }
    if (dos_lock(db->data.handle, LOCK_OFFSET, LOCK_LENGTH) == DOSERR_LOCK_VIOLATION) {
        data_close(&db->data);
        free_record(db);
        return db_fail(DBERR_IN_USE_ELSEWHERE), nullptr;
    }
    g_databases.push_back(db);
    // Only -2 stops the opening. After -1 the handle is returned all the same, with the Physical
    // Index alone and DbError telling why, so a caller should look at DbError even when the result
    // is not null.
    if (db_open_index_part(db) == -2) {
        // fall_back has put a Physical Index into the list, which has to be freed along with the
        // rest.
        release_indexes(db);
        data_close(&db->data);
        g_databases.erase(std::find(g_databases.begin(), g_databases.end(), db));
        free_record(db);
        return db_fail(DBERR_IN_USE_ELSEWHERE), nullptr;
    }
    return db;
}

}  // namespace

DbHandle* db_open(const char* name) { return open_database(name, false); }

DbHandle* db_open_read_only(const char* name) { return open_database(name, true); }

int db_close(DbHandle* db) {
    DbError = 0;
    if (!db_live(db)) return db_fail(DBERR_BAD_DB_HANDLE);
    // Holds the first failure. All steps are carried out regardless, so the handle is gone after a
    // return of -1 too and must not be closed again.
    int error = 0;
    if (db_close_index_part(db) != 1) error = DbError;
    release_indexes(db);
    if (data_close(&db->data) != 1 && !error) error = DbError;
    g_databases.erase(std::find(g_databases.begin(), g_databases.end(), db));
    free_record(db);
    DbError = error;
    return error ? -1 : 1;
}

int db_flush(DbHandle* db) {
    DbError = 0;
    if (!db_live(db)) return db_fail(DBERR_BAD_DB_HANDLE);
    return flush_marked(db);
}

int db_flush_older(DbHandle* db, int age_ms) {
    DbError = 0;
    if (!db_live(db)) return db_fail(DBERR_BAD_DB_HANDLE);
    // With a mark set at 10000 ms and an age_ms of 2000, a call at 11500 writes nothing and
    // returns 1, while one at 12000 flushes.
    if (!db->in_use_marked || steady_ms() - db->marked_ms < age_ms) return 1;
    return flush_marked(db);
}

int db_destroy(const char* name) {
    DbError = 0;
    char data_path[DB_PATH_SIZE], index_path[DB_PATH_SIZE];
    if (!make_paths(name, data_path, index_path)) return db_fail(DBERR_BAD_NAME);
    if (name_open(data_path)) return db_fail(DBERR_OPEN);
    if (locked_elsewhere(data_path)) return db_fail(DBERR_IN_USE_ELSEWHERE);
    int result = 1;
    // Both files are tried even if the first fails. If just the index file is missing, the data
    // file is deleted and the result is still a failure.
    if (dos_delete(data_path) != DOSERR_NONE) result = db_fail(DBERR_FILE);
    if (dos_delete(index_path) != DOSERR_NONE) result = db_fail(DBERR_FILE);
    return result;
}

int db_rename(const char* old_name, const char* new_name) {
    DbError = 0;
    char old_data[DB_PATH_SIZE], old_index[DB_PATH_SIZE], new_data[DB_PATH_SIZE], new_index[DB_PATH_SIZE];
    bool made_old = make_paths(old_name, old_data, old_index);
    bool made_new = make_paths(new_name, new_data, new_index);
    // A path is looked at only if it could be made. An open or locked database is thus reported
    // ahead of a bad name on the other side.
    if ((made_old && name_open(old_data)) || (made_new && name_open(new_data))) return db_fail(DBERR_OPEN);
    if ((made_old && locked_elsewhere(old_data)) || (made_new && locked_elsewhere(new_data)))
        return db_fail(DBERR_IN_USE_ELSEWHERE);
    if (!made_old || !made_new) return db_fail(DBERR_BAD_NAME);
    if (dos_rename(old_data, new_data) != DOSERR_NONE) return db_fail(DBERR_RENAME);
    if (dos_rename(old_index, new_index) != DOSERR_NONE) {
        // Undoes the first rename, so that both files keep the same name; the result reported is
        // the failure of the second.
        dos_rename(new_data, old_data);
        return db_fail(DBERR_RENAME);
    }
    return 1;
}

IndexHandle* db_index(DbHandle* db, const char* name) {
    DbError = 0;
    if (!db_live(db)) return db_fail(DBERR_BAD_DB_HANDLE), nullptr;
    for (IndexHandle* index : db->indexes)
        if (db_same_name(index->name, name ? name : "")) return index;
    // Tells an index part that was given up, whose path is empty, from a name that is simply not
    // there.
    return db_fail(db->index_path.empty() ? DBERR_INDEX_DAMAGED : DBERR_NO_SUCH_INDEX), nullptr;
}

int db_field_count(DbHandle* db) {
    DbError = 0;
    if (!db_live(db)) return db_fail(DBERR_BAD_DB_HANDLE);
    return db->data.field_count;
}

// The table belongs to the database and must not be used after db_close. Unlike its neighbours
// this call leaves DbError as it was, even for a handle that is not open.
const char* const* db_field_names(DbHandle* db) {
    if (!db_live(db)) return nullptr;
    return db->data.name_table.data();
}
