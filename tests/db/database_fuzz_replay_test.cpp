// Replays the fuzz corpus of the database engine, and damaged variants of
// it, through the fuzz target: error codes, never a crash or a hang.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "db/database.h"

#include "fuzz/database_fuzz_entry.h"
#include "tests/support/temp_dir.h"

// Feeds each corpus file to the fuzz entry as it is and then as a series of randomly damaged
// copies, sharing one temporary folder; getting through the calls is the test, as their results
// are not looked at.
TEST(DatabaseFuzzReplay, CorpusAndDamagedVariants_EndWithoutCrash) {
    const char* source = std::getenv("ZORBEL_SOURCE_DIR");
    std::filesystem::path corpus = std::filesystem::path(source ? source : "..") / "fuzz/corpus/database_fuzz";
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    int variants = std::getenv("ZORBEL_LONG") ? 2000 : 60;
    int files = 0;
    // A fixed seed repeats the same numbers in each run, though which file gets which damage
    // depends on the order the directory is listed in.
    std::mt19937 random(5);
    TempDir folder;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        database_fuzz_one(folder.path, bytes.data(), bytes.size());
        for (int v = 0; v < variants && bytes.size() > 8; ++v) {
            std::vector<uint8_t> damaged = bytes;
            int flips = 1 + static_cast<int>(random() % 8);
            // The first four bytes stay whole: with 9 bytes the changed positions are 4 to 8.
            for (int f = 0; f < flips; ++f)
                damaged[4 + random() % (damaged.size() - 4)] = static_cast<uint8_t>(random());
            database_fuzz_one(folder.path, damaged.data(), damaged.size());
        }
        ++files;
    }
    EXPECT_GE(files, 4);
    db_shutdown();
}
