// A drive C: on a temporary folder, the engine's pool, and helpers to look
// into tree files.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/host/fault.h"
#include "platform/host/platform.h"

#include "db/blockfile.h"
#include "db/btree.h"
#include "db/btree_internal.h"

#include "tests/support/drive_fixture.h"

struct DriveFixture : TempDriveFixture {
    void TearDown() override {
        // The pool is shut down here only if the test left one standing, so a test may call
        // tree_shutdown itself.
        TempDriveFixture::TearDown();
        if (tree_pool_exists()) tree_shutdown();
    }
    std::string host_bytes(const std::string& name) const { return dir.read_file(name); }
};

// Fails the test with the checker's description when the tree is unsound.
inline ::testing::AssertionResult TreeSound(TreeCursor* cursor) {
    std::string problem;
    if (tree_check(cursor, &problem)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problem;
}

inline std::string current_key(TreeCursor* cursor) {
    char buffer[1100];
    int length = 0;
    if (tree_key_length(cursor, &length) != 1) return "<none>";
    tree_read_key(cursor, buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(length));
}

// The length goes along separately, so the key carries no terminator into the tree; an empty
// string is passed with length 0.
inline int insert_text(TreeCursor* cursor, const std::string& key, int32_t reference, bool duplicates = true) {
    return tree_insert(cursor, key.data(), static_cast<int>(key.size()), reference, duplicates);
}

inline int delete_text(TreeCursor* cursor, const std::string& key, int32_t reference) {
    return tree_delete(cursor, key.data(), static_cast<int>(key.size()), reference);
}

// The pages of a tree as text, for failure messages.
inline std::string tree_dump(TreeCursor* cursor) {
    TreeFile* tree = cursor->tree;
    std::string out =
        "root " + std::to_string(tree->header.root) + " height " + std::to_string(tree->header.height) + "\n";
    // Pages come in the order of their numbers, not of their keys; to follow key order, use the
    // printed prev, next and child numbers.
    for (int32_t page = 1; page <= tree->header.highest; ++page) {
        uint8_t* data = block_fix(tree->file, page);
        if (!data) continue;
        PageView view;
        int kind = page_validate(data, tree->header, -1, &view);
        out += std::to_string(page) + ": ";
        // The view can't be relied on when validation fails, so such a page shows only its first
        // 32-bit integer.
        if (kind != TREE_OK) {
            out += "kind0=" + std::to_string(get_i32(data)) + "\n";
        } else {
            out += (view.leaf ? "leaf" : "int lm=" + std::to_string(view.leftmost())) +
                   " prev=" + std::to_string(view.prev()) + " next=" + std::to_string(view.next()) + " |";
            for (int s = 0; s < view.count; ++s) {
                // An entry reads key/reference, and an interior page adds its child: "ab/7" in a
                // leaf, "ab/7>3" above it.
                out += " " + std::string(reinterpret_cast<const char*>(view.key(s)), view.key_length(s)) + "/" +
                       std::to_string(view.reference(s));
                if (!view.leaf) out += ">" + std::to_string(view.child(s));
            }
            out += "\n";
        }
        // Balances the block_fix above; the page was only read, hence clean. A page that could not
        // be fixed has been skipped before this.
        block_release(data, RELEASE_CLEAN);
    }
    return out;
}
