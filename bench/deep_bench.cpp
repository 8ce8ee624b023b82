// The deep index at collection scale: N diskettes of M entries each stored,
// then an exact name search (p50/p99 of many), a piece of a name (*DOOM*)
// over every name (the matches from the name list, then with every entry
// read), the duplicate report against `sort | uniq -d` over a text dump of
// the (size, CRC) pairs, the disk bytes per record beyond the names, the
// time to build and the peak memory.  A 1.44 MB image read whole for the
// deep index is timed against the directory walk alone.
//
//   deep_bench [--disks N] [--entries M] [--searches K]
//   (make bench-deep-5m: 10,000 diskettes of 500 entries)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/dos/dos.h"
#include "platform/host/platform.h"

#include "db/database.h"

#include "catalog/deep.h"
#include "catalog/store.h"

#include "bench/timing.h"

namespace {

long file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

uint32_t rng = 12345;
uint32_t next() { return rng = rng * 1664525u + 1013904223u; }

std::string name_for(uint32_t n) {
    static const char* const stems[] = {"README", "SETUP", "INSTALL", "GAME",  "DATA",
                                        "LEVEL",  "DOOM",  "WOLF",    "PKZIP", "LETTER"};
    static const char* const exts[] = {"TXT", "EXE", "COM", "DAT", "ZIP", "DOC", "BAT", "SYS"};
    char text[16];
    std::snprintf(text, sizeof text, "%.5s%03u.%s", stems[n % 10], (n / 10) % 1000, exts[(n / 10000) % 8]);
    return text;
}

// Walks every directory of a drive without reading contents: what a
// catalogue reading costs without the deep index.
long walk(const std::string& dir) {
    long count = 0;
    std::vector<std::string> subs;
    DosFindData f;
    for (int s = dos_find_first((dir + "*.*").c_str(), 0x37, &f); s == 0; s = dos_find_next(&f)) {
        if (f.name[0] == '.') continue;
        ++count;
        if (f.attributes & DOS_ATTR_DIRECTORY) subs.push_back(dir + f.name + "\\");
    }
    for (const std::string& d : subs) count += walk(d);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    long disks = 200, entries = 500, searches = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--disks") == 0) disks = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--entries") == 0) entries = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--searches") == 0) searches = std::atol(argv[i + 1]);
    }
    char folder[] = "/tmp/deep_benchXXXXXX";
    if (!mkdtemp(folder)) return 1;
    PlatformSettings settings;
    settings.drive_root[2] = folder;
    platform_use_settings(settings);
    catalog_engine_start();
    const std::string name = "C:\\ZORBEL";

    long name_bytes = 0;
    const double built = now();
    double start = now();
    for (long d = 1; d <= disks; ++d) {
        std::vector<DeepEntry> list;
        for (long e = 0; e < entries; ++e) {
            DeepEntry x;
            x.dir = e % 5 == 0 ? "\\" : "\\SUB" + std::to_string(e % 7);
            x.name = name_for(next() % 100000);
            x.size = 1 + next() % 200000;
            x.date = static_cast<uint16_t>(next());
            x.time = static_cast<uint16_t>(next());
            x.attributes = 0x20;
            x.crc_known = true;
            // One entry in twenty is a copy of a file of an earlier diskette.
            x.crc = e % 20 == 0 ? static_cast<uint32_t>(e) : next();
            if (e % 20 == 0) x.size = 1000 + static_cast<uint64_t>(e);
            if (e % 10 == 3) {
                x.kind = DeepKind::member;
                x.archive = "GAMES.ZIP";
                x.member = "DOOM\\" + x.name;
            }
            name_bytes += static_cast<long>(x.dir.size() + x.name.size() + x.archive.size() + x.member.size());
            list.push_back(x);
        }
        if (deep_store_for(name, std::to_string(d), "1", list) != DEEP_DONE) {
            std::printf("store failed at diskette %ld (DbError %d)\n", d, DbError);
            return 1;
        }
        if (d % 1000 == 0) {
            std::printf("  %ld diskettes stored, %.0f s\n", d, now() - start);
            std::fflush(stdout);
        }
    }
    const double stored = now() - start;
    const long records = disks * entries;
    const std::string base = std::string(folder) + "/ZORBEL~";
    // The name key repeats the 8.3 name (12 bytes at most) in the name index.
    const long key_names = static_cast<long>(records) * 11;
    const auto sizes = [&](const char* when) {
        const long data = file_size(base + ".DB"), index = file_size(base + ".IDX");
        std::printf(
            "%s: data %.1f + index %.1f = %.1f bytes per record; beyond the names %.1f (names counted once), "
            "%.1f (the name key's copy counted as a name too); name list %.1f bytes per record\n",
            when, static_cast<double>(data) / records, static_cast<double>(index) / records,
            static_cast<double>(data + index) / records, static_cast<double>(data + index - name_bytes) / records,
            static_cast<double>(data + index - name_bytes - key_names) / records,
            static_cast<double>(file_size(base + ".NMS")) / records);
    };
    std::printf("%ld records stored in %.1f s (%.0f records/s)\n", records, stored, records / stored);
    sizes("as stored");

    DeepIndex deep;
    if (deep_open(name, false, true, &deep) != DEEP_DONE) return 1;
    std::vector<double> times;
    long hits = 0;
    for (long i = 0; i < searches; ++i) {
        const std::string wanted = name_for(next() % 100000);
        start = now();
        deep_find_exact(deep, wanted, [&](const DeepEntry&) { return ++hits, true; });
        times.push_back(now() - start);
    }
    std::sort(times.begin(), times.end());
    std::printf("exact name: p50 %.3f ms, p99 %.3f ms (%ld hits)\n", times[times.size() / 2] * 1e3,
                times[times.size() * 99 / 100] * 1e3, hits);
    // An exact name through the index as the engine finds it.
    times.clear();
    for (long i = 0; i < searches; ++i) {
        const std::string wanted = name_for(next() % 100000);
        start = now();
        deep_find(deep, wanted.substr(0, wanted.size() - 1) + "?", [&](const DeepEntry&) { return ++hits, true; });
        times.push_back(now() - start);
    }
    std::sort(times.begin(), times.end());
    std::printf("a pattern with its letters first (NAME.EX?): p50 %.3f ms, p99 %.3f ms\n",
                times[times.size() / 2] * 1e3, times[times.size() * 99 / 100] * 1e3);
    // The name list was kept in step while storing: the first search loads it.
    std::vector<int32_t> refs;
    start = now();
    deep_find_refs(deep, "*DOOM*", &refs);
    const double first = now() - start;
    times.clear();
    for (int r = 0; r < 5; ++r) {
        start = now();
        deep_find_refs(deep, "*DOOM*", &refs);
        times.push_back(now() - start);
    }
    std::printf(
        "*DOOM* over all %ld names, the matches: %.0f ms loading the list, then %.0f ms (median of 5; %zu matches)\n",
        records, first * 1e3, median(times) * 1e3, refs.size());
    start = now();
    deep_find_refs(deep, "*PKZ*0*.Z?P", &refs);
    std::printf("*PKZ*0*.Z?P: %.0f ms (%zu matches)\n", (now() - start) * 1e3, refs.size());
    hits = 0;
    start = now();
    deep_find(deep, "*DOOM*", [&](const DeepEntry&) { return ++hits, true; });
    std::printf("*DOOM* with every entry read and put in name order: %.0f ms (%ld entries)\n", (now() - start) * 1e3,
                hits);
    // What the find screen does: the addresses in name order, then a page of
    // fourteen entries read (the first, then the last).
    times.clear();
    for (int r = 0; r < 5; ++r) {
        start = now();
        deep_find_refs_by_name(deep, "*DOOM*", &refs);
        DeepEntry e;
        for (size_t i = 0; i < refs.size() && i < 14; ++i) deep_read_at(deep, refs[i], &e);
        times.push_back(now() - start);
    }
    start = now();
    {
        DeepEntry e;
        for (size_t i = refs.size() > 14 ? refs.size() - 14 : 0; i < refs.size(); ++i) deep_read_at(deep, refs[i], &e);
    }
    std::printf(
        "*DOOM* in name order, the first page read: %.0f ms (median of 5; %zu matches, %.1f MB of "
        "addresses); the last page: %.3f ms\n",
        median(times) * 1e3, refs.size(), refs.size() * sizeof(int32_t) / 1e6, (now() - start) * 1e3);
    start = now();
    DeepDupes dupes;
    deep_dupes(deep, &dupes);
    const double dupes_time = now() - start;
    // The same pairs as text, through sort | uniq -d.
    const std::string dump = std::string(folder) + "/pairs.txt";
    {
        FILE* out = std::fopen(dump.c_str(), "w");
        DeepEntry e;
        for (int s = ix_first(deep.db, deep.physical); s == DB_ON_RECORD; s = ix_next(deep.db, deep.physical))
            if (deep_read(deep, deep.physical, &e) == 1 && (e.kind == DeepKind::file || e.kind == DeepKind::member))
                std::fprintf(out, "%llu %08X\n", static_cast<unsigned long long>(e.size), e.crc);
        std::fclose(out);
    }
    start = now();
    const std::string command = "sort '" + dump + "' | uniq -d | wc -l > /dev/null";
    if (std::system(command.c_str()) != 0) return 1;
    const double sort_time = now() - start;
    std::printf("duplicates: %.0f ms (%zu groups, %zu diskettes to reuse); sort | uniq -d: %.0f ms; ratio %.2f\n",
                dupes_time * 1e3, dupes.groups.size(), dupes.reusable.size(), sort_time * 1e3, dupes_time / sort_time);
    deep_close(&deep);

    // A stale list (as a kill between the two files leaves it) is made again.
    std::remove((base + ".NMS").c_str());
    if (deep_open(name, false, true, &deep) != DEEP_DONE) return 1;
    start = now();
    deep_find_refs(deep, "*DOOM*", &refs);
    std::printf("the name list made again from the deep index, and *DOOM* sought: %.0f ms (%zu matches)\n",
                (now() - start) * 1e3, refs.size());
    deep_close(&deep);
    start = now();
    deep_reindex(name);
    std::printf("deepreindex: %.1f s\n", now() - start);
    sizes("indexes loaded again");
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("whole run %.0f s; peak memory %.0f MB\n", now() - built, usage.ru_maxrss / 1024.0);

    // A full 1.44 MB image: the deep reading against the directory walk.
    const std::string image = std::string(folder) + "/full.img";
    const std::string make =
        "cd '" + std::string(folder) +
        "' && mkfs.fat -C full.img 1440 >/dev/null && mkdir -p f &&"
        " for i in $(seq 1 60); do head -c 23000 /dev/urandom > f/F$i.BIN; done &&"
        " (cd f && zip -q -0 ../GAMES.ZIP F1.BIN F2.BIN F3.BIN) && MTOOLS_SKIP_CHECK=1 mmd -i full.img ::/D1 &&"
        " MTOOLS_SKIP_CHECK=1 mcopy -i full.img f/* ::/D1/ && MTOOLS_SKIP_CHECK=1 mcopy -i full.img GAMES.ZIP ::/";
    if (std::system(make.c_str()) == 0) {
        settings.drive_root[0] = image;
        platform_use_settings(settings);
        std::vector<double> plain, full;
        size_t count = 0;
        for (int r = 0; r < 5; ++r) {
            start = now();
            walk("A:\\");
            plain.push_back(now() - start);
            start = now();
            count = deep_read_drive(0).entries.size();
            full.push_back(now() - start);
        }
        std::printf("1.44 MB image: directory walk %.2f ms, whole deep reading %.2f ms (%zu entries)\n",
                    median(plain) * 1e3, median(full) * 1e3, count);
    }
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    return 0;
}
