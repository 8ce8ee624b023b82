// The directory reader on folder drives: the normalised filter, the
// limits, what counts as a file, and the five sort orders.
#include "reader/directory.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>

#include "catalog/filter.h"

#include "tests/platform/dos_fixture.h"

namespace {

using Names = std::vector<std::string>;

// The names come in table order, so one comparison checks both which entries were taken and how
// they were sorted.
Names names_of(const DirectoryTable& table) {
    Names names;
    for (const DirEntry* e : table.entries) names.push_back(e->found.name);
    return names;
}

// An entry made by hand, as find-first would give it.
DirEntry entry(const char* name, uint8_t attributes, uint32_t size, uint16_t date, uint16_t time) {
    DirEntry e;
    e.found.attributes = attributes;
    e.found.size = size;
    e.found.date = date;
    e.found.time = time;
    std::strncpy(e.found.name, name, sizeof e.found.name - 1);
    const char* dot = std::strrchr(name, '.');
    // The last dot divides the name: README.TXT gives README and TXT, while NOON has no dot and
    // gets an empty extension. For ".." the last dot is at index 1, so the base is "." and the
    // extension empty; "." leaves both empty. The list line test relies on this.
    std::snprintf(e.base, sizeof e.base, "%.*s", dot ? static_cast<int>(dot - name) : 12, name);
    std::snprintf(e.ext, sizeof e.ext, "%s", dot ? dot + 1 : "");
    return e;
}

class DirectoryReader : public DosDrives {
protected:
    DirectoryTable table;
    // One table serves all the readings of a test. What the last one left in it is released here,
    // even when a failed assertion ended the test early.
    ~DirectoryReader() override { directory_release(&table); }
};

}  // namespace

TEST_F(DirectoryReader, Filter_Normalised_AndCopiedBackWhenChanged) {
    drive_a.write_file("DOS/FORMAT.COM", "x");
    drive_a.write_file("README.TXT", "x");
    struct Case {
        const char* given;
        const char* read_as;
        bool copied;
        Names names;
    };
    // A bare drive or a directory gets *.* appended, after a backslash when the text lacks one. A
    // path that names nothing is treated as a directory too, so NOPE.TXT gets \*.* and finds no
    // entries. In a subdirectory "." and ".." are listed and counted.
    const Case cases[] = {
        {"A:", "A:\\*.*", true, {"DOS", "README.TXT"}},
        {"A:\\DOS\\", "A:\\DOS\\*.*", true, {".", "..", "FORMAT.COM"}},
        {"A:\\DOS", "A:\\DOS\\*.*", true, {".", "..", "FORMAT.COM"}},
        {"A:\\README.TXT", "A:\\README.TXT", false, {"README.TXT"}},
        {"A:\\*.TXT", "A:\\*.TXT", false, {"README.TXT"}},
        {"A:\\NOPE.TXT", "A:\\NOPE.TXT\\*.*", true, {}},
    };
    for (const Case& c : cases) {
        bool changed = false;
        EXPECT_EQ(directory_normalise(c.given, &changed), c.read_as) << c.given;
        EXPECT_EQ(changed, c.copied) << c.given;
        // The marker shows whether the filter was copied back. It is set again for each case
        // because the case before may have overwritten it.
        directory_filter = "untouched";
        EXPECT_EQ(read_directory({"/F", c.given}, false, &table), static_cast<int>(c.names.size())) << c.given;
        EXPECT_EQ(names_of(table), c.names) << c.given;
        EXPECT_EQ(directory_filter, c.copied ? c.read_as : "untouched") << c.given;
    }
}

TEST_F(DirectoryReader, ThreeHundredFiles_TakesFirst249_SameOnEveryReading) {
    for (int i = 0; i < 300; ++i) {
        char name[16];
        // Three digits make name order the same as number order, so the first 249 entries are
        // files 0 to 248.
        std::snprintf(name, sizeof name, "F%03d.DAT", i);
        drive_a.write_file(name, std::string(static_cast<size_t>(i % 7), 'x'));
    }
    for (const char* option : {"/F", "/S"}) {
        EXPECT_EQ(read_directory({option, "A:\\*.*"}, false, &table), 249) << option;
        EXPECT_EQ(table.files, 249u);
        EXPECT_EQ(table.directories, 0u);
        uint32_t total = 0;
        // 249 files are 35 rounds of sizes 0 to 6 and then 0 to 3: 35 * 21 + 6 = 741 bytes. All
        // 300 would give 897, so files past the limit must not reach the total.
        for (int i = 0; i < 249; ++i) total += i % 7;
        EXPECT_EQ(table.total_bytes, total);
    }
    read_directory({"/F", "A:\\*.*"}, false, &table);
    EXPECT_STREQ(table.entries.front()->found.name, "F000.DAT");
    EXPECT_STREQ(table.entries.back()->found.name, "F248.DAT");
}

TEST_F(DirectoryReader, FiftyDirectories_StopsAtTheFirstLimit_FilesAfterNotTaken) {
    for (int i = 0; i < 52; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "D%02d/X", i);
        drive_a.write_file(name, "");
    }
    // Z.TXT follows the directories in directory order. If the reader skipped just the surplus
    // directories and went on, it would take this file and return 50.
    drive_a.write_file("Z.TXT", "12");
    EXPECT_EQ(read_directory({"A:\\*.*"}, false, &table), 49);
    EXPECT_EQ(table.directories, 49u);
    EXPECT_EQ(table.files, 0u);
}

TEST_F(DirectoryReader, HiddenDirectoryAndVolumeLabel_CountAsFiles) {
    settings.drive_label[0] = "MYDISK";
    apply();
    // The leading dot on the host is what gives the hidden attribute. The file inside is there to
    // bring the folder into being.
    drive_a.write_file(".hid/INNER", "");
    drive_a.write_file("SUB/INNER", "");
    drive_a.write_file("A.TXT", "12345");
    EXPECT_EQ(read_directory({"A:\\*.*"}, false, &table), 4);
    EXPECT_EQ(table.files, 3u);  // the label, the hidden directory, A.TXT
    EXPECT_EQ(table.directories, 1u);
    EXPECT_EQ(table.total_bytes, 5u);
    int hidden = 0, labels = 0;
    for (const DirEntry* e : table.entries) {
        // The comparison is exact, so a further attribute bit on the directory would leave the
        // count at 0.
        hidden += e->attributes() == (DOS_ATTR_DIRECTORY | DOS_ATTR_HIDDEN);
        labels += e->is_volume_label();
        EXPECT_EQ(e->drive, 'A');
    }
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(labels, 1);
}

TEST_F(DirectoryReader, DateAndTimeOrders_KeepDirectoryOrderForEqualKeys) {
    // Directory order on a folder drive is name order.
    drive_a.write_file("A.TXT", "");
    drive_a.write_file("B.TXT", "");
    drive_a.write_file("C.TXT", "");
    drive_a.write_file("D.TXT", "");
    // A and B share a date, and A has the later time, so A before B in date order shows that time
    // is no second key. B and D share 9:00 on different days and show the same for time order.
    set_host_time(drive_a.path + "/A.TXT", 1990, 5, 3, 13, 0);
    set_host_time(drive_a.path + "/B.TXT", 1990, 5, 3, 9, 0);
    set_host_time(drive_a.path + "/C.TXT", 1990, 5, 2, 15, 0);
    set_host_time(drive_a.path + "/D.TXT", 1989, 1, 1, 9, 0);
    read_directory({"/d", "A:\\*.TXT"}, false, &table);
    EXPECT_EQ(names_of(table), (Names{"D.TXT", "C.TXT", "A.TXT", "B.TXT"}));
    read_directory({"/T", "A:\\*.TXT"}, false, &table);
    EXPECT_EQ(names_of(table), (Names{"B.TXT", "D.TXT", "A.TXT", "C.TXT"}));
    read_directory({"/T", "/x", "/e", "A:\\*.TXT"}, false, &table);  // the last known letter wins
    EXPECT_EQ(table.order, SORT_EXTENSION);
}

TEST(SortEntries_EachOrder_SortsStablyByItsKey, Table) {
    struct Case {
        SortOrder order;
        std::vector<const char*> expected;
    };
    // Names with bytes from 80h up come first: names compare as signed characters.
    std::vector<DirEntry> made = {
        entry("B.TXT", 0x20, 0x80000000u, 0x1000, 0x9000),  // the size is negative
        entry("A.COM", 0x20, 10, 0x9000, 0x1000),           // date word above 8000h
        entry("\x81X.TXT", 0x20, 10, 0x1000, 0x0800),
        entry("C", 0x20, 5, 0x1000, 0x9000),
    };
    // Equal keys stay in the order of the list above: by extension B.TXT precedes \x81X.TXT, by
    // size A.COM precedes it with 10 bytes each. Size 80000000h sorts first as a negative number,
    // but date 9000h and time 9000h sort last, so those words compare as unsigned.
    const Case cases[] = {
        {SORT_NAME, {"\x81X.TXT", "A.COM", "B.TXT", "C"}}, {SORT_EXTENSION, {"C", "A.COM", "B.TXT", "\x81X.TXT"}},
        {SORT_SIZE, {"B.TXT", "C", "A.COM", "\x81X.TXT"}}, {SORT_DATE, {"B.TXT", "\x81X.TXT", "C", "A.COM"}},
        {SORT_TIME, {"\x81X.TXT", "A.COM", "B.TXT", "C"}},
    };
    for (const Case& c : cases) {
        DirectoryTable table;
        // Each case starts from the same unsorted order; sorting the result of the case before
        // would hide a sort that is not stable.
        for (DirEntry& e : made) table.entries.push_back(&e);
        table.order = c.order;
        sort_entries(&table);
        std::vector<std::string> got;
        for (const DirEntry* e : table.entries) got.push_back(e->found.name);
        EXPECT_EQ(got, std::vector<std::string>(c.expected.begin(), c.expected.end())) << c.order;
        // The entries belong to the vector above, so the table just drops its pointers and does
        // not release them.
        table.entries.clear();
    }
}

TEST(DirectoryListLine_Columns_AsTheListShowsThem, Table) {
    struct Case {
        DirEntry e;
        const char* line;
    };
    // A DOS date word holds the years since 1980 from bit 9, the month from bit 5 and the day in
    // the low five bits, so 10 stands for 1990.
    const uint16_t may_3_1990 = (10 << 9) | (5 << 5) | 3;
    const Case cases[] = {
        {entry("README.TXT", 0x20, 1234, may_3_1990, (13 << 11) | (5 << 5)),
         " README   TXT      1234   3 May 1990    1:05  pm\n"},
        {entry("NOON", 0x01, 0, (10 << 9) | 3, (12 << 11)), " NOON                 0   3 ??? 1990   12:00  pm\n"},
        {entry("MIDNIGHT.X", 0x20, 7, (10 << 9) | (13 << 5) | 31, 0),
         " MIDNIGHT X           7  31 ??? 1990   12:00  am\n"},
        {entry(".", 0x10, 0, may_3_1990, 0), "               <PARENT>   3 May 1990   12:00  am\n"},
        {entry("..", 0x10, 0, may_3_1990, 0), " .             <PARENT>   3 May 1990   12:00  am\n"},
        {entry("SUB", 0x10, 0, may_3_1990, 0), " SUB              <DIR>   3 May 1990   12:00  am\n"},
        {entry("HID", 0x12, 0, may_3_1990, 0), " HID                  0   3 May 1990   12:00  am\n"},
        {entry("MYDISK", 0x08, 0, may_3_1990, 0), " MYDISK         <VOLID>   3 May 1990   12:00  am\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(directory_list_line(c.e), c.line);
        // The bar line is the list line with a blank for the newline and one more blank: 49 + 1 =
        // 50 characters.
        std::string bar = c.line;
        bar.back() = ' ';
        EXPECT_EQ(directory_bar_line(c.e), bar + " ");
        EXPECT_EQ(directory_bar_line(c.e).size(), 50u);
    }
}
