// Folders of the data path: making every level of a path that is missing.
#pragma once

constexpr int DATA_PATH_MAX = 65;  // characters of a data path, without the NUL

// Makes sure every level of the path exists, creating what is missing; a
// level that can be neither entered nor created is reported on the message
// line ("Path not found/Unable to create directory ...").  0 or -1.
int make_directories(const char* path);
