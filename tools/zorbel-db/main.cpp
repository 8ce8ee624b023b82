// zorbel-db: the catalogue's companion tool.
//
//   zorbel-db check NAME          checks the data file, the index file and the
//                                 tree against each other
//   zorbel-db dump NAME [INDEX]   the records, one a line, values separated by tabs
//   zorbel-db export NAME         CSV with a header line, text in UTF-8
//   zorbel-db salvage NAME        the whole records of a damaged catalogue in a
//                                 new one; the old files are kept under backup names
//   zorbel-db run                 engine operations from standard input
//   zorbel-db import NAME PATH... diskette images catalogued in one run
//   zorbel-db find NAME PATTERN   every entry of the deep index whose name matches
//   zorbel-db dupes NAME          files held on more than one diskette
//   zorbel-db deepen NAME DISK TRAY IMAGE [--force]
//                                 reads a catalogued diskette's image into the deep index
//   zorbel-db deepmend|deepreindex|deepcompact|deepsalvage NAME
//                                 the deep index's repairs (check names the one to run)
//
// Every engine failure is reported with its DbError number and sentence.
// Names are DOS names on the platform's drives (DOSDRIVE_*, C: defaults to
// the working folder).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/dos/cp437.h"
#include "platform/host/platform.h"

#include "db/database.h"
#include "db/dbcheck.h"

#include "catalog/store.h"

#include "collection/import.h"

#include "tools/zorbel-db/deep.h"
#include "tools/zorbel-db/import.h"
#include "tools/zorbel-db/run.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: zorbel-db check NAME\n"
                 "       zorbel-db dump NAME [INDEX]\n"
                 "       zorbel-db export NAME\n"
                 "       zorbel-db salvage NAME\n"
                 "       zorbel-db run < operations\n"
                 "       zorbel-db import NAME PATH... [options]\n"
                 "       zorbel-db find NAME PATTERN\n"
                 "       zorbel-db dupes NAME\n"
                 "       zorbel-db deepen NAME DISK TRAY IMAGE [--force]\n"
                 "       zorbel-db deepmend|deepreindex|deepcompact|deepsalvage NAME\n");
    return 2;
}

// "DbError n, its sentence".
std::string error_words(int code) { return "DbError " + std::to_string(code) + ", " + db_error_text(code); }

void report(const std::string& what) {
    std::fprintf(stderr, "zorbel-db: %s (%s)\n", what.c_str(), error_words(DbError).c_str());
}

// check, dump and export only read: the files are opened read-only and
// nothing is written to them.
DbHandle* open_or_report(const char* name) {
    DbHandle* db = db_open_read_only(name);
    if (!db) report(std::string("cannot open ") + name);
    return db;
}

int check(const char* name) {
    DbHandle* db = open_or_report(name);
    if (!db) return 1;
    std::vector<std::string> faults;
    if (DbError == DBERR_INDEX_DAMAGED)
        faults.push_back("the index file is missing or damaged (" + error_words(DBERR_INDEX_DAMAGED) + ")");
    DbCheckSummary summary;
    bool sound = db_check(db, &faults, &summary) && faults.empty();
    db_close(db);
    std::string hashes;
    sound = import_hashes_check(name, &faults, &hashes) && sound;
    if (!sound) {
        for (const std::string& fault : faults) std::printf("%s\n", fault.c_str());
        zorbel_db_deep_check(name);
        return 1;
    }
    std::printf("%ld records, %ld holes", summary.records, summary.holes);
    for (const auto& [index, count] : summary.entries) std::printf(", %s %ld", index.c_str(), count);
    if (!hashes.empty()) std::printf(", %s", hashes.c_str());
    std::printf("\n");
    return zorbel_db_deep_check(name);
}

// Walks an index (or the Physical Index) and hands every record to visit.
template <class Visit>
int walk(const char* name, const char* index_name, Visit visit) {
    DbHandle* db = open_or_report(name);
    if (!db) return 1;
    IndexHandle* index = db_index(db, index_name ? index_name : DB_PHYSICAL_INDEX);
    if (!index) {
        report(std::string("no index ") + (index_name ? index_name : ""));
        db_close(db);
        return 1;
    }
    int field_count = db_field_count(db);
    std::vector<char> buffer(DB_MAX_RECORD + 2);
    std::vector<char*> fields(static_cast<size_t>(field_count) + 1);
    int state = ix_first(db, index);
    for (; state == DB_ON_RECORD; state = ix_next(db, index)) {
        if (ix_read(db, index, fields.data(), buffer.data(), static_cast<int>(buffer.size())) != DB_OK) break;
        std::vector<std::string> values;
        for (int i = 0; i < field_count; ++i)
            values.emplace_back(fields[static_cast<size_t>(i)] ? fields[static_cast<size_t>(i)] : "");
        visit(values);
    }
    int error = DbError;
    db_close(db);
    if (state != DB_AFTER_LAST) {
        DbError = error;
        report("the walk stopped");
        return 1;
    }
    return 0;
}

std::string csv_field(const std::string& text) {
    std::string utf8 = cp437_to_utf8(text);
    if (utf8.find_first_of(",\"\r\n") == std::string::npos) return utf8;
    std::string quoted = "\"";
    for (char c : utf8) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

void print_line(const std::vector<std::string>& values, bool csv) {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) line += csv ? "," : "\t";
        line += csv ? csv_field(values[i]) : values[i];
    }
    line += csv ? "\r\n" : "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void print_step(CatalogStep step, long number) {
    if (step == CATALOG_STEP_INDEX) std::fprintf(stderr, "Making Index %ld\n", number);
}

int salvage(const char* name) {
    const CatalogReport progress{print_step};
    SalvageResult result;
    const int outcome = catalog_salvage(name, &progress, &result);
    switch (outcome) {
    case CATALOG_DONE: break;
    case CATALOG_NO_BACKUP:
        std::fprintf(stderr, "zorbel-db: no backup name is free for %s (.DB1 to .DB9 are taken)\n", name);
        return 1;
    case CATALOG_BACKUP_FAILED:
        std::fprintf(stderr, "zorbel-db: the old files of %s cannot be renamed; nothing was changed\n", name);
        return 1;
    case CATALOG_NOT_A_CATALOG:
        std::fprintf(stderr, "zorbel-db: %s is not a catalogue (its data file has other fields); nothing was changed\n",
                     name);
        return 1;
    default: report(std::string("cannot salvage ") + name); return 1;
    }
    std::printf("%ld records saved, %ld damaged stretches skipped (%ld bytes)\n", result.records, result.damaged,
                result.damaged_bytes);
    std::printf("the old data file is kept as %s\n", result.data_backup.c_str());
    if (!result.index_backup.empty()) std::printf("the old index file is kept as %s\n", result.index_backup.c_str());
    return 0;
}

bool command_is(int argc, char** argv, const char* command) { return argc > 1 && std::strcmp(argv[1], command) == 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    PlatformSettings settings;
    std::string error;
    if (!platform_read_settings(&settings, &error)) {
        std::fprintf(stderr, "zorbel-db: %s\n", error.c_str());
        return 2;
    }
    // deepen reads the image it is given as drive A:.
    if (command_is(argc, argv, "deepen") && argc >= 6) settings.drive_root[0] = argv[5];
    platform_use_settings(settings);
    std::string command = argv[1];
    if (command == "run" && argc == 2) return zorbel_db_run(STDIN_FILENO, stdout);
    if (catalog_engine_start() != 1) {
        report("no memory for the buffer pool");
        return 2;
    }
    if (command == "check" && argc == 3) return check(argv[2]);
    if (const int deep = zorbel_db_deep(argc, argv); deep != -1) return deep;
    if (command == "salvage" && argc == 3) return salvage(argv[2]);
    if (command == "import" && argc >= 4) return zorbel_db_import(argc - 2, argv + 2);
    if (command == "dump" && (argc == 3 || argc == 4))
        return walk(argv[2], argc == 4 ? argv[3] : nullptr,
                    [](const std::vector<std::string>& values) { print_line(values, false); });
    if (command == "export" && argc == 3) {
        DbHandle* db = open_or_report(argv[2]);
        if (!db) return 1;
        std::vector<std::string> names;
        for (const char* const* name = db_field_names(db); *name; ++name) names.emplace_back(*name);
        db_close(db);
        print_line(names, true);
        return walk(argv[2], nullptr, [](const std::vector<std::string>& values) { print_line(values, true); });
    }
    return usage();
}
