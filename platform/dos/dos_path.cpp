// DOS paths on folder drives: drive state, 8.3 names and aliases, folder
// listings, resolution of a DOS path to a host path inside its drive, and
// the translation of host errors into DOS errors and critical errors.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <pthread.h>

#include "platform/dos/cp437.h"
#include "platform/dos/dos_files_internal.h"
#include "platform/host/internal.h"
#include "platform/host/platform.h"

namespace {

constexpr size_t NAME_CHARS = 8;
constexpr size_t EXT_CHARS = 3;

DosfsState g_state;

// Codes 80h-FFh are characters of code page 437 and as good in a name as
// letters (DOS's own FORMAT and COPY make such names; fsck.fat takes them).
bool is_invalid_dos_char(unsigned char ch) {
    if (ch <= ' ' || ch == 0x7F) return true;
    return std::strchr("\"*+,./:;<=>?[\\]|", ch) != nullptr;
}

char upper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

std::string real_path(const std::string& path) {
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer)) return {};
    return buffer;
}

bool inside_root(const std::string& real, const std::string& root_real) {
    if (root_real == "/") return true;
    return real == root_real || (real.size() > root_real.size() && real.compare(0, root_real.size(), root_real) == 0 &&
                                 real[root_real.size()] == '/');
}

uint8_t xattr_value(ssize_t length, const char* text, bool* present) {
    *present = length > 0;
    if (!*present) return 0;
    return static_cast<uint8_t>(std::strtoul(text, nullptr, 0));
}

// The attribute bits of an entry named by path: its last component not
// followed, or followed (a descriptor's /proc/self/fd link).
uint8_t xattr_bits(const std::string& path, bool* present) {
    char text[16] = {};
    return xattr_value(lgetxattr(path.c_str(), DOSFS_ATTR_XATTR, text, sizeof text - 1), text, present);
}
uint8_t xattr_bits_followed(const std::string& path, bool* present) {
    char text[16] = {};
    return xattr_value(getxattr(path.c_str(), DOSFS_ATTR_XATTR, text, sizeof text - 1), text, present);
}

uint32_t clamp_size(off_t size) {
    if (size < 0) return 0;
    if (static_cast<unsigned long long>(size) > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(size);
}

// Appends one cleaned alias character per source character (UTF-8
// sequences count once); blanks and dots are dropped.
void append_alias_chars(std::string_view text, size_t limit, std::string* out) {
    for (size_t i = 0; i < text.size() && out->size() < limit; ++i) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch == ' ' || ch == '.') continue;
        if (ch >= 0x80) {
            while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
            out->push_back('_');
            continue;
        }
        out->push_back(is_invalid_dos_char(ch) ? '_' : upper(static_cast<char>(ch)));
    }
}

}  // namespace

DosfsState& dosfs_state() { return g_state; }

bool dosfs_drive_mapped(int drive) { return dosfs_drive_kind(drive) != DRIVE_NONE; }

int dosfs_drive_count() {
    int count = DOSFS_DRIVE_COUNT_MIN;
    for (int drive = 0; drive < DOS_DRIVES; ++drive)
        if (dosfs_drive_mapped(drive)) count = std::max(count, drive + 1);
    return count;
}

bool dosfs_write_protected(const struct stat& info) {
    return (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

namespace {

// The root folders of folder drives as last resolved: the setting's path,
// its real path and an open handle of the folder.  Resolving a path costs a
// readlink per component; one stat of the setting's path tells whether it
// still leads to the same folder (device and inode), and the walks beneath
// the root start from the handle instead of opening the root by name.
struct RootHandle {
    std::string setting;
    std::string real;
    dev_t device = 0;
    ino_t inode = 0;
    bool has_birth = false;
    struct statx_timestamp birth {};
    int fd = -1;
};
RootHandle g_roots[DOS_DRIVES];

// What stat gives, from statx (which also gives the birth time, where the
// host keeps one).
bool stat_with_birth(int dirfd, const char* path, int flags, struct stat* info, bool* has_birth,
                     struct statx_timestamp* birth) {
    struct statx x {};
    if (statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &x) != 0) return false;
    *info = {};
    info->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    info->st_ino = x.stx_ino;
    info->st_mode = x.stx_mode;
    info->st_nlink = x.stx_nlink;
    info->st_uid = x.stx_uid;
    info->st_gid = x.stx_gid;
    info->st_size = static_cast<off_t>(x.stx_size);
    info->st_mtime = x.stx_mtime.tv_sec;
    *has_birth = (x.stx_mask & STATX_BTIME) != 0;
    *birth = x.stx_btime;
    return true;
}

// The real path of a drive's root folder, info its stat (followed); "" when
// it cannot be resolved.
std::string root_real_path(int drive, const std::string& setting, struct stat* info) {
    RootHandle& root = g_roots[drive];
    bool has_birth = false;
    struct statx_timestamp birth {};
    if (!stat_with_birth(AT_FDCWD, setting.c_str(), 0, info, &has_birth, &birth)) return {};
    if (root.fd >= 0 && root.setting == setting && root.device == info->st_dev && root.inode == info->st_ino) {
        // A folder removed and another made in its place may get its inode
        // number: the birth time tells them apart, else the kept handle's
        // folder must still be there (linked).
        struct stat kept {};
        if (root.has_birth && has_birth ? root.birth.tv_sec == birth.tv_sec && root.birth.tv_nsec == birth.tv_nsec
                                        : fstat(root.fd, &kept) == 0 && kept.st_nlink > 0)
            return root.real;
    }
    if (root.fd >= 0) close(root.fd);
    root = RootHandle{};
    std::string real = real_path(setting);
    if (real.empty() || !stat_with_birth(AT_FDCWD, real.c_str(), 0, info, &has_birth, &birth) ||
        !S_ISDIR(info->st_mode))
        return real;
    int fd = open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat opened {};
    if (fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == info->st_dev && opened.st_ino == info->st_ino) {
        root.setting = setting;
        root.real = real;
        root.device = info->st_dev;
        root.inode = info->st_ino;
        root.has_birth = has_birth;
        root.birth = birth;
        root.fd = fd;
    } else if (fd >= 0) {
        close(fd);
    }
    return real;
}

}  // namespace

int dosfs_root_handle(const std::string& root_real) {
    for (const RootHandle& root : g_roots)
        if (root.fd >= 0 && root.real == root_real) return root.fd;
    return -1;
}

namespace {

// The device and inode of a kept root folder, as dosfs_drive_ready last
// checked them; false when none is kept.
bool kept_root_identity(const std::string& root_real, struct stat* info) {
    for (const RootHandle& root : g_roots)
        if (root.fd >= 0 && root.real == root_real) {
            info->st_dev = root.device;
            info->st_ino = root.inode;
            return true;
        }
    return false;
}

}  // namespace

int dosfs_drive_ready(int drive, bool writing, std::string* root_real) {
    if (!dosfs_drive_mapped(drive)) return DOSERR_INVALID_DRIVE;
    for (;;) {
        struct stat info {};
        std::string real = root_real_path(drive, g_state.drives[drive].path(), &info);
        int critical = DOS_CRIT_NOT_READY;
        if (!real.empty() && S_ISDIR(info.st_mode)) {
            // A root without write bits is a write-protected diskette.
            if (!writing || !dosfs_write_protected(info)) {
                *root_real = real;
                return DOSERR_NONE;
            }
            critical = DOS_CRIT_WRITE_PROTECT;
        }
        if (platform_critical_error(critical, drive, writing) != DOS_CRITICAL_RETRY)
            return dos_error_of_critical(static_cast<DosCriticalCode>(critical));
    }
}

void dosfs_classify_errno(int host_errno, bool writing, int not_found, int* critical_code, int* dos_error) {
    *critical_code = -1;
    switch (host_errno) {
    case EROFS:
        *critical_code = DOS_CRIT_WRITE_PROTECT;
        *dos_error = DOSERR_WRITE_PROTECT;
        return;
    case EIO:
        *critical_code = writing ? DOS_CRIT_WRITE_FAULT : DOS_CRIT_READ_FAULT;
        *dos_error = writing ? DOSERR_WRITE_FAULT : DOSERR_READ_FAULT;
        return;
    case ENOENT: *dos_error = not_found; return;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: *dos_error = DOSERR_PATH_NOT_FOUND; return;
    case EMFILE:
    case ENFILE: *dos_error = DOSERR_TOO_MANY_OPEN; return;
    case EXDEV: *dos_error = DOSERR_NOT_SAME_DEVICE; return;
    case ENOMEM: *dos_error = DOSERR_NO_MEMORY; return;
    default: *dos_error = DOSERR_ACCESS_DENIED; return;  // EACCES, EPERM, EEXIST, ENOSPC, ENOTEMPTY ...
    }
}

bool dosfs_host_error(int host_errno, int drive, bool writing, int not_found, int* dos_error) {
    if (host_errno == EINTR) return true;  // interrupted by a signal: simply again
    int critical_code = -1;
    dosfs_classify_errno(host_errno, writing, not_found, &critical_code, dos_error);
    if (critical_code < 0) return false;
    return platform_critical_error(critical_code, drive, writing) == DOS_CRITICAL_RETRY;
}

DosfsNameKind dosfs_normalize_component(std::string_view typed, std::string* dos_name) {
    dos_name->clear();
    if (typed == ".") return DOSFS_NAME_DOT;
    if (typed == "..") return DOSFS_NAME_DOTDOT;
    size_t dot = typed.find('.');
    std::string_view name = typed.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : typed.substr(dot + 1);
    if (name.empty() || ext.find('.') != std::string_view::npos) return DOSFS_NAME_INVALID;
    bool wild = false;
    auto take = [&](std::string_view field, size_t limit) {
        for (char ch : field) {
            if (ch == '*' || ch == '?') wild = true;
            else if (is_invalid_dos_char(static_cast<unsigned char>(ch))) return false;
        }
        for (size_t i = 0; i < field.size() && i < limit; ++i) dos_name->push_back(upper(field[i]));
        return true;
    };
    if (!take(name, NAME_CHARS)) return DOSFS_NAME_INVALID;
    if (!ext.empty()) {
        dos_name->push_back('.');
        if (!take(ext, EXT_CHARS)) return DOSFS_NAME_INVALID;
    }
    return wild ? DOSFS_NAME_WILD : DOSFS_NAME_OK;
}

bool dosfs_is_name_char(unsigned char ch) { return !is_invalid_dos_char(ch); }

std::string dosfs_host_name_of(const std::string& dos_name) { return cp437_to_utf8(dos_name); }

bool dosfs_host_name_is_83(std::string_view host_utf8, std::string* dos_name) {
    // Host names are UTF-8; their characters count as the CP437 codes DOS
    // gives them, and a name with one DOS has no code for is not 8.3.
    bool exact = false;
    const std::string cp437 = cp437_from_utf8(host_utf8, &exact);
    if (!exact) return false;
    std::string_view host_name = cp437;
    size_t dot = host_name.find('.');
    std::string_view name = host_name.substr(0, dot);
    if (name.empty() || name.size() > NAME_CHARS) return false;
    if (dot != std::string_view::npos) {
        std::string_view ext = host_name.substr(dot + 1);
        if (ext.empty() || ext.size() > EXT_CHARS || ext.find('.') != std::string_view::npos) return false;
    }
    for (char ch : host_name)
        if (ch != '.' && is_invalid_dos_char(static_cast<unsigned char>(ch))) return false;
    dos_name->clear();
    for (char ch : host_name) dos_name->push_back(upper(ch));
    return true;
}

void dosfs_alias_parts(std::string_view host_name, std::string* base, std::string* ext) {
    base->clear();
    ext->clear();
    std::string_view rest = host_name;
    while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
    size_t dot = rest.rfind('.');
    std::string_view stem = rest;
    if (dot != std::string_view::npos && dot + 1 < rest.size()) {
        stem = rest.substr(0, dot);
        append_alias_chars(rest.substr(dot + 1), EXT_CHARS, ext);
    }
    append_alias_chars(stem, NAME_CHARS, base);
    if (base->empty()) *base = "_";
}

void dosfs_pack_host_time(time_t when, uint16_t* date, uint16_t* time) {
    std::tm local{};
    localtime_r(&when, &local);
    int year = local.tm_year + 1900;
    if (year < 1980) {
        *date = dos_pack_date(1980, 1, 1);
        *time = dos_pack_time(0, 0, 0);
    } else if (year > 2107) {
        *date = dos_pack_date(2107, 12, 31);
        *time = dos_pack_time(23, 59, 58);
    } else {
        *date = dos_pack_date(year, local.tm_mon + 1, local.tm_mday);
        *time = dos_pack_time(local.tm_hour, local.tm_min, local.tm_sec);
    }
}

time_t dosfs_unpack_time(uint16_t date, uint16_t time) {
    std::tm local{};
    local.tm_year = (date >> 9) + 80;
    local.tm_mon = ((date >> 5) & 0x0F) - 1;
    local.tm_mday = date & 0x1F;
    local.tm_hour = time >> 11;
    local.tm_min = (time >> 5) & 0x3F;
    local.tm_sec = (time & 0x1F) * 2;
    local.tm_isdst = -1;
    return mktime(&local);
}

namespace {

// What DOS sees of the host entry entry->host_name of the folder open as
// folder (all but the DOS name); false when DOS does not see it (gone, not a
// file or folder, a link leading out of the drive).  The entry is looked at
// through the folder's handle, and a link is followed beneath the root, so a
// link swapped in meanwhile can never lead elsewhere.
bool read_entry_at(int folder, const std::string& host_dir, const std::string& root_real, DosfsEntry* entry) {
    const std::string& name = entry->host_name;
    struct stat info {};
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    bool has_bits = false;
    uint8_t bits = 0;
    if (S_ISLNK(info.st_mode)) {
        // Shown only when it leads to a file or folder inside the root.
        int target = dosfs_open_beneath(root_real, host_dir + "/" + name, O_PATH);
        if (target < 0) return false;
        bool ok = fstat(target, &info) == 0;
        if (ok) bits = xattr_bits_followed("/proc/self/fd/" + std::to_string(target), &has_bits);
        close(target);
        if (!ok) return false;
    } else if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
        bits = xattr_bits("/proc/self/fd/" + std::to_string(folder) + "/" + name, &has_bits);
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return false;
    entry->is_directory = S_ISDIR(info.st_mode);
    entry->size = 0;
    if (entry->is_directory) {
        entry->attributes = DOS_ATTR_DIRECTORY | (bits & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM));
    } else {
        entry->attributes = has_bits ? bits & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_ARCHIVE) : DOS_ATTR_ARCHIVE;
        if (!(info.st_mode & S_IWUSR)) entry->attributes |= DOS_ATTR_READONLY;
        entry->size = clamp_size(info.st_size);
    }
    if (name[0] == '.') entry->attributes |= DOS_ATTR_HIDDEN;
    dosfs_pack_host_time(info.st_mtime, &entry->date, &entry->time);
    entry->device = info.st_dev;
    entry->inode = info.st_ino;
    return true;
}

// The same for one entry of a folder named by its host path beneath the root.
// held: a handle of that folder the caller has (-1: none, walked to here).
bool read_entry(const std::string& host_dir, const std::string& root_real, int held, DosfsEntry* entry) {
    int folder = held >= 0 ? held : dosfs_open_beneath(root_real, host_dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (folder < 0) return false;
    bool seen = read_entry_at(folder, host_dir, root_real, entry);
    if (folder != held) close(folder);
    return seen;
}

// Name maps of folders, kept between calls: reading a folder costs a stat
// and an extended-attribute read per entry, and a copy into a folder would
// pay that for every file it makes.  A map stays while inotify reports no
// change in its folder but the entries this program made itself (added to
// the map as they are made); any other change, a folder that is another one
// now, or a lost event makes it read again.  Without inotify every call
// reads the folder.  What a map gives is names only: an entry's attributes,
// size and time are read afresh when it is used.
//
// A map also keeps a handle of its folder, from the walk that found it last:
// while no folder on the way from the root has been read again since (each
// map's reading is numbered) and no event came, the way still leads to that
// folder, and the handle serves instead of another walk.
struct HeldFolder {
    int fd = -1;
    HeldFolder() = default;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    HeldFolder(HeldFolder&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    HeldFolder& operator=(HeldFolder&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd, -1));
        return *this;
    }
    ~HeldFolder() { reset(); }
    void reset(int now = -1) {
        if (fd >= 0) close(fd);
        fd = now;
    }
};
struct NameMap {
    int watch = -1;
    dev_t device = 0;
    ino_t inode = 0;
    bool valid = false;
    std::vector<DosfsEntry> entries;      // ordered by DOS name
    std::multiset<std::string> expected;  // host names made here, their events still to come
    uint64_t read_number = 0;             // when it was read
    HeldFolder folder;                    // O_PATH handle of the folder (-1: none)
    uint64_t folder_number = 0;           // when that handle was walked to
};
uint64_t g_map_numbers = 0;
constexpr size_t NAME_MAPS_KEPT = 32;
std::map<std::string, NameMap> g_name_maps;  // by root and folder
int g_inotify = -1;
// No inotify instance of our own yet: none made, or the one there was made
// by the process we were forked from (set by a fork handler).
bool g_inotify_inherited = true;

std::string map_key(const std::string& host_dir, const std::string& root_real) { return root_real + '\n' + host_dir; }

// The events read so far applied: a map whose folder changed otherwise is no longer valid.
void take_events() {
    if (g_inotify_inherited) {
        // A child forked from us shares the descriptor: it must not take our events.
        static const bool handler = pthread_atfork(nullptr, nullptr, [] { g_inotify_inherited = true; }) == 0;
        (void)handler;
        g_name_maps.clear();
        g_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        g_inotify_inherited = false;
    }
    if (g_inotify < 0) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t got = read(g_inotify, buffer, sizeof buffer);
        if (got <= 0) return;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            std::string name = event->len ? std::string(event->name) : std::string{};
            for (auto& [key, map] : g_name_maps) {
                if (!(event->mask & IN_Q_OVERFLOW) && map.watch != event->wd) continue;
                auto mine = (event->mask & IN_CREATE) ? map.expected.find(name) : map.expected.end();
                if (mine != map.expected.end()) map.expected.erase(mine);
                else map.valid = false;
            }
        }
    }
}

// The name map of a folder, read again when it is not known to hold.
// The caller has taken the events (once for a whole path).  *newest: the
// latest reading number of the folders above it on the way from the root
// (0 for the root), moved on to this one's; *folder gets a handle of the
// folder for *at calls (borrowed, valid until the next call here), -1 when
// there is none.
const std::vector<DosfsEntry>* folder_names(const std::string& host_dir, const std::string& root_real, uint64_t* newest,
                                            int* folder) {
    std::string key = map_key(host_dir, root_real);
    auto found = g_name_maps.find(key);
    *folder = host_dir == root_real ? dosfs_root_handle(root_real) : -1;
    if (found != g_name_maps.end() && found->second.valid && found->second.folder.fd >= 0 &&
        found->second.folder_number > *newest) {
        *newest = std::max(*newest, found->second.read_number);
        *folder = found->second.folder.fd;
        return &found->second.entries;
    }
    struct stat info {};
    // The folder as it is beneath the root, never through a link swapped in
    // (the root: as its kept handle was checked).
    HeldFolder walked;
    if (host_dir != root_real || !kept_root_identity(root_real, &info)) {
        walked.reset(dosfs_open_beneath(root_real, host_dir, O_PATH | O_DIRECTORY));
        if (walked.fd < 0 || fstat(walked.fd, &info) != 0) return nullptr;
        if (host_dir != root_real) *folder = walked.fd;
    }
    if (found != g_name_maps.end() && found->second.valid && found->second.device == info.st_dev &&
        found->second.inode == info.st_ino) {
        if (host_dir != root_real) {
            found->second.folder = std::move(walked);
            found->second.folder_number = ++g_map_numbers;
        }
        *newest = std::max(*newest, found->second.read_number);
        return &found->second.entries;
    }
    if (found == g_name_maps.end() && g_name_maps.size() >= NAME_MAPS_KEPT) {
        for (auto& [old_key, map] : g_name_maps)
            if (map.watch >= 0 && g_inotify >= 0) inotify_rm_watch(g_inotify, map.watch);
        g_name_maps.clear();
    }
    NameMap& map = g_name_maps[key];
    // Watched before it is read: a change while reading shows as an event.
    if (g_inotify >= 0)
        map.watch = inotify_add_watch(
            g_inotify, host_dir.c_str(),
            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    take_events();
    if (!dosfs_list(host_dir, root_real, &map.entries)) {
        g_name_maps.erase(key);
        return nullptr;
    }
    map.device = info.st_dev;
    map.inode = info.st_ino;
    map.expected.clear();
    map.valid = map.watch >= 0;
    map.read_number = ++g_map_numbers;
    if (host_dir != root_real) {
        map.folder = std::move(walked);
        map.folder_number = ++g_map_numbers;
    }
    *newest = std::max(*newest, map.read_number);
    return &map.entries;
}

}  // namespace

void dosfs_name_added(const DosfsTarget& target, bool is_directory) {
    auto found = g_name_maps.find(map_key(target.host_dir, target.root_real));
    if (found == g_name_maps.end() || !found->second.valid) return;
    NameMap& map = found->second;
    // A name made through DOS is a valid 8.3 name no entry has: it is its
    // own DOS name and leaves every other alias as it was.
    std::string dos_name;
    if (!dosfs_host_name_is_83(target.name, &dos_name) || dosfs_lookup(map.entries, dos_name)) {
        map.valid = false;
        return;
    }
    DosfsEntry entry;
    entry.host_name = target.name;
    entry.dos_name = dos_name;
    entry.is_directory = is_directory;
    auto at = std::lower_bound(map.entries.begin(), map.entries.end(), dos_name,
                               [](const DosfsEntry& e, const std::string& name) { return e.dos_name < name; });
    map.entries.insert(at, std::move(entry));
    map.expected.insert(target.name);
}

bool dosfs_list(const std::string& host_dir, const std::string& root_real, std::vector<DosfsEntry>* entries) {
    entries->clear();
    int folder_fd = dosfs_open_beneath(root_real, host_dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (folder_fd < 0) return false;
    DIR* folder = fdopendir(folder_fd);
    if (!folder) {
        close(folder_fd);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* item = readdir(folder)) {
        std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());

    std::vector<DosfsEntry> seen;
    for (const std::string& name : names) {
        DosfsEntry entry;
        entry.host_name = name;
        if (read_entry_at(dirfd(folder), host_dir, root_real, &entry)) seen.push_back(std::move(entry));
    }
    closedir(folder);

    std::set<std::string> taken;
    std::vector<DosfsEntry*> need_alias;
    for (DosfsEntry& entry : seen) {
        std::string dos_name;
        if (dosfs_host_name_is_83(entry.host_name, &dos_name) && taken.insert(dos_name).second)
            entry.dos_name = dos_name;
        else need_alias.push_back(&entry);
    }
    for (DosfsEntry* entry : need_alias) {
        std::string base, ext;
        dosfs_alias_parts(entry->host_name, &base, &ext);
        for (unsigned number = 1;; ++number) {
            std::string tail = "~" + std::to_string(number);
            std::string alias = base.substr(0, NAME_CHARS - std::min(tail.size(), NAME_CHARS - 1)) + tail;
            if (!ext.empty()) alias += "." + ext;
            if (taken.insert(alias).second) {
                entry->dos_name = alias;
                break;
            }
        }
    }
    std::sort(seen.begin(), seen.end(),
              [](const DosfsEntry& a, const DosfsEntry& b) { return a.dos_name < b.dos_name; });
    *entries = std::move(seen);
    return true;
}

const DosfsEntry* dosfs_lookup(const std::vector<DosfsEntry>& entries, const std::string& dos_name) {
    auto at = std::lower_bound(entries.begin(), entries.end(), dos_name,
                               [](const DosfsEntry& entry, const std::string& name) { return entry.dos_name < name; });
    return (at != entries.end() && at->dos_name == dos_name) ? &*at : nullptr;
}

std::string DosfsTarget::host_path() const {
    return host_dir + "/" + (entry ? entry->host_name : dosfs_host_name_of(name));
}

int dosfs_parse_path(const char* path, DosfsPathMode mode, DosfsPath* parsed) {
    *parsed = DosfsPath{};
    if (!path) return DOSERR_PATH_NOT_FOUND;
    std::string text = path;
    if (text.size() >= static_cast<size_t>(DOS_MAX_PATH)) return DOSERR_PATH_NOT_FOUND;
    std::replace(text.begin(), text.end(), '/', '\\');

    int drive = g_state.current_drive;
    if (text.size() >= 2 && text[1] == ':') {
        char letter = upper(text[0]);
        if (letter < 'A' || letter > 'Z') return DOSERR_INVALID_DRIVE;
        drive = letter - 'A';
        text.erase(0, 2);
    }
    if (!dosfs_drive_mapped(drive)) return DOSERR_INVALID_DRIVE;
    if (mode == DOSFS_PATH_FILE && text.empty()) return DOSERR_PATH_NOT_FOUND;
    bool absolute = !text.empty() && text[0] == '\\';
    if (mode == DOSFS_PATH_FILE && text.size() > 1 && text.back() == '\\') text.pop_back();

    std::vector<std::string> parts;
    size_t start = absolute ? 1 : 0;
    for (;;) {
        size_t stop = text.find('\\', start);
        parts.push_back(text.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
        if (stop == std::string::npos) break;
        start = stop + 1;
    }
    std::string last = parts.back();
    parts.pop_back();

    std::vector<std::string> dirs = absolute ? std::vector<std::string>{} : g_state.cwd[drive];
    auto step = [&](const std::string& part) {
        std::string dos_name;
        switch (dosfs_normalize_component(part, &dos_name)) {
        case DOSFS_NAME_DOT: return true;
        case DOSFS_NAME_DOTDOT:
            if (dirs.empty()) return false;
            dirs.pop_back();
            return true;
        case DOSFS_NAME_OK: dirs.push_back(dos_name); return true;
        default: return false;
        }
    };
    for (const std::string& part : parts)
        if (part.empty() || !step(part)) return DOSERR_PATH_NOT_FOUND;

    std::string dos_name;
    DosfsNameKind kind = last.empty() ? DOSFS_NAME_OK : dosfs_normalize_component(last, &dos_name);
    if (kind == DOSFS_NAME_DOT || kind == DOSFS_NAME_DOTDOT) {
        if (!step(last)) return DOSERR_PATH_NOT_FOUND;
        dos_name.clear();
        kind = DOSFS_NAME_OK;
    }
    parsed->drive = drive;
    parsed->dos_dirs = std::move(dirs);
    parsed->name = std::move(dos_name);
    parsed->name_kind = kind;
    return DOSERR_NONE;
}

int dosfs_resolve(const char* path, DosfsPathMode mode, bool writing, DosfsTarget* target) {
    *target = DosfsTarget{};
    DosfsPath parsed;
    int error = dosfs_parse_path(path, mode, &parsed);
    if (error != DOSERR_NONE) return error;
    int drive = parsed.drive;
    // Host folders exist on folder drives only: a diskette's files have no host path.
    if (dosfs_is_fat(dosfs_drive_kind(drive))) return DOSERR_PATH_NOT_FOUND;
    std::vector<std::string>& dirs = parsed.dos_dirs;
    std::string& dos_name = parsed.name;
    DosfsNameKind kind = parsed.name_kind;

    error = dosfs_drive_ready(drive, writing, &target->root_real);
    if (error != DOSERR_NONE) return error;
    target->drive = drive;
    target->host_dir = target->root_real;
    // Reading a folder is reading the disk: a read fault goes to the handler.
    uint64_t newest = 0;
    int folder = -1;
    auto names = [&](const std::vector<DosfsEntry>** map) {
        int list_error = DOSERR_NONE;
        while (!(*map = folder_names(target->host_dir, target->root_real, &newest, &folder)))
            if (!dosfs_host_error(errno, drive, false, DOSERR_PATH_NOT_FOUND, &list_error)) return list_error;
        return static_cast<int>(DOSERR_NONE);
    };
    const std::vector<DosfsEntry>* map = nullptr;
    take_events();
    for (const std::string& dir : dirs) {
        if ((error = names(&map)) != DOSERR_NONE) return error;
        const DosfsEntry* entry = dosfs_lookup(*map, dir);
        if (!entry || !entry->is_directory) return DOSERR_PATH_NOT_FOUND;
        target->host_dir += "/" + entry->host_name;
    }
    target->dos_dirs = std::move(dirs);
    target->name = dos_name;
    target->name_kind = kind;
    if (mode == DOSFS_PATH_PATTERN) {
        // A search shows every entry as it is now.
        while (!dosfs_list(target->host_dir, target->root_real, &target->listing))
            if (!dosfs_host_error(errno, drive, false, DOSERR_PATH_NOT_FOUND, &error)) return error;
        if (kind == DOSFS_NAME_OK && !dos_name.empty()) target->entry = dosfs_lookup(target->listing, dos_name);
        return DOSERR_NONE;
    }
    // A file path needs the one entry it names, read afresh.
    if ((error = names(&map)) != DOSERR_NONE) return error;
    if (kind != DOSFS_NAME_OK || dos_name.empty()) return DOSERR_NONE;
    if (const DosfsEntry* known = dosfs_lookup(*map, dos_name)) {
        DosfsEntry entry = *known;
        if (read_entry(target->host_dir, target->root_real, folder, &entry)) {
            target->listing.push_back(std::move(entry));
            target->entry = &target->listing.back();
        } else {
            // Gone or changed under the map: the folder is read again.
            g_name_maps[map_key(target->host_dir, target->root_real)].valid = false;
            if ((error = names(&map)) != DOSERR_NONE) return error;
            if ((known = dosfs_lookup(*map, dos_name)) != nullptr) {
                target->listing.push_back(*known);
                if (read_entry(target->host_dir, target->root_real, folder, &target->listing.back()))
                    target->entry = &target->listing.back();
                else target->listing.clear();
            }
        }
    }
    return DOSERR_NONE;
}

bool dosfs_dos_directory_of_host(int drive, const std::string& host_folder, std::string* dos_dir) {
    // Called while the settings are read, before the drive table is built.
    const std::string& setting = platform_settings().drive_root[drive];
    if (setting.empty() || dosfs_kind_of_host(setting, DRIVE_NONE) != DRIVE_FOLDER) return false;
    std::string root = real_path(setting);
    std::string folder = real_path(host_folder);
    if (root.empty() || folder.empty() || !inside_root(folder, root)) return false;
    std::string rest = folder.substr(std::min(folder.size(), root == "/" ? size_t{1} : root.size() + 1));
    std::string host_dir = root;
    *dos_dir = "";
    size_t start = 0;
    while (start < rest.size()) {
        size_t stop = rest.find('/', start);
        std::string part = rest.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        std::vector<DosfsEntry> listing;
        if (!dosfs_list(host_dir, root, &listing)) return false;
        auto found = std::find_if(listing.begin(), listing.end(),
                                  [&](const DosfsEntry& entry) { return entry.host_name == part; });
        if (found == listing.end() || !found->is_directory) return false;
        *dos_dir += "\\" + found->dos_name;
        host_dir += "/" + part;
        if (stop == std::string::npos) break;
        start = stop + 1;
    }
    if (dos_dir->empty()) *dos_dir = "\\";
    return true;
}
