#include "screens/paths.h"

#include "ui/messages.h"
#include "ui/sound.h"

namespace {

const char NO_PATH_MESSAGE[] = "Path not found/Unable to create directory ...";

}  // namespace

int make_directories(const char* path) {
    const DataPathResult result = data_path_make(path);
    if (result == DATA_PATH_MADE) return 0;
    message_wait(NO_PATH_MESSAGE);
    // A level above the last that failed gets the beep after the message.
    if (result == DATA_PATH_LEVEL) sound_error_beep();
    return -1;
}
