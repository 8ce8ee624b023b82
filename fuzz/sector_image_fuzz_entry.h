// One fuzz run of a preservation-image reader (platform/fat/sector_image.h):
// the bytes, with the format's signature put in front of them, are decoded
// directly and every sector read; then the same file is served as drive A:
// and walked, read and written like a FAT image (fuzz/fat_fuzz_entry.h).
// Every call must come back.  Shared by the libFuzzer targets
// (fuzz/imd_fuzz.cpp, td0_fuzz.cpp, cqm_fuzz.cpp) and the tests that replay
// their corpora (tests/platform).
#pragma once

#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/fat/sector_image.h"

#include "fuzz/fat_fuzz_entry.h"

inline const char* sector_image_fuzz_signature(SectorImageFormat format) {
    switch (format) {
    case SECTOR_IMAGE_IMD: return "IMD ";
    case SECTOR_IMAGE_TD0: return "TD";
    case SECTOR_IMAGE_CQM: return "CQ\x14";
    case SECTOR_IMAGE_NONE: break;
    }
    return "";
}

inline void sector_image_fuzz_one(SectorImageFormat format, const uint8_t* data, size_t size) {
    // The signature over the first bytes, so that mutations go into the rest
    // (a Teledisk seed may say "td" itself: that kind is kept).
    std::vector<uint8_t> file(data, data + size);
    const char* signature = sector_image_fuzz_signature(format);
    size_t length = std::strlen(signature);
    bool advanced = format == SECTOR_IMAGE_TD0 && size >= 2 && data[0] == 't' && data[1] == 'd';
    if (file.size() < length) file.resize(length);
    if (!advanced) std::memcpy(file.data(), signature, length);
    if (format == SECTOR_IMAGE_TD0 && file.size() > TD0_SEQUENCE) file[TD0_SEQUENCE] = 0;

    SectorImage image;
    if (sector_image_decode(format, file.data(), file.size(), &image) < 0) {
        std::vector<uint8_t> sector(512);
        for (uint64_t at = 0; at + sector.size() <= image.bytes.size(); at += sector.size())
            sector_image_read(image, at, sector.data(), sector.size());
    }
    static int fd = memfd_create("image-fuzz", MFD_CLOEXEC);
    if (fd < 0) return;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) return;
    fat_fuzz_exercise("/proc/self/fd/" + std::to_string(fd));
}
