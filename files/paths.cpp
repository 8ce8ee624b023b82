#include "files/paths.h"

#include <cctype>
#include <vector>

#include "platform/dos/dos.h"

#include "reader/directory.h"

namespace {

std::string entry_name(const DirEntry& entry) {
    std::string name = entry.base;
    if (entry.ext[0] != '\0') name += std::string(".") + entry.ext;
    return name;
}

bool is_separator(char ch) { return ch == '\\' || ch == '/'; }

// The directory part one level up.  An absolute part loses its last
// component ("\A\B\" -> "\A\", "\A\" -> "\"); a relative one does too, down
// to the current directory, and the current directory becomes "..\".
std::string parent_dir(const std::string& dir) {
    if (dir.empty()) return "..\\";
    if (dir.size() == 1) return dir;  // the root stays
    const bool dots_only = dir.size() >= 3 && dir.compare(dir.size() - 3, 3, "..\\") == 0 &&
                           (dir.size() == 3 || is_separator(dir[dir.size() - 4]));
    if (dots_only) return dir + "..\\";
    size_t i = dir.size() - 2;
    while (i > 0 && !is_separator(dir[i])) --i;
    if (is_separator(dir[i])) return dir.substr(0, i) + "\\";
    return "";  // a relative part of one component: its parent is the current directory
}

}  // namespace

std::string entry_path(const std::string& filter, const DirEntry& entry) {
    DosPathParts parts = dos_path_split(filter);
    parts.name = entry.base;
    parts.ext = entry.ext;
    return dos_path_join(parts);
}

std::string copy_destination(const std::string& typed, const std::string& filter, const DirEntry& entry) {
    const DosPathParts source = dos_path_split(filter);
    DosPathParts parts = dos_path_split(typed);
    if (parts.drive.empty()) parts.drive = source.drive;
    if (parts.dir.empty()) parts.dir = source.dir;
    if (parts.name.empty() && parts.ext.empty()) {
        parts.name = entry.base;
        parts.ext = entry.ext;
    }
    return dos_path_join(parts);
}

std::string entered_filter(const std::string& filter, const DirEntry& entry) {
    DosPathParts parts = dos_path_split(filter);
    if (entry.is_parent()) {
        parts.dir = parent_dir(parts.dir);
    } else {
        // A relative directory part stays relative.
        if (!parts.dir.empty() && !is_separator(parts.dir.back())) parts.dir += '\\';
        parts.dir += entry_name(entry);
    }
    if (parts.name.empty()) parts.name = "*";
    if (parts.ext.empty()) parts.ext = ".*";
    return dos_path_join(parts);
}

std::string filter_directory(const std::string& filter) {
    const DosPathParts parts = dos_path_split(filter);
    std::string dir = parts.dir;
    if (dir.size() > 1 && is_separator(dir.back())) dir.pop_back();
    if (dir.empty()) dir = ".";
    return parts.drive + dir;
}

std::string dos_full_path(const std::string& path) {
    int drive = dos_get_drive();
    std::string rest = path;
    if (path.size() >= 2 && path[1] == ':') {
        drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
        rest = path.substr(2);
    }
    if (rest.empty() || !is_separator(rest[0])) {
        char current[DOS_MAX_CWD + 1] = {};
        dos_getcwd(drive + 1, current);
        rest = "\\" + std::string(current) + "\\" + rest;
    }
    std::vector<std::string> components;
    std::string component;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && !is_separator(rest[i])) {
            component += static_cast<char>(std::toupper(static_cast<unsigned char>(rest[i])));
            continue;
        }
        if (component == "..") {
            if (!components.empty()) components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        component.clear();
    }
    std::string full = std::string(1, static_cast<char>('A' + drive)) + ":";
    for (const std::string& c : components) full += "\\" + c;
    return components.empty() ? full + "\\" : full;
}
