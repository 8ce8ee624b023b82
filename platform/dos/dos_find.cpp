// Find-first/find-next (INT 21h 4Eh/4Fh) on every kind of drive.
//
// Which entries a search returns, as DOS decides it:
// - normal files (read-only and archive bits do not matter) always;
// - hidden, system and directory entries only when each of those bits the
//   entry has is also in the attribute mask;
// - "." and ".." (directories) in sub-directories, never in the root;
// - the volume label only when bit 08h is in the mask, and only in a search
//   of the root; a mask that asks for the label and none of hidden, system
//   and directory is a label search: it returns the label alone, from the
//   root of the drive whatever folder the pattern names.
// A search takes its results when it starts (the label, ".", "..", then the
// entries: by name on a folder drive, in directory order on a FAT drive), so
// find-next is not disturbed by changes made meanwhile.
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/dos_files_internal.h"
#include "platform/fat/fat.h"
#include "platform/host/internal.h"

namespace {

constexpr size_t NAME_CHARS = 8;
constexpr size_t EXT_CHARS = 3;
constexpr size_t LABEL_CHARS = 11;
// Searches a program starts and never finishes are dropped, oldest first.
constexpr size_t MAX_LIVE_SEARCHES = 64;
constexpr uint8_t SEARCHABLE_BITS = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY;

struct Search {
    std::vector<DosFindData> results;
    size_t next = 0;
};

std::map<uint32_t, Search> g_searches;
uint32_t g_last_search_id = 0;

// One field of an FCB-style name: blank-padded; in a pattern '*' turns the
// rest of the field into '?'.
std::string fcb_field(std::string_view text, size_t width) {
    std::string field;
    for (char ch : text) {
        if (field.size() == width) break;
        if (ch == '*') {
            field.resize(width, '?');
            break;
        }
        field.push_back(ch);
    }
    field.resize(width, ' ');
    return field;
}

std::string fcb_name(std::string_view name) {
    if (name == "." || name == "..") return fcb_field(name, NAME_CHARS) + fcb_field("", EXT_CHARS);
    size_t dot = name.find('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    return fcb_field(name.substr(0, dot), NAME_CHARS) + fcb_field(ext, EXT_CHARS);
}

DosFindData make_found(const std::string& name, uint8_t attributes, uint32_t size, uint16_t date, uint16_t time) {
    DosFindData found;
    found.attributes = attributes;
    found.size = size;
    found.date = date;
    found.time = time;
    name.copy(found.name, sizeof found.name - 1);
    return found;
}

// The label as a directory search shows it: 11 characters at most, a dot
// after the eighth when it is longer.
std::string label_name(const std::string& label) {
    std::string text;
    for (char ch : label) {
        if (text.size() == LABEL_CHARS) break;
        unsigned char byte = static_cast<unsigned char>(ch);
        if (byte < ' ' || byte >= 0x7F || ch == '.') continue;
        text.push_back((ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch);
    }
    auto trim = [](std::string part) {
        while (!part.empty() && part.back() == ' ') part.pop_back();
        return part;
    };
    std::string name = trim(text.substr(0, std::min(text.size(), NAME_CHARS)));
    std::string ext = text.size() > NAME_CHARS ? trim(text.substr(NAME_CHARS)) : std::string{};
    return ext.empty() ? name : name + "." + ext;
}

void folder_time(const std::string& root_real, const std::string& host_dir, uint16_t* date, uint16_t* time) {
    struct stat info {};
    int fd = dosfs_open_beneath(root_real, host_dir, O_PATH | O_DIRECTORY);
    if (fd >= 0) {
        fstat(fd, &info);
        close(fd);
    }
    dosfs_pack_host_time(info.st_mtime, date, time);
}

void give_next(Search& search, uint32_t id, DosFindData* found) {
    *found = search.results[search.next++];
    found->search_id = id;
    if (search.next == search.results.size()) g_searches.erase(id);
}

}  // namespace

bool dosfs_wildcard_match(std::string_view pattern, std::string_view dos_name) {
    std::string want = fcb_name(pattern);
    std::string have = fcb_name(dos_name);
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != '?' && want[i] != have[i]) return false;
    return true;
}

void dosfs_find_reset() { g_searches.clear(); }

void dosfs_find_select(const std::string& pattern, uint16_t attribute_mask, bool in_root, const DosFindData* label,
                       const std::vector<DosFindData>& entries, std::vector<DosFindData>* results) {
    results->clear();
    bool wants_label = (attribute_mask & DOS_ATTR_VOLUME) != 0;
    bool label_search = wants_label && (attribute_mask & SEARCHABLE_BITS) == 0;
    if (wants_label && (label_search || in_root) && label && label->name[0] &&
        dosfs_wildcard_match(pattern, label->name))
        results->push_back(*label);
    if (label_search) return;
    for (const DosFindData& entry : entries) {
        if (entry.attributes & SEARCHABLE_BITS & ~attribute_mask) continue;
        if (!dosfs_wildcard_match(pattern, entry.name)) continue;
        results->push_back(entry);
    }
}

int dosfs_find_begin(std::vector<DosFindData> results, DosFindData* found) {
    if (results.empty()) return DOSERR_NO_MORE_FILES;
    uint32_t id = ++g_last_search_id;
    if (id == 0) id = ++g_last_search_id;
    Search& search = g_searches[id];
    search.results = std::move(results);
    give_next(search, id, found);
    while (g_searches.size() > MAX_LIVE_SEARCHES) g_searches.erase(g_searches.begin());
    return DOSERR_NONE;
}

DosFindData dosfs_make_found(const std::string& name, uint8_t attributes, uint32_t size, uint16_t date, uint16_t time) {
    return make_found(name, attributes, size, date, time);
}

std::string dosfs_label_name(const std::string& label) { return label_name(label); }

int dos_find_first(const char* pattern, uint16_t attribute_mask, DosFindData* found) {
    platform_safe_point(false);
    if (found->search_id != 0) g_searches.erase(found->search_id);
    found->search_id = 0;
    std::vector<DosFindData> results;
    if (dosfs_is_fat(dosfs_drive_kind(dosfs_path_drive(pattern)))) {
        int error = fatdos_find(pattern, attribute_mask, &results);
        if (error != DOSERR_NONE) return error;
        return dosfs_find_begin(std::move(results), found);
    }
    DosfsTarget target;
    int error = dosfs_resolve(pattern, DOSFS_PATH_PATTERN, false, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name.empty() || target.name_kind == DOSFS_NAME_INVALID) return DOSERR_NO_MORE_FILES;

    DosFindData label;
    const std::string& label_text = dosfs_state().drives[target.drive].label;
    if (!label_text.empty()) {
        uint16_t date = 0, time = 0;
        folder_time(target.root_real, target.root_real, &date, &time);
        label = make_found(label_name(label_text), DOS_ATTR_VOLUME, 0, date, time);
    }
    std::vector<DosFindData> entries;
    if (!target.dos_dirs.empty()) {
        uint16_t date = 0, time = 0;
        folder_time(target.root_real, target.host_dir, &date, &time);
        for (const char* dots : {".", ".."}) entries.push_back(make_found(dots, DOS_ATTR_DIRECTORY, 0, date, time));
    }
    for (const DosfsEntry& entry : target.listing) {
        entries.push_back(make_found(entry.dos_name, entry.attributes, entry.size, entry.date, entry.time));
        // The host name is the long name where it is not the 8.3 name itself.
        std::string own;
        if (!dosfs_host_name_is_83(entry.host_name, &own) || own != entry.dos_name)
            entries.back().long_name = entry.host_name;
    }
    dosfs_find_select(target.name, attribute_mask, target.dos_dirs.empty(), label_text.empty() ? nullptr : &label,
                      entries, &results);
    return dosfs_find_begin(std::move(results), found);
}

int dos_find_next(DosFindData* found) {
    platform_safe_point(false);
    auto search = g_searches.find(found->search_id);
    if (found->search_id == 0 || search == g_searches.end()) return DOSERR_NO_MORE_FILES;
    give_next(search->second, found->search_id, found);
    return DOSERR_NONE;
}
