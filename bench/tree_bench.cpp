// The tree under the application's pool (22 buffers of 512 bytes, 512-byte
// blocks): cost per insert, exact search, walk step and delete, block reads
// and writes per operation, and the file size.
//   make bench   (or: build/tree_bench [keys], default 1000000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/host/platform.h"

#include "db/blockfile.h"
#include "db/btree.h"

namespace {

// The clock and the pool's counters as they stood when a phase began. The counters run on from
// phase to phase, so report() subtracts these.
struct Phase {
    const char* name;
    std::chrono::steady_clock::time_point start;
    PoolCounters counters;
};

Phase begin(const char* name) { return {name, std::chrono::steady_clock::now(), pool_counters()}; }

// Reads the clock first, so fetching counters and printing stay out of the time. For 1,000,000
// operations, 2 seconds print as 2.00 us/op and 500,000 block reads as 0.500 reads/op.
void report(const Phase& phase, long operations) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - phase.start).count();
    PoolCounters now = pool_counters();
    std::printf("%-14s %9ld ops  %8.2f us/op  %6.3f reads/op  %6.3f writes/op\n", phase.name, operations,
                seconds * 1e6 / static_cast<double>(operations),
                static_cast<double>(now.block_reads - phase.counters.block_reads) / static_cast<double>(operations),
                static_cast<double>(now.block_writes - phase.counters.block_writes) / static_cast<double>(operations));
}

}  // namespace

int main(int argc, char** argv) {
    long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    // mkdtemp replaces the X's in this array and returns a pointer to it, so it must be writable
    // and outlive folder.
    char pattern[] = "/tmp/zorbel-bench-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) return 1;
    PlatformSettings settings;
    settings.drive_root[2] = folder;
    platform_use_settings(settings);

    // A fixed seed gives the same keys on every run, which keeps results comparable.
    std::mt19937 random(12345);
    std::vector<std::string> keys(static_cast<size_t>(count));
    for (auto& key : keys) {
        // Lengths run from 10 to 40, and characters from 'A' to 'z', including the six signs
        // between 'Z' and 'a'.
        key.resize(10 + random() % 31);
        for (char& ch : key) ch = static_cast<char>('A' + random() % 58);
    }
    if (tree_pool_create(512, 22) != 1) return 1;
    TreeCursor* tree = tree_create("C:\\BENCH.IDX", nullptr, 512);
    if (!tree) return 1;

    Phase phase = begin("insert");
    // The loop number is stored as the key's reference, and search and delete pass the same pair
    // again. A failure prints its message and the comma expression returns 1.
    for (long i = 0; i < count; ++i)
        if (tree_insert(tree, keys[static_cast<size_t>(i)].data(),
                        static_cast<int>(keys[static_cast<size_t>(i)].size()), static_cast<int32_t>(i), true) != 1)
            return std::printf("insert %ld failed, kind %d\n", i, tree_status().kind), 1;
    // Reported before the flush, so blocks written by tree_flush do not count towards the inserts.
    // The file size is read after it.
    report(phase, count);
    tree_flush(tree);
    std::printf("file size      %ld bytes (%.1f bytes per entry)\n",
                static_cast<long>(std::filesystem::file_size(std::string(folder) + "/BENCH.IDX")),
                static_cast<double>(std::filesystem::file_size(std::string(folder) + "/BENCH.IDX")) /
                    static_cast<double>(count));

    // One shuffled order serves both search and delete, so neither follows the order of insertion.
    std::vector<long> order(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), random);
    phase = begin("exact search");
    for (long i : order) {
        int32_t found = 0;
        const std::string& key = keys[static_cast<size_t>(i)];
        // Success is 2 here, not 1 as in the other tree calls.
        if (tree_search_exact(tree, key.data(), static_cast<int>(key.size()), static_cast<int32_t>(i), &found) != 2)
            return std::printf("search %ld failed\n", i), 1;
    }
    report(phase, count);

    phase = begin("walk step");
    // Counts the entries actually reached, and the cost is divided by that; the call that ends the
    // loop is not counted.
    long steps = 0;
    int32_t reference = 0;
    tree_search(tree, "", 0);
    while (tree_next(tree, &reference) == 1) ++steps;
    report(phase, steps);

    phase = begin("delete");
    for (long i : order) {
        const std::string& key = keys[static_cast<size_t>(i)];
        if (tree_delete(tree, key.data(), static_cast<int>(key.size()), static_cast<int32_t>(i)) != 1)
            return std::printf("delete %ld failed, kind %d\n", i, tree_status().kind), 1;
    }
    report(phase, count);
    // The tree is closed while its pool still exists, and the folder goes last, once the file in
    // it is closed.
    tree_close(tree);
    tree_shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
