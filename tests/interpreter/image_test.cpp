// The interpreter on FAT diskette images built with mkfs.fat and mtools:
// DIR agrees with mtools, COPY keeps dates both ways and leaves the image
// clean for fsck.fat, DEL and REN work on the image, a write-protected
// image asks the critical-error question, an image another program holds
// is refused at start, and a program on the diskette runs through DOSEXEC.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/sector_image_build.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

time_t host_mtime(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mtime;
}

struct Image : ::testing::Test {
    TempDir work, c;
    std::string image = work.path + "/disk.img";
    std::map<std::string, std::string> settings;
    void SetUp() override {
        work.write_file("files/README.TXT", "hello\n");
        work.write_file("files/BIG.DAT", std::string(12345, 'x'));
        fat_sh("cd '" + work.path + "/files'; touch -d '1991-04-09 17:00:00' README.TXT;"
               "touch -d '1999-12-31 23:58:00' BIG.DAT; mkfs.fat -C -n MYDISK '" + image + "' 1440 >/dev/null;"
               "mcopy -m -i '" + image + "' BIG.DAT README.TXT ::");
        settings = {{"DOSDRIVE_A", image}, {"DOSDRIVE_C", c.path}};
    }
    ProgramRun command(const std::string& line, const std::string& input = "") {
        return run_program(built_program("zorcmd"), {"/c", line}, settings, input, c.path);
    }
    std::vector<std::string> mdir(const std::string& folder = "::") { return fat_mdir_entries(image, folder); }
    std::string fsck() { return fat_fsck(image); }
};

}  // namespace

TEST_F(Image, Dir_MatchesMtools) {
    ProgramRun run = command("dir a:");
    char expected_free[64];
    std::snprintf(expected_free, sizeof expected_free, "%28llu bytes free\n", fat_mdir_free(image));
    EXPECT_EQ(run.output, std::string("\n Volume in drive A is MYDISK\n Directory of A:\\\n\n") +
                              "BIG      DAT     12345 12-31-99  11:58p\n" +
                              "README   TXT         6 04-09-91   5:00p\n" +
                              "        2 file(s)      12351 bytes\n" + expected_free);
    EXPECT_EQ(run.exit_code, 0);
}

TEST_F(Image, Copy_BothWays_KeepsDatesAndLeavesTheImageClean) {
    // Off the image into a folder.
    c.write_file("DEST/.keep", "");
    ProgramRun run = command("copy a:\\*.* c:\\dest");
    EXPECT_EQ(run.output, "A:\\BIG.DAT\nA:\\README.TXT\n        2 file(s) copied\n");
    EXPECT_EQ(c.read_file("DEST/README.TXT"), "hello\n");
    EXPECT_EQ(c.read_file("DEST/BIG.DAT"), std::string(12345, 'x'));
    EXPECT_EQ(host_mtime(c.path + "/DEST/README.TXT"), host_mtime(work.path + "/files/README.TXT"));
    EXPECT_EQ(host_mtime(c.path + "/DEST/BIG.DAT"), host_mtime(work.path + "/files/BIG.DAT"));

    // From a folder onto the image, into a directory made there.
    c.write_file("NOTES.TXT", "notes\r\n");
    c.write_file("DATA.BIN", std::string(5000, '\x7f'));
    fat_sh("cd '" + c.path + "'; touch -d '1995-06-15 10:30:00' NOTES.TXT; touch -d '2001-02-03 04:05:00' DATA.BIN");
    EXPECT_EQ(command("md a:\\new").output, "");
    run = command("copy c:\\*.* a:\\new");
    EXPECT_EQ(run.output, "C:\\DATA.BIN\nC:\\NOTES.TXT\n        2 file(s) copied\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(fsck(), "");
    EXPECT_EQ(mdir("::/NEW"), (std::vector<std::string>{"DATA BIN 5000 2001-02-03 4:05", "NOTES TXT 7 1995-06-15 10:30"}));
    EXPECT_EQ(fat_sh("mtype -i '" + image + "' ::/NEW/NOTES.TXT"), "notes\r\n");
    EXPECT_EQ(fat_sh("mtype -i '" + image + "' ::/NEW/DATA.BIN"), std::string(5000, '\x7f'));
}

TEST_F(Image, DelAndRen_OnTheImage_AskForAllAndRenameEveryMatch) {
    fat_sh("cd '" + work.path + "/files'; printf one > ONE.TXT; touch -d '1992-01-01 08:00:00' ONE.TXT;"
           "mcopy -m -i '" + image + "' ONE.TXT ::");
    ProgramRun run = command("ren a:*.txt *.bak");
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(mdir(), (std::vector<std::string>{"BIG DAT 12345 1999-12-31 23:58", "README BAK 6 1991-04-09 17:00",
                                                "ONE BAK 3 1992-01-01 8:00"}));
    EXPECT_EQ(fsck(), "");

    run = command("del a:\\*.*", "n\n");
    EXPECT_EQ(run.output, "All files in directory will be deleted!\nAre you sure (Y/N)?n\n");
    EXPECT_EQ(mdir().size(), 3u);
    run = command("del a:\\*.*", "y\n");
    EXPECT_EQ(mdir(), std::vector<std::string>{});
    EXPECT_EQ(fsck(), "");
    EXPECT_EQ(fat_mdir_free(image), 1457664u);  // every cluster back
}

TEST_F(Image, WriteProtected_AsksAbortRetryIgnore) {
    c.write_file("NEW.TXT", "new");
    int status = 0;
    fat_sh("chattr +i '" + image + "'", &status);
    const int probe = open(image.c_str(), O_RDWR);
    if (status != 0 || probe >= 0) {
        if (probe >= 0) close(probe);
        fat_sh("chattr -i '" + image + "' 2>/dev/null; true");
        GTEST_SKIP() << "no immutable attribute here: write protection not testable";
    }
    ProgramRun run = command("copy c:\\new.txt a:\\", "i");
    fat_sh("chattr -i '" + image + "'");
    EXPECT_NE(run.output.find("Write protect error writing drive A\nAbort, Retry, Ignore? I\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("1 file(s) copied"), std::string::npos) << run.output;
    EXPECT_EQ(mdir().size(), 2u);
    EXPECT_EQ(fsck(), "");
}

// The same diskette as ImageDisk, Teledisk and CopyQM files (written by
// dsktrans): DIR lists it as from the raw image; a sector the image has no
// good data for asks the critical-error question, and COPY onto it finds it
// write-protected.
TEST_F(Image, PreservationImages_DirAsTheRawImage_BadSectorIsDataError) {
    const std::string raw_dir = command("dir a:").output;
    for (const char* kind : {"imd", "tele", "qm"}) {
        const std::string path = work.path + "/disk." + kind;
        fat_sh("dsktrans -itype raw -otype " + std::string(kind) + " -format pcw1440 '" + image + "' '" + path +
               "' >/dev/null 2>&1");
        settings["DOSDRIVE_A"] = path;
        EXPECT_EQ(command("dir a:").output, raw_dir) << kind;
    }
    const std::string raw = work.read_file("disk.img");
    const size_t readme = raw.find("hello\n") / 512;
    ASSERT_EQ(raw.find("hello\n") % 512, 0u);
    work.write_file("bad.imd", imd_from_raw(raw, 2, 18, "", [&](int c, int h, int s) {
                        return (size_t(c) * 2 + size_t(h)) * 18 + size_t(s) == readme ? uint8_t {5} : uint8_t {1};
                    }));
    settings["DOSDRIVE_A"] = work.path + "/bad.imd";
    ProgramRun run = command("type a:\\readme.txt", "a");
    EXPECT_NE(run.output.find("Data error reading drive A\nAbort, Retry, Ignore? A\n"), std::string::npos) << run.output;
    c.write_file("NEW.TXT", "new");
    run = command("copy c:\\new.txt a:\\", "a");
    EXPECT_NE(run.output.find("Write protect error writing drive A\nAbort, Retry, Ignore? A\n"), std::string::npos)
        << run.output;
}

TEST_F(Image, HeldByAnotherProgram_RefusedNamingTheImage) {
    const int other = open(image.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    const std::string before = fat_sh("md5sum < '" + image + "'");
    ProgramRun run = command("del a:\\readme.txt");
    EXPECT_EQ(run.output, "zorcmd: A: " + image + " is in use by another program\n");
    EXPECT_NE(run.exit_code, 0);
    run = run_program(built_program("zorcmd"), {}, settings, "dir a:\nexit\n", c.path);
    EXPECT_EQ(run.output, "zorcmd: A: " + image + " is in use by another program\n");
    close(other);
    EXPECT_EQ(fat_sh("md5sum < '" + image + "'"), before);
    // Let go, the same command works.
    EXPECT_EQ(command("del a:\\readme.txt").output, "");
}

TEST_F(Image, Batch_StoredOnTheImage_RunsWithArgumentsAndLabels) {
    work.write_file("files/WALK.BAT",
                    "@ECHO OFF\r\n:loop\r\nIF \"%1\"==\"\" GOTO done\r\nECHO arg %1\r\nSHIFT\r\nGOTO loop\r\n"
                    ":done\r\nIF EXIST A:\\README.TXT ECHO readme there\r\nIF NOT EXIST A:\\NOPE ECHO nope\r\n");
    fat_sh("mcopy -i '" + image + "' '" + work.path + "/files/WALK.BAT' ::");
    ProgramRun run = command("a:\\walk one two");
    EXPECT_EQ(run.output, "arg one\narg two\nreadme there\nnope\n");
    EXPECT_EQ(run.exit_code, 0);
}

TEST_F(Image, Exec_ProgramOnTheDiskette_RunsThroughDosexecFromACopyOrIsRefused) {
    work.write_file("files/GAME.COM", "MZ game bytes");
    fat_sh("mcopy -i '" + image + "' '" + work.path + "/files/GAME.COM' ::");
    EXPECT_EQ(command("a:\\game one two").output, "Cannot execute A:\\GAME.COM\n");
    EXPECT_EQ(command("a:game").output, "Cannot execute A:GAME.COM\n");
    // The runner gets a copy of the program, gone again when it has ended.
    work.write_file("runner.sh", "cat \"$1\" > \"$0.out\"; echo \" $1 $2 $3\" >> \"$0.out\"; exit 7\n");
    settings["DOSEXEC"] = "/bin/sh " + work.path + "/runner.sh";
    ProgramRun run = command("a:\\game one two");
    EXPECT_EQ(run.exit_code, 7);
    std::string ran = work.read_file("runner.sh.out");
    ASSERT_EQ(ran.rfind("MZ game bytes ", 0), 0u) << ran;
    std::string copy = ran.substr(14, ran.find(' ', 14) - 14);
    EXPECT_NE(copy.find("/GAME.COM"), std::string::npos) << copy;
    EXPECT_NE(ran.find("GAME.COM one two\n"), std::string::npos) << ran;
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(fs::path(copy).parent_path()));
}
