// Database file names: the current drive and directory come from DOS
// (functions 19h and 47h), everything is upper-cased, and every part is held
// to the limits of a DOS path.
#include "db/dbname.h"

#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/dos_path_split.h"

namespace {

constexpr size_t MAX_GIVEN_DIRECTORY = 63;
constexpr size_t MAX_DIRECTORY = 64;
constexpr size_t MAX_BASE = 8;
constexpr size_t MAX_EXTENSION = 4;  // full stop included

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string upper(std::string text) {
    for (char& c : text) c = upper(c);
    return text;
}

bool is_dots(const std::string& text) { return text == "." || text == ".."; }

// The directory from the root: a given one starting with a backslash is kept;
// otherwise it is taken relative to the drive's current directory.
bool resolve_directory(char drive_letter, const std::string& given, std::string* out) {
    if (!given.empty() && given[0] == '\\') {
        *out = given;
        return true;
    }
    char cwd[DOS_MAX_CWD + 1];
    if (dos_getcwd(drive_letter - 0x40, cwd) != DOSERR_NONE) return false;
    std::string directory = "\\";
    directory += upper(std::string(cwd));
    if (directory.back() != '\\') directory += '\\';
    size_t at = 0;
    for (;;) {
        if (given.compare(at, 2, ".\\") == 0) {
            at += 2;
        } else if (given.compare(at, 3, "..\\") == 0) {
            if (directory == "\\") return false;
            size_t cut = directory.find_last_of('\\', directory.size() - 2);
            directory.erase(cut + 1);
            at += 3;
        } else {
            break;
        }
    }
    directory += given.substr(at);
    if (directory.size() > MAX_DIRECTORY) return false;
    *out = directory;
    return true;
}

}  // namespace

char* db_make_path(char* name, char* out, int size) {
    for (char* c = name; *c; ++c)
        if (*c == '/') *c = '\\';
    std::string text = name;
    std::string drive;
    std::string rest = text;
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        if (colon != 1) return nullptr;
        drive = {upper(text[0]), ':'};
        rest = text.substr(2);
    } else {
        drive = {static_cast<char>('A' + dos_get_drive()), ':'};
    }
    if (drive[0] < 'A' || drive[0] > 'Z') return nullptr;

    std::string last_component = dos_path_leaf(rest);
    std::string given = dos_path_folder(rest);
    if (is_dots(last_component)) {
        given += last_component;
        if (given.size() > MAX_GIVEN_DIRECTORY) return nullptr;
        given += '\\';
    } else if (given.size() > MAX_GIVEN_DIRECTORY) {
        return nullptr;
    }
    std::string directory;
    if (!resolve_directory(drive[0], upper(given), &directory)) return nullptr;

    std::string base;
    std::string extension;
    if (!is_dots(last_component)) {
        size_t dot = last_component.rfind('.');
        base = last_component.substr(0, dot);
        if (dot != std::string::npos && dot + 1 < last_component.size()) extension = last_component.substr(dot);
    }
    if (base.size() > MAX_BASE || extension.size() > MAX_EXTENSION) return nullptr;

    std::string path = drive + directory + upper(base) + upper(extension);
    if (size <= 0 || path.size() + 1 > static_cast<size_t>(size)) return nullptr;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return out;
}

bool db_set_extension(char* path, int size, const char* extension) {
    size_t length = std::strlen(path);
    size_t at = length;
    for (size_t i = length; i > 0; --i) {
        char c = path[i - 1];
        if (c == '\\' || c == '/') break;
        if (c == '.') {
            at = i - 1;
            break;
        }
    }
    if (at + std::strlen(extension) + 1 > static_cast<size_t>(size)) return false;
    std::strcpy(path + at, extension);
    return true;
}

char* db_data_path(char* name, char* out, int size) {
    if (!db_make_path(name, out, size)) return nullptr;
    return db_set_extension(out, size, ".DB") ? out : nullptr;
}

char* db_index_path(char* name, char* out, int size) {
    if (!db_make_path(name, out, size)) return nullptr;
    return db_set_extension(out, size, ".IDX") ? out : nullptr;
}
