// zorbl.ini, the data path and the edge lines of the desktop, on the real
// program from start-up to "QUIT to DOS".
#include "app/config.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <strings.h>

#include <gtest/gtest.h>

#include "platform/dos/cp437.h"
#include "platform/dos/dos.h"
#include "platform/host/fault.h"
#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"

#include "print/printer_codes.h"

#include "app/shell.h"

#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Rows are numbered as harness_row_text takes them; the printer line is near the top edge and the
// path line near the bottom edge of the desktop.
constexpr int PRINTER_LINE_ROW = 1, PATH_LINE_ROW = 21;
const char NO_PATH[] = "Path not found/Unable to create directory ...";

// The cast keeps a character above 0x7F from turning into a negative number on the way.
uint16_t ch(char c) { return key_word_for_char(static_cast<unsigned char>(c)); }

// A host file found without regard to case, as DOS names it; "<missing>" if none.
std::string host_file(const std::string& folder, const std::string& name) {
    // With an error code a folder that cannot be opened gives an empty listing instead of an
    // exception, so the caller gets "<missing>".
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        std::string found = e.path().filename().string();
        // Names of equal length only, so the loop below stays inside both strings.
        if (found.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size(); ++i) same &= std::toupper(found[i]) == std::toupper(name[i]);
        if (!same) continue;
        // Binary mode hands back the bytes exactly as they are, which the tests need to compare
        // whole files.
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    return "<missing>";
}

// Walks down one level at a time and compares names without regard to case, so "ONE/TWO" is found
// under any spelling. A level that is missing or is a plain file gives false; an empty relative
// path has no levels and gives true.
bool host_dir_exists(const std::string& folder, const std::string& relative) {
    std::error_code ec;
    fs::path path = folder;
    for (auto part : fs::path(relative)) {
        bool found = false;
        for (const fs::directory_entry& e : fs::directory_iterator(path, ec)) {
            std::string a = e.path().filename().string(), b = part.string();
            // The lengths are compared first, because std::equal reads as many characters from b
            // as a has.
            if (a.size() == b.size() &&
                std::equal(a.begin(), a.end(), b.begin(),
                           [](char x, char y) { return std::toupper(x) == std::toupper(y); }) &&
                e.is_directory()) {
                // The next level is looked up below the name as the host spells it, not as the
                // caller wrote it.
                path = e.path();
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

// Adds a check for text in one given screen row. Row and text are copied into it, since the check
// runs only once the caller's variables may be gone.
Script& expect_row_has(Script& s, int row, const std::string& text) {
    return s.check([row, text] {
        if (harness_row_text(row).find(text) == std::string::npos)
            e2e_fail("row " + std::to_string(row) + " lacks \"" + text + "\": " + harness_row_text(row));
    });
}

Script started() {
    Script s;
    s.key(KEY_WORD_ENTER);  // past the title screen
    return s;
}

std::string printer_line(const char* printer, const char* label) {
    char text[96];
    // The line is put together in code page 437, one byte to a character, so that the padding to
    // 20 counts screen columns, and is converted to UTF-8 only at the end.
    std::snprintf(text, sizeof text, "\xB4 Selected printer is %-20s \xB2\xB2\xB2 Label= %s \xC3\xC4\xC4", printer,
                  label);
    return cp437_to_utf8(text);
}

// The closing space marks the end of the path: without it "C:" would also be found in the line for
// "C:\WORK".
std::string path_line(const std::string& path) { return cp437_to_utf8("\xB4 Current Data path is ") + path + " "; }

// The Database Utilities item that opens the data-path dialog.
Script& open_path_dialog(Script& s) {
    // D opens Database Utilities and S the dialog. The wait for the drive prompt makes sure that
    // what is typed next lands in its first field.
    s.keys({ch('d'), ch('s')});
    s.expect_screen_contains("Enter drive letter:");
    return s;
}

// Drive letter and pathname, each confirmed with Enter.
Script& enter_path(Script& s, const char* drive, const char* pathname) {
    // Both fields are sent even if one is empty; an empty pathname means the root of the drive.
    return s.type(drive).key(KEY_WORD_ENTER).type(pathname).key(KEY_WORD_ENTER);
}

// R goes back from Database Utilities to the main menu and Q quits there. Scripts that have not
// opened a submenu send Q alone.
Script& leave(Script& s) { return s.keys({ch('r'), ch('q')}); }

// A C: drive of the test's own, optionally holding zorbl.ini.
struct DriveC {
    TempDir folder;
    E2eSetup setup;
    // Index 2 is C:. The folder belongs to this object, so it can still be read after the run.
    DriveC() { setup.drive_root[2] = folder.path; }
    // The other constructor runs first and sets the drive. The file is written in capitals and
    // read back by config() in small letters, which works because host_file ignores case. An empty
    // text still creates a file, which is not the same as having none.
    explicit DriveC(const std::string& config) : DriveC() { folder.write_file("ZORBL.INI", config); }
    std::string config() const { return host_file(folder.path, "zorbl.ini"); }
};

}  // namespace

// Without a settings file the directory the program starts in becomes the data path, and the file
// written there holds printer 0 and label 0.
TEST(Config_FirstStart_WritesDefaultsInStartDirectory, RootAndSubdirectory) {
    struct Case {
        const char* start_folder;
        const char* data_path;
    };
    for (const Case c : {Case{"", "C:"}, Case{"WORK", "C:\\WORK"}}) {
        // Static, so that the check below can read it without a capture; it is set anew on each
        // pass, before the run that uses it.
        static std::string expected_path;
        expected_path = c.data_path;
        E2eSetup setup;
        setup.start_folder = c.start_folder;
        Script s = started();
        expect_row_has(s, PATH_LINE_ROW, path_line(c.data_path));
        expect_row_has(s, PRINTER_LINE_ROW, printer_line("Epson Compatible", "Standard Label"));
        s.check([] {
            if (settings.database_name != expected_path + "\\zorbel") e2e_fail("database " + settings.database_name);
            if (settings.config_file != expected_path + "\\zorbl.ini") e2e_fail("file " + settings.config_file);
        });
        s.key(ch('q'));
        E2eResult r = e2e_run(setup, s);
        EXPECT_EQ(r.exit_code, 0);
        // The whole file is compared, so it must hold this one line with no line end after it.
        EXPECT_EQ(host_file(r.c_root + "/" + c.start_folder, "zorbl.ini"), std::string(c.data_path) + " 0 0");
    }
}

// A data path holds 65 characters: "C:\" and a 62-character directory.
TEST(Config_StartDirectoryTooLongForDataPath_SaysSoAndEnds, Exit255) {
    // Six names of eight letters with their slashes make 54 characters. GGGGGGGG brings that to
    // 62, which just fits with "C:\"; GGGGGGG/H makes 63 and is one too many.
    const std::string levels = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/";
    struct Case {
        std::string folder;
        int exit_code;
    };
    for (const Case& c : {Case{levels + "GGGGGGGG", 0}, Case{levels + "GGGGGGG/H", 255}}) {
        E2eSetup setup;
        setup.start_folder = c.folder;
        Script s = started();
        // Only the run that fits gets as far as using this key; the other ends before any menu
        // appears.
        s.key(ch('q'));
        E2eResult r = e2e_run(setup, s);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.folder;
        const bool refused = r.console.find("Cannont find path: Path too long") != std::string::npos;
        // The message must appear exactly when the exit code is 255, so a needless refusal fails
        // as well as a missing one.
        EXPECT_EQ(refused, c.exit_code == 255) << r.console;
    }
}

TEST(Config_Line_ReadAsOneWordAndTwoDigits, ValidatedAndRewritten) {
    struct Case {
        std::string file;
        const char* rewritten;
        const char* printer;
        const char* label;
    };
    // After the path come one digit for the printer and one for the label. "12 0" is therefore
    // read as 1 and 2, and a digit out of range, such as 7 for the printer or 9 for the label,
    // becomes 0. A path ends at the first blank: after "C:\MY" the D of DIR is no digit, so both
    // numbers fall back to 0.
    const Case cases[] = {
        {"C:\\ZORBEL 7 1", "C:\\ZORBEL 0 1", "Epson Compatible", "3.5 Disk Label"},
        {"C:\\ZORBEL 12 0", "C:\\ZORBEL 1 2", "Brother M-1409", "5-1/4 Disk Label"},
        {"C:\\ZORBEL 3 9", "C:\\ZORBEL 3 0", "Toshiba P321/351", "Standard Label"},
        {"C:\\MY DIR 3 1", "C:\\MY 0 0", "Epson Compatible", "Standard Label"},
        {"C:\\ZORBEL 2", "C:\\ZORBEL 2 0", "Tandy DMP200", "Standard Label"},
        {"C:\\X -1 2", "C:\\X 0 0", "Epson Compatible", "Standard Label"},
        {"\r\n  A:\\DATA\r\n2\t1\r\n", "A:\\DATA 2 1", "Tandy DMP200", "3.5 Disk Label"},
        {"", "C: 0 0", "Epson Compatible", "Standard Label"},
        // A path longer than a data path can be is not taken; the numbers still are.
        {"C:\\" + std::string(70, 'X') + " 2 2", "C: 2 2", "Tandy DMP200", "5-1/4 Disk Label"},
    };
    for (const Case& c : cases) {
        DriveC c_drive(c.file);
        Script s = started();
        expect_row_has(s, PRINTER_LINE_ROW, printer_line(c.printer, c.label));
        // The last four characters are the two blanks and two digits; cutting them off "C:\ZORBEL
        // 0 1" leaves "C:\ZORBEL".
        const std::string path = std::string(c.rewritten).substr(0, std::string(c.rewritten).size() - 4);
        expect_row_has(s, PATH_LINE_ROW, path_line(path));
        s.key(ch('q'));
        E2eResult r = e2e_run(c_drive.setup, s);
        EXPECT_EQ(r.exit_code, 0) << c.file;
        // The program has rewritten the line in its checked form by the time it ends, even though
        // no setting was changed.
        EXPECT_EQ(c_drive.config(), c.rewritten) << c.file;
    }
}

// The longest data path: cut with "..." so that the line keeps its closing
// piece before the date box, and inside the dialog's frame.
TEST(Config_PathLine_CutsLongPathAndShowsDate, DateAtColumn67) {
    const std::string path = "C:\\" + std::string(8, 'A') + "\\" + std::string(8, 'B') + "\\" + std::string(8, 'C') +
                             "\\" + std::string(8, 'D') + "\\" + std::string(8, 'E') + "\\" + std::string(8, 'F') +
                             "\\" + std::string(8, 'G');
    // Guards the test's own data: 3 for the drive, 56 for seven names and 6 for the backslashes
    // between them. A shorter path would not exercise the limit.
    ASSERT_EQ(path.size(), 65u);
    DriveC c_drive(path + " 0 0");
    c_drive.setup.clock = "1991-11-07 09:00:00";
    Script s = started();
    s.check([path] {
        const std::string row = harness_row_text(PATH_LINE_ROW);
        // The pieces fill the row exactly: 24 columns of lead-in, 37 of the path, 4 for the dots
        // and a blank, and 15 for the date box make 80.
        const std::string expected = cp437_to_utf8("\xC0\xB4 Current Data path is ") + path.substr(0, 37) + "... " +
                                     cp437_to_utf8("\xC3\xC4\xB4 11/07/91 \xC3\xD9");
        if (row != expected) e2e_fail("path line: " + row);
    });
    open_path_dialog(s);
    s.check([path] {
        // The dialog is 50 wide at column 15; its row 1 is screen row 9.
        const std::string row = harness_row_text(9);
        // The frame's side pieces stand at column 15 and at 15 + 50 - 1 = 64. A path written too
        // far would have overwritten the right one.
        if (harness_cell_char(15, 9) != 0xBA || harness_cell_char(64, 9) != 0xBA) e2e_fail("frame broken: " + row);
        if (row.find("Current path = " + path.substr(0, 28) + "...") == std::string::npos) e2e_fail("dialog: " + row);
    });
    // Esc is refused while the drive field is empty, so a letter is typed before cancelling.
    s.key(ch('c')).key(KEY_WORD_ESC);
    leave(s);
    E2eResult r = e2e_run(c_drive.setup, s);
    EXPECT_EQ(r.exit_code, 0);
    // The cut is for display only; the file still has the path at full length.
    EXPECT_EQ(c_drive.config(), path + " 0 0");
}

// A long path is replaced by the shortest one. 28 columns of text, 39 of line and 13 for the date
// make 80, so nothing of the old path can remain between them.
TEST(Config_ShortPath_RuleClearsTheRest, AfterLongerPath) {
    DriveC c_drive("C:\\A_RATHER_LONG\\DATA_PATH 0 0");
    Script s = started();
    open_path_dialog(s);
    enter_path(s, "c", "");
    s.check([] {
        const std::string row = harness_row_text(PATH_LINE_ROW);
        const std::string expected = cp437_to_utf8("\xC0\xB4 Current Data path is C: \xC3") +
                                     cp437_to_utf8(std::string(39, '\xC4').c_str()) +
                                     cp437_to_utf8("\xB4 05/03/90 \xC3\xD9");
        if (row != expected) e2e_fail("path line: " + row);
    });
    leave(s);
    E2eResult r = e2e_run(c_drive.setup, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(c_drive.config(), "C: 0 0");
}

// A file that is there but cannot be opened for the moment is not replaced
// by the defaults.
TEST(Config_ExistingFileRefusedOnce_KeepsItsSettings, NotOverwritten) {
    DriveC c_drive("C:\\ZORBEL 3 1");
    Script s = started();
    expect_row_has(s, PRINTER_LINE_ROW, printer_line("Toshiba P321/351", "3.5 Disk Label"));
    s.key(ch('q'));
    E2eResult r = e2e_run(c_drive.setup, s, [] {
        // Only the first open fails. The fault is armed in the function that starts the program,
        // so that the count begins with the program's own opens.
        fault_arm(FAULT_OPEN, 1, DOSERR_ACCESS_DENIED);
        return shell_main();
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(c_drive.config(), "C:\\ZORBEL 3 1");
}

TEST(Config_FileCannotBeRead_SaysSoAndEnds, Exit255) {
    DriveC c_drive("C:\\ZORBEL 3 1");
    Script s = started();
    expect_row_has(s, 23, "Cannot open ZORBL.ini file ... Aborting");
    s.key(KEY_WORD_ENTER);
    E2eResult r = e2e_run(c_drive.setup, s, [] {
        // With the last argument true the failure does not pass after one open, so trying again
        // does not help and the program has to give up.
        fault_arm(FAULT_OPEN, 1, DOSERR_ACCESS_DENIED, true);
        return shell_main();
    });
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.keys_left, 0u);
    // Giving up must leave the file as it was, not replaced by defaults.
    EXPECT_EQ(c_drive.config(), "C:\\ZORBEL 3 1");
    // An assertion that ends the test here, so that tones[0] is not read from an empty list. The
    // first tone is the 800 Hz of the error beep.
    ASSERT_GE(r.tones.size(), 2u);
    EXPECT_EQ(r.tones[0].frequency_hz, 800);
}

TEST(Config_FileCannotBeWritten_SaysSoAndEnds, Exit255) {
    struct Case {
        FaultKind kind;
        int nth;
    };
    // Open: the look for the file, then the create; write: the line itself.
    for (const Case c : {Case{FAULT_OPEN, 2}, Case{FAULT_WRITE, 1}}) {
        // The function that starts the program has no captures, so the fault to arm is passed to
        // it through this static, set before each run.
        static Case armed;
        armed = c;
        Script s = started();
        s.key(ch('q'));
        E2eResult r = e2e_run(E2eSetup{}, s, [] {
            fault_arm(armed.kind, armed.nth, DOSERR_ACCESS_DENIED);
            return shell_main();
        });
        EXPECT_EQ(r.exit_code, 255) << c.kind;
        // A whole line: the shell's prompt comes on the next.
        EXPECT_NE(r.console.find("Error in write file C:\\zorbl.ini\n"), std::string::npos) << r.console;
    }
}

// A leading or trailing backslash in the pathname makes no difference and a small drive letter
// becomes a capital. Missing directories are made level by level, as ONE and then TWO below it.
TEST(DataPath_Dialog_BuildsPathAndMakesDirectories, ThreeEntries) {
    struct Case {
        const char* drive;
        const char* pathname;
        const char* data_path;
        const char* made;  // below the drive's folder, "" for none
    };
    const Case cases[] = {
        {"a", "CATALOG\\", "A:\\CATALOG", "CATALOG"},
        {"C", "", "C:", ""},
        {"C", "\\", "C:", ""},
        {"c", "\\ONE\\TWO", "C:\\ONE\\TWO", "ONE/TWO"},
    };
    for (const Case& c : cases) {
        TempDir a_drive;
        E2eSetup setup;
        setup.drive_root[0] = a_drive.path;
        Script s = started();
        open_path_dialog(s);
        s.expect_screen_contains("Current path = C:");
        enter_path(s, c.drive, c.pathname);
        s.expect_screen_contains("Database Utilities Zor");
        s.expect_screen_lacks("Enter drive letter:");
        expect_row_has(s, PATH_LINE_ROW, path_line(c.data_path));
        static std::string expected;
        // The database name follows the data path at once, without a restart.
        expected = std::string(c.data_path) + "\\zorbel";
        s.check([] {
            if (settings.database_name != expected) e2e_fail("database " + settings.database_name);
        });
        leave(s);
        E2eResult r = e2e_run(setup, s);
        EXPECT_EQ(r.exit_code, 0) << c.data_path;
        EXPECT_EQ(r.keys_left, 0u) << c.data_path;
        // The settings stay on the start-up drive even when the data path is on A:.
        EXPECT_EQ(host_file(r.c_root, "zorbl.ini"), std::string(c.data_path) + " 0 0");
        if (*c.made) {
            // The directory is looked for in the folder that stands for the chosen drive: the
            // test's own for A:, the run's C: folder otherwise.
            const std::string root = c.drive[0] == 'a' ? a_drive.path : r.c_root;
            EXPECT_TRUE(host_dir_exists(root, c.made)) << c.made;
        }
    }
}

// A host folder may hold the settings file in two spellings of case; DOS
// sees one name, and writing the settings leaves that one name only.
TEST(Config_TwoSpellingsInHostFolder_RewrittenAsOne, NewSettingsKept) {
    DriveC c_drive("C:\\DATA 3 1");
    // The second spelling next to the ZORBL.INI written by DriveC; on a host that tells case apart
    // these are two files.
    c_drive.folder.write_file("zorbl.ini", "C:\\DATA 3 1");
    Script s = started();
    open_path_dialog(s);
    enter_path(s, "c", "\\NEW");
    expect_row_has(s, PATH_LINE_ROW, path_line("C:\\NEW"));
    leave(s);
    E2eResult r = e2e_run(c_drive.setup, s);
    EXPECT_EQ(r.exit_code, 0);
    int spellings = 0;
    for (const auto& entry : std::filesystem::directory_iterator(c_drive.folder.path))
        if (strcasecmp(entry.path().filename().c_str(), "zorbl.ini") == 0) ++spellings;
    EXPECT_EQ(spellings, 1);
    // Only the path is new; printer 3 and label 1 come through the rewriting.
    EXPECT_EQ(c_drive.config(), "C:\\NEW 3 1");
}

TEST(DataPath_LevelCannotBeMade_SaysSoAndOffersDialogAgain, NothingChanged) {
    DriveC c_drive;
    // A plain file takes the name ONE, so that directory can be neither made nor entered, and TWO
    // below it is out of reach.
    c_drive.folder.write_file("ONE", "a file where a directory should go");
    Script s = started();
    open_path_dialog(s);
    enter_path(s, "c", "\\ONE\\TWO");
    expect_row_has(s, 23, NO_PATH);
    s.key(KEY_WORD_ENTER);
    s.expect_screen_contains("Enter drive letter:");
    s.expect_screen_lacks(NO_PATH);
    s.key(KEY_WORD_ESC);  // the letter is still there: Esc cancels
    s.expect_screen_contains("Database Utilities Zor");
    expect_row_has(s, PATH_LINE_ROW, path_line("C:"));
    leave(s);
    E2eResult r = e2e_run(c_drive.setup, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
    // The failed attempt has left the defaults in place, and the half-valid path is not written.
    EXPECT_EQ(c_drive.config(), "C: 0 0");
    EXPECT_FALSE(host_dir_exists(c_drive.folder.path, "ONE/TWO"));
}

TEST(DataPath_EscInEmptyDriveField_RefusedWithErrorBeep, LetterThenEscCancels) {
    Script s = started();
    open_path_dialog(s);
    // Clears the tones of the menu keys, so that the next check hears only the answer to Esc.
    s.check([] { harness_clear_tones(); });
    s.key(KEY_WORD_ESC);
    s.check([] {
        std::vector<HarnessTone> tones = harness_tones();
        // The error beep starts at 800 Hz and ends at 400 Hz; with fewer than two tones there is
        // no such pair to look at.
        if (tones.size() < 2 || tones.front().frequency_hz != 800 || tones.back().frequency_hz != 400)
            e2e_fail("no error beep after Esc in the empty field");
    });
    s.expect_screen_contains("Enter drive letter:");
    // The file changes behind the program's back: cancelling reads it again.
    s.check([] {
        // The write goes through the program's own DOS layer during the run, so it reaches the C:
        // that the program sees. The 12 is the length of "C:\OTHER 2 1" and must change with the
        // text.
        int handle = -1;
        size_t done = 0;
        dos_create("C:\\zorbl.ini", 0, &handle);
        dos_write(handle, "C:\\OTHER 2 1", 12, &done);
        dos_close(handle);
    });
    // With a letter in the field Esc is accepted. The typed A: is discarded, and both edge lines
    // then show what the file now says.
    s.type("a").key(KEY_WORD_ESC);
    s.expect_screen_lacks("Enter drive letter:");
    expect_row_has(s, PATH_LINE_ROW, path_line("C:\\OTHER"));
    expect_row_has(s, PRINTER_LINE_ROW, printer_line("Tandy DMP200", "3.5 Disk Label"));
    leave(s);
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
    EXPECT_EQ(host_file(r.c_root, "zorbl.ini"), "C:\\OTHER 2 1");
}

TEST(DataPath_UpAndDown_MoveBetweenFieldsKeepingText, DriveRetyped) {
    Script s = started();
    open_path_dialog(s);
    // DATA is typed without Enter, so the cursor is still in the pathname when Down and Up are
    // tried.
    s.type("a").key(KEY_WORD_ENTER).type("DATA");
    s.check([] { harness_clear_tones(); });
    s.key(KEY_WORD_DOWN);  // clicks, stays on the pathname
    s.check([] {
        // Exactly one tone of 1000 Hz: Down on the last field is answered with a click and not
        // with the error beep.
        std::vector<HarnessTone> tones = harness_tones();
        if (tones.size() != 1 || tones[0].frequency_hz != 1000) e2e_fail("Down did not click");
    });
    s.key(KEY_WORD_UP);  // back to the drive letter
    // The new letter takes the place of the A, and Tab moves on to the pathname, where DATA is
    // still there to be confirmed.
    s.type("c").key(KEY_WORD_TAB).key(KEY_WORD_ENTER);
    expect_row_has(s, PATH_LINE_ROW, path_line("C:\\DATA"));
    leave(s);
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(host_file(r.c_root, "zorbl.ini"), "C:\\DATA 0 0");
    EXPECT_TRUE(host_dir_exists(r.c_root, "DATA"));
}

// Making the directories enters them, which moves the start-up drive's
// current directory; the file is still the one in the start-up directory.
TEST(DataPath_CancelAfterPathChanged_ReadsStartDirectoryFile, NoSecondFile) {
    DriveC c_drive;
    // Creating this file makes ONE and TWO beforehand, so the dialog only has to enter them.
    c_drive.folder.write_file("ONE/TWO/KEEP.TXT", "");
    Script s = started();
    open_path_dialog(s);
    enter_path(s, "c", "ONE\\TWO");
    s.key(ch('s'));
    s.expect_screen_contains("Current path = C:\\ONE\\TWO");
    // Cancelling reads the settings again. Looked for in the current directory, now ONE\TWO, the
    // file would not be found and the new path would be lost.
    s.key(KEY_WORD_ESC);
    expect_row_has(s, PATH_LINE_ROW, path_line("C:\\ONE\\TWO"));
    leave(s);
    E2eResult r = e2e_run(c_drive.setup, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(host_file(r.c_root, "zorbl.ini"), "C:\\ONE\\TWO 0 0");
    // A settings file here would mean that the program had followed the current directory when
    // writing.
    EXPECT_EQ(host_file(r.c_root + "/ONE/TWO", "zorbl.ini"), "<missing>");
}

TEST(DataPath_NoMemoryForDialog_SaysSoAndKeepsPath, BackToMenu) {
    Script s = started();
    s.key(ch('d'));
    // Armed from within the run, after the menu is already open, so that the first allocation to
    // fail is the one made for the dialog.
    s.check([] { fault_arm(FAULT_ALLOC, 1, DOSERR_NO_MEMORY); });
    s.key(ch('s'));
    expect_row_has(s, 23, "Cannot allocate more memory ... Press any key");
    s.key(KEY_WORD_ENTER);
    s.expect_screen_contains("Database Utilities Zor");
    expect_row_has(s, PATH_LINE_ROW, path_line("C:"));
    leave(s);
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    // Every key must have been used, so the message took its Enter and the menu went on working
    // after the failure.
    EXPECT_EQ(r.keys_left, 0u);
}

// DOS advances its date with the clock, and the date on the desktop's edge
// follows it.
TEST(Config_ClockPassesMidnight_DateLineShowsNextDay, NewYear) {
    E2eSetup setup;
    setup.clock = "1999-12-31 23:59:50";
    Script s = started();
    expect_row_has(s, PATH_LINE_ROW, cp437_to_utf8("\xB4 12/31/99 \xC3"));
    // Twelve seconds on from 23:59:50 is 00:00:02. The text waited for next stops before the last
    // digit, so a run slower by a few seconds passes too.
    s.advance_ms(12000);
    s.expect_screen_contains("00:00:0");
    expect_row_has(s, PATH_LINE_ROW, cp437_to_utf8("\xB4 01/01/00 \xC3"));
    s.key(ch('q'));
    E2eResult r = e2e_run(setup, s);
    EXPECT_EQ(r.exit_code, 0);
}

// What a damaged zorbl.ini holds in place of a data path gives the default,
// like a missing file: no folder of its name is made and nothing but the
// default is written back.
TEST(Config_GarbageInFile_DefaultPathWrittenBack, Table) {
    struct Case {
        std::string line;
        std::string written;
    };
    // Path and numbers are judged apart: control characters cost the first bad line its path but
    // not its "1 2". A doubled or closing backslash, or a digit as drive, also gives "C:", while a
    // path in small letters is valid and is written back unchanged.
    const Case cases[] = {
        {"lkjsdf 9 9", "C: 0 0"},
        {std::string("\x01\x02\xff\x80 1 2", 8), "C: 1 2"},
        {std::string("C:\\DATA\x07\x1b 0 1", 13), "C: 0 1"},
        {"C:\\A\\\\B 0 0", "C: 0 0"},
        {"C:\\ZORBEL\\ 0 0", "C: 0 0"},
        {"1:\\ZORBEL 0 0", "C: 0 0"},
        {"c:\\zorbel 1 0", "c:\\zorbel 1 0"},
    };
    for (const Case& c : cases) {
        DriveC c_drive(c.line);
        Script s = started();
        s.key(ch('q'));
        E2eResult r = e2e_run(c_drive.setup, s);
        EXPECT_EQ(r.exit_code, 0) << c.line;
        // PrintToString shows the control bytes of a case as escapes, so a failure stays readable.
        EXPECT_EQ(c_drive.config(), c.written) << testing::PrintToString(c.line);
        // A directory in the drive's folder would mean that the program had tried to create the
        // damaged path.
        for (const fs::directory_entry& e : fs::directory_iterator(c_drive.folder.path))
            EXPECT_FALSE(e.is_directory()) << "made " << e.path();
    }
}

// The drive letter field takes the signs between the letters, as every
// letter field does; a sign, or a letter that is no drive, is named as a
// drive that does not exist and the dialog comes again.
TEST(DataPath_DriveThatDoesNotExist_SaysSoAndOffersDialogAgain, Table) {
    for (const char* letter : {"Q", "@", "_", ":"}) {
        DriveC c_drive;
        Script s = started();
        open_path_dialog(s);
        enter_path(s, letter, "CATALOG");
        // The message names the sign exactly as typed, followed by the colon of a drive.
        expect_row_has(s, 23, std::string("Drive ") + letter + ": does not exist ... Press any key");
        s.key(KEY_WORD_ENTER);
        s.expect_screen_contains("Enter drive letter:");
        // The refused letter is still in the field, so one Esc is enough to cancel.
        s.key(KEY_WORD_ESC);
        s.expect_screen_contains("Database Utilities Zor");
        expect_row_has(s, PATH_LINE_ROW, path_line("C:"));
        leave(s);
        E2eResult r = e2e_run(c_drive.setup, s);
        EXPECT_EQ(r.exit_code, 0) << letter;
        EXPECT_EQ(r.keys_left, 0u) << letter;
        EXPECT_EQ(c_drive.config(), "C: 0 0") << letter;
        // The drive is refused before anything is made of the pathname, so no CATALOG may turn up
        // on C: instead.
        for (const fs::directory_entry& e : fs::directory_iterator(c_drive.folder.path))
            EXPECT_FALSE(e.is_directory()) << "made " << e.path();
    }
}
