/*
 * Checks display set-up, clearing, text output and restoring on the simulated adapter, in colour
 * and in monochrome. screen_init fills video_state and also assigns the named colours, so names
 * such as BLUE hold different numbers after start(true) than after the default start. SetUp has
 * already run it once, so the colour tests begin with a ready display.
 */
#include "ui/screen.h"

#include "tests/ui/ui_fixture.h"

TEST_F(UiTest, ScreenInit_ColourMode3_Gives80x25AtB800) {
    EXPECT_EQ(screen_init(), 3);
    EXPECT_EQ(video_state.columns, 80);
    EXPECT_EQ(video_state.rows, 25);
    EXPECT_EQ(video_state.video_segment, VIDEO_SEGMENT_COLOUR);
    EXPECT_EQ(video_state.page_cells, video_memory(VIDEO_SEGMENT_COLOUR));
    EXPECT_FALSE(video_state.mono);
    EXPECT_TRUE(video_state.vga_active);
    EXPECT_EQ(BLUE, 1);
    EXPECT_EQ(LIGHTCYAN, 11);
    EXPECT_EQ(YELLOW, 14);
}

TEST_F(UiTest, ScreenInit_Mono_GivesMode7AtB000WithMonochromeColours) {
    start(true);
    EXPECT_EQ(screen_init(), 7);
    EXPECT_EQ(video_state.video_segment, VIDEO_SEGMENT_MONO);
    EXPECT_EQ(video_state.page_cells, video_memory(VIDEO_SEGMENT_MONO));
    EXPECT_TRUE(video_state.mono);
    const uint8_t dark[] = {BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN};
    for (uint8_t c : dark) EXPECT_EQ(c, 0);
    const uint8_t light[] = {WHITE, GRAY, LIGHTBLUE, LIGHTGREEN, LIGHTCYAN, LIGHTRED, LIGHTMAGENTA, YELLOW};
    for (uint8_t c : light) EXPECT_EQ(c, 7);
    EXPECT_EQ(BRIGHTWHITE, 15);
    EXPECT_EQ(BRIGHT, 8);
    EXPECT_EQ(BLINK, 128);
}

TEST_F(UiTest, WinClear_MonoBlueOnLightCyan_ShowsBlackOnWhite) {
    start(true);
    Window* w = make(10, 3);
    ColourPair colours;
    win_clear(w, &colours, BLUE, LIGHTCYAN, -1);
    win_show(w, 5, 5, 1);
    // In monochrome BLUE is 0 and LIGHTCYAN is 7, giving attribute 0x70, and fill character -1
    // becomes a blank, 0x20.
    EXPECT_EQ(cell(5, 5), 0x7020);
}

TEST_F(UiTest, ScreenClear_FillsExactlyOnePage) {
    uint16_t* memory = video_memory(VIDEO_SEGMENT_COLOUR);
    const int page_cells = video_state.page_size_bytes / 2;
    // Marking two pages shows whether the clear runs past the first one.
    for (int i = 0; i < page_cells * 2; ++i) memory[i] = 0xABCD;
    screen_clear(YELLOW, BLACK);
    for (int i = 0; i < page_cells; ++i) ASSERT_EQ(memory[i], 0x0E20) << i;
    EXPECT_EQ(memory[page_cells], 0xABCD);
}

TEST_F(UiTest, ScreenRestore_AfterModeAndCursorChanges_PutsBackWhatWasFound) {
    const int shape = (video_state.saved_cursor_start << 8) | video_state.saved_cursor_end;
    bios_set_cursor_shape(0x21, 0);
    screen_mode(7);
    screen_restore();
    int columns = 0, page = 0;
    EXPECT_EQ(bios_get_mode(&columns, &page), 3);
    int col = 0, row = 0, start = 0, end = 0;
    bios_get_cursor(0, &col, &row, &start, &end);
    EXPECT_EQ((start << 8) | end, shape);
}

TEST_F(UiTest, ScreenPuts_CentredAndCutAtTheRightEdge) {
    // Column -1 centres the text: (80 - 4) / 2 = 38.
    screen_puts(-1, 2, BRIGHTWHITE, BLUE, "abcd");
    EXPECT_EQ(text(38, 2, 4), "abcd");
    EXPECT_EQ(cell(38, 2) >> 8, 0x1F);
    // From column 78 two characters fit; the third must not wrap to the start of row 4.
    screen_puts(78, 3, BRIGHTWHITE, BLUE, "xyz");
    EXPECT_EQ(text(78, 3, 2), "xy");
    EXPECT_NE(cell(0, 4) & 0xFF, 'z');
}
