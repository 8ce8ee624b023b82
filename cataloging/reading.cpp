/*
 * Gets a directory filter from the user and checks that its drive can be read. The completed text
 * is kept in directory_filter, shared with other screens. The drive check and the diskette prompt
 * look only at a filter's first character, and both return 1 to go on or 0 to stop.
 */
#include "platform/dos/dos.h"
#include "platform/host/platform.h"
#include "platform/host/speaker.h"

#include "ui/field.h"
#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/sound.h"

#include "catalog/diskette.h"
#include "catalog/filter.h"

#include "screens/windows.h"

#include "cataloging/cataloging.h"

namespace {

constexpr int FILTER_COL = 41, FILTER_ROW = 23;

}  // namespace

// Only the ending is examined: "C:" becomes "C:\*.*" and "C:\" the same, but "C:\GAMES" comes back
// unchanged.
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
    // "A" is 65 and so gives 1, "C" gives 3; "@" gives 0. A lower-case "a" gives 33, so the letter
    // must already be a capital.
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
        // Other drives need no diskette inserted, so there is no wait for a key.
        return 1;
    }
    for (;;) {
        const int key = key_get();
        if (key == K_ENTER) return 1;
        if (key == K_ESC) return 0;
        // Any other key beeps and the wait goes on.
        sound_error_beep();
    }
}

uint32_t entry_convert(const DosFindData& entry) {
    const uint32_t size = entry_fields(entry);
    file_window_entry_line();
    return size;
}
