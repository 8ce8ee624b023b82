/*
 * Cuts path strings at one shared point, the start of the last component, which the split, folder
 * and leaf functions all take from the same helper, so their results agree. Joining reverses a
 * split, and the parent is the folder less one trailing separator.
 */
#include "platform/dos/dos_path_split.h"

namespace {

bool is_separator(char ch) { return ch == '\\' || ch == '/'; }

// Where the last component starts: after the last separator, else after
// the drive, else at the start.
size_t leaf_start(const std::string& path) {
    const size_t drive_length = path.size() >= 2 && path[1] == ':' ? 2 : 0;
    const size_t last_separator = path.find_last_of("\\/");
    // A separator at index 0 of "\:X" lies inside the two drive characters; accepting it would
    // return 1, and name_start - rest in dos_path_split would wrap below zero.
    if (last_separator != std::string::npos && last_separator >= drive_length) return last_separator + 1;
    return drive_length;
}

}  // namespace

DosPathParts dos_path_split(const std::string& path) {
    DosPathParts parts;
    const size_t rest = path.size() >= 2 && path[1] == ':' ? 2 : 0;
    parts.drive = path.substr(0, rest);
    const size_t name_start = leaf_start(path);
    parts.dir = path.substr(rest, name_start - rest);
    const std::string file = path.substr(name_start);
    // "." and ".." are names without an extension.
    const size_t dot = file == "." || file == ".." ? std::string::npos : file.rfind('.');
    // With no dot, npos makes substr take the whole component; ".TXT" gives an empty name.
    parts.name = file.substr(0, dot);
    if (dot != std::string::npos) parts.ext = file.substr(dot);
    return parts;
}

std::string dos_path_join(const DosPathParts& parts) {
    std::string path = parts.drive + parts.dir;
    // An empty directory gets no separator, so "A:" and "CAT" join as "A:CAT", not "A:\CAT".
    if (!parts.dir.empty() && !is_separator(parts.dir.back())) path += '\\';
    path += parts.name;
    if (!parts.ext.empty()) {
        if (parts.ext[0] != '.') path += '.';
        path += parts.ext;
    }
    return path;
}

std::string dos_path_folder(const std::string& path) { return path.substr(0, leaf_start(path)); }

std::string dos_path_leaf(const std::string& path) { return path.substr(leaf_start(path)); }

std::string dos_path_parent(const std::string& path) {
    std::string folder = dos_path_folder(path);
    // Only one separator goes: "C:\DB\\X" gives "C:\DB\".
    if (!folder.empty() && is_separator(folder.back())) folder.pop_back();
    return folder;
}
