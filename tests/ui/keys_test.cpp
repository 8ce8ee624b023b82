/*
 * Checks the tick clock, cursor, keyboard and sound helpers against the simulated platform. Clock
 * tests register tick_clock on a window, let timer_wait_ms advance virtual time and then read
 * screen cells or the timer vector. The key test feeds scripted keys through start, and the sound
 * test reads back the recorded tones. Records handed out by tick_hook_add are given back with
 * tick_hook_remove, which also nulls the caller's pointer.
 */
#include "ui/keys.h"

#include <cstring>

#include "platform/host/timer.h"

#include "ui/clock.h"
#include "ui/cursor.h"
#include "ui/sound.h"

#include "tests/ui/ui_fixture.h"

namespace {
ColourPair bar_colours;
int other_calls = 0;
void other_vector() { ++other_calls; }
}  // namespace

TEST(TickFormatTime_TickCounts_ShowTimeOfDay, Table) {
    struct Case {
        uint32_t ticks;
        const char* text;
    };
    // One hour is 65543.335 ticks.
    const Case cases[] = {
        {0, "00:00:00"}, {65543, "00:59:59"}, {65544, "01:00:00"}, {792146, "12:05:09"}, {1573039, "23:59:59"}};
    // 65543 falls just short of the hour at 65543.335 and 65544 just past it, so the conversion
    // has to truncate to whole seconds.
    for (const Case& c : cases) {
        char text[CLOCK_TEXT_CHARS + 1];
        tick_format_time(c.ticks, text);
        EXPECT_STREQ(text, c.text) << c.ticks;
    }
}

TEST_F(UiTest, TickClock_HiddenWindow_KeepsTimeInBufferAndShowsItAtNextShow) {
    Window* bar = make(80, 3);
    win_clear(bar, &bar_colours, BRIGHTWHITE, BLUE, ' ');
    win_show(bar, 0, 22, 1);
    ASSERT_EQ(tick_hook_add(bar, &tick_clock_record, 36, 0, BRIGHTWHITE, BLUE, tick_clock), 0);
    timer_wait_ms(1100);
    EXPECT_EQ(text(36, 22, 8), "00:00:01");
    EXPECT_EQ(cell(36, 22) >> 8, 0x1F);
    win_hide(bar);
    const uint16_t under = cell(36, 22);
    // 1.1 s plus 2 s makes 3.1 s since the pinned midnight start, so the hook must go on updating
    // the buffer while the window is hidden.
    timer_wait_ms(2000);
    EXPECT_EQ(cell(36, 22), under);
    win_show(bar, 0, 22, 1);
    EXPECT_EQ(text(36, 22, 8), "00:00:03");
    tick_hook_remove(&tick_clock_record);
    EXPECT_EQ(tick_clock_record, nullptr);
}

TEST_F(UiTest, TickHookRemove_LastRoutine_PutsPreviousVectorBack) {
    timer_set_vector(other_vector);
    Window* bar = make(80, 3);
    ASSERT_EQ(tick_hook_add(bar, &tick_clock_record, 36, 0, BRIGHTWHITE, BLUE, tick_clock), 0);
    EXPECT_NE(timer_get_vector(), other_vector);
    other_calls = 0;
    timer_wait_ms(200);
    EXPECT_GT(other_calls, 0);  // the previous handler still runs after the hooks
    tick_hook_remove(&tick_clock_record);
    EXPECT_EQ(timer_get_vector(), other_vector);
    timer_set_vector(nullptr);
}

TEST_F(UiTest, TickHookAdd_FourthRoutineOrClockOutsideWindow_FailsWithMinus1) {
    Window* bar = make(40, 3);
    ClockRecord* records[3] = {};
    for (ClockRecord*& r : records) EXPECT_GE(tick_hook_add(bar, &r, 0, 0, 15, 1, tick_clock), 0);
    ClockRecord* fourth = nullptr;
    EXPECT_EQ(tick_hook_add(bar, &fourth, 0, 0, 15, 1, tick_clock), -1);
    for (ClockRecord*& r : records) tick_hook_remove(&r);
    // The slots are free again, so the position is what fails: eight characters from column 35
    // would end at 43 in a window 40 wide.
    EXPECT_EQ(tick_hook_add(bar, &fourth, 35, 0, 15, 1, tick_clock), -1);
    fault_arm(FAULT_ALLOC, 1, 8);
    EXPECT_EQ(tick_hook_add(bar, &fourth, 0, 0, 15, 1, tick_clock), -1);
    EXPECT_EQ(fourth, nullptr);
}

TEST_F(UiTest, CursorShow_HideTwice_SecondFailsAndShapeIsKept) {
    cursor_shape(6, 7, 0);
    EXPECT_EQ(cursor_show(0), 0);
    EXPECT_EQ(cursor_show(0), -1);
    EXPECT_FALSE(harness_cursor_visible());
    EXPECT_EQ(cursor_show(1), 0);
    EXPECT_EQ(cursor_get_shape(), 0x0607);
    EXPECT_TRUE(harness_cursor_visible());
}

TEST_F(UiTest, KeyGet_ExtendedKeysAndCtrlZ_ComeNegated) {
    start(false, {KEY_WORD_UP, KEY_WORD_DEL, KEY_WORD_F1, key_of(26), key_of('a'), KEY_WORD_ENTER});
    // Up, Del and F1 come as their scan codes negated, such as 72 as -72; character 26 becomes -1,
    // and plain characters keep their code.
    const int expected[] = {-72, -83, -59, -1, 'a', 13};
    for (int e : expected) EXPECT_EQ(key_get(), e);
}

TEST_F(UiTest, Sounds_ShortTonesAreLengthened_ErrorBeepIsTwoTones) {
    sound_tone(800, 40);
    sound_click();
    sound_error_beep();
    const std::vector<HarnessTone> tones = harness_tones();
    ASSERT_EQ(tones.size(), 4u);
    // The 40 ms request is stretched to 75 ms; entry 1 is the click and entries 2 and 3 are the
    // error beep.
    EXPECT_EQ(tones[0].duration_ms, 75u);
    EXPECT_EQ(tones[1].frequency_hz, 1000);
    EXPECT_EQ(tones[1].duration_ms, 100u);
    EXPECT_EQ(tones[2].frequency_hz, 800);
    EXPECT_EQ(tones[2].duration_ms, 75u);
    EXPECT_EQ(tones[3].frequency_hz, 400);
    EXPECT_EQ(tones[3].duration_ms, 90u);
}
