// The headless harness itself: checks run when the program asks for a key,
// time is virtual, tones and console output are recorded, and the ways out
// (script exhausted, SIGTERM, critical-error abort) run the exit routines.
#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/host/speaker.h"
#include "platform/host/timer.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/video.h"

#include "tests/support/e2e.h"

namespace {

// Registered with atexit, so its line on the console proves that a run ended through the exit
// routines.
void exit_routine() { dos_print("exit routine ran\n"); }

void show(const char* text) {
    uint16_t* page = video_memory(VIDEO_SEGMENT_COLOUR);
    // Each cell holds the attribute 0x1F in its high byte and the character in its low byte. The
    // cast keeps a negative char from sign-extending over the attribute. Cells past the text keep
    // what they held.
    for (int i = 0; text[i]; ++i) page[i] = static_cast<uint16_t>(0x1F00 | static_cast<unsigned char>(text[i]));
}

// Shows the number of keys read so far and echoes each key's character.
int echo_program() {
    if (!platform_start()) return 9;
    std::atexit(exit_routine);
    show("ready");
    for (int count = 1;; ++count) {
        uint16_t key = bios_key_read();
        if (key == KEY_WORD_ESC) break;
        char text[16];
        // The low byte of the key word is its character. The trailing spaces wipe longer old text:
        // "x 1   " fills six cells, covering the five of "ready".
        std::snprintf(text, sizeof text, "%c %d   ", key & 0xFF, count);
        show(text);
        speaker_tone(800, 40);
    }
    dos_print("\nbye\n");
    dos_exit(0);
}

}  // namespace

TEST(Harness_ChecksBetweenKeys_SeeScreenOfThatMoment, EchoProgram) {
    Script script;
    script.expect_row(0, "ready")
        .type("x")
        .expect_row(0, "x 1")
        .type("y")
        .expect_row(0, "y 2")
        .expect_attribute(0, 0, 0x1F)
        .key(KEY_WORD_ESC);
    E2eResult r = e2e_run(E2eSetup{}, script, echo_program);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.keys_left, 0u);
    EXPECT_EQ(r.console, "\nbye\nexit routine ran\n");
    // Three keys are read but two tones sound, because Esc leaves the loop before the tone.
    ASSERT_EQ(r.tones.size(), 2u);
    EXPECT_EQ(r.tones[0].frequency_hz, 800);
    EXPECT_EQ(r.tones[0].duration_ms, 40u);
}

TEST(Harness_ScriptRunsOut_ProgramLeavesThroughExitRoutines, Hangup) {
    E2eResult r = e2e_run(E2eSetup{}, Script{}.type("a"), echo_program);
    // 129 is 128 + 1, the exit status customary for SIGHUP.
    EXPECT_EQ(r.exit_code, 129);
    EXPECT_NE(r.console.find("exit routine ran"), std::string::npos);
}

TEST(Harness_Sigterm_LeavesAtNextSafePointThroughExitRoutines, Terminate) {
    Script script;
    // The signal is raised while the program waits for its second key. If it were ignored, the
    // script would run out and the exit code would be 129 instead.
    script.type("a").check([] { std::raise(SIGTERM); }).type("b").type("c");
    E2eResult r = e2e_run(E2eSetup{}, script, echo_program);
    EXPECT_EQ(r.exit_code, 128 + SIGTERM);
    EXPECT_NE(r.console.find("exit routine ran"), std::string::npos);
    EXPECT_EQ(r.console.find("bye"), std::string::npos);
}

namespace {
int clock_program() {
    if (!platform_start()) return 9;
    DosTime before{};
    dos_get_time(&before);
    // The script's advance step runs inside this wait, so it falls between the two clock readings.
    bios_key_read();
    DosTime after{};
    dos_get_time(&after);
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d:%02d:%02d\n", before.hour, before.minute, before.second,
                  after.hour, after.minute, after.second);
    dos_print(text);
    dos_exit(0);
}
}  // namespace

TEST(Harness_AdvanceStep_MovesPinnedClock, VirtualTime) {
    // 61000 ms is one minute and one second, which takes 12:05:09 to 12:06:10.
    E2eResult r = e2e_run(E2eSetup{}, Script{}.advance_ms(61000).key(KEY_WORD_ENTER), clock_program);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.console, "12:05:09 12:06:10\n");
}

namespace {
int abort_on_drive_a() {
    if (!platform_start()) return 9;
    std::atexit(exit_routine);
    dos_set_critical_handler([](int code, int drive, bool) {
        char text[48];
        std::snprintf(text, sizeof text, "critical %d on drive %d\n", code, drive);
        dos_print(text);
        return DOS_CRITICAL_ABORT;
    });
    int handle = -1;
    // The handler's abort answer ends the program inside this call. A return from it would add
    // "not reached" to the console and give exit code 0.
    dos_open("A:\\README.TXT", DOS_OPEN_READ, &handle);
    dos_print("not reached\n");
    return 0;
}
}  // namespace

TEST(Harness_CriticalAbort_EndsThroughExitRoutines, DriveNotReady) {
    E2eSetup setup;
    // Index 0 is drive A:, the number the handler prints. The missing folder makes the open raise
    // the critical error.
    setup.drive_root[0] = "/nonexistent/zorbel-drive-a";
    E2eResult r = e2e_run(setup, Script{}, abort_on_drive_a);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.console, "critical 2 on drive 0\nexit routine ran\n");
}
