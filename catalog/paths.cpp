#include "catalog/paths.h"

#include <cstring>
#include <string>

#include "platform/dos/dos.h"

namespace {

// Enters the level, or creates it; a bare drive ("C:") is its root.
bool ensure_directory(const char* path) {
    const bool bare_drive = std::strlen(path) == 2 && path[1] == ':';
    const std::string root = bare_drive ? std::string(path) + "\\" : std::string();
    if (bare_drive) path = root.c_str();
    return dos_chdir(path) == DOSERR_NONE || dos_mkdir(path) == DOSERR_NONE;
}

}  // namespace

DataPathResult data_path_make(const char* path) {
    const size_t length = std::strlen(path);
    if (length > static_cast<size_t>(DATA_PATH_MAX)) return DATA_PATH_TOO_LONG;
    char level[DATA_PATH_MAX + 1] = {};
    for (size_t i = 0; i < length; ++i) {
        level[i] = path[i];
        if (path[i + 1] == '\\' && path[i] != ':' && !ensure_directory(level)) return DATA_PATH_LEVEL;
    }
    return ensure_directory(path) ? DATA_PATH_MADE : DATA_PATH_LAST;
}
