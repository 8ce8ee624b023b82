/*
 * Checks overlapping windows: their buffers, decorations, stacking order and what reaches the
 * screen. A test makes a window, may add a shadow, frame and fill, and shows it; screen_cells
 * taken before and after reveal whether covered cells come back. Where both are used, win_shadow
 * precedes win_frame, as the frame goes around what the shadow leaves. Coordinates given to
 * win_puts and win_putc count from the window's corner, decorations included, while win_clear and
 * win_recolour work on the client area.
 */
#include "ui/window.h"

#include "tests/ui/ui_fixture.h"

namespace {
ShadowDef shadow_def;
FrameDef frame_def;
// win_recolour writes the new colours into the pair given to win_clear, so a pair is still in use
// after win_clear returns; at file scope these outlive the windows that TearDown destroys.
ColourPair pair_a, pair_b;
// Character 0xDB with attribute 0, as win_shadow writes it for colour 0.
constexpr uint16_t SHADOW_CELL = 0x00DB;
}  // namespace

TEST_F(UiTest, WinHide_TopOfTwoOverlapping_RestoresCellsBelowIncludingShadow) {
    patterned_background();
    const std::vector<uint16_t> background_only = screen_cells();
    Window* lower = make(20, 8);
    win_clear(lower, &pair_a, YELLOW, BLUE, 'a');
    win_show(lower, 10, 5, 1);
    const std::vector<uint16_t> with_lower = screen_cells();
    Window* upper = make(20, 8);
    win_shadow(upper, &shadow_def, 3, 0, 0xDB);
    win_frame(upper, &frame_def, 'S', 'S', BLACK, BRIGHTWHITE);
    win_clear(upper, &pair_b, BLACK, BRIGHTWHITE, 'b');
    win_show(upper, 15, 8, 1);
    EXPECT_NE(screen_cells(), with_lower);
    // The shadow column starts at row 9: for corner 3 the window's top-left cell, here (15, 8), is
    // transparent.
    EXPECT_EQ(cell(15, 9), SHADOW_CELL);  // shadow column over the lower window
    EXPECT_EQ(win_hide(upper), 0);
    EXPECT_EQ(screen_cells(), with_lower);
    EXPECT_EQ(win_hide(lower), 0);
    EXPECT_EQ(screen_cells(), background_only);
}

TEST_F(UiTest, WinShow_BelowAShownWindow_StaysUnderneath) {
    patterned_background();
    Window* top = make(10, 4);
    win_clear(top, &pair_a, YELLOW, BLUE, 't');
    win_show(top, 10, 5, 1);
    Window* under = make(10, 4);
    win_clear(under, &pair_b, YELLOW, BLUE, 'u');
    // Level 2 puts it beneath the window at level 1. They share columns 15 to 19 in rows 6 to 8,
    // so (15, 6) shows the top one and (24, 6) the lower one.
    win_show(under, 15, 6, 2);
    EXPECT_EQ(cell(15, 6) & 0xFF, 't');
    EXPECT_EQ(cell(24, 6) & 0xFF, 'u');
    EXPECT_EQ(top->level, 1);
    EXPECT_EQ(under->level, 2);
    win_hide(top);
    EXPECT_EQ(cell(15, 6) & 0xFF, 'u');
    EXPECT_EQ(under->level, 1);
}

// Corner 1 casts the shadow up-left, 2 up-right, 3 down-left, 4 down-right;
// two corner cells of each let the background through.
TEST_F(UiTest, WinShadow_EachCorner_LeavesTwoCornersTransparent) {
    struct Case {
        int corner;
        int clear_col, clear_row, clear_col2, clear_row2;  // transparent cells
        int shadow_col, shadow_row;                        // a shadow cell
        int client_col, client_row;                        // client origin
    };
    // In a 10 by 6 window, corner 1 puts the shadow in column 0 and row 0, so the client starts at
    // (1, 1) and the transparent corners are (9, 0) and (0, 5).
    const Case cases[] = {
        {1, 9, 0, 0, 5, 0, 2, 1, 1},
        {2, 0, 0, 9, 5, 9, 2, 0, 1},
        {3, 0, 0, 9, 5, 0, 2, 1, 0},
        {4, 9, 0, 0, 5, 9, 2, 0, 0},
    };
    patterned_background();
    const std::vector<uint16_t> background_only = screen_cells();
    for (const Case& c : cases) {
        Window* w = make(10, 6);
        ShadowDef def;
        win_shadow(w, &def, c.corner, 0, 0xDB);
        win_clear(w, &pair_a, YELLOW, BLUE, 'c');
        EXPECT_EQ(w->client_col, c.client_col) << c.corner;
        EXPECT_EQ(w->client_row, c.client_row) << c.corner;
        EXPECT_EQ(w->client_width, 9);
        EXPECT_EQ(w->client_height, 5);
        win_show(w, 30, 10, 1);
        // The pattern makes the cells distinct, so equality means that the background cell of this
        // very place shows through.
        EXPECT_EQ(cell(30 + c.clear_col, 10 + c.clear_row), background_only[(10 + c.clear_row) * 80 + 30 + c.clear_col])
            << c.corner;
        EXPECT_EQ(cell(30 + c.clear_col2, 10 + c.clear_row2),
                  background_only[(10 + c.clear_row2) * 80 + 30 + c.clear_col2])
            << c.corner;
        EXPECT_EQ(cell(30 + c.shadow_col, 10 + c.shadow_row), SHADOW_CELL) << c.corner;
        EXPECT_EQ(cell(30 + c.client_col, 10 + c.client_row) & 0xFF, 'c') << c.corner;
        win_destroy(&windows.back());
        windows.pop_back();
        EXPECT_EQ(screen_cells(), background_only) << c.corner;
    }
}

TEST_F(UiTest, WinShow_Centred_Puts40x7AtColumn20Row9) {
    Window* w = make(40, 7);
    // (80 - 40) / 2 = 20 and (25 - 7) / 2 = 9; right and bottom are inclusive, so right is 20 + 40
    // - 1 = 59.
    win_show(w, -1, -1, 1);
    EXPECT_EQ(w->left, 20);
    EXPECT_EQ(w->top, 9);
    EXPECT_EQ(w->right, 59);
    EXPECT_EQ(w->bottom, 15);
    // The offset is in bytes, two per cell: (720 + 20) * 2 = 1480.
    EXPECT_EQ(w->screen_offset, (9 * 80 + 20) * 2);
}

TEST_F(UiTest, WinPuts_CentredColumn_UsesWholeWidthFrameIncluded) {
    Window* w = make(20, 5);
    win_frame(w, &frame_def, 'S', 'S', BLACK, BRIGHTWHITE);
    win_puts(w, -1, -1, BLACK, BRIGHTWHITE, "abcd");
    EXPECT_EQ(w->buffer[2 * 20 + 8] & 0xFF, 'a');
    win_putc(w, -1, 0, BLACK, BRIGHTWHITE, 'x');
    EXPECT_EQ(w->buffer[9] & 0xFF, 'x');
    // Text running past the right edge is cut, not carried to the next row.
    win_puts(w, 18, 1, BLACK, BRIGHTWHITE, "pqrs");
    EXPECT_EQ(w->buffer[20 + 19] & 0xFF, 'q');
    EXPECT_NE(w->buffer[2 * 20] & 0xFF, 'r');
}

TEST_F(UiTest, WinPuts_HiddenThenShown_TextAppearsShownUpdatesAtOnce) {
    Window* w = make(20, 5);
    win_clear(w, &pair_a, YELLOW, BLUE, ' ');
    win_puts(w, 1, 1, YELLOW, BLUE, "hidden");
    EXPECT_NE(text(11, 6, 6), "hidden");
    win_show(w, 10, 5, 1);
    EXPECT_EQ(text(11, 6, 6), "hidden");
    win_puts(w, 1, 2, YELLOW, BLUE, "shown");
    EXPECT_EQ(text(11, 7, 5), "shown");
}

// Writing only the cells that change leaves the window and the screen as
// win_puts would, also where another window covers part of the row.
TEST_F(UiTest, WinPutsChanged_TextsInOnePlace_SameAsWinPuts) {
    patterned_background();
    Window* w = make(20, 5);
    win_shadow(w, &shadow_def, 3, 0, 0xDB);
    win_clear(w, &pair_a, YELLOW, BLUE, ' ');
    win_show(w, 10, 5, 1);
    Window* over = make(4, 3);
    win_clear(over, &pair_b, BLACK, BRIGHTWHITE, 'o');
    win_show(over, 18, 5, 1);
    struct Step {
        int col, fg, bg;
        const char* text;
    };
    // The 14-character texts start at column 3 and the 15-character ones at column 2, so going
    // from 10 to 10000 shifts the text by one column. The step after that changes just the colour,
    // and the one from column 16 has room for four characters.
    const Step steps[] = {
        {-1, BLACK, CYAN, "count [\\]    1"},
        {-1, BLACK, CYAN, "count [|]    2"},
        {-1, BLACK, CYAN, "count [/]   10"},
        {-1, BLACK, CYAN, "count [-] 10000"},
        {-1, YELLOW, CYAN, "count [-] 10000"},
        {16, -1, -1, "past the edge"},
        {-1, BLACK, CYAN, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        // win_puts repeats the same write afterwards; a cell that win_puts_changed had left stale
        // would then change the buffer or the screen.
        EXPECT_EQ(win_puts_changed(w, step.col, 1, step.fg, step.bg, step.text), 0);
        const std::vector<uint16_t> changed(w->buffer, w->buffer + 20 * 5);
        const std::vector<uint16_t> screen = screen_cells();
        win_puts(w, step.col, 1, step.fg, step.bg, step.text);
        EXPECT_EQ(std::vector<uint16_t>(w->buffer, w->buffer + 20 * 5), changed);
        EXPECT_EQ(screen_cells(), screen);
    }
    EXPECT_EQ(cell(18, 6) & 0xFF, 'o');
    EXPECT_EQ(win_puts_changed(w, 0, 5, BLACK, CYAN, "x"), -1);
}

TEST_F(UiTest, WinShowAndHide_Twice_SecondReturnsMinus1) {
    Window* w = make(10, 3);
    EXPECT_EQ(win_show(w, 0, 0, 1), 0);
    EXPECT_EQ(win_show(w, 0, 0, 1), -1);
    EXPECT_EQ(win_hide(w), 0);
    EXPECT_EQ(win_hide(w), -1);
}

TEST_F(UiTest, WinCreate_TableFull_FailsWithMinus3) {
    int result = 0;
    while (result >= 0) {
        Window* w = nullptr;
        result = win_create(&w, 2, 2);
        if (result >= 0) windows.push_back(w);
    }
    EXPECT_EQ(result, -3);
    EXPECT_EQ(windows.size(), 254u);
    win_destroy(&windows.back());
    windows.pop_back();
    Window* again = nullptr;
    // Entry 254 was just freed, so the next window gets that number again.
    EXPECT_EQ(win_create(&again, 2, 2), 254);
    windows.push_back(again);
}

TEST_F(UiTest, WinCreate_NoMemory_FailsWithoutTakingASlot) {
    Window* w = nullptr;
    fault_arm(FAULT_ALLOC, 1, 8);
    EXPECT_EQ(win_create(&w, 10, 10), -1);
    fault_arm(FAULT_ALLOC, 2, 8);
    EXPECT_EQ(win_create(&w, 10, 10), -2);
    EXPECT_EQ(w, nullptr);
    // Getting number 1 shows that the two failed calls left the table untouched.
    EXPECT_EQ(win_create(&w, 10, 10), 1);
    windows.push_back(w);
}

TEST_F(UiTest, FrameChars_StylePairs_GiveTheirBoxCharacters) {
    struct Case {
        int h, v;
        std::array<uint8_t, 6> chars;
    };
    // The order is top-left, horizontal, top-right, vertical, bottom-right, bottom-left. The
    // letters s and d select single and double lines in either case, horizontal style first; other
    // characters are used as they are, with the horizontal one also serving for the corners.
    const Case cases[] = {
        {'s', 's', {0xDA, 0xC4, 0xBF, 0xB3, 0xD9, 0xC0}}, {'D', 'd', {0xC9, 0xCD, 0xBB, 0xBA, 0xBC, 0xC8}},
        {'s', 'd', {0xD6, 0xC4, 0xB7, 0xBA, 0xBD, 0xD3}}, {'d', 's', {0xD5, 0xCD, 0xB8, 0xB3, 0xBE, 0xD4}},
        {' ', ' ', {' ', ' ', ' ', ' ', ' ', ' '}},       {'*', '|', {'*', '*', '*', '|', '*', '*'}},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_chars(c.h, c.v), c.chars) << char(c.h) << char(c.v);
}

TEST_F(UiTest, WinFrame_WithCorner3Shadow_FramesWhatTheShadowLeaves) {
    Window* w = make(12, 6);
    win_shadow(w, &shadow_def, 3, 0, 0xDB);
    win_frame(w, &frame_def, 'S', 'S', BLACK, BRIGHTWHITE);
    EXPECT_EQ(w->buffer[1] & 0xFF, 0xDA);           // top-left one column in
    EXPECT_EQ(w->buffer[11] & 0xFF, 0xBF);          // top-right in the last column
    EXPECT_EQ(w->buffer[4 * 12 + 1] & 0xFF, 0xC0);  // bottom-left on row 4
    EXPECT_EQ(w->buffer[5 * 12 + 1], SHADOW_CELL);  // shadow row below
    EXPECT_EQ(w->client_col, 2);
    EXPECT_EQ(w->client_row, 1);
    EXPECT_EQ(w->client_width, 9);
    EXPECT_EQ(w->client_height, 3);
    EXPECT_EQ(w->decorations, 3);
    EXPECT_EQ(frame_def.h, 'S');
}

TEST_F(UiTest, WinScroll_UpAndDown_MovesClientRowsAndBlanksTheRest) {
    Window* w = make(6, 4);
    win_clear(w, &pair_a, YELLOW, BLUE, ' ');
    for (int row = 0; row < 4; ++row) win_putc(w, 0, row, YELLOW, BLUE, '0' + row);
    // Rows 0, 1, 2, 3 become 1, 2, 3 and a blank, then two blanks, 1 and 2; 99 exceeds the height,
    // so row 2 is blank too. Colours of -1 take those given to win_clear.
    win_scroll(w, 1, -1, -1);
    EXPECT_EQ(w->buffer[0] & 0xFF, '1');
    EXPECT_EQ(w->buffer[2 * 6] & 0xFF, '3');
    EXPECT_EQ(w->buffer[3 * 6], screen_cell(' ', YELLOW, BLUE));
    win_scroll(w, -2, -1, -1);
    EXPECT_EQ(w->buffer[0] & 0xFF, ' ');
    EXPECT_EQ(w->buffer[2 * 6] & 0xFF, '1');
    win_scroll(w, 99, -1, -1);
    EXPECT_EQ(w->buffer[2 * 6] & 0xFF, ' ');
}

TEST_F(UiTest, WinCaptureScreen_CopiesTheScreenIntoTheBackground) {
    screen_puts(0, 0, YELLOW, BLUE, "captured");
    EXPECT_EQ(win_capture_screen(80, 25), 2000);
    Window* background = win_background();
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->level, WIN_BACKGROUND_LEVEL);
    EXPECT_EQ(background->buffer[0], screen_cell('c', YELLOW, BLUE));
    EXPECT_EQ(win_owner(79, 24), background->id);
}

TEST_F(UiTest, WinRecolour_Shown_ChangesClientAttributesKeepsTextAndFrame) {
    Window* w = make(12, 4);
    win_frame(w, &frame_def, 'S', 'S', BLACK, BRIGHTWHITE);
    win_clear(w, &pair_a, YELLOW, BLUE, ' ');
    win_puts(w, 1, 1, -1, -1, "abc");
    win_show(w, 10, 5, 1);
    ASSERT_EQ(win_recolour(w, LIGHTGREEN, BLACK), 0);
    EXPECT_EQ(pair_a.fg, LIGHTGREEN);
    EXPECT_EQ(pair_a.bg, BLACK);
    EXPECT_EQ(cell(11, 6), static_cast<uint16_t>('a' | (LIGHTGREEN + BLACK * 16) << 8));  // repainted at once
    EXPECT_EQ(cell(10, 5) >> 8, BLACK + BRIGHTWHITE * 16);                                // the frame keeps its colours
    Window* bare = make(4, 2);
    // A pair is attached by win_clear, which this window has not had, so there is nothing to
    // recolour.
    EXPECT_EQ(win_recolour(bare, BLACK, WHITE), -1);  // no remembered colour pair
}
