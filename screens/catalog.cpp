/*
 * Puts dialogs around the catalogue operations: a question or warning comes first, then a call
 * that does the work, then its result as an ERROR box or outcome lines and, from most functions, 0
 * or -1. Long runs hand PROGRESS_REPORT to the catalogue call, and its steps come back as lines in
 * the shared progress window. Both rebuilds begin with catalog_exists, which may itself lead into
 * creating or salvaging the catalogue. catalog_error_box takes its text from DbError at the moment
 * of the call, so code that also decides by the error copies DbError first.
 */
#include "screens/catalog.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/dos_path_split.h"

#include "ui/field.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/sound.h"
#include "ui/window.h"

#include "db/database.h"

#include "catalog/deep.h"

#include "screens/dialogs.h"
#include "screens/paths.h"

namespace {

// The spinner "[c]" is three characters, so it takes columns 76 to 78.
constexpr int COUNT_SPINNER_COL = 76, COUNT_SPINNER_ROW = 23;
constexpr int STATUS_ROW = 0, STATUS_NAME_COL = 19;
constexpr size_t STATUS_COUNT_WIDTH = 7;

const char DONE_TEXT[] = "    ALL DONE!    ";
const char ABORT_TEXT[] = "    ABORTING!    ";
const char PRESS_ANY_KEY[] = "    -Press any key-    ";

// Rows of the salvage's outcome in the progress window.
constexpr int SALVAGE_SAVED_ROW = 1, SALVAGE_SKIPPED_ROW = 2, SALVAGE_KEPT_ROW = 3;

// True when DOS refuses a new file in the folder (access denied); a file
// made to find out is removed again.
bool folder_refuses_files(const std::string& path) {
    // Only a file that this probe has just created is closed and deleted. Every failure other than
    // access denied counts as "does not refuse", which sends the caller to the ordinary ERROR box.
    const std::string probe = path + "\\ZORBEL.$$$";
    int handle = -1;
    const int error = dos_create_new(probe.c_str(), 0, &handle);
    if (error == DOSERR_NONE) {
        dos_close(handle);
        dos_delete(probe.c_str());
    }
    return error == DOSERR_ACCESS_DENIED;
}

// The operations' steps in the progress window.
void progress_step(CatalogStep step, long number) {
    switch (step) {
    case CATALOG_STEP_INDEX: {
        char making[24];
        // The fixed text takes 13 characters and the terminator one, which leaves room for a
        // number of ten digits; snprintf cuts anything longer.
        std::snprintf(making, sizeof making, "Making Index %li", number);
        progress_line(PROGRESS_INDEX_ROW, making);
        break;
    }
    case CATALOG_STEP_COPIED:
        progress_line(PROGRESS_STEP_ROW, "   New Data file constructed!   ");
        progress_line(PROGRESS_OUTCOME_ROW, "   Attempting to re-build Index-   ");
        break;
    }
}
// One report serves catalog_make, catalog_reindex, catalog_compact and catalog_salvage, so a step
// looks the same whichever operation reaches it.
const CatalogReport PROGRESS_REPORT{progress_step};

// The index file rebuild's failures: a failed build with the error beep.
void report_rebuild_failure(int result) {
    // Only a failed index build beeps here; the box follows for every result.
    if (result == CATALOG_INDEX_BUILD) sound_error_beep();
    catalog_error_box();
}

// The outcome in the progress window until a key is pressed.
void show_outcome(bool done) {
    // Clearing first removes the step lines, since the outcome goes on one of the rows they use.
    // The function blocks in key_get and leaves the window shown but empty, so hiding it is the
    // caller's part.
    progress_clear();
    progress_line(PROGRESS_OUTCOME_ROW, done ? DONE_TEXT : ABORT_TEXT);
    progress_line(PROGRESS_RECORD_ROW, PRESS_ANY_KEY);
    key_get();
    progress_clear();
}

// Cleared before it is shown, so that lines left from an earlier run do not appear. Each call
// needs a matching hide_progress_windows on the way out.
void show_progress_windows() {
    progress_clear();
    win_show(progress_window, -1, PROGRESS_ROW, 1);
    win_show(important_window, -1, IMPORTANT_ROW, 1);
}

void hide_progress_windows() {
    win_hide(progress_window);
    win_hide(important_window);
}

// A question in the offer window, answered Y or N (other keys beep); the
// window stays shown after Y.
bool offer_answered_yes(const std::string& first, const char* second) {
    // The offer window is shared by all the questions and by the "Creating" message, so the old
    // text is blanked before the two lines are written. After Y the caller must hide the window or
    // write something else into it; after N it is already hidden.
    sound_click();
    Window* w = create_offer_window;
    win_clear(w, nullptr, -1, -1, ' ');
    win_puts(w, -1, 2, -1, -1, first.c_str());
    win_puts(w, -1, 3, -1, -1, second);
    win_show(w, -1, CREATE_OFFER_ROW, 1);
    for (;;) {
        const int key = key_get();
        if (key == 'N' || key == 'n') {
            win_hide(w);
            return false;
        }
        if (key == 'Y' || key == 'y') return true;
        sound_error_beep();
    }
}

// The salvage in the progress window, and what came of it until a key.
int salvage_shown(const std::string& name) {
    show_progress_windows();
    progress_line(PROGRESS_STEP_ROW, "   -Salvaging records-   ");
    SalvageResult salvaged;
    const int result = catalog_salvage(name, &PROGRESS_REPORT, &salvaged);
    // The outcome uses rows 1 to 3, which are also the index, step and outcome rows of the running
    // salvage, so those lines have to go first.
    progress_clear();
    switch (result) {
    case CATALOG_DONE: {
        char line[48];
        std::snprintf(line, sizeof line, "%ld records saved", salvaged.records);
        progress_line(SALVAGE_SAVED_ROW, line);
        std::snprintf(line, sizeof line, "%ld damaged stretches skipped", salvaged.damaged);
        progress_line(SALVAGE_SKIPPED_ROW, line);
        // The index backup is named by its extension alone, after a slash, because the leaf of the
        // data backup already gives the name. An empty index_backup means that only the data file
        // is mentioned.
        const std::string kept = salvaged.index_backup.empty()
                                     ? "Old file kept as " + dos_path_leaf(salvaged.data_backup)
                                     : "Old files kept as " + dos_path_leaf(salvaged.data_backup) + "/" +
                                           salvaged.index_backup.substr(salvaged.index_backup.rfind('.'));
        progress_line(SALVAGE_KEPT_ROW, kept.c_str());
        break;
    }
    case CATALOG_NO_BACKUP:
        sound_error_beep();
        progress_line(SALVAGE_SAVED_ROW, "No backup name is free:");
        progress_line(SALVAGE_SKIPPED_ROW, "remove old .DB1 to .DB9 files");
        progress_line(SALVAGE_KEPT_ROW, ABORT_TEXT);
        break;
    case CATALOG_BACKUP_FAILED:
        sound_error_beep();
        progress_line(SALVAGE_SAVED_ROW, "The old files cannot be renamed");
        progress_line(SALVAGE_KEPT_ROW, ABORT_TEXT);
        break;
    case CATALOG_NOT_A_CATALOG:
        sound_error_beep();
        progress_line(SALVAGE_SAVED_ROW, "Not a catalogue: other fields");
        progress_line(SALVAGE_KEPT_ROW, ABORT_TEXT);
        break;
    // Every other result is treated like a failed rebuild: the ERROR box comes first, then the
    // abort text stays in the window until a key.
    default:
        report_rebuild_failure(result);
        progress_line(PROGRESS_OUTCOME_ROW, ABORT_TEXT);
        break;
    }
    progress_line(PROGRESS_RECORD_ROW, PRESS_ANY_KEY);
    key_get();
    progress_clear();
    hide_progress_windows();
    return result == CATALOG_DONE ? 0 : -1;
}

}  // namespace

void catalog_error_box() { error_box_show(db_error_text(DbError)); }

int catalog_create_offer(const std::string& name) {
    // N gives -1, because the catalogue the caller asked for still does not exist.
    if (!offer_answered_yes(name + ".db does not exist.", "Do you wish to create? <Y/N>")) return -1;
    Window* w = create_offer_window;
    // After Y the window is still on the screen, so the question is replaced in place by the
    // waiting message. The window is hidden whether or not the creation succeeds.
    win_clear(w, nullptr, -1, -1, ' ');
    win_printf(w, -1, 2, -1, -1, "Creating %s Please wait ...", name.c_str());
    const int result = catalog_create(name);
    win_hide(w);
    return result;
}

int catalog_salvage_offer(const std::string& name) {
    // N gives -1 here, since catalog_exists passes the result on and the catalogue is still
    // unreadable. catalog_salvage_run gives 0 for the same answer, as there the user has merely
    // changed their mind.
    if (!offer_answered_yes(name + ".db cannot be read.", "Do you wish to salvage it? <Y/N>")) return -1;
    win_hide(create_offer_window);
    return salvage_shown(name);
}

int catalog_salvage_run(const std::string& name) {
    if (!offer_answered_yes("Salvage the records of " + name + ".db?", "The old files are kept. <Y/N>")) return 0;
    win_hide(create_offer_window);
    return salvage_shown(name);
}

// A present catalogue returns at once and an absent one ends in the create offer; only an
// unreadable one leaves the switch. Its result may therefore be that of a creation or a salvage
// run from here.
int catalog_exists(const std::string& name) {
    switch (catalog_presence(name)) {
    case CATALOG_PRESENT: return 0;
    case CATALOG_ABSENT: catalog_error_box(); return catalog_create_offer(name);
    case CATALOG_UNREADABLE: break;
    }
    // Copied before the box is shown, so that the choice to offer a salvage rests on the error of
    // the presence check. An error that is not salvageable gives -1 with no question.
    const int error = DbError;
    catalog_error_box();
    return catalog_salvageable(error) ? catalog_salvage_offer(name) : -1;
}

int catalog_open(const std::string& name, CatalogAccess access) {
    if (catalog_open_indexes(name, access) == CATALOG_DONE) return 0;
    const int error = DbError;
    catalog_error_box();
    // An index file left behind by a program cut off in the middle of a
    // change is made anew from the records, which are all there.
    if (error == DBERR_INDEX_DAMAGED)
        message_wait("Database Utilities: Create New Index file mends it ... Press any key");
    return -1;
}

bool catalog_refuses_change() {
    // The flag belongs to the catalogue now open, so the answer has meaning only after
    // catalog_open has succeeded.
    if (!catalog_db.read_only) return false;
    message_wait("This database is READ-ONLY: it cannot be changed ... Press any key");
    return true;
}

int catalog_create(const std::string& name) {
    const std::string path = dos_path_parent(name);
    // A name without a parent path, or with just a drive such as "A:", has no directories to make.
    // Otherwise they must exist before catalog_make creates files in them, and a failure ends the
    // creation here.
    if (!path.empty() && path.back() != ':' && make_directories(path.c_str()) != 0) return -1;
    if (catalog_make(name, &PROGRESS_REPORT) == CATALOG_DONE) return 0;
    // The engine calls every file it cannot create an I/O error of a
    // possibly corrupted file; a folder that takes no new files is named for
    // what it is, in DOS's words.
    if (DbError == DBERR_DATA_IO && folder_refuses_files(path)) {
        // The path is shown only while the text stays within 58 characters. "Access denied: "
        // takes 15, so a path of 43 still fits; with the 18 characters of the key prompt the line
        // is at most 76 long.
        const std::string where = "Access denied: " + path;
        message_wait(((where.size() <= 58 ? where : std::string("Access denied")) + " ... Press any key").c_str());
    } else {
        catalog_error_box();
    }
    return -1;
}

// Asks nothing itself, so any confirmation has to come before the call.
int catalog_destroy(const std::string& name) { return catalog_remove(name) == CATALOG_DONE ? 0 : -1; }

int catalog_rebuild_index(const std::string& name) {
    // Success here may mean that the catalogue was just created or salvaged; the indexes are built
    // anew in that case too.
    if (catalog_exists(name) != 0) return -1;
    show_progress_windows();
    progress_line(PROGRESS_STEP_ROW, "   -Building new Indexes-    ");
    const int result = catalog_reindex(name, &PROGRESS_REPORT);
    if (result != CATALOG_DONE) report_rebuild_failure(result);
    show_outcome(result == CATALOG_DONE);
    hide_progress_windows();
    return result == CATALOG_DONE ? 0 : -1;
}

int catalog_rebuild_data(const std::string& name) {
    if (catalog_exists(name) != 0) return -1;
    // show_progress_windows is not used here, because the "IMPORTANT!" window must wait until the
    // user has agreed to the rebuild.
    progress_clear();
    win_show(progress_window, -1, PROGRESS_ROW, 1);
    win_show(rebuild_warning_window, REBUILD_WARNING_COL, REBUILD_WARNING_ROW, 1);
    sound_click();
    // Keys other than Y and N are passed over without the beep that offer_answered_yes gives. N
    // leaves before catalog_compact is called, and both windows shown so far are hidden.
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
    const int result = catalog_compact(name, &PROGRESS_REPORT);
    if (result != CATALOG_DONE) report_rebuild_failure(result);
    show_outcome(result == CATALOG_DONE);
    hide_progress_windows();
    return result == CATALOG_DONE ? 0 : -1;
}

namespace {
int32_t g_status_count = 0;
}

int32_t catalog_status_count() { return g_status_count; }

int32_t catalog_status_line(int32_t count, const char* mode) {
    g_status_count = count;
    // "Current mode=" is 13 characters, the mode is padded or cut to 5 and the bar is 1, so the
    // name begins at column 19, which is STATUS_NAME_COL.
    screen_printf(0, STATUS_ROW, YELLOW, BLACK, "Current mode=%5.5s\xB3", mode);
    // The count's decimal text in a field of 7, padded with zeros in front
    // and cut after 7 characters.
    std::string count_text = std::to_string(count);
    // A count of 42 becomes "0000042", while 12345678 is cut to "1234567". The fixed width makes
    // the second part 61 characters long, which from column 19 fills the row up to column 79.
    if (count_text.size() < STATUS_COUNT_WIDTH) count_text.insert(0, STATUS_COUNT_WIDTH - count_text.size(), '0');
    count_text.resize(STATUS_COUNT_WIDTH);
    screen_printf(STATUS_NAME_COL, STATUS_ROW, YELLOW, BLACK, "%-24.24s = OPENED\xB3%s records in database",
                  catalog_db.name.c_str(), count_text.c_str());
    return count;
}

namespace {
int g_spinner_turn = 0;
}  // namespace

int32_t catalog_count(CatalogIndex index, const char* mode) {
    // The callback captures nothing, so its position is kept in file scope and set back here for
    // each count.
    g_spinner_turn = 0;
    int32_t count = 0;
    const int result = catalog_count_records(
        index,
        [] {
            screen_printf(COUNT_SPINNER_COL, COUNT_SPINNER_ROW, BRIGHTWHITE, BLUE, "[%1c]", SPINNER[g_spinner_turn]);
            g_spinner_turn = (g_spinner_turn + 1) % SPINNER_STEPS;
        },
        &count);
    // A failed count still goes on to the status line, which then shows whatever value the call
    // left in count, 0 if it wrote none.
    if (result != CATALOG_DONE) catalog_error_box();
    return catalog_status_line(count, mode);
}

int catalog_load(IndexHandle* index) {
    // The separate flag tells a real failure from the end of the index, which also gives a result
    // other than 1 but must not raise the box.
    bool failed = false;
    const int result = catalog_read_record(index, &failed);
    if (failed) catalog_error_box();
    return result;
}

namespace {

constexpr int DEEPEN_COL = 41, DEEPEN_ROW = 23;

// One value asked on the message line: false after Esc or when empty.
bool ask_line(const char* message, char* buffer, int width, int char_class) {
    return catalog_ask_value(message, DEEPEN_COL, buffer, width, char_class) && buffer[0] != '\0';
}

}  // namespace

bool catalog_ask_value(const char* message, int col, char* buffer, int width, int char_class) {
    // Emptied first, so the edit starts with no old value. The buffer needs room for width
    // characters and the terminator.
    buffer[0] = '\0';
    message_show(message);
    // The precision cuts the underscores to the width: 3 shows "[___]" and 1 shows "[_]". The edit
    // position is one more in column and row than the first underscore's position in
    // screen_printf.
    screen_printf(col, DEEPEN_ROW, BLACK, BRIGHTWHITE, "[%.*s]", width, "___");
    return line_edit(col + 2, DEEPEN_ROW + 1, width, buffer, char_class) != EDIT_ESC;
}

void catalog_progress_windows(bool shown) {
    if (shown) {
        show_progress_windows();
    } else {
        progress_clear();
        hide_progress_windows();
    }
}

int catalog_deepen_run(const std::string& name) {
    // Each buffer is one longer than the width asked for below, for the terminator.
    char disk[4] = "", tray[4] = "", drive[2] = "";
    // The prompts run in order and stop at the first Esc or empty value, which then blanks the
    // message line and cancels.
    if (!ask_line("Read in DEPTH: Enter 'DISK NUMBER'...  <ESC> cancel", disk, 3, FIELD_DIGITS) ||
        !ask_line("Read in DEPTH: Enter 'TRAY NUMBER' ... <ESC> cancel", tray, 3, FIELD_DIGITS) ||
        !ask_line("Read in DEPTH: Drive holding it (A, B ...)? <ESC> cancel", drive, 1, FIELD_ANY)) {
        message_show(" ");
        return -1;
    }
    std::string catalogued;
    // The label on file is fetched before the drive is read, so an unknown disk and tray pair is
    // refused without waiting for a full read.
    const int known = deep_cataloged_label(name, disk, tray, &catalogued);
    if (known == DEEP_ABSENT) {
        sound_error_beep();
        message_wait("This Disk# and Tray# are NOT on file ... Press any key");
        return -1;
    }
    if (known != DEEP_DONE) return catalog_error_box(), -1;
    const int letter = std::toupper(static_cast<unsigned char>(drive[0]));
    int drive_count = 0;
    // Selecting the drive that is already current changes nothing and is done for the drive count.
    // With a count of 5, E gives 4 and is accepted, while F gives 5 and is refused.
    dos_set_drive(dos_get_drive(), &drive_count);
    if (letter < 'A' || letter - 'A' >= drive_count) {
        sound_error_beep();
        message_wait("Drive is not available on this system .. Press any key");
        return -1;
    }
    show_progress_windows();
    progress_line(PROGRESS_STEP_ROW, "   -Reading every directory and archive-   ");
    const DeepReadResult read = deep_read_drive(letter - 'A');
    bool store = true;
    // Only a read that brought no entries and reported an error is given up here. An empty
    // diskette read without error, or a partial read, goes on to the label check and can be
    // stored.
    if (read.entries.empty() && read.dos_error != 0) {
        sound_error_beep();
        store = false;
    } else if (deep_label_of(read) != catalogued) {
        store = offer_answered_yes("Volume label " + deep_label_of(read) + " is not " + catalogued + " as on file.",
                                   "Read it for this diskette all the same? <Y/N>");
        win_hide(create_offer_window);
    }
    // Stays -1 when the read failed or the user declined the other label, so both end with the
    // abort text and nothing is stored.
    int result = -1;
    if (store) {
        progress_line(PROGRESS_STEP_ROW, "   -Saving the deep index-   ");
        result = deep_store_for(name, disk, tray, read.entries) == DEEP_DONE ? 0 : -1;
        if (result != 0) catalog_error_box();
    }
    progress_clear();
    if (result == 0) {
        char line[48];
        std::snprintf(line, sizeof line, "%zu entries read", read.entries.size());
        progress_line(SALVAGE_SAVED_ROW, line);
        std::snprintf(line, sizeof line, "%ld archives, %ld files unreadable", read.archives, read.unreadable);
        progress_line(SALVAGE_SKIPPED_ROW, line);
    }
    progress_line(PROGRESS_OUTCOME_ROW, result == 0 ? DONE_TEXT : ABORT_TEXT);
    progress_line(PROGRESS_RECORD_ROW, PRESS_ANY_KEY);
    key_get();
    progress_clear();
    hide_progress_windows();
    message_show(" ");
    return result;
}
