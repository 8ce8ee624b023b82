// The drive table: which kind of thing serves each drive letter, and for
// image drives which diskette of a changer list is in the drive.
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/dos_files_internal.h"
#include "platform/internal.h"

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
            glob_t found {};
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

void dosfs_drives_reset() {
    const PlatformSettings& settings = platform_settings();
    for (int letter = 0; letter < 26; ++letter) {
        DosDrive& drive = dosfs_state().drives[letter];
        drive = DosDrive {};
        drive.label = settings.drive_label[letter];
        const std::string& setting = settings.drive_root[letter];
        if (setting.empty()) continue;
        drive.medium.images = changer_list(setting);
        // A plain path that is not there (yet) is a folder drive that is not
        // ready; a changer whose entries are all missing is an empty drive.
        bool changer = drive.medium.images.size() != 1 || drive.medium.images[0] != setting;
        drive.kind = dosfs_kind_of_host(drive.path(), changer ? DRIVE_IMAGE : DRIVE_FOLDER);
    }
}

DriveKind dosfs_drive_kind(int drive) {
    if (drive < 0 || drive >= 26) return DRIVE_NONE;
    return dosfs_state().drives[drive].kind;
}

int dosfs_path_drive(const char* path) {
    if (path && path[0] && path[1] == ':') {
        char letter = path[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
    }
    return dosfs_state().current_drive;
}
