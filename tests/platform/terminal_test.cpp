// The terminal front-end on a pseudo-terminal: what a real terminal sends
// becomes BIOS key words, an update sends only what changed, a terminal too
// small holds the screen back, and long work still reaches the terminal.
#include "platform/terminal/terminal.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/host/internal.h"
#include "platform/host/platform.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/video.h"

#include "tests/support/pty.h"

bool terminal_start_on(FILE* out, FILE* in);
bool frontend_start(bool headless);
int terminal_poll_key(uint32_t wait_ms);
void terminal_present();
void terminal_shutdown();
void terminal_restore();
void terminal_resume();
void terminal_set_title(const std::string& title);
void frontend_set_title(const std::string& title);
uint64_t keyboard_idle_waits();

namespace {


class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override { start("xterm-256color"); }
    void start(const char* term) {
        setenv("TERM", term, 1);
        platform_use_settings(PlatformSettings{});
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(terminal_start_on(pty.slave_out, pty.slave_in));
    }
    void TearDown() override {
        terminal_shutdown();
        frontend_start(true);
        pty.drain();
    }
    void resize(unsigned short columns, unsigned short rows) {
        struct winsize size = {rows, columns, 0, 0};
        ioctl(pty.master, TIOCSWINSZ, &size);
        raise(SIGWINCH);  // the test is not in the terminal's session: the signal comes by hand
    }
    int next_key() { return terminal_poll_key(200); }
    TestPty pty;
};

}  // namespace

struct SequenceCase {
    const char* bytes;
    int key_word;
};

TEST_F(TerminalTest, TerminalKeys_XtermSequences_BecomeBiosWords) {
    const SequenceCase cases[] = {
        {"\x1bOA", KEY_WORD_UP},
        {"\x1bOB", KEY_WORD_DOWN},
        {"\x1bOD", KEY_WORD_LEFT},
        {"\x1bOC", KEY_WORD_RIGHT},
        {"\x1bOH", KEY_WORD_HOME},
        {"\x1bOF", KEY_WORD_END},
        {"\x1b[5~", KEY_WORD_PGUP},
        {"\x1b[6~", KEY_WORD_PGDN},
        {"\x1b[2~", KEY_WORD_INS},
        {"\x1b[3~", KEY_WORD_DEL},
        {"\x1bOP", 0x3B00},
        {"\x1b[21~", 0x4400},
        {"\x1b[Z", KEY_WORD_SHIFT_TAB},
        {"\r", KEY_WORD_ENTER},
        {"\t", KEY_WORD_TAB},
        {"\x7f", KEY_WORD_BACKSPACE},
        {"a", 0x1E61},
        {"Q", 0x1051},
        {"\x04", 0x2004},
        {"\x1bh", 0x2300},
        {"\x1bS", 0x1F00},
        {"\xc3\xa9", 0x0082},
        {"\x1b[1;5D", KEY_WORD_CTRL_LEFT},
    };
    for (const SequenceCase& c : cases) {
        ASSERT_TRUE(pty.send(c.bytes));
        EXPECT_EQ(next_key(), c.key_word) << "sequence " << testing::PrintToString(std::string(c.bytes));
    }
}

TEST_F(TerminalTest, LoneEsc_NothingFollows_IsEscKey) {
    ASSERT_TRUE(pty.send("\x1b"));
    EXPECT_EQ(next_key(), KEY_WORD_ESC);
    EXPECT_EQ(terminal_poll_key(0), -1);
}

TEST_F(TerminalTest, CtrlC_Typed_GoesToHandlerNotKeys) {
    static bool pressed = false;
    dos_set_ctrl_c_handler([] { pressed = true; });
    ASSERT_TRUE(pty.send("\x03x"));
    EXPECT_EQ(next_key(), 0x2D78);
    platform_safe_point(false);
    EXPECT_TRUE(pressed);
}

TEST_F(TerminalTest, Present_OneCellChanged_SendsFewBytes) {
    uint16_t* page = video_memory(VIDEO_SEGMENT_COLOUR);
    for (int i = 0; i < 80 * 25; ++i) page[i] = static_cast<uint16_t>(0x1E00 | ('A' + i % 26));
    terminal_present();
    size_t full_bytes = pty.drain().size();
    page[12 * 80 + 40] = 0x4F2A;
    terminal_present();
    size_t one_cell_bytes = pty.drain().size();
    EXPECT_GT(full_bytes, 2000u);
    EXPECT_GT(one_cell_bytes, 0u);
    EXPECT_LT(one_cell_bytes, 64u) << "one changed cell must not redraw the screen";
    terminal_present();
    EXPECT_EQ(pty.drain().size(), 0u) << "nothing changed, nothing sent";
}

TEST_F(TerminalTest, Title_ChangerShown_TerminalsOwnTitleBackAtEveryHandOver) {
    const std::string save = "\033[22;0t", restore = "\033[23;0t", ours = "\033]2;A: disk02.img (2/3)\007";
    pty.drain();
    terminal_set_title("A: disk02.img (2/3)");
    EXPECT_EQ(pty.drain(), save + ours);
    terminal_set_title("A: disk03.img (3/3)");  // saved once only
    EXPECT_EQ(pty.drain(), "\033]2;A: disk03.img (3/3)\007");
    // A child or a stop: the terminal's own title while it is away, ours again after.
    terminal_restore();
    std::string away = pty.drain();
    EXPECT_NE(away.find(restore), std::string::npos) << away;
    terminal_set_title("A: disk02.img (2/3)");  // meanwhile: nothing is sent
    EXPECT_EQ(pty.drain(), "");
    terminal_resume();
    std::string back = pty.drain();
    EXPECT_NE(back.find(save + ours), std::string::npos);
    terminal_set_title("");
    terminal_shutdown();
    EXPECT_NE(pty.drain().find(restore), std::string::npos);
}

// The drives are claimed (and the changers' title set) before the
// front-end starts: the terminal shows the title from its first screen.
TEST_F(TerminalTest, Title_SetBeforeStart_SentWithTheFirstScreen) {
    terminal_shutdown();
    frontend_start(true);
    pty.drain();
    frontend_set_title("A: disk01.img (1/3)");
    ASSERT_TRUE(frontend_start_on(pty.slave_out, pty.slave_in));
    EXPECT_NE(pty.drain().find("\033]2;A: disk01.img (1/3)\007"), std::string::npos);
    frontend_set_title("");
}

TEST_F(TerminalTest, Present_BoxDrawing_SentAsUnicode) {
    uint16_t* page = video_memory(VIDEO_SEGMENT_COLOUR);
    page[0] = 0x07C9;  // ╔
    page[1] = 0x07CD;  // ═
    page[2] = 0x0701;  // ☺
    terminal_present();
    std::string sent = pty.drain();
    EXPECT_NE(sent.find("╔═☺"), std::string::npos);
}

// Terminals inside multiplexers, and terminals in the other cursor-key mode,
// send other forms than the terminfo entry of TERM lists.
TEST_F(TerminalTest, AlternativeSequences_AnyTerm_BecomeTheKeys) {
    const SequenceCase cases[] = {
        {"\x1b[1~", KEY_WORD_HOME}, {"\x1b[7~", KEY_WORD_HOME}, {"\x1b[H", KEY_WORD_HOME}, {"\x1bOH", KEY_WORD_HOME},
        {"\x1b[4~", KEY_WORD_END},  {"\x1b[8~", KEY_WORD_END},  {"\x1b[F", KEY_WORD_END},  {"\x1bOF", KEY_WORD_END},
        {"\x1b[2~", KEY_WORD_INS},  {"\x1b[3~", KEY_WORD_DEL},  {"\x1b[A", KEY_WORD_UP},   {"\x1bOA", KEY_WORD_UP},
        {"\x1b[B", KEY_WORD_DOWN},  {"\x1b[C", KEY_WORD_RIGHT}, {"\x1b[D", KEY_WORD_LEFT}, {"\x1bOD", KEY_WORD_LEFT},
        {"\x1bOP", 0x3B00},         {"\x1bOS", 0x3E00},         {"\x1b[11~", 0x3B00},      {"\x1b[14~", 0x3E00},
        {"\x1b[[A", 0x3B00},        {"\x1b[[D", 0x3E00},
    };
    for (const char* term : {"xterm-256color", "screen", "linux", "vt100"}) {
        terminal_shutdown();
        start(term);
        for (const SequenceCase& c : cases) {
            ASSERT_TRUE(pty.send(c.bytes));
            EXPECT_EQ(next_key(), c.key_word) << term << " " << testing::PrintToString(std::string(c.bytes));
        }
    }
}

TEST_F(TerminalTest, TooSmall_KeysTyped_AreDroppedUntilEnlarged) {
    resize(80, 24);
    terminal_present();
    EXPECT_NE(pty.drain().find("Needs 80 x 25 characters"), std::string::npos);
    ASSERT_TRUE(pty.send("\x1b[Bx"));
    EXPECT_EQ(next_key(), -1) << "a key acted on a screen the user cannot see";
    resize(80, 25);
    ASSERT_TRUE(pty.send("y"));
    EXPECT_EQ(next_key(), 0x1579);
    EXPECT_EQ(pty.drain().find("Needs"), std::string::npos);
}

// Long work without a key read: the safe points of the services it calls
// bring the screen up to date at the ticks, not more often than 20 times a
// second.
TEST_F(TerminalTest, LongWork_TickPasses_ScreenReachesTerminal) {
    terminal_shutdown();
    ASSERT_TRUE(frontend_start_on(pty.slave_out, pty.slave_in));
    platform_safe_point(true);
    pty.drain();
    uint16_t* page = video_memory(VIDEO_SEGMENT_COLOUR);
    page[5 * 80 + 10] = 0x1E41;
    platform_safe_point(false);
    EXPECT_EQ(pty.drain().find('A'), std::string::npos) << "updated before a tick passed";
    platform_advance_virtual_ms(60);
    platform_safe_point(false);
    EXPECT_NE(pty.drain().find('A'), std::string::npos) << "no update at the tick";
    page[5 * 80 + 10] = 0x1E42;
    platform_advance_virtual_ms(20);  // a new tick, but only 20 ms after the update
    platform_safe_point(false);
    EXPECT_EQ(pty.drain().find('B'), std::string::npos) << "more than 20 updates a second";
}

// A child program: it starts on a cleared normal screen; when it ends its
// output stays in view under the program's console text ("Press any key
// ..."), and the program's screen comes back whole at its first other change.
TEST_F(TerminalTest, ChildProgram_Ends_ItsScreenStaysUntilTheProgramsScreenChanges) {
    const std::string enter_alternate = "\x1b[?1049h", leave_alternate = "\x1b[?1049l", clear = "\x1b[H\x1b[2J";
    terminal_shutdown();
    ASSERT_TRUE(frontend_start_on(pty.slave_out, pty.slave_in));
    uint16_t* page = video_memory(VIDEO_SEGMENT_COLOUR);
    for (int cell = 0; cell < 80 * 25; ++cell) page[cell] = 0x0720;
    bios_set_cursor_pos(0, 0, 0);
    dos_print("\nType 'EXIT'\n");
    terminal_present();
    pty.drain();

    frontend_release_terminal();
    const std::string released = pty.drain();
    const size_t left = released.find(leave_alternate);
    ASSERT_NE(left, std::string::npos) << "the normal screen did not come back";
    EXPECT_NE(released.find(clear, left), std::string::npos) << "the child's screen is not cleared";
    EXPECT_NE(released.find("Type 'EXIT'", left), std::string::npos) << "the text before the child is gone";
    std::fputs("child's line\r\n", pty.slave_out);  // what the child writes
    std::fflush(pty.slave_out);
    frontend_reclaim_terminal();
    dos_print("\nPress any key ...");
    terminal_present();
    const std::string kept = pty.drain();
    EXPECT_EQ(kept.find(enter_alternate), std::string::npos) << "the child's output was put away at once";
    EXPECT_NE(kept.find("\r\nPress any key ..."), std::string::npos) << "the console text is not under the child's";
    terminal_present();
    EXPECT_EQ(pty.drain().find(enter_alternate), std::string::npos)
        << "an update without a change ended the kept screen";

    page[5 * 80 + 10] = 0x1E41;  // the program's screen changes: it is shown whole
    terminal_present();
    const std::string back = pty.drain();
    EXPECT_NE(back.find(enter_alternate), std::string::npos) << "the program's screen did not come back";
    EXPECT_NE(back.find("Press any key ..."), std::string::npos) << "not drawn whole";
    EXPECT_NE(back.find('A'), std::string::npos);
}

// A key check after each piece of work through the services (a report's
// abort key after every record) never waits out a tick; only polls with
// nothing done between them do, so an idle key loop does not spin a core.
TEST_F(TerminalTest, KeyPolls_WorkBetweenThem_NeverWait_BarePollsDo) {
    terminal_shutdown();
    ASSERT_TRUE(frontend_start_on(pty.slave_out, pty.slave_in));
    const uint64_t before = keyboard_idle_waits();
    uint8_t attributes = 0;
    for (int record = 0; record < 1000; ++record) {
        dos_get_attributes("C:\\NOFILE", &attributes);
        ASSERT_EQ(bios_key_peek(), -1);
    }
    EXPECT_EQ(keyboard_idle_waits(), before) << "a work loop waited for keys";
    for (int poll = 0; poll < 70; ++poll) bios_key_peek();
    EXPECT_GT(keyboard_idle_waits(), before) << "bare polls never rested";
}

// Each attribute the monochrome display may be given, with text, a blank and
// a shadow block: text is never concealed, dark text on a dark background
// (what black on cyan becomes) shows in reverse, shadows stay visible.
TEST(TerminalMono_EveryAttribute_StaysReadable, AllAttributes) {
    for (int attribute = 0; attribute < 256; ++attribute) {
        for (bool blink : {false, true}) {
            uint8_t shown = 0;
            const Pen text = terminal_style_of(static_cast<uint8_t>(attribute), 'A', blink, true, 0, &shown);
            EXPECT_EQ(shown, 'A') << attribute;
            EXPECT_EQ(text.fg, -1) << attribute;
            EXPECT_EQ(text.bg, -1) << attribute;
            if ((attribute & 0x07) == 0) {
                EXPECT_TRUE(text.reverse) << "dark text, attribute " << attribute;
            }
            const Pen shadow = terminal_style_of(static_cast<uint8_t>(attribute & 0x88), 0xDB, blink, true, 0, &shown);
            EXPECT_EQ(shown, 0xB0) << "a black shadow block is drawn as a shade, attribute " << attribute;
            EXPECT_FALSE(shadow.reverse) << attribute;
        }
    }
    uint8_t shown = 0;
    const Pen black_on_cyan_blank = terminal_style_of(0x00, ' ', false, true, 0, &shown);
    EXPECT_FALSE(black_on_cyan_blank.reverse) << "black blanks stay black";
}
