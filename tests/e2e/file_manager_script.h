// What the file manager's end-to-end tests share: drives A: and B: on
// temporary folders, the start of a run up to the list, the run of the
// program's start-up, the file manager on a filter, and its shutdown, and
// checks of the list's lines and bar.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"

#include "catalog/filter.h"

#include "app/shell.h"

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

// The list window is shown centred at row 4: its client area (one column
// of shadow and one of frame in) starts at column 15, row 5.
inline constexpr int LINE_COL = 15;
inline constexpr int FIRST_LINE_ROW = 5;
inline constexpr int LAST_LINE_ROW = 16;
inline constexpr int TITLE_ROW = 4;
inline constexpr uint8_t BAR_ATTRIBUTE = 0x3F;  // bright white on cyan
inline constexpr uint8_t ON_WHITE = 0xF0;
enum : uint8_t { BLACK = 0, BLUE = 1, GREEN = 2, RED = 4 };

// The 50 cells of a list line, as code page 437 bytes.
inline std::string line_text(int row) {
    std::string text;
    for (int col = LINE_COL; col < LINE_COL + 50; ++col) text += static_cast<char>(harness_cell_char(col, row));
    return text;
}

// The list line that starts with `start` (blank, name) has the attribute.
inline Script& expect_line(Script& s, const std::string& start, uint8_t attribute) {
    return s.check([start, attribute] {
        for (int row = FIRST_LINE_ROW; row <= LAST_LINE_ROW; ++row) {
            if (line_text(row).rfind(start, 0) != 0) continue;
            const uint8_t got = harness_cell_attribute(LINE_COL + 1, row);
            if (got != attribute)
                e2e_fail("line \"" + start + "\": attribute " + std::to_string(got) + ", expected " +
                         std::to_string(attribute));
            return;
        }
        e2e_fail("no line starts with \"" + start + "\":\n" + harness_screen_text());
    });
}

inline Script& expect_bar_on(Script& s, int bar_row, const std::string& start) {
    const int row = TITLE_ROW + bar_row;
    s.check([row, start] {
        if (line_text(row).rfind(start, 0) != 0) e2e_fail("bar row: \"" + line_text(row) + "\", expected " + start);
        if (harness_cell_attribute(LINE_COL + 1, row) != BAR_ATTRIBUTE)
            e2e_fail("no bar on row " + std::to_string(row));
    });
    return s;
}

inline Script& expect_filter(Script& s, const std::string& filter) {
    return s.check([filter] {
        if (directory_filter != filter) e2e_fail("directory filter " + directory_filter + ", expected " + filter);
    });
}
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
inline E2eResult run(const E2eSetup& setup, const std::string& filter, Script& s) {
    static std::string filter_of_run;
    filter_of_run = filter;
    E2eResult r = e2e_run(setup, s, [] {
        directory_filter = filter_of_run;
        return shell_file_manager_main();
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
    EXPECT_NE(r.console.find("Please remember to backup your data files"), std::string::npos);
    return r;
}

inline E2eResult run(const Drives& drives, const std::string& filter, Script& s) {
    return run(drives.setup, filter, s);
}
