// Detail cataloguing of full diskette images, without comments, run through
// the headless front-end on the real program, into an empty catalogue and
// into the engine benchmark's full-size catalogue (10,000 diskettes of one
// header and 50 file records).  Side by side: the engine adding the same
// records into the same catalogue, and mtools' `mdir -a` listing the image.
//
//   cataloging_bench [--scale F] [--reps N]
//
// The program's time is taken from the Enter at the insert prompt (the
// reading starts) to "Cataloging of this diskette COMPLETE"; the keys in
// between are answered at once.  Medians over N repetitions (default 5).
// F scales the full-size catalogue (default 1).
//
// The program's time holds the deep index's part: the whole diskette read
// again (every directory, every file's CRC-32, every archive) and stored
// beside the catalogue.  That part is timed alone in the same run, as the
// program does it, into the same catalogue; the ratio is the program's time
// over its time without that part (at most 1.3).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/host/platform.h"
#include "platform/terminal/keyboard.h"

#include "db/database.h"

#include "catalog/deep.h"
#include "catalog/record.h"
#include "catalog/store.h"

#include "bench/catalog_workload.h"
#include "bench/timing.h"
#include "tests/support/e2e.h"

namespace fs = std::filesystem;

namespace {

int sh(const std::string& command) { return std::system(("MTOOLS_SKIP_CHECK=1 bash -ec '" + command + "'").c_str()); }

// An image of `kilobytes` whose root directory is full: the label and as
// many files as the root holds, sharing the data area.
std::string make_image(const std::string& folder, int kilobytes, int root_entries) {
    const std::string image = folder + "/full" + std::to_string(kilobytes) + ".img";
    const int files = root_entries - 1;
    const long file_bytes = static_cast<long>(kilobytes) * 1024 * 9 / 10 / files;  // the disk nine tenths full
    sh("cd " + folder + "; rm -rf f; mkdir f; mkfs.fat -C -r " + std::to_string(root_entries) + " -n FULL" +
       std::to_string(kilobytes) + " " + image + " " + std::to_string(kilobytes) + " >/dev/null; for i in $(seq 1 " +
       std::to_string(files) + "); do head -c " + std::to_string(file_bytes) +
       " /dev/zero > f/F$i.DAT; done; mcopy -i " + image + " f/* ::/; rm -rf f");
    return image;
}

void use_folder(const std::string& folder) {
    PlatformSettings settings;
    settings.drive_root[2] = folder;
    platform_use_settings(settings);
}

const char NAME[] = "C:\\zorbel";

// The full-size catalogue, built once in `folder` through the engine.
void make_full_catalog(const std::string& folder, double scale) {
    use_folder(folder);
    if (!build_catalog(NAME, make_records(std::max(1, static_cast<int>(10000 * scale)), 1989))) std::abort();
}

// One diskette catalogued by the program: seconds from the reading to the
// end, and the processor seconds the program used meanwhile (*cpu).
double program_run(const std::string& c_folder, const std::string& image, int diskno, double* cpu) {
    E2eSetup setup;
    setup.drive_root[0] = image;
    setup.drive_root[2] = c_folder;
    auto ch = [](char c) { return key_word_for_char(static_cast<unsigned char>(c)); };
    Script s;
    s.keys({KEY_WORD_ENTER, ch('c')});
    s.type(std::to_string(diskno)).key(KEY_WORD_ENTER).type("99").key(KEY_WORD_F1);
    s.key(KEY_WORD_ENTER);  // the filter A:\*.*
    s.check([] {
        std::ofstream("t0") << static_cast<long long>(now() * 1e6);
        std::ofstream("c0") << static_cast<long long>(cpu_now() * 1e6);
    });
    s.key(KEY_WORD_ENTER);  // inserted
    s.keys({ch('y'), ch('n'), ch('y'), ch('d'), ch('n')});
    s.wait_for_screen("Cataloging of this diskette COMPLETE");
    s.check([] {
        std::ofstream("t1") << static_cast<long long>(now() * 1e6);
        std::ofstream("c1") << static_cast<long long>(cpu_now() * 1e6);
    });
    s.keys({KEY_WORD_ENTER, KEY_WORD_ESC, ch('q')});
    // The program starts its own engine: this process's is stopped meanwhile.
    db_shutdown();
    const E2eResult result = e2e_run(setup, s);
    catalog_engine_start();
    if (result.exit_code != 0 || result.keys_left != 0)
        std::fprintf(stderr, "the program run failed (exit %d):\n%s\n", result.exit_code, result.final_screen.c_str());
    long long t0 = 0, t1 = 0;  // microseconds
    if (!(std::ifstream(c_folder + "/t0") >> t0)) std::fprintf(stderr, "no t0 in %s\n", c_folder.c_str());
    std::ifstream(c_folder + "/t1") >> t1;
    long long c0 = 0, c1 = 0;
    std::ifstream(c_folder + "/c0") >> c0;
    std::ifstream(c_folder + "/c1") >> c1;
    *cpu = static_cast<double>(c1 - c0) / 1e6;
    return static_cast<double>(t1 - t0) / 1e6;
}

// The records the program stored for one diskette, read back.
std::vector<Record> stored_records(const std::string& c_folder) {
    use_folder(c_folder);
    std::vector<Record> out;
    DbHandle* db = db_open(NAME);
    IndexHandle* physical = db_index(db, DB_PHYSICAL_INDEX);
    std::vector<char> buffer(DB_MAX_RECORD + 2);
    std::vector<char*> fields(CATALOG_FIELDS + 1);
    for (int state = ix_first(db, physical); state == 1; state = ix_next(db, physical)) {
        ix_read(db, physical, fields.data(), buffer.data(), static_cast<int>(buffer.size()));
        Record r;
        for (int f = 0; f < CATALOG_FIELDS; ++f) r.push_back(fields[f] ? fields[f] : "");
        out.push_back(r);
    }
    db_close(db);
    return out;
}

// The engine adding those records into the catalogue, as the program does
// (db_add through Idex1a); seconds for the adds alone.
double engine_adds(const std::string& c_folder, const std::vector<Record>& records) {
    use_folder(c_folder);
    if (catalog_open_indexes(NAME) != CATALOG_DONE) std::abort();
    const double start = now();
    for (const Record& r : records) {
        std::vector<const char*> values;
        for (const std::string& v : r) values.push_back(v.c_str());
        if (db_add(catalog_db.db, catalog_db.index[IDEX1A], values.data()) != DB_OK) std::abort();
    }
    const double seconds = now() - start;
    catalog_close();
    return seconds;
}

// The deep index's part of cataloguing one diskette, as the program does
// it after the catalogue's records: reading the whole image, then storing
// its set into the catalogue's deep index.  Seconds.
struct DeepPart {
    double read = 0, store = 0;  // seconds
    double cpu = 0;              // processor seconds of both
    size_t entries = 0;
};
DeepPart deep_part(const std::string& c_folder, const std::string& image, int diskno) {
    PlatformSettings settings;
    settings.drive_root[0] = image;
    settings.drive_root[2] = c_folder;
    platform_use_settings(settings);
    DeepPart part;
    const double cpu_start = cpu_now();
    double start = now();
    const DeepReadResult read = deep_read_drive(0);
    part.read = now() - start;
    start = now();
    if (deep_store_for(NAME, std::to_string(diskno), "97", read.entries) != DEEP_DONE) std::abort();
    part.store = now() - start;
    part.cpu = cpu_now() - cpu_start;
    part.entries = read.entries.size();
    platform_drives_hand_over();
    return part;
}

double mdir_seconds(const std::string& image) {
    const double start = now();
    sh("mdir -a -i " + image + " ::/ >/dev/null");
    return now() - start;
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 1;
    int reps = 5;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) scale = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::atoi(argv[++i]);
    }
    catalog_engine_start();
    const fs::path work = fs::temp_directory_path() / ("zorbel-cataloging-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "images");
    fs::create_directories(work / "full");
    const struct {
        const char* what;
        std::string image;
    } images[] = {
        {"1.44 MB, 224 root entries", make_image((work / "images").string(), 1440, 224)},
        {"2.88 MB, 240 root entries", make_image((work / "images").string(), 2880, 240)},
    };
    double build_start = now();
    make_full_catalog((work / "full").string(), scale);
    std::printf("full-size catalogue: %d diskettes built in %.1f s\n", std::max(1, static_cast<int>(10000 * scale)),
                now() - build_start);
    std::printf("%-27s %-6s %8s %7s %10s %10s %10s %9s %s\n", "image", "into", "records", "ms/disk", "us/record",
                "engine ms", "engine us", "mdir ms", "target ms (engine + mdir)");
    std::vector<std::string> deep_lines;
    int diskno = 1;
    for (const auto& image : images) {
        std::vector<Record> mine;  // the diskette's records as the program stored them
        for (const bool full : {false, true}) {
            std::vector<double> program, engine, listing, deep_read, deep_store, deep, program_cpu, deep_cpu;
            size_t deep_entries = 0;
            for (int rep = 0; rep < reps; ++rep) {
                const fs::path empty = work / ("empty" + std::to_string(diskno));
                fs::create_directories(empty);
                use_folder(empty.string());
                if (catalog_make(NAME, nullptr) != CATALOG_DONE) std::abort();
                const std::string target = full ? (work / "full").string() : empty.string();
                double cpu = 0;
                program.push_back(program_run(target, image.image, diskno, &cpu));
                program_cpu.push_back(cpu);
                if (mine.empty()) {
                    mine = stored_records(empty.string());
                    for (Record& r : mine) r[FIELD_DISKTRAY] = "98";  // the engine's own copy
                }
                // The engine adds the same records into the same kind of catalogue.
                engine.push_back(engine_adds(target, mine));
                listing.push_back(mdir_seconds(image.image));
                const DeepPart part = deep_part(target, image.image, diskno);
                deep_read.push_back(part.read);
                deep_store.push_back(part.store);
                deep.push_back(part.read + part.store);
                deep_cpu.push_back(part.cpu);
                deep_entries = part.entries;
                fs::remove_all(empty);
                ++diskno;
            }
            const size_t count = mine.size();
            const double p = median(program), e = median(engine), m = median(listing);
            std::printf("%-27s %-6s %8zu %7.1f %10.1f %10.1f %10.1f %9.1f %.1f %s\n", image.what,
                        full ? "full" : "empty", count, p * 1e3, p * 1e6 / static_cast<double>(count), e * 1e3,
                        e * 1e6 / static_cast<double>(count), m * 1e3, (e + m) * 1e3, p <= e + m ? "met" : "NOT met");
            std::fflush(stdout);
            // With the deep index (the program) against without it (less its
            // deep part), in medians of wall-clock time and of processor time
            // (on a loaded machine the waiting for the processor swamps the
            // wall-clock times of such short runs; the processor time is the work).
            for (const bool on_cpu : {false, true}) {
                const double with = median(on_cpu ? program_cpu : program), d = median(on_cpu ? deep_cpu : deep);
                const double without = with - d;
                char line[256];
                std::snprintf(line, sizeof line, "%-27s %-6s %-10s %8zu %8s %9s %10.1f %11.1f %10.1f %6.2f %s",
                              image.what, full ? "full" : "empty", on_cpu ? "processor" : "wall", deep_entries,
                              on_cpu ? "" : std::to_string(median(deep_read) * 1e3).substr(0, 5).c_str(),
                              on_cpu ? "" : std::to_string(median(deep_store) * 1e3).substr(0, 5).c_str(), d * 1e3,
                              without * 1e3, with * 1e3, without > 0 ? with / without : 0.0,
                              without > 0 && with <= 1.3 * without ? "met" : "NOT met");
                deep_lines.push_back(line);
            }
        }
    }
    std::printf(
        "\nthe deep index's part (target: with it <= 1.3x without it)\n%-27s %-6s %-10s %8s %8s %9s %10s %11s %10s "
        "%6s\n",
        "image", "into", "time", "entries", "read ms", "store ms", "deep ms", "without ms", "with ms", "ratio");
    for (const std::string& line : deep_lines) std::printf("%s\n", line.c_str());
    fs::remove_all(work);
    return 0;
}
