// The installer run as the user runs it: A: with the distribution files,
// C: the hard disk, the command interpreter found beside it.
#include <filesystem>
#include <map>
#include <string>

#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "tests/support/program_run.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

const std::string OPENING = repeat("\n", 26) +
                            "\n-------------------- ZORBEL HARD DISK INSTALLATION ------------------"
                            "\n.\n   Insert your Zorbel distribution diskette into DRIVE A: ..."
                            "\n.\nPress any key TO DO INSTALLATION or <CTRL-C> to ABORT...";
const std::string CREATING = "\n.\nCreating 'ZORBEL' sub-directory on DRIVE C: ....";
const std::string COPYING = repeat("\n.", 11) + "\n\nCopying distribution files ... Please wait\n";
const std::string COMPLETED =
    "\n.\n.\nZorbel Hard Disk Installation completed!"
    "\n.\nTo start Zorbel, change to the 'ZORBEL' sub-directory, and "
    "\n.\ttype GO and press <ENTER>." +
    repeat("\n.\n", 9) + "\n-END-";
const std::string REFUSED =
    "\a\nUnable to create sub-directory ...\nPossible causes ..."
    "\n\tZORBEL sub-directory already exists.\n\tZORBEL program file already exists."
    "\n\tCorrect the problem and try again ...\n\n\nAborting Hard Disk Installation ";

struct Installer : ::testing::Test {
    TempDir a, c;
    ProgramRun install(const std::string& keys = "k") {
        return run_program(built_program("install"), {}, {{"DOSDRIVE_A", a.path}, {"DOSDRIVE_C", c.path}}, keys,
                           c.path);
    }
};

time_t mtime_of(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mtime;
}

}  // namespace

TEST_F(Installer, FirstRun_CopiesEveryFileWithItsDate_SecondRunStopsAtTheDirectory) {
    a.write_file("ZORBEL.EXE", "program");
    a.write_file("GO.BAT", "zorbel\r\n");
    struct timeval old_time[2] = {{646747200, 0}, {646747200, 0}};  // 1990
    utimes((a.path + "/ZORBEL.EXE").c_str(), old_time);
    ProgramRun run = install();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output,
              OPENING + CREATING + COPYING + "A:\\GO.BAT\nA:\\ZORBEL.EXE\n        2 file(s) copied\n" + COMPLETED);
    EXPECT_EQ(c.read_file("ZORBEL/ZORBEL.EXE"), "program");
    EXPECT_EQ(c.read_file("ZORBEL/GO.BAT"), "zorbel\r\n");
    EXPECT_EQ(mtime_of(c.path + "/ZORBEL/ZORBEL.EXE"), 646747200);

    // Again: the directory is there, nothing is copied.
    a.write_file("NEW.TXT", "new");
    run = install();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, OPENING + CREATING + REFUSED);
    EXPECT_FALSE(c.exists("ZORBEL/NEW.TXT"));
}

TEST_F(Installer, FileNamedZorbel_TakesTheSamePath) {
    c.write_file("zorbel", "a file");
    a.write_file("X.TXT", "x");
    ProgramRun run = install();
    EXPECT_EQ(run.output, OPENING + CREATING + REFUSED);
    EXPECT_EQ(c.read_file("zorbel"), "a file");
}

TEST_F(Installer, EmptyDiskette_StillReportsCompletion) {
    ProgramRun run = install();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output,
              OPENING + CREATING + COPYING + "File not found - A:\\*.*\n        0 file(s) copied\n" + COMPLETED);
    EXPECT_TRUE(fs::is_directory(c.path + "/ZORBEL"));
}

TEST_F(Installer, CtrlCAtTheKey_EndsBeforeAnythingChanges) {
    a.write_file("X.TXT", "x");
    ProgramRun run = install("\x03");
    EXPECT_EQ(run.output, OPENING + "^C\n");
    EXPECT_NE(run.exit_code, 0);
    EXPECT_FALSE(fs::exists(c.path + "/ZORBEL"));
    // No key at all (input closed) changes nothing either.
    run = install("");
    EXPECT_FALSE(fs::exists(c.path + "/ZORBEL"));
}

TEST_F(Installer, DisketteImageOrChanger_CopiesTheDisketteInTheDrive) {
    // The distribution diskette as an image, alone or first of a changer
    // whose second diskette holds something else.
    fat_sh("cd '" + a.path +
           "'; printf program > ZORBEL.EXE; touch -d '1990-07-01 09:30:00' ZORBEL.EXE;"
           "printf 'zorbel\\r\\n' > GO.BAT; touch -d '1990-07-02 10:00:00' GO.BAT;"
           "mkfs.fat -C -n ZORBEL dist.img 360 >/dev/null; mcopy -m -i dist.img ZORBEL.EXE GO.BAT ::;"
           "printf other > OTHER.TXT; mkfs.fat -C other.img 360 >/dev/null; mcopy -i other.img OTHER.TXT ::");
    for (const std::string& drive : {a.path + "/dist.img", a.path + "/dist.img:" + a.path + "/other.img"}) {
        TempDir hard_disk;
        ProgramRun run = run_program(built_program("install"), {},
                                     {{"DOSDRIVE_A", drive}, {"DOSDRIVE_C", hard_disk.path}}, "k", hard_disk.path);
        EXPECT_EQ(run.exit_code, 0) << drive;
        EXPECT_EQ(run.output,
                  OPENING + CREATING + COPYING + "A:\\ZORBEL.EXE\nA:\\GO.BAT\n        2 file(s) copied\n" + COMPLETED)
            << drive;
        EXPECT_EQ(hard_disk.read_file("ZORBEL/ZORBEL.EXE"), "program");
        EXPECT_EQ(hard_disk.read_file("ZORBEL/GO.BAT"), "zorbel\r\n");
        EXPECT_FALSE(hard_disk.exists("ZORBEL/OTHER.TXT"));
        EXPECT_EQ(mtime_of(hard_disk.path + "/ZORBEL/ZORBEL.EXE"), mtime_of(a.path + "/ZORBEL.EXE"));
        EXPECT_EQ(mtime_of(hard_disk.path + "/ZORBEL/GO.BAT"), mtime_of(a.path + "/GO.BAT"));
    }
}
