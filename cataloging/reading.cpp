#include <cctype>
#include <cstdio>
#include <cstring>

#include "catalog/filter.h"
#include "catalog/record.h"
#include "cataloging/cataloging.h"
#include "platform/dos/dos.h"
#include "platform/host/platform.h"
#include "platform/host/speaker.h"
#include "ui/field.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/sound.h"
#include "ui/window.h"

Window* disk_info_window = nullptr;
Window* file_window = nullptr;
Window* catalog_form_window = nullptr;
Window* comments_window = nullptr;

namespace {

// Every attribute: label, directories, hidden and system entries too.
constexpr uint16_t SEARCH_EVERYTHING = 0xFFFF;
constexpr int FILTER_COL = 41, FILTER_ROW = 23;

struct Look {
    ColourPair colours;
    FrameDef frame;
    ShadowDef shadow;
};
Look info_look, file_look, form_look, comments_look;

int build(Window** w, Look* look, int width, int height, const char* title, bool shadow = true) {
    const int result = win_create(w, width, height);
    if (result < 0) return result;
    if (shadow) win_shadow(*w, &look->shadow, 3, BLACK, 0xDB);
    win_frame(*w, &look->frame, 'S', 'S', BLACK, BRIGHTWHITE);
    win_clear(*w, &look->colours, BLACK, BRIGHTWHITE, ' ');
    if (title != nullptr) win_puts(*w, -1, 0, -1, -1, title);
    return 0;
}

void set(CatalogField field, const char* value) {
    std::snprintf(catalog_fields[field], CATALOG_FIELD_BYTES, "%s", value);
}

}  // namespace

int cataloging_windows_create() {
    int result = build(&disk_info_window, &info_look, 65, 9, "\xB5 Disk Information \xC6");
    if (result < 0) return result;
    // The file and Comments windows have no shadow: the file window's bottom
    // row carries the browser's disk line, and the Comments window's row 1
    // is the line its comment is typed on.
    result = build(&file_window, &file_look, 76, 6, nullptr, false);
    if (result < 0) return result;
    win_puts(file_window, 2, 1, -1, -1, "   Filename      Size       Date       Time     RDO    HID    SYS    ARC ");
    win_puts(file_window, 2, 2, -1, -1,
             " \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4  \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4  "
             "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4  \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4  \xC4\xC4\xC4    "
             "\xC4\xC4\xC4    \xC4\xC4\xC4    \xC4\xC4\xC4");
    result = build(&catalog_form_window, &form_look, 64, 8, "\xB5 Diskette Cataloging Information \xC6");
    if (result < 0) return result;
    win_puts(catalog_form_window, -1, 6, -1, -1, "\xB5 <F1> Done \xC6");
    win_puts(catalog_form_window, 2, 1, -1, -1, "    This Diskette Number: ...      Category: ...............");
    win_puts(catalog_form_window, 2, 2, -1, -1, "             Tray Number: ...       Subject: ...............");
    win_puts(catalog_form_window, 2, 3, -1, -1, "          Diskette Title: ..............................");
    win_puts(catalog_form_window, 5, 4, -1, -1, ".......................................................");
    win_puts(catalog_form_window, 2, 5, -1, -1, " Date of this cataloging: ");
    result = build(&comments_window, &comments_look, 65, 3, "\xB4 Comments \xC3", false);
    return result < 0 ? result : 0;
}

std::string filter_complete(const std::string& text) {
    if (text.empty()) return "*.*";
    if (text.back() == '\\') return text + "*.*";
    if (text.back() == ':') return text + "\\*.*";
    return text;
}

std::string filter_ask() {
    char buffer[FILTER_WIDTH + 1] = "A:\\*.*";
    message_show("Enter FILTER ie., C:\\*.EXE, F???.*, etc.? ");
    screen_puts(FILTER_COL, FILTER_ROW, BLACK, BRIGHTWHITE, "[___________________________________]");
    line_edit(FILTER_COL + 2, FILTER_ROW + 1, FILTER_WIDTH, buffer, FIELD_ANY);
    // The one directory filter: the label printed for this diskette and the
    // file manager read what the user named here.
    directory_filter = filter_complete(buffer);
    return directory_filter;
}

int drive_check(const std::string& filter, int drive_count) {
    // The unsigned comparison refuses a first character below "A" too.
    const unsigned drive = static_cast<unsigned>(static_cast<unsigned char>(filter[0]) - 64);
    if (drive > static_cast<unsigned>(drive_count) || drive == 0) {
        speaker_bell();
        message_wait("Drive is not available on this system .. Press any key");
        return 0;
    }
    return 1;
}

int diskette_prompt(const std::string& filter) {
    const char drive = filter[0];
    if (drive == 'A') {
        sound_click();
        message_show(" Insert DISKETTE into Drive A: .... <ENTER> continue  <ESC> cancel");
    } else if (drive == 'B') {
        sound_click();
        message_show(" Insert DISKETTE into Drive B: ... <ENTER> continue");
    } else {
        return 1;
    }
    for (;;) {
        const int key = key_get();
        if (key == K_ENTER) return 1;
        if (key == K_ESC) return 0;
        sound_error_beep();
    }
}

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
    const int drive = filter.size() > 1 && filter[1] == ':' && letter >= 'A' && letter <= 'Z' ? letter - 'A' : dos_get_drive();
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

void disk_info_show_contents() {
    Window* w = disk_info_window;
    win_clear(w, w->colours, w->colours->fg, w->colours->bg, ' ');
    labeldate_set();
    const char* f[CATALOG_FIELDS];
    for (int i = 0; i < CATALOG_FIELDS; ++i) f[i] = catalog_fields[i];
    win_printf(w, 2, 1, -1, -1, "Disk# %3s", f[FIELD_DISKNO]);
    win_printf(w, 32 - static_cast<int>(std::strlen(f[FIELD_DISKTITLE])) / 2, 1, -1, -1, "%s", f[FIELD_DISKTITLE]);
    win_printf(w, 54, 1, -1, -1, "Tray# %3s", f[FIELD_DISKTRAY]);
    win_printf(w, 2, 2, -1, -1, "Volume Label:%-13s     Created on %2s/%2s/%2s", f[FIELD_VOLUMEID], f[FIELD_DATEMO],
               f[FIELD_DATEDA], f[FIELD_DATEYR]);
    win_printf(w, 4, 3, -1, -1, "Bytes used: %8s", f[FIELD_USED]);
    win_printf(w, 29, 3, -1, -1, "Free: %8s", f[FIELD_AVAIL]);
    win_printf(w, 49, 3, -1, -1, "Date: %s", f[FIELD_LABELDATE]);
    win_printf(w, 9, 4, -1, -1, "Files: %s", f[FIELD_NO_FILES]);
    win_printf(w, 38, 4, -1, -1, "Sub-directories: %s", f[FIELD_NO_DIR]);
    win_printf(w, 6, 5, -1, -1, "Category: %-15s", f[FIELD_DISK_CAT]);
    win_printf(w, 39, 5, -1, -1, "Subject: %-15s", f[FIELD_DISK_SUB]);
    win_puts(w, -1, 6, -1, -1, f[FIELD_COMMENT1]);
}

uint32_t entry_convert(const DosFindData& found) {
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
    const auto yes = [&](uint8_t bit) { return (entry.attributes & bit) ? "YES" : "NO "; };
    if (file_window != nullptr)
        win_printf(file_window, 4, 3, -1, -1, "%-12.12s  %8s  %-8.8s   %-8.8s    %3s   %3s    %3s    %3s", entry.name,
                   size, date.c_str(), time.c_str(), yes(DOS_ATTR_READONLY), yes(DOS_ATTR_HIDDEN),
                   yes(DOS_ATTR_SYSTEM), yes(DOS_ATTR_ARCHIVE));
    return entry.size;
}
