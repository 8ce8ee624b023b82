// Programs and the command shell started from the file manager's list, on
// folder drives: a host program run with its arguments in its directory, a
// program that cannot run, a batch file through the command interpreter,
// and F8.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "platform/harness.h"
#include "tests/e2e/file_manager_script.h"
#include "tests/support/program_run.h"
#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace {

const uint16_t F8 = 0x4200, F10 = 0x4400;

// COMSPEC for the children of one run, put back afterwards.
struct Comspec {
    std::string saved;
    bool had = false;
    explicit Comspec(const char* value) {
        if (const char* old = std::getenv("COMSPEC")) {
            had = true;
            saved = old;
        }
        if (value) setenv("COMSPEC", value, 1);
        else unsetenv("COMSPEC");
    }
    ~Comspec() {
        if (had) setenv("COMSPEC", saved.c_str(), 1);
        else unsetenv("COMSPEC");
    }
};

void write_program(const TempDir& dir, const std::string& name, const std::string& text) {
    dir.write_file(name, text);
    chmod((dir.path + "/" + name).c_str(), 0755);
}

}  // namespace

TEST(FileManagerRun_HostProgram_RunsInItsDirectoryWithTheArguments, StatusLineAfter) {
    Drives d;
    TempDir out;
    const TempDir& a = d.a;
    write_program(a, "SUB/HELLO.COM", "#!/bin/sh\npwd > '" + out.path + "/ran'\nprintf '%s|' \"$@\" >> '" + out.path + "/ran'\n");
    Script s = opened();
    s.keys({KEY_WORD_DOWN, KEY_WORD_DOWN});
    s.expect_screen_contains(" HELLO    COM ");
    s.key(F10);
    s.expect_row(23, " Command line arguments/<ENTER> = None: ");
    s.expect_screen_contains("[____________________________________]");
    s.type("one two");
    s.key(KEY_WORD_ENTER);
    s.expect_screen_contains("Press any key ...");
    s.expect_screen_lacks("Sorted by");
    s.key(KEY_WORD_ENTER);
    s.expect_row(0, "Current mode=  ADD");
    s.expect_screen_contains("Sorted by Filename");
    s.check([] {
        char cwd[DOS_MAX_CWD + 1] = {};
        dos_getcwd(0, cwd);
        if (dos_get_drive() != 0 || std::string(cwd) != "SUB")
            e2e_fail("current directory " + std::to_string(dos_get_drive()) + ":" + cwd);
    });
    s.key(KEY_WORD_ESC);
    run(d, "A:\\SUB\\*.*", s);
    EXPECT_EQ(out.read_file("ran"), a.path + "/SUB\nOne|two|");  // the editor capitalises
}

TEST(FileManagerRun_ProgramThatCannotRun_SaysSo, NotExecutableOnTheHost) {
    Drives d;
    const TempDir& a = d.a;
    a.write_file("OLD.EXE", "MZ");
    Script s = opened();
    s.key(F10);
    s.key(KEY_WORD_ENTER);
    s.expect_row(23, " Error in execution of child process ... Press any key");
    s.key(KEY_WORD_ENTER);
    s.expect_screen_contains("Press any key ...");
    s.key(KEY_WORD_ENTER);
    s.expect_screen_contains("Sorted by Filename");
    s.key(KEY_WORD_ESC);
    Comspec none(nullptr);
    unsetenv("DOSEXEC");
    run(d, "A:\\*.*", s);
}

TEST(FileManagerRun_BatchFile_GoesToTheInterpreter, SlashCAndItsName) {
    Drives d;
    TempDir out;
    const TempDir& a = d.a;
    a.write_file("SUB/GO.BAT", "rem\r\n");
    // The interpreter of this run notes how it was called and where.
    const std::string interpreter = out.path + "/interp";
    write_program(out, "interp", "#!/bin/sh\npwd > '" + out.path + "/ran'\nprintf '%s|' \"$@\" >> '" + out.path + "/ran'\n");
    Script s = opened();
    s.keys({KEY_WORD_DOWN, KEY_WORD_DOWN});
    s.expect_screen_contains(" GO       BAT ");
    s.key(F10);
    s.expect_screen_contains("Press any key ...");
    s.key(KEY_WORD_ENTER);
    s.expect_row(0, "Current mode=  ADD");
    s.expect_screen_contains("Sorted by Filename");
    s.key(KEY_WORD_ESC);
    Comspec host(interpreter.c_str());
    run(d, "A:\\SUB\\*.*", s);
    EXPECT_EQ(out.read_file("ran"), a.path + "/SUB\n/c|GO|");
}

TEST(FileManagerRun_NoInterpreter_SaysSo, BatchFile) {
    Drives d;
    const TempDir& a = d.a;
    a.write_file("GO.BAT", "");
    Script s = opened();
    s.key(F10);
    s.expect_row(23, " Unable to execute Command.com... Press any key");
    s.key(KEY_WORD_ENTER);
    s.expect_screen_contains("Press any key ...");
    s.key(KEY_WORD_ENTER);
    s.key(KEY_WORD_ESC);
    // The interpreter beside the program is always found: this one fails.
    Comspec failing("/bin/false");
    run(d, "A:\\*.*", s);
}

TEST(FileManagerRun_CommandShell_ReturnsToTheUnchangedList, HostShellAsComspec) {
    Drives d;
    const TempDir& a = d.a;
    a.write_file("A.TXT", "");
    a.write_file("B.TXT", "");
    Script s = opened();
    s.key(KEY_WORD_DOWN);
    static ScreenSnapshot before;
    s.check([] { before.take(); });
    s.key(F8);
    s.check([] {
        // The list rows (1-21) are as they were.
        ScreenSnapshot now;
        now.take();
        for (size_t cell = 80; cell < 22 * 80; ++cell)
            if (now.cells[cell] != before.cells[cell]) return e2e_fail("the list changed at cell " + std::to_string(cell));
        if (harness_console_text().find("\nType 'EXIT' to return to Zorbel\n") == std::string::npos)
            e2e_fail("no EXIT line on the console: " + harness_console_text());
    });
    s.key(KEY_WORD_ESC);
    Comspec host("/bin/true");
    run(d, "A:\\*.*", s);
}

TEST(FileManagerRun_CommandShellFails_SaysSo, NoInterpreter) {
    Drives d;
    const TempDir& a = d.a;
    a.write_file("A.TXT", "");
    Script s = opened();
    s.key(F8);
    s.expect_row(23, " Unable to execute Command.com... Press any key");
    s.key(KEY_WORD_ENTER);
    s.expect_screen_contains("Sorted by Filename");
    s.key(KEY_WORD_ESC);
    Comspec host("/bin/false");
    run(d, "A:\\*.*", s);
}

// F10 on an install-style batch file: the interpreter that runs it takes
// redirection, a pipe, FOR over a pattern, NUL and CHOICE as DOS did.  Its
// console output and the files it leaves are the expected transcript.
TEST(FileManagerRun_BatchWithDosIdioms_SameFilesAndOutputAsDos, RedirectionPipeForNulChoice) {
    Drives d;
    TempDir out;
    const TempDir& a = d.a;
    a.write_file("SUB/OLD.TXT", "old\r\n");
    a.write_file("ONE.TXT", "one\r\n");
    a.write_file("TWO.TXT", "two\r\n");
    a.write_file("GO.BAT",
                 "@ECHO OFF\r\n"
                 "IF EXIST A:\\SUB\\NUL ECHO sub is there\r\n"
                 "IF NOT EXIST A:\\NONE\\NUL ECHO none is not\r\n"
                 "FOR %%F IN (O*.TXT T*.TXT) DO TYPE %%F >> ALL.LOG\r\n"
                 "ECHO Y | DEL SUB\\*.*\r\n"
                 "COPY ALL.LOG NUL > NUL\r\n"
                 "CHOICE /C:AB Which\r\n"
                 "IF ERRORLEVEL 2 ECHO picked B> PICK.TXT\r\n"
                 "TYPE PICK.TXT\r\n");
    // The interpreter beside the tests, its console kept and B typed at CHOICE.
    out.write_file("answers", "b");
    write_program(out, "interp", "#!/bin/sh\nexec '" + built_program("zorcmd") + "' \"$@\" > '" + out.path +
                                     "/console' 2>&1 < '" + out.path + "/answers'\n");
    Script s = opened();
    s.expect_screen_contains(" GO       BAT ");
    s.key(F10);
    s.expect_screen_contains("Press any key ...");
    s.key(KEY_WORD_ENTER);
    s.expect_screen_contains("Sorted by Filename");
    s.key(KEY_WORD_ESC);
    Comspec host((out.path + "/interp").c_str());
    run(d, "A:\\*.*", s);
    EXPECT_EQ(out.read_file("console"),
              "sub is there\nnone is not\nAll files in directory will be deleted!\nAre you sure (Y/N)?Y \n"
              "Which [A,B]?B\npicked B\r\n");
    EXPECT_EQ(a.read_file("ALL.LOG"), "one\r\ntwo\r\n");
    EXPECT_EQ(a.read_file("PICK.TXT"), "picked B\r\n");
    EXPECT_FALSE(a.exists("SUB/OLD.TXT"));
    EXPECT_FALSE(a.exists("NUL"));
    EXPECT_FALSE(a.exists("SUB/NUL"));
    // Nothing else was left on the drive: no intermediate file of the pipe.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(a.path)) ++entries;
    EXPECT_EQ(entries, 6u);  // SUB, ONE.TXT, TWO.TXT, GO.BAT, ALL.LOG, PICK.TXT
}
