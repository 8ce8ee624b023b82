// What the file manager's end-to-end tests share: drives A: and B: on
// temporary folders, the start of a run up to the list, and the run of the
// program's start-up, the file manager on a filter, and its shutdown.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/shell.h"
#include "catalog/filter.h"
#include "platform/keyboard.h"
#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

inline uint16_t fm_key(char c) { return key_word_for_char(static_cast<unsigned char>(c)); }

struct Drives {
    TempDir a, b;
    E2eSetup setup;
    Drives() {
        setup.drive_root[0] = a.path;
        setup.drive_root[1] = b.path;
    }
};

// The title screen's key and the sort menu's choice.
inline Script opened(char sort_letter = 'i') {
    Script s;
    s.expect_screen_contains("O N E   I N   A   S E R I E S");
    s.key(KEY_WORD_ENTER);
    s.expect_screen_contains("\u2524 Sort Selection \u251C");
    s.key(fm_key(sort_letter));
    return s;
}

// The file manager on the filter, to the end of the script; the program
// must have ended normally with every key used.
inline E2eResult run(const Drives& drives, const std::string& filter, Script& s) {
    static std::string filter_of_run;
    filter_of_run = filter;
    E2eResult r = e2e_run(drives.setup, s, [] {
        directory_filter = filter_of_run;
        return shell_file_manager_main();
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
    EXPECT_NE(r.console.find("Please remember to backup your data files"), std::string::npos);
    return r;
}
