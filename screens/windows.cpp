/*
 * Builds the windows a diskette is shown in and fills two of them from the shared field buffers.
 * cataloging_windows_create runs once, passing each window through build and then painting the
 * fixed headings and form labels. After that disk_info_show_contents and file_window_entry_line
 * write catalog_fields over that ground, so the buffers must hold the wanted record before either
 * is called.
 */
#include "screens/windows.h"

#include <cstring>

#include "ui/screen.h"
#include "ui/window.h"

#include "catalog/diskette.h"
#include "catalog/record.h"

Window* desktop_window = nullptr;
Window* disk_info_window = nullptr;
Window* file_window = nullptr;
Window* catalog_form_window = nullptr;
Window* comments_window = nullptr;

namespace {

// These stay at namespace scope because their addresses go to the window calls and must remain
// valid after build returns.
struct Look {
    ColourPair colours;
    FrameDef frame;
    ShadowDef shadow;
};
Look info_look, file_look, form_look, comments_look;

// Hands a negative win_create result back before anything is drawn. The title comes last because
// row 0 belongs to the frame, which would otherwise overwrite it.
int build(Window** w, Look* look, int width, int height, const char* title, bool shadow = true) {
    const int result = win_create(w, width, height);
    if (result < 0) return result;
    if (shadow) win_shadow(*w, &look->shadow, 3, BLACK, 0xDB);
    win_frame(*w, &look->frame, 'S', 'S', BLACK, BRIGHTWHITE);
    win_clear(*w, &look->colours, BLACK, BRIGHTWHITE, ' ');
    if (title != nullptr) win_puts(*w, -1, 0, -1, -1, title);
    return 0;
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
    // The headings fill rows 1 and 2 and the entry line goes to row 3, so showing another file
    // needs no repainting here.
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

// Needs disk_info_window to exist, as its colours are read at once. Clearing first removes the
// rest of any longer value shown before.
void disk_info_show_contents() {
    Window* w = disk_info_window;
    win_clear(w, w->colours, w->colours->fg, w->colours->bg, ' ');
    labeldate_set();
    const char* f[CATALOG_FIELDS];
    for (int i = 0; i < CATALOG_FIELDS; ++i) f[i] = catalog_fields[i];
    win_printf(w, 2, 1, -1, -1, "Disk# %3s", f[FIELD_DISKNO]);
    // Centres the title on column 32: ten characters start at column 27. The cast keeps the
    // subtraction signed, so a long title cannot wrap to a huge column.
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

void file_window_entry_line() {
    if (file_window == nullptr) return;
    // "NO " is padded to the width of "YES" so that it covers one left from the previous file.
    const auto yes = [](CatalogField mark) { return catalog_fields[mark][0] == '*' ? "YES" : "NO "; };
    // The precisions cut long values as well as padding short ones. The size has a minimum width
    // only, so a longer one moves the columns after it.
    win_printf(file_window, 4, 3, -1, -1, "%-12.12s  %8s  %-8.8s   %-8.8s    %3s   %3s    %3s    %3s",
               catalog_fields[FIELD_FILENAME], catalog_fields[FIELD_SIZE], catalog_fields[FIELD_DATE],
               catalog_fields[FIELD_TIME], yes(FIELD_READ), yes(FIELD_HIDDEN), yes(FIELD_SYSTEM), yes(FIELD_ARCHIVE));
}
