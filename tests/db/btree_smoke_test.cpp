/*
 * Fills one tree with 3000 distinct keys in scrambled order, walks it, then empties it in the same
 * order, checking its structure at every fiftieth step.
 */
#include "tests/db/db_fixture.h"

struct Smoke : DriveFixture {};

TEST_F(Smoke, InsertWalkDelete_ManyKeys_Sound) {
    ASSERT_EQ(tree_pool_create(512, 8), 1);
    TreeCursor* c = tree_create("C:\\T.IDX", nullptr, 0);
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 3000; ++i) {
        // 7919 shares no factor with 3000, so the remainders hit each number below 3000 once: 0,
        // 1919, 838 and so on.
        std::string key = "key" + std::to_string((i * 7919) % 3000);
        ASSERT_EQ(insert_text(c, key, i), 1) << i << " kind " << tree_status().kind;
        if (i % 50 == 0) ASSERT_TRUE(TreeSound(c)) << i << "\n" << tree_dump(c);
    }
    ASSERT_TRUE(TreeSound(c));
    int n = 0;
    int32_t ref;
    while (tree_next(c, &ref) == 1) ++n;
    EXPECT_EQ(n, 3000);
    for (int i = 0; i < 3000; ++i) {
        std::string key = "key" + std::to_string((i * 7919) % 3000);
        ASSERT_EQ(delete_text(c, key, i), 1) << i << " kind " << tree_status().kind;
        if (i % 50 == 0) ASSERT_TRUE(TreeSound(c)) << i << "\n" << tree_dump(c);
    }
    ASSERT_TRUE(TreeSound(c));
    EXPECT_EQ(c->tree->header.root, 0);
    EXPECT_EQ(tree_close(c), 1);
}
