// "Import a Collection" in the program: the choices asked on the message
// line, the run in the progress window, the summary at the end.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalog/catalog.h"
#include "catalog/dialogs.h"
#include "catalog/record.h"
#include "cataloging/import.h"
#include "ui/field.h"
#include "ui/messages.h"

namespace {

constexpr int PATH_COL = 1, PATH_WIDTH = 74;  // the whole message line
constexpr int VALUE_COL = 41;

void image_done(const ImportCounts& counts, void*) {
    char line[48];
    std::snprintf(line, sizeof line, "%ld of %ld images", counts.done, counts.total);
    progress_line(PROGRESS_STEP_ROW, line);
    std::snprintf(line, sizeof line, "%ld records stored", counts.records);
    progress_line(PROGRESS_RECORD_ROW, line);
}

}  // namespace

int import_menu_run(const std::string& name) {
    char path[PATH_WIDTH + 1] = "", disk[4] = "", tray[4] = "", again[2] = "";
    char category[CATALOG_FIELD_BYTES] = "", subject[CATALOG_FIELD_BYTES] = "";
    const bool asked =
        catalog_ask_value("Import: Enter the PATH of a folder, image or archive ... <ESC> cancel", PATH_COL, path,
                          PATH_WIDTH, FIELD_ANY) &&
        path[0] != '\0' &&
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
    options.first_disk = first >= 1 && first <= 999 ? first : 0;
    options.tray = fixed_tray >= 1 && fixed_tray <= 999 ? fixed_tray : 0;
    options.category = category;
    options.subject = subject;
    options.again = again[0] == 'Y' || again[0] == 'y';

    message_show("Importing the images ... Please wait");
    catalog_progress_windows(true);
    progress_line(PROGRESS_INDEX_ROW, "   -Import a Collection-   ");
    ImportReport report;
    report.image_done = image_done;
    ImportSummary summary;
    const int result = import_collection(options, &report, &summary);
    catalog_progress_windows(false);

    std::string text;
    if (result != IMPORT_DONE) {
        text = std::string("Import stopped: ") + import_result_text(result);
    } else {
        const ImportCounts& c = summary.counts;
        text = std::to_string(c.total) + " images: " + std::to_string(c.stored) + " stored, " +
               std::to_string(c.skipped) + " already in the catalogue, " + std::to_string(c.failed) + " not readable";
        if (!summary.log_name.empty()) text += ", see " + summary.log_name;
    }
    text += " ... Press any key";
    message_wait(text.c_str(), result == IMPORT_DONE && summary.counts.failed == 0 ? MESSAGE_DONE : MESSAGE_ERROR);
    message_show(" ");
    return result == IMPORT_DONE ? 0 : -1;
}
