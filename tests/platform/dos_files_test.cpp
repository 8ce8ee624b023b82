/*
 * Exercises the handle, path, directory and drive services against real host folders. Most tests
 * act through the DOS calls and then look at the host side through drive_c, or prepare host files
 * first and look at them through DOS, so that both views must agree. Table-driven cases share one
 * handle or one set of files, and in the seek table the rows depend on their order. The fixture's
 * settings take effect only through apply(), which also resets the current drive and directories.
 */
#include <csignal>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include "tests/platform/dos_fixture.h"

using DosFiles = DosDrives;

TEST_F(DosFiles, CreateWriteRead_NewFile_RoundTripsUnderUpperCaseHostName) {
    // The path is given in lower case on purpose: a newly created file gets an upper-case host
    // name, whatever the program typed.
    ASSERT_EQ(dos_put("c:\\notes.txt", "hello, disk"), 0);
    EXPECT_TRUE(drive_c.exists("NOTES.TXT"));
    EXPECT_FALSE(drive_c.exists("notes.txt"));
    EXPECT_EQ(dos_get("C:\\NOTES.TXT"), "hello, disk");
    EXPECT_EQ(dos_get("notes.txt"), "hello, disk");  // current drive C:, root
}

TEST_F(DosFiles, Create_ExistingHostFile_TruncatesItAndKeepsItsHostName) {
    drive_c.write_file("data.db", "old contents");
    // The existing file is found without regard to case and reused. Creating DATA.DB beside
    // data.db would leave two host files for one DOS name.
    ASSERT_EQ(dos_put("C:\\DATA.DB", "new"), 0);
    EXPECT_EQ(drive_c.read_file("data.db"), "new");
    EXPECT_FALSE(drive_c.exists("DATA.DB"));
}

TEST_F(DosFiles, CreateNew_ExistingFileInAnyCase_FailsWithFileExistsAndLeavesIt) {
    drive_c.write_file("Data.Db", "keep me");
    int handle = -1;
    // The clash must be noticed although the host spells the name differently; a plain exclusive
    // create on a case-sensitive host would succeed here.
    EXPECT_EQ(dos_create_new("C:\\DATA.DB", 0, &handle), DOSERR_FILE_EXISTS);
    EXPECT_EQ(drive_c.read_file("Data.Db"), "keep me");
    ASSERT_EQ(dos_create_new("C:\\OTHER.DB", 0, &handle), 0);
    EXPECT_EQ(dos_close(handle), 0);
    EXPECT_TRUE(drive_c.exists("OTHER.DB"));
}

TEST_F(DosFiles, Seek_EachOrigin_GivesDosPositions) {
    ASSERT_EQ(dos_put("C:\\TEN", "0123456789"), 0);
    int handle = -1;
    ASSERT_EQ(dos_open("C:\\TEN", DOS_OPEN_READ, &handle), 0);
    struct Case {
        int32_t offset;
        int origin;
        int error;
        uint32_t position;
    };
    // The rows run in order on one handle, each starting where the last one ended: 4, then 4+2=6,
    // 6-1=5, 10-3=7 and 10+5=15. From 15, an offset of -100 would fall before the start of the
    // file and is refused. Origin 3 does not exist.
    const Case cases[] = {
        {4, DOS_SEEK_SET, 0, 4},
        {2, DOS_SEEK_CUR, 0, 6},
        {-1, DOS_SEEK_CUR, 0, 5},
        {-3, DOS_SEEK_END, 0, 7},
        {5, DOS_SEEK_END, 0, 15},  // beyond the end is allowed
        {-100, DOS_SEEK_CUR, DOSERR_INVALID_FUNCTION, 0},
        {0, 3, DOSERR_INVALID_FUNCTION, 0},
    };
    for (const Case& c : cases) {
        uint32_t position = 0;
        EXPECT_EQ(dos_seek(handle, c.offset, c.origin, &position), c.error) << c.offset << "/" << c.origin;
        if (c.error == 0) {
            EXPECT_EQ(position, c.position) << c.offset << "/" << c.origin;
        }
    }
    uint32_t position = 0;
    // Position 8 leaves two of the ten bytes, so a request for eight returns two, and the next one
    // returns none, still without an error.
    ASSERT_EQ(dos_seek(handle, 8, DOS_SEEK_SET, &position), 0);
    char buffer[8] = {};
    size_t done = 0;
    EXPECT_EQ(dos_read(handle, buffer, sizeof buffer, &done), 0);
    EXPECT_EQ(std::string(buffer, done), "89");  // a short read at the end is no error
    EXPECT_EQ(dos_read(handle, buffer, sizeof buffer, &done), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(dos_close(handle), 0);
}

TEST_F(DosFiles, WriteZeroBytes_AtPosition_TruncatesOrExtendsTheFile) {
    ASSERT_EQ(dos_put("C:\\GROW", "0123456789"), 0);
    int handle = -1;
    ASSERT_EQ(dos_open("C:\\GROW", DOS_OPEN_READWRITE, &handle), 0);
    uint32_t position = 0;
    // Starts at 99 so that a service that forgets to store its zero count is noticed.
    size_t done = 99;
    ASSERT_EQ(dos_seek(handle, 4, DOS_SEEK_SET, &position), 0);
    // A write of no bytes sets the file's size to the current position: at 4 it cuts the ten bytes
    // down to "0123", and at 6 it grows them again with two zero bytes.
    EXPECT_EQ(dos_write(handle, "", 0, &done), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(drive_c.read_file("GROW"), "0123");
    ASSERT_EQ(dos_seek(handle, 6, DOS_SEEK_SET, &position), 0);
    EXPECT_EQ(dos_write(handle, "", 0, &done), 0);
    // The length is passed explicitly because the expected text contains zero bytes, at which a
    // plain C string would end.
    EXPECT_EQ(drive_c.read_file("GROW"), std::string("0123\0\0", 6));
    ASSERT_EQ(dos_seek(handle, 2, DOS_SEEK_SET, &position), 0);
    // An ordinary write in the middle changes only its own bytes. The file keeps its length of 6.
    EXPECT_EQ(dos_write(handle, "ab", 2, &done), 0);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(dos_close(handle), 0);
    EXPECT_EQ(drive_c.read_file("GROW"), std::string("01ab\0\0", 6));
}

TEST_F(DosFiles, OpenAndAccess_RefusedCases_GiveDosErrors) {
    ASSERT_EQ(dos_put("C:\\FILE.TXT", "x"), 0);
    drive_c.write_file("SUB/INNER.TXT", "y");
    drive_c.write_file("LOCKED.TXT", "z");
    // A host file without write permission counts as read-only for DOS.
    chmod((drive_c.path + "/LOCKED.TXT").c_str(), 0444);
    struct Case {
        const char* path;
        int mode;
        int error;
    };
    // The error tells a missing file from a missing folder on the way to it, and a plain file used
    // as a folder counts as a bad path. Open does not expand wildcards: *.TXT is refused although
    // FILE.TXT would match.
    const Case cases[] = {
        {"C:\\MISSING.TXT", DOS_OPEN_READ, DOSERR_FILE_NOT_FOUND},
        {"C:\\NODIR\\FILE.TXT", DOS_OPEN_READ, DOSERR_PATH_NOT_FOUND},
        {"C:\\FILE.TXT\\X", DOS_OPEN_READ, DOSERR_PATH_NOT_FOUND},
        {"C:\\SUB", DOS_OPEN_READ, DOSERR_ACCESS_DENIED},
        {"C:\\LOCKED.TXT", DOS_OPEN_WRITE, DOSERR_ACCESS_DENIED},
        {"C:\\FILE.TXT", 3, DOSERR_INVALID_ACCESS},
        {"C:\\*.TXT", DOS_OPEN_READ, DOSERR_FILE_NOT_FOUND},
        {"", DOS_OPEN_READ, DOSERR_PATH_NOT_FOUND},
        {"Q:\\FILE.TXT", DOS_OPEN_READ, DOSERR_INVALID_DRIVE},
        {"1:\\FILE.TXT", DOS_OPEN_READ, DOSERR_INVALID_DRIVE},
    };
    for (const Case& c : cases) {
        int handle = -1;
        EXPECT_EQ(dos_open(c.path, c.mode, &handle), c.error) << c.path;
    }
    // Read-only still allows reading, and forward slashes work as separators.
    EXPECT_EQ(dos_get("C:\\LOCKED.TXT"), "z");
    EXPECT_EQ(dos_get("C:/SUB/INNER.TXT"), "y");

    // The access mode belongs to the handle, not to the file: both are open on the same file at
    // once, and each refuses what the other allows.
    int reader = -1, writer = -1;
    ASSERT_EQ(dos_open("C:\\FILE.TXT", DOS_OPEN_READ, &reader), 0);
    ASSERT_EQ(dos_open("C:\\FILE.TXT", DOS_OPEN_WRITE, &writer), 0);
    char byte = 0;
    size_t done = 0;
    EXPECT_EQ(dos_write(reader, "q", 1, &done), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(dos_read(writer, &byte, 1, &done), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(dos_close(reader), 0);
    EXPECT_EQ(dos_close(writer), 0);
}

TEST_F(DosFiles, Handles_ManyOpenAndUnknown_BehaveAsDos) {
    ASSERT_EQ(dos_put("C:\\SHARED", "s"), 0);
    std::vector<int> handles;
    // Opens the same file until the service refuses, then closes everything again.
    for (;;) {
        int handle = -1;
        int error = dos_open("C:\\SHARED", DOS_OPEN_READ, &handle);
        if (error) {
            EXPECT_EQ(error, DOSERR_TOO_MANY_OPEN);
            break;
        }
        // Handles 0 to 4 are the standard devices in DOS, so files start at 5.
        EXPECT_GE(handle, 5);
        handles.push_back(handle);
        // Keeps the loop from running on for ever should the limit never be reported.
        ASSERT_LT(handles.size(), 1000u);
    }
    EXPECT_GE(handles.size(), 255u);
    for (int handle : handles) EXPECT_EQ(dos_close(handle), 0);
    char byte = 0;
    size_t done = 0;
    uint32_t position = 0;
    // Three kinds of bad handle get the same error: one closed already, a negative one and one far
    // beyond the table.
    EXPECT_EQ(dos_close(handles[0]), DOSERR_INVALID_HANDLE);
    EXPECT_EQ(dos_read(handles[0], &byte, 1, &done), DOSERR_INVALID_HANDLE);
    EXPECT_EQ(dos_seek(-1, 0, DOS_SEEK_SET, &position), DOSERR_INVALID_HANDLE);
    EXPECT_EQ(dos_write(4000, "x", 1, &done), DOSERR_INVALID_HANDLE);
}

TEST_F(DosFiles, Delete_Cases_RemoveOnlyPlainFiles) {
    ASSERT_EQ(dos_put("C:\\GONE.TXT", "x"), 0);
    drive_c.write_file("KEEP.TXT", "k");
    chmod((drive_c.path + "/KEEP.TXT").c_str(), 0444);
    ASSERT_EQ(dos_mkdir("C:\\DIR"), 0);
    EXPECT_EQ(dos_delete("c:\\gone.txt"), 0);
    EXPECT_FALSE(drive_c.exists("GONE.TXT"));
    EXPECT_EQ(dos_delete("C:\\GONE.TXT"), DOSERR_FILE_NOT_FOUND);
    // The read-only file and the directory are both refused with access denied; a directory goes
    // through dos_rmdir instead.
    EXPECT_EQ(dos_delete("C:\\KEEP.TXT"), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(dos_delete("C:\\DIR"), DOSERR_ACCESS_DENIED);
    EXPECT_TRUE(drive_c.exists("KEEP.TXT"));
    EXPECT_TRUE(drive_c.exists("DIR"));
}

TEST_F(DosFiles, Rename_AcrossDirectories_MovesTheFile) {
    ASSERT_EQ(dos_mkdir("C:\\FROM"), 0);
    ASSERT_EQ(dos_mkdir("C:\\TO"), 0);
    ASSERT_EQ(dos_put("C:\\FROM\\OLD.TXT", "moved"), 0);
    ASSERT_EQ(dos_put("C:\\TO\\TAKEN.TXT", "taken"), 0);
    // The three refused renames come first, so that the successful one after them also proves that
    // they left OLD.TXT in its place.
    EXPECT_EQ(dos_rename("C:\\FROM\\OLD.TXT", "C:\\TO\\TAKEN.TXT"), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(dos_rename("C:\\FROM\\OLD.TXT", "A:\\NEW.TXT"), DOSERR_NOT_SAME_DEVICE);
    EXPECT_EQ(dos_rename("C:\\FROM\\NONE.TXT", "C:\\TO\\NEW.TXT"), DOSERR_FILE_NOT_FOUND);
    EXPECT_EQ(dos_rename("C:\\FROM\\OLD.TXT", "C:\\TO\\NEW.TXT"), 0);
    EXPECT_EQ(dos_get("C:\\TO\\NEW.TXT"), "moved");
    EXPECT_EQ(dos_get("C:\\TO\\TAKEN.TXT"), "taken");
    EXPECT_FALSE(drive_c.exists("FROM/OLD.TXT"));
    // Directories are renamed in place, never moved.
    EXPECT_EQ(dos_rename("C:\\FROM", "C:\\TO\\FROM"), DOSERR_ACCESS_DENIED);
    // Allowed because the new name has the same parent, the root.
    EXPECT_EQ(dos_rename("C:\\FROM", "C:\\SOURCE"), 0);
    EXPECT_TRUE(drive_c.exists("SOURCE"));
}

TEST_F(DosFiles, FileTime_SetByProgram_IsKeptAfterClose) {
    const uint16_t date = dos_pack_date(1990, 5, 3);
    // DOS stores seconds in steps of two, so the test uses an even number that comes back
    // unchanged.
    const uint16_t time = dos_pack_time(10, 20, 30);
    int handle = -1;
    ASSERT_EQ(dos_create("C:\\STAMP.TXT", 0, &handle), 0);
    size_t done = 0;
    ASSERT_EQ(dos_write(handle, "abc", 3, &done), 0);
    // The stamp is set after the write and read back through a new handle, so a close that stamped
    // the file with the present time would be caught.
    ASSERT_EQ(dos_set_file_time(handle, date, time), 0);
    ASSERT_EQ(dos_close(handle), 0);
    ASSERT_EQ(dos_open("C:\\STAMP.TXT", DOS_OPEN_READ, &handle), 0);
    uint16_t got_date = 0, got_time = 0;
    EXPECT_EQ(dos_get_file_time(handle, &got_date, &got_time), 0);
    EXPECT_EQ(got_date, date);
    EXPECT_EQ(got_time, time);
    EXPECT_EQ(dos_close(handle), 0);
    EXPECT_EQ(dos_get_file_time(handle, &got_date, &got_time), DOSERR_INVALID_HANDLE);
}

TEST_F(DosFiles, Directories_MakeChangeRemove_FollowDosRules) {
    ASSERT_EQ(dos_mkdir("C:\\WORK"), 0);
    EXPECT_EQ(dos_mkdir("c:\\work"), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(dos_mkdir("C:\\NONE\\SUB"), DOSERR_PATH_NOT_FOUND);
    ASSERT_EQ(dos_chdir("C:\\WORK"), 0);
    ASSERT_EQ(dos_mkdir("INNER"), 0);  // relative to C:\WORK
    ASSERT_EQ(dos_chdir("inner"), 0);
    // The result carries no drive letter and no leading backslash, and the root is an empty
    // string. Drive 0 is the current drive and 3 is C:, the same one here.
    EXPECT_EQ(cwd(0), "WORK\\INNER");
    EXPECT_EQ(cwd(3), "WORK\\INNER");
    ASSERT_EQ(dos_put("HERE.TXT", "h"), 0);
    EXPECT_TRUE(drive_c.exists("WORK/INNER/HERE.TXT"));
    // The current directory is INNER, further down, yet WORK is protected too. This error wins
    // over the access denied that a non-empty directory gets below.
    EXPECT_EQ(dos_rmdir("C:\\WORK"), DOSERR_CURRENT_DIRECTORY);
    ASSERT_EQ(dos_chdir(".."), 0);
    EXPECT_EQ(cwd(0), "WORK");
    EXPECT_EQ(dos_rmdir("INNER"), DOSERR_ACCESS_DENIED);  // not empty
    ASSERT_EQ(dos_delete("INNER\\HERE.TXT"), 0);
    EXPECT_EQ(dos_rmdir("INNER"), 0);
    EXPECT_EQ(dos_rmdir("INNER"), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(dos_chdir("\\"), 0);
    EXPECT_EQ(cwd(0), "");
    // A failed change leaves the current directory as it was.
    EXPECT_EQ(dos_chdir("C:\\NOWHERE"), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(cwd(0), "");
}

TEST_F(DosFiles, Chdir_OtherDrive_SetsThatDrivesDirectoryOnly) {
    drive_a.write_file("DOS/README", "r");
    // Changing the directory of A: does not select A:. Drive 2, C:, stays current and stays in its
    // root.
    ASSERT_EQ(dos_chdir("a:\\dos"), 0);
    EXPECT_EQ(dos_get_drive(), 2);
    EXPECT_EQ(cwd(1), "DOS");
    EXPECT_EQ(cwd(0), "");
    EXPECT_EQ(dos_get("A:README"), "r");  // drive-relative path
    // Drive 4 is D:, which is not mapped; the helper returns the error as text.
    EXPECT_EQ(cwd(4), "<error 15>");
}

TEST_F(DosFiles, Drives_SelectAndCount_FollowTheMappedLetters) {
    int count = 0;
    EXPECT_EQ(dos_get_drive(), 2);
    EXPECT_EQ(dos_set_drive(0, &count), 0);
    // The count is of letters, not of mapped drives: D: is unmapped and still counted. Mapping G:,
    // index 6, raises it to 7 further down.
    EXPECT_EQ(count, 5);
    EXPECT_EQ(dos_get_drive(), 0);
    EXPECT_EQ(dos_set_drive(3, &count), DOSERR_INVALID_DRIVE);  // D: is not mapped
    EXPECT_EQ(dos_get_drive(), 0);
    // The last valid index is 25, for Z:.
    EXPECT_EQ(dos_set_drive(26, &count), DOSERR_INVALID_DRIVE);

    TempDir drive_g;
    settings.drive_root[6] = drive_g.path;
    apply();
    EXPECT_EQ(dos_get_drive(), 2);  // the settings' start drive again
    EXPECT_EQ(dos_set_drive(6, &count), 0);
    EXPECT_EQ(count, 7);
}

TEST_F(DosFiles, Reset_StartDirectory_IsTheStartDrivesCurrentDirectory) {
    drive_c.write_file("Data Files/db/x", "x");
    // The start directory is given by its DOS names: "Data Files" loses its space and is cut to
    // six letters plus ~1.
    settings.start_directory = "\\DATAFI~1\\DB";
    apply();
    EXPECT_EQ(cwd(0), "DATAFI~1\\DB");
    EXPECT_EQ(dos_get("X"), "x");
    // A start directory that does not exist is no failure; the drive then starts in its root.
    settings.start_directory = "\\MISSING";
    apply();
    EXPECT_EQ(cwd(0), "");
}

TEST_F(DosFiles, Write_DiskFull_WritesWhatFitsWithoutError) {
    int handle = -1;
    ASSERT_EQ(dos_create("C:\\FULL.DAT", 0, &handle), 0);
    const std::string data(6000, 'x');
    size_t done = 0;
    // The host refuses to grow files beyond 4096 bytes, as a full disk would.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Only the soft limit is lowered, since a process may raise that again without special rights.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and judged only after limit and signal handler are restored, so that the
    // test's own output never runs under the small limit.
    int error = dos_write(handle, data.data(), data.size(), &done);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(error, 0);
    // The short count, 4096 of 6000, is the program's only sign that the disk is full.
    EXPECT_EQ(done, 4096u);
    EXPECT_EQ(dos_close(handle), 0);
    EXPECT_EQ(drive_c.read_file("FULL.DAT").size(), 4096u);
}
