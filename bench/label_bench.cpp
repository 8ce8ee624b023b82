// One catalogue label on the engine benchmark's full-size catalogue, its
// contents found two ways: through Idex1a with the records put in Idex4's
// order (what the program does), and by the walk over the whole of Idex4
// that reads every file record and keeps the diskette's.  Both must print
// the same bytes.
//
//   label_bench [--scale F] [--reps N] [--keep]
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

#include <strings.h>
#include <unistd.h>

#include "platform/host/platform.h"
#include "platform/host/printer.h"

#include "db/database.h"

#include "screens/catalog.h"

#include "print/label_internal.h"
#include "print/labels.h"
#include "print/output.h"
#include "print/printer_codes.h"

#include "bench/catalog_workload.h"
#include "bench/timing.h"
#include "tests/support/idex4_walk.h"

namespace fs = std::filesystem;

namespace {

// Appends only the n bytes each read returned, so a short last block adds no stale buffer
// contents. A file that cannot be opened gives an empty string.
std::string read_all(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
        std::fclose(f);
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 1.0;
    int reps = 5;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) scale = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep")) keep = true;
    }
    // The product is truncated and then raised to at least 1, so there is a diskette to label: 0.5
    // gives 5,000, while 0.00005 gives 0 and becomes 1.
    const int diskettes = std::max(1, static_cast<int>(10000 * scale));
    const std::vector<Record> records = make_records(diskettes, 1989);
    // The process id in the name keeps two runs at the same time out of each other's folder.
    const std::string folder =
        (fs::temp_directory_path() / ("zorbel-label-bench-" + std::to_string(getpid()))).string();
    fs::create_directories(folder);
    const std::string printed = folder + "/bench.prn";

    PlatformSettings settings;
    // Slot 2 stands for drive C, so the "C:\\ZORBEL" paths below land in this folder. The settings
    // go in before the database is started.
    settings.drive_root[2] = folder;
    settings.printer = {PrinterDestination::FILE, printed};
    platform_use_settings(settings);
    if (db_init(22, 512) != DB_OK) return 1;

    std::fprintf(stderr, "building %d diskettes, %zu records ...\n", diskettes, records.size());
    DbHandle* db = db_create("C:\\ZORBEL", 512, FIELDS);
    for (const IndexDef& index : INDEXES) {
        // A copy, because the key list handed to db_add_index ends with a null pointer that
        // INDEXES itself does not hold.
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

    // A diskette in the middle of the catalogue, on a 3.5-inch label.
    load_printer_codes(0, 1);
    // Each diskette takes 51 records, header first, so rounding down to a multiple of 51 lands on
    // a header. With 3 diskettes, 153 / 2 = 76, 76 / 51 = 1, and record 51 is the second
    // diskette's header.
    const Record& header = records[(records.size() / 2 / 51) * 51];
    // Deletes the last output and sets the key fields again, so each run starts alike. The clock
    // covers printing and the end of the job, but neither the search for the header nor reading
    // the file back.
    const auto label = [&](LabelFileFinder finder, std::string* bytes) {
        fs::remove(printed);
        std::strcpy(catalog_fields[FIELD_DISKNO], header[0].c_str());
        std::strcpy(catalog_fields[FIELD_DISKTRAY], header[1].c_str());
        std::strcpy(catalog_fields[FIELD_HEADER], "H");
        ix_find(catalog_db.db, catalog_db.index[IDEX1], catalog_key_list(IDEX1).list().data());
        const double t = now();
        print_catalog_label(catalog_db.db, catalog_db.index[IDEX1], finder);
        printer_job_end();
        const double seconds = now() - t;
        *bytes = read_all(printed);
        return seconds;
    };
    std::vector<double> fast, walk;
    std::string fast_bytes, walk_bytes;
    // The two finders take turns, so a slow spell of the machine falls on both. The byte strings
    // keep only the last run's output.
    for (int rep = 0; rep < reps; ++rep) {
        fast.push_back(label(label_files_of_diskette, &fast_bytes));
        walk.push_back(label(walk_all_of_idex4, &walk_bytes));
    }
    std::printf("%d diskettes, %zu records; one 3.5-inch label of disk %s tray %s, median of %d runs\n", diskettes,
                records.size(), header[0].c_str(), header[1].c_str(), reps);
    // The ratio is walk over Idex1a: 40 ms against 2 ms prints 20.
    std::printf("through Idex1a: %9.3f ms\nwalk of Idex4:  %9.3f ms\nratio %.0f, same bytes: %s (%zu bytes)\n",
                median(fast) * 1000, median(walk) * 1000, median(walk) / median(fast),
                fast_bytes == walk_bytes ? "yes" : "NO", fast_bytes.size());
    catalog_close();
    db_shutdown();
    if (!keep) fs::remove_all(folder);
    // Differing bytes make the exit status 1, so a script can notice them without reading the
    // output.
    return fast_bytes == walk_bytes ? 0 : 1;
}
