// Programs and the command shell started from the file manager's list, on
// folder drives: a host program run with its arguments in its directory, a
// program that cannot run, a batch file through the command interpreter,
// and F8.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/terminal/harness.h"

#include "tests/e2e/file_manager_script.h"
#include "tests/support/e2e.h"
#include "tests/support/program_run.h"
#include "tests/support/shell.h"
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

// PATH for one run with a folder first along it (put back afterwards).
struct PathFirst {
    std::string saved;
    explicit PathFirst(const std::string& folder) {
        const char* old = std::getenv("PATH");
        saved = old ? old : "";
        setenv("PATH", (folder + ":" + saved).c_str(), 1);
    }
    ~PathFirst() { setenv("PATH", saved.c_str(), 1); }
};

// No interpreter can be started: COMSPEC names none, and the interpreter
// found first along PATH cannot be run.
struct NoInterpreter {
    TempDir dir;
    Comspec comspec{"/no/such/interpreter"};
    PathFirst path{dir.path};
    NoInterpreter() { write_program(dir, "zorcmd", "#!/no/such/shell\n"); }
};

}  // namespace

TEST(FileManagerRun_HostProgram_RunsInItsDirectoryWithTheArguments, StatusLineAfter) {
    Drives d;
    TempDir out;
    const TempDir& a = d.a;
    write_program(a, "SUB/HELLO.COM",
                  "#!/bin/sh\npwd > '" + out.path + "/ran'\nprintf '%s|' \"$@\" >> '" + out.path + "/ran'\n");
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
    EXPECT_EQ(out.read_file("ran"), a.path + "/SUB\none|two|");  // as typed, first letter too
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
    write_program(out, "interp",
                  "#!/bin/sh\npwd > '" + out.path + "/ran'\nprintf '%s|' \"$@\" >> '" + out.path + "/ran'\n");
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

// A name with letters of code page 437 (MÜLLER.BAT) reaches a host
// interpreter as the host writes it, in UTF-8, so the interpreter finds the
// file again.
TEST(FileManagerRun_BatchFile_Cp437NameReachesTheInterpreterInUtf8, FolderDrive) {
    Drives d;
    TempDir out;
    d.a.write_file("SUB/M\xc3\x9cLLER.BAT", "rem\r\n");
    const std::string interpreter = out.path + "/interp";
    write_program(out, "interp", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + out.path + "/ran'\n");
    Script s = opened();
    s.keys({KEY_WORD_DOWN, KEY_WORD_DOWN});
    s.expect_screen_contains(" BAT ");
    s.key(F10);
    s.expect_screen_contains("Press any key ...");
    s.key(KEY_WORD_ENTER);
    s.expect_screen_contains("Sorted by Filename");
    s.key(KEY_WORD_ESC);
    Comspec host(interpreter.c_str());
    run(d, "A:\\SUB\\*.*", s);
    EXPECT_EQ(out.read_file("ran"), "/c|M\xc3\x9cLLER|");
}

// "Unable to execute Command.com" is for an interpreter that could not be
// started; a batch file whose last command failed has run.
TEST(FileManagerRun_BatchFile_MessageOnlyWhenNoInterpreterStarts, Table) {
    for (const bool startable : {false, true}) {
        Drives d;
        const TempDir& a = d.a;
        a.write_file("GO.BAT", "");
        Script s = opened();
        s.key(F10);
        if (!startable) {
            s.expect_row(23, " Unable to execute Command.com... Press any key");
            s.key(KEY_WORD_ENTER);
        }
        s.expect_screen_contains("Press any key ...");
        s.expect_screen_lacks("Unable to execute");
        s.key(KEY_WORD_ENTER);
        s.key(KEY_WORD_ESC);
        if (startable) {
            Comspec failing("/bin/false");  // runs, and its last command failed
            run(d, "A:\\*.*", s);
        } else {
            NoInterpreter none;
            run(d, "A:\\*.*", s);
        }
    }
}

// A batch file's name on a diskette is never read by a host shell: COMSPEC
// names one, and the name is a command of its own there, whatever it holds.
// The command found for it along PATH notes that it ran; nothing else is
// created anywhere.  On a folder drive and on a FAT image (where a raw
// directory entry can hold bytes no DOS command would let through).
TEST(FileManagerRun_BatchNameWithShellCharacters_ReachesHostShellIntact, FolderAndImage) {
    struct Case {
        bool image;
        const char* name;  // base name; the extension is BAT
    };
    // A folder drive takes ; > | " in host names only as aliases, and an image
    // entry holding them is not offered at all; the bytes DOS allows in a
    // name still mean something to a shell.
    const Case cases[] = {{false, "A&B$C"}, {false, "X`Y'Z"}, {true, "A&B$C"},
                          {true, "Q$(W)"},  {true, "S T'U"},  {true, "X`Y'Z"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drives d;
        TempDir c_drive, commands, out;
        d.setup.drive_root[2] = c_drive.path;  // the working folder
        // The command a shell finds for the name: it notes its own name.
        write_program(commands, c.name, "#!/bin/sh\nbasename \"$0\" >> '" + out.path + "/ran'\n");
        if (c.image) {
            const std::string image = d.b.path + "/a.img";
            fat_sh("cd '" + d.b.path +
                   "'; mkfs.fat -C a.img 1440 >/dev/null; : > PLACEHLD.BAT;"
                   " mcopy -i a.img PLACEHLD.BAT ::; rm PLACEHLD.BAT");
            // The entry's 11 name bytes become the raw name.
            std::string bytes;
            {
                std::ifstream in(image, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), {});
            }
            const size_t at = bytes.find("PLACEHLDBAT");
            ASSERT_NE(at, std::string::npos);
            std::string raw = std::string(c.name) + std::string(8 - std::string(c.name).size(), ' ') + "BAT";
            bytes.replace(at, 11, raw);
            std::ofstream(image, std::ios::binary) << bytes;
            d.setup.drive_root[0] = image;
        } else {
            d.a.write_file(std::string(c.name) + ".BAT", "");
        }
        Script s = opened();
        s.key(F10);
        s.expect_screen_contains("Press any key ...");
        s.key(KEY_WORD_ENTER);
        s.key(KEY_WORD_ESC);
        {
            Comspec shell("/bin/sh");
            PathFirst path(commands.path);
            run(d, "A:\\*.*", s);
        }
        EXPECT_EQ(out.exists("ran") ? out.read_file("ran") : "", std::string(c.name) + "\n");
        for (const char* made : {"ZZ", "B", "C", "W", "U"}) {
            EXPECT_FALSE(d.a.exists(made)) << made << " made in A:'s folder";
            EXPECT_FALSE(d.b.exists(made)) << made << " made beside the image";
            EXPECT_FALSE(c_drive.exists(made)) << made << " made in the working folder";
        }
    }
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
            if (now.cells[cell] != before.cells[cell])
                return e2e_fail("the list changed at cell " + std::to_string(cell));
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
    NoInterpreter none;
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
    write_program(out, "interp",
                  "#!/bin/sh\nexec '" + built_program("zorcmd") + "' \"$@\" > '" + out.path + "/console' 2>&1 < '" +
                      out.path + "/answers'\n");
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
