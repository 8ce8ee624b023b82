// The process fat_listing times: lists a diskette image's whole tree through
// the DOS services (every entry with attributes, date, time and size,
// folders depth first) and its free space.  A program of its own, linked
// with the platform layer alone and statically, so that a run costs what
// the listing costs and little for loading.
//   fat_tree_lister IMAGE      (the number of searches goes to stderr)
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/host/platform.h"

namespace {

int g_searches = 0;

void list(const std::string& folder, std::string* out) {
    std::vector<DosFindData> entries;
    DosFindData found;
    ++g_searches;
    for (int error = dos_find_first((folder + "*.*").c_str(), 0x3F, &found); error == 0; error = dos_find_next(&found))
        entries.push_back(found);
    char line[96];
    for (const DosFindData& entry : entries) {
        std::snprintf(line, sizeof line, "%-12s %02X %04X %04X %10u\n", entry.name, entry.attributes, entry.date,
                      entry.time, entry.size);
        *out += line;
    }
    for (const DosFindData& entry : entries) {
        std::string name = entry.name;
        if ((entry.attributes & DOS_ATTR_DIRECTORY) && name != "." && name != "..") list(folder + name + "\\", out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fat_tree_lister IMAGE\n");
        return 2;
    }
    PlatformSettings settings;
    settings.drive_root[0] = argv[1];
    settings.start_drive = 0;
    platform_use_settings(settings);
    std::string out;
    list("A:\\", &out);
    DosFreeSpace space{};
    if (dos_free_space(1, &space) == 0) {
        char line[64];
        std::snprintf(
            line, sizeof line, "%lu bytes free\n",
            static_cast<unsigned long>(space.available_clusters) * space.sectors_per_cluster * space.bytes_per_sector);
        out += line;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fprintf(stderr, "%d searches\n", g_searches);
    return 0;
}
