// The paths the file operations work on, built from the directory
// filter and a directory entry by the usual DOS splitting rules
// (dos_path_split): a path is drive ("A:"), directory (with its leading
// and trailing "\"), name, and extension (with its ".").
#pragma once

#include <string>

#include "platform/dos/dos_path_split.h"

struct DirEntry;

// The filter with its name and extension replaced by the entry's.
std::string entry_path(const std::string& filter, const DirEntry& entry);

// Where a copy goes: a missing drive or directory is the filter's,
// and a missing name and extension both are the source entry's.
std::string copy_destination(const std::string& typed, const std::string& filter, const DirEntry& entry);

// The filter after entering the entry's directory ("." and ".."
// go up one level); the file pattern carries over.
std::string entered_filter(const std::string& filter, const DirEntry& entry);

// The directory a program runs in: the filter's drive and
// directory, without the trailing "\" unless it is the root.
std::string filter_directory(const std::string& filter);

// The path with its drive, from the root, in upper case, "." and ".."
// worked out: two paths that name the same file give the same text.
std::string dos_full_path(const std::string& path);
