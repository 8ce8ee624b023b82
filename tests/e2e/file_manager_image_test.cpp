// The file manager on FAT diskette images made with mkfs.fat and mtools:
// the list of an image, entering its directories, delete, copy and move off
// and onto it (fsck.fat clean, mtools agreeing), a file exactly as large as
// the free space, and a write-protected image.
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/file_manager_script.h"
#include "tests/support/e2e.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

// Key words as the BIOS returns them: scan code in the high byte and zero in the low byte. In
// these tests F2 copies, F3 moves and F10 starts the file under the bar.
const uint16_t F2 = 0x3C00, F3 = 0x3D00, F10 = 0x4400;

// A: an image made by the script (run in a work folder, IMG naming the
// image), B: a folder.
struct ImageDrives {
    // The folders must stay ahead of image: members are initialised in declaration order, and
    // image is built from work.path.
    TempDir work, b;
    std::string image = work.path + "/a.img";
    E2eSetup setup;
    // The script runs in the same shell call as mkfs.fat, after it, so it can use relative file
    // names in the work folder and "$IMG" for a diskette that is already formatted.
    ImageDrives(const std::string& mkfs, int kilobytes, const std::string& script) {
        fat_sh("cd '" + work.path + "'; IMG='" + image + "'; mkfs.fat -C " + mkfs + " \"$IMG\" " +
               std::to_string(kilobytes) + " >/dev/null\n" + script);
        setup.drive_root[0] = image;
        setup.drive_root[1] = b.path;
    }
    std::vector<std::string> mdir(const std::string& folder = "::") const { return fat_mdir_entries(image, folder); }
    // Reads a file back through mtools rather than through the program, so that a mistake shared
    // by the program's own reading and writing cannot hide itself.
    std::string mtype(const std::string& file) const { return fat_sh("mtype -i '" + image + "' '" + file + "'"); }
};

// The diskette of most tests: a label, three dated files and a directory.
const char DISKETTE[] =
    "printf 'hello\\n' > README.TXT; touch -d '1991-04-09 17:00:00' README.TXT\n"
    "printf bye > GONE.TXT; touch -d '1992-05-06 07:08:00' GONE.TXT\n"
    "printf 'move me' > MOVE.TXT; touch -d '1993-03-03 03:04:00' MOVE.TXT\n"
    "printf in > INNER.TXT; touch -d '1994-01-02 03:04:00' INNER.TXT\n"
    "mcopy -m -i \"$IMG\" GONE.TXT MOVE.TXT README.TXT ::; mmd -i \"$IMG\" ::/SUB\n"
    "mcopy -m -i \"$IMG\" INNER.TXT ::/SUB\n";

// Host modification time in seconds. A path that stat cannot read gives 0, because info starts
// zeroed and the result is not checked.
time_t host_time(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mtime;
}

}  // namespace

TEST(FileManagerImage_List_EntersDirectoriesAndComesBack, LabelParentsColours) {
    ImageDrives d("-n FMDISK", 1440, DISKETTE);
    // Steps on a script are only queued here and play when it is run, so every check of the image
    // or of host files has to come after that call.
    Script s = opened();
    s.expect_screen_contains("\u2524 A:\\*.* \u2502 Sorted by Filename\u251C");
    expect_bar_on(s, 1, " FMDISK         <VOLID>  ");
    expect_line(s, " GONE     TXT         3", ON_WHITE | BLACK);
    expect_line(s, " README   TXT         6   9 APR 1991    5:00  PM", ON_WHITE | BLACK);
    expect_line(s, " SUB              <DIR>", ON_WHITE | RED);
    // The volume label counts as a file of no size: FMDISK, GONE, MOVE and README make 4, and 3 +
    // 7 + 6 bytes make 16.
    s.expect_screen_contains(" 4 FILES, 16 TOTAL BYTES, 1 SUB-DIRECTORIES.");
    // The bar starts on the label, so four steps down pass GONE, MOVE and README and stop on SUB.
    s.keys({KEY_WORD_DOWN, KEY_WORD_DOWN, KEY_WORD_DOWN, KEY_WORD_DOWN, KEY_WORD_ENTER});
    expect_filter(s, "A:\\SUB\\*.*");
    s.expect_screen_contains("\u2524 A:\\SUB\\*.* \u2502 Sorted by Filename\u251C");
    // A subdirectory opens with two parent rows: the first has a blank name, the second shows a
    // single dot. Enter on the second one leads back to the root below.
    expect_bar_on(s, 1, std::string(15, ' ') + "<PARENT>");
    expect_line(s, " .             <PARENT>", ON_WHITE | GREEN);
    expect_line(s, " INNER    TXT         2   2 JAN 1994    3:04  AM", ON_WHITE | BLACK);
    s.keys({KEY_WORD_DOWN, KEY_WORD_ENTER});
    expect_filter(s, "A:\\*.*");
    expect_line(s, " SUB              <DIR>", ON_WHITE | RED);
    s.key(KEY_WORD_ESC);
    run(d.setup, "A:\\*.*", s);
}

TEST(FileManagerImage_List_HiddenDirectoryMonthZeroAnd249Files, ReaderLimitsOnTheImage) {
    ImageDrives d(
        "", 1440,
        "mmd -i \"$IMG\" ::/HIDDEN ::/MANY; mattrib -i \"$IMG\" +h ::/HIDDEN\n"
        "printf zero > ZERO.TXT; mcopy -i \"$IMG\" ZERO.TXT ::\n"
        "mkdir many; for i in $(seq -w 0 299); do printf ab > many/F$i; done; mcopy -i \"$IMG\" many/* ::/MANY");
    // ZERO.TXT's directory entry gets month 0 (1 ??? 1990) and midnight.
    std::string bytes = d.work.read_file("a.img");
    // A directory entry holds the name padded to eight characters and the extension to three,
    // without the dot, so this text finds the start of the entry in the raw image.
    const size_t entry = bytes.find("ZERO    TXT");
    ASSERT_NE(entry, std::string::npos);
    constexpr size_t ENTRY_TIME = 22, ENTRY_DATE = 24;
    // A FAT date packs years since 1980 from bit 9, the month from bit 5 and the day in the low
    // bits. Here 10 << 9 | 1 is 0x1401: 1990, month 0, day 1. It is stored low byte first, 0x01
    // and then 0x14.
    const uint16_t date = (10 << 9) | 1;
    bytes[entry + ENTRY_TIME] = bytes[entry + ENTRY_TIME + 1] = 0;
    bytes[entry + ENTRY_DATE] = static_cast<char>(date & 0xFF);
    bytes[entry + ENTRY_DATE + 1] = static_cast<char>(date >> 8);
    d.work.write_file("a.img", bytes);

    Script s = opened();
    // HIDDEN (a file of size 0 for the reader), MANY, ZERO.TXT.
    expect_bar_on(s, 1, " HIDDEN               0  ");
    expect_line(s, " ZERO     TXT         4   1 ??? 1990   12:00  AM", ON_WHITE | BLACK);
    // HIDDEN is counted among the files and adds no bytes, ZERO.TXT adds 4, and MANY is the one
    // directory.
    s.expect_screen_contains(" 2 FILES, 4 TOTAL BYTES, 1 SUB-DIRECTORIES.");
    // MANY holds 300 files, F000 to F299, but the list stops at 249 of them, the last being F248.
    // At two bytes each that makes 498, and the two directories counted are the parent rows.
    s.keys({KEY_WORD_DOWN, KEY_WORD_ENTER, KEY_WORD_END});
    expect_bar_on(s, 1, " F241 ");
    s.expect_screen_contains(" F248 ");
    s.expect_screen_contains(" 249 FILES, 498 TOTAL BYTES, 2 SUB-DIRECTORIES.");
    s.expect_screen_lacks(" F249 ");
    s.key(KEY_WORD_ESC);
    run(d.setup, "A:\\*.*", s);
}

TEST(FileManagerImage_DeleteCopyMove_OffTheImage, CleanAndDated) {
    ImageDrives d("-n FMDISK", 1440, DISKETTE);
    Script s = opened();
    // FMDISK, GONE, MOVE, README, SUB.
    s.keys({KEY_WORD_DOWN, KEY_WORD_F1, fm_key('y')});
    expect_line(s, " MOVE     TXT ", ON_WHITE | BLACK);
    s.expect_screen_lacks(" GONE ");
    s.keys({KEY_WORD_DOWN, F3});
    s.type("B:");
    s.keys({KEY_WORD_ENTER, fm_key('y')});
    s.expect_screen_lacks(" MOVE ");
    s.keys({KEY_WORD_DOWN, F2});
    s.expect_screen_contains("COPY <  README.TXT>");
    s.type("B:\\");
    s.keys({KEY_WORD_ENTER, fm_key('y'), KEY_WORD_ESC});
    run(d.setup, "A:\\*.*", s);

    EXPECT_EQ(fat_fsck(d.image), "");
    const std::vector<std::string> root = d.mdir();
    // mdir leaves the label out, so after the delete and the move only README.TXT, which was
    // copied, and SUB remain. The size is asserted because the lines below index into the list.
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[0], "README TXT 6 1991-04-09 17:00");
    EXPECT_EQ(root[1].rfind("SUB <DIR> ", 0), 0u) << root[1];
    EXPECT_EQ(d.b.read_file("README.TXT"), "hello\n");
    EXPECT_EQ(d.b.read_file("MOVE.TXT"), "move me");
    // The dates went from the work folder onto the image with mcopy -m and then to B: through the
    // program. All have zero seconds, so FAT's two-second steps lose nothing and the times can be
    // compared exactly.
    EXPECT_EQ(host_time(d.b.path + "/README.TXT"), host_time(d.work.path + "/README.TXT"));
    EXPECT_EQ(host_time(d.b.path + "/MOVE.TXT"), host_time(d.work.path + "/MOVE.TXT"));
}

TEST(FileManagerImage_CopyMove_OntoTheImage, CleanAndMtoolsAgrees) {
    ImageDrives d("-n FMDISK", 1440, DISKETTE);
    d.b.write_file("MV.DAT", std::string(3000, 'm'));
    d.b.write_file("NEW.TXT", "new text");
    fat_sh("cd '" + d.b.path + "'; touch -d '1996-07-08 09:10:00' MV.DAT; touch -d '1997-11-12 13:14:00' NEW.TXT");
    Script s = opened();
    // MV.DAT, NEW.TXT.
    s.key(F3);
    s.type("A:");
    s.keys({KEY_WORD_ENTER, fm_key('y')});
    // The moved MV.DAT has left B:, which puts NEW.TXT under the bar for the copy that follows.
    expect_bar_on(s, 1, " NEW      TXT ");
    s.key(F2);
    s.type("A:\\SUB\\");
    s.keys({KEY_WORD_ENTER, fm_key('y'), KEY_WORD_ESC});
    run(d.setup, "B:\\*.*", s);

    EXPECT_EQ(fat_fsck(d.image), "");
    std::vector<std::string> root = d.mdir();
    ASSERT_EQ(root.size(), 5u);
    EXPECT_EQ(root[3].rfind("SUB <DIR> ", 0), 0u) << root[3];  // made today by mmd
    // SUB carries the day of the run and cannot be compared as fixed text. With it gone, MV.DAT,
    // entered after it in the directory, becomes the fourth element.
    root.erase(root.begin() + 3);
    EXPECT_EQ(root, (std::vector<std::string>{"GONE TXT 3 1992-05-06 7:08", "MOVE TXT 7 1993-03-03 3:04",
                                              "README TXT 6 1991-04-09 17:00", "MV DAT 3000 1996-07-08 9:10"}));
    EXPECT_EQ(d.mdir("::/SUB"),
              (std::vector<std::string>{"INNER TXT 2 1994-01-02 3:04", "NEW TXT 8 1997-11-12 13:14"}));
    EXPECT_EQ(d.mtype("::/MV.DAT"), std::string(3000, 'm'));
    EXPECT_EQ(d.mtype("::/SUB/NEW.TXT"), "new text");
    EXPECT_FALSE(d.b.exists("MV.DAT"));
    EXPECT_TRUE(d.b.exists("NEW.TXT"));
}

TEST(FileManagerImage_Copy_ExactlyTheFreeSpace_FitsOneByteMoreDoesNot, ArrangedImage) {
    ImageDrives d("", 160, "");
    // Free space comes in whole clusters, so a file of exactly this size takes every one of them.
    // Even the single byte of ONE.BIN then finds no cluster.
    const unsigned long long free_bytes = fat_mdir_free(d.image);
    ASSERT_GT(free_bytes, 0u);
    d.b.write_file("EXACT.BIN", std::string(free_bytes, 'e'));
    d.b.write_file("ONE.BIN", "1");
    Script s = opened();
    // EXACT.BIN, ONE.BIN.
    s.key(F2);
    s.type("A:");
    s.keys({KEY_WORD_ENTER, fm_key('y')});
    s.expect_screen_lacks("COPY FILE");
    s.keys({KEY_WORD_DOWN, F2});
    s.type("A:");
    s.keys({KEY_WORD_ENTER, fm_key('y')});
    s.expect_row(23, " Not enough disk space available .. Press any key");
    s.keys({KEY_WORD_ENTER, KEY_WORD_ESC});
    run(d.setup, "B:\\*.*", s);

    EXPECT_EQ(fat_fsck(d.image), "");
    const std::vector<std::string> listed = d.mdir();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].rfind("EXACT BIN " + std::to_string(free_bytes) + " ", 0), 0u) << listed[0];
    // Zero free bytes show that the copy used the whole diskette and that the refused ONE.BIN
    // changed nothing.
    EXPECT_EQ(fat_mdir_free(d.image), 0u);
    EXPECT_EQ(d.mtype("::/EXACT.BIN"), std::string(free_bytes, 'e'));
}

TEST(FileManagerImage_WriteProtected_CriticalErrorThenTheListAsOnTheDisk, IgnoreAndAbort) {
    ImageDrives d("-n FMDISK", 1440, DISKETTE);
    int status = 0;
    fat_sh("chattr +i '" + d.image + "'", &status);
    // chattr may fail, or report success without effect, depending on the user and the file
    // system. Opening for writing tests the protection itself: a valid descriptor means the image
    // is still writable, and the test is skipped.
    const int probe = open(d.image.c_str(), O_RDWR);
    if (status != 0 || probe >= 0) {
        if (probe >= 0) close(probe);
        fat_sh("chattr -i '" + d.image + "' 2>/dev/null; true");
        GTEST_SKIP() << "no immutable attribute here: write protection not testable";
    }
    struct Undo {
        std::string image;
        // Destroyed before d, as it is declared later, so the image can be deleted again when
        // TempDir cleans up, also if the test leaves early.
        ~Undo() { fat_sh("chattr -i '" + image + "'"); }
    } undo{d.image};
    const std::string question =
        " Write protect error... Please correct, \u2502<A>bort\u2502<R>etry\u2502<I>gnore\u2502";

    // Ignore: the copy fails and says so; the list is read again and shows
    // the disk as it is.
    Script s = opened();
    // Label, GONE and MOVE are passed on the way down.
    s.keys({KEY_WORD_DOWN, KEY_WORD_DOWN, KEY_WORD_DOWN, F2});  // README
    s.type("A:\\COPY.TXT");
    s.keys({KEY_WORD_ENTER, fm_key('y')});
    s.expect_row(23, question);
    s.key(fm_key('i'));
    s.expect_row(22, "\u2591Error: Write protect error\u2550");
    s.key(KEY_WORD_ENTER);
    s.expect_screen_contains("\u2524 A:\\*.* \u2502 Sorted by Filename\u251C");
    s.expect_screen_lacks(" COPY ");
    expect_bar_on(s, 1, " FMDISK ");
    s.key(KEY_WORD_ESC);
    run(d.setup, "A:\\*.*", s);

    // Abort ends the program as DOS did.
    Script abort = opened();
    abort.key(KEY_WORD_DOWN);  // GONE
    abort.key(KEY_WORD_F1);
    abort.key(fm_key('y'));
    abort.expect_row(23, question);
    abort.key(fm_key('a'));
    // The file manager is started directly here because the result is needed: the console must
    // hold the message of the abnormal end, and no key may be left unread.
    const E2eResult r = e2e_run(d.setup, abort, [] {
        directory_filter = "A:\\*.*";
        return shell_file_manager_main();
    });
    EXPECT_NE(r.console.find("Abnormal termination ..."), std::string::npos) << r.console;
    EXPECT_EQ(r.keys_left, 0u);
    fat_sh("chattr -i '" + d.image + "'");
    EXPECT_EQ(fat_fsck(d.image), "");
    // GONE, MOVE, README and SUB: the ignored copy added nothing and the aborted delete removed
    // nothing.
    EXPECT_EQ(d.mdir().size(), 4u);
}

TEST(FileManagerImage_BatchOnAChanger_InterpreterGetsTheDisketteInTheDrive, DirectoryCarriesOver) {
    // A changer of two diskettes; the second holds SUB\GO.BAT, which copies
    // a file named relative to the current directory onto C:.
    ImageDrives d("-n FIRST", 360, "");
    d.work.write_file("GO.BAT", "@COPY DATA.TXT C:\\\r\n");
    d.work.write_file("DATA.TXT", "from the second diskette");
    fat_sh("cd '" + d.work.path +
           "'; mkfs.fat -C -n SECOND b.img 360 >/dev/null; mmd -i b.img ::/SUB;"
           "mcopy -i b.img GO.BAT DATA.TXT ::/SUB");
    // The images of a changer are separated by a colon, and the first is in the drive at the
    // start.
    d.setup.drive_root[0] = d.image + ":" + d.work.path + "/b.img";
    Script s;
    // The usual opening steps are spelled out so that the diskettes can be swapped while the sort
    // question is still waiting. The list is read after the answer, when the second diskette is
    // already in; the first has no SUB.
    s.key(KEY_WORD_ENTER);
    s.expect_screen_contains("\u2524 Sort Selection \u251C");
    s.key(KEY_WORD_CTRL_F4);  // the stand-in's hand at the drive: the second diskette goes in
    s.key(fm_key('i'));
    // ".", "..", DATA.TXT, GO.BAT.
    expect_line(s, " GO       BAT ", ON_WHITE | BLACK);
    s.keys({KEY_WORD_DOWN, KEY_WORD_DOWN, KEY_WORD_DOWN, F10});
    s.expect_screen_contains("Press any key ...");
    // DATA.TXT is named without a path in the batch file, so it reaches C: only if the interpreter
    // got both the second diskette and SUB as its current directory.
    s.check([] {
        const std::string copied = e2e_dos_file("C:\\DATA.TXT");
        if (copied != "from the second diskette") e2e_fail("C:\\DATA.TXT holds " + copied);
    });
    s.keys({KEY_WORD_ENTER, KEY_WORD_ESC});
    const char* comspec = std::getenv("COMSPEC");
    const std::string saved = comspec ? comspec : "";
    // The environment belongs to the whole test process and is inherited by the program, so a
    // COMSPEC that was set is put back after the run for later tests.
    unsetenv("COMSPEC");  // the interpreter beside the program
    run(d.setup, "A:\\SUB\\*.*", s);
    if (!saved.empty()) setenv("COMSPEC", saved.c_str(), 1);
    EXPECT_EQ(fat_fsck(d.work.path + "/b.img"), "");
}

TEST(FileManagerImage_Names_SameEntryRefusedCp437NameCopiedAndDeleted, ArrangedImage) {
    ImageDrives d("-n FMDISK", 1440,
                  "printf 'nineteen bytes here' > LONGNAME.TXT; printf umlaut > MXLLER.TXT;"
                  "mcopy -i \"$IMG\" LONGNAME.TXT MXLLER.TXT ::");
    // The file is made under a plain ASCII name and renamed in the raw directory entry, which puts
    // byte 0x9A, the code page 437 code for Ü, on the diskette whatever character set the host
    // tools use.
    fat_rename_raw(d.image, "MXLLER  TXT", "M\x9aLLER  TXT");  // MÜLLER.TXT
    Script s = opened();
    // FMDISK, LONGNAME, MÜLLER.
    s.keys({KEY_WORD_DOWN, F2});
    // The name has nine characters before the dot and lower-case letters. Cut to eight and in
    // capitals it is LONGNAME.TXT, the source itself, so the comparison must be made on the name
    // as DOS would store it.
    s.type("a:\\longnamex.txt");
    s.key(KEY_WORD_ENTER);
    s.expect_row(23, " Cannot COPY FILE onto itself ... Press any key");
    s.key(KEY_WORD_ENTER);
    s.type("B:");
    // Esc takes the place of the confirming y, so this second attempt is given up.
    s.keys({KEY_WORD_ENTER, KEY_WORD_ESC});
    // The list is built again after each operation, the bar back on top.
    s.keys({KEY_WORD_DOWN, KEY_WORD_DOWN, F2});
    s.type("B:");
    s.keys({KEY_WORD_ENTER, fm_key('y')});
    s.expect_screen_lacks("COPY FILE");
    s.keys({KEY_WORD_DOWN, KEY_WORD_DOWN, KEY_WORD_F1, fm_key('y')});
    s.expect_screen_lacks("DELETE FILE");
    s.key(KEY_WORD_ESC);
    run(d.setup, "A:\\*.*", s);
    // On the host the same name is in UTF-8: the single byte 0x9A has become the pair C3 9C.
    EXPECT_EQ(d.b.read_file("M\xc3\x9cLLER.TXT"), "umlaut");
    EXPECT_EQ(fat_fsck(d.image), "");
    const std::vector<std::string> root = d.mdir();
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].rfind("LONGNAME TXT 19 ", 0), 0u) << root[0];
}
