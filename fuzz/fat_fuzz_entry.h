// One fuzz run of the FAT reader: the bytes are a disk image (zeros follow
// up to the size its boot sector claims, at most 4 MB, so that seeds need
// not carry them).  It is served as drive A: and every directory is walked,
// every file read, and a file, a folder and a deletion written, with a
// critical-error handler that fails every time; every call must come back.
// Shared by the libFuzzer target (fuzz/fat_fuzz.cpp) and the tests that
// replay the corpus and a table of damaged images (tests/platform).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/dos/dos.h"
#include "platform/host/platform.h"

struct FatWalkStats {
    int folders = 0;
    int files = 0;
    uint64_t bytes = 0;
    std::vector<std::string> names;  // every name found, with its folder
};

// Walks a drive's folders depth first (bounded: a folder that contains
// itself ends at the longest DOS path).
inline void fat_fuzz_walk(const std::string& folder, int depth, FatWalkStats* stats) {
    if (depth > 12 || folder.size() + 13 >= static_cast<size_t>(DOS_MAX_PATH)) return;
    ++stats->folders;
    std::vector<DosFindData> entries;
    DosFindData found;
    for (int error = dos_find_first((folder + "*.*").c_str(), 0x37, &found); error == 0 && entries.size() < 4096;
         error = dos_find_next(&found))
        entries.push_back(found);
    for (const DosFindData& entry : entries) {
        std::string name = entry.name;
        stats->names.push_back(folder + name);
        if (entry.attributes & DOS_ATTR_DIRECTORY) {
            if (name != "." && name != "..") fat_fuzz_walk(folder + name + "\\", depth + 1, stats);
            continue;
        }
        int handle = -1;
        if (dos_open((folder + name).c_str(), DOS_OPEN_READ, &handle) != 0) continue;
        ++stats->files;
        char buffer[4096];
        size_t done = 0;
        for (int reads = 0; reads < 1024 && dos_read(handle, buffer, sizeof buffer, &done) == 0 && done > 0; ++reads)
            stats->bytes += done;
        uint16_t date = 0, time = 0;
        dos_get_file_time(handle, &date, &time);
        dos_close(handle);
    }
}

// Serves image_path as A: and exercises it.
inline FatWalkStats fat_fuzz_exercise(const std::string& image_path) {
    PlatformSettings settings;
    settings.drive_root[0] = image_path;
    settings.start_drive = 0;
    platform_use_settings(settings);
    dos_set_critical_handler([](int, int, bool) { return DOS_CRITICAL_FAIL; });
    FatWalkStats stats;
    fat_fuzz_walk("A:\\", 0, &stats);
    DosFreeSpace space;
    dos_free_space(1, &space);
    int handle = -1;
    if (dos_create("A:\\FUZZ.TXT", 0, &handle) == 0) {
        size_t done = 0;
        dos_write(handle, "fuzz", 4, &done);
        dos_close(handle);
    }
    dos_mkdir("A:\\FUZZDIR");
    for (const std::string& name : stats.names)
        if (dos_delete(name.c_str()) == 0) break;
    dos_set_critical_handler(nullptr);
    platform_use_settings(PlatformSettings{});
    return stats;
}

inline void fat_fuzz_one(const uint8_t* data, size_t size) {
    static int fd = memfd_create("fat-fuzz", MFD_CLOEXEC);
    if (fd < 0) return;
    uint64_t claimed = size;
    if (size >= 0x24) {
        uint64_t sector = data[0x0B] | data[0x0C] << 8;
        uint64_t total = data[0x13] | data[0x14] << 8;
        if (total == 0) total = data[0x20] | data[0x21] << 8 | data[0x22] << 16 | uint64_t{data[0x23]} << 24;
        claimed = std::max<uint64_t>(size, std::min<uint64_t>(sector * total, 4 << 20));
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) ||
        ftruncate(fd, static_cast<off_t>(claimed)) != 0)
        return;
    fat_fuzz_exercise("/proc/self/fd/" + std::to_string(fd));
}
