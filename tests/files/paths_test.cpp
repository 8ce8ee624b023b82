// Paths of the file operations: the entry's path, a copy's destination and
// the filter after entering a directory.
#include "files/paths.h"

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "reader/directory.h"

#include "tests/platform/dos_fixture.h"

namespace {

DirEntry named(const char* base, const char* ext, uint8_t attributes = 0x20) {
    DirEntry e;
    e.found.attributes = attributes;
    std::snprintf(e.base, sizeof e.base, "%s", base);
    std::snprintf(e.ext, sizeof e.ext, "%s", ext);
    std::snprintf(e.found.name, sizeof e.found.name, "%s%s%s", base, *ext ? "." : "", ext);
    return e;
}

}  // namespace

TEST(DosPathSplit_Parts_JoinBackToThePath, Table) {
    struct Case {
        const char* path;
        const char* drive;
        const char* dir;
        const char* name;
        const char* ext;
    };
    const Case cases[] = {
        {"A:\\DOS\\*.COM", "A:", "\\DOS\\", "*", ".COM"},
        {"A:*.*", "A:", "", "*", ".*"},
        {"\\X.TXT", "", "\\", "X", ".TXT"},
        {"B:", "B:", "", "", ""},
        {"A:\\DATA.OLD\\FILE", "A:", "\\DATA.OLD\\", "FILE", ""},
        {"A:\\A.B.C", "A:", "\\", "A.B", ".C"},
    };
    for (const Case& c : cases) {
        const DosPathParts p = dos_path_split(c.path);
        EXPECT_EQ(p.drive, c.drive) << c.path;
        EXPECT_EQ(p.dir, c.dir) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(p.ext, c.ext) << c.path;
        EXPECT_EQ(dos_path_join(p), c.path);
    }
}

TEST(EntryPathAndDestination_FromFilter, Table) {
    const DirEntry x = named("X", "TXT");
    const DirEntry readme = named("README", "");
    EXPECT_EQ(entry_path("A:\\*.*", x), "A:\\X.TXT");
    EXPECT_EQ(entry_path("A:\\DOS\\*.COM", readme), "A:\\DOS\\README");
    EXPECT_EQ(entry_path("A:*.*", x), "A:X.TXT");
    struct Case {
        const char* typed;
        const char* filter;
        const char* destination;
    };
    const Case cases[] = {
        {"B:", "A:\\*.*", "B:\\X.TXT"},
        {"\\SAVE\\", "A:\\*.*", "A:\\SAVE\\X.TXT"},
        {"", "A:\\DOS\\*.*", "A:\\DOS\\X.TXT"},
        {"Y.BAK", "A:\\DOS\\*.*", "A:\\DOS\\Y.BAK"},
        {"C:\\TMP\\.DAT", "A:\\*.*", "C:\\TMP\\.DAT"},
        {"b:", "A:\\DOS\\*.*", "b:\\DOS\\X.TXT"},
    };
    for (const Case& c : cases) EXPECT_EQ(copy_destination(c.typed, c.filter, x), c.destination) << c.typed;
}

TEST(EnteredFilter_DirectoryOrParent_CarriesThePattern, Table) {
    const DirEntry dot = named("", "", 0x10);
    const DirEntry dotdot = named(".", "", 0x10);
    const DirEntry sub = named("SUB", "", 0x10);
    const DirEntry old = named("DATA", "OLD", 0x10);
    struct Case {
        const char* filter;
        const DirEntry* entry;
        const char* entered;
    };
    const Case cases[] = {
        {"A:\\A\\B\\*.COM", &dotdot, "A:\\A\\*.COM"},
        {"A:\\A\\*.COM", &dotdot, "A:\\*.COM"},
        {"A:\\A\\B\\X", &dot, "A:\\A\\X.*"},
        {"A:\\*.*", &sub, "A:\\SUB\\*.*"},
        {"A:\\DOS\\*.EXE", &old, "A:\\DOS\\DATA.OLD\\*.EXE"},
        {"A:\\", &sub, "A:\\SUB\\*.*"},
        // Without a directory part the filter stays relative.
        {"A:*.*", &sub, "A:SUB\\*.*"},
        {"A:*.*", &dotdot, "A:..\\*.*"},
        {"A:..\\*.*", &dotdot, "A:..\\..\\*.*"},
        {"A:SUB\\*.*", &dotdot, "A:*.*"},
    };
    for (const Case& c : cases) EXPECT_EQ(entered_filter(c.filter, *c.entry), c.entered) << c.filter;
}

TEST(FilterDirectory_DriveAndDirectory_WithoutTrailingBackslash, Table) {
    EXPECT_EQ(filter_directory("A:\\DOS\\*.COM"), "A:\\DOS");
    EXPECT_EQ(filter_directory("A:\\*.*"), "A:\\");
    EXPECT_EQ(filter_directory("A:*.*"), "A:.");
}

TEST_F(DosDrives, DosFullPath_OtherWaysToTheSameFile_GiveOneText) {
    drive_a.write_file("SUB/X.TXT", "");
    ASSERT_EQ(dos_chdir("A:\\SUB"), 0);
    struct Case {
        const char* path;
        const char* full;
    };
    const Case cases[] = {
        {"A:\\SUB\\X.TXT", "A:\\SUB\\X.TXT"},
        {"a:\\sub\\..\\sub\\.\\x.txt", "A:\\SUB\\X.TXT"},
        {"A:X.TXT", "A:\\SUB\\X.TXT"},
        {"A:..\\X.TXT", "A:\\X.TXT"},
        {"\\X.TXT", "C:\\X.TXT"},
        {"A:\\..\\..", "A:\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(dos_full_path(c.path), c.full) << c.path;
}
