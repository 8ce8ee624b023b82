#include "app/handlers.h"

#include <string>

#include "platform/dos/dos.h"
#include "platform/host/platform.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/video.h"

#include "ui/clock.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/sound.h"

#include "app/windows.h"

namespace {

const char* const CRITICAL_MESSAGES[] = {
    "Write protect error... Please correct, \xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3",
    "Unknown unit... Please correct, \xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3",
    "Drive not ready... Please correct, \xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3",
    "Unknown command... \xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3",
    "Data error (Bad CRC)... Check disk, \xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3",
    "Bad request structure length... \xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3",
    "Seek error... Check disk, \xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3",
    "Unknown media type... Disk formatted?, \xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3",
    "Sector not found... Please correct, \xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3",
    "Printer out of paper... Please correct, \xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3",
    "Write fault... Check disk, \xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3",
    "Read fault... Check disk, \xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3",
    "General failure... Please correct,\xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3",
};
constexpr int CRITICAL_MESSAGE_COUNT = sizeof CRITICAL_MESSAGES / sizeof CRITICAL_MESSAGES[0];
static_assert(CRITICAL_MESSAGE_COUNT == 13);

// The reason for a drive that is not ready, between the border's ends.
constexpr int CRITICAL_REASON_COL = 2;
constexpr size_t CRITICAL_REASON_MOST = 76;

void teletype(const char* text) {
    for (; *text != '\0'; ++text) bios_teletype(*text);
}

}  // namespace

const char* critical_error_message(int error_code) {
    if (error_code < 0 || error_code >= CRITICAL_MESSAGE_COUNT) return nullptr;
    return CRITICAL_MESSAGES[error_code];
}

DosCriticalAnswer critical_error_handler(int error_code, int drive, bool writing) {
    const char* message = critical_error_message(error_code);
    if (message != nullptr) message_show(message);
    // Why the drive is not ready, when the host can tell, on the message
    // line's lower border.
    const std::string reason = error_code == DOS_CRIT_NOT_READY ? platform_drive_not_ready_reason(drive) : "";
    if (message != nullptr && !reason.empty()) {
        std::string text = std::string(" ") + dos_drive_letter(drive) + ": " + reason + " ";
        if (text.size() > CRITICAL_REASON_MOST) text = text.substr(0, CRITICAL_REASON_MOST - 4) + "... ";
        screen_puts(CRITICAL_REASON_COL, BOTTOM_BAR_ROW + 2, BLACK, BRIGHTWHITE, text.c_str());
    }
    // Any key but A, R and I is refused with the error beep and read again.
    for (;;) {
        const int ch = bios_key_read() & 0xFF;
        switch (ch) {
        case 'A':
        case 'a':
            tick_hook_remove(&tick_clock_record);
            screen_restore();
            teletype("Abnormal termination ...");
            return DOS_CRITICAL_ABORT;
        case 'I':
        case 'i': return DOS_CRITICAL_IGNORE;
        case 'R':
        case 'r': {
            bottom_bar_hide();
            const std::string blanks(SCREEN_COLUMNS, ' ');
            for (int row = BOTTOM_BAR_ROW; row < BOTTOM_BAR_ROW + 3; ++row)
                screen_puts(0, row, BLACK, BLACK, blanks.c_str());
            return DOS_CRITICAL_RETRY;
        }
        default: sound_error_beep(); break;
        }
    }
}

void ctrl_c_handler() {
    dos_set_ctrl_c_handler(ctrl_c_handler);
    sound_click();
}
