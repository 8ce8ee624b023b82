// The drive table: which kind of thing serves each drive letter, and for
// image drives which diskette of a changer list is in the drive.
#include <algorithm>
#include <cstdlib>

#include <glob.h>
#include <sys/stat.h>

#include "platform/dos/dos_files_internal.h"
#include "platform/host/platform.h"
#include "platform/terminal/terminal.h"

namespace {

bool has_glob_chars(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// A setting names one host path, or a changer list "a.img:b.img:/d/*.img".
// A path that exists as a whole is never split (a folder may hold a ":").
std::vector<std::string> changer_list(const std::string& setting) {
    struct stat info {};
    if (stat(setting.c_str(), &info) == 0) return {setting};
    std::vector<std::string> images;
    size_t start = 0;
    for (;;) {
        size_t stop = setting.find(':', start);
        std::string entry = setting.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        if (!entry.empty() && has_glob_chars(entry)) {
            glob_t found{};
            if (glob(entry.c_str(), GLOB_NOSORT, nullptr, &found) == 0) {
                std::vector<std::string> names(found.gl_pathv, found.gl_pathv + found.gl_pathc);
                std::sort(names.begin(), names.end());  // name order, bytewise
                images.insert(images.end(), names.begin(), names.end());
            }
            globfree(&found);
        } else if (!entry.empty()) {
            images.push_back(entry);
        }
        if (stop == std::string::npos) break;
        start = stop + 1;
    }
    return images;
}

}  // namespace

const std::string& DosDrive::path() const {
    static const std::string none;
    return medium.images.empty() ? none : medium.images[std::min(medium.index, medium.images.size() - 1)];
}

DriveKind dosfs_kind_of_host(const std::string& path, DriveKind when_missing) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return when_missing;
    if (S_ISDIR(info.st_mode)) return DRIVE_FOLDER;
    if (S_ISBLK(info.st_mode)) return DRIVE_DEVICE;
    return DRIVE_IMAGE;
}

void dosfs_drive_reset(int letter) {
    const PlatformSettings& settings = platform_settings();
    DosDrive& drive = dosfs_state().drives[letter];
    drive = DosDrive{};
    drive.label = settings.drive_label[letter];
    const std::string& setting = settings.drive_root[letter];
    if (setting.empty()) return;
    drive.medium.images = changer_list(setting);
    // A plain path that is not there (yet) is an empty drive until it
    // appears, and then what appeared (an image, or a folder); a changer
    // whose entries are all missing is an empty drive.
    bool changer = drive.medium.images.size() != 1 || drive.medium.images[0] != setting;
    drive.kind = dosfs_kind_of_host(drive.path(), DRIVE_NONE);
    if (drive.kind == DRIVE_NONE) {
        drive.kind = DRIVE_IMAGE;
        drive.appears_later = !changer;
    }
}

void dosfs_drives_reset() {
    for (int letter = 0; letter < DOS_DRIVES; ++letter) dosfs_drive_reset(letter);
}

void dosfs_drive_appeared(DosDrive& drive) {
    if (!drive.appears_later) return;
    const DriveKind kind = dosfs_kind_of_host(drive.path(), DRIVE_NONE);
    if (kind == DRIVE_NONE) return;
    drive.kind = kind;
    drive.appears_later = false;
}

bool dosfs_is_fat(DriveKind kind) {
    switch (kind) {
    case DRIVE_IMAGE:
    case DRIVE_DEVICE: return true;
    case DRIVE_FOLDER:
    case DRIVE_NONE: return false;
    }
    return false;
}

DriveKind dosfs_drive_kind(int drive) {
    if (drive < 0 || drive >= DOS_DRIVES) return DRIVE_NONE;
    DosDrive& d = dosfs_state().drives[drive];
    dosfs_drive_appeared(d);
    return d.kind;
}

int dosfs_path_drive(const char* path) {
    if (path && path[0] && path[1] == ':') {
        char letter = path[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
    }
    return dosfs_state().current_drive;
}

// ---- disk changers, titles, hand-over ------------------------------------------

namespace {

std::string g_title;

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Every drive with a changer list, as the title shows it.
std::string changer_title() {
    std::string title;
    for (int letter = 0; letter < DOS_DRIVES; ++letter) {
        const DosDrive& drive = dosfs_state().drives[letter];
        if (drive.medium.images.size() < 2) continue;
        if (!title.empty()) title += "  ";
        title += std::string(1, dos_drive_letter(letter)) + ": " + base_name(drive.path()) + " (" +
                 std::to_string(drive.medium.index + 1) + "/" + std::to_string(drive.medium.images.size()) + ")";
    }
    return title;
}

// Forgets the medium of a drive: the next access opens and checks it again.
void let_go(DosDrive& drive) {
    drive.volume.reset();
    drive.medium.changed = true;
}

}  // namespace

std::string platform_swap_diskettes() {
    for (int letter = 0; letter < DOS_DRIVES; ++letter) {
        DosDrive& drive = dosfs_state().drives[letter];
        if (drive.medium.images.size() < 2) continue;
        let_go(drive);
        drive.medium.index = (drive.medium.index + 1) % drive.medium.images.size();
        drive.medium.removed = false;
        ++drive.medium.generation;  // another diskette, even when it looks the same
        drive.boot_seen.clear();
        drive.kind = dosfs_kind_of_host(drive.path(), DRIVE_IMAGE);
        if (drive.kind == DRIVE_FOLDER) drive.kind = DRIVE_IMAGE;  // a changer holds images
        dosfs_state().cwd[letter].clear();                         // DOS starts at the root of a new diskette
    }
    g_title = changer_title();
    if (!g_title.empty()) frontend_set_title(g_title);
    return g_title;
}

std::string platform_drives_title() { return changer_title(); }

void platform_remove_diskette(int drive, bool removed) {
    if (drive < 0 || drive >= DOS_DRIVES) return;
    DosDrive& d = dosfs_state().drives[drive];
    d.medium.removed = removed;
    let_go(d);
}

void platform_drives_hand_over() {
    fatdos_flush_open_files();
    for (int letter = 0; letter < DOS_DRIVES; ++letter) {
        DosDrive& drive = dosfs_state().drives[letter];
        let_go(drive);
        // The child finds the diskette that is in the drive now.
        if (drive.medium.images.size() > 1)
            setenv(("DOSDRIVE_" + std::string(1, dos_drive_letter(letter))).c_str(), drive.path().c_str(), 1);
    }
}

void platform_drives_take_back() {
    fatdos_recheck_open_files();
    const PlatformSettings& settings = platform_settings();
    for (int letter = 0; letter < DOS_DRIVES; ++letter) {
        DosDrive& drive = dosfs_state().drives[letter];
        let_go(drive);
        if (drive.medium.images.size() > 1)
            setenv(("DOSDRIVE_" + std::string(1, dos_drive_letter(letter))).c_str(),
                   settings.drive_root[letter].c_str(), 1);
    }
}

bool platform_drives_free(std::string* message) {
    for (int letter = 0; letter < DOS_DRIVES; ++letter) {
        DosDrive& drive = dosfs_state().drives[letter];
        if (drive.kind != DRIVE_IMAGE && drive.kind != DRIVE_DEVICE) continue;
        if (drive.path().empty()) continue;
        if (!dosfs_drive_held_elsewhere(drive.path())) continue;
        *message = std::string(1, dos_drive_letter(letter)) + ": " + drive.path() + " is in use by another program";
        return false;
    }
    return true;
}

std::vector<std::string> platform_drives_missing() {
    std::vector<std::string> missing;
    for (int letter = 0; letter < DOS_DRIVES; ++letter) {
        const DosDrive& drive = dosfs_state().drives[letter];
        if (!drive.appears_later) continue;
        const std::string name(1, dos_drive_letter(letter));
        missing.push_back("DOSDRIVE_" + name + " names " + drive.path() + ", which does not exist: drive " + name +
                          ": is not ready until it does");
    }
    return missing;
}

std::string platform_drive_not_ready_reason(int drive) {
    if (drive < 0 || drive >= DOS_DRIVES) return "";
    return dosfs_state().drives[drive].not_ready_reason;
}

void platform_drives_release() {
    if (dos_open_file_count() != 0) return;
    for (int letter = 0; letter < DOS_DRIVES; ++letter) {
        DosDrive& drive = dosfs_state().drives[letter];
        if (drive.volume) let_go(drive);
    }
}

bool platform_claim_drives(std::string* message) {
    if (!platform_drives_free(message)) return false;
    std::string title = changer_title();
    if (!title.empty()) frontend_set_title(title);
    return true;
}
