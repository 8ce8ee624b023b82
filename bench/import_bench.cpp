// Importing a collection of full diskette images: `zorbel-db import` of
// 1,000 full 1.44 MB images (224 root entries each) into an empty catalogue
// and into one of 510,000 records, against, in the same run:
//   (a) `zorbel-db run` adding the same records one by one (the program's
//       22-buffer pool),
//   (b) SQLite (4 KB pages, a 2 MB cache, WAL without syncs) inserting the
//       same records into a table with the same eleven indexes, one
//       transaction per image,
//   (c) `mdir -/ -a` listing the same images, one process per image.
//
//   import_bench [--images N] [--only empty|full] [--reps R]
//
// The images and the 510,000-record catalogue (and its SQLite twin) are
// made once and kept under the build folder (bench-cache/).  The disk
// numbers have three digits, so the images lie in two tray folders (11 and
// 12) and each folder is one import run numbered from 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include "platform/host/platform.h"

#include "db/database.h"

#include "catalog/store.h"

#include "bench/catalog_workload.h"
#include "bench/sqlite_peer.h"
#include "bench/timing.h"

// Handed to posix_spawnp in run_process, so each child inherits this process's environment,
// including the MTOOLS_SKIP_CHECK that main sets before the first child starts.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// ---- the images ------------------------------------------------------------------------
// A 1.44 MB FAT12 diskette: 512-byte sectors, one per cluster, 2 FATs of 9
// sectors, 224 root entries, 2,880 sectors.
constexpr int SECTOR = 512;
constexpr int SECTORS = 2880;
constexpr int FAT_SECTORS = 9;
constexpr int ROOT_ENTRIES = 224;
// The boot sector is sector 0 and the two FATs take sectors 1 to 18, so the root directory starts
// at sector 19.
constexpr int ROOT_SECTOR = 1 + 2 * FAT_SECTORS;
// 224 entries of 32 bytes are 7,168 bytes, or 14 sectors, so file data starts at sector 33.
constexpr int DATA_SECTOR = ROOT_SECTOR + ROOT_ENTRIES * 32 / SECTOR;
constexpr int CLUSTERS = SECTORS - DATA_SECTOR;
// 2,847 / 224 rounds down to 12. The files take 2,688 clusters and the 159 left over stay marked
// free in the FAT.
constexpr int CLUSTERS_PER_FILE = CLUSTERS / ROOT_ENTRIES;  // 12: the files fill the diskette
constexpr int TRAYS[] = {11, 12};

// A xorshift generator: the same seed gives the same sequence on each run. The state must not be
// zero, since shifts and XORs of zero stay zero.
struct Random {
    uint64_t state;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Gives 0 to n - 1; n must be positive, as it is the divisor.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

// Low byte first, as FAT structures store numbers; the casts drop the higher bits.
void put16(std::vector<uint8_t>& b, size_t at, unsigned v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// FAT12 packs two 12-bit entries into three bytes, so neighbours share the middle byte and each
// branch must keep the other entry's half of it. Setting cluster 2 to 003 and cluster 3 to 004
// gives the bytes 03 40 00 at offsets 3 to 5 of the FAT.
void set_fat12(std::vector<uint8_t>& b, size_t fat, int cluster, unsigned value) {
    const size_t at = fat + static_cast<size_t>(cluster) * 3 / 2;
    if (cluster % 2 == 0) {
        b[at] = static_cast<uint8_t>(value);
        b[at + 1] = static_cast<uint8_t>((b[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
    } else {
        b[at] = static_cast<uint8_t>((b[at] & 0x0F) | ((value << 4) & 0xF0));
        b[at + 1] = static_cast<uint8_t>(value >> 4);
    }
}

// Image n: 224 files of 12 clusters with names, dates and contents of its own.
std::vector<uint8_t> make_image(int n) {
    // The vector starts zeroed, so whatever is not written below reads as zero, including the FAT
    // entries of the unused clusters.
    std::vector<uint8_t> b(static_cast<size_t>(SECTORS) * SECTOR);
    // The multiplier is odd and n + 1 is not zero, so the seed cannot be zero, and each image
    // number gets a seed of its own.
    Random random{0x9E3779B97F4A7C15ull * static_cast<uint64_t>(n + 1)};
    const uint8_t boot[] = {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0'};
    std::memcpy(b.data(), boot, sizeof boot);
    // From here to offset 26 are the BIOS parameter block fields that a FAT reader needs to find
    // its way: sector size, sectors per cluster, reserved sectors, number of FATs, root entries,
    // total sectors, media byte, sectors per FAT, sectors per track and heads. They must agree
    // with the constants above, because the rest of the image is laid out from those.
    put16(b, 11, SECTOR);
    b[13] = 1;
    put16(b, 14, 1);
    b[16] = 2;
    put16(b, 17, ROOT_ENTRIES);
    put16(b, 19, SECTORS);
    b[21] = 0xF0;
    put16(b, 22, FAT_SECTORS);
    put16(b, 24, 18);
    put16(b, 26, 2);
    b[38] = 0x29;
    put32(b, 39, static_cast<uint32_t>(random.next()));
    // Eleven bytes of volume label and eight of file system type, copied without the terminating
    // zero.
    std::memcpy(&b[43], "NO NAME    FAT12   ", 19);
    b[510] = 0x55;
    b[511] = 0xAA;
    const size_t fat = SECTOR;
    // Entries 0 and 1 are reserved: the first repeats the media byte of the boot sector, the
    // second is filled with ones. This is why the files start at cluster 2.
    b[fat] = 0xF0;
    b[fat + 1] = 0xFF;
    b[fat + 2] = 0xFF;
    const char* extensions[] = {"EXE", "COM", "TXT", "DOC", "BAT", "DAT", "BAS", "C  ", "H  ", "ZIP", "   "};
    for (int f = 0; f < ROOT_ENTRIES; ++f) {
        uint8_t* e = &b[static_cast<size_t>(ROOT_SECTOR) * SECTOR + static_cast<size_t>(f) * 32];
        char name[12];
        // Four letters, the four-digit file number and a three-character extension make exactly 11
        // characters, the padded 8.3 form without a dot, and the zero takes the twelfth. The file
        // number keeps names within an image distinct whatever letters are drawn.
        std::snprintf(name, sizeof name, "%c%c%c%c%04d%s", 'A' + random.below(26), 'A' + random.below(26),
                      'A' + random.below(26), 'A' + random.below(26), f, extensions[random.below(11)]);
        std::memcpy(e, name, 11);
        // Every file has the archive bit; about one in eight is also read-only and one in sixteen
        // hidden.
        e[11] = static_cast<uint8_t>(0x20 | (random.below(8) == 0 ? 0x01 : 0) | (random.below(16) == 0 ? 0x02 : 0));
        // DOS time: hours from bit 11, minutes from bit 5, then the seconds in steps of two, hence
        // below(30).
        const unsigned time = static_cast<unsigned>(random.below(24) << 11 | random.below(60) << 5 | random.below(30));
        // DOS date: years since 1980 from bit 9, so 5 to 19 mean 1985 to 1999. Days stop at 28 so
        // that each date exists in whatever month is drawn.
        const unsigned date =
            static_cast<unsigned>((5 + random.below(15)) << 9 | (1 + random.below(12)) << 5 | (1 + random.below(28)));
        e[22] = static_cast<uint8_t>(time);
        e[23] = static_cast<uint8_t>(time >> 8);
        e[24] = static_cast<uint8_t>(date);
        e[25] = static_cast<uint8_t>(date >> 8);
        // File 0 has clusters 2 to 13, file 1 has 14 to 25, and file 223 ends at 2,689, below the
        // last cluster of the diskette, 2,848.
        const int first = 2 + f * CLUSTERS_PER_FILE;
        e[26] = static_cast<uint8_t>(first);
        e[27] = static_cast<uint8_t>(first >> 8);
        // Between 5,633 and 6,144 bytes: more than 11 sectors and at most 12, so the size agrees
        // with a chain of exactly 12 clusters.
        const uint32_t size = static_cast<uint32_t>((CLUSTERS_PER_FILE - 1) * SECTOR + 1 + random.below(SECTOR));
        for (int k = 0; k < 4; ++k) e[28 + k] = static_cast<uint8_t>(size >> (8 * k));
        // Each cluster points to the one after it, and the last gets FFF, the end-of-chain mark.
        for (int c = 0; c < CLUSTERS_PER_FILE; ++c)
            set_fat12(b, fat, first + c, c + 1 < CLUSTERS_PER_FILE ? static_cast<unsigned>(first + c + 1) : 0xFFFu);
    }
    // The second FAT is a copy of the first, so this must come after all the chains are written.
    std::memcpy(&b[fat + FAT_SECTORS * SECTOR], &b[fat], FAT_SECTORS * SECTOR);
    // Fills the whole data area, free clusters included, from the same generator. The area is a
    // multiple of 8 bytes, so no tail is left over.
    for (size_t at = static_cast<size_t>(DATA_SECTOR) * SECTOR; at + 8 <= b.size(); at += 8) {
        const uint64_t word = random.next();
        std::memcpy(&b[at], &word, 8);
    }
    return b;
}

std::string image_path(const std::string& folder, int n, int count) {
    char name[32];
    // n runs from 0 to count - 1, so n * 2 / count is 0 for the first half and 1 for the second.
    // With 1,000 images, n = 499 gives 998 / 1000 = 0 (tray 11, D0500.img) and n = 500 gives 1
    // (tray 12, D0501.img).
    std::snprintf(name, sizeof name, "/%d/D%04d.img", TRAYS[n * 2 / count], n + 1);
    return folder + name;
}

// The images, made when the cache does not hold them all.
void make_images(const std::string& folder, int count) {
    // The marker is written after the last image, so a set that was interrupted has none and is
    // deleted and made again from the start.
    const std::string done = folder + "/complete";
    if (fs::exists(done)) return;
    std::fprintf(stderr, "making %d images in %s\n", count, folder.c_str());
    fs::remove_all(folder);
    for (int tray : TRAYS) fs::create_directories(folder + "/" + std::to_string(tray));
    for (int n = 0; n < count; ++n) {
        const std::vector<uint8_t> bytes = make_image(n);
        std::ofstream(image_path(folder, n, count), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::ofstream(done) << count;
}

// ---- processes ---------------------------------------------------------------------------
struct Timed {
    double wall = 0, user = 0, system = 0;
    // The raw status from wait4, or -1 when the process could not be started; 0 means it exited
    // normally with code 0.
    int status = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
double cpu(const Timed& t) { return t.user + t.system; }

// Runs argv in folder, stdin from in_path ("" for none), stdout and stderr
// to out_path.
Timed run_process(const std::vector<std::string>& args, const std::string& folder, const std::string& in_path,
                  const std::string& out_path) {
    // The pointers lead into the strings of args, which outlive the call, and the list must end
    // with a null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!in_path.empty()) posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    // Appending lets several runs share one output file, as the imports of the two trays do; the
    // text of earlier runs stays in front.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions are carried out in the order they are added: stdout must already be open on the
    // file when stderr is made a copy of it. The change of folder comes last, so relative input
    // and output paths are taken from the caller's folder.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    Timed timed;
    const double start = now();
    pid_t pid = 0;
    // On failure there is no child to wait for, so the times stay zero and only the status tells
    // of it.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        timed.status = -1;
        posix_spawn_file_actions_destroy(&actions);
        return timed;
    }
    struct rusage usage {};
    // wait4 rather than waitpid, because it also returns the processor time of this one child;
    // getrusage for children would give the sum of all those waited for so far.
    wait4(pid, &timed.status, 0, &usage);
    timed.wall = now() - start;
    timed.user = seconds(usage.ru_utime);
    timed.system = seconds(usage.ru_stime);
    posix_spawn_file_actions_destroy(&actions);
    return timed;
}

void add_up(Timed* sum, const Timed& part) {
    sum->wall += part.wall;
    sum->user += part.user;
    sum->system += part.system;
    // A failure stays in the sum even when later parts succeed; of several failures the last is
    // kept.
    if (part.status != 0) sum->status = part.status;
}

// ---- catalogues --------------------------------------------------------------------------
// Maps C: to folder for the engine of this process.
void use_folder(const std::string& folder) {
    PlatformSettings settings;
    settings.drive_root[2] = folder;
    platform_use_settings(settings);
}

// A catalogue of the program's make holding records (none for an empty one).
bool make_catalog(const std::string& folder, const std::vector<Record>& records) {
    fs::create_directories(folder);
    // The catalogue calls below name C:\ZORBEL, so the drive must be mapped to this folder first.
    use_folder(folder);
    if (catalog_make("C:\\ZORBEL", nullptr) != CATALOG_DONE) return false;
    DbHandle* db = db_open("C:\\ZORBEL");
    if (db == nullptr) return false;
    for (const Record& record : records) {
        // Borrowed pointers, one per field in record order, valid for the call because record
        // outlives them.
        std::vector<const char*> values;
        for (const std::string& value : record) values.push_back(value.c_str());
        if (db_add(db, nullptr, values.data()) != 1) return false;
    }
    return db_close(db) == 1;
}

sqlite3* open_peer(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // A collation belongs to the connection, not to the database file, so it is registered at each
    // open, before a statement can need it.
    sqlite3_create_collation(db, "FOLD", SQLITE_UTF8, nullptr, fold_collation);
    // Must come before the switch to WAL, since the page size cannot be changed in that mode. A
    // negative cache size counts KiB, so -2048 is 2 MB.
    exec(db, "PRAGMA page_size=4096");
    exec(db, "PRAGMA cache_size=-2048");
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=OFF");
    return db;
}

// Inserts records, one transaction per diskette (a header starts one).
void insert_by_diskette(sqlite3* db, const std::vector<Record>& records) {
    sqlite3_stmt* insert = prepare(db, insert_statement());
    bool open = false;
    for (const Record& record : records) {
        // Field 25 holding "H" marks a header. It commits the diskette before it, if there was
        // one, and begins the next, so the records must come grouped with each header first.
        if (record[25] == "H") {
            if (open) exec(db, "COMMIT");
            exec(db, "BEGIN");
            open = true;
        }
        // SQLite numbers statement parameters from 1, the fields from 0.
        for (int f = 0; f < FIELD_COUNT; ++f) bind_text(insert, f + 1, record[static_cast<size_t>(f)]);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    // No header follows the last diskette, so its transaction is committed here; with no records,
    // none was begun.
    if (open) exec(db, "COMMIT");
    // The callers close the connection next, and sqlite3_close refuses while a statement is still
    // prepared.
    sqlite3_finalize(insert);
}

// The cached base catalogues: ours under base/ours, SQLite's as base/peer.db.
void make_bases(const std::string& base, int diskettes) {
    // As with the images, the marker is written last, so half-made catalogues are thrown away and
    // built again.
    if (fs::exists(base + "/complete")) return;
    std::fprintf(stderr, "making the %d-record catalogues in %s\n", diskettes * 51, base.c_str());
    fs::remove_all(base);
    // 51 records a diskette, so 10,000 diskettes give 510,000. Both catalogues are filled from
    // this one list and hold the same records.
    const std::vector<Record> records = make_records(diskettes, 1989);
    if (!make_catalog(base + "/ours", records)) {
        std::fprintf(stderr, "cannot make the base catalogue (DbError %d)\n", DbError);
        std::exit(1);
    }
    sqlite3* db = open_peer(base + "/peer.db");
    create_catalog_table(db);
    insert_by_diskette(db, records);
    // Moves what is still in the write-ahead log into peer.db itself, because measure copies that
    // single file and not the log beside it.
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    std::ofstream(base + "/complete") << records.size();
}

// The records of the imported trays in the order they were added.
std::vector<Record> records_of(const std::string& folder) {
    use_folder(folder);
    std::vector<Record> records;
    DbHandle* db = db_open_read_only("C:\\ZORBEL");
    if (db == nullptr) {
        std::fprintf(stderr, "cannot read the imported records (DbError %d)\n", DbError);
        return records;
    }
    IndexHandle* physical = db_index(db, DB_PHYSICAL_INDEX);
    std::vector<char> buffer(DB_MAX_RECORD + 2);
    std::vector<char*> fields(FIELD_COUNT + 1);
    for (int state = ix_first(db, physical); state == DB_ON_RECORD; state = ix_next(db, physical)) {
        // A failed read ends the walk, and the records gathered so far are returned.
        if (ix_read(db, physical, fields.data(), buffer.data(), static_cast<int>(buffer.size())) != 1) break;
        // Copies the text into strings before the next read reuses fields and buffer.
        Record record(fields.begin(), fields.begin() + FIELD_COUNT);
        // Field 1 tells imported records from those of the base catalogue. This holds only as long
        // as the base has no records with 11 or 12 there.
        for (int tray : TRAYS)
            if (record[1] == std::to_string(tray)) records.push_back(record);
    }
    db_close(db);
    return records;
}

void copy_folder(const std::string& from, const std::string& to) {
    // The target is replaced, so nothing from an earlier repetition remains. With an empty from it
    // is left as an empty folder, and the import then starts with no catalogue files at all.
    fs::remove_all(to);
    fs::create_directories(to);
    if (!from.empty()) fs::copy(from, to, fs::copy_options::recursive);
}

struct Figures {
    Timed import, one_by_one, peer, listing;
    std::string check;
};

// Returns the last line that is not empty, or an empty string when the file is missing or blank.
// The check's output is appended to one file over the repetitions, so the last line is the one
// from the newest check.
std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

// One catalogue size: base_ours "" for the empty catalogue.
Figures measure(const std::string& self_dir, const std::string& work, const std::string& images, int count,
                const std::string& base_ours, const std::string& base_peer, std::vector<Record>* added) {
    Figures figures;
    const std::string tool = self_dir + "/zorbel-db";
    const std::string log = work + "/output.txt";
    // The import, a run per tray folder.
    copy_folder(base_ours, work + "/import");
    // One process per tray folder, each numbering its diskettes from 1; the two times are added
    // into one figure.
    for (int tray : TRAYS)
        add_up(&figures.import, run_process({tool, "import", "zorbel", images + "/" + std::to_string(tray), "--disk",
                                             "1", "--tray", std::to_string(tray)},
                                            work + "/import", "", log));
    // Run after the import and left out of its time; only its closing line goes into the report.
    run_process({tool, "check", "zorbel"}, work + "/import", "", work + "/check.txt");
    figures.check = first_line(work + "/check.txt");
    // Read back once, after the first import of the program's run. Later sizes and repetitions
    // reuse the list, so (a) and (b) add the same records each time.
    if (added->empty()) *added = records_of(work + "/import");
    // (a) the same records through `zorbel-db run`.
    {
        const std::string script = work + "/add.txt";
        std::ofstream out(script, std::ios::binary);
        // The script is plain text, a command per line with its arguments parted by tabs, and
        // starts by setting the buffer pool from the catalogue's own constants.
        out << "init\t" << CATALOG_BUFFER_COUNT << "\t" << CATALOG_BUFFER_BYTES << "\nopen\tZORBEL\n";
        for (const Record& record : *added) {
            out << "add";
            for (const std::string& value : record) out << '\t' << value;
            out << '\n';
        }
        out << "close\n";
        // The child reads this file, so what the stream still buffers must be written out before
        // it starts.
        out.close();
        if (base_ours.empty()) {
            fs::remove_all(work + "/one");
            make_catalog(work + "/one", {});
        } else {
            copy_folder(base_ours, work + "/one");
        }
        figures.one_by_one = run_process({tool, "run"}, work + "/one", script, work + "/run.txt");
    }
    // (b) SQLite.
    {
        const std::string path = work + "/peer.db";
        // The log and shared-memory files go as well: a log left by an earlier repetition would
        // not belong to the fresh database put in its place.
        fs::remove(path);
        fs::remove(path + "-wal");
        fs::remove(path + "-shm");
        if (!base_peer.empty()) fs::copy_file(base_peer, path);
        sqlite3* db = open_peer(path);
        if (base_peer.empty()) create_catalog_table(db);
        struct rusage before {
        }, after{};
        // SQLite works inside this process, so its processor time is the difference between two
        // readings. Copying the base, opening it and creating the table come before the clock
        // starts.
        getrusage(RUSAGE_SELF, &before);
        const double start = now();
        insert_by_diskette(db, *added);
        // Closing is part of the measured time, since closing the last connection moves the
        // write-ahead log into the database.
        sqlite3_close(db);
        figures.peer.wall = now() - start;
        getrusage(RUSAGE_SELF, &after);
        figures.peer.user = seconds(after.ru_utime) - seconds(before.ru_utime);
        figures.peer.system = seconds(after.ru_stime) - seconds(before.ru_stime);
    }
    // (c) mdir of each image.
    for (int n = 0; n < count; ++n)
        add_up(&figures.listing,
               run_process({"mdir", "-/", "-a", "-i", image_path(images, n, count), "::"}, "", "", "/dev/null"));
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 1000;
    int reps = 1;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        // At least two images, so that each tray folder gets one; text that is not a number counts
        // as 0 and also becomes 2.
        if (!std::strcmp(argv[i], "--images") && i + 1 < argc) count = std::max(2, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
        else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
    }
    // 999 per tray, the most that three-digit disk numbers allow. At 1,998 the split falls exactly
    // there: n = 998 gives tray 11 and n = 999 gives tray 12.
    if (count > 2 * 999) count = 2 * 999;
    // Keeps mtools from rejecting images over its geometry checks. It must be set before the mdir
    // processes start, as they inherit it.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    // The folder of the running program, whatever the current folder is: zorbel-db is expected
    // there and the cache is kept there.
    const std::string self_dir = fs::canonical("/proc/self/exe").parent_path().string();
    const std::string cache = self_dir + "/bench-cache";
    // The count is part of the name, so sets of different sizes lie side by side and changing
    // --images does not reuse the wrong one.
    const std::string images = cache + "/images-" + std::to_string(count);
    make_images(images, count);
    catalog_engine_start();
    const int diskettes = 10000;  // 510,000 records
    const std::string base = cache + "/catalogue-" + std::to_string(diskettes * 51);
    // Building the large catalogues is slow, so it is skipped when only the empty one is measured.
    if (only != "empty") make_bases(base, diskettes);
    // The process number keeps runs at the same time out of each other's files.
    const std::string work = (fs::temp_directory_path() / ("zorbel-import-bench-" + std::to_string(getpid()))).string();
    fs::create_directories(work);

    // Lives across all sizes and repetitions: the first measure call fills it and the others only
    // read it.
    std::vector<Record> added;
    std::printf("%d images of %d root entries (1.44 MB), imported in %zu runs (trays", count, ROOT_ENTRIES,
                std::size(TRAYS));
    for (int tray : TRAYS) std::printf(" %d", tray);
    std::printf(")\n");
    std::printf("%-9s %4s %-6s %9s %9s %9s %9s %7s %7s %7s   %s\n", "catalogue", "rep", "time", "import", "(a) run",
                "(b) sql", "(c) mdir", "/(a)", "/(b)", "(c)/", "check after the import");
    for (int rep = 1; rep <= reps; ++rep) {
        for (const std::string size : {"empty", "full"}) {
            if (!only.empty() && only != size) continue;
            const bool empty = size == "empty";
            // Empty paths tell measure to start from nothing; otherwise it works on copies, so the
            // cached bases stay as they were for the next repetition.
            const Figures f = measure(self_dir, work + "/" + size, images, count, empty ? "" : base + "/ours",
                                      empty ? "" : base + "/peer.db", &added);
            const char* name = empty ? "empty" : "510,000";
            // The failure note is a temporary string; its c_str() stays valid because temporaries
            // live until the whole printf call is done.
            std::printf(
                "%-9s %4d %-6s %9.2f %9.2f %9.2f %9.2f %7.2f %7.2f %7.2f   %s%s\n", name, rep, "wall", f.import.wall,
                f.one_by_one.wall, f.peer.wall, f.listing.wall, f.import.wall / f.one_by_one.wall,
                f.import.wall / f.peer.wall, f.listing.wall / f.import.wall, f.check.c_str(),
                f.import.status != 0 || f.one_by_one.status != 0 ? (" (a run failed: see " + work + ")").c_str() : "");
            std::printf("%-9s %4d %-6s %9.2f %9.2f %9.2f %9.2f %7.2f %7.2f %7.2f\n", name, rep, "cpu", cpu(f.import),
                        cpu(f.one_by_one), cpu(f.peer), cpu(f.listing), cpu(f.import) / cpu(f.one_by_one),
                        cpu(f.import) / cpu(f.peer), cpu(f.listing) / cpu(f.import));
            // A row can take long to measure, so each pair is shown at once even when the output
            // goes to a file or pipe.
            std::fflush(stdout);
        }
    }
    std::printf(
        "%zu records a run; seconds of wall and of processor (user+system) time; /(a), /(b): the import's\n"
        "time over theirs (<= 1: the import is as fast or faster); (c)/: mdir's time over the import's\n",
        added.size());
    // Setting ZORBEL_BENCH_KEEP to anything keeps the work folder with its logs and catalogues.
    // The cache lies elsewhere and is kept either way.
    if (!std::getenv("ZORBEL_BENCH_KEEP")) fs::remove_all(work);
    return 0;
}
