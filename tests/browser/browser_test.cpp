// The browser's command loop on a catalogue of its own: stepping with Next
// from the first entry and Previous from the last (End) shows every entry of
// the browsed kind exactly once, in the index's order, past runs of the
// other kind, on a mixed catalogue (files between and before diskettes, files
// whose diskette is missing, empty and differently cased keys, lower-case
// markers); the edit's keys move between the fields in their order; the
// print menu that cannot be made says so; a read that fails under a command
// is reported and leaves the catalogue as it was.
#include "browser/browser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/host/fault.h"
#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"

#include "ui/screen.h"
#include "ui/window.h"

#include "db/dbcheck.h"

#include "catalog/store.h"

#include "screens/catalog.h"
#include "screens/windows.h"

#include "tests/support/catalog_records.h"
#include "tests/support/temp_dir.h"

namespace {

using S = std::string;

std::vector<CatalogValues> mixed_catalog() {
    std::mt19937 random(7);
    const char* categories[] = {"", "games", "GAMES", "Tools", "tools2", "Zed"};
    const char* names[] = {"A.TXT", "b.txt", "C.COM", "a.txt", "ZZ.DAT", "MID"};
    std::vector<CatalogValues> records;
    for (int d = 0; d < 40; ++d) {
        const S disk = std::to_string(random() % 30), tray = std::to_string(random() % 3);
        const bool detail = random() % 3 != 0;
        if (d % 7 != 3) {  // now and then a diskette whose header is missing
            CatalogValues h = catalog_header(disk, tray, detail ? "D" : "S", "Title " + std::to_string(d));
            h[FIELD_DISK_CAT] = categories[random() % 6];
            if (d % 5 == 0) h[FIELD_HEADER] = "h";
            records.push_back(h);
        }
        if (!detail) continue;
        for (unsigned f = random() % 4; f > 0; --f) {
            CatalogValues v = catalog_file(disk, tray, names[random() % 6], "F");
            if (f == 2) v[FIELD_REC_TYPE] = "r";
            records.push_back(v);
        }
    }
    return records;
}

S folded(const S& text) {
    S out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The entries with the marker in the index's order (field by field without
// regard to case, equal keys in the order they were added).
std::vector<S> expected(const std::vector<CatalogValues>& all, CatalogIndex index, CatalogField marker_field,
                        char marker) {
    std::vector<const CatalogValues*> order;
    for (const CatalogValues& v : all) order.push_back(&v);
    const CatalogIndexDef& def = CATALOG_INDEX_DEFS[index];
    std::stable_sort(order.begin(), order.end(), [&](const CatalogValues* a, const CatalogValues* b) {
        for (int k = 0; k < def.key_count; ++k) {
            const S x = folded((*a)[def.keys[k]]), y = folded((*b)[def.keys[k]]);
            if (x != y) return x < y;
        }
        return false;
    });
    std::vector<S> lines;
    for (const CatalogValues* v : order)
        if (std::toupper(static_cast<unsigned char>((*v)[marker_field][0])) == marker) lines.push_back(record_line(*v));
    return lines;
}

S shown() { return record_line(CatalogValues(catalog_record.begin(), catalog_record.end())); }

bool screen_has(const S& text) { return harness_screen_text().find(text) != S::npos; }

struct BrowserTest : ::testing::Test {
    TempDir c;
    std::vector<CatalogValues> all = mixed_catalog();
    Window* windows[3] = {};
    ColourPair colours[3];

    void SetUp() override {
        PlatformSettings settings;
        settings.drive_root[2] = c.path;
        settings.clock_pinned = true;
        platform_use_settings(settings);
        screen_init();
        win_capture_screen(80, 25);
        const int sizes[3][2] = {{65, 9}, {76, 6}, {65, 3}};
        for (int i = 0; i < 3; ++i) {
            ASSERT_GT(win_create(&windows[i], sizes[i][0], sizes[i][1]), 0);
            win_clear(windows[i], &colours[i], BLACK, BRIGHTWHITE, ' ');
        }
        disk_info_window = windows[0];
        file_window = windows[1];
        comments_window = windows[2];
        ASSERT_EQ(db_init(22, 512), 1);
        catalog_write(all);
        ASSERT_EQ(catalog_open_indexes("C:\\zorbel"), CATALOG_DONE);
    }
    void TearDown() override {
        catalog_close();
        db_shutdown();
        for (Window*& w : windows) win_destroy(&w);
        disk_info_window = file_window = comments_window = nullptr;
        Window* background = win_background();
        win_destroy(&background);
        harness_set_script({});
        browser_state = BrowserState{};
    }

    std::vector<HarnessStep> script;
    void key(uint16_t k) { script.push_back({HarnessStep::KEY, k, {}, 0, {}}); }
    void type(const S& text) {
        for (char c : text) key(key_word_for_char(static_cast<unsigned char>(c)));
    }
    // Runs browse_entries on the script, after a search for the key.
    int browse(CatalogIndex index, const char* marker, int marker_pos) {
        harness_set_script(script);
        const CatalogKeyList keys = catalog_key_list(index);
        std::snprintf(keys.buffers[marker_pos], CATALOG_FIELD_BYTES, "%s", marker);
        const int result = browse_entries(catalog_db.db, catalog_db.index[index], keys, catalog_db.index[IDEX1A],
                                          catalog_key_list(IDEX1A), marker, marker_pos);
        EXPECT_EQ(harness_keys_left(), 0u);
        return result;
    }

    // A search for the smallest key, then `first` (none, or End) and `step`
    // until the message at the end; what was shown after each key.
    std::vector<S> walk(CatalogIndex index, const char* marker, int marker_pos, uint16_t first, char step,
                        const char* end_message, size_t steps) {
        std::vector<S> seen;
        script.clear();
        const auto look = [&] {
            script.push_back({HarnessStep::CHECK,
                              0,
                              [&seen, end_message] { seen.push_back(screen_has(end_message) ? S("END") : shown()); },
                              0,
                              {}});
        };
        key(key_word_for_char('y'));  // the closest match, where the search is not exact
        if (first != 0) key(first);
        look();
        for (size_t i = 0; i < steps; ++i) {
            key(key_word_for_char(step));
            look();
        }
        key(KEY_WORD_ESC);
        catalog_clear_record();
        EXPECT_EQ(browse(index, marker, marker_pos), 0);
        return seen;
    }
};

TEST_F(BrowserTest, NextAndPrevious_EveryEntryOfTheKindOnce) {
    struct Case {
        CatalogIndex index;
        CatalogField marker_field;
        const char* marker;
        int marker_pos;
        bool file_view;
    };
    const Case cases[] = {
        {IDEX1, FIELD_HEADER, "H", 2, false},
        {IDEX6, FIELD_HEADER, "H", 1, false},
        {IDEX4, FIELD_REC_TYPE, "R", 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(CATALOG_INDEX_DEFS[k.index].name);
        browser_state.file_view = k.file_view;
        std::vector<S> want = expected(all, k.index, k.marker_field, k.marker[0]);
        ASSERT_GT(want.size(), 5u);
        want.push_back("END");
        EXPECT_EQ(walk(k.index, k.marker, k.marker_pos, 0, 'n', "End of File", want.size() - 1), want);
        std::reverse(want.begin(), want.end() - 1);
        EXPECT_EQ(walk(k.index, k.marker, k.marker_pos, KEY_WORD_END, 'p', "Beginning of File", want.size() - 1), want);
    }
}

// The stored record of disk and tray after an edit of it with `keys`
// between E and M.
CatalogValues edited(BrowserTest& t, const S& disk, const S& tray, std::vector<uint16_t> keys) {
    t.script.clear();
    t.key(key_word_for_char('e'));
    for (uint16_t k : keys) t.key(k);
    t.key(key_word_for_char('m'));
    t.key(KEY_WORD_ESC);
    catalog_clear_record();
    std::strcpy(catalog_fields[FIELD_DISKNO], disk.c_str());
    std::strcpy(catalog_fields[FIELD_DISKTRAY], tray.c_str());
    EXPECT_EQ(t.browse(IDEX1, HEADER_MARK, 2), -1);
    return CatalogValues(catalog_record.begin(), catalog_record.end());
}

TEST_F(BrowserTest, Edit_FieldOrderAndKeys_TheFieldTyped) {
    const uint16_t down = KEY_WORD_DOWN, up = KEY_WORD_UP, del = KEY_WORD_DEL, f1 = KEY_WORD_F1;
    const uint16_t ctrl_d = key_word_for_char(4), ctrl_p = key_word_for_char(16), ctrl_w = key_word_for_char(23);
    const uint16_t x = key_word_for_char('x'), tab = KEY_WORD_TAB, enter = KEY_WORD_ENTER;
    struct Case {
        const char* name;
        std::vector<uint16_t> keys;  // after E; Esc ends the editing unless the case does
        CatalogField changed;        // emptied and given "X", or none
    };
    const Case cases[] = {
        {"title first", {del, x, KEY_WORD_ESC}, FIELD_DISKTITLE},
        {"Down Tab Enter to comment1", {down, tab, enter, del, x, KEY_WORD_ESC}, FIELD_COMMENT1},
        {"comment1 wraps to title", {down, down, down, down, del, x, KEY_WORD_ESC}, FIELD_DISKTITLE},
        {"Up goes back", {down, down, up, del, x, KEY_WORD_ESC}, FIELD_DISK_CAT},
        {"Ctrl-D to title", {down, down, ctrl_d, del, x, KEY_WORD_ESC}, FIELD_DISKTITLE},
        {"F1 to title", {down, down, f1, del, x, KEY_WORD_ESC}, FIELD_DISKTITLE},
        {"subject", {down, down, del, x, ctrl_w}, FIELD_DISK_SUB},
        {"Ctrl-P ends", {down, del, x, ctrl_p}, FIELD_DISK_CAT},
        {"Up on the title ends", {up}, CATALOG_FIELDS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first diskette of disk 2 in tray 2 of the catalogue, as stored now.
        const S disk = "2", tray = "2";
        catalog_clear_record();
        std::strcpy(catalog_fields[FIELD_DISKNO], disk.c_str());
        std::strcpy(catalog_fields[FIELD_DISKTRAY], tray.c_str());
        std::strcpy(catalog_fields[FIELD_HEADER], HEADER_MARK);
        ASSERT_EQ(ix_find(catalog_db.db, catalog_db.index[IDEX1], catalog_key_list(IDEX1).list().data()), DB_FOUND);
        ASSERT_EQ(catalog_load(catalog_db.index[IDEX1]), 1);
        CatalogValues want(catalog_record.begin(), catalog_record.end());
        if (c.changed != CATALOG_FIELDS) want[c.changed] = "X";
        EXPECT_EQ(edited(*this, disk, tray, c.keys), want);
    }
}

// A worn diskette or a failing disk: the catalogue read that a command makes
// fails once.  The command says so (the error box, or its own message), the
// browser goes on taking commands, and nothing was changed or lost.
TEST_F(BrowserTest, Commands_ReadFails_ReportedAndCatalogUnchanged) {
    const uint16_t y = key_word_for_char('y'), x = key_word_for_char('x');
    struct Case {
        const char* name;
        std::vector<uint16_t> before;  // keys before the failing read
        std::vector<uint16_t> last;    // the keys that make it
        const char* said;
        int result;  // of the browsing: a failed delete ends it, as any delete does
    };
    const Case cases[] = {
        {"Next", {}, {key_word_for_char('n')}, "ERROR ERROR", -1},
        {"Previous", {KEY_WORD_END}, {key_word_for_char('p')}, "ERROR ERROR", -1},
        {"Home", {}, {KEY_WORD_HOME}, "ERROR ERROR", -1},
        {"End", {}, {KEY_WORD_END}, "ERROR ERROR", -1},
        {"Delete", {key_word_for_char('d')}, {y}, "ERROR ERROR", 0},
        {"Modify",
         {key_word_for_char('e'), KEY_WORD_ESC},
         {key_word_for_char('m')},
         "Error in modifying this record",
         -1},
    };
    // Every record as stored, in Idex1's order.
    const auto stored_now = [] {
        std::vector<S> lines;
        IndexHandle* index = catalog_db.index[IDEX1];
        for (int state = ix_first(catalog_db.db, index); state == DB_ON_RECORD; state = ix_next(catalog_db.db, index)) {
            EXPECT_EQ(catalog_load(index), 1);
            lines.push_back(shown());
        }
        return lines;
    };
    const std::vector<S> stored = stored_now();
    ASSERT_EQ(stored.size(), all.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.clear();
        bool said = false;
        key(y);  // the closest match
        for (uint16_t k : c.before) key(k);
        script.push_back({HarnessStep::CHECK, 0, [] { fault_arm(FAULT_READ, 1, 30); }, 0, {}});
        for (uint16_t k : c.last) key(k);
        script.push_back({HarnessStep::CHECK, 0, [&said, &c] { said = screen_has(c.said); }, 0, {}});
        key(x);  // takes the message away (a command key that does nothing otherwise)
        if (c.result == -1) {
            script.push_back({HarnessStep::CHECK, 0, [] { fault_clear_all(); }, 0, {}});
            key(KEY_WORD_ESC);
        }
        catalog_clear_record();
        EXPECT_EQ(browse(IDEX1, HEADER_MARK, 2), c.result);
        fault_clear_all();
        EXPECT_TRUE(said) << harness_screen_text();
        std::vector<std::string> faults;
        DbCheckSummary summary;
        EXPECT_TRUE(db_check(catalog_db.db, &faults, &summary));
        EXPECT_TRUE(faults.empty()) << faults.front();
        EXPECT_EQ(stored_now(), stored);
    }
}

TEST_F(BrowserTest, PrintMenu_CannotBeMade_OutOfMemory) {
    script.clear();
    script.push_back({HarnessStep::CHECK,
                      0,
                      [] {
                          if (!screen_has("Out of memory ... Press any key")) ADD_FAILURE() << harness_screen_text();
                      },
                      0,
                      {}});
    key(KEY_WORD_ENTER);
    harness_set_script(script);
    fault_arm(FAULT_ALLOC, 1, DOSERR_NO_MEMORY);
    EXPECT_EQ(print_entry_menu(catalog_db.db, catalog_db.index[IDEX1], catalog_key_list(IDEX1)), -2);
    fault_clear_all();
    EXPECT_EQ(harness_keys_left(), 0u);
}

}  // namespace
