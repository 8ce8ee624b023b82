#include "ui/keys.h"

#include "platform/dos/dos.h"
#include "platform/host/timer.h"
#include "platform/terminal/keyboard.h"

namespace {

constexpr uint32_t KEY_POLL_MS = 10;
constexpr int DOS_CTRL_Z = 26;

}  // namespace

uint16_t key_read() { return bios_key_read(); }

int key_get() {
    keyboard_before_wait();
    int ch;
    while ((ch = dos_direct_input()) == -1) timer_wait_ms(KEY_POLL_MS);
    if (ch == 0) {
        int scan;
        while ((scan = dos_direct_input()) == -1) timer_wait_ms(KEY_POLL_MS);
        return -scan;
    }
    if (ch == DOS_CTRL_Z) return K_CTRL_Z;
    return ch;
}
