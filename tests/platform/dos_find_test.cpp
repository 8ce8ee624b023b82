/*
 * Lists host folders through dos_find_first and dos_find_next and compares the names, attributes,
 * sizes and dates with those DOS would give. The fixture fills the root of C: with one entry for
 * each case that matters to the attribute mask, and find_all turns a whole search into a list, so
 * order counts as well as content. The wildcard matcher is also called directly, without a disk.
 * Each search keeps its progress in its own DosFindData, which must go through dos_find_first
 * before dos_find_next can return anything.
 */
#include <ctime>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/dos/dos_files_internal.h"

#include "tests/platform/dos_fixture.h"

namespace {

// Collects names until a call returns an error. Only the first call's result goes to first_error,
// which tells a search that failed to start from one that simply ended.
std::vector<std::string> find_all(const char* pattern, uint16_t mask, int* first_error = nullptr) {
    std::vector<std::string> names;
    DosFindData found;
    int error = dos_find_first(pattern, mask, &found);
    if (first_error) *first_error = error;
    for (; error == 0; error = dos_find_next(&found)) names.push_back(found.name);
    return names;
}

using Names = std::vector<std::string>;

}  // namespace

class DosFind : public DosDrives {
protected:
    DosFind() {
        // Mixed case on purpose: searches return the label as MYDISK. Settings have no effect
        // until apply().
        settings.drive_label[2] = "MyDisk";
        apply();
        drive_c.write_file("PLAIN.TXT", "12345");
        drive_c.write_file(".secret", "");
        // A host name with a leading dot counts as hidden, and since it does not fit the DOS form
        // it is listed as SECRET~1.
        drive_c.write_file("LOCKED.TXT", "");
        chmod((drive_c.path + "/LOCKED.TXT").c_str(), 0444);
        drive_c.write_file("SUBDIR/INNER.TXT", "");
        int handle = -1;
        // These two get their attributes through dos_create, whereas the entries above get theirs
        // from the host name, mode or type.
        EXPECT_EQ(dos_create("C:\\HID.TXT", DOS_ATTR_HIDDEN, &handle), 0);
        EXPECT_EQ(dos_close(handle), 0);
        EXPECT_EQ(dos_create("C:\\SYS.COM", DOS_ATTR_SYSTEM | DOS_ATTR_HIDDEN, &handle), 0);
        EXPECT_EQ(dos_close(handle), 0);
    }
};

TEST_F(DosFind, AttributeMask_Root_ReturnsWhatDosReturns) {
    struct Case {
        uint16_t mask;
        Names names;
    };
    // The hidden, system and directory bits add entries to the normal files, and an entry appears
    // only if all such bits it carries are in the mask. SYS.COM carries 0x02 and 0x04, so neither
    // alone finds it, but 0x06 does. The label comes first and the rest follow in alphabetical
    // order.
    const Case cases[] = {
        {0x00, {"LOCKED.TXT", "PLAIN.TXT"}},
        {0x21, {"LOCKED.TXT", "PLAIN.TXT"}},  // read-only and archive bits do not select
        {0x02, {"HID.TXT", "LOCKED.TXT", "PLAIN.TXT", "SECRET~1"}},
        {0x04, {"LOCKED.TXT", "PLAIN.TXT"}},  // SYS.COM is hidden too
        {0x06, {"HID.TXT", "LOCKED.TXT", "PLAIN.TXT", "SECRET~1", "SYS.COM"}},
        {0x10, {"LOCKED.TXT", "PLAIN.TXT", "SUBDIR"}},
        {0x08, {"MYDISK"}},  // a label search returns the label alone
        {0x18, {"MYDISK", "LOCKED.TXT", "PLAIN.TXT", "SUBDIR"}},
        {0x3F, {"MYDISK", "HID.TXT", "LOCKED.TXT", "PLAIN.TXT", "SECRET~1", "SUBDIR", "SYS.COM"}},
        {0xFFFF, {"MYDISK", "HID.TXT", "LOCKED.TXT", "PLAIN.TXT", "SECRET~1", "SUBDIR", "SYS.COM"}},
    };
    for (const Case& c : cases) EXPECT_EQ(find_all("C:\\*.*", c.mask), c.names) << "mask " << c.mask;

    DosFindData found;
    ASSERT_EQ(dos_find_first("C:\\SYS.COM", 0x06, &found), 0);
    // The archive bit is there although dos_create was not asked for it. The directory below does
    // not have it.
    EXPECT_EQ(found.attributes, DOS_ATTR_SYSTEM | DOS_ATTR_HIDDEN | DOS_ATTR_ARCHIVE);
    ASSERT_EQ(dos_find_first("C:\\LOCKED.TXT", 0, &found), 0);
    EXPECT_EQ(found.attributes, DOS_ATTR_READONLY | DOS_ATTR_ARCHIVE);
    ASSERT_EQ(dos_find_first("C:\\PLAIN.TXT", 0, &found), 0);
    EXPECT_EQ(found.size, 5u);
    ASSERT_EQ(dos_find_first("C:\\SUBDIR", 0x10, &found), 0);
    EXPECT_EQ(found.attributes, DOS_ATTR_DIRECTORY);
    EXPECT_EQ(found.size, 0u);
    // Created again as a normal file, it is no longer hidden.
    int handle = -1;
    // Creating over an existing file replaces its attributes as well as its contents.
    ASSERT_EQ(dos_create("C:\\HID.TXT", 0, &handle), 0);
    EXPECT_EQ(dos_close(handle), 0);
    EXPECT_EQ(find_all("C:\\*.TXT", 0), (Names{"HID.TXT", "LOCKED.TXT", "PLAIN.TXT"}));
}

TEST_F(DosFind, SubDirectory_ListsDotEntriesButNoLabel) {
    struct Case {
        const char* pattern;
        uint16_t mask;
        Names names;
    };
    // The dot entries count as directories, so they need bit 0x10 in the mask, and they must match
    // the pattern too: *.TXT leaves them out.
    const Case cases[] = {
        {"C:\\SUBDIR\\*.*", 0xFFFF, {".", "..", "INNER.TXT"}},
        {"C:\\SUBDIR\\*.*", 0x00, {"INNER.TXT"}},
        {"C:\\SUBDIR\\*.TXT", 0x10, {"INNER.TXT"}},
        {"C:\\SUBDIR\\*.*", 0x08, {"MYDISK"}},                     // the label comes from the root
        {"C:\\*.*", 0x10, {"LOCKED.TXT", "PLAIN.TXT", "SUBDIR"}},  // no dots in the root
    };
    for (const Case& c : cases) EXPECT_EQ(find_all(c.pattern, c.mask), c.names) << c.pattern << " " << c.mask;
    ASSERT_EQ(dos_chdir("C:\\SUBDIR"), 0);
    EXPECT_EQ(find_all("*.*", 0x10), (Names{".", "..", "INNER.TXT"}));
}

TEST_F(DosFind, Wildcards_MatchNameAndExtensionSeparately) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*.*", "FOO.TXT", true},  {"*.*", "FOO", true},         {"*", "FOO", true},
        {"*", "FOO.TXT", false},   {"FOO.", "FOO", true},        {"FOO", "FOO.TXT", false},
        {"F???.*", "FOO.C", true}, {"F???.*", "FOOBA.C", false}, {"F??.C", "F.C", true},
        {"*.EXE", "A.EXE", true},  {"*.EX", "A.EXE", false},     {"A*B.TXT", "AXX.TXT", true},
        {"?.?", "A", true},        {"?.?", "AB", false},         {"*.*", ".", true},
        {"*.*", "..", true},       {"*.EXE", "..", false},       {"????????.???", "ABCDEFGH.IJK", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dosfs_wildcard_match(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
    EXPECT_EQ(find_all("c:\\p*.t?t", 0), (Names{"PLAIN.TXT"}));
    EXPECT_EQ(find_all("C:\\*.COM", 0x06), (Names{"SYS.COM"}));
    // The files of the root have extensions, except SECRET~1, which is hidden and not asked for by
    // this mask. That leaves the directory.
    EXPECT_EQ(find_all("C:\\*", 0x10), (Names{"SUBDIR"}));
}

TEST_F(DosFind, Failures_GiveDosCodes) {
    int error = 0;
    // Finding nothing at all is reported by the first call with the same code that ends a
    // successful search.
    EXPECT_TRUE(find_all("C:\\*.EXE", 0x3F, &error).empty());
    EXPECT_EQ(error, DOSERR_NO_MORE_FILES);
    find_all("C:\\NODIR\\*.*", 0x3F, &error);
    EXPECT_EQ(error, DOSERR_PATH_NOT_FOUND);
    // The folder exists, but the pattern after the last backslash is empty and matches no entry.
    find_all("C:\\SUBDIR\\", 0x3F, &error);
    EXPECT_EQ(error, DOSERR_NO_MORE_FILES);
    find_all("K:\\*.*", 0x3F, &error);
    EXPECT_EQ(error, DOSERR_INVALID_DRIVE);
    find_all("A:\\*.*", 0x08, &error);  // A: has no label
    EXPECT_EQ(error, DOSERR_NO_MORE_FILES);
    // Passed on without a first call: a fresh record has to behave like a finished search.
    DosFindData never_started;
    EXPECT_EQ(dos_find_next(&never_started), DOSERR_NO_MORE_FILES);
}

TEST_F(DosFind, Searches_AreIndependentSnapshots) {
    DosFindData outer, inner;
    // The list of names is fixed at this call, which is why PLAIN.TXT still turns up after it has
    // been deleted below.
    ASSERT_EQ(dos_find_first("C:\\*.*", 0x10, &outer), 0);
    EXPECT_STREQ(outer.name, "LOCKED.TXT");
    ASSERT_EQ(dos_find_first("C:\\SUBDIR\\*.*", 0x10, &inner), 0);
    EXPECT_STREQ(inner.name, ".");
    ASSERT_EQ(dos_delete("C:\\PLAIN.TXT"), 0);  // found later by the running search all the same
    ASSERT_EQ(dos_find_next(&outer), 0);
    EXPECT_STREQ(outer.name, "PLAIN.TXT");
    ASSERT_EQ(dos_find_next(&inner), 0);
    EXPECT_STREQ(inner.name, "..");
    ASSERT_EQ(dos_find_next(&outer), 0);
    EXPECT_STREQ(outer.name, "SUBDIR");
    EXPECT_EQ(dos_find_next(&outer), DOSERR_NO_MORE_FILES);
    // Asking again after the end gives the same answer; the search does not start over.
    EXPECT_EQ(dos_find_next(&outer), DOSERR_NO_MORE_FILES);
    ASSERT_EQ(dos_find_next(&inner), 0);
    EXPECT_STREQ(inner.name, "INNER.TXT");
}

TEST_F(DosFind, Label_LongerThanEight_IsSplitWithADotAndCarriesTheRootsTime) {
    // Twelve characters, one more than a label holds. The last is dropped, and the other eleven
    // are split eight and three: "ZORBEL D" and "ISK".
    settings.drive_label[0] = "zorbel disk1";
    apply();
    set_host_time(drive_a.path, 1990, 5, 3, 10, 20, 30);
    DosFindData found;
    ASSERT_EQ(dos_find_first("A:\\*.*", 0xFFFF, &found), 0);
    EXPECT_STREQ(found.name, "ZORBEL D.ISK");
    EXPECT_EQ(found.attributes, DOS_ATTR_VOLUME);
    EXPECT_EQ(found.date, dos_pack_date(1990, 5, 3));
    EXPECT_EQ(found.time, dos_pack_time(10, 20, 30));
}

TEST_F(DosFind, HostTimesAndSizes_BecomeDosEntryFields) {
    struct Case {
        int year, month, day, hour, minute, second;
        uint16_t date, time;
    };
    // Odd seconds round down to the two-second step, so 1 becomes 0. A time before 1980, which DOS
    // cannot express, becomes the very start of 1980, and its noon is lost as well.
    const Case cases[] = {
        {1999, 12, 31, 23, 59, 58, dos_pack_date(1999, 12, 31), dos_pack_time(23, 59, 58)},
        {2000, 2, 29, 0, 15, 1, dos_pack_date(2000, 2, 29), dos_pack_time(0, 15, 0)},
        {1975, 6, 1, 12, 0, 0, dos_pack_date(1980, 1, 1), dos_pack_time(0, 0, 0)},
    };
    for (const Case& c : cases) {
        drive_a.write_file("T", "");
        // Set after the file is written, because writing would give it the present time.
        set_host_time(drive_a.path + "/T", c.year, c.month, c.day, c.hour, c.minute, c.second);
        DosFindData found;
        ASSERT_EQ(dos_find_first("A:\\T", 0, &found), 0);
        EXPECT_EQ(found.date, c.date) << c.year;
        EXPECT_EQ(found.time, c.time) << c.year;
    }
    drive_a.write_file("HUGE.BIN", "");
    ASSERT_EQ(truncate((drive_a.path + "/HUGE.BIN").c_str(), 5LL << 30), 0);  // sparse
    DosFindData found;
    ASSERT_EQ(dos_find_first("A:\\HUGE.BIN", 0, &found), 0);
    // The size field has 32 bits, so 5 GiB is reported as the largest value. Cutting off the upper
    // bits would show 1 GiB instead.
    EXPECT_EQ(found.size, 0xFFFFFFFFu);
}
