/*
 * Drives menus with scripted keys and compares the returned choice with the bar's position, the
 * window buffer and the screen. make_def assembles a MenuDef from the shared colour, frame, shadow
 * and key tables, menu_create builds the window from it and writes last_item and visible_rows
 * back, and menu_run then consumes keys until one ends the run. Keys have to be queued with start
 * before menu_run, and windows are either pushed to the fixture's list or destroyed in the test.
 */
#include "ui/menu.h"

#include "ui/vscreen.h"

#include "tests/ui/ui_fixture.h"

namespace {

// Items are drawn 0 on 15 (0xF0), hot letters in 4 on the same background (0xF4), and the bar is
// 10 on 0 (0x0A).
MenuColours colours{{0, 15}, 4, 10, 0};
FrameDef frame{0, 15, 's', 's'};
ShadowDef shadow{3, 0, 0xDB};
const MenuKeys keys{KEY_WORD_HOME, KEY_WORD_END,  KEY_WORD_UP, KEY_WORD_DOWN, KEY_WORD_ENTER, 0x001B,
                    KEY_WORD_PGUP, KEY_WORD_PGDN, 0,           nullptr};
// Zero ends the list; a key found in it makes menu_run return -1.
const uint16_t exits[] = {KEY_WORD_F1, 0};
const MenuKeys keys_with_exit{
    KEY_WORD_HOME, KEY_WORD_END, KEY_WORD_UP, KEY_WORD_DOWN, KEY_WORD_ENTER, KEY_WORD_PGUP, KEY_WORD_PGDN, 0, 0, exits};

// Lengths 12, 27 and 19; "Bravo" and "Baker" share their hot letter.
const char* const ITEMS[] = {"  Alpha     ", "  Bravo                    ", "  Baker            ", nullptr};
// Offsets into the item text: the two leading blanks put the letter at index 2.
const int HOT[] = {2, 2, 2};

MenuDef make_def(const MenuKeys* k = &keys, const int* hot = HOT) {
    MenuDef def;
    def.colours = &colours;
    def.frame = &frame;
    def.shadow = &shadow;
    def.keys = k;
    def.title_fg = 0;
    def.title_bg = 15;
    def.title = "\xB4 T \xC3";
    def.items = ITEMS;
    def.hot_positions = hot;
    return def;
}

uint8_t attribute_at(const Window* w, int col, int row) { return w->buffer[row * w->width + col] >> 8; }

}  // namespace

TEST_F(UiTest, MenuCreate_FittedToItems_Is30x6WithItemsAtColumn2Row1) {
    MenuDef def = make_def();
    Window* w = nullptr;
    ASSERT_EQ(menu_create(&w, &def, nullptr, 0, 0), 0);
    windows.push_back(w);
    // The longest item, 27, plus two frame columns and one shadow column gives 30; three items
    // plus two frame lines and one shadow row give 6.
    EXPECT_EQ(w->width, 30);
    EXPECT_EQ(w->height, 6);
    EXPECT_EQ(def.last_item, 2);
    EXPECT_EQ(def.visible_rows, 3);
    EXPECT_EQ(w->buffer[1 * 30 + 2] & 0xFF, ' ');
    EXPECT_EQ(w->buffer[1 * 30 + 4] & 0xFF, 'A');
    EXPECT_EQ(w->buffer[2 * 30 + 4] & 0xFF, 'B');
    // The five-character title starts at (30 - 5) / 2 = 12, which puts its T at 14.
    EXPECT_EQ(w->buffer[0 * 30 + 14] & 0xFF, 'T');  // title centred on the top frame line
    EXPECT_EQ(attribute_at(w, 2, 1), 0x0A);         // the bar on the first item
    EXPECT_EQ(attribute_at(w, 4, 2), 0xF4);         // a red hot letter
    EXPECT_EQ(attribute_at(w, 5, 2), 0xF0);
}

TEST_F(UiTest, MenuRun_KeysMoveTheBarAndChoose) {
    struct Case {
        const char* name;
        std::vector<uint16_t> keys;
        int result;
    };
    const Case cases[] = {
        {"up from the first wraps to the last", {KEY_WORD_UP, KEY_WORD_ENTER}, 2},
        {"down from the last wraps to the first", {KEY_WORD_END, KEY_WORD_DOWN, KEY_WORD_ENTER}, 0},
        {"home and end", {KEY_WORD_END, KEY_WORD_HOME, KEY_WORD_DOWN, KEY_WORD_ENTER}, 1},
        {"hot letter in lower case, first one wins", {key_of('b')}, 1},
        {"hot letter in upper case", {key_of('A')}, 0},
        {"esc, pgup, pgdn and others do nothing",
         {KEY_WORD_ESC, KEY_WORD_PGUP, KEY_WORD_PGDN, key_of('z'), KEY_WORD_F1, KEY_WORD_ENTER},
         0},
    };
    for (const Case& c : cases) {
        start(false, c.keys);
        MenuDef def = make_def();
        Window* w = nullptr;
        ASSERT_EQ(menu_create(&w, &def, nullptr, 0, 0), 0);
        win_show(w, -1, 4, 1);
        EXPECT_EQ(menu_run(w), c.result) << c.name;
        EXPECT_EQ(w->cursor_row, c.result) << c.name;
        // The shadow and frame columns put the items two cells in, and the frame line puts the
        // first one a row below the window's top at 4.
        EXPECT_EQ(cell(w->left + 2, 4 + 1 + c.result) >> 8, 0x0A) << c.name;
        EXPECT_EQ(harness_keys_left(), 0u) << c.name;
        win_destroy(&w);
    }
}

TEST_F(UiTest, MenuRun_ExitKeyOrNoHotLetters_ReturnsMinus1OrTheKey) {
    start(false, {KEY_WORD_F1, key_of('x')});
    MenuDef with_exit = make_def(&keys_with_exit);
    MenuDef without_hot = make_def(&keys, nullptr);
    Window* a = nullptr;
    Window* b = nullptr;
    menu_create(&a, &with_exit, nullptr, 0, 0);
    menu_create(&b, &without_hot, nullptr, 0, 0);
    windows.push_back(a);
    windows.push_back(b);
    EXPECT_EQ(menu_run(a), -1);
    // Without hot positions, a key the menu has no use for ends the run and is returned as it is.
    EXPECT_EQ(menu_run(b), key_of('x'));
}

TEST_F(UiTest, MenuSelect_WindowWithoutMenu_ReturnsMinus1) {
    Window* w = make(10, 4);
    EXPECT_EQ(menu_select(w, 1), -1);
}

TEST_F(UiTest, MenuRun_WithView_ScrollsAndCountsFromTheFirstItem) {
    static const char* const many[] = {"  One  ", "  Two  ", "  Three", "  Four ", "  fix  ", "  Five ", nullptr};
    static const int hot[] = {2, 2, 2, 3, 2, 2};
    static const MenuKeys view_keys{
        KEY_WORD_HOME, KEY_WORD_END, KEY_WORD_UP, KEY_WORD_DOWN, KEY_WORD_ENTER, KEY_WORD_PGUP, KEY_WORD_PGDN, 0, 0,
        nullptr};
    // The script serves three runs: two Downs bring the bar to row 2, the third moves the view to
    // row 1 and so selects item 1 + 2 = 3, and the later runs go on from that view.
    start(false,
          {KEY_WORD_DOWN, KEY_WORD_DOWN, KEY_WORD_DOWN, KEY_WORD_ENTER, KEY_WORD_PGDN, KEY_WORD_ENTER, key_of('f')});
    MenuDef def = make_def(&view_keys, hot);
    def.items = many;
    Window* w = nullptr;
    VirtualScreen* vs = nullptr;
    ASSERT_EQ(menu_create(&w, &def, &vs, 0, 6), 0);  // three visible rows
    windows.push_back(w);
    win_show(w, 10, 5, 1);
    EXPECT_EQ(def.visible_rows, 3);
    EXPECT_EQ(menu_run(w), 3);  // the third Down scrolled one line
    EXPECT_EQ(vs->view_row, 1);
    EXPECT_EQ(menu_run(w), 5);  // PgDn scrolled to the end, bar on the last row
    // Only visible items are searched, each hot letter as written: "fix"
    // does not answer to the key's upper case, "Five" does.
    EXPECT_EQ(menu_run(w), 5);
    EXPECT_EQ(harness_keys_left(), 0u);
    // The fixture destroys windows but not grids, so the grid is released here.
    vscr_destroy(&vs);
}

TEST_F(UiTest, MenuRun_HandlerKeys_CallTheRegisteredHandlerAndGoOn) {
    static const MenuKeys handler_keys{KEY_WORD_HOME, KEY_WORD_END,  KEY_WORD_UP, KEY_WORD_DOWN, KEY_WORD_ENTER,
                                       KEY_WORD_PGUP, KEY_WORD_PGDN, KEY_WORD_F1, KEY_WORD_PGDN, nullptr};
    // The handlers are lambdas without captures, so they need static storage to record in; it is
    // cleared first in case the test is repeated.
    static std::vector<std::pair<int, uint16_t>> calls;
    calls.clear();
    menu_set_handlers(
        [](Window*, uint16_t key) {
            calls.push_back({1, key});
        },
        [](Window*, uint16_t key) {
            calls.push_back({2, key});
        });
    start(false, {KEY_WORD_F1, KEY_WORD_PGDN, KEY_WORD_DOWN, KEY_WORD_ENTER});
    MenuDef def = make_def(&handler_keys);
    Window* w = nullptr;
    ASSERT_EQ(menu_create(&w, &def, nullptr, 0, 0), 0);
    windows.push_back(w);
    win_show(w, -1, 4, 1);
    EXPECT_EQ(menu_run(w), 1);
    // Registered handlers would otherwise stay in place for the tests that follow.
    menu_set_handlers(nullptr, nullptr);
    const std::vector<std::pair<int, uint16_t>> expected = {{1, KEY_WORD_F1}, {2, KEY_WORD_PGDN}};
    EXPECT_EQ(calls, expected);
}
