// Folders of the data path made for the user: a level that cannot be made
// is reported on the message line.
#pragma once

#include "catalog/paths.h"

// Makes sure every level of the path exists, creating what is missing; a
// level that can be neither entered nor created is reported on the message
// line ("Path not found/Unable to create directory ...").  0 or -1.
int make_directories(const char* path);
