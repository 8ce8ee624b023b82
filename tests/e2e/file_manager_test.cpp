// The file manager on the real program, reached without cataloguing: the
// list and its keys, the sort menu, the help window, and the operations on
// the highlighted entry, on folder drives.
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/host/fault.h"
#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"

#include "catalog/filter.h"

#include "tests/e2e/file_manager_script.h"
#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace {

// Plays scripts of keys and screen checks against the file manager, then looks at the host folders
// that stand for drives A: and B:. A test fills the folders, queues steps on a Script and hands it
// to run(); a queued lambda executes during the run, in its place between the keys, so what it
// uses must be captured or static. run() also expects a normal exit with no key left over, which
// makes a script's closing Esc or Enter part of the check. Faults and the tone log are shared
// state: a fault is armed just ahead of the key it is meant for, and tones are cleared before they
// are counted.
const uint16_t F2 = 0x3C00, F3 = 0x3D00, F8 = 0x4200, F10 = 0x4400;

// Counts the logged tones by pitch, 1000 Hz as clicks and 800 Hz as beeps; other pitches are
// ignored. Both counts must match exactly, so an unexpected beep fails a check for one click.
Script& expect_tones(Script& s, int clicks, int beeps) {
    return s.check([clicks, beeps] {
        int c = 0, b = 0;
        for (const HarnessTone& t : harness_tones()) {
            c += t.frequency_hz == 1000;
            b += t.frequency_hz == 800;
        }
        if (c != clicks || b != beeps)
            e2e_fail("clicks " + std::to_string(c) + ", beeps " + std::to_string(b) + "; expected " +
                     std::to_string(clicks) + ", " + std::to_string(beeps));
        // Emptying the log here lets the next expect_tones count just what sounded since this one,
        // with no clear_tones in between.
        harness_clear_tones();
    });
}

// Queues the clearing as a step of the script. Tones from the keys that opened the list would
// otherwise be added to the first count.
Script& clear_tones(Script& s) {
    return s.check([] { harness_clear_tones(); });
}

// Sets the access and the modification time alike, to a whole second, so that host_time can be
// compared for equality.
void set_host_time(const std::string& path, time_t when) {
    const timeval times[2] = {{when, 0}, {when, 0}};
    utimes(path.c_str(), times);
}

// The structure starts zeroed, so a file that is not there gives time 0, which differs from the
// stamps used here.
time_t host_time(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mtime;
}

// The format must take exactly one int: "F%02d.TXT" with 7 gives F07.TXT. The zero padding makes
// name order equal number order. Results longer than 31 characters are cut.
std::string numbered(const char* format, int i) {
    char name[32];
    std::snprintf(name, sizeof name, format, i);
    return name;
}

}  // namespace

// The entries cover the kinds that differ in colour or in the size column. The filter passed in is
// a bare "A:", and the title must show it completed to A:\*.*.
TEST(FileManager_List_ShowsEntriesFramedAndColouredByKind, LabelDirectoryHiddenFile) {
    Drives d;
    d.setup.drive_label[0] = "MYDISK";
    d.a.write_file("SUB/INNER.TXT", "");
    d.a.write_file(".hid/INNER.TXT", "");
    d.a.write_file("A.TXT", "12345");
    d.a.write_file("B.COM", "123");
    Script s = opened();
    s.expect_screen_contains("\u2524 A:\\*.* \u2502 Sorted by Filename\u251C");
    s.expect_screen_contains("\u2524 <ALT-H> = HELP \u2502 <ALT-S> = Select Sort \u251C");
    // Under the bar the line keeps its own letter case.
    expect_bar_on(s, 1, " A        TXT         5 ");
    // Colours are checked on lines the bar is not on, since the bar replaces the attribute. Black
    // on white is 0xF0, blue 0xF1 and red 0xF4.
    expect_line(s, " B        COM         3", BLACK + ON_WHITE);
    expect_line(s, " MYDISK         <VOLID>", BLUE + ON_WHITE);
    expect_line(s, " SUB              <DIR>", RED + ON_WHITE);
    // The hidden directory is a file of size 0.
    s.check([] {
        // The line is searched for by HID because the host name .hid is not a DOS name and the
        // list shows another form of it. The flag tells a missing line from a wrong one.
        bool found = false;
        for (int row = FIRST_LINE_ROW; row <= LAST_LINE_ROW; ++row) {
            const std::string line = line_text(row);
            if (line.find("HID") == std::string::npos) continue;
            found = true;
            // The nine cells from offset 14 are the size column: in the line of A.TXT the digit 5
            // stands at offset 22, the last of them.
            if (line.substr(14, 9) != "        0") e2e_fail("hidden directory line: " + line);
            if (harness_cell_attribute(LINE_COL + 1, row) != (BLACK | ON_WHITE)) e2e_fail("hidden directory colour");
        }
        if (!found) e2e_fail("no hidden directory line:\n" + harness_screen_text());
    });
    // The volume label and the hidden directory count as files beside A.TXT and B.COM, which makes
    // 4; the bytes are 5 + 3 + 0 + 0 = 8. SUB is the one sub-directory.
    s.expect_screen_contains(" 4 FILES, 8 TOTAL BYTES, 1 SUB-DIRECTORIES.");
    // The bar leaves its line in the line's colour.
    s.key(KEY_WORD_DOWN);
    // With the bar moved on to the second line, the first must be black on white again.
    expect_line(s, " A        TXT         5", BLACK + ON_WHITE);
    expect_bar_on(s, 2, " B        COM");
    s.key(KEY_WORD_ESC);
    s.expect_screen_lacks("Sorted by");
    run(d, "A:", s);
}

// Follows the filter down into SUB and back up, checking the title on screen and directory_filter
// itself, since the two could drift apart.
TEST(FileManager_EnterDirectory_ListsItWithParentsAndComesBack, FilterFollows) {
    Drives d;
    d.a.write_file("SUB/INNER.COM", "");
    d.a.write_file("TOP.COM", "");
    Script s = opened();
    expect_bar_on(s, 1, " SUB ");
    s.key(KEY_WORD_ENTER);
    s.expect_screen_contains("\u2524 A:\\SUB\\*.* \u2502 Sorted by Filename\u251C");
    expect_filter(s, "A:\\SUB\\*.*");
    expect_bar_on(s, 1, "               <PARENT>");
    expect_line(s, " .             <PARENT>", GREEN + ON_WHITE);
    s.expect_screen_contains(" INNER    COM ");
    s.keys({KEY_WORD_DOWN, KEY_WORD_ENTER});
    s.expect_screen_contains("\u2524 A:\\*.* \u2502 Sorted by Filename\u251C");
    expect_bar_on(s, 1, " SUB ");
    // A file is not a directory.
    s.keys({KEY_WORD_DOWN, KEY_WORD_ENTER});
    // The refusal must leave the filter as it was, which is checked after the message has been
    // dismissed.
    s.expect_row(23, " Selected item NOT a SUB-DIRECTORY .. Press any key");
    s.keys({KEY_WORD_ENTER, KEY_WORD_ESC});
    expect_filter(s, "A:\\*.*");
    run(d, "A:\\*.*", s);
}

// The filter has no pattern, and DOS exists as a directory because FORMAT.COM was written into it.
// The completed form must appear in the title and also replace the value that run() put into
// directory_filter.
TEST(FileManager_Filter_NamingADirectoryIsReadAsItsContents, CopiedBack) {
    Drives d;
    d.a.write_file("DOS/FORMAT.COM", "");
    Script s = opened();
    s.expect_screen_contains("\u2524 A:\\DOS\\*.* \u2502 Sorted by Filename\u251C");
    expect_filter(s, "A:\\DOS\\*.*");
    s.key(KEY_WORD_ESC);
    run(d, "A:\\DOS", s);
}

// The window has 12 lines and the last page begins 8 entries before the end, here at 15 - 8 = 7.
// Paging is therefore uneven, and the expected names follow from that start.
TEST(FileManager_FifteenEntries_BarScrollsByPages, KeysOfTheLoop) {
    Drives d;
    for (int i = 0; i < 15; ++i) d.a.write_file(numbered("F%02d.TXT", i), "");
    Script s = opened();
    clear_tones(s);
    // PgUp on the first page clicks; Up on the first line beeps.
    s.key(KEY_WORD_PGUP);
    // PgUp with nowhere to go clicks, while Up with nowhere to go beeps, so the two keys are
    // counted separately.
    expect_tones(s, 1, 0);
    s.key(KEY_WORD_UP);
    expect_tones(s, 0, 1);
    // Eleven steps from F00 put the bar on F11, the twelfth and last line of the window.
    for (int i = 0; i < 11; ++i) s.key(KEY_WORD_DOWN);
    expect_bar_on(s, 12, " F11 ");
    s.key(KEY_WORD_DOWN);
    // Going past the bottom line shows the last page with the bar on its top line. That page
    // starts at F07, so the bar lands on an entry it has already passed instead of on F12.
    expect_bar_on(s, 1, " F07 ");
    s.check([] {
        // Entries 7-14, an empty line, the summary.
        if (line_text(FIRST_LINE_ROW + 9).find("15 FILES") == std::string::npos)
            e2e_fail("summary not on the last page");
    });
    // Down to the last entry, then no further.
    for (int i = 0; i < 7; ++i) s.key(KEY_WORD_DOWN);
    expect_bar_on(s, 8, " F14 ");
    clear_tones(s);
    s.key(KEY_WORD_DOWN);
    expect_tones(s, 0, 1);
    s.key(KEY_WORD_HOME);
    expect_bar_on(s, 1, " F00 ");
    s.key(KEY_WORD_END);
    expect_bar_on(s, 1, " F07 ");
    s.key(KEY_WORD_UP);
    // Up from the top line of the last page goes a whole page back and puts the bar on the top
    // line, F00, not on F06.
    expect_bar_on(s, 1, " F00 ");
    s.key(KEY_WORD_PGDN);
    expect_bar_on(s, 1, " F07 ");
    s.key(KEY_WORD_PGUP);
    expect_bar_on(s, 1, " F00 ");
    // Any other key beeps.
    clear_tones(s);
    s.key(fm_key('x'));
    expect_tones(s, 0, 1);
    s.key(KEY_WORD_ESC);
    run(d, "A:\\*.*", s);
}

// The list stops at 249 entries, and the summary counts those listed, not those on the drive: 249
// files of 2 bytes give 498.
TEST(FileManager_ThreeHundredFiles_Shows249, SummaryOnTheLastPage) {
    Drives d;
    for (int i = 0; i < 300; ++i) d.a.write_file(numbered("F%03d", i), "ab");
    Script s = opened();
    s.key(KEY_WORD_END);
    // The last page starts at 249 - 8 = 241, and the last entry is F248 because numbering starts
    // at 0.
    expect_bar_on(s, 1, " F241 ");
    s.expect_screen_contains(" F248 ");
    s.expect_screen_contains(" 249 FILES, 498 TOTAL BYTES, 0 SUB-DIRECTORIES.");
    s.expect_screen_lacks(" F249 ");
    s.key(KEY_WORD_ESC);
    run(d, "A:\\*.*", s);
}

// The three files have a different order by size (B, C, A) than by extension (C first), so a sort
// that did nothing would be noticed.
TEST(FileManager_SortMenuAndHelp, ResortAndRestoredList) {
    Drives d;
    d.a.write_file("A.TXT", "1234");
    d.a.write_file("B.TXT", "1");
    d.a.write_file("C.DAT", "12");
    Script s = opened('s');
    s.expect_screen_contains("\u2524 A:\\*.* \u2502 Sorted by Size\u251C");
    expect_bar_on(s, 1, " B        TXT ");
    s.check([] {
        // The second and third lines, 2 and 4 bytes; the first, of 1 byte, is under the bar and
        // was checked above.
        if (line_text(FIRST_LINE_ROW + 1).rfind(" C        DAT", 0) != 0 ||
            line_text(FIRST_LINE_ROW + 2).rfind(" A ", 0) != 0)
            e2e_fail("not in size order:\n" + harness_screen_text());
    });
    // Static, because two queued lambdas without captures share it: one takes the picture before
    // the help window opens, the other compares after it has closed.
    static ScreenSnapshot before;
    s.check([] { before.take(); });
    s.key(key_word_for_alt('h'));
    s.expect_screen_contains("\u2524 HELP \u251C");
    s.expect_screen_contains("<F1>    Will DELETE selected item");
    s.expect_screen_contains("<\u2191>/<\u2193>       Cursor Bar UP/DN");
    // A key with no meaning in the list closes the help window, and the screen beneath must come
    // back cell for cell.
    s.key(fm_key('z'));
    s.check([] { before.expect_same("the help window"); });
    // Alt-S, then Esc (ignored) and E: sorted by extension.
    s.key(key_word_for_alt('s'));
    s.expect_screen_contains("\u2524 Sort Selection \u251C");
    // The menu must still be waiting after Esc, or the E would reach the list and the title would
    // not change.
    s.keys({KEY_WORD_ESC, fm_key('e')});
    s.expect_screen_contains("\u2524 A:\\*.* \u2502 Sorted by Extension\u251C");
    expect_bar_on(s, 1, " C        DAT ");
    s.key(KEY_WORD_ESC);
    run(d, "A:\\*.*", s);
}

// A.TXT does not match the pattern, so no list opens. The one key that dismisses the message also
// ends the program; an Esc queued after it would be left over and fail run().
TEST(FileManager_NothingFound_SaysSoAndEnds, BackToTheCaller) {
    Drives d;
    d.a.write_file("A.TXT", "");
    Script s = opened();
    s.expect_row(23, " No file(s) or sub-directory(s) found.... Press any key");
    s.key(KEY_WORD_ENTER);
    run(d, "A:\\*.XYZ", s);
}

// Does not use opened(), which would queue the title key and the sort choice together and leave no
// place between them to arm the fault.
TEST(FileManager_EntryRecordsRunOut_ListsWhatWasRead, OutOfMemoryShown) {
    Drives d;
    for (int i = 0; i < 5; ++i) d.a.write_file(numbered("F%d.TXT", i), "");
    Script s;
    s.key(KEY_WORD_ENTER);
    // Armed while the sort menu waits: the third entry record fails.
    s.check([] { fault_arm(FAULT_ALLOC, 3, DOSERR_NO_MEMORY); });
    s.key(fm_key('i'));
    s.expect_row(23, " OUT OF MEMORY ... Press any key");
    s.key(KEY_WORD_ENTER);
    // Counting from the moment of arming, F0.TXT and F1.TXT get their records and the third
    // request fails. The list still opens with those two, so the allocations after the failed one
    // succeed.
    s.expect_screen_contains(" 2 FILES, 0 TOTAL BYTES, 0 SUB-DIRECTORIES.");
    s.key(KEY_WORD_ESC);
    run(d, "A:\\*.*", s);
}

// By name the order is GONE, KEEP, RO, SUB, and the keys below depend on it.
TEST(FileManager_Delete_AsksAndDeletesOnlyFiles, Table) {
    Drives d;
    d.a.write_file("SUB/X", "");
    d.a.write_file("KEEP.TXT", "k");
    d.a.write_file("GONE.TXT", "g");
    d.a.write_file("RO.TXT", "r");
    // On the host, removing a file depends on the folder's permissions, not on the file's own, so
    // the refusal expected below comes from the DOS layer treating mode 0444 as read-only.
    chmod((d.a.path + "/RO.TXT").c_str(), 0444);
    Script s = opened();
    // GONE.TXT: the dialog, a key that is no answer, then Y.
    expect_bar_on(s, 1, " GONE ");
    clear_tones(s);
    s.key(KEY_WORD_F1);
    s.expect_screen_contains("\u2524 DELETE FILE \u251C");
    s.expect_screen_contains("DELETE     GONE.TXT");
    s.expect_screen_contains("ARE YOU SURE? <Y/N>");
    expect_tones(s, 1, 0);
    // Esc neither closes the dialog nor counts as No: the y that follows must still be taken as
    // the answer.
    s.keys({KEY_WORD_ESC, fm_key('y')});
    s.expect_screen_lacks("DELETE FILE");
    expect_bar_on(s, 1, " KEEP ");
    s.keys({KEY_WORD_F1, fm_key('N')});
    expect_bar_on(s, 1, " KEEP ");
    // RO.TXT is refused by DOS.
    s.keys({KEY_WORD_DOWN, KEY_WORD_F1, fm_key('Y')});
    s.expect_row(23, " Error in deleting file ... Press any key");
    s.key(KEY_WORD_ENTER);
    // SUB is a directory.
    s.keys({KEY_WORD_DOWN, KEY_WORD_DOWN, KEY_WORD_F1});
    s.expect_row(23, " Cannot perform this operation on ITEM selected ... Press any key");
    s.keys({KEY_WORD_ENTER, KEY_WORD_ESC});
    run(d, "A:\\*.*", s);
    EXPECT_FALSE(d.a.exists("GONE.TXT"));
    EXPECT_EQ(d.a.read_file("KEEP.TXT"), "k");
    EXPECT_EQ(d.a.read_file("RO.TXT"), "r");
}

// One script covers a destination given as a bare drive, one given as a directory with a closing
// backslash, and a change of mind at the confirmation.
TEST(FileManager_Copy_ToDriveOrDirectory_KeepsNameAndDate, Table) {
    Drives d;
    d.a.write_file("X.TXT", "contents");
    d.a.write_file("SAVE/OLD", "");
    // DOS file times move in steps of two seconds, so an odd second could not come back equal.
    const time_t stamp = 655000000;  // an even second in 1990
    set_host_time(d.a.path + "/X.TXT", stamp);
    Script s = opened();
    s.keys({KEY_WORD_DOWN, F2});  // SAVE is first
    s.expect_screen_contains("\u2524 COPY FILE \u251C");
    s.expect_screen_contains("COPY <       X.TXT>");
    s.expect_screen_contains("DESTINATION path> [________________________________________]");
    s.expect_row(23, " Enter 'DESTINATION PATH & Filename to copy file TO ...");
    s.type("b:");
    s.key(KEY_WORD_ENTER);
    // The typed "b:" is completed with the source's name and put in capitals before the user
    // confirms it.
    s.expect_screen_contains("              TO> [B:\\X.TXT");
    s.expect_row(23, " Is TO correct? <Y/N> ... <ESC> cancels");
    // N asks again; the second destination is a directory of A:.
    s.key(fm_key('n'));
    // Without a drive letter the path is taken on A:, and the closing backslash makes SAVE the
    // directory to which X.TXT is added.
    s.type("\\SAVE\\");
    s.key(KEY_WORD_ENTER);
    s.expect_screen_contains("TO> [A:\\SAVE\\X.TXT");
    s.key(fm_key('y'));
    s.expect_screen_lacks("COPY FILE");
    // And to B: after all.
    s.keys({KEY_WORD_DOWN, F2});
    s.type("B:");
    s.keys({KEY_WORD_ENTER, fm_key('Y'), KEY_WORD_ESC});
    run(d, "A:\\*.*", s);
    EXPECT_EQ(d.a.read_file("SAVE/X.TXT"), "contents");
    EXPECT_EQ(d.b.read_file("X.TXT"), "contents");
    EXPECT_EQ(host_time(d.b.path + "/X.TXT"), stamp);
    EXPECT_EQ(host_time(d.a.path + "/SAVE/X.TXT"), stamp);
    EXPECT_EQ(d.a.read_file("X.TXT"), "contents");
}

// Copying a file onto itself would destroy it when the destination is opened for writing, so the
// check has to see through different spellings of one path. After each refusal the dialog asks
// again, which is why F2 is pressed once.
TEST(FileManager_Copy_OntoItselfOrExisting_Refused, Table) {
    Drives d;
    d.a.write_file("X.TXT", "new");
    d.b.write_file("X.TXT", "old");
    Script s = opened();
    s.key(F2);
    // The source in another letter case, then an empty destination (the source).
    s.type("a:\\x.txt");
    s.key(KEY_WORD_ENTER);
    s.expect_row(23, " Cannot COPY FILE onto itself ... Press any key");
    s.key(KEY_WORD_ENTER);
    // Enter with nothing typed stands for the source's own path, so it is refused in the same way.
    s.key(KEY_WORD_ENTER);
    s.expect_row(23, " Cannot COPY FILE onto itself ... Press any key");
    s.key(KEY_WORD_ENTER);
    // The same file reached through "..": overwriting it would empty it.
    s.type("A:\\SUB\\..\\X.TXT");
    s.key(KEY_WORD_ENTER);
    s.expect_row(23, " Cannot COPY FILE onto itself ... Press any key");
    s.key(KEY_WORD_ENTER);
    s.type("B:");
    s.keys({KEY_WORD_ENTER, fm_key('y')});
    s.expect_row(23, " B:\\X.TXT exists .. OVERWRITE? <Y/N> ..");
    // The q is no answer and leaves the question open; the n then ends the copy and closes the
    // dialog, with the old file untouched.
    s.keys({fm_key('q'), fm_key('n')});
    s.expect_screen_lacks("COPY FILE");
    s.key(KEY_WORD_ESC);
    run(d, "A:\\*.*", s);
    EXPECT_EQ(d.b.read_file("X.TXT"), "old");
    EXPECT_EQ(d.a.read_file("X.TXT"), "new");
}

// A drive letter that names no drive is worded as DOS words it.
TEST(FileManager_Copy_ToDriveThatDoesNotExist_SaysInvalidDrive, Message) {
    Drives d;
    d.a.write_file("X.TXT", "new");
    Script s = opened();
    s.key(F2);
    s.type("q:");
    // The unknown drive passes the path entry and the confirmation; the error comes once the y has
    // been given.
    s.keys({KEY_WORD_ENTER, fm_key('y')});
    s.expect_row(22, "\u2591Error: Invalid drive specification\u2550");
    s.key(KEY_WORD_ENTER);
    s.key(KEY_WORD_ESC);
    run(d, "A:\\*.*", s);
    EXPECT_EQ(d.a.read_file("X.TXT"), "new");
}

// The old text is longer than the new, so bytes left behind by an overwrite that did not shorten
// the file would show in the comparison.
TEST(FileManager_Copy_Overwrite_Yes_ReplacesTheFile, Contents) {
    Drives d;
    d.a.write_file("X.TXT", "new");
    d.b.write_file("X.TXT", "older text");
    Script s = opened();
    s.key(F2);
    s.type("B:");
    // The first y confirms the path and the second answers the overwrite question.
    s.keys({KEY_WORD_ENTER, fm_key('y'), fm_key('Y'), KEY_WORD_ESC});
    run(d, "A:\\*.*", s);
    EXPECT_EQ(d.b.read_file("X.TXT"), "new");
}

// Z.TXT keeps the list from being empty, both at the start, when H.TXT does not exist yet, and
// after the move, when the bar must land on it.
TEST(FileManager_Move_ToAnotherDrive_NormalFileWithDateAndSourceGone, Hidden) {
    Drives d;
    d.a.write_file("Z.TXT", "");
    const time_t stamp = 655000000;
    Script s = opened();
    // The source is made hidden through DOS, inside the run.
    s.check([] {
        int handle = -1;
        dos_create("A:\\H.TXT", DOS_ATTR_HIDDEN, &handle);
        size_t done = 0;
        dos_write(handle, "hidden", 6, &done);
        dos_close(handle);
    });
    // The list was read before H.TXT was created; choosing a sort order reads the directory anew
    // and brings the file in.
    s.key(key_word_for_alt('s'));
    s.key(fm_key('i'));  // read again
    s.check([stamp] {
        // The host path of A: is taken from the environment of the run, where DOSDRIVE_A names the
        // folder.
        const std::string path = std::string(getenv("DOSDRIVE_A")) + "/H.TXT";
        const timeval times[2] = {{stamp, 0}, {stamp, 0}};
        utimes(path.c_str(), times);
    });
    expect_bar_on(s, 1, " H        TXT ");
    s.key(F3);
    s.expect_screen_contains("\u2524 MOVE FILE \u251C");
    s.expect_screen_contains("MOVE <       H.TXT>");
    s.type("B:");
    s.keys({KEY_WORD_ENTER, fm_key('y')});
    s.check([] {
        uint8_t attributes = 0xFF;
        // The start value 0xFF cannot pass for a normal file. The archive bit is masked out
        // because a newly written file may carry it; hidden, system and read-only must be clear.
        if (dos_get_attributes("B:\\H.TXT", &attributes) != 0 || (attributes & ~DOS_ATTR_ARCHIVE) != 0)
            e2e_fail("the copy's attributes are " + std::to_string(attributes));
    });
    expect_bar_on(s, 1, " Z        TXT ");
    s.key(KEY_WORD_ESC);
    run(d, "A:\\*.*", s);
    EXPECT_FALSE(d.a.exists("H.TXT"));
    EXPECT_EQ(d.b.read_file("H.TXT"), "hidden");
    EXPECT_EQ(host_time(d.b.path + "/H.TXT"), stamp);
}

// The source may go only after a complete copy. Here the first write fails, so X.TXT must survive
// in full while the unfinished B:\X.TXT stays and is named in the message.
TEST(FileManager_Move_CopyFails_SourceKeptAndCopyCalledIncomplete, WriteFault) {
    Drives d;
    d.a.write_file("X.TXT", std::string(100, 'x'));
    Script s = opened();
    s.key(F3);
    s.type("B:");
    s.key(KEY_WORD_ENTER);
    // Armed after the path has been entered and before the y, so that the first write counted is
    // one of the copy itself.
    s.check([] { fault_arm(FAULT_WRITE, 1, DOSERR_WRITE_FAULT); });
    s.key(fm_key('y'));
    s.expect_screen_contains("\u2591Error: Write fault\u2550");
    s.expect_screen_contains("INCOMPLETE copy: B:\\X.TXT");
    s.keys({KEY_WORD_ENTER, KEY_WORD_ESC});
    run(d, "A:\\*.*", s);
    EXPECT_EQ(d.a.read_file("X.TXT"), std::string(100, 'x'));
    EXPECT_TRUE(d.b.exists("X.TXT"));
}

// The copy succeeds and only the deletion after it fails, so the file ends up on both drives; the
// copy is not taken back.
TEST(FileManager_Move_SourceCannotBeDeleted_Reported, ReadOnlySource) {
    Drives d;
    d.a.write_file("RO.TXT", "r");
    chmod((d.a.path + "/RO.TXT").c_str(), 0444);
    Script s = opened();
    s.key(F3);
    s.type("B:");
    s.keys({KEY_WORD_ENTER, fm_key('y')});
    s.expect_row(23, " Error in deleting file ... Press any key");
    s.keys({KEY_WORD_ENTER, KEY_WORD_ESC});
    run(d, "A:\\*.*", s);
    EXPECT_EQ(d.a.read_file("RO.TXT"), "r");
    EXPECT_EQ(d.b.read_file("RO.TXT"), "r");
}

TEST(FileManager_Copy_LargerThanTheFreeSpace_BellAndNothingWritten, SparseSource) {
    Drives d;
    // A sparse 3 GB file: more than any drive reports free (at most 2 GB).
    d.a.write_file("BIG.DAT", "");
    // 3LL << 30 is 3,221,225,472 bytes, too large for a 32-bit int, hence the LL. The file is
    // extended without data, so it takes up hardly any room on the host.
    ASSERT_EQ(truncate((d.a.path + "/BIG.DAT").c_str(), 3LL << 30), 0);
    Script s = opened();
    s.key(F2);
    s.type("B:");
    s.key(KEY_WORD_ENTER);
    clear_tones(s);
    s.check([] { harness_clear_tones(); });
    // Bells are compared with a count taken just before the y, because earlier steps may have rung
    // some. The console bell is counted apart from the tones, which must stay at none.
    static int bells = 0;
    s.check([] { bells = harness_bells(); });
    s.key(fm_key('y'));
    s.expect_row(23, " Not enough disk space available .. Press any key");
    s.check([] {
        if (harness_bells() != bells + 1) e2e_fail("no console bell");
    });
    expect_tones(s, 0, 0);
    s.keys({KEY_WORD_ENTER, KEY_WORD_ESC});
    run(d, "A:\\*.*", s);
    // The space is checked before the destination is created, so not even an empty file may
    // appear.
    EXPECT_FALSE(d.b.exists("BIG.DAT"));
}

// The two messages differ by what is highlighted: A.TXT comes first and is no program, SUB comes
// second and is a directory.
TEST(FileManager_Run_RefusesDirectoriesAndOtherFiles, Messages) {
    Drives d;
    d.a.write_file("SUB/X", "");
    d.a.write_file("A.TXT", "");
    Script s = opened();
    s.key(F10);
    s.expect_row(23, " Not an EXECUTABLE file ... Press any key");
    s.keys({KEY_WORD_ENTER, KEY_WORD_DOWN, F10});
    s.expect_row(23, " Cannot EXECUTE a sub-directory!  Press any key");
    s.keys({KEY_WORD_ENTER, KEY_WORD_ESC});
    run(d, "A:\\*.*", s);
}

TEST(FileManager_NoMemory_ForListOrWindows_SaysSo, Table) {
    // Allocations after the sort menu's choice, with one entry: the entry
    // record, the view's record and cells, the window's record and cells.
    struct Case {
        int nth;
        int beeps_after_key;  // the view's failure beeps once more
    };
    // Starts at 2 because a failed first request is the entry record, which has its own message.
    // Requests 2 and 3 belong to the view, 4 and 5 to the window.
    const Case cases[] = {{2, 1}, {3, 1}, {4, 0}, {5, 0}};
    for (const Case& c : cases) {
        Drives d;
        d.a.write_file("A.TXT", "");
        Script s;
        s.key(KEY_WORD_ENTER);
        const int nth = c.nth;
        s.check([nth] { fault_arm(FAULT_ALLOC, nth, DOSERR_NO_MEMORY); });
        s.key(fm_key('i'));
        s.expect_row(23, " Cannot allocate more memory ... Press any key to continue");
        s.expect_screen_lacks("Sorted by");
        // Cleared while the message is already showing, so its own sounds are not counted; r.tones
        // then holds what came after the key.
        clear_tones(s);
        s.key(KEY_WORD_ENTER);
        const E2eResult r = run(d, "A:\\*.*", s);
        int beeps = 0;
        for (const HarnessTone& t : r.tones) beeps += t.frequency_hz == 800;
        EXPECT_EQ(beeps, c.beeps_after_key) << c.nth;
    }
    // The help window and the dialogs: the list stays.
    Drives d;
    d.a.write_file("A.TXT", "");
    Script s = opened();
    for (uint16_t key : std::initializer_list<uint16_t>{key_word_for_alt('h'), KEY_WORD_F1, F2}) {
        // The fault is armed again for each key, and the first request after it fails. The bar
        // check at the end of the round shows that the list still works before the next key.
        s.check([] { fault_arm(FAULT_ALLOC, 1, DOSERR_NO_MEMORY); });
        s.key(key);
        s.expect_row(23, " Cannot allocate more memory ... Press any key to continue");
        s.key(KEY_WORD_ENTER);
        expect_bar_on(s, 1, " A        TXT ");
    }
    s.key(KEY_WORD_ESC);
    run(d, "A:\\*.*", s);
    // F1 failed before its question could be asked, so nothing was deleted.
    EXPECT_TRUE(d.a.exists("A.TXT"));
}

// Three names that look different lead to the highlighted file: one cut to eight letters, a
// symbolic link and a hard link from the other drive. Comparing DOS paths cannot catch the last
// two; the host files must be compared. The hard link needs both folders on one file system.
TEST(FileManager_CopyMove_OntoTheSameHostFile_RefusedAndKept, CutAliasLinkHardLink) {
    Drives d;
    d.a.write_file("LONGNAME.TXT", "nineteen bytes here");
    ASSERT_EQ(symlink("LONGNAME.TXT", (d.a.path + "/ZLINK.TXT").c_str()), 0);
    ASSERT_EQ(link((d.a.path + "/LONGNAME.TXT").c_str(), (d.b.path + "/HARD.TXT").c_str()), 0);
    Script s = opened();
    for (const uint16_t key : {F2, F3}) {
        s.key(key);
        // LONGNAMEX has nine letters and is cut to LONGNAME. A move gives the same wording as a
        // copy when refused.
        for (const char* destination : {"a:\\longnamex.txt", "A:\\ZLINK.TXT", "b:\\hard.txt"}) {
            s.type(destination);
            s.key(KEY_WORD_ENTER);
            s.expect_row(23, " Cannot COPY FILE onto itself ... Press any key");
            s.key(KEY_WORD_ENTER);
        }
        s.type("B:\\OTHER.TXT");
        // A different file gets as far as the confirmation, where Esc cancels; the dialog closes
        // and OTHER.TXT is not created.
        s.keys({KEY_WORD_ENTER, KEY_WORD_ESC});
        s.expect_screen_lacks(key == F2 ? "COPY FILE" : "MOVE FILE");
    }
    s.key(KEY_WORD_ESC);
    run(d.setup, "A:\\*.*", s);
    EXPECT_EQ(d.a.read_file("LONGNAME.TXT"), "nineteen bytes here");
    EXPECT_FALSE(d.b.exists("OTHER.TXT"));
}
