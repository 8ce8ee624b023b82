// The command interpreter: its rules in isolation, and the real program run
// on folder drives with command lines and batch files.
#include "interpreter/interpreter.h"

#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Local time "YYYY-MM-DD HH:MM:SS" as a host modification time.
void set_time(const std::string& path, const char* when) {
    // strptime fills in the fields of the given text, and the rest stay zero from the
    // initialisation.
    std::tm tm{};
    strptime(when, "%Y-%m-%d %H:%M:%S", &tm);
    // -1 makes mktime find out by itself whether daylight saving time applied on that date. A
    // fixed 0 would shift summer dates by an hour.
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    // Access and modification time are both set, to whole seconds, as utimes takes them as a pair.
    struct timeval times[2] = {{t, 0}, {t, 0}};
    utimes(path.c_str(), times);
}

// Returns 0 when stat fails, as the struct starts zeroed. Tests compare contents before dates, so
// a missing file is noticed there.
time_t host_mtime(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mtime;
}

// A line end closes a line and does not open another: "a\n\nb\n" gives "a", "" and "b", and an
// empty text gives no lines at all. Tests can therefore count and index the output directly.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        lines.push_back(text.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
        // Needed to end the loop: npos + 1 wraps to 0, which would start again at the beginning of
        // the text.
        if (stop == std::string::npos) break;
        start = stop + 1;
    }
    return lines;
}

// Drives A: and C: on two folders; A: is a small diskette with a label.
struct Drives : ::testing::Test {
    TempDir a, c;
    std::map<std::string, std::string> settings;
    void SetUp() override {
        a.write_file("README.TXT", "hello\n");
        a.write_file("BIG.DAT", std::string(12345, 'x'));
        fs::create_directory(a.path + "/SUB");
        // Dates are set after everything has been created, since making an entry in a folder
        // renews that folder's own modification time.
        set_time(a.path + "/README.TXT", "1991-04-09 17:00:00");
        set_time(a.path + "/BIG.DAT", "1999-12-31 23:58:00");
        set_time(a.path + "/SUB", "2003-01-02 00:05:00");
        settings = {{"DOSDRIVE_A", a.path}, {"DOSDRIVE_C", c.path}, {"DOSLABEL_A", "MYDISK"}};
    }
    // Runs one command through /c, so the exit code is that of the command. The input serves as
    // answers to questions.
    ProgramRun command(const std::string& line, const std::string& input = "") {
        return run_program(built_program("zorcmd"), {"/c", line}, settings, input, c.path);
    }
    // Starts the interpreter without arguments, so that it reads its commands from the input,
    // showing prompts between them.
    ProgramRun session(const std::string& input) {
        return run_program(built_program("zorcmd"), {}, settings, input, c.path);
    }
};

}  // namespace

TEST(Interpreter_WildApply_RenamesAsDos, Table) {
    struct Case {
        const char* name;
        const char* pattern;
        const char* expected;
    };
    // In "A?C.*" the ? takes the character at its own position, so XYZ becomes AYC. In "NEW*.X"
    // the * takes the rest from the fourth character on, so DATA becomes NEWA. A pattern without a
    // dot drops the extension, and parts that are too long are cut to 8 and 3 characters.
    const Case cases[] = {
        {"NOTES.TXT", "*.BAK", "NOTES.BAK"}, {"XYZ.TXT", "A?C.*", "AYC.TXT"},
        {"README", "*.OLD", "README.OLD"},   {"LONGNAME.C", "??.*", "LO.C"},
        {"A.TXT", "????????.???", "A.TXT"},  {"DATA.DAT", "NEW*.X", "NEWA.X"},
        {"FILE.TXT", "*", "FILE"},           {"FILE.TXT", "ABCDEFGHIJ.KLMN", "ABCDEFGH.KLM"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(interp_wild_apply(c.name, c.pattern), c.expected) << c.name << " " << c.pattern;
}

TEST(Interpreter_DirLine_ColumnsAsDos, Table) {
    struct Case {
        const char* name;
        bool directory;
        uint32_t size;
        int year, month, day, hour, minute;
        const char* expected;
    };
    // The hours cover the edges of the twelve-hour clock: 0:05 is 12:05a and 12:00 is 12:00p. The
    // names "." and ".." must not be split at their dots, and a directory shows <DIR> in place of
    // its size.
    const Case cases[] = {
        {"COMMAND.COM", false, 47845, 1991, 4, 9, 5, 0, "COMMAND  COM     47845 04-09-91   5:00a"},
        {"DOS", true, 0, 1991, 6, 12, 9, 44, "DOS          <DIR>     06-12-91   9:44a"},
        {".", true, 0, 2003, 1, 2, 0, 5, ".            <DIR>     01-02-03  12:05a"},
        {"..", true, 0, 1980, 1, 1, 12, 0, "..           <DIR>     01-01-80  12:00p"},
        {"A", false, 0, 2010, 12, 31, 23, 59, "A                    0 12-31-10  11:59p"},
    };
    for (const Case& c : cases) {
        // Packs the date as a FAT entry does: years since 1980 from bit 9, the month from bit 5,
        // the day below. 1991-04-09 becomes 11 << 9 | 4 << 5 | 9 = 5769. The time has the hour
        // from bit 11 and the minute from bit 5, with the seconds left at 0.
        const uint16_t date = static_cast<uint16_t>((c.year - 1980) << 9 | c.month << 5 | c.day);
        const uint16_t time = static_cast<uint16_t>(c.hour << 11 | c.minute << 5);
        EXPECT_EQ(interp_dir_line(c.name, c.directory, c.size, date, time), c.expected);
    }
}

TEST(Interpreter_Expand_ParametersAndVariables, Table) {
    // The first element is the name of the batch file, which %0 stands for, so %1 is "one". %3
    // lies past the end and becomes empty.
    const std::vector<std::string> args{"TEST", "one", "two"};
    // An unknown name gives an empty string, so %NOSUCH% vanishes from the line. A single %
    // without a partner stays as it is.
    auto lookup = [](const std::string& name) { return name == "PATH" ? std::string("C:\\DOS") : std::string(); };
    struct Case {
        const char* line;
        const char* expected;
    };
    const Case cases[] = {
        {"ECHO %1 %2 %3", "ECHO one two "},          {"ECHO %0", "ECHO TEST"},     {"ECHO 100%%", "ECHO 100%"},
        {"PATH %PATH%;C:\\X", "PATH C:\\DOS;C:\\X"}, {"ECHO %NOSUCH%.", "ECHO ."}, {"ECHO 5%", "ECHO 5%"},
    };
    for (const Case& c : cases) EXPECT_EQ(interp_expand(c.line, args, lookup), c.expected) << c.line;
}

TEST_F(Drives, Dir_KnownDiskette_ClassicLayoutLineForLine) {
    ProgramRun run = command("dir a:");
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> lines = lines_of(run.output);
    // A folder drive's serial number is made from its root folder: the
    // same in every run, another for another folder.
    ASSERT_GE(lines.size(), 3u) << run.output;
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(" Volume Serial Number is [0-9A-F]{4}-[0-9A-F]{4}"))) << lines[2];
    // VOL must print the same label and serial number as DIR, which also shows that the number is
    // stable from one run to the next.
    EXPECT_EQ(lines_of(command("vol a:").output), (std::vector<std::string>{"", lines[1], lines[2]}));
    EXPECT_NE(lines_of(command("vol c:").output).at(2), lines[2]);
    // The serial number cannot be known beforehand, so the line found above stands in its own
    // place. SUB counts as one of the 3 files but adds nothing to the 12351 bytes.
    const std::vector<std::string> expected = {
        "",
        " Volume in drive A is MYDISK",
        lines[2],
        " Directory of A:\\",
        "",
        "BIG      DAT     12345 12-31-99  11:58p",
        "README   TXT         6 04-09-91   5:00p",
        "SUB          <DIR>     01-02-03  12:05a",
        "        3 file(s)      12351 bytes",
    };
    // One more than the expected lines, because the line with the free space is read at that index
    // below.
    ASSERT_GE(lines.size(), expected.size() + 1) << run.output;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
    EXPECT_TRUE(std::regex_match(lines[expected.size()], std::regex(" *[0-9]+ bytes free")));
    // 28 columns for the number and 11 for " bytes free". The number itself depends on the host's
    // disk, so its width is checked instead.
    EXPECT_EQ(lines[expected.size()].size(), 39u);

    // Wide, in a sub-directory with "." and "..", and a pattern without a match.
    set_time(a.path + "/SUB", "2003-01-02 00:05:00");
    // In the wide form directories stand in brackets without dates. The two dot entries are
    // counted as files although the folder is empty.
    run = command("dir a:\\sub /w");
    EXPECT_NE(run.output.find(" Directory of A:\\SUB\n\n[.]             [..]\n        2 file(s)          0 bytes\n"),
              std::string::npos)
        << run.output;
    run = command("dir a:*.xyz");
    EXPECT_NE(run.output.find(" Directory of A:\\\n\nFile not found\n"), std::string::npos) << run.output;
    EXPECT_NE(run.exit_code, 0);
}

TEST_F(Drives, Copy_AllFilesToFolder_KeepsDatesAndCounts) {
    fs::create_directory(c.path + "/DEST");
    // A:\SUB matches *.* as well, but COPY takes files only, hence the count of 2.
    ProgramRun run = command("COPY A:\\*.* C:\\DEST");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "A:\\BIG.DAT\nA:\\README.TXT\n        2 file(s) copied\n");
    EXPECT_EQ(c.read_file("DEST/README.TXT"), "hello\n");
    EXPECT_EQ(c.read_file("DEST/BIG.DAT"), std::string(12345, 'x'));
    EXPECT_EQ(host_mtime(c.path + "/DEST/README.TXT"), host_mtime(a.path + "/README.TXT"));
    EXPECT_EQ(host_mtime(c.path + "/DEST/BIG.DAT"), host_mtime(a.path + "/BIG.DAT"));

    struct Case {
        const char* line;
        const char* output;
        const char* made;  // a file the copy made on C:, "" none
    };
    // The cases run in order on the same C:, and the fifth relies on the README.TXT that the first
    // command put into DEST. Source names are listed only where the source has a wildcard; a plain
    // name prints just the count.
    const Case cases[] = {
        {"copy a:readme.txt", "        1 file(s) copied\n", "README.TXT"},  // to the current directory
        {"copy a:\\readme.txt c:\\dest\\new.txt", "        1 file(s) copied\n", "DEST/NEW.TXT"},
        {"copy a:*.txt c:*.bak", "A:README.TXT\n        1 file(s) copied\n", "README.BAK"},
        {"copy a:\\nosuch.* c:", "File not found - A:\\NOSUCH.*\n        0 file(s) copied\n", ""},
        {"copy c:\\dest\\readme.txt c:\\dest", "File cannot be copied onto itself\n        0 file(s) copied\n", ""},
        {"copy q:\\x.txt c:", "Invalid drive specification\n", ""},
    };
    // Both the text and, where a file is named, its presence on C: are checked, because a count
    // alone would not prove that something was written under the right name.
    for (const Case& k : cases) {
        run = command(k.line);
        EXPECT_EQ(run.output, k.output) << k.line;
        if (*k.made) {
            EXPECT_TRUE(c.exists(k.made)) << k.line;
        }
    }
}

TEST_F(Drives, Del_AllFiles_AsksFirst) {
    c.write_file("ONE.TXT", "1");
    c.write_file("TWO.TXT", "2");
    ProgramRun run = command("del *.*", "n\n");
    EXPECT_EQ(run.output, "All files in directory will be deleted!\nAre you sure (Y/N)?n\n");
    EXPECT_TRUE(c.exists("ONE.TXT"));
    // An answer that is neither Y nor N does not decide anything: x is passed over, and the y
    // after it deletes the files.
    run = command("del c:\\*.*", "x\ny\n");
    EXPECT_FALSE(c.exists("ONE.TXT"));
    EXPECT_FALSE(c.exists("TWO.TXT"));
    run = command("del c:\\*.*", "y\n");
    EXPECT_NE(run.output.find("File not found"), std::string::npos) << run.output;

    // One file at a time needs no question; a read-only file is refused.
    c.write_file("KEEP.TXT", "k");
    // On the host, deleting a file depends on the permissions of its folder, so unlink would
    // succeed here. The refusal has to come from the interpreter looking at the file's own write
    // permission.
    chmod((c.path + "/KEEP.TXT").c_str(), 0444);
    run = command("erase keep.txt");
    EXPECT_EQ(run.output, "Access denied\n");
    EXPECT_TRUE(c.exists("KEEP.TXT"));
}

TEST_F(Drives, Ren_Wildcards_RenameEveryMatch) {
    c.write_file("A.TXT", "a");
    c.write_file("B.TXT", "b");
    c.write_file("C.DOC", "c");
    ProgramRun run = command("ren *.txt *.bak");
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(c.exists("A.BAK") && c.exists("B.BAK") && c.exists("C.DOC"));
    EXPECT_FALSE(c.exists("A.TXT"));
    // B.BAK already exists from the rename above. The new name is refused instead of replacing
    // that file, with the same message as for a source that matches nothing.
    run = command("rename a.bak b.bak");
    EXPECT_EQ(run.output, "Duplicate file name or file not found\n");
    run = command("ren nosuch.* x.*");
    EXPECT_EQ(run.output, "Duplicate file name or file not found\n");
}

TEST_F(Drives, Batch_GotoIfExistShiftCall_RunInOrder) {
    // Walks through IF, GOTO, SHIFT and CALL in one run. CALL has to come back to the line after
    // it, which prints "back", and a GOTO to an unknown label ends the batch file, so the last
    // ECHO never shows.
    c.write_file("TEST.BAT",
                 "@ECHO OFF\r\nREM walks its arguments\r\nIF \"%1\"==\"\" GOTO none\r\n:loop\r\n"
                 "IF \"%1\"==\"\" GOTO done\r\nECHO arg %1\r\nSHIFT\r\nGOTO loop\r\n:none\r\nECHO no args\r\n"
                 ":done\r\nIF EXIST A:\\README.TXT ECHO readme there\r\n"
                 "IF NOT EXIST A:\\NOPE.TXT ECHO nope missing\r\nCALL SUB2 x\r\nECHO back %0\r\n"
                 "GOTO nowhere\r\nECHO not reached\r\n");
    c.write_file("SUB2.BAT", "@ECHO sub %1\r\n");
    // SHIFT moves %0 too: after two, %0 is the second argument.
    ProgramRun run = command("TEST one two");
    EXPECT_EQ(run.output, "arg one\narg two\nreadme there\nnope missing\nsub x\nback two\nLabel not found\n");
    run = command("test");
    // Without arguments the first IF jumps over the loop. Eight characters are "no args" and its
    // line end; the lines after it are the same as before.
    EXPECT_EQ(run.output.substr(0, 8), "no args\n");

    // Echo on: each line shown after the prompt; ERRORLEVEL from a program.
    c.write_file("FAIL.COM", "#!/bin/sh\nexit 3\n");
    chmod((c.path + "/FAIL.COM").c_str(), 0755);
    // ERRORLEVEL n holds when the code is n or higher: 3 passes the test for 3 and fails the one
    // for 4. The @ keeps the last line from being shown, so a failed test there leaves no trace in
    // the output.
    c.write_file("LEVEL.BAT", "fail\nIF ERRORLEVEL 3 ECHO level3\n@IF ERRORLEVEL 4 ECHO level4\n");
    run = command("level");
    EXPECT_EQ(run.output, "\nC:\\>fail\n\nC:\\>IF ERRORLEVEL 3 ECHO level3\nlevel3\n");
}

TEST_F(Drives, Session_PromptDrivesDirectoriesAndExit) {
    // Each drive remembers its own directory. "cd c:\new" is given while A: is current and leaves
    // the prompt at A:\SUB, and only "c:" then shows C:\NEW. The invalid drive Q: changes nothing.
    ProgramRun run = session("a:\ncd sub\ncd\nq:\nmd c:\\new\ncd c:\\new\nc:\nfrob\nexit 7\n");
    EXPECT_EQ(run.exit_code, 7);
    EXPECT_EQ(run.output,
              "C:\\>a:\n\nA:\\>cd sub\n\nA:\\SUB>cd\nA:\\SUB\n\nA:\\SUB>q:\nInvalid drive specification\n"
              "\nA:\\SUB>md c:\\new\n\nA:\\SUB>cd c:\\new\n\nA:\\SUB>c:\n\nC:\\NEW>frob\n"
              "Bad command or file name\n\nC:\\NEW>exit 7\n");
    EXPECT_TRUE(fs::is_directory(c.path + "/NEW"));
    // /c ends with the command's result; the end of input ends a session with 0.
    EXPECT_NE(command("type nosuch.txt").exit_code, 0);
    EXPECT_EQ(command("type a:\\readme.txt").output, "hello\n");
    EXPECT_EQ(session("").exit_code, 0);
    // A host process can return only the low eight bits of its exit code, so 300 arrives as 44.
    EXPECT_EQ(command("exit 300").exit_code, 300 & 0xFF);
}

TEST_F(Drives, External_HostProgram_RunsWithArgumentVectorInCurrentFolder) {
    // A host executable sees its words as arguments, never as shell text,
    // and starts in the host folder of the current DOS directory.
    a.write_file("SUB/SHOW.COM", "#!/bin/sh\npwd\nfor a in \"$@\"; do echo \"[$a]\"; done\n");
    chmod((a.path + "/SUB/SHOW.COM").c_str(), 0755);
    // ${IFS} stands in for a blank, so the whole $(...) is one word for the interpreter. A shell
    // would run it and create the file pwned; here it has to arrive unchanged as the second
    // argument. The quotes keep two words together and are removed.
    ProgramRun run = session("a:\ncd sub\nshow one $(touch${IFS}pwned) \"two words\"\nexit\n");
    EXPECT_NE(
        run.output.find(fs::canonical(a.path + "/SUB").string() + "\n[one]\n[$(touch${IFS}pwned)]\n[two words]\n"),
        std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(a.path + "/SUB/pwned"));

    // A program that is not a host executable: DOSEXEC when set, else refused.
    a.write_file("GAME.EXE", "MZ");
    // GAME.EXE has no execute permission on the host, so it is taken for a DOS program, and
    // without DOSEXEC nothing can run it.
    run = command("a:\\game /x");
    EXPECT_EQ(run.output, "Cannot execute A:\\GAME.EXE\n");
    EXPECT_NE(run.exit_code, 0);
    // The value is split into words: echo gets "ran", then the host path of the program, then its
    // arguments. On a folder drive the path is that of the file itself, not of a copy.
    settings["DOSEXEC"] = "/bin/echo ran";
    run = command("a:\\game /x");
    EXPECT_EQ(run.output, "ran " + fs::canonical(a.path).string() + "/GAME.EXE /x\n");
    EXPECT_EQ(run.exit_code, 0);
    // Along the DOS PATH.
    settings.erase("DOSEXEC");
    run = session("path a:\\sub\npath\nshow x\nexit\n");
    EXPECT_NE(run.output.find("PATH=A:\\SUB\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[x]\n"), std::string::npos) << run.output;
}

TEST_F(Drives, CriticalError_DriveNotReady_AbortRetryIgnore) {
    // The folder is never created, which makes B: a drive with no diskette in it.
    settings["DOSDRIVE_B"] = c.path + "/not-inserted";
    ProgramRun run = command("dir b:", "a");
    EXPECT_NE(run.output.find("Not ready error reading drive B\nAbort, Retry, Ignore? A\n"), std::string::npos)
        << run.output;
    // After Abort the command must stop there. Going on to search would add a second message that
    // wrongly blames the file name.
    EXPECT_EQ(run.output.find("File not found"), std::string::npos) << run.output;
    EXPECT_NE(run.exit_code, 0);
}

TEST_F(Drives, SetEchoPromptVer_Internals) {
    // $n is the drive letter and $g the > sign, so the prompt becomes "C>". The variable is stored
    // under an upper-case name, "echo." prints an empty line, and a bare "echo" reports the
    // current state.
    ProgramRun run = session("set foo=bar\nset\nprompt $n$g\necho hi\necho.\necho off\necho\nver\nexit\n");
    EXPECT_NE(run.output.find("FOO=bar\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("C>echo hi\nhi\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("C>echo.\n\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("ECHO is off\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Zorbel Command Interpreter Version 5.00"), std::string::npos) << run.output;
}

TEST_F(Drives, Type_ControlBytesShownAsPicturesAndCtrlZEnds) {
    // An escape sequence in a file never reaches the terminal as one.
    c.write_file("ODD.TXT", std::string("a\x1B[2Jb\x01\tc\n\x1Ahidden"));
    // Byte 1B shows as a left arrow and 01 as a smiling face, their pictures in code page 437. Tab
    // and line end keep their effect, and 1A ends the text, so "hidden" is not printed.
    EXPECT_EQ(command("type odd.txt").output, "a\u2190[2Jb\u263A\tc\n");
}

TEST_F(Drives, DirPaged_AsksAfterEachScreenful) {
    // Numbered from 10 to 34, so that the names sort in the order of their numbers and the test
    // can tell which entry falls on which line.
    for (int i = 0; i < 25; ++i) c.write_file("F" + std::to_string(10 + i) + ".TXT", "x");
    ProgramRun run = command("dir /p", "k");
    std::vector<std::string> lines = lines_of(run.output);
    // Five heading lines and eighteen entries fill the screen but its last two lines.
    ASSERT_GT(lines.size(), 25u) << run.output;
    EXPECT_EQ(lines[22].substr(0, 22), "F27      TXT         1");
    EXPECT_EQ(lines[23], "Press any key to continue . . .");
    EXPECT_EQ(lines[24], "(continuing C:\\)");
    EXPECT_EQ(lines[25].substr(0, 3), "F28");
}

// The prompt's line editor with the keys of DOS's template and of the
// keyboard extension users loaded: F1 and F3 take from the previous line,
// Esc clears, Ins switches to inserting, Up and Down walk the history; keys
// it does not use change nothing.
TEST(Interpreter_LineEditor_DosEditingKeys, Table) {
    struct Step {
        InterpEditKey key;
        const char* text;  // typed characters for EDIT_CHAR
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* line;
        size_t cursor;
    };
    // All cases start with "dir a:" as the template. In the second, two F1 give "di", the typed e
    // takes the place of r, and F3 adds the template from the fourth character on: "die a:". With
    // Ins, x goes in front of "ab", Del then removes the a, and "xb" is left.
    const Case cases[] = {
        {"F3 takes the rest of the template", {{EDIT_F3, ""}}, "dir a:", 6},
        {"F1 one character, then typing over",
         {{EDIT_F1, ""}, {EDIT_F1, ""}, {EDIT_CHAR, "e"}, {EDIT_F3, ""}},
         "die a:",
         6},
        {"Right at the end takes from the template", {{EDIT_CHAR, "d"}, {EDIT_RIGHT, ""}, {EDIT_RIGHT, ""}}, "dir", 3},
        {"Esc clears", {{EDIT_CHAR, "xyz"}, {EDIT_ESC, ""}, {EDIT_CHAR, "ok"}}, "ok", 2},
        {"Ins inserts, Home and Del edit",
         {{EDIT_CHAR, "ab"}, {EDIT_HOME, ""}, {EDIT_INS, ""}, {EDIT_CHAR, "x"}, {EDIT_DEL, ""}, {EDIT_END, ""}},
         "xb",
         2},
        {"Left and Backspace", {{EDIT_CHAR, "abc"}, {EDIT_LEFT, ""}, {EDIT_BACKSPACE, ""}}, "ac", 1},
        {"Up twice, Down once", {{EDIT_UP, ""}, {EDIT_UP, ""}, {EDIT_DOWN, ""}}, "dir a:", 6},
        {"Down below the newest is empty", {{EDIT_UP, ""}, {EDIT_DOWN, ""}}, "", 0},
        {"keys without a use change nothing", {{EDIT_CHAR, "cd"}, {EDIT_OTHER, ""}, {EDIT_OTHER, ""}}, "cd", 2},
    };
    for (const Case& c : cases) {
        InterpLineEditor editor;
        // Enters two lines first, so that there is a history to walk through. The last one, "dir
        // a:", is also the template.
        for (const char* entered : {"echo one", "dir a:"}) {
            for (const char* ch = entered; *ch; ++ch) interp_edit(editor, EDIT_CHAR, *ch);
            EXPECT_TRUE(interp_edit(editor, EDIT_ENTER));
            // Sets up an empty line for the next entry, while the history stays in the editor.
            editor.line.clear();
            editor.cursor = 0;
        }
        for (const Step& step : c.steps) {
            if (step.key != EDIT_CHAR) {
                // Enter alone reports a finished line. The editing keys must return false, or the
                // caller would run a half-typed command.
                EXPECT_FALSE(interp_edit(editor, step.key)) << c.name;
                continue;
            }
            for (const char* ch = step.text; *ch; ++ch) interp_edit(editor, EDIT_CHAR, *ch);
        }
        EXPECT_EQ(editor.line, c.line) << c.name;
        EXPECT_EQ(editor.cursor, c.cursor) << c.name;
    }
    // What terminals send for the keys (after ESC); the rest is ignored.
    struct Sequence {
        const char* bytes;
        InterpEditKey key;
    };
    // Terminals differ, so several keys have two spellings: Up is "[A" or "OA", F1 "OP" or "[[A",
    // F3 "OR" or "[13~". A sequence with a modifier such as "[1;5C" counts as unused and is not
    // taken for the plain arrow key.
    const Sequence sequences[] = {
        {"[A", EDIT_UP},
        {"OA", EDIT_UP},
        {"[B", EDIT_DOWN},
        {"[D", EDIT_LEFT},
        {"[1~", EDIT_HOME},
        {"[4~", EDIT_END},
        {"[2~", EDIT_INS},
        {"[3~", EDIT_DEL},
        {"OP", EDIT_F1},
        {"[[A", EDIT_F1},
        {"OR", EDIT_F3},
        {"[13~", EDIT_F3},
        {"[21~", EDIT_OTHER} /* F10 */,
        {"[1;5C", EDIT_OTHER},
        {"x", EDIT_OTHER},
    };
    for (const Sequence& s : sequences) EXPECT_EQ(interp_edit_key_of_sequence(s.bytes), s.key) << s.bytes;
}

TEST_F(Drives, Copy_OntoTheSameFileByAnotherName_IsRefusedAndTheFileKept) {
    c.write_file("LONGNAME.TXT", "nineteen bytes here");
    c.write_file("SUB/.keep", "");
    // A hard link has no path in common with the original, so comparing names cannot find it out.
    // The two names share just the identity of the file on the host.
    ASSERT_EQ(link((c.path + "/LONGNAME.TXT").c_str(), (c.path + "/HARD.TXT").c_str()), 0);
    ASSERT_EQ(symlink("LONGNAME.TXT", (c.path + "/LINK.TXT").c_str()), 0);
    // The first target is cut to eight characters and becomes LONGNAME.TXT again. The others reach
    // the file through a hard link, a symbolic link and a path with "..".
    for (const char* line : {"copy longname.txt c:\\longnamex.txt", "copy longname.txt hard.txt",
                             "copy c:\\link.txt c:\\sub\\..\\longname.txt", "copy longname.txt link.txt"}) {
        const ProgramRun run = command(line);
        EXPECT_EQ(run.output, "File cannot be copied onto itself\n        0 file(s) copied\n") << line;
        EXPECT_EQ(run.exit_code, 1) << line;
        // Opening the target for writing would empty the source as well, so the contents are
        // checked after each attempt.
        EXPECT_EQ(c.read_file("LONGNAME.TXT"), "nineteen bytes here") << line;
    }
}

TEST_F(Drives, Ren_NewNameWithAPath_InvalidParameterAndNothingMoves) {
    c.write_file("LOWER.TXT", "lower");
    c.write_file("SUB/.keep", "");
    // The forward slash matters because the host treats it as a path separator: passed on
    // unchecked, it would move the file into SUB. A drive letter in the new name is refused in the
    // same way, even for the current drive.
    for (const char* line :
         {"ren lower.txt sub/moved.txt", "ren lower.txt sub\\moved.txt", "ren lower.txt c:moved.txt"}) {
        const ProgramRun run = command(line);
        EXPECT_EQ(run.output, "Invalid parameter\n") << line;
        EXPECT_EQ(run.exit_code, 1) << line;
    }
    EXPECT_EQ(c.read_file("LOWER.TXT"), "lower");
    EXPECT_FALSE(c.exists("SUB/MOVED.TXT"));
}

TEST_F(Drives, Cp437Names_FromTheCommandLine_ReachTheHostFile) {
    c.write_file("M\xc3\x9cLLER.TXT", "umlaut\r\n");  // MÜLLER.TXT on the host
    // The name is typed with a small m and must still find the host file.
    EXPECT_EQ(command("type m\xc3\x9cller.txt").output, "umlaut\r\n");
    EXPECT_EQ(command("copy M\xc3\x9cLLER.TXT \xc3\x84RGER.TXT").output, "        1 file(s) copied\n");
    EXPECT_EQ(c.read_file("\xc3\x84RGER.TXT"), "umlaut\r\n");
    // The umlaut is two bytes in UTF-8 but one column on the screen. The name is padded by
    // columns, so three blanks follow its six characters.
    EXPECT_NE(command("dir").output.find("M\xc3\x9cLLER   TXT"), std::string::npos);
    EXPECT_EQ(command("del m\xc3\x9cller.txt").output, "");
    EXPECT_FALSE(c.exists("M\xc3\x9cLLER.TXT"));
}
