#include "catalog/diskette.h"

#include <cctype>
#include <cstdio>
#include <initializer_list>

#include "platform/dos/dos.h"
#include "platform/host/platform.h"

#include "catalog/record.h"

namespace {

void set(CatalogField field, const char* value) {
    std::snprintf(catalog_fields[field], CATALOG_FIELD_BYTES, "%s", value);
}

void clear(std::initializer_list<CatalogField> fields) {
    for (CatalogField f : fields) catalog_fields[f][0] = '\0';
}

}  // namespace

std::string entry_date_text(uint16_t date) {
    char text[16];
    // The year's last two digits, as the volume label's date keeps them:
    // the column is eight characters wide.
    std::snprintf(text, sizeof text, "%2.2d/%2.2d/%2.2d", (date >> 5) & 0x0F, date & 0x1F, ((date >> 9) + 80) % 100);
    return text;
}

std::string entry_time_text(uint16_t time) {
    const int hour = time >> 11;
    char text[16];
    std::snprintf(text, sizeof text, "%2.2d:%2.2d %cm", hour % 12, (time >> 5) & 0x3F, hour > 11 ? 'p' : 'a');
    return text;
}

bool search_finished(int dos_error) {
    return dos_error == DOSERR_NONE || dos_error == DOSERR_NO_MORE_FILES || dos_error == DOSERR_FILE_NOT_FOUND ||
           dos_error == DOSERR_PATH_NOT_FOUND;
}

int summary_read(const std::string& filter) {
    uint16_t files = 0, dirs = 0;
    uint32_t total = 0;
    DosFreeSpace space;
    uint32_t free_bytes = 0;
    if (dos_free_space(static_cast<unsigned char>(filter[0]) - 64, &space) == DOSERR_NONE)
        free_bytes = uint32_t{space.available_clusters} * space.sectors_per_cluster * space.bytes_per_sector;
    bool labelled = false;
    DosFindData entry;
    int found = dos_find_first(filter.c_str(), SEARCH_EVERYTHING, &entry);
    for (; found == DOSERR_NONE; found = dos_find_next(&entry)) {
        entry.name[sizeof entry.name - 1] = '\0';
        if (entry.attributes & DOS_ATTR_DIRECTORY) {
            ++dirs;
        } else if (entry.attributes & DOS_ATTR_VOLUME) {
            labelled = true;
            set(FIELD_VOLUMEID, entry.name);
            const std::string date = entry_date_text(entry.date);
            set(FIELD_DATEMO, date.substr(0, 2).c_str());
            set(FIELD_DATEDA, date.substr(3, 2).c_str());
            set(FIELD_DATEYR, date.substr(6, 2).c_str());
        } else {
            ++files;
        }
        total += entry.size;
    }
    if (!labelled) {
        set(FIELD_VOLUMEID, "NO LABEL");
        set(FIELD_DATEMO, "");
        set(FIELD_DATEDA, "");
        set(FIELD_DATEYR, "");
    }
    char text[16];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(total));
    set(FIELD_USED, text);
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(free_bytes));
    set(FIELD_AVAIL, text);
    std::snprintf(text, sizeof text, "%d", files);
    set(FIELD_NO_FILES, text);
    std::snprintf(text, sizeof text, "%d", dirs);
    set(FIELD_NO_DIR, text);
    return search_finished(found) ? 0 : found;
}

bool label_comment_from_image(const std::string& filter) {
    if (catalog_fields[FIELD_COMMENT1][0] != '\0') return false;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(filter.empty() ? 0 : filter[0])));
    const int drive =
        filter.size() > 1 && filter[1] == ':' && letter >= 'A' && letter <= 'Z' ? letter - 'A' : dos_get_drive();
    const std::string comment = platform_image_comment(drive);
    if (comment.empty()) return false;
    set(FIELD_COMMENT1, comment.c_str());
    return true;
}

void labeldate_set() {
    DosDate today{};
    dos_get_date(&today);
    char date[16];
    std::snprintf(date, sizeof date, "%02d/%02d/%02d", today.month % 100, today.day % 100, today.year % 100);
    set(FIELD_LABELDATE, date);
}

uint32_t entry_fields(const DosFindData& found) {
    DosFindData entry = found;
    entry.name[sizeof entry.name - 1] = '\0';
    const std::string date = entry_date_text(entry.date);
    const std::string time = entry_time_text(entry.time);
    char size[16];
    if (entry.attributes & DOS_ATTR_DIRECTORY) {
        set(FIELD_TYPE, "D");
        std::snprintf(size, sizeof size, "<DIR>");
    } else if (entry.attributes & DOS_ATTR_VOLUME) {
        set(FIELD_TYPE, "V");
        std::snprintf(size, sizeof size, "<VOLID>");
    } else {
        set(FIELD_TYPE, "F");
        std::snprintf(size, sizeof size, "%lu", static_cast<unsigned long>(entry.size));
    }
    set(FIELD_SIZE, size);
    set(FIELD_FILENAME, entry.name);
    const auto star = [&](uint8_t bit) { return (entry.attributes & bit) ? "*" : ""; };
    set(FIELD_READ, star(DOS_ATTR_READONLY));
    set(FIELD_HIDDEN, star(DOS_ATTR_HIDDEN));
    set(FIELD_SYSTEM, star(DOS_ATTR_SYSTEM));
    set(FIELD_ARCHIVE, star(DOS_ATTR_ARCHIVE));
    set(FIELD_TIME, time.c_str());
    set(FIELD_DATE, date.c_str());
    return entry.size;
}

void detail_file_fields() {
    clear({FIELD_DISKTITLE, FIELD_DISK_CAT, FIELD_DISK_SUB, FIELD_DATEMO, FIELD_DATEDA, FIELD_DATEYR, FIELD_VOLUMEID,
           FIELD_NO_FILES, FIELD_NO_DIR, FIELD_USED, FIELD_AVAIL, FIELD_LABELDATE, FIELD_COMMENT1, FIELD_HEADER});
    set(FIELD_REC_TYPE, REC_FILE);
}

void file_fields_clear() {
    clear({FIELD_COMMENT2, FIELD_FILENAME, FIELD_DATE, FIELD_SIZE, FIELD_TIME, FIELD_READ, FIELD_HIDDEN, FIELD_SYSTEM,
           FIELD_ARCHIVE});
}
