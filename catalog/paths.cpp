#include "catalog/paths.h"

#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "ui/sound.h"
#include "ui/messages.h"

namespace {

const char NO_PATH_MESSAGE[] = "Path not found/Unable to create directory ...";

// Enters the level, or creates it; a bare drive ("C:") is its root.
int ensure_directory(const char* path) {
    const bool bare_drive = std::strlen(path) == 2 && path[1] == ':';
    const std::string root = bare_drive ? std::string(path) + "\\" : std::string();
    if (bare_drive) path = root.c_str();
    if (dos_chdir(path) == DOSERR_NONE) return 0;
    if (dos_mkdir(path) == DOSERR_NONE) return 0;
    message_wait(NO_PATH_MESSAGE);
    return -1;
}

}  // namespace

int make_directories(const char* path) {
    const size_t length = std::strlen(path);
    if (length > static_cast<size_t>(DATA_PATH_MAX)) {
        message_wait(NO_PATH_MESSAGE);
        return -1;
    }
    char level[DATA_PATH_MAX + 1] = {};
    for (size_t i = 0; i < length; ++i) {
        level[i] = path[i];
        if (path[i + 1] == '\\' && path[i] != ':' && ensure_directory(level) != 0) {
            sound_error_beep();
            return -1;
        }
    }
    return ensure_directory(path);
}
