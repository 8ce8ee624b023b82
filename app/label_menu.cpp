#include "app/label_menu.h"

#include <cstring>

#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/sound.h"
#include "ui/window.h"

#include "db/database.h"

#include "screens/catalog.h"

#include "print/backup_labels.h"
#include "print/labels.h"
#include "print/output.h"
#include "print/printer_codes.h"
#include "print/reports.h"

#include "app/config.h"

namespace {

constexpr int SELECTION_POS = 0, MARKER_POS = 1;

struct LabelRun {
    CatalogIndex index;  // walked and matched
    CatalogField field;  // where the typed value goes
};
constexpr LabelRun BY_DATE = {IDEX5, FIELD_LABELDATE};
constexpr LabelRun BY_TRAY = {IDEX2, FIELD_DISKTRAY};

void no_match() {
    print_flush();
    message_wait("No match FOUND ... Press any key");
    screen_blink(0);
}

// The date (blank selects all) or the tray (refused when empty); false
// after Esc.
bool ask(int item) {
    if (item == LABELS_BY_DATE) return criteria_prompt(CRITERIA_LABEL_DATE, catalog_fields[FIELD_LABELDATE]) == 0;
    for (;;) {
        char* tray = catalog_fields[FIELD_DISKTRAY];
        if (criteria_prompt(CRITERIA_TRAY, tray, "Enter starting tray number ... ") < 0) return false;
        if (tray[0] != '\0') return true;
        message_wait("You must enter a tray number ... Press any key");
    }
}

// One diskette label per header record whose key equals (value, "H"); a
// blank value takes every header record.  The abort key is looked at after
// each label.
void diskette_labels(const LabelRun& run, const std::string& value) {
    DbHandle* db = catalog_db.db;
    IndexHandle* index = catalog_db.index[run.index];
    const CatalogKeyList keys = catalog_key_list(run.index);
    const auto put_key = [&] {
        std::strcpy(catalog_fields[run.field], value.c_str());
        std::strcpy(catalog_fields[FIELD_HEADER], HEADER_MARK);
    };
    put_key();
    const int found = ix_find(db, index, keys.list().data());
    // A typed value must be found exactly; a blank one takes the nearest entry.
    if (found == -1 || (found != DB_FOUND && !value.empty())) {
        if (found == -1) catalog_error_box();
        no_match();
        return;
    }
    for (;;) {
        // A blank date asks for every diskette: the header mark alone must match.
        const int matches = value.empty() ? ix_matches_prefix(db, index, keys.list().data())
                                          : ix_matches(db, index, keys.list().data());
        if (matches == 1) {
            if (print_diskette_label(db, index, keys) < 0 || print_abort_check() < 0) return;
        }
        const int next = ix_next(db, index);
        if (next != 1) {
            if (next == -1) catalog_error_box();
            return;
        }
        put_key();
    }
}

void catalog_labels(int item) {
    catalog_clear_record();
    if (!ask(item)) return;
    const LabelRun& run = item == LABELS_BY_DATE ? BY_DATE : BY_TRAY;
    const std::string value = catalog_fields[run.field];
    std::strcpy(catalog_fields[FIELD_HEADER], HEADER_MARK);
    if (print_state.label_type == 0) {
        // Mailing labels: the listing run prints one per matching diskette.
        print_listing_run(catalog_db.db, catalog_db.index[run.index], catalog_key_list(run.index), HEADER_MARK,
                          REPORT_MODE_LABELS, SELECTION_POS, MARKER_POS);
        return;
    }
    diskette_labels(run, value);
}

void backup_labels() {
    win_show(backup_form_window, -1, BACKUP_FORM_ROW, 1);
    int index = 0;
    do index = backup_label_form(index);
    while (index >= 0 && index < BACKUP_FIELDS);
    if (index == BACKUP_FORM_ESC) {
        win_hide(backup_form_window);
        return;
    }
    print_backup_labels();
    print_job_end();
    win_hide(backup_form_window);
    screen_blink(0);
}

}  // namespace


void labels_action(int item) {
    switch (item) {
    case LABELS_BY_DATE:
    case LABELS_BY_TRAY:
        if (catalog_exists(settings.database_name) != 0) {
            sound_error_beep();
            return;
        }
        if (catalog_open(settings.database_name, CATALOG_READING) != 0) return;
        catalog_labels(item);
        print_job_end();
        screen_blink(0);
        catalog_close();
        break;
    case LABELS_BACKUP: backup_labels(); break;
    case LABELS_ALIGNMENT:
        if (printer_ready_prompt() == 0) print_label_alignment();
        print_job_end();
        break;
    default: break;
    }
}
