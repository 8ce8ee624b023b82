// Printing two index reports of the engine benchmark's full-size catalogue
// to a file: the Filename Index Listing with a blank selection (every file
// record, through Idex4) and the Tray Index Summary with a blank tray (every
// diskette, through Idex2).  Each is set against a walk of the same index
// that reads every record, and the printer's host writes are counted.
//
//   print_bench [--scale F] [--reps N] [--keep]
//
// F = 1 (the default) is 10,000 diskettes of 1 header and 50 file records.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/host/platform.h"
#include "platform/host/printer.h"
#include "platform/terminal/keyboard.h"

#include "ui/screen.h"
#include "ui/window.h"

#include "db/database.h"

#include "screens/catalog.h"

#include "print/output.h"
#include "print/printer_codes.h"
#include "print/reports.h"

#include "bench/catalog_workload.h"
#include "bench/timing.h"

namespace fs = std::filesystem;

void keyboard_push(uint16_t key_word);  // platform/terminal/keyboard.cpp: a key typed ahead

namespace {

struct Report {
    const char* name;
    CatalogIndex index;
    const char* marker;
    int mode;
    const char* title;
};

const Report REPORTS[] = {
    {"Filename Index Listing", IDEX4, "R", 3, "Index Listing by 'FILENAME'"},
    {"Tray Index Summary", IDEX2, "H", 2, "Tray Index Listing Summary"},
};

// The engine benchmark's walk: every entry of the index, every record read.
long walk(IndexHandle* index) {
    std::vector<char> buffer(DB_MAX_RECORD + 2);
    std::vector<char*> fields(FIELD_COUNT + 1);
    long records = 0;
    for (int state = ix_first(catalog_db.db, index); state == 1; state = ix_next(catalog_db.db, index))
        records +=
            ix_read(catalog_db.db, index, fields.data(), buffer.data(), static_cast<int>(buffer.size())) == DB_OK;
    return records;
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 1.0;
    int reps = 3;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) scale = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep")) keep = true;
    }
    const int diskettes = std::max(1, static_cast<int>(10000 * scale));
    const std::vector<Record> records = make_records(diskettes, 1989);
    const std::string folder =
        (fs::temp_directory_path() / ("zorbel-print-bench-" + std::to_string(getpid()))).string();
    fs::create_directories(folder);
    const std::string printed = folder + "/bench.prn";

    PlatformSettings settings;
    settings.drive_root[2] = folder;
    settings.clock_pinned = true;
    settings.clock_start_seconds = 641692800LL;  // 1990-05-03
    settings.printer = {PrinterDestination::FILE, printed};
    platform_use_settings(settings);
    screen_init();
    win_capture_screen(80, 25);
    print_progress_window_create();
    load_printer_codes(0, 0);
    if (db_init(22, 512) != DB_OK) return 1;

    std::fprintf(stderr, "building %d diskettes, %zu records ...\n", diskettes, records.size());
    DbHandle* db = db_create("C:\\ZORBEL", 512, FIELDS);
    for (const IndexDef& index : INDEXES) {
        std::vector<const char*> keys = index.keys;
        keys.push_back(nullptr);
        db_add_index(db, index.name, keys.data());
    }
    for (const Record& record : records) {
        std::vector<const char*> values;
        for (const std::string& value : record) values.push_back(value.c_str());
        db_add(db, nullptr, values.data());
    }
    db_close(db);
    if (catalog_open("C:\\ZORBEL") != 0) return 1;

    std::printf("%d diskettes, %zu records, median of %d runs\n\n", diskettes, records.size(), reps);
    std::printf("%-24s %9s %9s %7s %12s %8s %10s %12s\n", "report", "walk s", "report s", "ratio", "bytes", "writes",
                "4 KB blocks", "entries/walk");
    for (const Report& r : REPORTS) {
        std::vector<double> walks, reports;
        long walked = 0;
        PrinterCounters before{}, after{};
        for (int rep = 0; rep < reps; ++rep) {
            double t = now();
            walked = walk(catalog_db.index[r.index]);
            walks.push_back(now() - t);

            fs::remove(printed);
            catalog_clear_record();
            print_output.report_title = r.title;
            keyboard_push(KEY_WORD_ENTER);  // "Please Ready Your Printer .."
            before = printer_counters();
            t = now();
            print_index_listing(catalog_db.db, catalog_db.index[r.index], catalog_key_list(r.index), r.marker, r.mode,
                                0, 1);
            print_job_end();
            reports.push_back(now() - t);
            after = printer_counters();
        }
        const long long bytes = after.bytes - before.bytes;
        const long long writes = after.writes - before.writes;
        std::printf("%-24s %9.3f %9.3f %7.2f %12lld %8lld %10lld %12ld\n", r.name, median(walks), median(reports),
                    median(reports) / median(walks), bytes, writes, (bytes + 4095) / 4096, walked);
    }
    catalog_close();
    db_shutdown();
    if (!keep) fs::remove_all(folder);
    return 0;
}
