// Diskette images taken one after another by a batch: putting a given image
// into a drive, and the sectors an image holds, for telling two images of
// the same diskette apart from two different ones.
#include <cstdio>
#include <memory>

#include <sys/stat.h>

#include "platform/dos/dos_files_internal.h"
#include "platform/fat/sector_image.h"
#include "platform/host/platform.h"

void platform_insert_image(int drive, const std::string& host_path) {
    if (drive < 0 || drive >= DOS_DRIVES) return;
    DosDrive& d = dosfs_state().drives[drive];
    const uint32_t generation = d.medium.generation;
    if (host_path.empty()) {
        dosfs_drive_reset(drive);
    } else {
        d.volume.reset();
        d.medium = DriveMedium{};
        d.medium.images.push_back(host_path);
        d.boot_seen.clear();
        d.kind = DRIVE_IMAGE;
    }
    // Another diskette, even when it looks the same.
    d.medium.changed = true;
    d.medium.generation = generation + 1;
    dosfs_state().cwd[drive].clear();
}

bool platform_image_bytes(const std::string& host_path, std::vector<uint8_t>* bytes, std::string* reason) {
    bytes->clear();
    struct stat info {};
    if (stat(host_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *reason = "cannot be opened";
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) > SECTOR_IMAGE_MAX_FILE) {
        *reason = "too large for a diskette image";
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(host_path.c_str(), "rb"), std::fclose);
    if (!file) {
        *reason = "cannot be opened";
        return false;
    }
    std::vector<uint8_t> content(static_cast<size_t>(info.st_size));
    if (!content.empty() && std::fread(content.data(), 1, content.size(), file.get()) != content.size()) {
        *reason = "cannot be read";
        return false;
    }
    const SectorImageFormat format = sector_image_format(content.data(), std::min<size_t>(content.size(), 16));
    if (format == SECTOR_IMAGE_NONE) {
        *bytes = std::move(content);
        return true;
    }
    SectorImage image;
    if (sector_image_decode(format, content.data(), content.size(), &image) >= 0) {
        *reason = "damaged preservation image";
        return false;
    }
    *bytes = std::move(image.bytes);
    return true;
}
