/*
 * Runs the interpreter as a child and, when the result is negative, beeps, shows the message and
 * waits for a key.
 */
#include "files/command_shell.h"

#include "platform/host/process.h"

#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/sound.h"

int command_shell() {
    const int result = dos_command("command");
    if (result < 0) {
        sound_error_beep();
        message_show(COMMAND_SHELL_FAILED_MESSAGE);
        key_get();
    }
    return result;
}
