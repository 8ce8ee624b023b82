// Record operations through an index: adding, finding, walking, reading,
// changing and deleting records, and marks.
//
// A B-tree index moves through the index file with its own cursor; after
// every step that lands on an entry, the entry's first key byte tells whether
// the walk is still inside this index.  The Physical Index walks the data
// file in storage order.
#include <algorithm>
#include <cstring>
#include <vector>

#include "db/btree.h"
#include "db/database.h"
#include "db/database_internal.h"

namespace {

// Index number 0 has no key order: its place is kept in index->position, a data file address, so
// callers branch on this before they use the tree cursor.
bool is_physical(const IndexHandle* index) { return index->number == 0; }

// The first key byte of the cursor's entry; -1 when it cannot be read.
int entry_index_number(TreeCursor* cursor) {
    uint8_t first = 0;
    if (tree_read_key(cursor, &first, 1) != 1) return -1;
    return first;
}

// The state of an index whose cursor has landed on an entry: DB_ON_RECORD inside the
// index, -2 or -3 when the entry belongs to an index before or after it.
int landed(IndexHandle* index) {
    int number = entry_index_number(index->cursor);
    // A failed key read leaves index->state as it was; only a byte that was read can change it.
    if (number < 0) return db_fail(DBERR_INDEX_FILE);
    if (number == index->number) return index->state = DB_ON_RECORD;
    return index->state = number < index->number ? DB_BEFORE_FIRST : DB_AFTER_LAST;
}

// The cursor's own position as the index's state.
int state_from_cursor(IndexHandle* index) {
    int state = tree_current(index->cursor, nullptr);
    if (state == TREE_ON_ENTRY) return landed(index);
    if (state == -1) return db_fail(DBERR_INDEX_FILE);
    // Off an entry, the tree's own result is stored unchanged as the index's state, so the tree's
    // off-entry codes must keep the same values as DB_BEFORE_FIRST and DB_AFTER_LAST.
    return index->state = state;
}

// The record the index stands on: DB_ON_RECORD and its address, the index's state, or -1.
int current_record(IndexHandle* index, int32_t* address) {
    if (index->state != DB_ON_RECORD) return index->state;
    if (is_physical(index)) {
        if (index->position == 0) return db_fail(DBERR_NO_CURRENT);
        *address = index->position;
        return DB_ON_RECORD;
    }
    // The stored state is only what was last known, so the cursor is asked again and landed()
    // rechecks the index number. The address can be filled although the result is not
    // DB_ON_RECORD, so test the result before using it.
    int state = tree_current(index->cursor, address);
    if (state == -1) return db_fail(DBERR_INDEX_FILE);
    if (state != TREE_ON_ENTRY) return index->state = state;
    return landed(index);
}

int first(DbHandle* db, IndexHandle* index) {
    if (is_physical(index)) {
        int result = data_first(&db->data, &index->position);
        if (result == -1) return -1;
        return index->state = result;
    }
    // The search key is the index number alone, one byte, which sorts before every longer key
    // starting with that byte. For index 3 it lands on the first entry of index 3 or, if that is
    // empty, on one of a later index, which landed() reports and the last line turns into
    // DB_AFTER_LAST.
    uint8_t key = static_cast<uint8_t>(index->number);
    int found = tree_search(index->cursor, &key, 1);
    if (found == -1) return db_fail(DBERR_INDEX_FILE);
    if (found == TREE_AFTER_LAST) return index->state = DB_AFTER_LAST;
    int state = landed(index);
    return state == DB_ON_RECORD ? DB_ON_RECORD : state == -1 ? -1 : (index->state = DB_AFTER_LAST);
}

int last(IndexHandle* index) {
    // There is no direct way to seek the end of one index, so the search goes to where the next
    // number would begin and takes one step back. For index 3 it seeks byte 4, then steps to the
    // last entry starting with 3; if index 3 is empty the step lands on a lower number and the
    // state becomes DB_BEFORE_FIRST.
    uint8_t key = static_cast<uint8_t>(index->number + 1);
    if (tree_search(index->cursor, &key, 1) == -1) return db_fail(DBERR_INDEX_FILE);
    int32_t ignored = 0;
    int state = tree_prev(index->cursor, &ignored);
    if (state == -1) return db_fail(DBERR_INDEX_FILE);
    if (state != TREE_ON_ENTRY) return index->state = DB_BEFORE_FIRST;
    state = landed(index);
    return state == DB_ON_RECORD ? DB_ON_RECORD : state == -1 ? -1 : (index->state = DB_BEFORE_FIRST);
}

// Compares key fields of the current entry with values, without regard to
// letter case; prefix: empty values match anything, others their length.
int matches(DbHandle* db, IndexHandle* index, const char* const* values, bool prefix) {
    // Returns 1 for a match, 0 for none and -1 on error. It reads the entry under the cursor
    // without moving it, but overwrites the shared key buffer.
    if (index->state != DB_ON_RECORD || is_physical(index)) return db_fail(DBERR_NO_CURRENT);
    std::vector<uint8_t>& key = db_key_buffer();
    int length = 0;
    int state = tree_key_length(index->cursor, &length);
    if (state == -1) return db_fail(DBERR_INDEX_FILE);
    if (state != TREE_ON_ENTRY) return db_fail(DBERR_NO_CURRENT);
    // The length is checked against the buffer first, because the text below is built from that
    // many bytes of it.
    if (length > static_cast<int>(key.size()) ||
        tree_read_key(index->cursor, key.data(), static_cast<int>(key.size())) != 1)
        return db_fail(DBERR_INDEX_FILE);
    // The text starts after the index number byte, so only the key fields are split.
    std::string text(reinterpret_cast<const char*>(key.data()) + 1, static_cast<size_t>(length > 0 ? length - 1 : 0));
    std::vector<const char*> stored = db_split(text, static_cast<int>(index->key_fields.size()));
    for (size_t i = 0; i < index->key_fields.size(); ++i) {
        // The values must be as many as the key fields and none may be null, since strlen is
        // called on each; a field missing in the entry counts as empty.
        const char* value = values[i];
        const char* have = stored[i] ? stored[i] : "";
        size_t value_length = std::strlen(value);
        if (prefix && value_length == 0) continue;
        // A full match compares up to the longer length, so "Sm" against "SMITH" compares five
        // characters and fails at the third, where the terminator meets "I". As a prefix only two
        // are compared, and it matches. The loop never runs past a terminator, because there the
        // two sides already differ.
        size_t compare_length = prefix ? value_length : std::max(value_length, std::strlen(have));
        if (prefix && std::strlen(have) < value_length) return 0;
        for (size_t c = 0; c < compare_length; ++c) {
            char a = value[c], b = have[c];
            // Only ASCII letters are folded; other bytes must be equal as they stand.
            if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
            if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
            if (a != b) return 0;
        }
    }
    return 1;
}

// Key bytes of one record for one index, kept apart from the key buffer.
bool record_key(const IndexHandle* index, const std::vector<const char*>& fields, std::string* key) {
    // The builder writes into the one shared buffer, so a second key would overwrite the first.
    // The copy lets ix_update hold the old and the new key at once.
    int length = db_build_record_key(index, fields);
    if (length < 0) return false;
    key->assign(reinterpret_cast<const char*>(db_key_buffer().data()), static_cast<size_t>(length));
    return true;
}

// Whether the index's key fields hold the same bytes in both records
// (a missing value only where the other misses it too).
bool same_key_values(const IndexHandle* index, const std::vector<const char*>& a, const std::vector<const char*>& b) {
    for (int field : index->key_fields) {
        const char* x = a[static_cast<size_t>(field)];
        const char* y = b[static_cast<size_t>(field)];
        if (!x || !y) return !x && !y;
        if (std::strcmp(x, y) != 0) return false;
    }
    return true;
}

}  // namespace

int db_add(DbHandle* db, IndexHandle* index, const char* const* values) {
    // Each public operation clears DbError on entry, so a code left by an earlier call is not
    // taken for this one's.
    DbError = 0;
    if (!db_live(db)) return db_fail(DBERR_BAD_DB_HANDLE);
    // The index may be null: the record is then added to every index, but none is positioned on
    // it.
    if (index && !db_check_handles(db, index)) return -1;
    // The three writing operations, add, update and delete, mark the database before their first
    // change and give up if that fails.
    if (db_mark_in_use(db) != 1) return -1;
    std::string bytes = data_pack(values, db->data.field_count);
    int32_t address = 0;
    // The data goes first, because every index entry needs the address this write hands back.
    if (data_write_new(&db->data, db->space, bytes, &address) != 1) return -1;
    std::vector<const char*> fields(values, values + db->data.field_count);
    int result = 1;
    std::string placed_key;
    for (IndexHandle* each : db->indexes) {
        if (is_physical(each)) continue;
        int length = db_build_record_key(each, fields);
        // A key that cannot be built does not stop the other indexes from getting their entries.
        // So -1 can be returned although the record is in the data file.
        if (length < 0) {
            result = -1;
            continue;
        }
        const uint8_t* key = db_key_buffer().data();
        // The key is copied now, as the next turn of the loop builds another index's key in the
        // same buffer.
        if (each == index) placed_key.assign(reinterpret_cast<const char*>(key), static_cast<size_t>(length));
        if (tree_insert(each->cursor, key, length, address, true) != 1) result = db_fail(db_tree_error());
    }
    if (result != 1 || !index) return result;
    if (is_physical(index)) {
        index->position = address;
        index->state = DB_ON_RECORD;
        return 1;
    }
    int32_t found = 0;
    // The address is searched along with the key, so that the cursor lands on the new record even
    // where another record has an equal key.
    int exact =
        tree_search_exact(index->cursor, placed_key.data(), static_cast<int>(placed_key.size()), address, &found);
    if (exact != TREE_FOUND) return db_fail(DBERR_INDEX_FILE);
    index->state = DB_ON_RECORD;
    return 1;
}

int ix_find(DbHandle* db, IndexHandle* index, const char* const* values) {
    DbError = 0;
    if (!db_check_handles(db, index)) return -1;
    if (is_physical(index)) return db_fail(DBERR_NOT_PHYSICAL);
    // Values must be given for all key fields of the index, in key order; a prefix search is done
    // by landing near and then testing with ix_matches_prefix.
    int length = db_build_key(index, values, static_cast<int>(index->key_fields.size()));
    if (length < 0) return -1;
    int found = tree_search(index->cursor, db_key_buffer().data(), length);
    if (found == -1) return db_fail(DBERR_INDEX_FILE);
    if (found == TREE_AFTER_LAST) {
        index->state = DB_AFTER_LAST;
        return DB_NEAREST;
    }
    int state = landed(index);
    if (state == -1) return -1;
    // A key beyond the last one of this index can land on an entry of the next index. That counts
    // as past the end: the result is still DB_NEAREST, but a following ix_read returns
    // DB_AFTER_LAST, and ix_prev goes to the last entry.
    if (state != DB_ON_RECORD) index->state = DB_AFTER_LAST;
    return found == TREE_FOUND && state == DB_ON_RECORD ? DB_FOUND : DB_NEAREST;
}

int ix_matches(DbHandle* db, IndexHandle* index, const char* const* values) {
    DbError = 0;
    if (!db_check_handles(db, index)) return -1;
    return matches(db, index, values, false);
}

int ix_matches_prefix(DbHandle* db, IndexHandle* index, const char* const* values) {
    DbError = 0;
    if (!db_check_handles(db, index)) return -1;
    return matches(db, index, values, true);
}

int ix_first(DbHandle* db, IndexHandle* index) {
    DbError = 0;
    if (!db_check_handles(db, index)) return -1;
    return first(db, index);
}

int ix_last(DbHandle* db, IndexHandle* index) {
    DbError = 0;
    if (!db_check_handles(db, index)) return -1;
    if (is_physical(index)) return db_fail(DBERR_NOT_PHYSICAL);
    return last(index);
}

int ix_next(DbHandle* db, IndexHandle* index) {
    DbError = 0;
    if (!db_check_handles(db, index)) return -1;
    // From before the first entry a step means the first one, while after the last the walk stays
    // put, so repeated calls at the end are harmless and keep returning DB_AFTER_LAST.
    if (index->state == DB_BEFORE_FIRST) return first(db, index);
    if (index->state == DB_AFTER_LAST) return DB_AFTER_LAST;
    if (is_physical(index)) {
        // data_next moves index->position itself, and its result becomes the state; on -1 the
        // state stays unchanged.
        int result = data_next(&db->data, &index->position);
        if (result == -1) return -1;
        return index->state = result;
    }
    int32_t ignored = 0;
    int state = tree_next(index->cursor, &ignored);
    if (state == -1) return db_fail(DBERR_INDEX_FILE);
    if (state != TREE_ON_ENTRY) return index->state = DB_AFTER_LAST;
    state = landed(index);
    return state == DB_ON_RECORD ? DB_ON_RECORD : state == -1 ? -1 : (index->state = DB_AFTER_LAST);
}

int ix_prev(DbHandle* db, IndexHandle* index) {
    DbError = 0;
    if (!db_check_handles(db, index)) return -1;
    if (is_physical(index)) return db_fail(DBERR_NOT_PHYSICAL);
    if (index->state == DB_BEFORE_FIRST) return DB_BEFORE_FIRST;
    // Past the end, the cursor may stand on another index's entry or on none, so the last entry is
    // sought afresh instead of stepping back from there.
    if (index->state == DB_AFTER_LAST) return last(index);
    int32_t ignored = 0;
    int state = tree_prev(index->cursor, &ignored);
    if (state == -1) return db_fail(DBERR_INDEX_FILE);
    if (state != TREE_ON_ENTRY) return index->state = DB_BEFORE_FIRST;
    state = landed(index);
    return state == DB_ON_RECORD ? DB_ON_RECORD : state == -1 ? -1 : (index->state = DB_BEFORE_FIRST);
}

int ix_read(DbHandle* db, IndexHandle* index, char** fields, char* buffer, int size) {
    DbError = 0;
    if (!db_check_handles(db, index)) return -1;
    int32_t address = 0;
    int state = current_record(index, &address);
    // Off a record, the state itself is the result and neither fields nor buffer is touched.
    if (state != DB_ON_RECORD) return state;
    return data_read(&db->data, address, fields, buffer, size);
}

int ix_record_length(DbHandle* db, IndexHandle* index, int* length) {
    // The length is cleared before any check, so a caller finds 0 there when the call stops early.
    DbError = 0;
    *length = 0;
    if (!db_check_handles(db, index)) return -1;
    int32_t address = 0;
    int state = current_record(index, &address);
    if (state != DB_ON_RECORD) return state;
    return data_slot_length(&db->data, address, length);
}

int ix_current(DbHandle* db, IndexHandle* index, int32_t* address) {
    DbError = 0;
    if (!db_check_handles(db, index)) return -1;
    // Though it looks like a plain query, this can change index->state when the cursor turns out
    // to have left the index.
    return current_record(index, address);
}

int ix_key_count(DbHandle* db, IndexHandle* index) {
    DbError = 0;
    if (!db_check_handles(db, index)) return -1;
    return static_cast<int>(index->key_fields.size());
}

int ix_read_key(DbHandle* db, IndexHandle* index, char* buffer, int size, int* length) {
    DbError = 0;
    *length = 0;
    if (!db_check_handles(db, index)) return -1;
    if (is_physical(index)) return db_fail(DBERR_NOT_PHYSICAL);
    if (index->state != DB_ON_RECORD) return index->state;
    // The first key byte is the index's number, which the caller knows.
    std::vector<uint8_t>& key = db_key_buffer();
    int whole = 0;
    if (tree_key_length(index->cursor, &whole) != TREE_ON_ENTRY || whole < 1 || whole > static_cast<int>(key.size()) ||
        tree_read_key(index->cursor, key.data(), static_cast<int>(key.size())) != 1)
        return db_fail(DBERR_INDEX_FILE);
    *length = whole - 1;
    if (size > 0) {
        // The full length is reported even when the copy is cut. With size 4 and a five-byte key,
        // *length is 5 and the buffer gets three bytes and a terminator; size 0 asks for the
        // length alone and leaves the buffer untouched.
        const int copied = std::min(*length, size - 1);
        std::memcpy(buffer, key.data() + 1, static_cast<size_t>(copied));
        buffer[copied] = '\0';
    }
    return DB_ON_RECORD;
}

int db_read_at(DbHandle* db, int32_t address, char** fields, char* buffer, int size) {
    DbError = 0;
    if (!db_live(db)) return db_fail(DBERR_BAD_DB_HANDLE);
    // Reading by address uses no index and changes no index state. The address may equal
    // data_start but must be below the end.
    if (address < db->data.data_start || static_cast<uint32_t>(address) >= db->data.end) return db_fail(DBERR_DATA_IO);
    return data_read(&db->data, address, fields, buffer, size);
}

int ix_update(DbHandle* db, IndexHandle* index, const char* const* values) {
    DbError = 0;
    if (!db_check_handles(db, index)) return -1;
    if (index->state != DB_ON_RECORD) return index->state;
    int32_t address = 0;
    int state = current_record(index, &address);
    if (state != DB_ON_RECORD) return state;
    std::string old_bytes;
    // The old bytes are read before the rewrite, since the old keys can be built only from them.
    if (data_read_bytes(&db->data, address, &old_bytes) != 1) return -1;
    int slot_length = static_cast<int>(old_bytes.size());
    std::string new_bytes = data_pack(values, db->data.field_count);
    // A rewrite that would free space needs the space store. Without it the update is refused
    // here, before anything has been marked or written.
    if (!db->space && data_rewrite_frees(slot_length, static_cast<int>(new_bytes.size())))
        return db_fail(DBERR_INDEX_FILE);
    if (db_mark_in_use(db) != 1) return -1;
    int32_t new_address = address;
    bool written = false;
    int result = data_rewrite(&db->data, db->space, &new_address, slot_length, new_bytes, &written);
    // Nothing was written, so the indexes still fit the data and are left alone. Once the data is
    // written, a failure is only remembered and the indexes are still brought up to date.
    if (!written) return -1;
    int error = result == 1 ? 0 : DbError;
    std::vector<const char*> old_fields = db_split(old_bytes, db->data.field_count);
    std::vector<const char*> new_fields(values, values + db->data.field_count);
    for (IndexHandle* each : db->indexes) {
        if (is_physical(each)) {
            // The physical index follows the record to its new address, even when the update came
            // through another index.
            each->position = new_address;
            each->state = DB_ON_RECORD;
            continue;
        }
        // An entry whose key and address both stay is left as it is; its
        // key must still fit, as for any other.
        if (new_address == address && same_key_values(each, old_fields, new_fields)) {
            if (db_build_record_key(each, new_fields) < 0) error = DbError;
            continue;
        }
        std::string old_key, new_key;
        if (!record_key(each, old_fields, &old_key) || !record_key(each, new_fields, &new_key)) {
            error = DbError;
            continue;
        }
        // The old key with the old address names the entry to replace. A record that moved needs
        // this in every tree index, even with unchanged keys, because the entries carry the
        // address.
        if (tree_replace(each->cursor, old_key.data(), static_cast<int>(old_key.size()), address, new_key.data(),
                         static_cast<int>(new_key.size()), new_address, true) != 1)
            error = db_tree_error();
    }
    // The last failure of the loop is the one reported; on success this also clears any code left
    // by the calls in between.
    DbError = error;
    return error ? -1 : 1;
}

int ix_delete(DbHandle* db, IndexHandle* index) {
    DbError = 0;
    if (!db_check_handles(db, index)) return -1;
    // Unlike ix_update, which returns the state, deleting off a record is an error.
    if (index->state != DB_ON_RECORD) return db_fail(DBERR_NO_CURRENT);
    int32_t address = 0;
    int state = current_record(index, &address);
    if (state != DB_ON_RECORD) return state;
    std::string old_bytes;
    if (data_read_bytes(&db->data, address, &old_bytes) != 1) return -1;
    if (!db->space) return db_fail(DBERR_INDEX_FILE);
    if (db_mark_in_use(db) != 1) return -1;
    // If the slot cannot be freed, the call ends before any index entry is removed.
    if (data_free(&db->data, db->space, address, static_cast<int>(old_bytes.size())) != 1) return -1;
    std::vector<const char*> old_fields = db_split(old_bytes, db->data.field_count);
    int error = 0;
    for (IndexHandle* each : db->indexes) {
        if (is_physical(each)) {
            // A physical walk standing on a record is moved on to the next one here, so a loop
            // that deletes as it goes must not call ix_next after a deletion, or it would skip a
            // record.
            int moved = each->state == DB_BEFORE_FIRST ? data_first(&db->data, &each->position)
                        : each->state == DB_ON_RECORD  ? data_next(&db->data, &each->position)
                                                       : DB_AFTER_LAST;
            if (moved == -1) error = DbError;
            else each->state = moved;
            continue;
        }
        std::string key;
        if (!record_key(each, old_fields, &key)) {
            error = DbError;
            continue;
        }
        if (tree_delete(each->cursor, key.data(), static_cast<int>(key.size()), address) != 1) error = db_tree_error();
        // Removing the entry may leave the cursor on another entry, on another index's or on none,
        // so the state is taken from the cursor again.
        if (state_from_cursor(each) == -1) error = DbError;
    }
    DbError = error;
    return error ? -1 : 1;
}

int ix_mark(DbHandle* db, IndexHandle* index) {
    DbError = 0;
    if (!db_check_handles(db, index)) return -1;
    if (is_physical(index)) return db_fail(DBERR_NOT_PHYSICAL);
    if (tree_mark(index->cursor) != 1) return db_fail(DBERR_INDEX_FILE);
    return 1;
}

int ix_goto_mark(DbHandle* db, IndexHandle* index) {
    DbError = 0;
    if (!db_check_handles(db, index)) return -1;
    if (is_physical(index)) return db_fail(DBERR_NOT_PHYSICAL);
    int32_t ignored = 0;
    int state = tree_goto_mark(index->cursor, &ignored);
    if (state == -1) return db_fail(DBERR_INDEX_FILE);
    if (state != TREE_ON_ENTRY) return index->state = state;
    // The mark is set on the tree cursor alone and holds no index state, so the state is worked
    // out from the entry it returns to.
    return landed(index);
}
