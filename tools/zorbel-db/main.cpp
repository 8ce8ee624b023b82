// zorbel-db: the catalogue's companion tool.
//
//   zorbel-db check NAME          checks the data file, the index file and the
//                                 tree against each other
//   zorbel-db dump NAME [INDEX]   the records, one a line, values separated by tabs
//   zorbel-db export NAME         CSV with a header line, text in UTF-8
//   zorbel-db run                 engine operations from standard input
//
// Names are DOS names on the platform's drives (DOSDRIVE_*, C: defaults to
// the working folder).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/dbcheck.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "tools/zorbel-db/run.h"

namespace {

constexpr int BUFFER_COUNT = 22;
constexpr int BUFFER_SIZE = 512;

int usage() {
    std::fprintf(stderr,
                 "usage: zorbel-db check NAME\n"
                 "       zorbel-db dump NAME [INDEX]\n"
                 "       zorbel-db export NAME\n"
                 "       zorbel-db run < operations\n");
    return 2;
}

DbHandle* open_or_report(const char* name) {
    DbHandle* db = db_open(name);
    if (!db) std::fprintf(stderr, "zorbel-db: cannot open %s (DbError %d)\n", name, DbError);
    return db;
}

int check(const char* name) {
    DbHandle* db = open_or_report(name);
    if (!db) return 1;
    std::vector<std::string> faults;
    if (DbError == DBERR_INDEX_DAMAGED) faults.push_back("the index file is missing or damaged (DbError 12)");
    DbCheckSummary summary;
    bool sound = db_check(db, &faults, &summary) && faults.empty();
    db_close(db);
    if (!sound) {
        for (const std::string& fault : faults) std::printf("%s\n", fault.c_str());
        return 1;
    }
    std::printf("%ld records, %ld holes", summary.records, summary.holes);
    for (const auto& [index, count] : summary.entries) std::printf(", %s %ld", index.c_str(), count);
    std::printf("\n");
    return 0;
}

// Walks an index (or the Physical Index) and hands every record to visit.
template <class Visit>
int walk(const char* name, const char* index_name, Visit visit) {
    DbHandle* db = open_or_report(name);
    if (!db) return 1;
    IndexHandle* index = db_index(db, index_name ? index_name : DB_PHYSICAL_INDEX);
    if (!index) {
        std::fprintf(stderr, "zorbel-db: no index %s (DbError %d)\n", index_name ? index_name : "", DbError);
        db_close(db);
        return 1;
    }
    int field_count = db_field_count(db);
    std::vector<char> buffer(DB_MAX_RECORD + 2);
    std::vector<char*> fields(static_cast<size_t>(field_count) + 1);
    int state = ix_first(db, index);
    for (; state == 1; state = ix_next(db, index)) {
        if (ix_read(db, index, fields.data(), buffer.data(), static_cast<int>(buffer.size())) != 1) break;
        std::vector<std::string> values;
        for (int i = 0; i < field_count; ++i) values.emplace_back(fields[static_cast<size_t>(i)] ? fields[static_cast<size_t>(i)] : "");
        visit(values);
    }
    int error = DbError;
    db_close(db);
    if (state != DB_AFTER_LAST) {
        std::fprintf(stderr, "zorbel-db: the walk stopped (DbError %d)\n", error);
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


}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    PlatformSettings settings;
    std::string error;
    if (!platform_read_settings(&settings, &error)) {
        std::fprintf(stderr, "zorbel-db: %s\n", error.c_str());
        return 2;
    }
    platform_use_settings(settings);
    std::string command = argv[1];
    if (command == "run" && argc == 2) return zorbel_db_run(stdin, stdout);
    if (db_init(BUFFER_COUNT, BUFFER_SIZE) != 1) {
        std::fprintf(stderr, "zorbel-db: no memory for the buffer pool\n");
        return 2;
    }
    if (command == "check" && argc == 3) return check(argv[2]);
    if (command == "dump" && (argc == 3 || argc == 4))
        return walk(argv[2], argc == 4 ? argv[3] : nullptr, [](const std::vector<std::string>& values) { print_line(values, false); });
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
