// Loading sorted entries: the tree that comes out is sound, holds the present
// entries and the loaded ones in order, and goes on working under changes.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/db/db_fixture.h"

namespace {

using Entry = std::pair<std::string, int32_t>;

struct TreeLoads : DriveFixture {
    TreeCursor* tree = nullptr;

    void open_new(int block_size) {
        ASSERT_EQ(tree_pool_create(std::max(512, block_size), 22), 1);
        tree = tree_create("C:\\T.IDX", nullptr, block_size);
        ASSERT_NE(tree, nullptr);
    }

    std::vector<Entry> walk() {
        std::vector<Entry> entries;
        const uint8_t lowest = 0;
        if (tree->tree->header.root == 0 || tree_search(tree, &lowest, 1) == TREE_AFTER_LAST) return entries;
        int32_t reference = 0;
        for (int state = tree_current(tree, &reference); state == 1; state = tree_next(tree, &reference))
            entries.emplace_back(current_key(tree), reference);
        return entries;
    }
};

// Keys of one key space (first byte 2), sorted as the tree sorts them: runs
// of identical keys, keys equal under folding, short and longest keys.
std::vector<Entry> sorted_entries(int count, int longest, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) {
        std::string key = "\x02";
        int kind = static_cast<int>(random() % 10);
        if (kind < 3) key += "same";
        else if (kind < 5) key += random() % 2 ? "Fold" : "fOLD";
        else if (kind == 5) key += std::string(static_cast<size_t>(longest - 1), static_cast<char>('a' + random() % 3));
        else key += std::to_string(random() % 5000);
        entries.emplace_back(key, static_cast<int32_t>(i));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        int order =
            key_compare_folding(reinterpret_cast<const uint8_t*>(a.first.data()), static_cast<int>(a.first.size()),
                                reinterpret_cast<const uint8_t*>(b.first.data()), static_cast<int>(b.first.size()));
        return order != 0 ? order < 0 : a.second < b.second;
    });
    return entries;
}

}  // namespace

TEST_F(TreeLoads, Load_SizesAndBlockSizes_SoundAndInOrder) {
    struct Case {
        int block_size;
        int present;  // entries inserted one by one before the load (first byte 1)
        int loaded;
    };
    const Case cases[] = {{512, 0, 0},    {512, 0, 1},     {512, 3, 0},   {512, 12, 27}, {512, 40, 5000},
                          {128, 0, 3000}, {128, 200, 800}, {128, 400, 0}, {64, 5, 2000}, {1024, 1, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block_size) + " present " + std::to_string(c.present) + " loaded " +
                     std::to_string(c.loaded));
        open_new(c.block_size);
        std::vector<Entry> expected;
        for (int i = 0; i < c.present; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "\x01p%05d", i * 7 % 1000);
            ASSERT_EQ(insert_text(tree, key, i), 1);
        }
        // Deleting half leaves the old tree with more pages than the load needs.
        for (int i = 0; i < c.present; i += 2) {
            char key[16];
            std::snprintf(key, sizeof key, "\x01p%05d", i * 7 % 1000);
            ASSERT_EQ(delete_text(tree, key, i), 1);
        }
        expected = walk();
        int longest = c.block_size - TREE_KEY_RESERVE;
        std::vector<Entry> loaded = sorted_entries(c.loaded, longest, static_cast<unsigned>(c.loaded + c.block_size));
        TreeLoad* load = tree_load_begin(tree);
        ASSERT_NE(load, nullptr);
        // Keys that repeat the one before come as repeats in every other case.
        const bool repeats = (&c - cases) % 2 == 1;
        for (size_t i = 0; i < loaded.size(); ++i) {
            const Entry& entry = loaded[i];
            if (repeats && i > 0 && entry.first == loaded[i - 1].first)
                ASSERT_EQ(tree_load_repeat(load, entry.second), 1);
            else
                ASSERT_EQ(tree_load_add(load, entry.first.data(), static_cast<int>(entry.first.size()), entry.second),
                          1);
        }
        ASSERT_EQ(tree_load_end(load), 1);
        expected.insert(expected.end(), loaded.begin(), loaded.end());
        EXPECT_TRUE(TreeSound(tree)) << tree_dump(tree);
        if (c.present == 400) {
            EXPECT_NE(tree->tree->header.free_head, 0) << "the old tree's spare blocks are free";
        }
        EXPECT_TRUE(walk() == expected);
        // The file ends with the tree's highest block.
        EXPECT_EQ(host_bytes("T.IDX").size(),
                  static_cast<size_t>(tree->tree->header.highest + 1) * static_cast<size_t>(c.block_size));
        // Changes after the load, then the file closed and opened again.
        for (int i = 0; i < 300; ++i) {
            std::string key = "\x02" + std::to_string(i * 37 % 6000);
            ASSERT_EQ(insert_text(tree, key, 100000 + i), 1) << i;
        }
        for (int i = 0; i < static_cast<int>(loaded.size()); i += 3)
            ASSERT_EQ(delete_text(tree, loaded[static_cast<size_t>(i)].first, loaded[static_cast<size_t>(i)].second),
                      1);
        EXPECT_TRUE(TreeSound(tree));
        std::vector<Entry> before_close = walk();
        ASSERT_EQ(tree_close(tree), 1);
        tree = tree_open("C:\\T.IDX", nullptr);
        ASSERT_NE(tree, nullptr);
        EXPECT_TRUE(TreeSound(tree));
        EXPECT_TRUE(walk() == before_close);
        ASSERT_EQ(tree_close(tree), 1);
        ASSERT_EQ(tree_shutdown(), 1);
        dos_delete("C:\\T.IDX");
    }
}

TEST_F(TreeLoads, Load_KeyTooLongOrEmpty_FailsAndEndReportsIt) {
    open_new(512);
    TreeLoad* load = tree_load_begin(tree);
    ASSERT_NE(load, nullptr);
    std::string longest(512 - TREE_KEY_RESERVE + 1, 'x');
    EXPECT_EQ(tree_load_add(load, longest.data(), static_cast<int>(longest.size()), 1), -1);
    EXPECT_EQ(tree_status().kind, TREE_KEY_TOO_LONG);
    EXPECT_EQ(tree_load_add(load, "a", 1, 2), -1);  // the load stays failed
    EXPECT_EQ(tree_load_end(load), -1);
    EXPECT_TRUE(TreeSound(tree));
}
