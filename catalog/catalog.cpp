#include "catalog/catalog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/dialogs.h"
#include "catalog/paths.h"
#include "db/database.h"
#include "db/dbcheck.h"
#include "db/dbname.h"
#include "platform/dos.h"
#include "ui/keys.h"
#include "ui/sound.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/window.h"

OpenCatalog catalog_db;

namespace {

// The order in which an open looks the indexes up.
constexpr CatalogIndex OPEN_ORDER[CATALOG_INDEXES] = {IDEX5,  IDEX3,  IDEX2, IDEX8,  IDEX7A, IDEX7,
                                                      IDEX6A, IDEX6,  IDEX1A, IDEX1, IDEX4};

constexpr int COUNT_SPINNER_COL = 76, COUNT_SPINNER_ROW = 23;
constexpr int STATUS_ROW = 0, STATUS_NAME_COL = 19;
constexpr size_t STATUS_COUNT_WIDTH = 7;
const char SPINNER[] = "\\|/-";

const char DONE_TEXT[] = "    ALL DONE!    ";
const char ABORT_TEXT[] = "    ABORTING!    ";
const char PRESS_ANY_KEY[] = "    -Press any key-    ";

// The null-terminated field list the catalogue is created with.
struct FieldNames {
    const char* names[CATALOG_FIELDS + 1] = {};
    FieldNames() {
        for (int f = 0; f < CATALOG_FIELDS; ++f) names[f] = CATALOG_FIELD_DEFS[f].name;
    }
};

// The data path a database name lives under: everything before its last
// backslash ("C:" at a root).
std::string data_path_of(const std::string& name) {
    const size_t slash = name.rfind('\\');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// True when DOS refuses a new file in the folder (access denied); a file
// made to find out is removed again.
bool folder_refuses_files(const std::string& path) {
    const std::string probe = path + "\\ZORBEL.$$$";
    int handle = -1;
    const int error = dos_create_new(probe.c_str(), 0, &handle);
    if (error == DOSERR_NONE) {
        dos_close(handle);
        dos_delete(probe.c_str());
    }
    return error == DOSERR_ACCESS_DENIED;
}

std::string temp_name_of(const std::string& name) {
    const std::string path = data_path_of(name);
    return (path.empty() ? std::string() : path + "\\") + CATALOG_TEMP_BASE_NAME;
}

bool data_file_exists(const std::string& name) {
    char path[DB_PATH_SIZE];
    std::string copy = name;
    if (db_data_path(copy.data(), path, sizeof path) == nullptr) return false;
    uint8_t attributes = 0;
    return dos_get_attributes(path, &attributes) == DOSERR_NONE;
}

// The eleven indexes defined on an open database, in their order, each
// announced in the progress window.
int add_indexes(DbHandle* db) {
    for (int i = 0; i < CATALOG_INDEXES; ++i) {
        const CatalogIndexDef& def = CATALOG_INDEX_DEFS[i];
        char making[24];
        std::snprintf(making, sizeof making, "Making Index %i", i + 1);
        progress_line(PROGRESS_INDEX_ROW, making);
        const char* keys[INDEX_MAX_KEYS + 1] = {};
        for (int k = 0; k < def.key_count; ++k) keys[k] = CATALOG_FIELD_DEFS[def.keys[k]].name;
        if (db_add_index(db, def.name, keys) != 1) return -1;
    }
    return 0;
}

// A close that fails leaves index blocks unwritten: reported like any other
// engine failure.
int close_reporting(DbHandle* db) {
    if (db_close(db) == 1) return 0;
    catalog_error_box();
    return -1;
}

// A new index file with the eleven indexes over every record.  An index file
// left half built would open as if whole and hide records from searches, so
// after a failure it is emptied again: the catalogue then refuses to open
// until the index file is rebuilt.
int build_index_file(const std::string& name) {
    DbHandle* db = db_open(name.c_str());
    if (db == nullptr) {
        catalog_error_box();
        return -1;
    }
    if (db_new_index_file(db, CATALOG_INDEX_BLOCK_BYTES, 1) == 1 && add_indexes(db) == 0)
        return close_reporting(db);
    const int error = DbError;
    sound_error_beep();
    error_box_show(error);
    db_new_index_file(db, CATALOG_INDEX_BLOCK_BYTES, 1);
    db_close(db);
    return -1;
}

// The outcome in the progress window until a key is pressed.
void show_outcome(bool done) {
    progress_clear();
    progress_line(PROGRESS_OUTCOME_ROW, done ? DONE_TEXT : ABORT_TEXT);
    progress_line(PROGRESS_RECORD_ROW, PRESS_ANY_KEY);
    key_get();
    progress_clear();
}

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
    return db_close(db) == 1 && sound;
}

// A rebuild that was cut off after the old data file was removed leaves the
// records only under the temporary name: that copy takes the catalogue's
// name back, together with its index file.
bool recover_rebuilt_copy(const std::string& name) {
    const std::string temp = temp_name_of(name);
    if (data_file_exists(name) || !data_file_exists(temp) || !copy_is_whole(temp)) return false;
    db_destroy(name.c_str());  // a leftover index file would stop the rename
    return db_rename(temp.c_str(), name.c_str()) == 1;
}

// Step 4 of the data file rebuild: the copy without holes takes the
// catalogue's name.  The old files are removed only once the copy is whole,
// and the copy is kept whenever the old data file is gone.
int replace_data_file(const std::string& name) {
    const std::string temp = temp_name_of(name);
    if (db_copy(name.c_str(), temp.c_str(), nullptr, 0) != 1) {
        catalog_error_box();
        db_destroy(temp.c_str());
        return -1;
    }
    if (db_destroy(name.c_str()) != 1) {
        const int error = DbError;
        if (data_file_exists(name)) {
            error_box_show(error);
            db_destroy(temp.c_str());
            return -1;
        }
        // Only the index file was missing or could not be removed; the copy
        // brings its own.
        db_destroy(name.c_str());
    }
    if (db_rename(temp.c_str(), name.c_str()) != 1) {
        catalog_error_box();
        return -1;
    }
    return 0;
}

}  // namespace

void catalog_error_box() { error_box_show(DbError); }

int catalog_create_offer(const std::string& name) {
    sound_click();
    Window* w = create_offer_window;
    win_clear(w, nullptr, -1, -1, ' ');
    win_printf(w, -1, 2, -1, -1, "%s.db does not exist.", name.c_str());
    win_puts(w, -1, 3, -1, -1, "Do you wish to create? <Y/N>");
    win_show(w, -1, CREATE_OFFER_ROW, 1);
    for (;;) {
        const int key = key_get();
        if (key == 'N' || key == 'n') {
            win_hide(w);
            return -1;
        }
        if (key == 'Y' || key == 'y') break;
        sound_error_beep();
    }
    win_clear(w, nullptr, -1, -1, ' ');
    win_printf(w, -1, 2, -1, -1, "Creating %s Please wait ...", name.c_str());
    const int result = catalog_create(name);
    win_hide(w);
    return result;
}

int catalog_exists(const std::string& name) {
    if (recover_rebuilt_copy(name)) return 0;
    DbHandle* db = db_open(name.c_str());
    if (db != nullptr) {
        db_close(db);
        return 0;
    }
    catalog_error_box();
    return catalog_create_offer(name);
}

int catalog_open(const std::string& name) {
    catalog_db = OpenCatalog{};
    DbHandle* db = db_open(name.c_str());
    if (db == nullptr) {
        catalog_error_box();
        return -1;
    }
    for (CatalogIndex i : OPEN_ORDER) {
        IndexHandle* index = db_index(db, CATALOG_INDEX_DEFS[i].name);
        if (index == nullptr) {
            catalog_error_box();
            db_close(db);
            catalog_db = OpenCatalog{};
            return -1;
        }
        catalog_db.index[i] = index;
    }
    catalog_db.db = db;
    catalog_db.name = name;
    return 0;
}

int catalog_close() {
    const int result = db_close(catalog_db.db) == 1 ? 0 : -1;
    catalog_db = OpenCatalog{};
    return result;
}

int catalog_create(const std::string& name) {
    const std::string path = data_path_of(name);
    if (!path.empty() && path.back() != ':' && make_directories(path.c_str()) != 0) return -1;
    static const FieldNames fields;
    DbHandle* db = db_create(name.c_str(), 0, fields.names);
    if (db == nullptr) {
        // The engine calls every file it cannot create an I/O error of a
        // possibly corrupted file; a folder that takes no new files is named
        // for what it is, in DOS's words.
        if (DbError == DBERR_DATA_IO && folder_refuses_files(path)) {
            const std::string where = "Access denied: " + path;
            message_wait(((where.size() <= 58 ? where : std::string("Access denied")) + " ... Press any key").c_str());
        } else {
            catalog_error_box();
        }
        return -1;
    }
    if (add_indexes(db) != 0) {
        catalog_error_box();
        db_close(db);
        return -1;
    }
    return close_reporting(db);
}

// A copy left under the temporary name by an interrupted rebuild goes too:
// the exists check would otherwise bring the destroyed records back.
int catalog_destroy(const std::string& name) {
    if (db_destroy(name.c_str()) != 1) return -1;
    const std::string temp = temp_name_of(name);
    if (data_file_exists(temp)) db_destroy(temp.c_str());
    return 0;
}

int catalog_rebuild_index(const std::string& name) {
    if (catalog_exists(name) != 0) return -1;
    progress_clear();
    win_show(progress_window, -1, PROGRESS_ROW, 1);
    win_show(important_window, -1, IMPORTANT_ROW, 1);
    progress_line(PROGRESS_STEP_ROW, "   -Building new Indexes-    ");
    const int result = build_index_file(name);
    show_outcome(result == 0);
    win_hide(progress_window);
    win_hide(important_window);
    return result;
}

int catalog_rebuild_data(const std::string& name) {
    if (catalog_exists(name) != 0) return -1;
    progress_clear();
    win_show(progress_window, -1, PROGRESS_ROW, 1);
    win_show(rebuild_warning_window, REBUILD_WARNING_COL, REBUILD_WARNING_ROW, 1);
    sound_click();
    for (;;) {
        const int key = key_get();
        if (key == 'N' || key == 'n') {
            win_hide(rebuild_warning_window);
            win_hide(progress_window);
            return 0;
        }
        if (key == 'Y' || key == 'y') break;
    }
    win_hide(rebuild_warning_window);
    win_show(important_window, -1, IMPORTANT_ROW, 1);
    sound_click();
    progress_line(PROGRESS_STEP_ROW, "Attempting to build new file-");
    int result = replace_data_file(name);
    if (result == 0) {
        progress_line(PROGRESS_STEP_ROW, "   New Data file constructed!   ");
        progress_line(PROGRESS_OUTCOME_ROW, "   Attempting to re-build Index-   ");
        result = build_index_file(name);
    }
    show_outcome(result == 0);
    win_hide(progress_window);
    win_hide(important_window);
    return result;
}

int32_t catalog_status_line(int32_t count, const char* mode) {
    screen_printf(0, STATUS_ROW, YELLOW, BLACK, "Current mode=%5.5s\xB3", mode);
    // The count's decimal text in a field of 7, padded with zeros in front
    // and cut after 7 characters.
    std::string count_text = std::to_string(count);
    if (count_text.size() < STATUS_COUNT_WIDTH) count_text.insert(0, STATUS_COUNT_WIDTH - count_text.size(), '0');
    count_text.resize(STATUS_COUNT_WIDTH);
    screen_printf(STATUS_NAME_COL, STATUS_ROW, YELLOW, BLACK, "%-24.24s = OPENED\xB3%s records in database",
                  catalog_db.name.c_str(), count_text.c_str());
    return count;
}

int32_t catalog_count(CatalogIndex index, const char* mode) {
    DbHandle* db = catalog_db.db;
    IndexHandle* handle = catalog_db.index[index];
    int32_t count = 0;
    int turn = 0;
    int state = ix_first(db, handle);
    while (state == 1) {
        ++count;
        state = ix_next(db, handle);
        screen_printf(COUNT_SPINNER_COL, COUNT_SPINNER_ROW, BRIGHTWHITE, BLUE, "[%1c]", SPINNER[turn]);
        turn = turn == 3 ? 0 : turn + 1;
    }
    if (state == -1) catalog_error_box();
    return catalog_status_line(count, mode);
}

int catalog_load(IndexHandle* index) {
    DbHandle* db = catalog_db.db;
    const int field_count = db_field_count(db);
    if (field_count < 0) {
        catalog_error_box();
        return -1;
    }
    // Every record fits this buffer, so one read does (reports load each
    // record of an index): a record beyond the catalogue's own limits
    // (longer, or with more fields) is read whole and cut to the buffers.
    static std::vector<char> buffer(DB_MAX_RECORD + 2);
    static std::vector<char*> values;
    values.assign(static_cast<size_t>(field_count) + 1, nullptr);
    const int read = ix_read(db, index, values.data(), buffer.data(), static_cast<int>(buffer.size()));
    if (read == DB_AFTER_LAST || read == DB_BEFORE_FIRST) return read;
    if (read != 1) {
        catalog_error_box();
        return -1;
    }
    catalog_clear_record();
    for (int f = 0; f < std::min(field_count, static_cast<int>(CATALOG_FIELDS)); ++f) {
        const char* value = values[static_cast<size_t>(f)];
        if (value == nullptr) continue;
        // Cut to the buffer; the buffers were cleared, so the NUL is there.
        std::memcpy(catalog_fields[f], value, strnlen(value, CATALOG_FIELD_BYTES - 1));
    }
    return 1;
}
