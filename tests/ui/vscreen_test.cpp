/*
 * Checks virtual screens: character grids that take direct and teletype output and that a window
 * can show through a scrollable view. VscreenTest owns one grid and its teletype settings;
 * make_grid creates the grid, points its tty at those settings and fills it with blanks, after
 * which a test may still change the settings. Tests that check the screen attach the grid to a
 * window and then show the window. TearDown releases the grid ahead of the windows.
 */
#include "ui/vscreen.h"

#include "tests/ui/ui_fixture.h"

namespace {

FrameDef frame_def;
ColourPair pair;

// The file manager's settings: Tab as 4 blanks, LF starts a new line, upper
// case, control codes 0-19 as glyphs.
TeletypeSettings file_manager_settings() {
    TeletypeSettings t;
    t.tab_width = 4;
    t.newline_mode = TTY_NEWLINE_LF;
    t.backspace_mode = 4;
    t.letter_case = TTY_UPPER_CASE;
    for (int c = 0; c < 20; ++c) t.control_glyph[c] = 1;
    return t;
}

struct VscreenTest : UiTest {
    VirtualScreen* vs = nullptr;
    TeletypeSettings settings = file_manager_settings();
    // A failing ASSERT leaves only this helper; the test that called it runs on.
    void make_grid(int width, int height) {
        ASSERT_GT(vscr_create(&vs, width, height), 0);
        vs->tty = &settings;
        vscr_fill(vs, &pair, BLACK, BRIGHTWHITE, ' ');
    }
    void TearDown() override {
        // The grid goes first, while a window attached to it still exists, so that destroying it
        // can detach that window.
        vscr_destroy(&vs);
        UiTest::TearDown();
    }
    char at(int col, int row) const { return static_cast<char>(vs->cells[row * vs->width + col] & 0xFF); }
    std::string row_text(int row, int count) const {
        std::string out;
        for (int i = 0; i < count; ++i) out += at(i, row);
        return out;
    }
};

}  // namespace

TEST_F(VscreenTest, WinScroll_View50x10In48x6_ShowsRowsAndStopsAtTheEnd) {
    make_grid(50, 10);
    for (int row = 0; row < 10; ++row) vscr_putc(vs, 0, row, BLACK, BRIGHTWHITE, '0' + row);
    vscr_putc(vs, 47, 0, BLACK, BRIGHTWHITE, 'L');
    vscr_putc(vs, 48, 0, BLACK, BRIGHTWHITE, 'X');
    Window* w = make(50, 8);
    win_frame(w, &frame_def, 'S', 'S', BLACK, BRIGHTWHITE);
    ASSERT_EQ(w->client_width, 48);
    vscr_attach(w, vs, 0, 0);
    win_show(w, 0, 2, 1);
    // The window is at (0, 2) and its frame takes one cell, so grid cell (0, 0) lands at (1, 3).
    EXPECT_EQ(cell(1, 3) & 0xFF, '0');
    EXPECT_EQ(cell(48, 3) & 0xFF, 'L');
    EXPECT_EQ(cell(49, 3) & 0xFF, 0xB3);  // the frame, not column 48
    EXPECT_EQ(cell(1, 8) & 0xFF, '5');
    EXPECT_EQ(win_scroll(w, 3, -1, -1), 3);
    EXPECT_EQ(cell(1, 3) & 0xFF, '3');
    EXPECT_EQ(cell(1, 8) & 0xFF, '8');
    // Ten rows less the six visible ones leave 4 as the highest view row, so 3 + 10 stops there.
    EXPECT_EQ(win_scroll(w, 10, -1, -1), 4);
    EXPECT_EQ(cell(1, 3) & 0xFF, '4');
    EXPECT_EQ(cell(1, 8) & 0xFF, '9');
    EXPECT_EQ(win_scroll(w, -99, -1, -1), 0);
    EXPECT_EQ(cell(1, 3) & 0xFF, '0');
}

TEST_F(VscreenTest, TtyPrintf_FileManagerSettings_UpperCaseAndNewLines) {
    make_grid(10, 4);
    EXPECT_EQ(vscr_tty_printf(vs, BLACK, BRIGHTWHITE, "ab\tc\nxyz"), 0);
    // Tab writes four blanks instead of going to a tab stop, so C lands at column 6, not 4.
    EXPECT_EQ(row_text(0, 7), "AB    C");
    EXPECT_EQ(row_text(1, 3), "XYZ");
    EXPECT_EQ(vs->cursor_col, 3);
    EXPECT_EQ(vs->cursor_row, 1);
    // Code 1 is shown as a glyph, 25 and 127 are dropped.
    EXPECT_EQ(vscr_tty_printf(vs, BLACK, BRIGHTWHITE, "\x01\x19\x7fq"), 0);
    EXPECT_EQ(row_text(1, 5), "XYZ\x01Q");
}

TEST_F(VscreenTest, TtyPrintf_CarriageReturnInLfMode_IsRefusedAndEndsOutput) {
    make_grid(10, 4);
    EXPECT_EQ(vscr_tty_printf(vs, BLACK, BRIGHTWHITE, "ab\rcd"), -1);
    EXPECT_EQ(row_text(0, 4), "AB  ");
}

TEST_F(VscreenTest, TtyPutc_LastColumnWrapsAndLastCellEndsTheGrid) {
    make_grid(3, 2);
    EXPECT_EQ(vscr_tty_printf(vs, BLACK, BRIGHTWHITE, "abcdef"), 0);
    EXPECT_EQ(row_text(0, 3), "ABC");
    EXPECT_EQ(row_text(1, 3), "DEF");
    // Filling the last cell succeeds and leaves the cursor on row 2, one past the grid; the next
    // character is what fails.
    EXPECT_EQ(vs->cursor_row, 2);
    EXPECT_EQ(vscr_tty_putc(vs, BLACK, BRIGHTWHITE, 'g'), -1);
    // A new line from the last row is refused too.
    vs->cursor_col = 0;
    vs->cursor_row = 1;
    EXPECT_EQ(vscr_tty_putc(vs, BLACK, BRIGHTWHITE, '\n'), -1);
}

TEST_F(VscreenTest, TtyPutc_NewlineModesAndBackspace_AsSet) {
    struct Case {
        uint16_t newline_mode;
        uint16_t backspace_mode;
        const char* text;
        int result;
        const char* row0;
        const char* row1;
    };
    // In the first case LF keeps column 2 and CR goes back to column 0, giving "X C ". Newline
    // mode 9 refuses the CR, which ends the output after the A. Backspace mode 4 steps back and
    // writes code 8 as a glyph, while TTY_BACKSPACE_BLANK leaves a blank; in the last case it
    // removes the E that had wrapped to row 1.
    const Case cases[] = {
        {TTY_NEWLINE_SEPARATE, 0, "ab\nc\rx", 0, "AB  ", "X C "},
        {TTY_NEWLINE_CR, 0, "ab\rcd", 0, "AB  ", "CD  "},
        {TTY_NEWLINE_CR, 0, "ab\ncd", -1, "AB  ", "    "},
        {TTY_NEWLINE_IGNORE, 0, "a\r\nb", 0, "AB  ", "    "},
        {9, 0, "a\rb", -1, "A   ", "    "},
        {TTY_NEWLINE_LF, TTY_BACKSPACE_BLANK, "abc\bd", 0, "ABD ", "    "},
        {TTY_NEWLINE_LF, 4, "abc\b", 0, "AB\b ", "    "},
        {TTY_NEWLINE_LF, 4, "\b", -1, "    ", "    "},
        {TTY_NEWLINE_LF, TTY_BACKSPACE_BLANK, "abcde\b", 0, "ABCD", "    "},
    };
    for (const Case& c : cases) {
        make_grid(4, 2);
        // The grid's tty points at settings, so a change made after make_grid takes effect.
        settings.newline_mode = c.newline_mode;
        settings.backspace_mode = c.backspace_mode;
        EXPECT_EQ(vscr_tty_printf(vs, BLACK, BRIGHTWHITE, "%s", c.text), c.result) << c.text;
        EXPECT_EQ(row_text(0, 4), c.row0) << c.text;
        EXPECT_EQ(row_text(1, 4), c.row1) << c.text;
        vscr_destroy(&vs);
    }
}

TEST_F(VscreenTest, TtyPutc_AttachedShownWindow_ShowsEachCellAndFollowsCursor) {
    make_grid(4, 3);
    Window* w = make(4, 3);
    vscr_attach(w, vs, 0, 0);
    win_show(w, 10, 10, 1);
    vscr_tty_printf(vs, BLACK, BRIGHTWHITE, "abcde");
    EXPECT_EQ(text(10, 10, 4), "ABCD");  // the last cell of a row shows at once too
    EXPECT_EQ(text(10, 11, 1), "E");
    EXPECT_EQ(w->cursor_col, 1);
    EXPECT_EQ(w->cursor_row, 1);
}

TEST_F(VscreenTest, VscrPuts_OutsideTheGrid_WritesUpToTheEdge) {
    make_grid(4, 2);
    EXPECT_EQ(vscr_puts(vs, 2, 0, BLACK, BRIGHTWHITE, "xyz"), -1);
    EXPECT_EQ(row_text(0, 4), "  xy");
    EXPECT_EQ(row_text(1, 4), "    ");
    EXPECT_EQ(vscr_putc(vs, 0, 2, BLACK, BRIGHTWHITE, 'q'), -1);
    EXPECT_EQ(vscr_putc(vs, -1, 0, BLACK, BRIGHTWHITE, 'q'), -1);
}

TEST_F(VscreenTest, VscrDestroy_AttachedWindow_KeepsItsContentsAndLosesTheView) {
    make_grid(4, 2);
    vscr_puts(vs, 0, 0, BLACK, BRIGHTWHITE, "keep");
    Window* w = make(4, 2);
    vscr_attach(w, vs, 0, 0);
    vscr_destroy(&vs);
    EXPECT_EQ(w->view, nullptr);
    // The window has the text in its own buffer and can be used without the grid.
    EXPECT_EQ(w->buffer[0] & 0xFF, 'k');
    EXPECT_EQ(win_scroll(w, 1, BLACK, BRIGHTWHITE), 0);
}

TEST_F(VscreenTest, VscrCreate_NoMemoryOrFullTable_FailsWithItsCode) {
    VirtualScreen* other = nullptr;
    // Failing the first allocation gives -1 and failing the second gives -2; the pointer stays
    // null in both cases.
    fault_arm(FAULT_ALLOC, 1, 8);
    EXPECT_EQ(vscr_create(&other, 4, 4), -1);
    fault_arm(FAULT_ALLOC, 2, 8);
    EXPECT_EQ(vscr_create(&other, 4, 4), -2);
    EXPECT_EQ(other, nullptr);
    std::vector<VirtualScreen*> all;
    int result = 0;
    while ((result = vscr_create(&other, 1, 1)) > 0) all.push_back(other);
    EXPECT_EQ(result, -3);
    EXPECT_EQ(all.size(), 254u);
    // Entries left in the table would stay taken for the tests that follow.
    for (VirtualScreen*& v : all) vscr_destroy(&v);
}
