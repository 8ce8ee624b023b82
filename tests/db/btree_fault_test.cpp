// Reads and writes that fail at the Nth call: no buffer claims a block it
// does not hold, a failed change changes nothing, and once the fault is gone
// the tree works on and is sound after a flush.
#include <set>

#include "db/blockfile_internal.h"

#include "tests/db/db_fixture.h"

namespace {

struct Faults : DriveFixture {
    // 37 and 1000 share no factor, so the numbers 0 to 199 used here give distinct keys in
    // scattered order: 27 gives entry999 and 28 gives entry36.
    std::string key(int i) { return "entry" + std::to_string(i * 37 % 1000); }

    ::testing::AssertionResult buffers_truthful() {
        std::string file = host_bytes("F.IDX");
        for (Buffer* b = tree_pool()->lru_end; b; b = b->toward_mru) {
            // A buffer without a file claims nothing, and a dirty one is expected to differ from
            // the file until it is written.
            if (b->file < 0 || b->dirty) continue;
            size_t at = static_cast<size_t>(b->block) * static_cast<size_t>(b->write_length);
            // The length test comes first, so a block past the end of the file counts as a
            // difference and memcmp stays inside the string.
            if (at + static_cast<size_t>(b->write_length) > file.size() ||
                std::memcmp(file.data() + at, b->data, static_cast<size_t>(b->write_length)) != 0)
                return ::testing::AssertionFailure()
                       << "clean buffer of block " << b->block << " differs from the file";
        }
        return ::testing::AssertionSuccess();
    }
};

}  // namespace

TEST_F(Faults, FailingAtNthCall_NoFalseBufferChangeAllOrNothingRecovers) {
    for (FaultKind kind : {FAULT_READ, FAULT_WRITE, FAULT_SEEK}) {
        for (int nth = 1; nth <= 60; nth += 3) {
            SCOPED_TRACE(std::to_string(kind) + " at call " + std::to_string(nth));
            // Only four buffers for a tree of 150 entries, so the changes below keep reading and
            // writing blocks and reach the armed call.
            ASSERT_EQ(tree_pool_create(128, 4), 1);
            TreeCursor* tree = tree_create("C:\\F.IDX", nullptr, 128);
            ASSERT_NE(tree, nullptr);
            std::set<std::pair<std::string, int>> model;
            for (int i = 0; i < 150; ++i) {
                ASSERT_EQ(insert_text(tree, key(i), i), 1);
                model.insert({key(i), i});
            }
            // Flushing before the fault is armed makes it strike during the changes, not while the
            // starting tree is written.
            ASSERT_EQ(tree_flush(tree), 1);
            fault_arm(kind, nth, kind == FAULT_WRITE ? DOSERR_WRITE_FAULT : DOSERR_READ_FAULT);
            int failures = 0;
            for (int i = 150; i < 190; ++i) {
                // Victims run 0, 3, up to 117, all among the first 150 entries, so a delete can
                // fail only because of the fault.
                int victim = (i - 150) * 3;
                // The model follows only the calls that report success, so a failed change that
                // still left a trace shows up in the final comparison.
                if (delete_text(tree, key(victim), victim) == 1) model.erase({key(victim), victim});
                else ++failures;
                if (insert_text(tree, key(i), i) == 1) model.insert({key(i), i});
                else ++failures;
            }
            // The checks below use the same file calls, so the fault has to be gone first.
            fault_clear_all();
            EXPECT_TRUE(buffers_truthful());
            // Changes that failed left the tree as it was.
            ASSERT_TRUE(TreeSound(tree));
            for (int i = 190; i < 200; ++i) {
                ASSERT_EQ(insert_text(tree, key(i), i), 1);
                model.insert({key(i), i});
            }
            ASSERT_EQ(tree_flush(tree), 1);
            EXPECT_TRUE(buffers_truthful());
            EXPECT_TRUE(TreeSound(tree));
            std::set<std::pair<std::string, int>> found;
            int32_t reference = 0;
            // The empty key sorts before every entry, which puts the cursor on the first one.
            tree_search(tree, "", 0);
            for (int state = tree_current(tree, &reference); state == 1; state = tree_next(tree, &reference))
                found.insert({current_key(tree), reference});
            EXPECT_EQ(found, model);
            // Only read faults must make a change fail; for write and seek faults no failure is
            // demanded.
            if (kind == FAULT_READ) {
                EXPECT_GT(failures, 0);
            }
            EXPECT_EQ(tree_shutdown(), 1);
        }
    }
}
