// One file under two names: an 8.3 cut, an alias, another letter case, a
// link or hard link, ".." or a second drive letter on the same folder, and on
// a diskette another spelling of the same directory entry.
#include <unistd.h>

#include "tests/platform/dos_fixture.h"
#include "tests/platform/fat_fixture.h"

using DosSameFile = DosDrives;
using FatSameFile = FatDrive;

namespace {

struct SameCase {
    const char* first;
    const char* second;
    bool same;
};

}  // namespace

TEST_F(DosSameFile, SameFile_AnyNameOfOneHostFile_IsTheSameOtherFilesAreNot) {
    drive_c.write_file("longnamex.txt", "nineteen bytes here");
    drive_c.write_file("OTHER.TXT", "other");
    drive_c.write_file("SUB/INNER.TXT", "inner");
    ASSERT_EQ(link((drive_c.path + "/longnamex.txt").c_str(), (drive_c.path + "/HARD.TXT").c_str()), 0);
    ASSERT_EQ(symlink("longnamex.txt", (drive_c.path + "/LINK.TXT").c_str()), 0);
    settings.drive_root[3] = drive_c.path;                 // D: the same folder as C:
    settings.drive_root[4] = drive_c.path + "/NOT-THERE";  // E: not ready
    apply();
    CriticalLog::install();
    const SameCase cases[] = {
        {"C:\\LONGNA~1.TXT", "c:\\longna~1.txt", true},     {"C:\\LONGNA~1.TXT", "C:\\HARD.TXT", true},
        {"C:\\LONGNA~1.TXT", "C:\\LINK.TXT", true},         {"C:\\LINK.TXT", "C:\\SUB\\..\\HARD.TXT", true},
        {"C:\\LONGNA~1.TXT", "D:\\LONGNA~1.TXT", true},     {"C:\\LONGNA~1.TXT", "C:\\OTHER.TXT", false},
        {"C:\\LONGNA~1.TXT", "C:\\MISSING.TXT", false},     {"C:\\OTHER.TXT", "A:\\OTHER.TXT", false},
        {"C:\\SUB\\INNER.TXT", "C:\\SUB\\INNER.TXT", true}, {"C:\\OTHER.TXT", "E:\\OTHER.TXT", false},
    };
    for (const SameCase& c : cases) {
        EXPECT_EQ(dos_same_file(c.first, c.second), c.same) << c.first << " " << c.second;
        EXPECT_EQ(dos_same_file(c.second, c.first), c.same) << c.second << " " << c.first;
    }
    // The operation that follows asks about a drive that is not ready, not this look.
    EXPECT_TRUE(CriticalLog::codes.empty());
}

TEST_F(FatSameFile, SameFile_OneDirectoryEntry_IsTheSameOtherEntriesAreNot) {
    make("", 1440,
         "printf x > X.TXT; printf y > Y.TXT; cp X.TXT LONGNAME.TXT; mcopy -i \"$IMG\" X.TXT Y.TXT LONGNAME.TXT ::; "
         "mmd -i \"$IMG\" ::/SUB;"
         "mcopy -i \"$IMG\" X.TXT ::/SUB");
    mount();
    ASSERT_EQ(put("C:\\X.TXT", "x"), 0);
    const SameCase cases[] = {
        {"A:\\X.TXT", "a:\\x.txt", true},
        {"A:\\X.TXT", "A:\\SUB\\..\\X.TXT", true},
        {"A:\\LONGNAMEX.TXT", "A:\\LONGNAME.TXT", true},
        {"A:\\X.TXT", "A:\\Y.TXT", false},
        {"A:\\X.TXT", "A:\\SUB\\X.TXT", false},
        {"A:\\X.TXT", "C:\\X.TXT", false},
        {"A:\\X.TXT", "A:\\NONE.TXT", false},
    };
    for (const SameCase& c : cases) EXPECT_EQ(dos_same_file(c.first, c.second), c.same) << c.first << " " << c.second;
    release();
    EXPECT_EQ(fsck(), "");
}
