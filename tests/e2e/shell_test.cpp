// The program from start-up to shutdown on the headless front-end.
#include "app/shell.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/host/fault.h"
#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"

#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace {

const char* const MAIN_ITEMS[] = {"Catalog a Diskette", "Thumb thru Zor",      "Index Reports",
                                  "Label Utilities",    "Database Utilities",  "Setup",
                                  "Dos Shell",          "Import a Collection", "QUIT to DOS"};
constexpr int MAIN_FIRST_ROW = 5;  // the menu is shown at row 4; its items start one row lower
constexpr int MAIN_BAR_COL = 27;   // first client column of the main menu (shadow, frame)
constexpr uint8_t BAR = 0x0A, ITEM = 0xF0;
const char REMINDER[] = "\nPlease remember to backup your data files ...\n";

uint16_t ch(char c) { return key_word_for_char(static_cast<unsigned char>(c)); }

bool row_has(int row, const std::string& text) { return harness_row_text(row).find(text) != std::string::npos; }

Script& expect_row_has(Script& s, int row, const std::string& text) {
    return s.check([row, text] {
        if (!row_has(row, text))
            e2e_fail("row " + std::to_string(row) + " lacks \"" + text + "\": " + harness_row_text(row));
    });
}

Script& expect_main_menu(Script& s) {
    s.expect_screen_contains("\u2524 Zorbel Main \u251C");
    for (int i = 0; i < 9; ++i) expect_row_has(s, MAIN_FIRST_ROW + i, MAIN_ITEMS[i]);
    return s;
}

// Start-up up to the main menu: the title screen, then any key.
Script started() {
    Script s;
    s.expect_screen_contains("O N E   I N   A   S E R I E S");
    s.key(KEY_WORD_ENTER);
    return s;
}

}  // namespace

TEST(Shell_StartAndQuit_ShowsMainMenuAndRemindsOfBackup, EightItems) {
    Script s = started();
    expect_main_menu(s);
    s.expect_attribute(MAIN_BAR_COL, MAIN_FIRST_ROW, BAR);
    s.advance_ms(100);
    s.expect_screen_contains("\u2561 12:05:");
    s.key(ch('q'));
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
    EXPECT_NE(r.console.find(REMINDER), std::string::npos) << r.console;
}

TEST(Shell_HotLetters_ChooseAtOnceInEitherCase, SubMenusLeftThroughReturn) {
    struct Case {
        char letter;
        const char* title;
        bool needs_catalog;  // the first item looks for the catalogue
    };
    const Case cases[] = {{'d', "Database Utilities Zor", true},
                          {'D', "Database Utilities Zor", true},
                          {'t', "Item Selection Criteria", true},
                          {'I', "Reports Menu", true},
                          {'l', "Print Label Menu", true}};
    Script s = started();
    for (const Case& c : cases) {
        s.key(ch(c.letter));
        s.expect_screen_contains(c.title);
        s.expect_screen_lacks("Zorbel Main");
        // Enter on the first item runs it and comes back to the sub-menu; the
        // bar stays where it was left, so Home first.  Without a catalogue
        // that is the ERROR box and the create offer, refused.
        s.keys({KEY_WORD_HOME, KEY_WORD_ENTER});
        if (c.needs_catalog) s.keys({KEY_WORD_ENTER, ch('n')});
        s.expect_screen_contains(c.title);
        s.key(ch(c.letter == 'D' ? 'R' : 'r'));
        expect_main_menu(s);
        s.expect_screen_lacks(c.title);
    }
    // "h" is the Dos Shell's hot letter; with nothing behind it yet the main
    // menu comes straight back.
    s.key(ch('h'));
    expect_main_menu(s);
    s.key(ch('Q'));
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
}

TEST(Shell_UpAndDown_WrapAtTheEnds, MainMenu) {
    Script s = started();
    s.key(KEY_WORD_UP);
    s.expect_attribute(MAIN_BAR_COL, MAIN_FIRST_ROW + 8, BAR);
    s.expect_attribute(MAIN_BAR_COL, MAIN_FIRST_ROW, ITEM);
    s.key(KEY_WORD_DOWN);
    s.expect_attribute(MAIN_BAR_COL, MAIN_FIRST_ROW, BAR);
    s.key(KEY_WORD_END);
    s.expect_attribute(MAIN_BAR_COL, MAIN_FIRST_ROW + 8, BAR);
    s.key(KEY_WORD_ENTER);  // QUIT to DOS
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Shell_EscPgUpPgDn_ChangeNothing, EveryMenu) {
    static ScreenSnapshot before;
    const char openers[] = {0, 't', 'i', 'l', 'd'};
    Script s = started();
    for (char opener : openers) {
        if (opener) s.key(ch(opener));
        s.key(KEY_WORD_DOWN);
        s.check([] { before.take(); });
        s.keys({KEY_WORD_ESC, KEY_WORD_PGUP, KEY_WORD_PGDN});
        s.check([] { before.expect_same("Esc, PgUp or PgDn"); });
        s.key(KEY_WORD_UP);
        if (opener) s.key(ch('r'));
    }
    s.key(ch('q'));
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
}

TEST(Shell_Quit_ReturnsToStartDriveAndDirectory, AfterTheyChanged) {
    TempDir a_drive;
    E2eSetup setup;
    setup.drive_root[0] = a_drive.path;
    setup.start_folder = "WORK";
    Script s = started();
    s.check([] {
        int drives = 0;
        dos_mkdir("C:\\OTHER");
        dos_chdir("C:\\OTHER");
        dos_set_drive(0, &drives);
        std::atexit([] {
            char cwd[DOS_MAX_CWD + 1] = {};
            dos_getcwd(0, cwd);
            if (dos_get_drive() != 2 || std::string(cwd) != "WORK")
                e2e_fail("ended on drive " + std::to_string(dos_get_drive()) + " in \"" + cwd + "\"");
        });
    });
    s.key(ch('q'));
    E2eResult r = e2e_run(setup, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.console.find(REMINDER), std::string::npos) << r.console;
}

TEST(Shell_CtrlC_OnlyClicks, MainMenuStays) {
    Script s = started();
    s.key(0x2E03);
    expect_main_menu(s);
    s.key(ch('q'));
    E2eResult r = e2e_run(E2eSetup{}, s);
    EXPECT_EQ(r.exit_code, 0);
    bool clicked = false;
    for (const HarnessTone& t : r.tones) clicked |= t.frequency_hz == 1000 && t.duration_ms == 100;
    EXPECT_TRUE(clicked);
}

// Window buffers come from DOS memory: the title screen's windows are the
// first 14 blocks, the captured background the 15th, the desktop the 17th.
TEST(Shell_WindowMemoryRunsOut_EndsWithNotEnoughMemory, Exit255) {
    static int nth = 0;
    for (int n : {1, 2, 14, 15, 16, 17, 20}) {
        nth = n;
        Script s = started();
        s.key(ch('q'));
        E2eResult r = e2e_run(E2eSetup{}, s, [] {
            fault_arm(FAULT_ALLOC, nth, DOSERR_NO_MEMORY);
            return shell_main();
        });
        EXPECT_EQ(r.exit_code, 255) << "allocation " << n;
        EXPECT_NE(r.console.find("\n\nNot enough memory\n"), std::string::npos) << "allocation " << n << r.console;
    }
}
