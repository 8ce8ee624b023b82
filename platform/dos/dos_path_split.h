// DOS paths taken apart and put together again by DOS's own splitting
// rules: a path is a drive ("A:"), a directory up to and with its last
// separator ("\" or "/", as DOS takes both), a name and an extension (from
// its last "."; "." and ".." are names without one).  Nothing here looks at
// a drive: these are the text of a path only.
#pragma once

#include <string>

struct DosPathParts {
    std::string drive;  // "A:" or empty
    std::string dir;    // "\DOS\" or empty; everything up to the last "\"
    std::string name;   // up to the last "."
    std::string ext;    // ".TXT" or empty
};

DosPathParts dos_path_split(const std::string& path);
// A "\" goes between a non-empty directory that lacks one and the name; an
// extension without its "." gets one.
std::string dos_path_join(const DosPathParts& parts);

// The folder part of a path as written, drive and directory with the last
// separator: "C:\DB\CAT.DAT" -> "C:\DB\", "A:CAT.DAT" -> "A:", "CAT.DAT" -> "".
std::string dos_path_folder(const std::string& path);
// The last component, what follows the folder part: "C:\DB\CAT.DAT" ->
// "CAT.DAT", "C:\DB\" -> "".  dos_path_folder(p) + dos_path_leaf(p) == p.
std::string dos_path_leaf(const std::string& path);
// The folder part as a folder is named without a file: the last separator
// left off ("C:\DB\CAT.DAT" -> "C:\DB"), so that a file in a root gives the
// drive alone ("C:\CAT.DAT" -> "C:", "\CAT.DAT" -> "").
std::string dos_path_parent(const std::string& path);
