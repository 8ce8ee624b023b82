// Damaged index files give failure codes: never a crash, a hang, or a read
// outside a buffer.  Also replays the fuzz corpus.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fuzz/tree_fuzz_entry.h"
#include "tests/db/db_fixture.h"
#include "tests/support/source_dir.h"

namespace {

// Both the block size healthy() creates the tree with and the factor page_at() multiplies by, so
// the two cannot drift apart.
constexpr int B = 64;

struct Damage : DriveFixture {
    // A tree of several levels with a free list, as file bytes.
    std::string healthy() {
        // The pool's buffers may be larger than the tree's blocks: 1024 bytes here against blocks
        // of 64.
        EXPECT_EQ(tree_pool_create(1024, 6), 1);
        TreeCursor* cursor = tree_create("C:\\D.IDX", nullptr, B);
        for (int i = 0; i < 200; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "key%07d", i);
            insert_text(cursor, key, i);
        }
        // Removing 40 neighbouring keys empties whole pages, which gives free_list_cycle a free
        // page to damage. 160 entries remain.
        for (int i = 50; i < 90; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "key%07d", i);
            delete_text(cursor, key, i);
        }
        EXPECT_EQ(tree_close(cursor), 1);
        // The pool goes down here because each round of the mutation test creates its own.
        tree_shutdown();
        return host_bytes("D.IDX");
    }
};

int32_t field(const std::string& f, int at) { return get_i32(reinterpret_cast<const uint8_t*>(f.data()) + at); }
void set32(std::string& f, int at, int32_t value) { put_i32(reinterpret_cast<uint8_t*>(f.data()) + at, value); }
void set16(std::string& f, int at, uint32_t value) { put_u16(reinterpret_cast<uint8_t*>(f.data()) + at, value); }
// Recomputes the header's check word after a header field was changed on purpose. Without it
// tree_open would refuse the file for the check word alone, and the changed field would not be
// tested. Call it after the last header change; damage inside a page needs no seal.
void seal(std::string& f) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(f.data());
    put_u16(bytes + HDR_CHECK, header_check_word(bytes));
}
// Byte offset of a page: page 3 starts at 3 * 64 = 192. Offset 0 belongs to the header, which is
// why the HDR_ fields are read without it.
int page_at(int32_t page) { return page * B; }

struct Mutation {
    const char* name;
    std::function<void(std::string&)> apply;
    // True when tree_open itself must refuse the file. Otherwise the open must succeed and
    // tree_verify must find the damage.
    bool open_fails;
};

std::vector<Mutation> mutations() {
    return {
        {"truncated", [](std::string& f) { f.resize(f.size() / 2); }, false},
        {"wrong_check_word", [](std::string& f) { f[HDR_CHECK] ^= 0x10; }, true},
        {"root_outside_file",
         [](std::string& f) {
             set32(f, HDR_ROOT, field(f, HDR_HIGHEST) + 7);
             seal(f);
         },
         true},
        {"block_size_tiny",
         [](std::string& f) {
             set16(f, HDR_BLOCK_SIZE, 8);
             seal(f);
         },
         true},
        {"height_too_big",
         [](std::string& f) {
             // field() reads 32 bits but the height has 16, so the mask drops the neighbouring
             // bits before the sum. A height of 3 is written back as 4.
             set16(f, HDR_HEIGHT, static_cast<uint32_t>(field(f, HDR_HEIGHT) & 0xFFFF) + 1);
             seal(f);
         },
         false},
        {"height_too_small",
         [](std::string& f) {
             set16(f, HDR_HEIGHT, static_cast<uint32_t>(field(f, HDR_HEIGHT) & 0xFFFF) - 1);
             seal(f);
         },
         false},
        {"root_child_is_itself",
         [](std::string& f) { set32(f, page_at(field(f, HDR_ROOT)) + PG_KIND, field(f, HDR_ROOT)); }, false},
        {"child_zero", [](std::string& f) { set32(f, page_at(field(f, HDR_ROOT)) + PG_DIRECTORY + DIR_CHILD, 0); },
         false},
        {"child_outside_file",
         [](std::string& f) { set32(f, page_at(field(f, HDR_ROOT)) + PG_DIRECTORY + DIR_CHILD, 9999); }, false},
        {"leaf_next_is_itself",
         [](std::string& f) {
             // A walk that only followed the next links would stay in this leaf for good.
             int32_t p = field(f, HDR_FIRST_LEAF);
             set32(f, page_at(p) + PG_NEXT, p);
         },
         false},
        {"leaf_chain_cycle",
         [](std::string& f) {
             // Both ends of the loop are set, so the first and last leaf still point at each other
             // consistently. Comparing neighbouring links is not enough to notice this cycle.
             int32_t first = field(f, HDR_FIRST_LEAF), last = field(f, HDR_LAST_LEAF);
             set32(f, page_at(last) + PG_NEXT, first);
             set32(f, page_at(first) + PG_PREV, last);
         },
         false},
        {"key_offset_outside",
         [](std::string& f) { set16(f, page_at(field(f, HDR_FIRST_LEAF)) + PG_DIRECTORY, B - 2); }, false},
        {"key_length_huge",
         [](std::string& f) { set16(f, page_at(field(f, HDR_FIRST_LEAF)) + PG_DIRECTORY + DIR_KEY_LENGTH, 0xFFFF); },
         false},
        {"count_huge", [](std::string& f) { set16(f, page_at(field(f, HDR_ROOT)) + PG_COUNT, 0x7FFF); }, false},
        {"count_negative", [](std::string& f) { set16(f, page_at(field(f, HDR_FIRST_LEAF)) + PG_COUNT, 0xFFFF); },
         false},
        {"heap_start_outside", [](std::string& f) { set16(f, page_at(field(f, HDR_FIRST_LEAF)) + PG_HEAP, B + 40); },
         false},
        {"free_list_cycle",
         [](std::string& f) {
             int32_t p = field(f, HDR_FREE_HEAD);
             set32(f, page_at(p) + PG_PREV, p);
         },
         false},
        {"free_page_in_use",
         [](std::string& f) {
             // The head of the free list now names a page that still holds entries. Taking it for
             // a new page would overwrite the first leaf.
             set32(f, HDR_FREE_HEAD, field(f, HDR_FIRST_LEAF));
             seal(f);
         },
         false},
        {"leaf_marked_free", [](std::string& f) { set32(f, page_at(field(f, HDR_LAST_LEAF)) + PG_KIND, 0); }, false},
    };
}

}  // namespace

TEST_F(Damage, EveryMutation_FailureCodeNoCrashNoHang) {
    const std::string good = healthy();
    for (const Mutation& m : mutations()) {
        SCOPED_TRACE(m.name);
        // Each mutation starts from a fresh copy, so damage does not add up between rounds.
        std::string bad = good;
        m.apply(bad);
        dir.write_file("D.IDX", bad);
        ASSERT_EQ(tree_pool_create(1024, 6), 1);
        TreeCursor* cursor = tree_open("C:\\D.IDX", nullptr);
        if (m.open_fails) {
            EXPECT_EQ(cursor, nullptr);
        } else {
            ASSERT_NE(cursor, nullptr) << tree_status().kind;
            EXPECT_EQ(tree_verify(cursor), -1);
            EXPECT_EQ(tree_status().kind, TREE_DAMAGED);
            // Walking ends, with the end of the tree or a failure.
            int result = 1, steps = 0;
            while (result == 1 && steps < 100000) result = tree_next(cursor, nullptr), ++steps;
            // The healthy tree holds 160 entries, so reaching this bound means the walk is going
            // round in a loop.
            EXPECT_LT(steps, 100000);
            // These keys, key0000100 to key0000199, exist already, but with references 100 higher,
            // so each insert is a new entry among old ones. The results go unchecked because a
            // damaged tree may accept or refuse them.
            for (int i = 0; i < 100; ++i) insert_text(cursor, "key0000" + std::to_string(100 + i), i);
            tree_close(cursor);
        }
        tree_shutdown();
        // Runs after the shutdown, so the fuzz entry starts without a pool made by the test, just
        // as in the corpus replay below.
        tree_fuzz_one(dir.path, reinterpret_cast<const uint8_t*>(bad.data()), bad.size());
    }
}

TEST_F(Damage, FuzzCorpus_EveryFileReplays) {
    std::filesystem::path corpus = std::filesystem::path(source_dir()) / "fuzz" / "corpus" / "tree";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this line from being parsed as a
        // function declaration.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        tree_fuzz_one(dir.path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++files;
    }
    // An empty corpus folder would otherwise pass without replaying anything.
    EXPECT_GT(files, 0);
}

// ZORBEL_WRITE_CORPUS=<folder> writes the seed files of the fuzz corpus.
TEST_F(Damage, SeedCorpus_WrittenOnDemand) {
    const char* target = std::getenv("ZORBEL_WRITE_CORPUS");
    if (!target) GTEST_SKIP();
    const std::string good = healthy();
    auto save = [&](const std::string& name, const std::string& bytes) {
        // The target folder must exist already, since an ofstream creates files but not folders.
        std::ofstream(std::filesystem::path(target) / name, std::ios::binary) << bytes;
    };
    save("healthy_b64", good);
    for (const Mutation& m : mutations()) {
        std::string bad = good;
        m.apply(bad);
        save(m.name, bad);
    }
}
