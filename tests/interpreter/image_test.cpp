// The interpreter on FAT diskette images built with mkfs.fat and mtools:
// DIR agrees with mtools, COPY keeps dates both ways and leaves the image
// clean for fsck.fat, DEL and REN work on the image, a write-protected
// image asks the critical-error question, an image another program holds
// is refused at start, a program on the diskette runs through DOSEXEC, and a
// COPY killed at any moment leaves the image clean with whole files only.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/program_run.h"
#include "tests/support/sector_image_build.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A path that stat cannot read gives 0, because the struct starts zeroed. The callers check the
// contents of a copied file before its date, so a missing copy shows up there first.
time_t host_mtime(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mtime;
}

// A fixture object belongs to one test, so a test may wreck its image without touching another's.
// A: is the image file and C: an ordinary host folder, so one command can move data across the two
// kinds of drive.
struct Image : ::testing::Test {
    TempDir work, c;
    // Built from work.path, so work has to stay declared before it: members are initialised in
    // declaration order.
    std::string image = work.path + "/disk.img";
    std::map<std::string, std::string> settings;
    void SetUp() override {
        // The sizes matter: listings further down expect 6 and 12345 bytes, and their sum 12351.
        work.write_file("files/README.TXT", "hello\n");
        work.write_file("files/BIG.DAT", std::string(12345, 'x'));
        // The dates are set on the host files first and mcopy -m carries them onto the image.
        // Their seconds are even because FAT keeps time in steps of two seconds. BIG.DAT is named
        // first and so gets the first directory entry, the order that the listings expect.
        fat_sh("cd '" + work.path +
               "/files'; touch -d '1991-04-09 17:00:00' README.TXT;"
               "touch -d '1999-12-31 23:58:00' BIG.DAT; mkfs.fat -C -i 1A2B3C4D -n MYDISK '" +
               image +
               "' 1440 >/dev/null;"
               "mcopy -m -i '" +
               image + "' BIG.DAT README.TXT ::");
        settings = {{"DOSDRIVE_A", image}, {"DOSDRIVE_C", c.path}};
    }
    // The line goes to /c as a single argument, and input is what the program reads as answers to
    // its questions. The settings are used at the time of the call, so a test can point A:
    // elsewhere between two commands.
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
    // The free space comes from mtools rather than from a constant, so the interpreter's count of
    // free clusters is compared with an independent one. The number is right-aligned in 28
    // columns.
    std::snprintf(expected_free, sizeof expected_free, "%28llu bytes free\n", fat_mdir_free(image));
    EXPECT_EQ(
        run.output,
        std::string("\n Volume in drive A is MYDISK\n Volume Serial Number is 1A2B-3C4D\n Directory of A:\\\n\n") +
            "BIG      DAT     12345 12-31-99  11:58p\n" + "README   TXT         6 04-09-91   5:00p\n" +
            "        2 file(s)      12351 bytes\n" + expected_free);
    EXPECT_EQ(run.exit_code, 0);
}

TEST_F(Image, Copy_BothWays_KeepsDatesAndLeavesTheImageClean) {
    // Off the image into a folder.
    c.write_file("DEST/.keep", "");
    // DEST already exists here, since a file was written into it, so the target is taken as a
    // folder and both names are kept.
    ProgramRun run = command("copy a:\\*.* c:\\dest");
    EXPECT_EQ(run.output, "A:\\BIG.DAT\nA:\\README.TXT\n        2 file(s) copied\n");
    EXPECT_EQ(c.read_file("DEST/README.TXT"), "hello\n");
    EXPECT_EQ(c.read_file("DEST/BIG.DAT"), std::string(12345, 'x'));
    // FAT holds local time without a zone. The two stamps agree only if COPY turns it back into
    // host time with the same zone that mcopy used to store it.
    EXPECT_EQ(host_mtime(c.path + "/DEST/README.TXT"), host_mtime(work.path + "/files/README.TXT"));
    EXPECT_EQ(host_mtime(c.path + "/DEST/BIG.DAT"), host_mtime(work.path + "/files/BIG.DAT"));

    // From a folder onto the image, into a directory made there.
    c.write_file("NOTES.TXT", "notes\r\n");
    // 5000 bytes need ten clusters of 512, so the copy has to build a cluster chain and not just a
    // single cluster.
    c.write_file("DATA.BIN", std::string(5000, '\x7f'));
    fat_sh("cd '" + c.path + "'; touch -d '1995-06-15 10:30:00' NOTES.TXT; touch -d '2001-02-03 04:05:00' DATA.BIN");
    EXPECT_EQ(command("md a:\\new").output, "");
    // DEST also lies in the root of C:, but it is a directory, so the pattern yields two files and
    // not three.
    run = command("copy c:\\*.* a:\\new");
    EXPECT_EQ(run.output, "C:\\DATA.BIN\nC:\\NOTES.TXT\n        2 file(s) copied\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(fsck(), "");
    EXPECT_EQ(mdir("::/NEW"),
              (std::vector<std::string>{"DATA BIN 5000 2001-02-03 4:05", "NOTES TXT 7 1995-06-15 10:30"}));
    EXPECT_EQ(fat_sh("mtype -i '" + image + "' ::/NEW/NOTES.TXT"), "notes\r\n");
    EXPECT_EQ(fat_sh("mtype -i '" + image + "' ::/NEW/DATA.BIN"), std::string(5000, '\x7f'));
}

TEST_F(Image, DelAndRen_OnTheImage_AskForAllAndRenameEveryMatch) {
    fat_sh("cd '" + work.path +
           "/files'; printf one > ONE.TXT; touch -d '1992-01-01 08:00:00' ONE.TXT;"
           "mcopy -m -i '" +
           image + "' ONE.TXT ::");
    // README.TXT and ONE.TXT match and change their extension, while BIG.DAT stays. The listing
    // after it shows that sizes, dates and the order of the entries survive a rename.
    ProgramRun run = command("ren a:*.txt *.bak");
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(mdir(), (std::vector<std::string>{"BIG DAT 12345 1999-12-31 23:58", "README BAK 6 1991-04-09 17:00",
                                                "ONE BAK 3 1992-01-01 8:00"}));
    EXPECT_EQ(fsck(), "");

    // A refusal must leave all three entries in place. The answer is part of the expected output,
    // directly behind the question.
    run = command("del a:\\*.*", "n\n");
    EXPECT_EQ(run.output, "All files in directory will be deleted!\nAre you sure (Y/N)?n\n");
    EXPECT_EQ(mdir().size(), 3u);
    run = command("del a:\\*.*", "y\n");
    EXPECT_EQ(mdir(), std::vector<std::string>{});
    EXPECT_EQ(fsck(), "");
    // 1457664 is 2847 clusters of 512 bytes: the 2880 sectors of the diskette less 1 boot sector,
    // 18 for the two FATs and 14 for the root directory.
    EXPECT_EQ(fat_mdir_free(image), 1457664u);  // every cluster back
}

TEST_F(Image, WriteProtected_AsksAbortRetryIgnore) {
    c.write_file("NEW.TXT", "new");
    int status = 0;
    // The immutable attribute stops root as well, which plain file permissions would not do when
    // the tests run as root.
    fat_sh("chattr +i '" + image + "'", &status);
    // chattr reporting success is not enough. Opening the image for writing shows whether the
    // attribute really takes effect, and the test goes on only when that open fails.
    const int probe = open(image.c_str(), O_RDWR);
    if (status != 0 || probe >= 0) {
        if (probe >= 0) close(probe);
        // The attribute is taken off before skipping too, as an immutable image could not be
        // deleted with its temporary folder.
        fat_sh("chattr -i '" + image + "' 2>/dev/null; true");
        GTEST_SKIP() << "no immutable attribute here: write protection not testable";
    }
    // The answer is one key without a line end. Ignore lets the command finish, but it must not
    // count the file as copied, and the image must keep its two entries.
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
    // Taken from the raw image while A: still points to it. Label, serial number, entries and free
    // space must then be identical for the three converted files.
    const std::string raw_dir = command("dir a:").output;
    for (const char* kind : {"imd", "tele", "qm"}) {
        const std::string path = work.path + "/disk." + kind;
        fat_sh("dsktrans -itype raw -otype " + std::string(kind) + " -format pcw1440 '" + image + "' '" + path +
               "' >/dev/null 2>&1");
        settings["DOSDRIVE_A"] = path;
        EXPECT_EQ(command("dir a:").output, raw_dir) << kind;
    }
    const std::string raw = work.read_file("disk.img");
    // File data starts on a cluster boundary, so README.TXT's text gives its sector number
    // directly. The assertion after it also catches a failed search: npos leaves remainder 511,
    // not 0.
    const size_t readme = raw.find("hello\n") / 512;
    ASSERT_EQ(raw.find("hello\n") % 512, 0u);
    // The callback gives a sector its type code: 5 for the one holding README.TXT, 1 for the
    // others. Cylinder, head and sector count from 0 with 2 heads and 18 sectors, so cylinder 1,
    // head 1, sector 4 is (1 * 2 + 1) * 18 + 4 = 58. The parameter c hides the fixture's folder of
    // that name.
    work.write_file("bad.imd", imd_from_raw(raw, 2, 18, "", [&](int c, int h, int s) {
                        return (size_t(c) * 2 + size_t(h)) * 18 + size_t(s) == readme ? uint8_t{5} : uint8_t{1};
                    }));
    settings["DOSDRIVE_A"] = work.path + "/bad.imd";
    ProgramRun run = command("type a:\\readme.txt", "a");
    EXPECT_NE(run.output.find("Data error reading drive A\nAbort, Retry, Ignore? A\n"), std::string::npos)
        << run.output;
    c.write_file("NEW.TXT", "new");
    run = command("copy c:\\new.txt a:\\", "a");
    EXPECT_NE(run.output.find("Write protect error writing drive A\nAbort, Retry, Ignore? A\n"), std::string::npos)
        << run.output;
}

TEST_F(Image, HeldByAnotherProgram_RefusedNamingTheImage) {
    const int other = open(image.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    // A flock belongs to the open file description, so the interpreter conflicts with it when it
    // opens the image itself, although this process started it.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    // The checksum is compared after the refused commands, to show that DEL changed nothing before
    // it gave up.
    const std::string before = fat_sh("md5sum < '" + image + "'");
    ProgramRun run = command("del a:\\readme.txt");
    EXPECT_EQ(run.output, "zorcmd: A: " + image + " is in use by another program\n");
    EXPECT_NE(run.exit_code, 0);
    // Without /c the interpreter would start a session. The message being the whole output means
    // that it stops before the first prompt and reads none of the input.
    run = run_program(built_program("zorcmd"), {}, settings, "dir a:\nexit\n", c.path);
    EXPECT_EQ(run.output, "zorcmd: A: " + image + " is in use by another program\n");
    // Closing the descriptor drops the lock, which the last command of this test depends on.
    close(other);
    EXPECT_EQ(fat_sh("md5sum < '" + image + "'"), before);
    // Let go, the same command works.
    EXPECT_EQ(command("del a:\\readme.txt").output, "");
}

// The loop prints %1 and shifts until %1 is empty: "one", then "two", then the jump to done. GOTO
// has to find labels both behind and ahead of the current line while the batch file is read from
// the image.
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
    // Without DOSEXEC the program is refused, and the message repeats the path as it was typed,
    // with or without the backslash, plus the extension that was found.
    EXPECT_EQ(command("a:\\game one two").output, "Cannot execute A:\\GAME.COM\n");
    EXPECT_EQ(command("a:game").output, "Cannot execute A:GAME.COM\n");
    // The runner gets a copy of the program, gone again when it has ended.
    work.write_file("runner.sh", "cat \"$1\" > \"$0.out\"; echo \" $1 $2 $3\" >> \"$0.out\"; exit 7\n");
    // The value holds a command and its first argument. The path of the program and the words
    // typed after it follow, so the script sees them as $1, $2 and $3.
    settings["DOSEXEC"] = "/bin/sh " + work.path + "/runner.sh";
    ProgramRun run = command("a:\\game one two");
    // The runner's own exit code comes through as the result of the command.
    EXPECT_EQ(run.exit_code, 7);
    std::string ran = work.read_file("runner.sh.out");
    ASSERT_EQ(ran.rfind("MZ game bytes ", 0), 0u) << ran;
    // "MZ game bytes " is 14 characters long, so the path of the copy starts at 14 and runs to the
    // next space. The assertion before it guarantees that the prefix is there.
    std::string copy = ran.substr(14, ran.find(' ', 14) - 14);
    EXPECT_NE(copy.find("/GAME.COM"), std::string::npos) << copy;
    EXPECT_NE(ran.find("GAME.COM one two\n"), std::string::npos) << ran;
    EXPECT_FALSE(fs::exists(copy));
    // The folder that held the copy must go as well, not just the file in it.
    EXPECT_FALSE(fs::exists(fs::path(copy).parent_path()));
}

// COPY killed with SIGKILL at moments spread over its run: fsck.fat finds
// the diskette clean every time, and every file on it is whole (the one
// overwritten the old file or the new one), never cut short or empty.
TEST_F(Image, Copy_KilledAtAnyMoment_LeavesTheImageCleanAndEveryFileWhole) {
    // The letter changes every 7 bytes and the pattern repeats after 182, which does not divide
    // 512. Neighbouring clusters therefore differ, and a lost or swapped one shows up. The seed
    // shifts the start: 'b' is 98, 98 % 26 is 20, so BIG.DAT begins with U.
    auto text = [](size_t bytes, char seed) {
        std::string t(bytes, ' ');
        for (size_t i = 0; i < bytes; ++i) t[i] = static_cast<char>('A' + (seed + i / 7) % 26);
        return t;
    };
    // The new files take 2344 + 192 clusters. Together with the old BIG.DAT (25) and README.TXT
    // (1) that is 2562 of 2847, so both versions of BIG.DAT fit at once and a full disk cannot
    // disturb the result.
    std::map<std::string, std::string> source = {{"BIG.DAT", text(1200000, 'b')}};
    for (int i = 0; i < 8; ++i)
        source["F" + std::to_string(i) + ".DAT"] = text(5000 + 2000 * i, static_cast<char>('c' + i));
    for (const auto& [name, bytes] : source) c.write_file("SRC/" + name, bytes);
    const std::string old_big = std::string(12345, 'x');  // BIG.DAT as the diskette has it
    fat_sh("cp '" + image + "' '" + work.path + "/clean.img'");
    std::vector<int> delays_ms = {20, 50, 80, 100, 150};
    // With the variable set, whatever its value, 200 delays from 1 to 249 ms replace the short
    // list.
    if (std::getenv("ZORBEL_LONG")) {
        delays_ms.clear();
        for (int i = 0; i < 200; ++i) delays_ms.push_back(1 + i * 250 / 200);
    }
    std::string program = built_program("zorcmd");
    for (int delay : delays_ms) {
        // Each round starts from the untouched image and an empty output folder. Files left from
        // an earlier round would otherwise be taken for results of this one.
        fat_sh("cp '" + work.path + "/clean.img' '" + image + "'; rm -rf '" + work.path + "/out'; mkdir '" + work.path +
               "/out'");
        // Empties the stdio buffers first, so that the child does not inherit pending output that
        // could be written twice.
        std::fflush(nullptr);
        // Forks here instead of using the fixture's command(), because the parent needs the
        // process id while the copy is still running.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
            // The child gets just these three variables. The strings must stay alive until execle,
            // as envp merely points into them.
            std::string a = "DOSDRIVE_A=" + image, cdrive = "DOSDRIVE_C=" + c.path,
                        path = std::string("PATH=") + std::getenv("PATH");
            char* envp[] = {a.data(), cdrive.data(), path.data(), nullptr};
            execle(program.c_str(), program.c_str(), "/c", "copy c:\\src\\*.* a:\\", static_cast<char*>(nullptr), envp);
            // Reached only when the exec fails. _exit skips the destructors and exit handlers of
            // the test process, whose temporary folders the parent still uses.
            _exit(127);
        }
        usleep(static_cast<useconds_t>(delay) * 1000);
        // If the copy has already finished, the child remains as a zombie until waitpid, so its id
        // cannot have passed to another process.
        kill(pid, SIGKILL);
        int status = 0;
        // Waits for the death of the child before looking at the image, so that nothing can still
        // write to it during the check.
        waitpid(pid, &status, 0);
        std::string where = "killed after " + std::to_string(delay) + " ms";
        EXPECT_EQ(fsck(), "") << where;
        fat_sh("cd '" + work.path + "/out' && mcopy -n -i '" + image + "' '::/*.*' .");
        for (const auto& entry : fs::directory_iterator(work.path + "/out")) {
            std::string name = entry.path().filename().string();
            std::string got = work.read_file("out/" + name);
            if (name == "BIG.DAT") {
                // Compared inside EXPECT_TRUE so that a failure reports a size instead of printing
                // more than a megabyte of text.
                EXPECT_TRUE(got == source[name] || got == old_big)
                    << where << ": BIG.DAT holds " << got.size() << " bytes";
            } else if (name != "README.TXT") {
                EXPECT_EQ(got.size(), source[name].size()) << where << ": " << name;
                EXPECT_TRUE(got == source[name]) << where << ": " << name;
            }
        }
    }
}

TEST_F(Image, Names_Cp437AndHostile_AsDosOffersThem) {
    // MÜLLER.TXT as DOS wrote it; "SUB/X.TXT", a name no DOS name can be,
    // beside a real A:\SUB\X.TXT.
    work.write_file("files/SUBXX.TXT", "decoy");
    work.write_file("files/X.TXT", "real");
    fat_sh("cd '" + work.path + "/files'; mmd -i '" + image + "' ::/SUB; mcopy -i '" + image +
           "' X.TXT ::/SUB;"
           "mcopy -i '" +
           image + "' SUBXX.TXT ::; mren -i '" + image + "' ::README.TXT ::MXLLER.TXT");
    // The raw entry holds 11 bytes, name and extension padded with blanks. 0x9A is Ü in code page
    // 437, while the command line and the output use its UTF-8 form C3 9C.
    fat_rename_raw(image, "MXLLER  TXT", "M\x9aLLER  TXT");
    fat_rename_raw(image, "SUBXX   TXT", "SUB/X   TXT");
    EXPECT_EQ(command("type a:m\xc3\x9cller.txt").output, "hello\n");
    // The entry with the slash is neither listed nor copied, and SUB is a directory, so two files
    // remain.
    ProgramRun run = command("copy a:*.* c:");
    EXPECT_EQ(run.output, "A:BIG.DAT\nA:M\xc3\x9cLLER.TXT\n        2 file(s) copied\n");
    EXPECT_EQ(c.read_file("M\xc3\x9cLLER.TXT"), "hello\n");
    EXPECT_EQ(command("ren a:m\xc3\x9cller.txt sub/moved.txt").output, "Invalid parameter\n");
    EXPECT_EQ(command("del a:m\xc3\x9cller.txt").output, "");
    // "real" proves that the path led through the directory SUB. "decoy" would mean that the entry
    // SUB/X.TXT had been opened.
    EXPECT_EQ(command("type a:\\sub\\x.txt").output, "real");
    // Restores a legal name, so that the file system check judges what the commands did and not
    // the entry forged above.
    fat_rename_raw(image, "SUB/X   TXT", "SUBXX   TXT");
    EXPECT_EQ(fsck(), "");
    EXPECT_EQ(mdir().size(), 3u);  // BIG.DAT, SUBXX.TXT, SUB
}

// The free space a COPY counts down from file to file ends where the
// disk's own does: every file that fits is copied whole, the first that
// does not ends the command, and nothing partial is left behind.
TEST_F(Image, Copy_ManyFilesOntoANearlyFullDisk_StopsAtTheFirstThatDoesNotFit) {
    constexpr int FILES = 20;
    // 100000 bytes round up to 196 clusters, or 100352 bytes. The diskette starts with 2821 free
    // clusters, which hold 14 such files, and the fifteenth has to fail.
    constexpr unsigned long long SIZE = 100000, TAKES = (SIZE + 511) / 512 * 512;  // 512-byte clusters
    // Numbers from 10 to 29 keep the names at two digits, so that their alphabetical order is also
    // their numerical order.
    for (int i = 0; i < FILES; ++i) c.write_file("F" + std::to_string(10 + i) + ".DAT", std::string(SIZE, 'a' + i));
    const unsigned long long fits = fat_mdir_free(image) / TAKES;
    // At least one file must be too many, or the command would never reach the full disk.
    ASSERT_LT(fits, static_cast<unsigned long long>(FILES));
    const ProgramRun run = command("copy c:\\*.dat a:\\");
    char count[64];
    std::snprintf(count, sizeof count, "Insufficient disk space\n%9llu file(s) copied\n", fits);
    EXPECT_NE(run.output.find(count), std::string::npos) << run.output;
    EXPECT_EQ(run.exit_code, 1);
    const std::vector<std::string> entries = mdir();
    // The two files from the setup and those that fit. A partly written file would add an entry,
    // and one with a wrong size fails in the loop below.
    EXPECT_EQ(entries.size(), 2 + fits);
    for (const std::string& entry : entries) {
        if (entry.rfind("F", 0) == 0) {
            EXPECT_NE(entry.find(" 100000 "), std::string::npos) << entry;
        }
    }
    EXPECT_EQ(fsck(), "");
}

TEST_F(Image, Copy_OntoTheSameEntryByAnotherName_IsRefused) {
    fat_sh("mmd -i '" + image + "' ::/SUB");
    // Two ways to name the same entry: an extension cut to three characters turns BIG.DATX into
    // BIG.DAT, and sub\.. leads back to the root. Both must be noticed before the target is
    // overwritten, or the source would be lost.
    for (const char* line : {"copy a:\\big.dat a:\\big.datx", "copy a:\\big.dat a:\\sub\\..\\big.dat"}) {
        const ProgramRun run = command(line);
        EXPECT_EQ(run.output, "File cannot be copied onto itself\n        0 file(s) copied\n") << line;
    }
    EXPECT_EQ(mdir()[0], "BIG DAT 12345 1999-12-31 23:58");
    EXPECT_EQ(fsck(), "");
}
