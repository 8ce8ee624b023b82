// The catalogue's workload on this engine and on SQLite, side by side in one
// run, interleaved over several repetitions: bulk add, exact finds on every
// index, walks of every index, updates, deletes, the index rebuild and the
// copy.  Prints medians, ratios, page reads and writes per record and file
// sizes.
//
//   db_vs_sqlite [--scale F] [--reps N] [--keep] [--only ENGINE]
//
// --only runs one engine (ours, M, W or D), for profiling.  --digest prints,
// after each phase of ours, a hash of every result so far and of each file
// as it lies on disk, to show that a change of the engine altered neither.
// F = 1 is the full workload (10,000 diskettes of 1 header and 50 file
// records); the default is 0.05.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <sqlite3.h>

#include "platform/host/fault.h"
#include "platform/host/platform.h"

#include "db/blockfile.h"
#include "db/btree.h"
#include "db/database.h"

#include "bench/catalog_workload.h"
#include "bench/sqlite_peer.h"
#include "bench/timing.h"

namespace fs = std::filesystem;

namespace {

// ---- measurement ------------------------------------------------------------------
struct Phase {
    // Wall-clock time of the phase's body alone; the counters are read after the clock has
    // stopped.
    double seconds = 0;
    // Calls counted beneath the engine: for ours at the platform's fault points, for SQLite in the
    // counting VFS. One call counts as one, whatever its size.
    long long reads = 0, writes = 0;
    long long block_reads = 0, block_writes = 0;  // ours: the part that went through the pool
};
using Results = std::map<std::string, Phase>;

struct Workload {
    std::vector<Record> records;
    // Runs parallel to INDEXES: finds[i] belongs to INDEXES[i], and both engines take the key
    // values from the fields that index names.
    std::vector<std::vector<Record>> finds;  // per index, records whose keys are looked up
    int diskettes = 0;
};

// ---- this engine ------------------------------------------------------------------
long long g_sqlite_reads = 0, g_sqlite_writes = 0;
bool g_digest = false;
uint64_t g_results = 1469598103934665603ull;  // FNV-1a over every result of ours

// Folds bytes into the running hash. The order of calls matters, so two digests agree only when
// the same results came in the same sequence.
void mix(const void* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        g_results = (g_results ^ static_cast<const uint8_t*>(bytes)[i]) * 1099511628211ull;
}
// Hands the value back, so it can be wrapped round an engine call without changing the control
// flow. The call is the argument and has finished by the time DbError is read, so the error mixed
// in is the one that stood after that call.
int mix(int value) {
    mix(&value, sizeof value);
    int error = DbError;
    mix(&error, sizeof error);
    return value;
}
void mix_fields(char* const* fields) {
    // The bound takes in the entry after the last field, so `fields` must have FIELD_COUNT + 1
    // entries. Mixing each string's terminating zero keeps "ab","c" apart from "a","bc", and a
    // null entry is mixed as -7 so that it differs from an empty string.
    for (int i = 0; i <= FIELD_COUNT; ++i) {
        if (fields[i]) mix(fields[i], std::strlen(fields[i]) + 1);
        else mix(-7);
    }
}

void print_digest(const std::string& phase, const std::string& folder) {
    if (!g_digest) return;
    std::printf("digest %-12s results %016llx", phase.c_str(), static_cast<unsigned long long>(g_results));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting keeps the lines of two runs comparable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        FILE* file = std::fopen((folder + "/" + name).c_str(), "rb");
        // Each file gets a hash of its own, begun from the same start value as the results' hash,
        // so a difference can be traced to one file.
        uint64_t hash = 1469598103934665603ull;
        for (int c; file && (c = std::fgetc(file)) != EOF;) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
        if (file) std::fclose(file);
        std::printf("  %s %016llx", name.c_str(), static_cast<unsigned long long>(hash));
    }
    std::printf("\n");
}

// Runs one phase of ours. The platform's call counters are cleared first and read as totals, while
// the pool's counters run on and are taken as a difference. Phases must therefore not be nested:
// an inner one would clear the outer one's counts.
template <class Body>
Phase measure_ours(Body body) {
    fault_clear_all();
    PoolCounters before = pool_counters();
    double start = now();
    body();
    Phase phase;
    phase.seconds = now() - start;
    phase.reads = fault_calls(FAULT_READ);
    phase.writes = fault_calls(FAULT_WRITE);
    PoolCounters after = pool_counters();
    phase.block_reads = after.block_reads - before.block_reads;
    phase.block_writes = after.block_writes - before.block_writes;
    return phase;
}

// The pointers borrow from the record, which must outlive them and stay unchanged. No null is
// appended, so lists that need an end mark add it themselves.
std::vector<const char*> pointers(const Record& record) {
    std::vector<const char*> list;
    for (const std::string& value : record) list.push_back(value.c_str());
    return list;
}

// Runs all phases of ours on one database in a fixed order, each starting from what the one before
// left: the deletes see the updated records, and the copy sees the rebuilt index. The folder is
// emptied first, so a repetition does not meet the files of the last.
Results run_ours(const Workload& w, const std::string& folder, long long* file_bytes) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    PlatformSettings settings;
    settings.drive_root[2] = folder;
    platform_use_settings(settings);
    // The engine is stopped and started again for each repetition, so none begins with blocks left
    // in the pool by the one before. The two numbers are those of setup M, which gives SQLite 22
    // pages of 512 bytes.
    db_shutdown();
    db_init(22, 512);
    Results results;
    DbHandle* db = nullptr;
    results["bulk add"] = measure_ours([&] {
        db = db_create("C:\\ZORBEL", 512, FIELDS);
        for (const IndexDef& index : INDEXES) {
            // The key list is copied because the engine's call wants a null at its end and INDEXES
            // is shared with the other phases. The indexes are declared before the first record
            // goes in, as part of the timed phase.
            std::vector<const char*> keys = index.keys;
            keys.push_back(nullptr);
            db_add_index(db, index.name, keys.data());
        }
        // The temporary pointer list lives to the end of the full expression, and so through the
        // call.
        for (const Record& record : w.records) mix(db_add(db, nullptr, pointers(record).data()));
    });
    print_digest("bulk add", folder);
    std::vector<char> buffer(DB_MAX_RECORD + 2);
    std::vector<char*> fields(FIELD_COUNT + 1);
    long long checksum = 0;
    for (size_t i = 0; i < INDEXES.size(); ++i) {
        const IndexDef& def = INDEXES[i];
        IndexHandle* index = db_index(db, def.name);
        results[std::string("find ") + def.name] = measure_ours([&] {
            for (const Record& record : w.finds[i]) {
                Record key;
                // Picks the record's values for this index's key fields, in the order the index
                // names them.
                for (const char* field : def.keys) key.push_back(record[static_cast<size_t>(field_number(field))]);
                std::vector<const char*> values = pointers(key);
                if (mix(ix_find(db, index, values.data())) != DB_FOUND) continue;
                // At most 20 matching records are read for a key, the same limit as the LIMIT 20
                // of the SQLite query. The match is tested before each read, because stepping on
                // can leave the run of equal keys.
                for (int n = 0; n < 20; ++n) {
                    if (mix(ix_matches(db, index, values.data())) != 1) break;
                    if (mix(ix_read(db, index, fields.data(), buffer.data(), static_cast<int>(buffer.size()))) == 1) {
                        ++checksum;
                        // Fields are hashed only for a digest, which keeps the hashing of contents
                        // out of ordinary timings; the small mixing of return values always takes
                        // place.
                        if (g_digest) mix_fields(fields.data());
                    }
                    if (mix(ix_next(db, index)) != 1) break;
                }
            }
        });
    }
    print_digest("finds", folder);
    results["walk all"] = measure_ours([&] {
        for (const IndexDef& def : INDEXES) {
            IndexHandle* index = db_index(db, def.name);
            for (int state = mix(ix_first(db, index)); state == 1; state = mix(ix_next(db, index)))
                if (mix(ix_read(db, index, fields.data(), buffer.data(), static_cast<int>(buffer.size()))) == 1) {
                    ++checksum;
                    if (g_digest) mix_fields(fields.data());
                }
        }
    });
    print_digest("walk all", folder);
    // Updates and deletes walk Idex1 and change every tenth record visited
    // (an update through the Physical Index would follow a moved record).
    IndexHandle* by_disk = db_index(db, "Idex1");
    // The records visited at `remainder` of every ten are changed; with
    // flush, each change is followed by the flush the program and zorbel-db
    // run make at a point of rest (a key wait, a batch's end).
    auto update_tenth = [&](size_t remainder, bool flush) {
        // Counts records visited, not records changed. With remainder 3 the changes fall on visits
        // 3, 13, 23 and so on.
        size_t visited = 0;
        // The second condition ends the walk after as many visits as there were records, even if
        // updates should make the walk meet records again.
        for (int state = ix_first(db, by_disk); state == 1 && visited < w.records.size();
             state = ix_next(db, by_disk), ++visited) {
            if (visited % 10 != remainder) continue;
            if (mix(ix_read(db, by_disk, fields.data(), buffer.data(), static_cast<int>(buffer.size()))) != 1) continue;
            if (g_digest) mix_fields(fields.data());
            // Takes copies of the fields, so the new values do not depend on the read buffer.
            Record changed(fields.begin(), fields.begin() + FIELD_COUNT);
            // Alternates growing and emptying the field: with remainder 3, visits 3, 23 and 43 get
            // 40 letters put in front, while visits 13 and 33 are left with an empty comment. The
            // update thus meets records that become longer and records that become shorter.
            changed[COMMENT2] = visited % 20 == remainder ? std::string(40, 'g') + changed[COMMENT2] : "";
            mix(ix_update(db, by_disk, pointers(changed).data()));
            if (flush) mix(db_flush(db));
        }
    };
    results["update 10%"] = measure_ours([&] { update_tenth(3, false); });
    print_digest("update 10%", folder);
    // Other records, so that both phases change as many.
    results["update+flush"] = measure_ours([&] { update_tenth(5, true); });
    print_digest("update+flush", folder);
    results["delete 10%"] = measure_ours([&] {
        size_t visited = 0;
        int state = ix_first(db, by_disk);
        while (state == 1 && visited < w.records.size()) {
            // The result of a delete is used as the state of the walk, just like that of a step,
            // so no ix_next follows it; one more step would pass over a record and shift which
            // ones are deleted. Visits 7, 17, 27 and so on are deleted.
            if (visited++ % 10 == 7) state = mix(ix_delete(db, by_disk));
            else state = mix(ix_next(db, by_disk));
        }
    });
    print_digest("delete 10%", folder);
    results["rebuild"] = measure_ours([&] {
        // The index file is made anew and each index added again, now with the records already
        // there. Closing belongs to the timed phase, and the copy that follows names the database
        // by its path instead of using the handle.
        mix(db_new_index_file(db, 512, 1));
        for (const IndexDef& index : INDEXES) {
            std::vector<const char*> keys = index.keys;
            keys.push_back(nullptr);
            mix(db_add_index(db, index.name, keys.data()));
        }
        mix(db_close(db));
    });
    print_digest("rebuild", folder);
    results["copy"] = measure_ours([&] { mix(db_copy("C:\\ZORBEL", "C:\\ZORBEL1", nullptr, 0)); });
    print_digest("copy", folder);
    if (g_digest) {
        // An extra copy along an index, made only for the digest and outside any timed phase, so
        // the figures do not include it.
        mix(db_copy("C:\\ZORBEL", "C:\\ZORBEL2", "Idex4", 0));
        print_digest("copy Idex4", folder);
    }
    *file_bytes = static_cast<long long>(fs::file_size(folder + "/ZORBEL.DB") + fs::file_size(folder + "/ZORBEL.IDX"));
    // The counter shows that the finds and walks did read something; a run that found nothing
    // would otherwise look very fast.
    if (checksum == 0) std::fprintf(stderr, "no records read\n");
    return results;
}

// ---- SQLite ---------------------------------------------------------------------------
// A VFS that counts page reads and writes of the default one.
sqlite3_vfs g_counting_vfs;
sqlite3_vfs* g_default_vfs = nullptr;
sqlite3_io_methods g_counting_methods;
// Method table of the first file opened; the counting table is built from it once and then serves
// all files.
const sqlite3_io_methods* g_real_methods = nullptr;

// SQLite sees only the sqlite3_file at the front, so `base` must stay the first member for the
// casts back to CountingFile to hold. The real file lies in a block of its own, because its size
// is known only at run time.
struct CountingFile {
    sqlite3_file base;
    sqlite3_file* real;
};

// Counts the call, then passes it to the real file. The real file's own pointer must be handed on,
// since the default VFS expects its own structure there.
int counting_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    ++g_sqlite_reads;
    sqlite3_file* real = reinterpret_cast<CountingFile*>(file)->real;
    return real->pMethods->xRead(real, buffer, amount, offset);
}
int counting_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    ++g_sqlite_writes;
    sqlite3_file* real = reinterpret_cast<CountingFile*>(file)->real;
    return real->pMethods->xWrite(real, buffer, amount, offset);
}

// Makes a function that passes a call on uncounted: `name` gives both counting_Sync and the real
// xSync, and `call` holds the arguments with `real` in the place of `file`.
#define FORWARD(name, signature, call)                                    \
    int counting_##name signature {                                       \
        sqlite3_file* real = reinterpret_cast<CountingFile*>(file)->real; \
        return real->pMethods->x##name call;                              \
    }
FORWARD(Truncate, (sqlite3_file * file, sqlite3_int64 size), (real, size))
FORWARD(Sync, (sqlite3_file * file, int flags), (real, flags))
FORWARD(FileSize, (sqlite3_file * file, sqlite3_int64* size), (real, size))
FORWARD(Lock, (sqlite3_file * file, int level), (real, level))
FORWARD(Unlock, (sqlite3_file * file, int level), (real, level))
FORWARD(CheckReservedLock, (sqlite3_file * file, int* out), (real, out))
FORWARD(FileControl, (sqlite3_file * file, int op, void* arg), (real, op, arg))
FORWARD(SectorSize, (sqlite3_file * file), (real))
FORWARD(DeviceCharacteristics, (sqlite3_file * file), (real))
FORWARD(ShmMap, (sqlite3_file * file, int page, int size, int extend, void volatile** out),
        (real, page, size, extend, out))
FORWARD(ShmLock, (sqlite3_file * file, int offset, int n, int flags), (real, offset, n, flags))
FORWARD(ShmUnmap, (sqlite3_file * file, int remove), (real, remove))
#undef FORWARD
void counting_ShmBarrier(sqlite3_file* file) {
    // Written out by hand because xShmBarrier returns nothing, while the macro's functions return
    // an int.
    sqlite3_file* real = reinterpret_cast<CountingFile*>(file)->real;
    real->pMethods->xShmBarrier(real);
}
// Closes the real file and frees the block counting_open allocated for it; the CountingFile itself
// belongs to SQLite.
int counting_close(sqlite3_file* file) {
    sqlite3_file* real = reinterpret_cast<CountingFile*>(file)->real;
    int result = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    sqlite3_free(real);
    return result;
}

int counting_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    auto* counting = reinterpret_cast<CountingFile*>(file);
    counting->real = static_cast<sqlite3_file*>(sqlite3_malloc(g_default_vfs->szOsFile));
    // Zeroed so that pMethods is null unless the real open sets it; the test below depends on
    // that.
    std::memset(counting->real, 0, static_cast<size_t>(g_default_vfs->szOsFile));
    int result = g_default_vfs->xOpen(g_default_vfs, name, counting->real, flags, out_flags);
    if (result != SQLITE_OK || !counting->real->pMethods) {
        sqlite3_free(counting->real);
        // A null pMethods tells SQLite not to call xClose for this file, so the real file's block
        // has to be freed here.
        file->pMethods = nullptr;
        return result == SQLITE_OK ? SQLITE_CANTOPEN : result;
    }
    if (!g_real_methods) {
        g_real_methods = counting->real->pMethods;
        // The copy brings along the version and any method not replaced below. The replacements
        // look up the methods through each file's own `real`, so one shared table is enough.
        g_counting_methods = *g_real_methods;
        g_counting_methods.xClose = counting_close;
        g_counting_methods.xRead = counting_read;
        g_counting_methods.xWrite = counting_write;
        g_counting_methods.xTruncate = counting_Truncate;
        g_counting_methods.xSync = counting_Sync;
        g_counting_methods.xFileSize = counting_FileSize;
        g_counting_methods.xLock = counting_Lock;
        g_counting_methods.xUnlock = counting_Unlock;
        g_counting_methods.xCheckReservedLock = counting_CheckReservedLock;
        g_counting_methods.xFileControl = counting_FileControl;
        g_counting_methods.xSectorSize = counting_SectorSize;
        g_counting_methods.xDeviceCharacteristics = counting_DeviceCharacteristics;
        g_counting_methods.xShmMap = counting_ShmMap;
        g_counting_methods.xShmLock = counting_ShmLock;
        g_counting_methods.xShmBarrier = counting_ShmBarrier;
        g_counting_methods.xShmUnmap = counting_ShmUnmap;
        // Version 3 adds xFetch and xUnfetch, for memory-mapped pages. They are not wrapped, so
        // they would get a CountingFile where they expect the real one, and pages fetched that way
        // would not be counted as reads. Capped at 2, SQLite does not call them, yet keeps the
        // shared-memory methods that WAL needs.
        g_counting_methods.iVersion = std::min(g_real_methods->iVersion, 2);
    }
    file->pMethods = &g_counting_methods;
    return SQLITE_OK;
}

// Clones the default VFS and replaces only what opening needs, so that deleting files, path names
// and the rest still go to the default functions. szOsFile tells SQLite how much to allocate for
// each file. Registered with 0, it does not become the default: a connection must ask for
// "counting" by name. It has to be called before the first open_sqlite.
void register_counting_vfs() {
    g_default_vfs = sqlite3_vfs_find(nullptr);
    g_counting_vfs = *g_default_vfs;
    g_counting_vfs.iVersion = 1;
    g_counting_vfs.zName = "counting";
    g_counting_vfs.szOsFile = sizeof(CountingFile);
    g_counting_vfs.xOpen = counting_open;
    sqlite3_vfs_register(&g_counting_vfs, 0);
}

struct Setup {
    const char* name;
    int page_size;
    int cache_pages;  // 0: the default
    const char* journal;
};
// The order matters: main picks a setup by its position, M = 0, W = 1 and D = 2.
const Setup SETUPS[] = {{"M", 512, 22, "OFF"}, {"W", 4096, 0, "WAL"}, {"D", 4096, 0, "OFF"}};

template <class Body>
Phase measure_sqlite(Body body) {
    g_sqlite_reads = g_sqlite_writes = 0;
    double start = now();
    body();
    // The members are filled in order, and braces evaluate from left to right, so the time is
    // taken before the counters are read. The pool's counts stay 0, as they have meaning only for
    // ours.
    return Phase{now() - start, g_sqlite_reads, g_sqlite_writes};
}

sqlite3* open_sqlite(const std::string& path, const Setup& setup) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "counting");
    sqlite3_create_collation(db, "FOLD", SQLITE_UTF8, nullptr, fold_collation);
    // The page size has to be set before anything is written, and before the switch to WAL, after
    // which SQLite no longer changes it.
    exec(db, "PRAGMA page_size=" + std::to_string(setup.page_size));
    if (setup.cache_pages) exec(db, "PRAGMA cache_size=" + std::to_string(setup.cache_pages));
    exec(db, std::string("PRAGMA journal_mode=") + setup.journal);
    exec(db, "PRAGMA synchronous=OFF");
    return db;
}

// Runs the same workload through SQL on a new file. There is no counterpart to the update with
// flush.
Results run_sqlite(const Workload& w, const std::string& folder, const Setup& setup, long long* file_bytes) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string path = folder + "/cat.db";
    sqlite3* db = open_sqlite(path, setup);
    Results results;
    results["bulk add"] = measure_sqlite([&] {
        create_catalog_table(db);
        sqlite3_stmt* insert = prepare(db, insert_statement());
        for (size_t r = 0; r < w.records.size(); ++r) {
            // One transaction for each 51 records, a diskette's header and its 50 files: BEGIN at
            // record 0, COMMIT after record 50, BEGIN again at 51. The last group is committed
            // only because the number of records is a multiple of 51.
            if (r % 51 == 0) exec(db, "BEGIN");
            for (int f = 0; f < FIELD_COUNT; ++f) bind_text(insert, f + 1, w.records[r][static_cast<size_t>(f)]);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            if (r % 51 == 50) exec(db, "COMMIT");
        }
        sqlite3_finalize(insert);
    });
    // Adds up the bytes of the columns so that each value is really fetched. Ours counts records
    // instead, so the two sums are not meant to agree.
    long long checksum = 0;
    for (size_t i = 0; i < INDEXES.size(); ++i) {
        const IndexDef& def = INDEXES[i];
        std::string where;
        // Joins the key fields into one condition; for two keys a and b it gives "a = ? AND b =
        // ?".
        for (const char* key : def.keys) where += std::string(where.empty() ? "" : " AND ") + key + " = ?";
        // INDEXED BY makes SQLite use this very index or refuse the statement, so the planner
        // cannot quietly time another one. The statement is prepared before the clock starts.
        sqlite3_stmt* find =
            prepare(db, std::string("SELECT * FROM cat INDEXED BY ") + def.name + " WHERE " + where + " LIMIT 20");
        results[std::string("find ") + def.name] = measure_sqlite([&] {
            for (const Record& record : w.finds[i]) {
                // Parameters are numbered from 1, in the order in which the condition names the
                // fields.
                int at = 1;
                for (const char* field : def.keys)
                    bind_text(find, at++, record[static_cast<size_t>(field_number(field))]);
                while (sqlite3_step(find) == SQLITE_ROW)
                    for (int c = 0; c < FIELD_COUNT; ++c) checksum += sqlite3_column_bytes(find, c);
                sqlite3_reset(find);
            }
        });
        sqlite3_finalize(find);
    }
    results["walk all"] = measure_sqlite([&] {
        for (const IndexDef& def : INDEXES) {
            std::string order;
            // Ordering by the index's own fields lets SQLite follow the index instead of sorting.
            for (const char* key : def.keys) order += std::string(order.empty() ? "" : ", ") + key;
            sqlite3_stmt* walk =
                prepare(db, std::string("SELECT * FROM cat INDEXED BY ") + def.name + " ORDER BY " + order);
            while (sqlite3_step(walk) == SQLITE_ROW)
                for (int c = 0; c < FIELD_COUNT; ++c) checksum += sqlite3_column_bytes(walk, c);
            sqlite3_finalize(walk);
        }
    });
    results["update 10%"] = measure_sqlite([&] {
        sqlite3_stmt* update = prepare(db, "UPDATE cat SET comment2 = ? WHERE rowid = ?");
        exec(db, "BEGIN");
        // Rows were inserted in order into a new table, so record r has rowid r + 1. The rows
        // changed are every tenth in insertion order, whereas ours takes every tenth along Idex1:
        // as many, but not the same ones.
        for (size_t r = 3; r < w.records.size(); r += 10) {
            bind_text(update, 1, r % 20 == 3 ? std::string(40, 'g') + w.records[r][COMMENT2] : "");
            sqlite3_bind_int64(update, 2, static_cast<sqlite3_int64>(r + 1));
            sqlite3_step(update);
            sqlite3_reset(update);
            // Commits after each 51 updates: r runs 3, 13, up to 503, which makes 51 values, and
            // the next commit falls at 1013, as 1013 % 510 = 503. The COMMIT after the loop closes
            // whatever transaction is then open.
            if (r % 510 == 503) exec(db, "COMMIT; BEGIN");
        }
        exec(db, "COMMIT");
        sqlite3_finalize(update);
    });
    results["delete 10%"] = measure_sqlite([&] {
        sqlite3_stmt* erase = prepare(db, "DELETE FROM cat WHERE rowid = ?");
        exec(db, "BEGIN");
        // Starts at 7, so no row updated above is deleted. The batches are again 51 long, from r =
        // 7 to r = 507.
        for (size_t r = 7; r < w.records.size(); r += 10) {
            sqlite3_bind_int64(erase, 1, static_cast<sqlite3_int64>(r + 1));
            sqlite3_step(erase);
            sqlite3_reset(erase);
            if (r % 510 == 507) exec(db, "COMMIT; BEGIN");
        }
        exec(db, "COMMIT");
        sqlite3_finalize(erase);
    });
    results["rebuild"] = measure_sqlite([&] { exec(db, "REINDEX"); });
    results["copy"] = measure_sqlite([&] { exec(db, "VACUUM INTO '" + folder + "/copy.db'"); });
    sqlite3_close(db);
    *file_bytes = static_cast<long long>(fs::file_size(path));
    // A write-ahead log still there after closing counts towards the size.
    if (fs::exists(path + "-wal")) *file_bytes += static_cast<long long>(fs::file_size(path + "-wal"));
    if (checksum == 0) std::fprintf(stderr, "no rows read\n");
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 0.05;
    int reps = 3;
    bool keep = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) scale = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep")) keep = true;
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
        else if (!std::strcmp(argv[i], "--digest")) g_digest = true;
    }
    Workload w;
    // At least one diskette, however small the scale; the default 0.05 gives 500 diskettes.
    w.diskettes = std::max(1, static_cast<int>(10000 * scale));
    w.records = make_records(w.diskettes, 1989);
    int find_count = std::max(10, static_cast<int>(10000 * scale));
    // A fixed seed, so each run looks up the same records. Picks may repeat, and they are drawn
    // once, before any engine runs, so that all engines and repetitions get the same keys.
    std::mt19937 random(42);
    for (size_t i = 0; i < INDEXES.size(); ++i) {
        std::vector<Record> picks;
        for (int n = 0; n < find_count; ++n) picks.push_back(w.records[random() % w.records.size()]);
        w.finds.push_back(picks);
    }
    register_counting_vfs();
    std::string base = (fs::temp_directory_path() / ("zorbel-bench-" + std::to_string(getpid()))).string();
    std::printf("%d diskettes, %zu records, %d finds per index, %d repetitions\n", w.diskettes, w.records.size(),
                find_count, reps);

    std::vector<std::string> engines = {"ours", "M", "W", "D"};
    if (!only.empty()) engines = {only};
    std::map<std::string, std::map<std::string, std::vector<double>>> times;
    std::map<std::string, Results> last;
    std::map<std::string, long long> sizes;
    for (int rep = 0; rep < reps; ++rep) {
        // The engines take turns within each repetition, so a slow spell of the machine is spread
        // over them instead of falling on one.
        for (const std::string& engine : engines) {
            long long bytes = 0;
            Results results = engine == "ours" ? run_ours(w, base + "/ours", &bytes)
                                               : run_sqlite(w, base + "/" + engine,
                                                            SETUPS[engine == "M"   ? 0
                                                                   : engine == "W" ? 1
                                                                                   : 2],
                                                            &bytes);
            for (auto& [phase, result] : results) times[engine][phase].push_back(result.seconds);
            // Times are gathered from all repetitions, but the page counts and sizes shown are
            // those of the last one.
            last[engine] = results;
            sizes[engine] = bytes;
            std::fprintf(stderr, "rep %d %s done\n", rep + 1, engine.c_str());
        }
    }
    db_shutdown();
    double records = static_cast<double>(w.records.size());
    std::printf("\n%-14s %10s %10s %10s %10s %8s %8s %8s   %s\n", "phase", "ours s", "M s", "W s", "D s", "/M", "/W",
                "/D", "page r+w per record: ours M W D (ours: pool r+w)");
    // The rows are the phases ours went through, in the map's alphabetical order, not the order in
    // which they ran.
    for (const auto& [phase, unused] : last["ours"]) {
        double o = median(times["ours"][phase]), m = median(times["M"][phase]), wv = median(times["W"][phase]),
               d = median(times["D"][phase]);
        std::printf("%-14s %10.3f %10.3f %10.3f %10.3f %8.2f %8.2f %8.2f  ", phase.c_str(), o, m, wv, d, m ? o / m : 0,
                    wv ? o / wv : 0, d ? o / d : 0);
        for (const std::string& engine : engines) {
            // A phase an engine did not run, such as update+flush for SQLite, is created here with
            // zero counts and printed as 0.0+0.0.
            const Phase& p = last[engine][phase];
            // Divided by all records of the workload, not by those the phase touched: in a phase
            // that changes every tenth record, 1.0 means about ten calls for each record changed.
            std::printf(" %.1f+%.1f", static_cast<double>(p.reads) / records, static_cast<double>(p.writes) / records);
        }
        const Phase& p = last["ours"][phase];
        std::printf("  (%.1f+%.1f)", static_cast<double>(p.block_reads) / records,
                    static_cast<double>(p.block_writes) / records);
        std::printf("\n");
    }
    std::printf("\nfile bytes after the run: ours %lld, M %lld, W %lld, D %lld\n", sizes["ours"], sizes["M"],
                sizes["W"], sizes["D"]);
    if (!keep) fs::remove_all(base);
    return 0;
}
