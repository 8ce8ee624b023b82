/*
 * Runs the ADD session: it opens the catalogue, then takes one diskette after another through the
 * label form, the check for an entry already on file, the reading of the disk, the optional label
 * and the storing, until the user leaves. The steps share the global record buffers,
 * catalog_fields, which the form fills and the storing overwrites; the values meant for the next
 * diskette are therefore copied aside first and put back afterwards. A Run holds the record count
 * of the status line and the current filter. Its database calls go through catalog_db, so it may
 * work only while the catalogue is open.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/host/speaker.h"
#include "platform/terminal/keyboard.h"

#include "ui/field.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/sound.h"
#include "ui/window.h"

#include "db/database.h"

#include "catalog/deep.h"
#include "catalog/diskette.h"
#include "catalog/record.h"

#include "screens/catalog.h"
#include "screens/windows.h"

#include "print/labels.h"
#include "print/output.h"

#include "cataloging/cataloging.h"
#include "files/file_manager.h"

namespace {

constexpr int FORM_ROW = 5, DISK_INFO_ROW = 4, FILE_WINDOW_ROW = 12, COMMENTS_ROW = 17;
constexpr int COMMENT_COL = 12, COMMENT_ROW = 18;
constexpr int SPINNER_COL = 76, MESSAGE_ROW = 23;
const char WORKING[] = "Working .... Please wait... <ESC> cancel";
const char ADD_MODE[] = "ADD";

// Column and row are those of the blank before the value; the text itself begins one column
// further right.
struct FormField {
    CatalogField field;
    int col, row, width, char_class, style;
};
// The order is the order of entry: form() uses the position here as the current field and passes
// it to field_input. The label comment must stay at position 5, where form() changes its prompt.
constexpr FormField FORM[FORM_FIELDS] = {
    {FIELD_DISKNO, 35, 6, 3, FIELD_DIGITS, 0},
    {FIELD_DISKTRAY, 35, 7, 3, FIELD_DIGITS, 0},
    {FIELD_DISKTITLE, 35, 8, 30, FIELD_ANY, FIELD_TITLE_STYLE},
    {FIELD_DISK_CAT, 54, 6, 15, FIELD_ANY, 0},
    {FIELD_DISK_SUB, 54, 7, 15, FIELD_ANY, 0},
    {FIELD_COMMENT1, 12, 9, 55, FIELD_ANY, 0},
};

// The fields the form keeps from one diskette to the next.
constexpr CatalogField KEPT[] = {FIELD_COMMENT1, FIELD_DISKTITLE, FIELD_DISK_CAT,
                                 FIELD_DISK_SUB, FIELD_DISKNO,    FIELD_DISKTRAY};
// A copy of the KEPT fields, in the order of that list. diskette() reads the disk number as
// values[4], so moving FIELD_DISKNO within KEPT means changing that index too.
struct Kept {
    char values[std::size(KEPT)][CATALOG_FIELD_BYTES];
    void take() {
        for (size_t i = 0; i < std::size(KEPT); ++i)
            std::memcpy(values[i], catalog_fields[KEPT[i]], CATALOG_FIELD_BYTES);
    }
    void put_back() const {
        for (size_t i = 0; i < std::size(KEPT); ++i)
            std::memcpy(catalog_fields[KEPT[i]], values[i], CATALOG_FIELD_BYTES);
    }
    // Empties only the saved copy; the live field keeps its text until put_back.
    void forget(CatalogField field) {
        for (size_t i = 0; i < std::size(KEPT); ++i)
            if (KEPT[i] == field) values[i][0] = '\0';
    }
};

// Writing the null into the first byte is enough to make a field empty; the bytes behind it stay.
void clear(std::initializer_list<CatalogField> fields) {
    for (CatalogField f : fields) catalog_fields[f][0] = '\0';
}
// Cuts the value to the field's width in the catalogue. The value must not lie in the same buffer,
// since snprintf does not allow source and target to overlap.
void set(CatalogField field, const char* value) {
    std::snprintf(catalog_fields[field], CATALOG_FIELD_BYTES, "%.*s", CATALOG_FIELD_DEFS[field].width, value);
}

// Reads keys until one of `accepted` (letters in either case); others get
// the error beep, or a BEL when `bell` is set.
int choose(const char* accepted, bool bell = false) {
    for (;;) {
        const int key = key_get();
        // Esc counts only where the caller lists it; in a plain "YN" question it is refused with a
        // beep like other wrong keys.
        if (key == K_ESC && std::strchr(accepted, 27) != nullptr) return K_ESC;
        // The range test comes before strchr and toupper: strchr would find a 0 as the closing
        // null of the list, and codes of 256 and more are no characters.
        if (key > 0 && key < 256 && key != 0 && std::strchr(accepted, std::toupper(key)) != nullptr)
            return std::toupper(key);
        if (bell) speaker_bell();
        else sound_error_beep();
    }
}

// The state of one ADD session. count follows each successful add and delete by one, and is
// counted afresh only after a failure; filter is set anew for each diskette and read again by
// detail_run and deep_store.
struct Run {
    int drive_count;
    int32_t count = 0;
    std::string filter;

    DbHandle* db() const { return catalog_db.db; }
    IndexHandle* index(CatalogIndex i) const { return catalog_db.index[i]; }
    void status() { catalog_status_line(count, ADD_MODE); }
    // After a failure the engine has told the user about, the status line
    // counts again what really is stored.
    void recount() { count = catalog_count(IDEX1, ADD_MODE); }

    // Pads every value to its full width, so whatever stood on the form before is overwritten,
    // empty fields included.
    void show_form_values() {
        for (const FormField& f : FORM)
            screen_printf(f.col, f.row, BLUE, BRIGHTWHITE, " %-*.*s ", f.width, f.width, catalog_fields[f.field]);
    }
    // The values kept from the diskette before, each as a field left with
    // Enter shows it (over its dots); empty fields keep the form's dots.
    void show_kept_values() {
        static const std::string dots(FIELD_MAX_WIDTH, '.');
        for (const FormField& f : FORM) {
            if (catalog_fields[f.field][0] == '\0') continue;
            // The dots go down first over the whole width and the value on top: a disk number 7 in
            // its three columns shows as "7..".
            screen_printf(f.col, f.row, BLUE, BRIGHTWHITE, " %.*s ", f.width, dots.c_str());
            screen_printf(f.col + 1, f.row, BLUE, BRIGHTWHITE, "%.*s", f.width, catalog_fields[f.field]);
        }
    }

    // 1: F1 with a disk and tray number; 0: Esc (leave ADD mode).
    int form() {
        DosDate today{};
        dos_get_date(&today);
        win_printf(catalog_form_window, 27, 5, -1, -1, " %02d/%02d/%02d", today.month, today.day, today.year % 100);
        win_show(catalog_form_window, -1, FORM_ROW, 1);
        // The values kept from the diskette before are on the form from the
        // start, not only once their field is visited: F1 stores what is seen.
        show_kept_values();
        int at = 0;
        for (;;) {
            message_show(at == 5 ? "Enter a LABEL COMMENT ... \xB3 <CTRL-P>review DISK contents \xB3 <ESC> cancel"
                                 : "Enter Diskette Label Info ...\xB3 <CTRL-P>review DISK contents \xB3 <ESC> cancel");
            const FormField& f = FORM[at];
            // The input goes straight into the record buffer, so there is nothing to copy when F1
            // ends the form. The result is either an edit code or the position of the next field,
            // which is why the codes are tested before it is used as a position.
            const int next = field_input(f.row, f.col, f.width, catalog_fields[f.field], f.char_class, at, f.style);
            if (next == EDIT_ESC) return 0;
            if (next == EDIT_F1) {
                // Only emptiness is tested; a number such as 0 is accepted.
                if (catalog_fields[FIELD_DISKNO][0] != '\0' && catalog_fields[FIELD_DISKTRAY][0] != '\0') return 1;
                message_wait("You MUST enter a DISK# and TRAY#... Press any key");
                message_show(" ");
                at = 0;
                continue;
            }
            if (next == EDIT_CTRL_P) {
                speaker_bell();
                // The filter returned is not needed here, because filter_ask also makes it the
                // directory filter. diskette() asks again for the one it reads with.
                filter_ask();
                file_manager();
                show_form_values();
                at = 0;
                continue;
            }
            // Keeps negative codes from becoming a position in FORM.
            if (next == EDIT_CTRL_W || next < 0) continue;  // stays at this field
            at = next >= FORM_FIELDS ? 0 : next;            // Enter after the last field
        }
    }

    // Deletes the diskette named by the disk and tray number in the buffers, with its file
    // records. Loading the old header overwrites what the user has just typed, so the form's
    // values are saved first and put back on every way out.
    void remove_old_entry() {
        message_show("Removing records from database ... Please wait");
        Kept kept;
        kept.take();
        // The search also places the index on the header, the record that catalog_load reads and
        // ix_delete removes.
        if (ix_find(db(), index(IDEX1), catalog_key_list(IDEX1).list().data()) != DB_FOUND) return kept.put_back();
        catalog_load(index(IDEX1));
        // The deep records first (see catalog/deep.h); a failing deep index
        // does not keep the diskette from being replaced.
        if (deep_remove_for(catalog_db.name, catalog_fields[FIELD_DISKNO], catalog_fields[FIELD_DISKTRAY]) != DEEP_DONE)
            catalog_error_box();
        if (ix_delete(db(), index(IDEX1)) != DB_OK) {
            catalog_error_box();
            recount();
            return kept.put_back();
        }
        --count;
        status();
        // The record type here is the one loaded from the old header: only a detail entry has file
        // records to remove.
        if (catalog_fields[FIELD_REC_TYPE][0] == 'D') {
            set(FIELD_REC_TYPE, REC_FILE);
            const CatalogKeyList keys = catalog_key_list(IDEX1A);
            // Each round finds one matching record and deletes it, until the search finds none.
            // The test of count keeps the status line from going below zero.
            while (count > 0 && ix_find(db(), index(IDEX1A), keys.list().data()) == DB_FOUND) {
                if (ix_delete(db(), index(IDEX1A)) != DB_OK) {
                    catalog_error_box();
                    recount();
                    break;
                }
                --count;
                status();
            }
        }
        // Wipes the rest of the old header, so that none of it gets into the new entry; the kept
        // values must come back after this, not before.
        catalog_clear_record();
        kept.put_back();
    }

    // 1: go on with reading; 0: start over.
    int duplicate_check() {
        set(FIELD_HEADER, HEADER_MARK);
        // The key is built from the buffers, so the header mark and the numbers of the form must
        // be in them by now.
        const int found = ix_find(db(), index(IDEX1), catalog_key_list(IDEX1).list().data());
        if (found != DB_FOUND) return 1;
        speaker_bell();
        message_show("This entry IS currently on file! .... <C>ontinue  <ESC> cancel");
        if (choose("C\x1B", true) == K_ESC) return 0;
        speaker_bell();
        message_show("This will DELETE this Disk catalog ... Confirm <Y/N>");
        // Refusing returns 0, on which diskette() starts again at the form with the typed label
        // still in it.
        if (choose("YN", true) == 'N') return 0;
        remove_old_entry();
        return 1;
    }

    // An alignment test comes back to the question, so it can be repeated until the paper sits
    // right; P and N end it, and so does Esc at the printer prompt.
    void label_choice() {
        speaker_bell();
        message_show("\xB3 <P>rint diskette LABEL \xB3 <L>abel Alignment test \xB3 <N>o Label \xB3");
        for (;;) {
            const int key = choose("PLN");
            if (key == 'N') return;
            const bool ready = printer_ready_prompt() == 0;
            if (key == 'P') {
                if (ready) cataloging_label();
                return;
            }
            if (!ready) return;
            cataloging_alignment();
        }
    }

    // Stores the header as the diskette's only record in the main data file. The buffers must
    // already hold the disk information from summary_read.
    void summary_store() {
        set(FIELD_HEADER, HEADER_MARK);
        set(FIELD_REC_TYPE, REC_SUMMARY);
        message_show("Saving this catalog ... ");
        if (db_add(db(), index(IDEX1), catalog_record.data()) != DB_OK) {
            catalog_error_box();
            recount();
            message_wait("This diskette was NOT cataloged ... Press any key");
            return;
        }
        // Counted only after the add succeeded; the failure branch counts the catalogue again
        // instead.
        ++count;
        status();
        deep_store();
        message_wait("Cataloging of this Diskete has been COMPLETED ...  Press any key", MESSAGE_DONE);
    }

    // The whole diskette, every directory and archive, into the deep index
    // beside the catalogue, under the diskette just stored.
    void deep_store() {
        message_show("Reading every directory and archive ... Please wait");
        // "B:\*.*" gives drive 1, "A:\*.*" gives 0; a filter without a drive letter means the
        // current drive.
        const int drive = filter.size() > 1 && filter[1] == ':'
                              ? std::toupper(static_cast<unsigned char>(filter[0])) - 'A'
                              : dos_get_drive();
        const DeepReadResult read = deep_read_drive(drive);
        // A failure is shown but undoes nothing: the records already in the catalogue stay.
        if (deep_store_for(catalog_db.name, catalog_fields[FIELD_DISKNO], catalog_fields[FIELD_DISKTRAY],
                           read.entries) != DEEP_DONE)
            catalog_error_box();
    }

    void file_window_title(int percent) {
        win_printf(file_window, -1, 0, -1, -1, "\xCD\xCD\xB5 %.2d%c Completed \xC6\xCD", percent, '%');
    }

    // The file window's top edge as it was built, without the progress title
    // (the browser shows the same window).
    static void file_window_title_clear() {
        const FrameDef* frame = file_window->frame;
        if (frame == nullptr) return;
        // Two columns less than the window, because the corners are left as they are.
        const std::string edge(static_cast<size_t>(file_window->width - 2),
                               static_cast<char>(frame_chars(frame->h, frame->v)[1]));
        win_puts(file_window, 1, 0, frame->fg, frame->bg, edge.c_str());
    }

    // Stores the record buffers as a file record; false after a failure.
    bool file_store(int stored, int expected) {
        // Leaves before the count and the title change, so the caller can report the failure and
        // recount.
        if (db_add(db(), index(IDEX1A), catalog_record.data()) != DB_OK) return false;
        // stored includes the entry just added, and expected is at least 1. From 97 on it shows
        // 100, since the title is drawn only at every third entry: with 40 entries the last
        // drawing is at 39, where 3900 / 40 gives 97.
        int percent = 100 * stored / expected;
        if (percent >= 97) percent = 100;
        screen_puts(0, MESSAGE_ROW, -1, -1, WORKING);
        screen_printf(SPINNER_COL, MESSAGE_ROW, -1, -1, "[%c]", SPINNER[(stored - 1) % SPINNER_STEPS]);
        if (stored % 3 == 0) file_window_title(percent);
        // Empties the file fields once they are stored, before the next entry is converted into
        // them.
        file_fields_clear();
        ++count;
        status();
        return true;
    }

    // Enter, Esc, or skip (Space, C).
    enum class Comment { save, skip, end };
    // Settles what becomes of the entry now in the buffers: save stores it, skip passes over it,
    // and end stops the diskette, also when Esc is pressed while typing the comment.
    Comment comment_for_entry() {
        message_show("<ENTER> saves \xB3 <SPACE> skips \xB3 <ESC> cancel");
        const int key = choose("\r\x1B C");
        if (key == K_ESC) return Comment::end;
        if (key != K_ENTER) return Comment::skip;
        win_show(comments_window, -1, COMMENTS_ROW, 1);
        message_show("Enter comment for this FILE ...");
        int code;
        // Only Enter or Esc ends the input; another edit code empties the comment and starts it
        // over.
        do {
            catalog_fields[FIELD_COMMENT2][0] = '\0';
            screen_puts(COMMENT_COL, COMMENT_ROW, BLACK, BRIGHTWHITE,
                        "[_______________________________________________________]");
            code = line_edit(COMMENT_COL + 2, COMMENT_ROW + 1, 55, catalog_fields[FIELD_COMMENT2], FIELD_ANY);
        } while (code != EDIT_ENTER && code != EDIT_ESC);
        win_hide(comments_window);
        if (code == EDIT_ESC) return Comment::end;
        message_show("Saving ....");
        return Comment::save;
    }

    // true: the user confirmed the abort.
    bool abort_asked() {
        // Only looks, without waiting, so storing goes on at full speed while no key is pressed.
        const int waiting = bios_key_peek();
        if (waiting < 0) return false;
        const uint16_t word = key_read();
        // Compares the low five bits of the character: 0x1B gives 27, and so does 0x5B. Any other
        // key has been taken from the buffer by now and is dropped.
        if (((word & 0xFF) & 0x1F) != 27) return false;
        message_show("Abort selected ... Are You SURE? <Y/N>");
        if (choose("YN") == 'Y') return true;
        message_show(WORKING);
        return false;
    }

    // Leaves the records stored so far in the catalogue; it only closes the window and tells the
    // user.
    void stopped() {
        win_hide(file_window);
        sound_error_beep();
        message_wait("Cataloging STOPPED: only part of this diskette was stored ... Press any key");
    }

    // Stores the header, then one record for each entry the filter finds, then the deep index. The
    // local object's destructor takes the progress title off the window on every return, early
    // ones included.
    void detail_run() {
        struct TitleCleared {
            ~TitleCleared() { file_window_title_clear(); }
        } title_cleared;
        // 12 files and 2 directories give 14. The minimum of 1 keeps the percentage in file_store
        // from dividing by zero when both fields are empty or 0.
        const int expected =
            std::max(1, std::atoi(catalog_fields[FIELD_NO_FILES]) + std::atoi(catalog_fields[FIELD_NO_DIR]));
        file_window_title(0);
        win_printf(file_window, 4, 3, -1, -1, "%70s", "");
        // The header goes in before any file record, so a failure here leaves no file records
        // without a header.
        if (db_add(db(), index(IDEX1), catalog_record.data()) != DB_OK) {
            catalog_error_box();
            recount();
            message_wait("This diskette was NOT cataloged ... Press any key");
            return;
        }
        ++count;
        status();
        detail_file_fields();
        sound_click();
        message_show("Do you want to add COMMENTS with each file? <Y/N>");
        const bool comments = choose("YN") == 'Y';
        if (comments) message_show(" ");
        win_show(file_window, -1, FILE_WINDOW_ROW, 1);
        DosFindData entry;
        int found = dos_find_first(filter.c_str(), SEARCH_EVERYTHING, &entry);
        // The first entry is converted before the loop, later ones in its step.
        if (found == DOSERR_NONE) entry_convert(entry);
        message_show(WORKING);
        int stored = 0;
        // The step fetches the next entry and converts it only if there is one; a skipped entry
        // passes through it too, so continue moves on properly. The 0 merely gives the conditional
        // its other value.
        for (; found == DOSERR_NONE; found = dos_find_next(&entry), found == DOSERR_NONE ? entry_convert(entry) : 0) {
            if (comments) {
                const Comment c = comment_for_entry();
                if (c == Comment::end) break;
                if (c == Comment::skip) continue;
            } else if (stored > 0 && abort_asked()) {
                break;
            }
            // stored is raised only after the add, so the entry's own number, counted from 1, is
            // passed.
            if (!file_store(stored + 1, expected)) {
                catalog_error_box();
                recount();
                return stopped();
            }
            ++stored;
        }
        // A directory that could not be read to its end (the critical-error
        // handler answered Ignore) is no complete diskette.
        if (!search_finished(found)) return stopped();
        deep_store();
        message_wait("Cataloging of this diskette COMPLETE ... Press any key ", MESSAGE_DONE);
        win_hide(file_window);
    }

    // One diskette; false when ADD mode ends.
    bool diskette() {
        status();
        // Empties what belongs to the diskette before. The kept fields are not in this list, which
        // is how the form comes up with them filled in.
        clear({FIELD_VOLUMEID, FIELD_NO_FILES, FIELD_NO_DIR, FIELD_USED, FIELD_AVAIL, FIELD_TYPE, FIELD_FILENAME,
               FIELD_DATE, FIELD_TIME, FIELD_SIZE, FIELD_READ, FIELD_HIDDEN, FIELD_SYSTEM, FIELD_ARCHIVE,
               FIELD_COMMENT2, FIELD_LABELDATE, FIELD_REC_TYPE});
        if (form() == 0) return false;
        // True means start over, not success: the loop in catalog_diskette calls again and the
        // form returns with its values.
        if (duplicate_check() == 0) return true;
        // Asks again until the filter names a drive that exists.
        do filter = filter_ask();
        while (drive_check(filter, drive_count) == 0);
        if (diskette_prompt(filter) == 0) {
            win_hide(catalog_form_window);
            return false;
        }
        message_show("Reading disk information ... Please wait");
        if (summary_read(filter) != 0) {
            // Ignored after a disk error: what was read is not this diskette.
            sound_error_beep();
            message_wait("This diskette cannot be read .. Press any key");
            return true;
        }
        // Remembered for later: a comment that came from the image must not stay on the form for
        // another diskette.
        const bool comment_from_image = label_comment_from_image(filter);
        disk_info_show_contents();
        win_hide(catalog_form_window);
        win_show(disk_info_window, -1, DISK_INFO_ROW, 1);
        sound_click();
        message_show("Is this acceptable? .. <Y/N>");
        if (choose("YN") == 'N') {
            if (comment_from_image) clear({FIELD_COMMENT1});
            win_hide(disk_info_window);
            return true;
        }
        message_show(" ");
        label_choice();
        Kept kept;
        // Taken before anything is stored, because detail reading fills the same buffers with file
        // records.
        kept.take();
        // The image's own comment belongs to this diskette: the next one
        // brings its own (or the user's).
        if (comment_from_image) kept.forget(FIELD_COMMENT1);
        speaker_bell();
        message_show("ADD this to DATABASE? <Y/N>");
        if (choose("YN", true) == 'Y') {
            speaker_bell();
            message_show("Do you want a <S>UMMARY or <D>ETAIL reading?");
            if (choose("SD") == 'S') {
                summary_store();
            } else {
                set(FIELD_HEADER, HEADER_MARK);
                set(FIELD_REC_TYPE, REC_DETAIL);
                message_show("Doing detail cataloging ... ");
                detail_run();
            }
        }
        win_hide(disk_info_window);
        // The fifth entry of KEPT is the disk number. The number moves on whether the diskette was
        // added or declined; "007" comes back as "8".
        const std::string next = next_disk_number(kept.values[4]);
        // Must come before the new number is set, or it would put the old one back over it.
        kept.put_back();
        set(FIELD_DISKNO, next.c_str());
        return true;
    }
};

}  // namespace

// An empty text reads as 0 and gives "1"; "999" gives "". The lower bound is the smallest number
// three characters can hold.
std::string next_disk_number(const char* diskno) {
    const long next = std::strtol(diskno, nullptr, 10) + 1;
    if (next > 999 || next < -99) return "";
    return std::to_string(next);
}

int catalog_diskette(const std::string& database_name, int drive_count) {
    // Opening is tried only when the catalogue is found; either failure returns before the screen
    // is changed.
    if (catalog_exists(database_name) != 0 || catalog_open(database_name) != 0) return -1;
    // Starts the session with an empty form, the kept fields included.
    catalog_clear_record();
    bottom_bar_hide();
    message_show("Checking Database ... Please wait ...");
    Run run{drive_count, 0, {}};
    run.count = catalog_count(IDEX1, "COUNT");
    // All the work happens in the call; it returns false when the user leaves the form or cancels
    // at the insert prompt.
    while (run.diskette()) {}
    message_show("Exiting ADD mode ...   ");
    printer_line_draw();
    catalog_close();
    // Esc at the form leaves its window showing, so it is taken down here.
    win_hide(catalog_form_window);
    bottom_bar_show();
    return 0;
}
