#include "tools/zorbel-db/deep.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "db/database.h"

#include "catalog/deep.h"

namespace {

void report(const std::string& what) {
    std::fprintf(stderr, "zorbel-db: %s (DbError %d, %s)\n", what.c_str(), DbError, db_error_text(DbError));
}

std::string date_text(const DeepEntry& e) {
    const std::string text = deep_date_text(e);
    return text.empty() ? "--" : text;
}

int open_reading(const char* name, DeepIndex* deep) {
    const int opened = deep_open(name, false, true, deep);
    if (opened == DEEP_ABSENT) {
        std::fprintf(stderr, "zorbel-db: %s has no deep index yet (catalogue a diskette, or run zorbel-db deepen)\n",
                     name);
        return 1;
    }
    if (opened == DEEP_OLD) {
        std::fprintf(stderr,
                     "zorbel-db: the deep index of %s was written by an older version: run zorbel-db deepreindex %s\n",
                     name, name);
        return 1;
    }
    if (opened != DEEP_DONE) {
        report(std::string("cannot open the deep index of ") + name);
        return 1;
    }
    return 0;
}

int find(const char* name, const char* pattern) {
    DeepIndex deep;
    if (open_reading(name, &deep) != 0) return 1;
    long hits = 0;
    const int result = deep_find(deep, pattern, [&](const DeepEntry& e) {
        ++hits;
        std::printf("%s\t%s\t%s\t%llu\t%s\n", e.diskno.c_str(), e.disktray.c_str(), deep_full_path(e).c_str(),
                    static_cast<unsigned long long>(e.size), date_text(e).c_str());
        return true;
    });
    deep_close(&deep);
    if (result != DEEP_DONE) return report("the search stopped"), 1;
    return hits > 0 ? 0 : 3;
}

int dupes(const char* name) {
    DeepIndex deep;
    if (open_reading(name, &deep) != 0) return 1;
    DeepDupes found;
    const int result = deep_dupes(deep, &found);
    deep_close(&deep);
    if (result != DEEP_DONE) return report("the duplicate search stopped"), 1;
    for (const DeepDupeGroup& g : found.groups) {
        std::printf("%llu bytes, CRC %08X, %zu copies, %llu bytes wasted\n", static_cast<unsigned long long>(g.size),
                    g.crc, g.entries.size(), static_cast<unsigned long long>(g.wasted()));
        for (const DeepEntry& e : g.entries)
            std::printf("\t%s\t%s\t%s\t%s\n", e.diskno.c_str(), e.disktray.c_str(), deep_full_path(e).c_str(),
                        date_text(e).c_str());
    }
    for (const auto& [diskno, disktray] : found.reusable)
        std::printf("diskette %s tray %s: held elsewhere: safe to reuse\n", diskno.c_str(), disktray.c_str());
    if (found.groups.empty()) std::printf("no duplicates\n");
    return 0;
}

int deepen(const char* name, const char* diskno, const char* disktray, bool force) {
    std::string catalogued;
    const int known = deep_cataloged_label(name, diskno, disktray, &catalogued);
    if (known == DEEP_ABSENT) {
        std::fprintf(stderr, "zorbel-db: diskette %s tray %s is not in %s\n", diskno, disktray, name);
        return 1;
    }
    if (known != DEEP_DONE) return report(std::string("cannot read ") + name), 1;
    const DeepReadResult read = deep_read_drive(0);
    if (read.entries.empty() && read.dos_error != 0) {
        std::fprintf(stderr, "zorbel-db: the image cannot be read (DOS error %d)\n", read.dos_error);
        return 1;
    }
    const std::string label = deep_label_of(read);
    if (label != catalogued && !force) {
        std::fprintf(stderr,
                     "zorbel-db: the image's volume label is %s, the catalogue's diskette %s tray %s has %s; "
                     "give --force to read it anyway\n",
                     label.c_str(), diskno, disktray, catalogued.c_str());
        return 1;
    }
    if (deep_store_for(name, diskno, disktray, read.entries) != DEEP_DONE)
        return report(std::string("cannot store the deep records in ") + deep_name_of(name)), 1;
    std::printf("%zu entries of diskette %s tray %s stored (%ld archives)\n", read.entries.size(), diskno, disktray,
                read.archives);
    if (read.dos_error != 0 || read.unreadable != 0 || read.truncated)
        std::printf("warning: %ld files could not be read%s (DOS error %d)\n", read.unreadable,
                    read.truncated ? ", the reading was cut at its limits" : "", read.dos_error);
    return 0;
}

}  // namespace

int zorbel_db_deep_check(const char* name) {
    DeepCheck check;
    const int result = deep_check(name, &check);
    if (result == DEEP_ABSENT) return 0;
    if (result != DEEP_DONE) return report("cannot check the deep index"), 1;
    for (const std::string& fault : check.faults) std::printf("%s\n", fault.c_str());
    if (!check.faults.empty()) return 1;
    std::printf("deep index: %ld records, %ld diskettes, in step with the catalogue\n", check.records, check.diskettes);
    return 0;
}

int zorbel_db_deep(int argc, char** argv) {
    const std::string command = argv[1];
    if (command == "find" && argc == 4) return find(argv[2], argv[3]);
    if (command == "dupes" && argc == 3) return dupes(argv[2]);
    if (command == "deepen" && (argc == 6 || (argc == 7 && std::strcmp(argv[6], "--force") == 0)))
        return deepen(argv[2], argv[3], argv[4], argc == 7);
    if (command == "deepmend" && argc == 3) {
        long removed = 0;
        if (deep_mend(argv[2], &removed) != DEEP_DONE) return report("cannot mend the deep index"), 1;
        std::printf("%ld diskettes' deep records removed\n", removed);
        return 0;
    }
    if (command == "deepreindex" && argc == 3) {
        if (deep_reindex(argv[2]) != DEEP_DONE) {
            report("cannot rebuild the deep index's index file");
            std::printf("run zorbel-db deepsalvage %s\n", argv[2]);
            return 1;
        }
        std::printf("the deep index's index file is rebuilt\n");
        return 0;
    }
    if (command == "deepcompact" && argc == 3) {
        if (deep_compact(argv[2]) != DEEP_DONE) return report("cannot compact the deep index"), 1;
        std::printf("the deep index is compacted\n");
        return 0;
    }
    if (command == "deepsalvage" && argc == 3) {
        SalvageResult result;
        const int outcome = deep_salvage(argv[2], &result);
        if (outcome == CATALOG_NO_BACKUP) {
            std::fprintf(stderr, "zorbel-db: no backup name is free for %s (.DB1 to .DB9 are taken)\n",
                         deep_name_of(argv[2]).c_str());
            return 1;
        }
        if (outcome == CATALOG_BACKUP_FAILED) {
            std::fprintf(stderr, "zorbel-db: the old files of %s cannot be renamed; nothing was changed\n",
                         deep_name_of(argv[2]).c_str());
            return 1;
        }
        if (outcome != DEEP_DONE) return report("cannot salvage the deep index"), 1;
        std::printf(
            "%ld deep records saved, %ld damaged stretches skipped (%ld bytes); the old data file is kept as %s\n",
            result.records, result.damaged, result.damaged_bytes, result.data_backup.c_str());
        return 0;
    }
    return -1;
}
