#include "catalog/store.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <strings.h>

#include "platform/dos/dos.h"
#include "platform/dos/dos_path_split.h"
#include "platform/terminal/keyboard.h"

#include "db/database.h"
#include "db/dbcheck.h"
#include "db/dbname.h"

#include "catalog/salvage.h"

OpenCatalog catalog_db;

namespace {

// The order in which an open looks the indexes up.
constexpr CatalogIndex OPEN_ORDER[CATALOG_INDEXES] = {IDEX5,  IDEX3, IDEX2,  IDEX8, IDEX7A, IDEX7,
                                                      IDEX6A, IDEX6, IDEX1A, IDEX1, IDEX4};

// Backup names of a salvaged catalogue's old files: .DB1/.IX1 to .DB9/.IX9.
constexpr int BACKUP_SLOTS = 9;
constexpr size_t FILE_READ_BYTES = 1 << 16;

// The null-terminated field list the catalogue is created with.
struct FieldNames {
    const char* names[CATALOG_FIELDS + 1] = {};
    FieldNames() {
        for (int f = 0; f < CATALOG_FIELDS; ++f) names[f] = CATALOG_FIELD_DEFS[f].name;
    }
};
const FieldNames& field_names() {
    static const FieldNames fields;
    return fields;
}

void tell(const CatalogReport* report, CatalogStep step, long number) {
    if (report != nullptr && report->step != nullptr) report->step(step, number);
}

// The temporary database beside a database name, in its folder.
std::string temp_name_of(const std::string& name) { return dos_path_folder(name) + CATALOG_TEMP_BASE_NAME; }

// The full path of a name's data file (or index file); "" when the name
// cannot be made into one.
std::string file_path(const std::string& name, bool index) {
    char path[DB_PATH_SIZE];
    std::string copy = name;
    const char* made =
        index ? db_index_path(copy.data(), path, sizeof path) : db_data_path(copy.data(), path, sizeof path);
    return made == nullptr ? std::string() : std::string(made);
}

int dos_presence(const std::string& path) {
    uint8_t attributes = 0;
    return path.empty() ? DOSERR_PATH_NOT_FOUND : dos_get_attributes(path.c_str(), &attributes);
}

bool file_there(const std::string& path) { return dos_presence(path) == DOSERR_NONE; }

bool data_file_exists(const std::string& name) { return file_there(file_path(name, false)); }

// The eleven indexes defined on an open database, in their order.
int add_indexes(DbHandle* db, const CatalogReport* report) {
    for (int i = 0; i < CATALOG_INDEXES; ++i) {
        const CatalogIndexDef& def = CATALOG_INDEX_DEFS[i];
        tell(report, CATALOG_STEP_INDEX, i + 1);
        const char* keys[INDEX_MAX_KEYS + 1] = {};
        for (int k = 0; k < def.key_count; ++k) keys[k] = CATALOG_FIELD_DEFS[def.keys[k]].name;
        if (db_add_index(db, def.name, keys) != DB_OK) return -1;
    }
    return 0;
}

// While the catalogue is open, its index file is made whole whenever the
// program waits for a key, and during long work without such waits once the
// oldest change not yet written is REST_FLUSH_MS old: a program killed or cut
// off at rest leaves a catalogue that opens with its indexes.  The engine's
// word of the last operation stays as it was for whoever reads it next.
constexpr int REST_FLUSH_MS = 1000;

void catalog_at_rest(bool waiting) {
    if (catalog_db.db == nullptr) return;
    const int error = DbError;
    if (waiting) db_flush(catalog_db.db);
    else db_flush_older(catalog_db.db, REST_FLUSH_MS);
    DbError = error;
}

// The catalogue's fields, in its order (names without regard to case).
bool has_catalog_fields(DbHandle* db) {
    if (db_field_count(db) != CATALOG_FIELDS) return false;
    const char* const* names = db_field_names(db);
    for (int f = 0; f < CATALOG_FIELDS; ++f)
        if (strcasecmp(names[f], CATALOG_FIELD_DEFS[f].name) != 0) return false;
    return true;
}

int close_result(DbHandle* db) { return db_close(db) == DB_OK ? CATALOG_DONE : CATALOG_FAILED; }

// A copy under the temporary name is whole when it opens with its index file
// (a copy cut off while records went in is still marked busy and opens
// without it) and the check finds its records and indexes in agreement.  A
// copy of a catalogue that had lost its index file has no indexes yet.
bool copy_is_whole(const std::string& temp) {
    DbHandle* db = db_open(temp.c_str());
    if (db == nullptr) return false;
    const bool opened_whole = DbError == DBERR_NONE;
    std::vector<std::string> faults;
    DbCheckSummary summary;
    const bool sound = opened_whole && db_check(db, &faults, &summary) && faults.empty();
    return db_close(db) == DB_OK && sound;
}

// A rebuild that was cut off after the old data file was removed leaves the
// records only under the temporary name: that copy takes the catalogue's
// name back, together with its index file.
bool recover_rebuilt_copy(const std::string& name) {
    const std::string temp = temp_name_of(name);
    if (data_file_exists(name) || !data_file_exists(temp) || !copy_is_whole(temp)) return false;
    db_destroy(name.c_str());  // a leftover index file would stop the rename
    return db_rename(temp.c_str(), name.c_str()) == DB_OK;
}

// The copy without holes takes the catalogue's name.  The old files are
// removed only once the copy is whole, and the copy is kept whenever the old
// data file is gone.
int replace_data_file(const std::string& name) {
    const std::string temp = temp_name_of(name);
    if (db_copy(name.c_str(), temp.c_str(), nullptr, 0) != DB_OK)
        return db_fail_keeping_error(CATALOG_FAILED, [&] { db_destroy(temp.c_str()); });
    if (db_destroy(name.c_str()) != DB_OK) {
        if (data_file_exists(name)) return db_fail_keeping_error(CATALOG_FAILED, [&] { db_destroy(temp.c_str()); });
        // Only the index file was missing or could not be removed; the copy
        // brings its own.
        db_destroy(name.c_str());
    }
    return db_rename(temp.c_str(), name.c_str()) == DB_OK ? CATALOG_DONE : CATALOG_FAILED;
}

// The whole file through DOS, read-only: false (DbError 10, 7 or 5) when
// it cannot be read.
bool read_whole_file(const std::string& path, std::string* bytes) {
    int handle = -1;
    if (dos_open(path.c_str(), DOS_OPEN_READ, &handle) != DOSERR_NONE) return DbError = DBERR_FILE, false;
    bool ok = true;
    try {
        std::vector<char> chunk(FILE_READ_BYTES);
        for (;;) {
            size_t got = 0;
            if (dos_read(handle, chunk.data(), chunk.size(), &got) != DOSERR_NONE) {
                ok = false;
                DbError = DBERR_DATA_IO;
                break;
            }
            if (got == 0) break;
            bytes->append(chunk.data(), got);
        }
    } catch (const std::bad_alloc&) {
        ok = false;
        DbError = DBERR_NO_MEMORY;
    }
    dos_close(handle);
    return ok;
}

// A new catalogue under `target` holding the records, then its indexes.
int write_catalog(const std::string& target, const std::vector<std::string>& records, const CatalogReport* report) {
    db_destroy(target.c_str());  // whatever an interrupted run left there
    DbHandle* db = db_create(target.c_str(), CATALOG_INDEX_BLOCK_BYTES, field_names().names);
    if (db == nullptr) return CATALOG_FAILED;
    const char* values[CATALOG_FIELDS];
    for (const std::string& record : records) {
        size_t at = 0;
        for (int f = 0; f < CATALOG_FIELDS; ++f) {
            values[f] = record.c_str() + at;
            at += std::strlen(values[f]) + 1;
        }
        if (db_add(db, nullptr, values) != DB_OK) return db_fail_keeping_error(CATALOG_FAILED, [&] { db_close(db); });
    }
    if (add_indexes(db, report) != 0) return db_fail_keeping_error(CATALOG_FAILED, [&] { db_close(db); });
    return close_result(db);
}

// The path with another extension; "" when it does not fit.
std::string with_extension(const std::string& path, const std::string& extension) {
    char buffer[DB_PATH_SIZE];
    std::snprintf(buffer, sizeof buffer, "%s", path.c_str());
    return db_set_extension(buffer, sizeof buffer, extension.c_str()) ? std::string(buffer) : std::string();
}

// The first n for which neither name.DBn nor name.IXn exists.
bool free_backup(const std::string& data, std::string* data_backup, std::string* index_backup) {
    for (int n = 1; n <= BACKUP_SLOTS; ++n) {
        const std::string d = with_extension(data, ".DB" + std::to_string(n));
        const std::string i = with_extension(data, ".IX" + std::to_string(n));
        if (d.empty() || i.empty()) return false;
        if (dos_presence(d) == DOSERR_FILE_NOT_FOUND && dos_presence(i) == DOSERR_FILE_NOT_FOUND) {
            *data_backup = d;
            *index_backup = i;
            return true;
        }
    }
    return false;
}

}  // namespace

int catalog_engine_start() { return db_init(CATALOG_BUFFER_COUNT, CATALOG_BUFFER_BYTES); }

CatalogPresence catalog_presence(const std::string& name) {
    if (recover_rebuilt_copy(name)) return CATALOG_PRESENT;
    DbHandle* db = db_open(name.c_str());
    // Files that may be read but not written are there all the same.
    if (db == nullptr && DbError == DBERR_READ_ONLY) db = db_open_read_only(name.c_str());
    if (db != nullptr) {
        db_close(db);
        DbError = DBERR_NONE;
        return CATALOG_PRESENT;
    }
    const int error = DbError;
    // Only DOS's word that the data file is not there makes it absent: a
    // file that is there but will not open is never created over.
    const int dos = dos_presence(file_path(name, false));
    DbError = error;
    return dos == DOSERR_FILE_NOT_FOUND || dos == DOSERR_PATH_NOT_FOUND ? CATALOG_ABSENT : CATALOG_UNREADABLE;
}

bool catalog_salvageable(int db_error) { return db_error == DBERR_DATA_IO; }

int catalog_open_indexes(const std::string& name, CatalogAccess access) {
    catalog_db = OpenCatalog{};
    DbHandle* db = db_open(name.c_str());
    bool read_only = false;
    if (db == nullptr && DbError == DBERR_READ_ONLY && access == CATALOG_READING) {
        db = db_open_read_only(name.c_str());
        read_only = true;
    }
    if (db == nullptr) return CATALOG_FAILED;
    for (CatalogIndex i : OPEN_ORDER) {
        IndexHandle* index = db_index(db, CATALOG_INDEX_DEFS[i].name);
        if (index == nullptr) {
            return db_fail_keeping_error(CATALOG_FAILED, [&] {
                db_close(db);
                catalog_db = OpenCatalog{};
            });
        }
        catalog_db.index[i] = index;
    }
    catalog_db.db = db;
    catalog_db.name = name;
    catalog_db.read_only = read_only;
    keyboard_set_rest_hook(catalog_at_rest);
    return CATALOG_DONE;
}

int catalog_close() {
    keyboard_set_rest_hook(nullptr);
    const int result = db_close(catalog_db.db) == DB_OK ? CATALOG_DONE : CATALOG_FAILED;
    catalog_db = OpenCatalog{};
    return result;
}

int catalog_make(const std::string& name, const CatalogReport* report) {
    DbHandle* db = db_create(name.c_str(), 0, field_names().names);
    if (db == nullptr) return CATALOG_FAILED;
    if (add_indexes(db, report) != 0) return db_fail_keeping_error(CATALOG_FAILED, [&] { db_close(db); });
    return close_result(db);
}

// A copy left under the temporary name by an interrupted rebuild goes too:
// the exists check would otherwise bring the destroyed records back.
int catalog_remove(const std::string& name) {
    if (db_destroy(name.c_str()) != DB_OK) return CATALOG_FAILED;
    const std::string temp = temp_name_of(name);
    if (data_file_exists(temp)) db_destroy(temp.c_str());
    return CATALOG_DONE;
}

int catalog_reindex(const std::string& name, const CatalogReport* report) {
    DbHandle* db = db_open(name.c_str());
    if (db == nullptr) return CATALOG_FAILED;
    if (db_new_index_file(db, CATALOG_INDEX_BLOCK_BYTES, 1) == DB_OK && add_indexes(db, report) == 0)
        return close_result(db);
    return db_fail_keeping_error(CATALOG_INDEX_BUILD, [&] {
        db_new_index_file(db, CATALOG_INDEX_BLOCK_BYTES, 1);
        db_close(db);
    });
}

int catalog_compact(const std::string& name, const CatalogReport* report) {
    const int result = replace_data_file(name);
    if (result != CATALOG_DONE) return result;
    tell(report, CATALOG_STEP_COPIED, 0);
    return catalog_reindex(name, report);
}

int catalog_salvage(const std::string& name, const CatalogReport* report, SalvageResult* result) {
    *result = SalvageResult{};
    DbError = DBERR_NONE;
    const std::string data = file_path(name, false), index = file_path(name, true);
    if (data.empty() || index.empty()) return DbError = DBERR_BAD_NAME, CATALOG_FAILED;
    // A catalogue in use here or in another program is left alone, and so
    // is a database whose data file names other fields than the catalogue's:
    // its records would not be found as catalogue records.
    if (DbHandle* db = db_open(name.c_str())) {
        const bool catalogue = has_catalog_fields(db);
        db_close(db);
        if (!catalogue) return DbError = DBERR_NONE, CATALOG_NOT_A_CATALOG;
    } else if (DbError == DBERR_OPEN || DbError == DBERR_IN_USE_ELSEWHERE) {
        return CATALOG_FAILED;
    }
    std::string bytes;
    if (!read_whole_file(data, &bytes)) return CATALOG_FAILED;
    SalvageScan scan = salvage_scan(bytes);
    bytes = std::string();
    std::string data_backup, index_backup;
    if (!free_backup(data, &data_backup, &index_backup)) return CATALOG_NO_BACKUP;

    // The new catalogue is made whole under the temporary name first; the old
    // files keep their names until then.
    const std::string temp = temp_name_of(name);
    const int written = write_catalog(temp, scan.records, report);
    if (written != CATALOG_DONE) return db_fail_keeping_error(written, [&] { db_destroy(temp.c_str()); });

    return catalog_salvage_swap(name, temp, data_backup, index_backup, scan, result);
}

int catalog_salvage_swap(const std::string& name, const std::string& temp, const std::string& data_backup,
                         const std::string& index_backup, const SalvageScan& scan, SalvageResult* result) {
    const std::string data = file_path(name, false), index = file_path(name, true);
    if (dos_rename(data.c_str(), data_backup.c_str()) != DOSERR_NONE) {
        db_destroy(temp.c_str());
        return CATALOG_BACKUP_FAILED;
    }
    const bool had_index = file_there(index);
    if (had_index && dos_rename(index.c_str(), index_backup.c_str()) != DOSERR_NONE) {
        dos_rename(data_backup.c_str(), data.c_str());
        db_destroy(temp.c_str());
        return CATALOG_BACKUP_FAILED;
    }
    result->data_backup = data_backup;
    result->index_backup = had_index ? index_backup : std::string();
    result->records = static_cast<long>(scan.records.size());
    result->damaged = scan.damaged;
    result->damaged_bytes = scan.damaged_bytes;
    // Cut off here, the next open gives the whole copy the name.
    if (db_rename(temp.c_str(), name.c_str()) != DB_OK) return CATALOG_FAILED;
    return CATALOG_DONE;
}

int catalog_count_records(CatalogIndex index, void (*step)(), int32_t* count) {
    DbHandle* db = catalog_db.db;
    IndexHandle* handle = catalog_db.index[index];
    *count = 0;
    int state = ix_first(db, handle);
    while (state == DB_ON_RECORD) {
        ++*count;
        state = ix_next(db, handle);
        if (step != nullptr) step();
    }
    return state == -1 ? CATALOG_FAILED : CATALOG_DONE;
}

namespace {

// File dates stored before they kept the year's last two digits carry a
// three-digit year from 2000 on ("01/01/100"): they load with the last two.
void two_digit_file_year(char* date) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (std::strlen(date) != 9 || date[2] != '/' || date[5] != '/' || !digit(date[0]) || !digit(date[1]) ||
        !digit(date[3]) || !digit(date[4]) || !digit(date[6]) || !digit(date[7]) || !digit(date[8]))
        return;
    date[6] = date[7];
    date[7] = date[8];
    date[8] = '\0';
}

}  // namespace

int catalog_read_record(IndexHandle* index, bool* failed) {
    *failed = false;
    DbHandle* db = catalog_db.db;
    const int field_count = db_field_count(db);
    if (field_count < 0) return *failed = true, -1;
    // Every record fits this buffer, so one read does (reports load each
    // record of an index): a record beyond the catalogue's own limits
    // (longer, or with more fields) is read whole and cut to the buffers.
    static std::vector<char> buffer(DB_MAX_RECORD + 2);
    static std::vector<char*> values;
    values.assign(static_cast<size_t>(field_count) + 1, nullptr);
    const int read = ix_read(db, index, values.data(), buffer.data(), static_cast<int>(buffer.size()));
    if (read == DB_AFTER_LAST || read == DB_BEFORE_FIRST) return read;
    if (read != DB_OK) return *failed = true, -1;
    // Reports load every record of an index, so each value is taken with a
    // move of a whole buffer where the read buffer has that much after it,
    // and its end set by a NUL: what follows the NUL in a buffer is not part
    // of its value.
    const char* const read_end = buffer.data() + buffer.size();
    const int present = std::min(field_count, static_cast<int>(CATALOG_FIELDS));
    int f = 0;
    for (; f < present; ++f) {
        const char* value = values[static_cast<size_t>(f)];
        if (value == nullptr) break;  // so are the values after it
        // A value ends where the next one begins.  Cut to the buffer.
        const char* next = values[static_cast<size_t>(f) + 1];
        const size_t whole = next != nullptr ? static_cast<size_t>(next - value - 1) : std::strlen(value);
        assert(value[whole] == '\0');
        const size_t length = std::min(whole, static_cast<size_t>(CATALOG_FIELD_BYTES - 1));
        char* out = catalog_fields[f];
        if (read_end - value >= CATALOG_FIELD_BYTES) std::memcpy(out, value, CATALOG_FIELD_BYTES);
        else std::memcpy(out, value, length);
        out[length] = '\0';
    }
    for (; f < CATALOG_FIELDS; ++f) catalog_fields[f][0] = '\0';
    two_digit_file_year(catalog_fields[FIELD_DATE]);
    return 1;
}

bool catalog_read_whole_file(const std::string& path, std::string* bytes) { return read_whole_file(path, bytes); }

std::string catalog_file_path(const std::string& name, bool index) { return file_path(name, index); }

bool catalog_file_there(const std::string& path) { return file_there(path); }

bool catalog_free_backup(const std::string& data_path, std::string* data_backup, std::string* index_backup) {
    return free_backup(data_path, data_backup, index_backup);
}
