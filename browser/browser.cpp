#include "browser/browser.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ui/field.h"
#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/sound.h"
#include "ui/window.h"

#include "db/database.h"

#include "catalog/deep.h"
#include "catalog/record.h"

#include "screens/catalog.h"
#include "screens/menus.h"
#include "screens/windows.h"

#include "print/labels.h"
#include "print/output.h"
#include "print/reports.h"

BrowserState browser_state;

const char* const BROWSER_PRINT_ITEMS[] = {
    "    Label     ", "    Label Alignment     ", "    Entire Record ", "    Cancel", nullptr,
};
// L, A of Alignment, E, C.
const int BROWSER_PRINT_HOT[] = {4, 10, 4, 4};

namespace {

constexpr int DISK_INFO_ROW = 4, FILE_WINDOW_ROW = 8, COMMENTS_ROW = 16;
constexpr int PRINT_MENU_COL = 4, PRINT_MENU_ROW = 3;
constexpr char MODE[] = "THUMB";
constexpr char COMMANDS[] =
    "\xB3<E>dit \xB3<D>elete \xB3<N>ext\xB3<M>atch\xB3<P>revious\xB3p<R>int\xB3<Home>\xB3<End>\xB3<ESC> cancel";

enum PrintItem : int { PRINT_LABEL = 0, PRINT_ALIGNMENT, PRINT_ENTIRE, PRINT_CANCEL };

// What each kind searches, how it tells its records apart, and where the
// user types the search value (a window position, the opening bracket).
struct Prompt {
    CatalogField field;
    const char* message;
    int col, row, width, char_class;
};
struct KindDef {
    CatalogIndex search, owner;
    CatalogField marker_field;
    const char* marker;
    int marker_pos;
    int prompts;
    Prompt prompt[2];
};
constexpr KindDef KINDS[] = {
    {IDEX1,
     IDEX1A,
     FIELD_HEADER,
     HEADER_MARK,
     2,
     2,
     {{FIELD_DISKNO, "Enter 'DISK NUMBER'...  <ESC> cancel", 3, 1, 3, FIELD_DIGITS},
      {FIELD_DISKTRAY, "Enter 'TRAY NUMBER' ... <ESC> cancel ", 59, 1, 3, FIELD_DIGITS}}},
    {IDEX6,
     IDEX1A,
     FIELD_HEADER,
     HEADER_MARK,
     1,
     1,
     {{FIELD_DISK_CAT, "Enter 'CATEGORY'...  <ESC> to cancel", 16, 5, 15, FIELD_ANY}}},
    {IDEX7,
     IDEX1A,
     FIELD_HEADER,
     HEADER_MARK,
     1,
     1,
     {{FIELD_DISK_SUB, "Enter 'SUBJECT'...     <ESC> to cancel", 47, 5, 15, FIELD_ANY}}},
    {IDEX4,
     IDEX4,
     FIELD_REC_TYPE,
     REC_FILE,
     1,
     1,
     {{FIELD_FILENAME, "Enter 'FILENAME'...     <ESC> cancel", 2, 3, 13, FIELD_ANY}}},
};

// The fields of the edit, each with the screen position of its opening
// bracket.
struct EditField {
    CatalogField field;
    int col, row, width, style;
};
constexpr EditField DISKETTE_EDIT[] = {
    {FIELD_DISKTITLE, 21, 5, 30, FIELD_TITLE_STYLE},
    {FIELD_DISK_CAT, 22, 9, 15, 0},
    {FIELD_DISK_SUB, 54, 9, 15, 0},
    {FIELD_COMMENT1, 11, 10, 55, 0},
};
constexpr EditField FILE_EDIT = {FIELD_COMMENT2, 8, 17, 55, 0};
constexpr int TITLE_BLANK = 38;

// What field_input returns for a field given index 0, by the key that ended it.
enum : int {
    LEFT_NEXT = 1,  // Enter, Tab, Down
    LEFT_UP = FORM_FIELDS - 1,
    LEFT_CTRL_D = 4,
    LEFT_SAME = 0,  // no memory for the editor
};

Window* disk_info() { return disk_info_window; }

// The label of the diskette `index` stands on, as one print job.
void label_job(DbHandle* db, IndexHandle* index, const CatalogKeyList& keys) {
    print_diskette_label(db, index, keys);
    print_job_end();
}

const char* field(CatalogField f) { return catalog_fields[f]; }

void status() { catalog_status_line(browser_state.count, MODE); }

// After a change the engine reported as failed, what is stored is counted
// again, so the status line never shows a count the catalogue does not hold.
void recount() { browser_state.count = catalog_count(IDEX1, MODE); }

// The error beep, the message, and a wait for any key.
void pause(const char* text) {
    sound_error_beep();
    message_show(text);
    key_get();
}

// The error beep, the message, and a wait for Esc alone.
void wait_for_esc(const char* text) {
    sound_error_beep();
    message_show(text);
    while (key_get() != K_ESC) {}
}

// Y or N in either case; other keys get the error beep.  True for Y.
bool yes_no() {
    for (;;) {
        const int key = std::toupper(key_get());
        if (key == 'Y') return true;
        if (key == 'N') return false;
        sound_error_beep();
    }
}

bool carries_marker(const CatalogKeyList& keys, int marker_pos, const char* marker) {
    return std::toupper(static_cast<unsigned char>(keys.buffers[marker_pos][0])) ==
           std::toupper(static_cast<unsigned char>(marker[0]));
}

void put_marker(const CatalogKeyList& keys, int marker_pos, const char* marker) {
    std::snprintf(keys.buffers[marker_pos], CATALOG_FIELD_BYTES, "%s", marker);
}

void blank(Window* w, int col, int row, int width) { win_printf(w, col, row, -1, -1, "%*s", width, ""); }

// A value at its column after the area from one column to its left is blanked.
void put_value(Window* w, int col, int row, int blank_width, const char* value) {
    blank(w, col - 1, row, blank_width);
    win_puts(w, col, row, -1, -1, value);
}

void empty_form() {
    Window* w = disk_info();
    win_clear(w, w->colours, -1, -1, ' ');
    win_puts(w, 2, 1, -1, -1, "#...");
    win_puts(w, 54, 1, -1, -1, "Tray:...");
    win_puts(w, 2, 2, -1, -1, "Volume Label:............");
    win_puts(w, 34, 2, -1, -1, "Created on../../..");
    win_puts(w, 4, 3, -1, -1, "Bytes used:........");
    win_puts(w, 29, 3, -1, -1, "Free:........");
    win_puts(w, 49, 3, -1, -1, "Date:........");
    win_puts(w, 9, 4, -1, -1, "Files:......");
    win_puts(w, 38, 4, -1, -1, "Sub-directories:......");
    win_puts(w, 6, 5, -1, -1, "Category:...............");
    win_puts(w, 39, 5, -1, -1, "Subject:...............");
    win_printf(w, -1, 6, -1, -1, "%.55s", ".......................................................");
}

const char* type_in_words(const char* type) {
    if (std::strcmp(type, "F") == 0) return "FILE";
    if (std::strcmp(type, "D") == 0) return "DIRECTORY";
    if (std::strcmp(type, "V") == 0) return "VOLUME ID";
    return type;
}

const char* yes(CatalogField f) { return field(f)[0] == '*' ? "YES" : "NO "; }

void file_window_plain_bottom() {
    Window* w = file_window;
    win_puts(w, -1, w->height - 1, -1, -1, std::string(65, '\xCD').c_str());
}

void file_window_headings() {
    Window* w = file_window;
    win_puts(w, 2, 1, -1, -1, "   Filename      Size       Date       Time     RDO    HID    SYS    ARC ");
    win_puts(w, 2, 2, -1, -1,
             " \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4  \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4  "
             "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4  \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4  \xC4\xC4\xC4    "
             "\xC4\xC4\xC4    \xC4\xC4\xC4    \xC4\xC4\xC4");
    // The line of the file shown before goes with it.
    blank(w, 1, 3, w->width - 3);
}

// ---- prompts -------------------------------------------------------------------------------

enum class Asked { search, again, cancel };

Asked ask(const Prompt& p, bool last, bool file_view) {
    Window* w = file_view ? file_window : disk_info();
    message_show(p.message);
    const int left = field_input(w->top + p.row, w->left + p.col, p.width, catalog_fields[p.field], p.char_class, 0, 0);
    if (left == EDIT_ESC) return Asked::cancel;
    if (last && (left == LEFT_UP || left == EDIT_F1 || (file_view && left == LEFT_CTRL_D))) return Asked::again;
    return Asked::search;
}

// The kind's prompts until a search is asked for; false after Esc.
bool prompts(const KindDef& kind, bool file_view) {
    for (;;) {
        if (file_view) {
            catalog_fields[FIELD_FILENAME][0] = '\0';
            file_window_headings();
        }
        Asked asked = Asked::search;
        for (int i = 0; i < kind.prompts && asked == Asked::search; ++i)
            asked = ask(kind.prompt[i], i == kind.prompts - 1, file_view);
        if (asked == Asked::cancel) return false;
        if (asked == Asked::search) return true;
    }
}

// ---- one browse -----------------------------------------------------------------------------

struct Browse {
    DbHandle* db;
    IndexHandle* search;
    const CatalogKeyList& keys;
    IndexHandle* owner;
    const CatalogKeyList& owner_keys;
    const char* marker;
    int marker_pos;

    bool marked() const { return carries_marker(keys, marker_pos, marker); }

    // Reads the entry the index stands on: 1, a state, or -1 (shown).
    int read() const { return catalog_load(search); }

    // Steps with ix_next (or ix_prev) and reads until an entry with the
    // marker: 1 on one, else the step's result (-1 an engine error, shown).
    // Entries whose key equals the key of one without the marker lack it
    // too, and the marker is the last key field: such a run is passed over
    // with one search instead of entry by entry (the file records lie in one
    // run before the diskettes of the category index, for instance).
    int step_to_marked(bool forward) const {
        int step = forward ? ix_next(db, search) : ix_prev(db, search);
        for (;;) {
            if (step != 1) {
                if (step == -1) catalog_error_box();
                return step;
            }
            const int got = read();
            if (got != 1) return got;
            if (marked()) return 1;
            step = forward ? past_unmarked_run() : before_unmarked_run();
        }
    }

    // The index on the entry after the run of the key read (which lacks the
    // marker): the key with the marker put in is the first that can have it,
    // when the marker sorts after the value read.
    int past_unmarked_run() const {
        const unsigned char value = static_cast<unsigned char>(keys.buffers[marker_pos][0]);
        const unsigned char mark = static_cast<unsigned char>(marker[0]);
        if (value != '\0' && (!std::isalpha(value) || std::toupper(value) >= std::toupper(mark)))
            return ix_next(db, search);
        put_marker(keys, marker_pos, marker);
        const int found = ix_find(db, search, keys.list().data());
        return found == -1 ? -1 : 1;  // past the end, the read gives -3
    }

    // The index on the entry before the run of the key read.
    int before_unmarked_run() const {
        const int found = ix_find(db, search, keys.list().data());
        if (found == -1) return -1;
        return found == DB_FOUND ? ix_prev(db, search) : DB_BEFORE_FIRST;
    }

    // From the entry the index stands on (read already) forward to the first
    // with the marker; shown when one is reached.
    void show_from_here() const {
        if (!marked() && step_to_marked(true) != 1) return;
        show_entry();
    }

    // The index on the entry at `address` among those whose key equals the
    // key list: true when found.
    bool find_address(int32_t address) const {
        if (ix_find(db, search, keys.list().data()) != DB_FOUND) return false;
        do {
            int32_t at = 0;
            if (ix_current(db, search, &at) == DB_ON_RECORD && at == address) return true;
        } while (ix_next(db, search) == DB_ON_RECORD && ix_matches(db, search, keys.list().data()) == DB_OK);
        return false;
    }

    int search_key() const {
        message_show("Searching ......... ");
        const int found = ix_find(db, search, keys.list().data());
        if (found == -1) {
            sound_error_beep();
            catalog_error_box();
            return -1;
        }
        if (found == DB_FOUND) {
            if (read() == 1 && marked()) show_entry();
            return 1;
        }
        sound_error_beep();
        message_show("Exact MATCH not found .... Display Closest MATCH? <Y/N> ..   ");
        if (!yes_no()) return 0;
        message_show(" ");
        if (read() != 1) {
            pause("BOI, EOI, or ERROR encountered ... Press any key");
            return 0;
        }
        show_from_here();
        return 1;
    }

    // ---- commands ----

    int next_or_previous(bool forward) const {
        const int got = step_to_marked(forward);
        if (got == 1) {
            show_entry();
        } else if (got == (forward ? DB_AFTER_LAST : DB_BEFORE_FIRST)) {
            wait_for_esc(forward ? "End of File ...  <ESC> to continue" : "Beginning of File ...  <ESC> to conitinue");
            return 0;
        }
        return 1;
    }

    // Entries of equal keys lie together in the index: the first entry after
    // the displayed one whose key differs means no later one can match.
    int match() const {
        const int step = ix_next(db, search);
        const int matches = step == 1 ? ix_matches(db, search, keys.list().data()) : step;
        if (matches == 0 || matches == DB_AFTER_LAST) {
            wait_for_esc("No more MATCHES -End of file ... <ESC> to continue");
            return 0;
        }
        if (matches != 1) {
            catalog_error_box();
            return 1;
        }
        if (read() == 1 && marked()) show_entry();
        return 1;
    }

    // Home and End: the first or the last entry of the browsed kind.  An
    // index whose first or last entries are of the other kind (file records
    // lie before the diskettes in the category and subject indexes,
    // diskettes before the files in the file-name index) goes on to the
    // nearest entry of the kind, forward from Home and backward from End.
    void first_or_last(bool first) const {
        const int at = first ? ix_first(db, search) : ix_last(db, search);
        if (at != 1) {
            if (at == -1) catalog_error_box();
            return;
        }
        if (read() != 1) return;
        if (marked() || step_to_marked(first) == 1) show_entry();
    }

    // The index stands on the displayed entry: read again into the buffers.
    // False (with the error beep) when it stands on none.
    bool on_entry() const {
        if (read() == 1 && marked()) return true;
        sound_error_beep();
        return false;
    }

    // Edits the fields in place; returns when the user ends the editing.
    void edit_fields() const {
        message_show("Enter NEW field data ... <ESC> when done");
        if (browser_state.file_view) {
            for (;;) {
                const EditField& f = FILE_EDIT;
                const int left = field_input(f.row, f.col, f.width, catalog_fields[f.field], FIELD_ANY, 0, f.style);
                if (left == EDIT_F1) sound_error_beep();
                if (left == LEFT_NEXT || left == EDIT_F1 || left == LEFT_SAME) continue;
                return;
            }
        }
        constexpr int count = static_cast<int>(std::size(DISKETTE_EDIT));
        int at = 0;
        for (;;) {
            const EditField& f = DISKETTE_EDIT[at];
            if (at == 0) screen_printf(f.col, f.row, BLACK, BRIGHTWHITE, "%*s", TITLE_BLANK, "");
            const int left = field_input(f.row, f.col, f.width, catalog_fields[f.field], FIELD_ANY, 0, f.style);
            if (left == LEFT_NEXT) {
                at = (at + 1) % count;
            } else if (left == LEFT_UP) {
                if (at == 0) return;
                --at;
            } else if (left == LEFT_CTRL_D) {
                at = 0;
            } else if (left == EDIT_F1) {
                sound_error_beep();
                at = 0;
            } else if (left != LEFT_SAME) {
                return;  // Esc, Ctrl-P, Ctrl-W
            }
        }
    }

    // Puts the search index back on the record at `address`, whose stored
    // values are `values`, and shows it; false when it is not found.
    bool show_record_at(const char (&values)[CATALOG_FIELDS][CATALOG_FIELD_BYTES], int32_t address) const {
        std::memcpy(catalog_fields, values, sizeof catalog_fields);
        if (!find_address(address)) return false;
        const int got = read();
        if (got != 1) {
            sound_error_beep();
            if (got != -1) catalog_error_box();
            return true;
        }
        show_entry();
        return true;
    }

    int edit() const {
        if (!on_entry() || catalog_refuses_change()) return 1;
        static char before[CATALOG_FIELDS][CATALOG_FIELD_BYTES];
        std::memcpy(before, catalog_fields, sizeof before);
        int32_t old_address = 0;
        ix_current(db, search, &old_address);
        edit_fields();
        sound_click();
        message_show("<M>odify this record ... ESC> to cnacel");
        for (;;) {
            const int key = key_get();
            if (key == K_ESC) return -1;
            if (key == 'M' || key == 'm') break;
            sound_error_beep();
        }
        message_show("Modifying this record");
        static char after[CATALOG_FIELDS][CATALOG_FIELD_BYTES];
        std::memcpy(after, catalog_fields, sizeof after);
        const int updated = ix_update(db, search, catalog_record.data());
        // Where the record now is: the update may have moved it to a new slot,
        // which the physical order stands on afterwards.
        int32_t new_address = old_address;
        IndexHandle* physical = db_index(db, DB_PHYSICAL_INDEX);
        if (updated == 1 && physical != nullptr) ix_current(db, physical, &new_address);
        if (updated != 1) {
            pause("Error in modifying this record ...Press any key");
            // A failed update may have changed some of the indexes: the record
            // is looked for under its old key first, then under its new one.
            if (show_record_at(before, old_address)) return 1;
        }
        if (!show_record_at(after, new_address)) {
            sound_error_beep();
            catalog_error_box();
        }
        return 1;
    }

    // Deletes the record the index stands on, counted; false after a failure
    // (shown, and the records counted again).
    bool delete_current(IndexHandle* through) const {
        if (ix_delete(db, through) != DB_OK) {
            sound_error_beep();
            catalog_error_box();
            recount();
            return false;
        }
        --browser_state.count;
        status();
        return true;
    }

    int remove() const {
        if (!on_entry() || catalog_refuses_change()) return 1;
        message_show("Confirm DELETE this record ... <Y/N>");
        sound_click();
        if (!yes_no()) {
            message_show("Aborting DELETE record request ...");
            return 0;
        }
        message_show("Removing records from database ... Please wait");
        // A diskette's deep records go first: cut off in between, the deep
        // index lacks a diskette the catalogue holds, as before it was read.
        // A deep index that fails is no reason to keep the diskette; the
        // check then names the repair.
        if (field(FIELD_HEADER)[0] != '\0' &&
            deep_remove_for(catalog_db.name, field(FIELD_DISKNO), field(FIELD_DISKTRAY)) != DEEP_DONE) {
            sound_error_beep();
            catalog_error_box();
        }
        if (!delete_current(search)) return 0;
        if (std::toupper(static_cast<unsigned char>(field(FIELD_REC_TYPE)[0])) == 'D' &&
            field(FIELD_HEADER)[0] != '\0') {
            // Its files: every record under (diskno, disktray, "R").
            std::snprintf(catalog_fields[FIELD_REC_TYPE], CATALOG_FIELD_BYTES, "%s", REC_FILE);
            IndexHandle* files = catalog_db.index[IDEX1A];
            const CatalogKeyList file_keys = catalog_key_list(IDEX1A);
            while (browser_state.count > 0) {
                const int found = ix_find(db, files, file_keys.list().data());
                if (found == -1) {
                    sound_error_beep();
                    catalog_error_box();
                    break;
                }
                if (found != DB_FOUND || !delete_current(files)) break;
            }
        }
        return 0;
    }

    int print() const {
        if (ix_mark(db, search) != DB_OK) {
            sound_error_beep();
            catalog_error_box();
            return 1;
        }
        // The command line goes while the menu and the printing run: a key
        // typed then is the printing's abort key, not a command.
        message_show(" ");
        const int chosen = print_entry_menu(db, search, keys);
        if (chosen == 1) {
            if (browser_state.file_view) {
                print_entire_file_record();
            } else {
                print_entire_diskette(db, search, keys, owner, owner_keys);
            }
        }
        if (ix_goto_mark(db, search) == DB_ON_RECORD) read();
        put_marker(keys, marker_pos, marker);
        return 1;
    }

    int commands() const {
        for (;;) {
            message_show(COMMANDS);
            const int key = key_get();
            int result = 1;
            switch (key > 0 && key < 256 ? std::toupper(key) : key) {
            case 'N': result = next_or_previous(true); break;
            case 'P': result = next_or_previous(false); break;
            case 'M': result = match(); break;
            case K_HOME: first_or_last(true); break;
            case K_END: first_or_last(false); break;
            case 'E': result = edit(); break;
            case 'D': result = remove(); break;
            case 'R': result = print(); break;
            default: break;
            }
            if (key == K_ESC || key == 'Z') return -1;
            if (result != 1) return result;
        }
    }
};

}  // namespace

void show_entry() {
    Window* comments = comments_window;
    if (browser_state.file_view) {
        Window* w = file_window;
        win_printf(w, -1, w->height - 1, -1, -1,
                   "\xCD\xCD\xCD\xCD\xB5 Disk# %-3s  \xC6\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB5 Tray# %-3s  "
                   "\xC6\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB5 Type %-10s \xC6\xCD",
                   field(FIELD_DISKNO), field(FIELD_DISKTRAY), type_in_words(field(FIELD_TYPE)));
        win_printf(w, 4, 3, -1, -1, "%-12.12s  %8s  %8.8s   %8.8s   %3s    %3s    %3s    %3s", field(FIELD_FILENAME),
                   field(FIELD_SIZE), field(FIELD_DATE), field(FIELD_TIME), yes(FIELD_READ), yes(FIELD_HIDDEN),
                   yes(FIELD_SYSTEM), yes(FIELD_ARCHIVE));
    } else {
        Window* w = disk_info();
        put_value(w, 4, 1, 4, field(FIELD_DISKNO));
        put_value(w, 60, 1, 4, field(FIELD_DISKTRAY));
        blank(w, 7, 1, 50 - 7 + 1);
        put_value(w, 32 - static_cast<int>(std::strlen(field(FIELD_DISKTITLE))) / 2, 1, 1, field(FIELD_DISKTITLE));
        put_value(w, 16, 2, 15, field(FIELD_VOLUMEID));
        win_puts(w, 44, 2, -1, -1, "  /  /   ");
        win_puts(w, 45, 2, -1, -1, field(FIELD_DATEMO));
        put_value(w, 48, 2, 2, field(FIELD_DATEDA));
        put_value(w, 51, 2, 2, field(FIELD_DATEYR));
        put_value(w, 16, 3, 9, field(FIELD_USED));
        put_value(w, 35, 3, 9, field(FIELD_AVAIL));
        put_value(w, 55, 3, 9, field(FIELD_LABELDATE));
        put_value(w, 16, 4, 8, field(FIELD_NO_FILES));
        put_value(w, 55, 4, 8, field(FIELD_NO_DIR));
        put_value(w, 16, 5, 16, field(FIELD_DISK_CAT));
        put_value(w, 48, 5, 16, field(FIELD_DISK_SUB));
        blank(w, 2, 6, 59 - 2 + 1);
        put_value(w, 32 - static_cast<int>(std::strlen(field(FIELD_COMMENT1))) / 2, 6, 1, field(FIELD_COMMENT1));
    }
    blank(comments, 1, 1, 56);
    win_puts(comments, 1, 1, -1, -1, field(FIELD_COMMENT2));
}

int browse_entries(DbHandle* db, IndexHandle* search, const CatalogKeyList& keys, IndexHandle* owner,
                   const CatalogKeyList& owner_keys, const char* marker, int marker_pos) {
    const Browse browse{db, search, keys, owner, owner_keys, marker, marker_pos};
    const int searched = browse.search_key();
    if (searched != 1) return searched;
    return browse.commands();
}

int print_entry_menu(DbHandle* db, IndexHandle* search, const CatalogKeyList& keys) {
    static MenuDef print_menu = make_menu(BROWSER_PRINT_TITLE, BROWSER_PRINT_ITEMS, BROWSER_PRINT_HOT);
    Window* menu = nullptr;
    if (menu_create(&menu, &print_menu, nullptr, 0, 0) < 0) {
        pause("Out of memory ... Press any key");
        return -2;
    }
    win_show(menu, PRINT_MENU_COL, PRINT_MENU_ROW, 1);
    const auto ready = [] { return printer_ready_prompt() == 0; };
    int result = 0;
    while (result == 0) {
        switch (menu_run(menu)) {
        case PRINT_LABEL:
            result = -1;
            if (!ready()) break;
            win_hide(menu);
            if (!browser_state.file_view) {
                label_job(db, search, keys);
                break;
            }
            {
                // The label of the file's diskette: its header record.
                std::snprintf(catalog_fields[FIELD_HEADER], CATALOG_FIELD_BYTES, "%s", HEADER_MARK);
                ix_mark(db, search);
                IndexHandle* diskettes = catalog_db.index[IDEX1];
                const CatalogKeyList diskette_keys = catalog_key_list(IDEX1);
                if (ix_find(db, diskettes, diskette_keys.list().data()) == DB_FOUND && catalog_load(diskettes) == 1)
                    label_job(db, diskettes, diskette_keys);
                if (ix_goto_mark(db, search) == DB_ON_RECORD) catalog_load(search);
                std::snprintf(catalog_fields[FIELD_REC_TYPE], CATALOG_FIELD_BYTES, "%s", REC_FILE);
            }
            break;
        case PRINT_ALIGNMENT:
            if (ready()) cataloging_alignment();
            break;
        case PRINT_ENTIRE: result = 1; break;
        case PRINT_CANCEL: result = 2; break;
        default: break;
        }
    }
    win_destroy(&menu);
    return result;
}

namespace {

// ---- find anywhere: the deep index's matches in a scrolling list --------------------------

constexpr int FIND_ROWS = 14, FIND_WIDTH = 78, FIND_ROW = 5;
constexpr int PATTERN_WIDTH = 35, PATTERN_COL = 41, PATTERN_ROW = 23;

// One line of the list: disk, tray, the path and name, size, date; a
// member shows its archive in its path ("A:\GAMES.ZIP>DOOM\README.TXT").
std::string find_line(const DeepEntry& e) {
    char line[FIND_WIDTH + 1];
    const std::string path = deep_full_path(e);
    const std::string size = e.kind == DeepKind::directory ? "<DIR>" : std::to_string(e.size);
    std::snprintf(line, sizeof line, "%3.3s %3.3s %-46.46s %10.10s %8s", e.diskno.c_str(), e.disktray.c_str(),
                  path.size() > 46 ? ("..." + path.substr(path.size() - 43)).c_str() : path.c_str(), size.c_str(),
                  deep_date_text(e).c_str());
    return line;
}

// The pattern on the message line: false after Esc or an empty one.
bool ask_pattern(std::string* pattern) {
    char buffer[PATTERN_WIDTH + 1] = "";
    message_show("Find ANYWHERE: a name, *DOOM*, or a piece of one? ");
    screen_puts(PATTERN_COL, PATTERN_ROW, BLACK, BRIGHTWHITE, "[___________________________________]");
    if (line_edit(PATTERN_COL + 2, PATTERN_ROW + 1, PATTERN_WIDTH, buffer, FIELD_ANY) == EDIT_ESC) return false;
    *pattern = buffer;
    while (!pattern->empty() && pattern->back() == ' ') pattern->pop_back();
    return !pattern->empty();
}

// The matches of one search: their record addresses in name order, and the
// deep index open for reading the entries of the page shown.  Only the page
// on the screen is read, so a search of half a million matches costs a few
// bytes each.
struct FindMatches {
    std::string database_name, pattern;
    DeepIndex deep;
    std::vector<int32_t> refs;
    // The generation the addresses belong to: any change of the deep index
    // (a diskette deleted from the diskette view) makes them stale.
    uint32_t generation = 0;
    // The entries of the rows from page_top on, as last read.
    size_t page_top = SIZE_MAX;
    std::vector<DeepEntry> page;
};

// DEEP_DONE, DEEP_ABSENT, or DEEP_FAILED (shown).
int find_failed() {
    sound_error_beep();
    catalog_error_box();
    return DEEP_FAILED;
}

// Opens the deep index and takes the matches' addresses.
int find_search(FindMatches* m) {
    m->refs.clear();
    m->page_top = SIZE_MAX;
    int result = deep_open_reading(m->database_name, &m->deep);
    if (result == DEEP_ABSENT) return result;
    if (result == DEEP_DONE) result = deep_find_refs_by_name(m->deep, m->pattern, &m->refs);
    if (result != DEEP_DONE) {
        deep_close(&m->deep);
        return find_failed();
    }
    m->generation = m->deep.generation;
    // The name list served the search; only the addresses stay while the list is shown.
    std::string().swap(m->deep.names);
    return DEEP_DONE;
}

// The entries of the rows from top on (at most a page): false when one cannot
// be read (shown).
bool find_read_page(FindMatches* m, size_t top) {
    if (m->page_top == top) return true;
    m->page.clear();
    for (size_t i = top; i < m->refs.size() && i < top + FIND_ROWS; ++i) {
        DeepEntry e;
        if (deep_read_at(m->deep, m->refs[i], &e) != 1) {
            m->page_top = SIZE_MAX;
            find_failed();
            return false;
        }
        m->page.push_back(std::move(e));
    }
    m->page_top = top;
    return true;
}

void draw_find_list(Window* w, const FindMatches& m, size_t at) {
    for (int row = 0; row < FIND_ROWS; ++row) {
        const size_t i = m.page_top + static_cast<size_t>(row);
        const bool bar = i == at;
        const std::string text = static_cast<size_t>(row) < m.page.size() ? find_line(m.page[row]) : std::string();
        win_printf(w, 1, row + 2, bar ? BRIGHTWHITE : -1, bar ? BLUE : -1, "%-*.*s", FIND_WIDTH - 2, FIND_WIDTH - 2,
                   text.c_str());
    }
    win_printf(w, -1, FIND_ROWS + 2, -1, -1, "\xB5 %zu of %zu \xC6", m.refs.empty() ? 0 : at + 1, m.refs.size());
}

// The diskette a match is on, as the diskette view shows it.
void show_found_diskette(const DeepEntry& e) {
    catalog_clear_record();
    empty_form();
    std::snprintf(catalog_fields[FIELD_DISKNO], CATALOG_FIELD_BYTES, "%s", e.diskno.c_str());
    std::snprintf(catalog_fields[FIELD_DISKTRAY], CATALOG_FIELD_BYTES, "%s", e.disktray.c_str());
    const KindDef& def = KINDS[BROWSE_DISK_TRAY - 1];
    const CatalogKeyList keys = catalog_key_list(def.search);
    const CatalogKeyList owner_keys = catalog_key_list(def.owner);
    put_marker(keys, def.marker_pos, def.marker);
    win_show(disk_info(), -1, DISK_INFO_ROW, 1);
    browse_entries(catalog_db.db, catalog_db.index[def.search], keys, catalog_db.index[def.owner], owner_keys,
                   def.marker, def.marker_pos);
    win_hide(disk_info());
}

// Shows the diskette of a match with the deep index closed (the diskette
// view may delete that diskette), then opens it again; a change of it in
// between makes the search again.  false when the list cannot go on.
bool find_show_diskette(FindMatches* m, size_t* at) {
    DeepEntry e;
    if (deep_read_at(m->deep, m->refs[*at], &e) != 1) return find_failed(), false;
    deep_close(&m->deep);
    show_found_diskette(e);
    const uint32_t was = m->generation;
    DeepIndex reopened;
    int result = deep_open_reading(m->database_name, &reopened);
    if (result == DEEP_DONE && reopened.generation == was) {
        m->deep = std::move(reopened);
        m->page_top = SIZE_MAX;
        return true;
    }
    if (result == DEEP_DONE) deep_close(&reopened);
    else if (result != DEEP_ABSENT) return find_failed(), false;
    if (find_search(m) != DEEP_DONE || m->refs.empty()) return false;
    *at = std::min(*at, m->refs.size() - 1);
    return true;
}

void find_anywhere(const std::string& database_name) {
    Window* list = nullptr;
    static ColourPair colours;
    static FrameDef frame;
    if (win_create(&list, FIND_WIDTH, FIND_ROWS + 3) < 0) return;
    win_frame(list, &frame, 'S', 'S', BLACK, BRIGHTWHITE);
    for (;;) {
        FindMatches m;
        m.database_name = database_name;
        if (!ask_pattern(&m.pattern)) break;
        message_show("Searching every diskette ... Please wait");
        const int searched = find_search(&m);
        if (searched == DEEP_ABSENT) {
            wait_for_esc("No diskette has been read in DEPTH yet ... <ESC> to continue");
            break;
        }
        if (searched != DEEP_DONE) break;
        if (m.refs.empty()) {
            deep_close(&m.deep);
            wait_for_esc("No entry of that name on any diskette ... <ESC> to continue");
            continue;
        }
        win_clear(list, &colours, BLACK, BRIGHTWHITE, ' ');
        win_printf(list, -1, 0, -1, -1, "\xB5 Found Anywhere: %.30s \xC6", m.pattern.c_str());
        win_printf(list, 1, 1, -1, -1, "%-*s", FIND_WIDTH - 2,
                   "Dsk Try Path and name                                          Size     Date");
        win_show(list, -1, FIND_ROW, 1);
        size_t at = 0, top = 0;
        const size_t page = FIND_ROWS;
        bool listing = true;
        while (listing) {
            const size_t last = m.refs.size() - 1;
            if (at < top) top = at;
            if (at >= top + page) top = at - page + 1;
            if (!find_read_page(&m, top)) break;
            draw_find_list(list, m, at);
            message_show("\x18\x19 PgUp PgDn Home End \xB3 <ENTER> show diskette \xB3 <ESC> new search");
            switch (key_get()) {
            case K_UP: at = at > 0 ? at - 1 : 0; break;
            case K_DOWN: at = std::min(last, at + 1); break;
            case K_PGUP:
                at = at > page ? at - page : 0;
                top = top > page ? top - page : 0;
                break;
            case K_PGDN:
                at = std::min(last, at + page);
                top = std::min(at, top + page);
                break;
            case K_HOME: at = 0; break;
            case K_END: at = last; break;
            case K_ENTER:
                win_hide(list);
                listing = find_show_diskette(&m, &at);
                win_show(list, -1, FIND_ROW, 1);
                break;
            case K_ESC: listing = false; break;
            default: sound_error_beep(); break;
            }
        }
        deep_close(&m.deep);
        win_hide(list);
    }
    win_destroy(&list);
}

}  // namespace

int thumb_through(int kind, const std::string& database_name) {
    if (kind == BROWSE_ANYWHERE) {
        if (catalog_exists(database_name) != 0 || catalog_open(database_name) != 0) return -1;
        bottom_bar_hide();
        browser_state.count = catalog_count(IDEX1, MODE);
        find_anywhere(database_name);
        printer_line_draw();
        bottom_bar_show();
        catalog_close();
        return 0;
    }
    if (kind < BROWSE_DISK_TRAY || kind > BROWSE_FILENAME) return -1;
    if (catalog_exists(database_name) != 0 || catalog_open(database_name, CATALOG_READING) != 0) return -1;
    const KindDef& def = KINDS[kind - 1];
    const bool file_view = kind == BROWSE_FILENAME;
    if (file_view) {
        browser_state.file_view = true;
        win_show(file_window, -1, FILE_WINDOW_ROW, 1);
        win_show(comments_window, -1, COMMENTS_ROW, 1);
    } else {
        win_show(disk_info(), -1, DISK_INFO_ROW, 1);
    }
    bottom_bar_hide();
    message_show("Checking Database ... Please wait ...");
    browser_state.count = catalog_count(IDEX1, MODE);
    DbHandle* db = catalog_db.db;
    const CatalogKeyList keys = catalog_key_list(def.search);
    const CatalogKeyList owner_keys = catalog_key_list(def.owner);
    for (;;) {
        catalog_clear_record();
        empty_form();
        status();
        if (browser_state.count <= 0) {
            wait_for_esc("Database is EMPTY ... Cannot perform this service. <ESC> to continue");
            break;
        }
        if (!prompts(def, file_view)) break;
        put_marker(keys, def.marker_pos, def.marker);
        const int result = browse_entries(db, catalog_db.index[def.search], keys, catalog_db.index[def.owner],
                                          owner_keys, def.marker, def.marker_pos);
        if (result != 0) break;
        if (file_view) file_window_plain_bottom();
    }
    if (file_view) {
        win_hide(comments_window);
        win_hide(file_window);
        browser_state.file_view = false;
        file_window_plain_bottom();
    } else {
        win_hide(disk_info());
    }
    printer_line_draw();
    bottom_bar_show();
    catalog_close();
    return 0;
}
