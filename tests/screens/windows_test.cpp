// The diskette windows: the file window's line drawn from a file record's
// fields, as cataloguing shows each entry it stores.
#include "screens/windows.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"

#include "catalog/diskette.h"
#include "catalog/record.h"

#include "tests/ui/ui_fixture.h"

namespace {

// Creates the real cataloguing windows on top of the UI fixture, so a test can draw into them and
// read the cells back.
struct DisketteWindowsTest : UiTest {
    void SetUp() override {
        UiTest::SetUp();
        ASSERT_EQ(cataloging_windows_create(), 0);
        windows = {disk_info_window, file_window, catalog_form_window, comments_window};
    }
    void TearDown() override {
        UiTest::TearDown();
        // The globals are cleared after the base has finished, so no pointer from this test is
        // left for the next one.
        disk_info_window = file_window = catalog_form_window = comments_window = nullptr;
    }
    // The characters of one row of the window's cells.
    static std::string row_text(const Window* w, int row) {
        std::string text;
        // The low byte of a cell is its character; the mask drops the rest. Bytes from 80h up pass
        // unchanged, so names with such characters can be compared.
        for (int col = 0; col < w->width; ++col) text += static_cast<char>(w->buffer[row * w->width + col] & 0xFF);
        return text;
    }
};

TEST_F(DisketteWindowsTest, FileWindowEntryLine_Table_ColumnsOfTheFields) {
    // Five past noon shows as 00:05 pm in this window, not as 12:05.
    const uint16_t day = dos_pack_date(1991, 6, 14), noon = dos_pack_time(12, 5, 0);
    const struct {
        const char* name;
        uint8_t attributes;
        uint32_t size;
        const char* line;
    } cases[] = {
        {"IO.SYS", DOS_ATTR_READONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM, 33430,
         "IO.SYS           33430  06/14/91   00:05 pm    YES   YES    YES    NO "},
        {"UTILS", DOS_ATTR_DIRECTORY | DOS_ATTR_ARCHIVE, 0,
         "UTILS            <DIR>  06/14/91   00:05 pm    NO    NO     NO     YES"},
        {"WORKDISK", DOS_ATTR_VOLUME, 0, "WORKDISK       <VOLID>  06/14/91   00:05 pm    NO    NO     NO     NO "},
        {"\x80\xE9T\xC9.\xFF", 0, 4294967295u,
         "\x80\xE9T\xC9.\xFF        4294967295  06/14/91   00:05 pm    NO    NO     NO     NO "},
    };
    for (const auto& c : cases) {
        DosFindData entry;
        std::strcpy(entry.name, c.name);
        entry.attributes = c.attributes;
        entry.size = c.size;
        entry.date = day;
        entry.time = noon;
        // The order matters: the record is cleared of the previous case, the entry is turned into
        // record fields, and the line is then drawn from those fields, not from the entry.
        catalog_clear_record();
        entry_fields(entry);
        file_window_entry_line();
        bool found = false;
        // The line may be on whichever row the window uses, so all rows are searched until one
        // contains it.
        for (int row = 0; row < file_window->height && !found; ++row)
            found = row_text(file_window, row).find(c.line) != std::string::npos;
        EXPECT_TRUE(found) << c.name;
    }
}

}  // namespace
