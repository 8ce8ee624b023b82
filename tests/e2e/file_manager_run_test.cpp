// Programs and the command shell started from the file manager's list, on
// folder drives: a host program run with its arguments in its directory, a
// program that cannot run, a batch file through the command interpreter,
// and F8.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/dos.h"
#include "platform/harness.h"
#include "tests/e2e/file_manager_script.h"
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
