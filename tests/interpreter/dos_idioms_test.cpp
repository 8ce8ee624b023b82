// What batch files and users of DOS 5 and 6 relied on, run on drive A: as a
// folder and as a FAT image alike: redirection and pipes, device names,
// FOR, CHOICE, DATE and TIME, the switches of DIR, DEL and COPY, and
// results that never report a failed step as done.
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include "interpreter/interpreter.h"

#include "tests/support/program_run.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

enum class Kind { Folder, Image };

// A: holds README.TXT ("hello\r\n"), NOTES.TXT ("notes\r\n") and SUB\X.TXT;
// C: is a folder and the current drive; the printer writes into a file.
struct DosIdioms : ::testing::TestWithParam<Kind> {
    TempDir work, a, c;
    std::string image = work.path + "/a.img";
    std::string printer = work.path + "/printer.out";
    std::map<std::string, std::string> settings;

    bool on_image() const { return GetParam() == Kind::Image; }

    void SetUp() override {
        if (on_image()) {
            fat_sh("mkfs.fat -C -i 12345678 '" + image + "' 1440 >/dev/null; mmd -i '" + image + "' ::SUB");
        } else {
            fs::create_directory(a.path + "/SUB");
        }
        put("README.TXT", "hello\r\n");
        put("NOTES.TXT", "notes\r\n");
        put("SUB/X.TXT", "x\r\n");
        settings = {
            {"DOSDRIVE_A", on_image() ? image : a.path}, {"DOSDRIVE_C", c.path}, {"DOSPRINTER", "file:" + printer}};
    }
    void put(const std::string& name, const std::string& bytes) {
        if (!on_image()) return a.write_file(name, bytes);
        work.write_file("stage", bytes);
        fat_sh("mcopy -o -i '" + image + "' '" + work.path + "/stage' '::" + name + "'");
    }
    std::string get(const std::string& name) {
        if (!on_image()) return a.read_file(name);
        return fat_sh("mtype -i '" + image + "' '::" + name + "'");
    }
    // The names in a directory of A:, sorted.
    std::vector<std::string> names(const std::string& folder = "") {
        std::vector<std::string> found;
        if (on_image()) {
            for (const std::string& entry : fat_mdir_entries(image, "::" + folder)) {
                const std::string base = entry.substr(0, entry.find(' '));
                std::string rest = entry.substr(base.size() + 1);
                const std::string ext = rest.substr(0, rest.find(' '));
                const bool has_ext =
                    !ext.empty() && !std::isdigit(static_cast<unsigned char>(ext[0])) && ext != "<DIR>";
                found.push_back(has_ext ? base + "." + ext : base);
            }
        } else {
            for (const auto& entry : fs::directory_iterator(a.path + (folder.empty() ? "" : "/" + folder)))
                found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    std::string clean() { return on_image() ? fat_fsck(image) : ""; }
    ProgramRun command(const std::string& line, const std::string& input = "") {
        return run_program(built_program("zorcmd"), {"/c", line}, settings, input, c.path);
    }
    ProgramRun session(const std::string& input) {
        return run_program(built_program("zorcmd"), {}, settings, input, c.path);
    }
    // A host program on C: that upper-cases its standard input.
    void upper_program() {
        c.write_file("UPPER.COM", "#!/bin/sh\ntr a-z A-Z\n");
        chmod((c.path + "/UPPER.COM").c_str(), 0755);
    }
};

INSTANTIATE_TEST_SUITE_P(Drives, DosIdioms, ::testing::Values(Kind::Folder, Kind::Image),
                         [](const auto& info) { return info.param == Kind::Folder ? "Folder" : "Image"; });

struct Case {
    const char* line;
    const char* input;
    const char* output;  // the whole console output
    int exit_code;
};

void run_cases(DosIdioms& t, const std::vector<Case>& cases) {
    for (const Case& k : cases) {
        ProgramRun run = t.command(k.line, k.input);
        EXPECT_EQ(run.output, k.output) << k.line;
        EXPECT_EQ(run.exit_code, k.exit_code) << k.line;
    }
}

}  // namespace

// DOS took "<", ">", ">>" and "|" out of the line before the command saw
// it, outside double quotes; the blanks before a sign stay with the command.
TEST(Interpreter_ParseLine_StagesAndRedirections, Table) {
    struct Row {
        const char* line;
        std::vector<InterpStage> stages;
        const char* error;
    };
    const Row rows[] = {
        {"echo hello > a:out.txt", {{"echo hello ", "", "a:out.txt", false}}, ""},
        {"echo more>>log", {{"echo more", "", "log", true}}, ""},
        {"sort < in.txt > out.txt", {{"sort  ", "in.txt", "out.txt", false}}, ""},
        {"echo a>b c", {{"echo a c", "", "b", false}}, ""},
        {"echo Y | del *.*", {{"echo Y ", "", "", false}, {"del *.*", "", "", false}}, ""},
        {"dir|find \"x|y\">o", {{"dir", "", "", false}, {"find \"x|y\"", "", "o", false}}, ""},
        {"echo \"<a>\"", {{"echo \"<a>\"", "", "", false}}, ""},
        {"echo hi >", {}, "Syntax error"},
        {"dir | ", {}, "Syntax error"},
        {"| dir", {}, "Syntax error"},
    };
    for (const Row& row : rows) {
        std::vector<InterpStage> stages;
        std::string error;
        const bool ok = interp_parse_line(row.line, &stages, &error);
        EXPECT_EQ(ok, *row.error == '\0') << row.line;
        EXPECT_EQ(error, row.error) << row.line;
        if (!ok) continue;
        ASSERT_EQ(stages.size(), row.stages.size()) << row.line;
        for (size_t i = 0; i < stages.size(); ++i) {
            EXPECT_EQ(stages[i].text, row.stages[i].text) << row.line;
            EXPECT_EQ(stages[i].input, row.stages[i].input) << row.line;
            EXPECT_EQ(stages[i].output, row.stages[i].output) << row.line;
            EXPECT_EQ(stages[i].append, row.stages[i].append) << row.line;
        }
    }
}

// Output into files (CR LF line ends, ">>" after the text's Ctrl-Z), input
// from files, and pipes through intermediate files that are gone
// afterwards, for internal commands and host programs alike.
TEST_P(DosIdioms, Redirection_FilesAndPipes_AsDosRanThem) {
    upper_program();
    put("ENDED.TXT", "one\r\n\x1A");
    run_cases(*this, {
                         {"echo hello > a:out.txt", "", "", 0},
                         {"echo more>>a:out.txt", "", "", 0},
                         {"echo two>>a:ended.txt", "", "", 0},
                         {"type a:readme.txt > a:\\sub\\copy.txt", "", "", 0},
                         {"dir a:\\sub /b /on > a:list.txt", "", "", 0},
                         {"type a:readme.txt | upper", "", "HELLO\r\n", 0},
                         {"upper < a:notes.txt > a:up.txt", "", "", 0},
                         {"echo Y | del a:\\sub\\*.*", "",
                          "All files in directory will be deleted!\nAre you sure (Y/N)?Y \n", 0},
                         {"echo hi > q:\\out.txt", "", "Invalid drive specification\n", 1},
                         {"echo hi < a:nosuch.txt", "", "File not found\n", 1},
                         {"echo hi > a:\\nodir\\out.txt", "", "File creation error\n", 1},
                         {"echo hi >", "", "Syntax error\n", 1},
                     });
    EXPECT_EQ(get("OUT.TXT"), "hello \r\nmore\r\n");
    EXPECT_EQ(get("ENDED.TXT"), "one\r\ntwo\r\n");
    EXPECT_EQ(get("LIST.TXT"), "COPY.TXT\r\nX.TXT\r\n");
    EXPECT_EQ(get("UP.TXT"), "NOTES\r\n");
    EXPECT_EQ(names("SUB"), std::vector<std::string>{});
    // No intermediate file is left on the current drive or in TEMP.
    EXPECT_EQ(fs::directory_iterator(c.path) == fs::directory_iterator(), false);
    std::vector<std::string> on_c;
    for (const auto& entry : fs::directory_iterator(c.path)) on_c.push_back(entry.path().filename().string());
    EXPECT_EQ(on_c, std::vector<std::string>{"UPPER.COM"});
    ProgramRun run = session("set temp=a:\\sub\ndir a:\\*.txt /b /on | upper\nexit\n");
    EXPECT_NE(run.output.find("\nENDED.TXT\r\nLIST.TXT\r\nNOTES.TXT\r\nOUT.TXT\r\nREADME.TXT\r\nUP.TXT\r\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(names("SUB"), std::vector<std::string>{});
    EXPECT_EQ(clean(), "");
}

// NUL, CON, PRN/LPT1, AUX/COM1 and CLOCK$ are devices in any directory and
// with any extension; "IF EXIST DIR\NUL" asks whether the directory exists.
TEST_P(DosIdioms, Devices_AnyDirectoryAndExtension_NeverFiles) {
    run_cases(*this,
              {
                  {"copy a:readme.txt nul", "", "        1 file(s) copied\n", 0},
                  {"copy a:readme.txt a:\\sub\\nul.txt", "", "        1 file(s) copied\n", 0},
                  {"copy a:readme.txt a:\\nodir\\nul", "", "Path not found\n        0 file(s) copied\n", 1},
                  {"copy a:readme.txt con", "", "hello\r\n        1 file(s) copied\n", 0},
                  {"copy a:readme.txt prn", "", "        1 file(s) copied\n", 0},
                  {"copy a:notes.txt lpt1:", "", "        1 file(s) copied\n", 0},
                  {"type a:\\sub\\nul", "", "", 0},
                  {"echo lost > nul", "", "", 0},
                  {"if exist a:\\sub\\nul echo there", "", "there\n", 0},
                  {"if exist a:\\nodir\\nul echo there", "", "", 0},
                  {"if exist a:\\readme.txt\\nul echo there", "", "", 0},
                  {"if not exist a:\\nul echo gone", "", "", 0},
                  {"echo x > aux", "a", "\nWrite fault error writing device AUX\nAbort, Retry, Ignore? A\n\n", 0},
                  {"truename a:\\sub\\con", "", "A:/CON\n", 0},
              });
    EXPECT_NE(command("copy a:*.txt clock$").output.find("        2 file(s) copied\n"), std::string::npos);
    // Nothing was made: the printer had both files.
    EXPECT_EQ(names(), (std::vector<std::string>{"NOTES.TXT", "README.TXT", "SUB"}));
    EXPECT_EQ(names("SUB"), std::vector<std::string>{"X.TXT"});
    EXPECT_EQ(work.read_file("printer.out"), "hello\r\nnotes\r\n");
    // COPY CON takes lines up to a Ctrl-Z.
    ProgramRun run = command("copy con a:typed.txt", "first\nsecond\n\x1A\n");
    EXPECT_EQ(run.output, "        1 file(s) copied\n");
    EXPECT_EQ(get("TYPED.TXT"), "first\r\nsecond\r\n\x1A");
    EXPECT_EQ(clean(), "");
}

// The idioms of install batch files: IF EXIST dir\NUL GOTO, FOR over a
// pattern into the printer, ECHO Y | DEL *.*, CHOICE with its errorlevel.
TEST_P(DosIdioms, Batch_InstallScriptIdioms_RunAsInDos) {
    c.write_file("INSTALL.BAT",
                 "@ECHO OFF\r\n"
                 "IF EXIST A:\\SUB\\NUL GOTO have\r\n"
                 "ECHO no sub\r\n"
                 ":have\r\n"
                 "IF NOT EXIST C:\\GAME\\NUL MD C:\\GAME\r\n"
                 "FOR %%F IN (A:N*.TXT A:R*.TXT) DO TYPE %%F > PRN\r\n"
                 "FOR %%F IN (A:*.TXT A:\\SUB\\*.TXT) DO COPY %%F C:\\GAME > NUL\r\n"
                 "CHOICE /C:YNQ Install now\r\n"
                 "IF ERRORLEVEL 3 GOTO quit\r\n"
                 "IF ERRORLEVEL 2 GOTO end\r\n"
                 "ECHO Y | DEL A:\\SUB\\*.*\r\n"
                 "DIR C:\\GAME /B /ON\r\n"
                 "GOTO end\r\n"
                 ":quit\r\n"
                 "ECHO quit\r\n"
                 ":end\r\n");
    ProgramRun run = command("install", "y");
    EXPECT_EQ(run.output,
              "Install now [Y,N,Q]?Y\n"
              "All files in directory will be deleted!\nAre you sure (Y/N)?Y \n"
              "NOTES.TXT\nREADME.TXT\nX.TXT\n");
    EXPECT_EQ(work.read_file("printer.out"), "notes\r\nhello\r\n");
    EXPECT_EQ(names("SUB"), std::vector<std::string>{});
    EXPECT_EQ(command("install", "q").output, "Install now [Y,N,Q]?Q\nquit\n");
    // A key not offered rings the bell; the errorlevel is the key's place.
    c.write_file("ASK.BAT", "@CHOICE /C:ab /N Pick\r\n@IF ERRORLEVEL 2 ECHO b\r\n");
    run = command("ask", "xB");
    EXPECT_EQ(run.output, "Pick\aB\nb\n");
    EXPECT_EQ(clean(), "");
}

// FOR at the prompt (%v), with the lines shown as ECHO ON shows them;
// CHOICE's wrong switches answer with errorlevel 255; /T takes the default.
TEST_P(DosIdioms, ForAndChoice_PromptFormsAndErrors) {
    run_cases(*this, {
                         {"for %f in (a:n*.txt,a:r*.txt) do echo %f", "",
                          "\nC:\\>echo a:NOTES.TXT\na:NOTES.TXT\n\nC:\\>echo a:README.TXT\na:README.TXT\n", 0},
                         {"for %f in (one,two) do for %g in (x) do echo %f", "",
                          "\nC:\\>for %g in (x) do echo one\nFOR cannot be nested\n\nC:\\>for %g in (x) do echo "
                          "two\nFOR cannot be nested\n",
                          1},
                         {"for %f (a) do echo %f", "", "Syntax error\n", 1},
                         {"choice /c:", "", "CHOICE: invalid choice switch syntax. Expected form: /C[:]choices\n", 255},
                         {"choice /t:x,5", "", "CHOICE: Timeout default not in specified (or default) choices.\n", 255},
                         {"choice /tn5", "", "CHOICE: Incorrect timeout syntax.  Expected form Tc,nn or T:c,nn\n", 255},
                         {"choice /t:n,0 Go on", "", "Go on [Y,N]?N\n", 2},
                         {"choice /s /c:aA", "A", "[a,A]?A\n", 2},
                     });
}

// DATE and TIME show the DOS clock and set it as DOS asked; the programs
// started afterwards (and the files written) see the clock as set.
TEST_P(DosIdioms, DateTime_ShowAndSetTheDosClock) {
    settings["DOSCLOCK"] = "1992-12-17 10:00:00";
    ProgramRun run = command("date", "\n");
    EXPECT_EQ(run.output, "Current date is Thu 12-17-1992\nEnter new date (mm-dd-yy): \n");
    run =
        session("date 13-45-92\n01-02-93\ndate\n\ntime 1:05p\ntime\nnoon\n\necho x > a:new.txt\ndir a:new.txt\nexit\n");
    EXPECT_NE(run.output.find("Invalid date\nEnter new date (mm-dd-yy): 01-02-93\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Current date is Sat 01-02-1993\n"), std::string::npos) << run.output;
    EXPECT_TRUE(
        std::regex_search(run.output, std::regex("Current time is  1:05:0[0-9]\\.[0-9]{2}p\nEnter new time: noon\n"
                                                 "Invalid time\nEnter new time: \n")))
        << run.output;
    EXPECT_NE(run.output.find("NEW      TXT         4 01-02-93   1:05p"), std::string::npos) << run.output;
    run_cases(*this, {
                         {"date 2-30-93", "", "Invalid date\nEnter new date (mm-dd-yy): \n", 0},
                         {"time 25:00", "\n", "Invalid time\nEnter new time: \n", 0},
                     });
}

// BREAK, VERIFY and TRUENAME.
TEST_P(DosIdioms, BreakVerifyTruename_AsDos) {
    run_cases(*this, {
                         {"break", "", "BREAK is off\n", 0},
                         {"verify", "", "VERIFY is off\n", 0},
                         {"break maybe", "", "Must specify ON or OFF\n", 1},
                         {"truename a:sub\\x.txt", "", "A:\\SUB\\X.TXT\n", 0},
                         {"truename a:\\sub\\..\\readme.txt", "", "A:\\README.TXT\n", 0},
                         {"truename a:\\nodir\\x.txt", "", "Path not found\n", 1},
                         {"truename", "", "C:\\\n", 0},
                         {"truename q:x", "", "Invalid drive specification\n", 1},
                     });
    // PROMPT's codes: $P path, $G >, $L <, $B |, $Q =, $$ $, $N drive, $D
    // date, $T time, $V version, $_ new line.
    settings["DOSCLOCK"] = "1992-12-17 10:00:00";
    ProgramRun prompt = session("prompt $n$q$l$b$$$g$_$p$g\nprompt [$d $v]\nexit\n");
    EXPECT_NE(
        prompt.output.find("C=<|$>\nC:\\>prompt [$d $v]\n\n[Thu 12-17-1992 Zorbel Command Interpreter Version 5.00]"),
        std::string::npos)
        << prompt.output;
    ProgramRun run = session("break on\nbreak\nverify on\nverify\ncopy a:readme.txt c:\nexit\n");
    EXPECT_NE(run.output.find("BREAK is on\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("VERIFY is on\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("        1 file(s) copied\n"), std::string::npos) << run.output;
}

// DIR /B /S /A /O /L /W, DIRCMD, and "Invalid switch" for the rest.
TEST_P(DosIdioms, DirSwitches_ListAsDos) {
    put("Z.DAT", std::string(300, 'z'));
    run_cases(*this, {
                         {"dir a:\\ /b /o", "", "SUB\nNOTES.TXT\nREADME.TXT\nZ.DAT\n", 0},
                         {"dir a:\\ /b /o:-sn /a:-d", "", "Z.DAT\nNOTES.TXT\nREADME.TXT\n", 0},
                         {"dir a:\\ /b /o:-n", "", "Z.DAT\nSUB\nREADME.TXT\nNOTES.TXT\n", 0},
                         {"dir a:\\ /b /a:d", "", "SUB\n", 0},
                         {"dir a:\\r*.txt /s /b /l", "", "a:\\readme.txt\n", 0},
                         {"dir a:\\x.* /s /b", "", "A:\\SUB\\X.TXT\n", 0},
                         {"dir a:\\ /x", "", "Invalid switch - /X\n", 1},
                         {"dir a:\\ /a:q", "", "Parameter format not correct - Q\n", 1},
                     });
    // /S: a block per directory, then the totals.
    ProgramRun run = command("dir a:\\r*.txt /s");
    EXPECT_TRUE(std::regex_search(
        run.output,
        std::regex(" Directory of A:\\\\\n\nREADME   TXT         7 [^\n]*\n        1 file\\(s\\)          7 bytes\n\n"
                   "Total files listed:\n        1 file\\(s\\)          7 bytes\n +[0-9]+ bytes free\n")))
        << run.output;
    run = command("dir a:\\x.txt /s");
    EXPECT_TRUE(std::regex_search(
        run.output,
        std::regex(
            "\n Directory of A:\\\\SUB\n\nX        TXT         3 [^\n]*\n        1 file\\(s\\)          3 bytes\n\n"
            "Total files listed:\n")))
        << run.output;
    // DIRCMD's switches come first; the command line's win.
    run = session("set dircmd=/b /o\ndir a:\\\ndir a:\\ /-b /w\nexit\n");
    EXPECT_NE(run.output.find("dir a:\\\nSUB\nNOTES.TXT\nREADME.TXT\nZ.DAT\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[SUB]           NOTES.TXT       README.TXT      Z.DAT\n"), std::string::npos)
        << run.output;
    // Hidden entries only with /A.
    if (on_image()) fat_sh("mattrib -i '" + image + "' +h ::NOTES.TXT");
    else if (setxattr((a.path + "/NOTES.TXT").c_str(), "user.dos.attrib", "0x02", 4, 0) != 0)
        GTEST_SKIP() << "no user attributes on this file system";
    run_cases(*this, {
                         {"dir a:\\*.txt /b /o", "", "README.TXT\n", 0},
                         {"dir a:\\*.txt /b /o /a", "", "NOTES.TXT\nREADME.TXT\n", 0},
                         {"dir a:\\ /b /a:h", "", "NOTES.TXT\n", 0},
                     });
}

// DEL /P asks for each file; "N" keeps it.
TEST_P(DosIdioms, DelPaged_AsksForEachFile) {
    // The first file asked about goes, the second stays (in directory order).
    ProgramRun run = command("del a:\\*.txt /p", "y\nn\n");
    const std::string first = run.output.substr(3, run.output.find(',') - 3);
    const std::string second = first == "NOTES.TXT" ? "README.TXT" : "NOTES.TXT";
    EXPECT_EQ(run.output, "A:\\" + first + ",    Delete (Y/N)?y\nA:\\" + second + ",    Delete (Y/N)?n\n");
    EXPECT_EQ(names(), (std::vector<std::string>{second, "SUB"}));
    EXPECT_EQ(command("del a:\\*.txt /q").output, "Invalid switch - /Q\n");
    EXPECT_EQ(clean(), "");
}

// COPY joins with "+" (text mode: up to a Ctrl-Z, one Ctrl-Z at the end),
// /B keeps every byte, a target that is the first part is appended to, and
// /Y, /-Y and COPYCMD decide whether an existing file is asked about.
TEST_P(DosIdioms, CopyJoinsAndSwitches_AsDos) {
    put("PART1.TXT", "one\r\n\x1Ajunk");
    put("PART2.TXT", "two\r\n");
    run_cases(
        *this,
        {
            {"copy a:part1.txt+a:part2.txt a:both.txt", "", "A:PART1.TXT\nA:PART2.TXT\n        1 file(s) copied\n", 0},
            {"copy /b a:part1.txt+a:part2.txt a:bin.txt", "", "A:PART1.TXT\nA:PART2.TXT\n        1 file(s) copied\n",
             0},
            {"copy a:part2.txt+a:readme.txt", "", "A:PART2.TXT\nA:README.TXT\n        1 file(s) copied\n", 0},
            {"copy a:part*.txt a:all.txt", "", "A:PART1.TXT\nA:PART2.TXT\n        1 file(s) copied\n", 0},
            {"copy a:nosuch.txt+a:none.txt a:x.txt", "", "File not found - A:NOSUCH.TXT\n        0 file(s) copied\n",
             1},
            {"copy a:readme.txt /a a:text.txt", "", "        1 file(s) copied\n", 0},
            {"copy a:readme.txt a:\\sub /v", "", "        1 file(s) copied\n", 0},
            {"copy a:readme.txt a:\\sub /z", "", "Invalid switch - /Z\n", 1},
        });
    EXPECT_EQ(get("BOTH.TXT"), "one\r\ntwo\r\n\x1A");
    EXPECT_EQ(get("BIN.TXT"), "one\r\n\x1Ajunktwo\r\n");
    EXPECT_EQ(get("PART2.TXT"), "two\r\nhello\r\n\x1A");
    EXPECT_EQ(get("TEXT.TXT"), "hello\r\n\x1A");
    // Commands from a batch file or "/C" replace without asking; COPYCMD=/-Y
    // (or /-Y) asks, and /Y overrides it.
    ProgramRun run =
        session("set copycmd=/-Y\ncopy a:notes.txt a:readme.txt\nn\ncopy a:notes.txt a:readme.txt /y\nexit\n");
    EXPECT_NE(run.output.find("Overwrite A:README.TXT (Yes/No/All)?n\n        0 file(s) copied\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(get("README.TXT"), "notes\r\n");
    EXPECT_EQ(clean(), "");
}

// A step that fails is never followed by a success: a join that runs out
// of room leaves no target and copies 0 files; TYPE ends with 1 after Abort.
TEST(DosIdiomsImage, HonestResults_FullDisksAndAbortedReads) {
    TempDir work, c;
    const std::string small = work.path + "/small.img", full = work.path + "/root.img", cut = work.path + "/cut.img";
    // A 160 KB diskette nearly full, a 1.44 MB one with 16 root entries all taken.
    fat_sh("cd '" + work.path +
           "'; head -c 60000 /dev/zero | tr '\\0' 'a' > A.DAT; head -c 70000 /dev/zero | tr '\\0' 'b' > B.DAT;"
           "mkfs.fat -C '" +
           small + "' 160 >/dev/null; head -c 40000 /dev/zero > FILL; mcopy -i '" + small +
           "' FILL ::;"
           "mkfs.fat -C -r 16 '" +
           full + "' 1440 >/dev/null; for i in $(seq 1 16); do mcopy -i '" + full +
           "' A.DAT ::F$i.DAT; done;"
           "mkfs.fat -C '" +
           cut + "' 1440 >/dev/null; head -c 40000 /dev/urandom > BIG.BIN; mcopy -i '" + cut +
           "' BIG.BIN ::;"
           "truncate -s 40000 '" +
           cut + "'");
    c.write_file("A.DAT", std::string(60000, 'a'));
    c.write_file("B.DAT", std::string(70000, 'b'));
    std::map<std::string, std::string> settings = {
        {"DOSDRIVE_A", small}, {"DOSDRIVE_B", full}, {"DOSDRIVE_C", c.path}, {"DOSDRIVE_D", cut}};
    auto command = [&](const std::string& line, const std::string& input = "") {
        return run_program(built_program("zorcmd"), {"/c", line}, settings, input, c.path);
    };
    ProgramRun run = command("copy c:*.dat a:all.dat");
    EXPECT_EQ(run.output, "C:A.DAT\nC:B.DAT\nInsufficient disk space\n        0 file(s) copied\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(fat_mdir_entries(small), std::vector<std::string>{fat_mdir_entries(small).front()});
    EXPECT_EQ(fat_fsck(small), "");
    // Appending to the first part: it is cut back to its own bytes.
    run = command("copy a:fill+c:a.dat+c:b.dat");
    EXPECT_EQ(run.output, "A:FILL\nC:A.DAT\nC:B.DAT\nInsufficient disk space\n        0 file(s) copied\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(fat_sh("mdir -i '" + small + "' ::FILL | grep -c 40000"), "1\n");
    EXPECT_EQ(fat_fsck(small), "");
    // A full root: one "File creation error", and the count of what was copied.
    run = command("copy c:*.dat b:\\");
    EXPECT_EQ(run.output, "C:A.DAT\nFile creation error\n        0 file(s) copied\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(fat_fsck(full), "");
    // A read that fails and is aborted: TYPE ends with 1, as DIR and COPY do.
    run = command("type d:big.bin", "a");
    EXPECT_NE(run.output.find("Abort, Retry, Ignore? A\n"), std::string::npos)
        << run.output.substr(run.output.size() - 200);
    EXPECT_EQ(run.exit_code, 1);
}
