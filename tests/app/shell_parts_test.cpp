// Error reporting, the handlers and the menu definitions of the shell.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/cp437.h"
#include "platform/dos/dos.h"
#include "platform/host/fault.h"
#include "platform/host/platform.h"
#include "platform/host/timer.h"
#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"

#include "ui/clock.h"
#include "ui/menu.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/window.h"

#include "db/dberror.h"

#include "app/handlers.h"
#include "app/menus.h"
#include "app/shell.h"
#include "app/windows.h"

#include "tests/support/e2e.h"

namespace {

// Gives the tests a scripted keyboard and a fresh screen. A test may call start several times,
// once for each case of a table.
struct ShellTest : ::testing::Test {
    std::string seen;  // what a check saw while the code waited for a key
    // Drops settings, armed faults and recorded tones left by an earlier case before the screen is
    // set up, so tone counts begin at zero.
    void start(std::vector<HarnessStep> steps) {
        harness_set_script(steps);
        platform_use_settings(PlatformSettings{});
        fault_clear_all();
        harness_clear_tones();
        screen_init();
    }
    static HarnessStep key(uint16_t word) { return {HarnessStep::KEY, word, {}, 0, {}}; }
    // The step runs while the code under test waits for its next key. The row has to be saved
    // then, because a box or message may be gone by the time the call returns.
    HarnessStep look_at_row(int row) {
        return {HarnessStep::CHECK, 0, [this, row] { seen = harness_row_text(row); }, 0, {}};
    }
    // An empty script keeps unused steps from reaching the next test.
    void TearDown() override { harness_set_script({}); }
};

std::string cp437(const char* text) { return cp437_to_utf8(text); }

}  // namespace

TEST_F(ShellTest, ErrorBox_EngineCodes_ShowTheirMessageAndWaitForAKey) {
    struct Case {
        int code;
        const char* message;
    };
    // Code 0 has a sentence of its own, while 25, 30 and -1 stand for codes outside the named ones
    // and share the internal error text.
    const Case cases[] = {{0, "Unknown Error.. "},
                          {7, "I/O error ..Possible corrupted Db file"},
                          {22, "Already initialized .."},
                          {23, "Database in use by another program .."},
                          {24, "Database is read-only .. no changes possible"},
                          {25, "Unknown internal error .."},
                          {30, "Unknown internal error .."},
                          {-1, "Unknown internal error .."}};
    for (const Case& c : cases) {
        start({look_at_row(5), key(KEY_WORD_ENTER)});
        // The bell count runs on through the loop, so each case compares the difference.
        const int bells_before = harness_bells();
        // The captured background is destroyed at the end of the round, so the next case captures
        // its own.
        win_capture_screen(80, 25);
        error_box_show(db_error_text(c.code));
        EXPECT_NE(seen.find(c.message), std::string::npos) << c.code << ": " << seen;
        EXPECT_EQ(harness_bells() - bells_before, 2);
        EXPECT_EQ(harness_keys_left(), 0u);
        EXPECT_EQ(harness_row_text(5).find(c.message), std::string::npos);  // the box is gone
        Window* background = win_background();
        win_destroy(&background);
    }
}

// Runs under e2e_run because the call is expected to end the program. The final return 0 is
// reached only if it does not, and the exit code check then fails.
TEST(ErrorBox_NoMemory_EndsWithNotEnoughMemory, Exit255) {
    E2eResult r = e2e_run(E2eSetup{}, Script{}, [] {
        platform_start();
        screen_init();
        // Armed after start-up, so the failing allocation is not one made by platform_start or
        // screen_init.
        fault_arm(FAULT_ALLOC, 1, DOSERR_NO_MEMORY);
        error_box_show(db_error_text(3));
        return 0;
    });
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.console.find("\n\nNot enough memory\n"), std::string::npos);
}

TEST_F(ShellTest, MessageShow_Text_DrawsBorderedLine) {
    start({});
    message_show("Drive not ready");
    // Two bytes, 76 line characters and two more bytes make 80 columns. The row text comes back as
    // UTF-8, hence the conversion.
    const std::string border = cp437("\xB0\xC6") + cp437(std::string(76, '\xCD').c_str()) + cp437("\xB5\xB0");
    EXPECT_EQ(harness_row_text(22), border);
    EXPECT_EQ(harness_row_text(24), border);
    // One blank, 15 characters of text and 64 blanks fill the 80 columns.
    EXPECT_EQ(harness_row_text(23), " Drive not ready" + std::string(64, ' '));
    // An attribute is the foreground plus 16 times the background. Column 0 of the text row keeps
    // the border's blue, and the black text colour starts at column 1.
    EXPECT_EQ(harness_cell_attribute(0, 22), BLUE + BRIGHTWHITE * 16);
    EXPECT_EQ(harness_cell_attribute(0, 23), BLUE + BRIGHTWHITE * 16);
    EXPECT_EQ(harness_cell_attribute(1, 23), BLACK + BRIGHTWHITE * 16);
}

TEST_F(ShellTest, CriticalError_Keys_AnswerIgnoreRetryOrRefuse) {
    struct Case {
        int code;
        std::vector<uint16_t> keys;
        DosCriticalAnswer answer;
        int beeps;
        const char* message;
    };
    // Letters count in either case. In the printer case x and Enter are refused with a beep each
    // before r is taken, which gives the 2. Code 13 has no message, so its row need only begin
    // with a blank.
    const Case cases[] = {
        {2, {key_word_for_char('i')}, DOS_CRITICAL_IGNORE, 0, "Drive not ready... Please correct, "},
        {0, {key_word_for_char('I')}, DOS_CRITICAL_IGNORE, 0, "Write protect error... Please correct, "},
        {9,
         {key_word_for_char('x'), KEY_WORD_ENTER, key_word_for_char('r')},
         DOS_CRITICAL_RETRY,
         2,
         "Printer out of paper... "},
        {12, {key_word_for_char('R')}, DOS_CRITICAL_RETRY, 0, "General failure... Please correct,"},
        {13, {key_word_for_char('i')}, DOS_CRITICAL_IGNORE, 0, ""},
    };
    for (const Case& c : cases) {
        // The row is read before the first key, since a retry clears the message.
        std::vector<HarnessStep> steps{look_at_row(23)};
        for (uint16_t k : c.keys) steps.push_back(key(k));
        start(steps);
        EXPECT_EQ(critical_error_handler(c.code, 0, false), c.answer) << c.code;
        EXPECT_EQ(seen.rfind(std::string(" ") + c.message, 0), 0u) << c.code << ": " << seen;
        if (c.code <= 12) {
            EXPECT_NE(seen.find(cp437("\xB3<A>bort\xB3<R>etry\xB3<I>gnore\xB3")), std::string::npos);
        }
        int beeps = 0;
        // The comparison adds 1 for an 800 Hz tone and 0 for another, so other sounds do not
        // count.
        for (const HarnessTone& t : harness_tones()) beeps += t.frequency_hz == 800;
        EXPECT_EQ(beeps, c.beeps) << c.code;
        if (c.answer == DOS_CRITICAL_RETRY) {
            EXPECT_EQ(harness_row_text(23), std::string(80, ' '));
            EXPECT_EQ(harness_cell_attribute(5, 24), 0);
        }
    }
    EXPECT_EQ(critical_error_message(13), nullptr);
}

TEST(CriticalError_Abort_RestoresScreenAndSaysAbnormalTermination, E2e) {
    Script s;
    s.key(key_word_for_char('a'));
    E2eResult r = e2e_run(E2eSetup{}, s, [] {
        platform_start();
        screen_init();
        dos_set_critical_handler(critical_error_handler);
        Window* bar = nullptr;
        win_create(&bar, 80, 3);
        // The clock hook is installed so that the abort can be seen to take it down.
        tick_hook_add(bar, &tick_clock_record, 36, 0, 15, 1, tick_clock);
        const bool abort = critical_error_handler(2, 0, false) == DOS_CRITICAL_ABORT;
        // 42 needs the abort answer, a cleared clock record and no timer vector together; 7 says
        // that one of them failed.
        return abort && tick_clock_record == nullptr && timer_get_vector() == nullptr ? 42 : 7;
    });
    EXPECT_EQ(r.exit_code, 42);
    EXPECT_NE(r.console.find("Abnormal termination ..."), std::string::npos) << r.console;
}

TEST_F(ShellTest, CtrlCHandler_Delivery_OnlyClicks) {
    start({});
    ctrl_c_handler();
    const std::vector<HarnessTone> tones = harness_tones();
    // An assertion, because the next lines read tones[0].
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_EQ(tones[0].frequency_hz, 1000);
    EXPECT_EQ(tones[0].duration_ms, 100u);
}

// Walks each item list to its closing nullptr and compares the character at the item's hot
// position with the listed letter. Case counts, as in the h and m of the main menu.
TEST(MenuDefs_HotLetters_AreTheListedCharacters, AllFiveMenus) {
    struct Case {
        const MenuDef* def;
        const char* letters;
    };
    const Case cases[] = {{&main_menu_def, "CTILDShmQ"},
                          {&selection_menu_def, "DCSFAR"},
                          {&reports_menu_def, "DTFCSIWR"},
                          {&labels_menu_def, "DTBPR"},
                          {&database_menu_def, "CbvSNDER"}};
    for (const Case& c : cases) {
        int count = 0;
        for (; c.def->items[count] != nullptr; ++count) {
            // Stops before c.letters is read past its end when a menu has gained an item; the
            // count check after the loop catches one that has lost an item.
            ASSERT_LT(count, static_cast<int>(std::strlen(c.letters))) << c.def->title;
            EXPECT_EQ(c.def->items[count][c.def->hot_positions[count]], c.letters[count]) << c.def->items[count];
            EXPECT_EQ(std::strncmp(c.def->items[count], "    ", 4), 0) << c.def->items[count];
        }
        EXPECT_EQ(count, static_cast<int>(std::strlen(c.letters))) << c.def->title;
    }
    // Compares the rest of the label from the hot letter on, trailing blanks included.
    EXPECT_STREQ(labels_menu_def.items[0] + labels_menu_def.hot_positions[0], "DATE   ");
    EXPECT_STREQ(labels_menu_def.items[1] + labels_menu_def.hot_positions[1], "TRAY ");
}
