// "Import a Collection" in the program: the choices asked on the message
// line, the run in the progress window, the summary at the end.
#include "cataloging/import_menu.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/field.h"
#include "ui/messages.h"

#include "catalog/record.h"

#include "collection/import.h"

#include "screens/catalog.h"
#include "screens/dialogs.h"

namespace {

// The message line: the path fills it after its prompt, the other values
// stand after theirs.
constexpr int PATH_COL = 14, PATH_WIDTH = 62;
// The two longest prompts are 51 characters, so this column leaves a gap after them; a longer
// prompt needs it moved.
constexpr int VALUE_COL = 54;

// Handed to import_collection through ImportReport and called back from there; each call writes
// over the same two rows, and snprintf cuts a text that would not fit the 48 bytes.
void image_done(const ImportCounts& counts, void*) {
    char line[48];
    std::snprintf(line, sizeof line, "%ld of %ld images", counts.done, counts.total);
    progress_line(PROGRESS_STEP_ROW, line);
    std::snprintf(line, sizeof line, "%ld records stored", counts.records);
    progress_line(PROGRESS_RECORD_ROW, line);
}

}  // namespace

int import_menu_run(const std::string& name) {
    // Three digits and the closing null for the two numbers, one character and the null for the
    // answer.
    char path[PATH_WIDTH + 1] = "", disk[4] = "", tray[4] = "", again[2] = "";
    char category[CATALOG_FIELD_BYTES] = "", subject[CATALOG_FIELD_BYTES] = "";
    // The && chain asks in this order and stops at the first question given up. Only the path must
    // hold text; the other fields may stay blank, and blank then selects the default its prompt
    // names.
    const bool asked =
        catalog_ask_value("Import from:", PATH_COL, path, PATH_WIDTH, FIELD_ANY) && path[0] != '\0' &&
        catalog_ask_value("Import: First 'DISK NUMBER' (blank: after the last)", VALUE_COL, disk, 3, FIELD_DIGITS) &&
        catalog_ask_value("Import: 'TRAY NUMBER' (blank: the folder's number)", VALUE_COL, tray, 3, FIELD_DIGITS) &&
        catalog_ask_value("Import: CATEGORY (blank: the folder's name)", VALUE_COL, category,
                          CATALOG_FIELD_DEFS[FIELD_DISK_CAT].width, FIELD_ANY) &&
        catalog_ask_value("Import: SUBJECT (blank: the folder's name)", VALUE_COL, subject,
                          CATALOG_FIELD_DEFS[FIELD_DISK_SUB].width, FIELD_ANY) &&
        catalog_ask_value("Import: Catalog images already on file AGAIN? <Y/N>", VALUE_COL, again, 1, FIELD_ANY);
    if (!asked) {
        message_show(" ");
        return -1;
    }
    ImportOptions options;
    options.catalogue = name;
    options.paths.push_back(path);
    // A number out of the field's range is taken as blank.
    const int first = std::atoi(disk), fixed_tray = std::atoi(tray);
    // 0 stands for "not given": a blank field gives 0 through atoi and stays 0, "007" gives 7.
    options.first_disk = first >= 1 && first <= 999 ? first : 0;
    options.tray = fixed_tray >= 1 && fixed_tray <= 999 ? fixed_tray : 0;
    options.category = category;
    options.subject = subject;
    // Anything but Y, a blank included, counts as No.
    options.again = again[0] == 'Y' || again[0] == 'y';

    message_show("Importing the images ... Please wait");
    // Nothing returns between here and the closing call near the end, so the windows always come
    // down again.
    catalog_progress_windows(true);
    progress_line(PROGRESS_INDEX_ROW, "   -Import a Collection-   ");
    ImportReport report;
    report.image_done = image_done;
    ImportSummary summary;
    const int result = import_collection(options, &report, &summary);

    // The counts in the progress window, the log file on the message line.
    progress_clear();
    const ImportCounts& c = summary.counts;
    const std::string lines[] = {
        std::to_string(c.total) + " images: " + std::to_string(c.stored) + " stored,",
        std::to_string(c.skipped) + " already in the catalogue,",
        std::to_string(c.failed) + " not readable",
    };
    if (result == IMPORT_DONE) {
        // The counts appear only after a run that reached its end; a stopped one shows the reason
        // in their place.
        progress_line(PROGRESS_INDEX_ROW, lines[0].c_str());
        progress_line(PROGRESS_STEP_ROW, lines[1].c_str());
        progress_line(PROGRESS_OUTCOME_ROW, lines[2].c_str());
    } else {
        progress_line(PROGRESS_STEP_ROW, "Import stopped:");
        progress_line(PROGRESS_OUTCOME_ROW, import_result_text(result));
    }
    progress_line(PROGRESS_RECORD_ROW, "    -Press any key-    ");
    std::string text = summary.log_name.empty() ? std::string("Press any key")
                                                : "Not stored: see " + summary.log_name + " ... Press any key";
    // Unreadable images turn the closing message into an error although the run itself finished;
    // the return value below still is 0 then.
    message_wait(text.c_str(), result == IMPORT_DONE && c.failed == 0 ? MESSAGE_DONE : MESSAGE_ERROR);
    catalog_progress_windows(false);
    message_show(" ");
    return result == IMPORT_DONE ? 0 : -1;
}
