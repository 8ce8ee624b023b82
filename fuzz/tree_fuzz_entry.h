// One fuzz run: the bytes become an index file on drive C:, which is then
// opened, verified, searched, walked both ways, changed and closed.  Every
// call must come back with a result; damage gives failure codes.  Shared by
// the libFuzzer target (fuzz/tree_fuzz.cpp) and the test that replays the
// corpus (tests/db/btree_damage_test.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/dos/dos.h"
#include "platform/host/platform.h"

#include "db/btree.h"

inline void tree_fuzz_one(const std::string& folder, const uint8_t* data, size_t size) {
    PlatformSettings settings;
    settings.drive_root[2] = folder;
    platform_use_settings(settings);
    int handle = -1;
    size_t done = 0;
    if (dos_create("C:\\FUZZ.IDX", 0, &handle) != DOSERR_NONE) return;
    dos_write(handle, data, size, &done);
    dos_close(handle);
    tree_block_size("C:\\FUZZ.IDX");
    if (tree_pool_create(1024, 6) != 1) return;
    TreeCursor* cursor = tree_open("C:\\FUZZ.IDX", size % 2 ? key_compare_binary : nullptr);
    TreeCursor* other = cursor ? tree_open("C:\\FUZZ.IDX", nullptr) : nullptr;
    if (cursor && other) {
        tree_verify(cursor);
        int32_t reference = 0;
        const char* probes[] = {"a", "m", "key0000050", "\xff\xff", "ZZZZ"};
        for (const char* probe : probes)
            tree_search(cursor, probe, static_cast<int>(std::char_traits<char>::length(probe)));
        char key[1100];
        for (int steps = 0; steps < 20000 && tree_next(cursor, &reference) == 1; ++steps)
            tree_read_key(cursor, key, sizeof key);
        for (int steps = 0; steps < 20000 && tree_prev(other, &reference) == 1; ++steps)
            tree_read_key(other, key, sizeof key);
        tree_last(cursor);
        tree_mark(cursor);
        for (int i = 0; i < 40; ++i) {
            char text[24];
            int length = std::snprintf(text, sizeof text, "k%02x%d", i < static_cast<int>(size) ? data[i] : i, i);
            tree_insert(cursor, text, length, i, i % 3 != 0);
            if (i % 4 == 1) tree_delete(other, text, length, i - 1);
            if (i % 7 == 3) tree_replace(cursor, text, length, i, "moved", 5, i, true);
        }
        tree_goto_mark(cursor, &reference);
        tree_search(other, "k", 1);
        for (int i = 0; i < 30; ++i) {
            int length = 0;
            tree_key_length(other, &length);
            int32_t found = 0;
            if (tree_next(other, &found) == 1 && i % 2) tree_delete(cursor, "k", 1, found);
        }
        tree_verify(cursor);
    }
    if (other) tree_close(other);
    if (cursor) tree_close(cursor);
    tree_shutdown();
}
