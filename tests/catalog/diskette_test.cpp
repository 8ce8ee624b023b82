// A directory entry turned into the fields of a file record, and the texts
// of its date and time words.
#include "catalog/diskette.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"

#include "catalog/record.h"

namespace {

// Copies the name without its NUL and cuts it to the array, so a long name can fill the array to
// its last byte. A short name needs the rest of the array to be zero already in a fresh
// DosFindData.
DosFindData entry_of(const char* name, uint8_t attributes, uint32_t size, uint16_t date, uint16_t time) {
    DosFindData entry;
    std::memcpy(entry.name, name, std::min(std::strlen(name), sizeof entry.name));
    entry.attributes = attributes;
    entry.size = size;
    entry.date = date;
    entry.time = time;
    return entry;
}

}  // namespace

TEST(EntryFields_Table_FileRecordFields, EveryKindOfEntry) {
    // The hour is shown modulo 12 and never as 12, so 12:05 comes out as "00:05 pm" in the table.
    const uint16_t day = dos_pack_date(1991, 6, 14), noon = dos_pack_time(12, 5, 0);
    // The date and time words are unpacked without a range check. With all bits set, the date
    // holds year 1980 + 127 = 2107, month 15 and day 31, giving "15/31/07"; the time holds hour 31
    // and minute 63, and 31 modulo 12 is 7, giving "07:63 pm". The size 4294967295 needs unsigned
    // formatting.
    const struct {
        const char* what;
        DosFindData entry;
        const char* type;
        const char* name;
        const char* size;
        const char* date;
        const char* time;
        const char* marks;  // read-only, hidden, system, archive: "*" or "."
    } cases[] = {
        {"plain file", entry_of("README.TXT", DOS_ATTR_ARCHIVE, 1234, day, noon), "F", "README.TXT", "1234", "06/14/91",
         "00:05 pm", "...*"},
        {"directory", entry_of("UTILS", DOS_ATTR_DIRECTORY, 0, day, noon), "D", "UTILS", "<DIR>", "06/14/91",
         "00:05 pm", "...."},
        {"volume label", entry_of("WORKDISK", DOS_ATTR_VOLUME | DOS_ATTR_ARCHIVE, 0, day, noon), "V", "WORKDISK",
         "<VOLID>", "06/14/91", "00:05 pm", "...*"},
        {"hidden system file",
         entry_of("IO.SYS", DOS_ATTR_READONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM, 33430, day, noon), "F", "IO.SYS",
         "33430", "06/14/91", "00:05 pm", "***."},
        {"hidden directory", entry_of("SECRET", DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN, 0, day, noon), "D", "SECRET",
         "<DIR>", "06/14/91", "00:05 pm", ".*.."},
        {"zero date and time words", entry_of("ZERO.DAT", 0, 0, 0, 0), "F", "ZERO.DAT", "0", "00/00/80", "00:00 am",
         "...."},
        {"every date and time bit set", entry_of("ODD.DAT", 0, 4294967295u, 0xFFFF, 0xFFFF), "F", "ODD.DAT",
         "4294967295", "15/31/07", "07:63 pm", "...."},
        {"name bytes 80h-FFh", entry_of("\x80\xE9T\xC9.\xFF\xA0", 0, 7, day, noon), "F", "\x80\xE9T\xC9.\xFF\xA0", "7",
         "06/14/91", "00:05 pm", "...."},
        {"name without its NUL", entry_of("ABCDEFGHIJKLM", 0, 1, day, noon), "F", "ABCDEFGHIJKL", "1", "06/14/91",
         "00:05 pm", "...."},
    };
    for (const auto& c : cases) {
        // The field buffers are global, so a mark left by the previous case would otherwise show
        // up in this one.
        catalog_clear_record();
        std::strcpy(catalog_fields[FIELD_DISKNO], "12");
        // The return value is the size as a number, even for a directory or label whose size field
        // holds a text such as "<DIR>".
        EXPECT_EQ(entry_fields(c.entry), c.entry.size) << c.what;
        EXPECT_STREQ(catalog_fields[FIELD_TYPE], c.type) << c.what;
        EXPECT_STREQ(catalog_fields[FIELD_FILENAME], c.name) << c.what;
        EXPECT_STREQ(catalog_fields[FIELD_SIZE], c.size) << c.what;
        EXPECT_STREQ(catalog_fields[FIELD_DATE], c.date) << c.what;
        EXPECT_STREQ(catalog_fields[FIELD_TIME], c.time) << c.what;
        // This order must match the four letters of the marks column, which the loop reads by the
        // same index.
        const CatalogField marks[] = {FIELD_READ, FIELD_HIDDEN, FIELD_SYSTEM, FIELD_ARCHIVE};
        for (int i = 0; i < 4; ++i)
            EXPECT_STREQ(catalog_fields[marks[i]], c.marks[i] == '*' ? "*" : "") << c.what << " mark " << i;
        // The header's fields are the caller's: the conversion leaves them.
        EXPECT_STREQ(catalog_fields[FIELD_DISKNO], "12") << c.what;
    }
}

TEST(EntryDateAndTime_Table_TwoDigitYearAnd12HourClock, NoonIsZeroPm) {
    // The year is cut to its last two digits, so 2000 gives "00" and 2107, the last year seven
    // bits counted from 1980 can hold, gives "07". For the clock, 23:59 becomes 11:59 pm and 0:15
    // stays 00:15 am.
    const struct {
        int year, month, day, hour, minute;
        const char* date;
        const char* time;
    } cases[] = {
        {1990, 5, 3, 0, 15, "05/03/90", "00:15 am"},  {1999, 12, 31, 23, 59, "12/31/99", "11:59 pm"},
        {2000, 1, 1, 12, 30, "01/01/00", "00:30 pm"}, {2024, 2, 29, 9, 5, "02/29/24", "09:05 am"},
        {2107, 12, 31, 0, 0, "12/31/07", "00:00 am"}, {1980, 1, 1, 11, 0, "01/01/80", "11:00 am"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entry_date_text(dos_pack_date(c.year, c.month, c.day)), c.date) << c.year;
        EXPECT_EQ(entry_time_text(dos_pack_time(c.hour, c.minute, 0)), c.time) << c.hour;
    }
}
