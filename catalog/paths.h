// Folders of the data path: making every level of a path that is missing.
#pragma once

constexpr int DATA_PATH_MAX = 65;  // characters of a data path, without the NUL

enum DataPathResult : int {
    DATA_PATH_MADE = 0,       // every level is there now
    DATA_PATH_TOO_LONG = -1,  // longer than DATA_PATH_MAX; nothing tried
    DATA_PATH_LEVEL = -2,     // a level above the last could be neither entered nor created
    DATA_PATH_LAST = -3,      // the last level could be neither entered nor created
};

// Makes sure every level of the path exists, creating what is missing.
// Shows nothing: the screens say what went wrong (screens/paths.h).
DataPathResult data_path_make(const char* path);
