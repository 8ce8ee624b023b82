// The texts a diskette's directory entries and the cataloguing form turn
// into: the completed filter, the entry date and time, the next disk number.
#include <gtest/gtest.h>

#include "cataloging/cataloging.h"
#include "platform/dos/dos.h"

TEST(FilterComplete_Table_AppendsPattern, DriveFolderOrNothing) {
    const struct {
        const char* typed;
        const char* searched;
    } cases[] = {
        {"A:", "A:\\*.*"},         {"A:\\DOS\\", "A:\\DOS\\*.*"}, {"", "*.*"},
        {"C:\\*.EXE", "C:\\*.EXE"}, {"F???.*", "F???.*"},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_complete(c.typed), c.searched) << c.typed;
}

TEST(EntryDateAndTime_Table_TwoDigitYearAnd12HourClock, NoonIsZeroPm) {
    const struct {
        int year, month, day, hour, minute;
        const char* date;
        const char* time;
    } cases[] = {
        {1990, 5, 3, 0, 15, "05/03/90", "00:15 am"},
        {1999, 12, 31, 23, 59, "12/31/99", "11:59 pm"},
        {2000, 1, 1, 12, 30, "01/01/00", "00:30 pm"},
        {2024, 2, 29, 9, 5, "02/29/24", "09:05 am"},
        {2107, 12, 31, 0, 0, "12/31/07", "00:00 am"},
        {1980, 1, 1, 11, 0, "01/01/80", "11:00 am"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entry_date_text(dos_pack_date(c.year, c.month, c.day)), c.date) << c.year;
        EXPECT_EQ(entry_time_text(dos_pack_time(c.hour, c.minute, 0)), c.time) << c.hour;
    }
}

TEST(NextDiskNumber_Table_DecimalWithoutZeros, EmptyAfter999) {
    const struct {
        const char* now;
        const char* next;
    } cases[] = {{"7", "8"}, {"007", "8"}, {"099", "100"}, {"998", "999"}, {"999", ""}, {"-5", "-4"}};
    for (const auto& c : cases) EXPECT_EQ(next_disk_number(c.now), c.next) << c.now;
}
