// The directory filter: the text of drive, directory and file
// pattern (for example A:\UTILS\*.COM) that the cataloguing filter question
// fills, the file manager lists and changes when the user enters another
// directory, and the diskette labels read.  It outlives all of them, so
// cataloguing goes on with the directory the user last looked at.
#pragma once

#include <string>

extern std::string directory_filter;
