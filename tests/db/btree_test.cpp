/*
 * Checks the B-tree's rules one by one: what stands in the header and pages, what searches and
 * cursor moves return, and which edits are refused with which status kind. A test makes the buffer
 * pool first and then a tree file, through open_new or directly. Cursors opened on one file share
 * one tree, so edits through one are watched through another. The expected numbers follow from the
 * leaf layout: 16 bytes of page head, then 8 bytes per entry besides its key bytes.
 */
#include <cstring>
#include <map>

#include "tests/db/db_fixture.h"

namespace {

struct Trees : DriveFixture {
    TreeCursor* tree = nullptr;
    // Returns void because the ASSERT macros can only leave a void function. The pool must exist
    // before the tree, and a tree made without a comparison folds letter case.
    void open_new(int block_size = 512, KeyCompare compare = nullptr, int buffer_size = 512, int buffers = 8) {
        ASSERT_EQ(tree_pool_create(buffer_size, buffers), 1);
        tree = tree_create("C:\\T.IDX", compare, block_size);
        ASSERT_NE(tree, nullptr);
    }
    // Zero padding makes key order equal number order: key0000009 comes before key0000010. The
    // page arithmetic below relies on 3 + 7 = 10 bytes per key.
    std::string key10(int i) {
        char text[16];
        std::snprintf(text, sizeof text, "key%07d", i);
        return text;
    }
    const TreeHeader& header() const { return tree->tree->header; }
};

}  // namespace

TEST_F(Trees, Create_NewHeader_BlockSizeZerosCheckWordEqualsBlockSize) {
    open_new(512);
    std::string file = host_bytes("T.IDX");
    ASSERT_EQ(file.size(), 512u);
    // Low byte first: 0x00 0x02 is 0x0200, or 512. Bytes 24 and 25 repeat the same word.
    EXPECT_EQ(static_cast<uint8_t>(file[0]), 0x00);
    EXPECT_EQ(static_cast<uint8_t>(file[1]), 0x02);
    EXPECT_EQ(file.substr(2, 22), std::string(22, '\0'));
    EXPECT_EQ(static_cast<uint8_t>(file[24]), 0x00);
    EXPECT_EQ(static_cast<uint8_t>(file[25]), 0x02);
    EXPECT_EQ(file.substr(26), std::string(512 - 26, '\0'));
    ASSERT_EQ(insert_text(tree, "a", 1), 1);
    // Block 0 is the header, so the first leaf becomes block 1 and a root of 0 can stand for an
    // empty tree.
    EXPECT_EQ(header().root, 1);
    EXPECT_EQ(header().highest, 1);
}

TEST_F(Trees, Create_BlockSizeRules) {
    ASSERT_EQ(tree_pool_create(512, 4), 1);
    // 10 is raised to 38, the smallest block; 513 is refused below, being one byte more than a
    // pool buffer holds.
    struct Case {
        int asked;
        int made;
    } cases[] = {{0, 512}, {10, 38}, {38, 38}, {200, 200}, {512, 512}};
    for (const Case& c : cases) {
        TreeCursor* cursor = tree_create("C:\\S.IDX", nullptr, c.asked);
        ASSERT_NE(cursor, nullptr) << c.asked;
        EXPECT_EQ(tree_close(cursor), 1);
        EXPECT_EQ(tree_block_size("C:\\S.IDX"), c.made) << c.asked;
    }
    EXPECT_EQ(tree_create("C:\\S.IDX", nullptr, 513), nullptr);
    EXPECT_EQ(tree_status().kind, TREE_BLOCK_TOO_LARGE);
}

TEST_F(Trees, EmptyTree_SearchNextPrevLast_States) {
    open_new();
    EXPECT_EQ(tree_search(tree, "x", 1), TREE_AFTER_LAST);
    TreeCursor* fresh = tree_open("C:\\T.IDX", nullptr);
    int32_t reference;
    EXPECT_EQ(tree_next(fresh, &reference), TREE_AFTER_LAST);
    TreeCursor* other = tree_open("C:\\t.idx", nullptr);  // the same file, whatever the case
    EXPECT_EQ(other->tree, tree->tree);
    EXPECT_EQ(tree_prev(other, &reference), TREE_BEFORE_FIRST);
    EXPECT_EQ(tree_last(other), TREE_BEFORE_FIRST);
    EXPECT_EQ(tree_current(other, &reference), TREE_BEFORE_FIRST);
    // An empty tree reports its own kind; a missing entry in a filled tree gives TREE_NO_ENTRY
    // instead.
    EXPECT_EQ(tree_delete(tree, "x", 1, 0), -1);
    EXPECT_EQ(tree_status().kind, TREE_EMPTY);
    EXPECT_EQ(tree->tree->open_count, 3);
}

TEST_F(Trees, Search_FoldingAndBinary_TableOfResults) {
    // In binary, 'A' is 0x41 and 'a' is 0x61, so seeking ABC stops at the larger abc, while
    // seeking abc runs past ABC. '[' and '{' also differ by 0x20, as a letter's two cases do, yet
    // must not match.
    struct Case {
        KeyCompare compare;
        const char* stored;
        const char* sought;
        int result;
        const char* lands_on;
    } cases[] = {
        {key_compare_folding, "abc", "ABC", TREE_FOUND, "abc"},
        {key_compare_binary, "abc", "ABC", TREE_NEAREST, "abc"},
        {key_compare_binary, "ABC", "abc", TREE_AFTER_LAST, ""},
        {key_compare_folding, "abcdef", "abc", TREE_NEAREST, "abcdef"},  // a proper prefix is smaller
        {key_compare_folding, "a[", "A{", TREE_AFTER_LAST, ""},          // only letters fold
    };
    ASSERT_EQ(tree_pool_create(512, 6), 1);
    for (const Case& c : cases) {
        TreeCursor* cursor = tree_create("C:\\F.IDX", c.compare, 0);
        ASSERT_EQ(insert_text(cursor, c.stored, 5), 1);
        EXPECT_EQ(tree_search(cursor, c.sought, static_cast<int>(std::strlen(c.sought))), c.result) << c.sought;
        if (c.result > 0) {
            EXPECT_EQ(current_key(cursor), c.lands_on);
        }
        tree_close(cursor);
    }
}

TEST_F(Trees, Search_EqualKeys_FirstWithReferenceNotNegative) {
    open_new();
    // Entries with equal keys are ordered by reference, negative ones first. The plain search
    // lands as if it sought reference 0, so it passes -3 and -1.
    for (int32_t reference : {-3, -1, 0, 4, 9}) ASSERT_EQ(insert_text(tree, "dup", reference), 1);
    int32_t reference = 0;
    EXPECT_EQ(tree_search(tree, "dup", 3), TREE_FOUND);
    EXPECT_EQ(tree_current(tree, &reference), 1);
    EXPECT_EQ(reference, 0);
    int32_t found = 0;
    EXPECT_EQ(tree_search_exact(tree, "dup", 3, 5, &found), TREE_NEAREST);
    EXPECT_EQ(found, 9);
    EXPECT_EQ(tree_search_exact(tree, "DUP", 3, -3, &found), TREE_FOUND);
    EXPECT_EQ(found, -3);
}

TEST_F(Trees, Insert_AbcThenABC_SharesKeyBytesOrRefusedWithoutDuplicates) {
    open_new();
    ASSERT_EQ(insert_text(tree, "abc", 1), 1);
    // With folding, ABC equals the stored abc, so its entry points at the same key bytes and reads
    // back as abc. The heap, which grows down from the block's end, therefore takes 3 bytes and
    // not 6.
    ASSERT_EQ(insert_text(tree, "ABC", 2), 1);
    int32_t reference;
    tree_next(tree, &reference);
    EXPECT_EQ(tree_next(tree, &reference), 1);
    EXPECT_EQ(reference, 2);
    EXPECT_EQ(current_key(tree), "abc");
    uint8_t* page = block_fix(tree->tree->file, header().root);
    EXPECT_EQ(get_u16(page + PG_DIRECTORY), get_u16(page + PG_DIRECTORY + LEAF_ENTRY_BYTES));
    EXPECT_EQ(get_u16(page + PG_HEAP), 512 - 3);
    block_release(page, RELEASE_CLEAN);
    EXPECT_EQ(insert_text(tree, "Abc", 3, false), -1);
    EXPECT_EQ(tree_status().kind, TREE_DUPLICATE_KEY);
    EXPECT_EQ(insert_text(tree, "abc", 1, true), -1);
    EXPECT_EQ(tree_status().kind, TREE_DUPLICATE_ENTRY);
    EXPECT_TRUE(TreeSound(tree));
}

TEST_F(Trees, Insert_27TenByteKeysFillRootLeaf_28thSplitsAndGrows) {
    open_new();
    // An entry takes 10 + 8 = 18 bytes. Of the 512 - 16 = 496 available, 27 entries use 486, and
    // the 10 left cannot take a 28th.
    for (int i = 0; i < 27; ++i) ASSERT_EQ(insert_text(tree, key10(i), i), 1);
    EXPECT_EQ(header().height, 1);
    uint8_t* page = block_fix(tree->tree->file, header().root);
    EXPECT_EQ(get_i16(page + PG_COUNT), 27);
    EXPECT_EQ(get_u16(page + PG_HEAP) - PG_DIRECTORY - 27 * LEAF_ENTRY_BYTES, 10);  // 486 of 496 bytes used
    block_release(page, RELEASE_CLEAN);
    ASSERT_EQ(insert_text(tree, key10(27), 27), 1);
    EXPECT_EQ(header().height, 2);
    EXPECT_EQ(header().highest, 3);
    EXPECT_NE(header().first_leaf, header().last_leaf);
    EXPECT_TRUE(TreeSound(tree));
}

TEST_F(Trees, Insert_LongestKeyAcceptedOneMoreRefused) {
    // The longest key is the block size less 28, as in 512 - 28 = 484; the last case shows that a
    // larger buffer does not raise it.
    struct Case {
        int block_size;
        int buffer_size;
        int longest;
    } cases[] = {{512, 512, 484}, {38, 38, 10}, {128, 512, 100}};
    for (const Case& c : cases) {
        ASSERT_EQ(tree_pool_create(c.buffer_size, 4), 1);
        TreeCursor* cursor = tree_create("C:\\L.IDX", nullptr, c.block_size);
        // A leaf holds just one such key, since 484 + 8 = 492 of 496 bytes, so six keys force
        // splits with keys of full length.
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(insert_text(cursor, std::string(static_cast<size_t>(c.longest), static_cast<char>('a' + i)), i),
                      1);
        EXPECT_EQ(insert_text(cursor, std::string(static_cast<size_t>(c.longest + 1), 'z'), 9), -1);
        EXPECT_EQ(tree_status().kind, TREE_KEY_TOO_LONG);
        EXPECT_EQ(insert_text(cursor, "", 9), -1);
        EXPECT_TRUE(TreeSound(cursor)) << c.block_size;
        ASSERT_EQ(tree_shutdown(), 1);
    }
}

TEST_F(Trees, Delete_UnderCursorAndLast_CursorFollows) {
    open_new();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(insert_text(tree, key10(i), i), 1);
    TreeCursor* walker = tree_open("C:\\T.IDX", nullptr);
    ASSERT_EQ(tree_search(walker, key10(40).data(), 10), TREE_FOUND);
    tree_mark(walker);
    // The delete goes through another cursor, yet walker and its mark both slide to the following
    // entry, 41.
    ASSERT_EQ(delete_text(tree, key10(40), 40), 1);
    EXPECT_EQ(current_key(walker), key10(41));
    int32_t reference;
    EXPECT_EQ(tree_goto_mark(walker, &reference), 1);
    EXPECT_EQ(reference, 41);
    ASSERT_EQ(tree_last(walker), 1);
    ASSERT_EQ(delete_text(tree, key10(99), 99), 1);
    EXPECT_EQ(tree_current(walker, &reference), TREE_AFTER_LAST);
    EXPECT_EQ(delete_text(tree, key10(99), 99), -1);
    EXPECT_EQ(tree_status().kind, TREE_NO_ENTRY);
}

TEST_F(Trees, DeleteEverything_RootZero_FreedPagesReused) {
    open_new(128);
    // A leaf of 128 bytes has room for (128 - 16) / 18 = 6 entries, so 300 keys need at least 50
    // leaves and more than two levels.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(insert_text(tree, key10(i), i), 1);
    int32_t highest = header().highest;
    ASSERT_GT(header().height, 2);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(delete_text(tree, key10(i), i), 1);
    EXPECT_EQ(header().root, 0);
    EXPECT_EQ(header().height, 0);
    EXPECT_EQ(header().first_leaf, 0);
    EXPECT_EQ(header().last_leaf, 0);
    EXPECT_NE(header().free_head, 0);
    // Emptied pages go to the free list and the file does not shrink, so highest stays. Repeating
    // the same inserts then needs no page beyond it.
    EXPECT_EQ(header().highest, highest);
    EXPECT_TRUE(TreeSound(tree));
    for (int i = 0; i < 300; ++i) ASSERT_EQ(insert_text(tree, key10(i), i), 1);
    EXPECT_EQ(header().highest, highest);
    EXPECT_TRUE(TreeSound(tree));
    // Buffered pages must be written out before the host file is measured; the + 1 below counts
    // the header block.
    ASSERT_EQ(tree_flush(tree), 1);
    EXPECT_EQ(host_bytes("T.IDX").size(), static_cast<size_t>(highest + 1) * 128);
}

TEST_F(Trees, Insert_LastEntryMovesToRightNeighbour_CursorStaysOnIt) {
    open_new();
    // Two leaves under one root; make room on the right, fill the left.
    for (int i = 0; i < 28; ++i) ASSERT_EQ(insert_text(tree, key10(i * 10), i), 1);
    // Removes the keys 270 down to 210, leaving the right leaf space to take entries from the
    // left.
    for (int i = 27; i > 20; --i) ASSERT_EQ(delete_text(tree, key10(i * 10), i), 1);
    int32_t left_leaf = header().first_leaf;
    int added = 0;
    // Keys 1, 11, 21 and so on fall between the multiples of ten at the low end, so they fill the
    // left leaf. The loop stops once a further 10 + 8 = 18 bytes would not fit.
    for (int i = 1; added < 30; i += 10, ++added) {
        uint8_t* page = block_fix(tree->tree->file, left_leaf);
        int free_bytes = get_u16(page + PG_HEAP) - PG_DIRECTORY - get_i16(page + PG_COUNT) * LEAF_ENTRY_BYTES;
        block_release(page, RELEASE_CLEAN);
        if (free_bytes < 18) break;
        ASSERT_EQ(insert_text(tree, key10(i), 1000 + i), 1);
    }
    ASSERT_EQ(header().first_leaf, left_leaf);
    TreeCursor* watcher = tree_open("C:\\T.IDX", nullptr);
    ASSERT_EQ(tree_search(watcher, key10(0).data(), 10), TREE_FOUND);
    while (watcher->page == left_leaf) tree_next(watcher, nullptr);
    tree_prev(watcher, nullptr);  // the left leaf's last entry
    std::string watched = current_key(watcher);
    tree_mark(watcher);
    // Key 2 belongs in the full left leaf, which passes its tail to the right neighbour without a
    // new level. Cursor and mark must both follow their entry to its new page.
    ASSERT_EQ(insert_text(tree, key10(2), 2), 1);
    EXPECT_EQ(header().height, 2);
    EXPECT_NE(watcher->page, left_leaf);
    EXPECT_EQ(current_key(watcher), watched);
    int32_t reference;
    EXPECT_EQ(tree_goto_mark(watcher, &reference), 1);
    EXPECT_EQ(current_key(watcher), watched);
    EXPECT_TRUE(TreeSound(tree));
}

TEST_F(Trees, GotoMark_NeverMarked_Kind22CursorUnmoved) {
    open_new();
    insert_text(tree, "a", 1);
    insert_text(tree, "b", 2);
    tree_search(tree, "b", 1);
    int32_t reference;
    // A failed goto must leave the cursor where the search put it.
    EXPECT_EQ(tree_goto_mark(tree, &reference), -1);
    EXPECT_EQ(tree_status().kind, TREE_NO_MARK);
    EXPECT_EQ(current_key(tree), "b");
}

TEST_F(Trees, Replace_KeepsOrderAndDuplicateRules) {
    open_new();
    insert_text(tree, "a", 1);
    insert_text(tree, "b", 2);
    insert_text(tree, "c", 3);
    EXPECT_EQ(tree_replace(tree, "b", 1, 2, "b", 1, 7, false), 1);  // its own key is no duplicate
    // Each refusal leaves b with reference 7 in place, so later calls can name it again.
    EXPECT_EQ(tree_replace(tree, "b", 1, 7, "c", 1, 4, false), -1);
    EXPECT_EQ(tree_status().kind, TREE_DUPLICATE_KEY);
    EXPECT_EQ(tree_replace(tree, "b", 1, 7, "c", 1, 3, true), -1);
    EXPECT_EQ(tree_status().kind, TREE_DUPLICATE_ENTRY);
    EXPECT_EQ(tree_replace(tree, "x", 1, 7, "y", 1, 3, true), -1);
    EXPECT_EQ(tree_status().kind, TREE_NO_ENTRY);
    EXPECT_EQ(tree_replace(tree, "b", 1, 7, "d", 1, 0, false), 1);
    // No call here has placed the cursor, so the walk starts at the first entry; the former b now
    // follows c as d.
    std::string order;
    while (tree_next(tree, nullptr) == 1) order += current_key(tree);
    EXPECT_EQ(order, "acd");
}

TEST_F(Trees, DuplicatesRule_EqualKeyInNeighbourLeaf_Refused) {
    // A leaf has 64 - 16 = 48 bytes, room for two 18-byte entries, so an equal key often lies in
    // the neighbour page. Reference 9 sorts after the stored 5 and 1 before it, covering both
    // sides.
    open_new(64);
    for (int i = 0; i < 60; ++i) ASSERT_EQ(insert_text(tree, key10(i), 5), 1);
    // Every key at a leaf edge, with a reference that lands next to it.
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(insert_text(tree, key10(i), 9, false), -1) << i;
        EXPECT_EQ(insert_text(tree, key10(i), 1, false), -1) << i;
    }
    EXPECT_TRUE(TreeSound(tree));
}

TEST_F(Trees, Handles_StaleCursorAndOpenPath_Refused) {
    open_new();
    TreeCursor* second = tree_open("C:\\T.IDX", nullptr);
    EXPECT_EQ(tree_create("C:\\T.IDX", nullptr, 0), nullptr);  // in use
    EXPECT_EQ(tree_close(second), 1);
    EXPECT_EQ(tree_next(second, nullptr), -1);
    EXPECT_EQ(tree_status().kind, TREE_NOT_LIVE_CURSOR);
    EXPECT_EQ(tree_close(second), -1);
    EXPECT_EQ(insert_text(tree, "a", 1), 1);
}

TEST_F(Trees, WrongCheckWord_OpenRefusedKind12BlockSizeMinusOne) {
    open_new();
    // The tree is closed before its file is changed on the host. The flip turns the check word
    // 0x0200 into 0x0201, which no longer matches the block size.
    tree_close(tree);
    std::string file = host_bytes("T.IDX");
    file[24] ^= 1;
    dir.write_file("T.IDX", file);
    EXPECT_EQ(tree_open("C:\\T.IDX", nullptr), nullptr);
    EXPECT_EQ(tree_status().kind, TREE_BAD_CHECK_WORD);
    EXPECT_EQ(tree_block_size("C:\\T.IDX"), -1);
    EXPECT_EQ(tree_status().kind, TREE_BAD_CHECK_WORD);
}

// One file holds keys written through both comparisons.  Entries a folding
// change moves to a neighbour page keep their own bytes, even next to an entry
// that folds equal to them (kX and kx, written through the binary cursor).
TEST_F(Trees, Insert_FoldingChangeMovesFoldEqualEntry_KeyBytesKept) {
    struct Case {
        const char* name;
        char binary_lead;   // binary inserts of "k<lead>NN" on the other side
        char folding_lead;  // then folding inserts of "k<lead>NN"
    };
    const Case cases[] = {{"moved to the right neighbour", 'z', '0'}, {"moved to the left neighbour", '0', 'z'}};
    auto filler = [](char lead, int n) {
        return std::string{'k', lead, static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
    };
    for (const Case& c : cases) {
        // A filler takes 4 + 8 = 12 of a leaf's 48 bytes, so 0 to 7 of them shift where kX and kx
        // lie when entries move.
        for (int others = 0; others < 8; ++others) {
            SCOPED_TRACE(std::string(c.name) + ", binary fillers " + std::to_string(others));
            open_new(64, key_compare_binary);
            TreeCursor* folding = tree_open("C:\\T.IDX", key_compare_folding);
            ASSERT_NE(folding, nullptr);
            // Both comparisons must agree on the order in a shared file: X is 0x58 and x is 0x78
            // in binary, and when folded the references 1 and 2 decide.
            ASSERT_EQ(insert_text(tree, "kX", 1), 1);
            ASSERT_EQ(insert_text(tree, "kx", 2), 1);
            for (int n = 0; n < others; ++n) ASSERT_EQ(insert_text(tree, filler(c.binary_lead, n), 100 + n), 1);
            for (int n = 0; n < 12; ++n) {
                ASSERT_EQ(insert_text(folding, filler(c.folding_lead, n), 200 + n), 1);
                // Every entry read back through the binary cursor.
                std::map<int32_t, std::string> keys;
                // A key of length 0 sorts below every stored key, so the search restarts at the
                // first entry.
                uint8_t nothing = 0;
                int32_t reference = 0;
                for (int state = tree_search(tree, &nothing, 0);
                     state == TREE_FOUND || state == TREE_NEAREST || state == 1; state = tree_next(tree, &reference)) {
                    ASSERT_EQ(tree_current(tree, &reference), 1);
                    keys[reference] = current_key(tree);
                }
                ASSERT_EQ(keys[1], "kX") << "after folding insert " << n << "\n" << tree_dump(tree);
                ASSERT_EQ(keys[2], "kx") << "after folding insert " << n << "\n" << tree_dump(tree);
            }
            EXPECT_TRUE(TreeSound(folding));
            tree_shutdown();
        }
    }
}
