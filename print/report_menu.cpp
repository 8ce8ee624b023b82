// The Reports Menu's items and the browser's "Entire Record" print: each is
// one print job, ended when it returns.
#include <cstring>

#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/sound.h"

#include "screens/catalog.h"

#include "print/output.h"
#include "print/reports.h"

namespace {

// One row serves both halves of a listing: prompt, message and field go to criteria_prompt, the
// rest to print_index_listing. The entry is typed into field but read back through the index's key
// list, so field must name the buffer that stands at SELECTION_POS of that list.
struct IndexReport {
    CriteriaVariant prompt;
    const char* message;  // the tray prompt's own message
    CatalogField field;   // where the entry goes
    const char* title;
    CatalogIndex index;
    const char* marker;
    // Chooses the heading and the columns in print_page_header and print_entry_line: 2 for
    // diskette lines, 3 for file lines with a comment.
    int mode;
};

// Items 1 to 5; the selection field is the first of each key list and the
// marker field the second.
constexpr IndexReport INDEX_REPORTS[] = {
    {CRITERIA_TRAY, "Enter starting tray number ...", FIELD_DISKTRAY, "Tray Index Listing Summary", IDEX2, HEADER_MARK,
     2},
    {CRITERIA_FILENAME, nullptr, FIELD_FILENAME, "Index Listing by 'FILENAME'", IDEX4, REC_FILE, 3},
    {CRITERIA_CATEGORY, nullptr, FIELD_DISK_CAT, "Index Listing by 'CATEGORY'", IDEX6, HEADER_MARK, 2},
    {CRITERIA_SUBJECT, nullptr, FIELD_DISK_SUB, "Index Listing by 'SUBJECT'", IDEX7, HEADER_MARK, 2},
    {CRITERIA_TITLE, nullptr, FIELD_DISKTITLE, "Index Listing by 'DISK TITLE'", IDEX3, HEADER_MARK, 2},
};
constexpr int SELECTION_POS = 0, MARKER_POS = 1;

IndexHandle* handle(CatalogIndex index) { return catalog_db.index[index]; }

// Tray, then starting disk number: false when the user left with Esc at
// the tray prompt.  Esc at the disk prompt starts the report with what was typed.
bool ask_tray_and_disk() {
    for (;;) {
        char* tray = catalog_fields[FIELD_DISKTRAY];
        if (criteria_prompt(CRITERIA_TRAY, tray, "Enter tray number ... ") < 0) return false;
        if (tray[0] == '\0') {
            message_wait("You must enter a tray number ... Press any key");
            continue;
        }
        char* disk = catalog_fields[FIELD_DISKNO];
        if (criteria_prompt(CRITERIA_START_DISK, disk) == 0 && disk[0] == '\0') {
            message_wait("You must enter a disk number ... Press any key");
            // Goes back to the tray prompt, which empties its buffer, so the tray number has to be
            // typed again too.
            continue;
        }
        return true;
    }
}

void run_item(int item) {
    catalog_clear_record();
    if (item == REPORT_DETAIL) {
        if (!ask_tray_and_disk()) return;
        print_output.report_title = "Detail Catalog Index Listing";
        print_detail_listing(catalog_db.db, handle(IDEX1A), catalog_key_list(IDEX1A), handle(IDEX1),
                             catalog_key_list(IDEX1), 1);
        return;
    }
    // The five rows start at REPORT_TRAY_SUMMARY. The detail item has returned above and
    // report_menu_item sends the duplicates item elsewhere, so a new menu item needs a row here or
    // a branch of its own.
    const IndexReport& r = INDEX_REPORTS[item - REPORT_TRAY_SUMMARY];
    // Esc leaves before a byte is printed; a blank entry goes on and lists ALL.
    if (criteria_prompt(r.prompt, catalog_fields[r.field], r.message) < 0) return;
    print_output.report_title = r.title;
    print_index_listing(catalog_db.db, handle(r.index), catalog_key_list(r.index), r.marker, r.mode, SELECTION_POS,
                        MARKER_POS);
}

}  // namespace

void report_menu_item(int item, const std::string& database_name) {
    if (item < REPORT_DETAIL || item > REPORT_DUPLICATES) return;
    if (catalog_exists(database_name) != 0) {
        sound_error_beep();
        return;
    }
    if (catalog_open(database_name, CATALOG_READING) != 0) return;
    if (item == REPORT_DUPLICATES) print_duplicate_report(database_name);
    else run_item(item);
    // Needed even when the item was left at a prompt or failed: it clears the given-up state,
    // without which the next run's first byte would fail at once.
    print_job_end();
    screen_blink(0);
    catalog_close();
}

int print_entire_file_record() {
    int result = -1;
    if (printer_ready_prompt() == 0) {
        print_format("Disk# %3s     Tray# %3s   File type: %-13s", catalog_fields[FIELD_DISKNO],
                     catalog_fields[FIELD_DISKTRAY], catalog_fields[FIELD_TYPE]);
        const int line = print_string(print_output.line_buffer);
        // Emptied whether or not the text went out: print_format appends, so text left here would
        // lead the next line printed.
        print_output.line_buffer.clear();
        if (line == 0 && print_repeat(80, '-') == 0 && print_newline() == 0) {
            print_output.report_title = "-DETAIL-";
            // The chain stops at the first piece that fails and leaves result at -1.
            if (print_file_headings(1) == 0 && print_entry_line(1) == 0 && print_newline() == 0 && print_newline() == 0)
                result = 0;
        }
    }
    print_job_end();
    return result;
}

int print_entire_diskette(DbHandle* db, IndexHandle* index, const CatalogKeyList& keys, IndexHandle* owner,
                          const CatalogKeyList& owner_keys) {
    print_output.report_title = "-FILENAME LISTING-";
    const int result = print_diskette_listing(db, index, keys, owner, owner_keys);
    print_job_end();
    return result;
}
