// The texts the cataloguing form turns into: the completed filter and the
// next disk number.
#include <gtest/gtest.h>

#include "platform/dos/dos.h"

#include "cataloging/cataloging.h"

TEST(FilterComplete_Table_AppendsPattern, DriveFolderOrNothing) {
    // A bare drive gets a backslash and the pattern, a trailing backslash only the pattern; text
    // that already ends in a pattern stays as typed.
    const struct {
        const char* typed;
        const char* searched;
    } cases[] = {
        {"A:", "A:\\*.*"}, {"A:\\DOS\\", "A:\\DOS\\*.*"}, {"", "*.*"}, {"C:\\*.EXE", "C:\\*.EXE"}, {"F???.*", "F???.*"},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_complete(c.typed), c.searched) << c.typed;
}

TEST(NextDiskNumber_Table_DecimalWithoutZeros, EmptyAfter999) {
    // The text is read as a signed number and written back without padding, so "007" gives "8" and
    // "-5" gives "-4".
    const struct {
        const char* now;
        const char* next;
    } cases[] = {{"7", "8"}, {"007", "8"}, {"099", "100"}, {"998", "999"}, {"999", ""}, {"-5", "-4"}};
    for (const auto& c : cases) EXPECT_EQ(next_disk_number(c.now), c.next) << c.now;
}
