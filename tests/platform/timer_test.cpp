/*
 * Checks the host timer and the DOS date and time calls against a clock pinned to 1990-05-03, so
 * that results don't depend on when the tests run. The clock tests install their settings first,
 * then read ticks or time, or let virtual time pass with timer_wait_ms. The tick test shares a
 * global counter with its callback; the packing table needs no clock.
 */
#include "platform/host/timer.h"

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/host/platform.h"
#include "platform/terminal/video.h"

namespace {
int g_tick_calls = 0;
void count_tick() { ++g_tick_calls; }

PlatformSettings pinned(long long seconds_of_day) {
    PlatformSettings s;
    s.clock_pinned = true;
    s.clock_start_seconds = 641692800LL + seconds_of_day;  // 1990-05-03 00:00:00
    return s;
}
}  // namespace

TEST(TimerTick_OneSecond_RunsVectorAbout18Times, VirtualTime) {
    platform_use_settings(pinned(0));
    g_tick_calls = 0;
    timer_set_vector(count_tick);
    timer_wait_ms(1000);
    timer_set_vector(nullptr);
    EXPECT_GE(g_tick_calls, 18);
    EXPECT_LE(g_tick_calls, 19);
}

struct TickCase {
    long long seconds_of_day;
    uint32_t ticks;
};

// The BIOS count runs at 1193180/65536 ticks a second from midnight, rounded
// up so that a clock showing it never lags a second behind.
TEST(TimerTicks_TimeOfDay_CountsFromMidnight, Table) {
    // One hour is 3600 * 1193180 / 65536 = 65543.3 ticks, which rounds up to 65544.
    const TickCase cases[] = {{0, 0}, {1, 19}, {3600, 65544}, {12 * 3600 + 5 * 60 + 9, 792146}, {86399, 1573022}};
    for (const TickCase& c : cases) {
        platform_use_settings(pinned(c.seconds_of_day));
        EXPECT_EQ(timer_ticks(), c.ticks) << c.seconds_of_day;
    }
}

TEST(DosDate_PinnedClock_ReportsItAndRunsOn, Date) {
    platform_use_settings(pinned(12 * 3600 + 5 * 60 + 9));
    DosDate date{};
    DosTime time{};
    dos_get_date(&date);
    dos_get_time(&time);
    EXPECT_EQ(date.year, 1990);
    EXPECT_EQ(date.month, 5);
    EXPECT_EQ(date.day, 3);
    EXPECT_EQ(date.weekday, 4);  // a Thursday
    EXPECT_EQ(time.hour * 10000 + time.minute * 100 + time.second, 120509);
    timer_wait_ms(2000);
    dos_get_time(&time);
    EXPECT_EQ(time.second, 11);
}

struct PackCase {
    int y, mo, d, h, mi, s;
    uint16_t date, time;
};

TEST(DosPack_DateTimeWords_AsDirectoryEntries, Table) {
    // A date word holds year - 1980 from bit 9, the month from bit 5 and the day below. A time
    // word counts seconds in twos, so 9 becomes 4 and 59 becomes 29. A year before 1980 gives
    // 1980-01-01 (0x0021) but keeps its time of day.
    const PackCase cases[] = {
        {1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},
        {1990, 5, 3, 12, 5, 9, static_cast<uint16_t>(10 << 9 | 5 << 5 | 3),
         static_cast<uint16_t>(12 << 11 | 5 << 5 | 4)},
        {2107, 12, 31, 23, 59, 59, static_cast<uint16_t>(127 << 9 | 12 << 5 | 31),
         static_cast<uint16_t>(23 << 11 | 59 << 5 | 29)},
        {1970, 6, 1, 1, 2, 3, 0x0021, static_cast<uint16_t>(1 << 11 | 2 << 5 | 1)},
    };
    for (const PackCase& c : cases) {
        EXPECT_EQ(dos_pack_date(c.y, c.mo, c.d), c.date) << c.y;
        EXPECT_EQ(dos_pack_time(c.h, c.mi, c.s), c.time) << c.y;
    }
}
