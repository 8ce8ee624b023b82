// The Setup menu with its printer and label menus, on the real program.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/cp437.h"
#include "platform/dos/dos.h"
#include "platform/host/fault.h"
#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"

#include "print/printer_codes.h"

#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives the real program's Setup menus with scripted keys and checks both the printer line on the
// screen and the text of zorbl.ini. Each test first queues keys and checks on a Script, then
// e2e_run plays them, so the checks see the program's state at that point of the key sequence.
// Expectations on the exit code, the unused keys and the file on the host side come after the run.
uint16_t ch(char c) { return key_word_for_char(static_cast<unsigned char>(c)); }

// zorbl.ini as the program sees it, read through DOS inside the run.
std::string config_text() {
    int handle = -1;
    // The marker matches no expected settings line, so a file that won't open shows up as a
    // mismatch in expect_choice.
    if (dos_open("C:\\zorbl.ini", DOS_OPEN_READ, &handle) != DOSERR_NONE) return "<cannot open>";
    char text[80] = {};
    size_t done = 0;
    dos_read(handle, text, sizeof text - 1, &done);
    dos_close(handle);
    // Built from the count read, not up to a NUL; at most 79 bytes are compared.
    return std::string(text, done);
}

// The last number in the file is the label and the one before it the printer: "C: 1 2" goes with
// Brother M-1409 and 5-1/4 Disk Label.
Script& expect_choice(Script& s, const char* printer, const char* label, const std::string& file) {
    char line[96];
    // The name is padded to 20 columns, so "Tandy DMP200" is followed by 8 spaces before the one
    // in the format. The escapes are code page 437 bytes, hence the conversion before comparing
    // with the harness's text.
    std::snprintf(line, sizeof line, "Selected printer is %-20s \xB2\xB2\xB2 Label= %s \xC3", printer, label);
    const std::string expected = cp437_to_utf8(line);
    // Captured by value: the check runs after this function has returned and `line` is gone.
    return s.check([expected, file] {
        if (harness_row_text(1).find(expected) == std::string::npos) e2e_fail("printer line: " + harness_row_text(1));
        if (config_text() != file) e2e_fail("zorbl.ini \"" + config_text() + "\", expected \"" + file + "\"");
    });
}

// C: with a settings file holding `line`.
E2eSetup with_settings(const TempDir& c_drive, const char* line) {
    c_drive.write_file("ZORBL.INI", line);
    E2eSetup setup;
    // Drives count from A: as 0, so 2 is C:.
    setup.drive_root[2] = c_drive.path;
    return setup;
}

// Past the title screen, with the Setup menu chosen.
Script at_setup_menu() {
    Script s;
    s.key(KEY_WORD_ENTER);
    s.key(ch('s'));
    return s;
}

}  // namespace

TEST(Setup_PrinterMenu_EachItemAppliesItsPrinter, LabelKept) {
    TempDir c_drive;
    E2eSetup setup = with_settings(c_drive, "C: 0 1");
    Script s = at_setup_menu();
    s.expect_screen_contains("\u2524 Setup Menu \u251C");
    s.key(ch('p'));
    s.expect_screen_contains("\u2524 Printer Select \u251C");
    s.expect_screen_contains("Brother M-1049");
    struct Case {
        char key;
        const char* name;
        const char* file;
    };
    // The label number stays 1 in every row. Epson, the starting printer, comes after Brother, so
    // its row sees the printer number go from 1 back to 0.
    const Case cases[] = {{'t', "Tandy DMP200", "C: 2 1"},
                          {'o', "Toshiba P321/351", "C: 3 1"},
                          {'B', "Brother M-1409", "C: 1 1"},
                          {'b', "Brother M-1409", "C: 1 1"},
                          {'e', "Epson Compatible", "C: 0 1"}};
    for (const Case& c : cases) {
        s.key(ch(c.key));
        s.expect_screen_contains("\u2524 Printer Select \u251C");  // stays open for another try
        expect_choice(s, c.name, "3.5 Disk Label", c.file);
    }
    // The loop ended on Epson; choosing Tandy again installs the codes checked next and leaves "C:
    // 2 1" for the final file check.
    s.key(ch('t'));
    s.check([] {
        if (print_state.codes[CODE_WIDE_ON] != "\x1B\x0E" || !print_state.line_spacing_small.empty())
            e2e_fail("Tandy codes not installed");
    });
    // The first Return closes the printer menu, the second the Setup menu.
    s.key(ch('r'));
    s.expect_screen_lacks("Printer Select");
    s.key(ch('r'));
    s.expect_screen_contains("Zorbel Main");
    s.key(ch('q'));
    E2eResult r = e2e_run(setup, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
    EXPECT_EQ(c_drive.read_file("ZORBL.INI"), "C: 2 1");
}

TEST(Setup_PrinterThenLabel_KeepsPrinterJustChosen, OneVisit) {
    Script s;
    s.key(KEY_WORD_ENTER);
    s.keys({ch('s'), ch('p'), ch('b'), ch('r'), ch('l')});
    s.expect_screen_contains("\u2524 Lable Selction Menu \u251C");
    s.expect_screen_contains("5-1/4 Disk Label (4-3/4 X 1-1/4 [Avery# 4241])");
    s.key(ch('5'));
    // The printer number must stay 1 through all three label choices, though it was picked in a
    // menu already closed.
    expect_choice(s, "Brother M-1409", "5-1/4 Disk Label", "C: 1 2");
    s.key(ch('3'));
    expect_choice(s, "Brother M-1409", "3.5 Disk Label", "C: 1 1");
    s.key(ch('m'));
    expect_choice(s, "Brother M-1409", "Standard Label", "C: 1 0");
    s.keys({ch('r'), ch('r'), ch('q')});
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
}

TEST(Setup_Esc_DoesNothing, AllThreeMenus) {
    // Static, so the captureless checks can share it: one takes the snapshot, the next compares
    // against it.
    static ScreenSnapshot before;
    Script s;
    s.key(KEY_WORD_ENTER);
    s.key(ch('s'));
    // The Setup menu, then each of its two menus, then the Setup menu's Return.
    for (char opener : {'\0', 'p', 'l', '\0'}) {
        if (opener) s.key(ch(opener));
        // Moves the bar first, so an Esc that reset it would change the screen.
        s.key(KEY_WORD_DOWN);
        s.check([] { before.take(); });
        s.key(KEY_WORD_ESC);
        s.check([] { before.expect_same("Esc"); });
        if (opener) s.key(KEY_WORD_END).key(KEY_WORD_ENTER);  // Return
    }
    s.key(KEY_WORD_END).key(KEY_WORD_ENTER);
    s.expect_screen_lacks("Setup Menu");
    s.key(ch('q'));
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
}

// A disk that fails while the settings are rewritten ends the program as
// before, but the settings file keeps its last good line.
TEST(Setup_WriteFailsWhileSaving_OldSettingsKept, FaultInjected) {
    TempDir c_drive;
    E2eSetup setup = with_settings(c_drive, "C: 0 1");
    Script s = at_setup_menu();
    s.key(ch('p'));
    // Armed with the printer menu already open, so the first write to fail comes after this point.
    s.check([] { fault_arm(FAULT_WRITE, 1, DOSERR_WRITE_FAULT); });
    s.key(ch('t'));
    // No quit key is queued: the failed save itself ends the program, with 255.
    E2eResult r = e2e_run(setup, s);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.console.find("Error in write file"), std::string::npos) << r.console;
    EXPECT_EQ(c_drive.read_file("ZORBL.INI"), "C: 0 1");
    EXPECT_FALSE(c_drive.exists("ZORBL.$$$"));
}
