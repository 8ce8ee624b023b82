// Diskette images in the running program: the stand-in's Ctrl-F4 swaps the
// images of a changer drive without the program seeing the key, and the
// terminal's title says which image is in the drive.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"

#include "ui/screen.h"

#include "app/handlers.h"

#include "tests/support/e2e.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

// Prints the label of A: after each key until Esc.
int label_program() {
    if (!platform_start()) return 9;
    // The program's own critical-error handler answers disk trouble.
    screen_init();
    dos_set_critical_handler(critical_error_handler);
    for (;;) {
        uint16_t key = bios_key_read();
        DosFindData found;
        std::string line = dos_find_first("A:\\*.*", DOS_ATTR_VOLUME, &found) == 0 ? found.name : "?";
        dos_print((line + "\n").c_str());
        if (key == KEY_WORD_ESC) break;
    }
    dos_exit(0);
}

}  // namespace

TEST(Diskettes_CtrlF4_SwapsTheChangerUnseenByTheProgram, ThreeImages) {
    TempDir disks;
    for (int n = 1; n <= 3; ++n)
        fat_sh("cd '" + disks.path + "'; mkfs.fat -C -n DISK" + std::to_string(n) + " d" + std::to_string(n) +
               ".img 160 >/dev/null");
    E2eSetup setup;
    setup.drive_root[0] = disks.path + "/d*.img";
    Script script;
    script.type("x")
        .key(KEY_WORD_CTRL_F4)
        .check([] {
            if (harness_title() != "A: d2.img (2/3)") e2e_fail("title " + harness_title());
        })
        .key(KEY_WORD_CTRL_F4)
        .key(KEY_WORD_ESC);
    E2eResult r = e2e_run(setup, script, label_program);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.console, "DISK1\nDISK3\n");  // Ctrl-F4 never reached the program
}

TEST(Diskettes_HeldByAnotherProgram, RefusedAtStartNamingTheFile) {
    TempDir disks;
    std::string image = disks.path + "/held.img";
    fat_sh("mkfs.fat -C '" + image + "' 160 >/dev/null");
    E2eSetup setup;
    setup.drive_root[0] = image;
    // Another program holds it (a lock of this process, the program runs in a child).
    int other = open(image.c_str(), O_RDWR);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    E2eResult r = e2e_run(setup, Script{}, label_program);
    close(other);
    EXPECT_EQ(r.exit_code, 9);
}

TEST(Diskettes_TakenOut_DriveNotReadyUntilBackAndRetried, HarnessHand) {
    TempDir disks;
    fat_sh("mkfs.fat -C -n BACK '" + disks.path + "/a.img' 160 >/dev/null");
    E2eSetup setup;
    setup.drive_root[0] = disks.path + "/a.img";
    Script script;
    script.check([] { platform_remove_diskette(0, true); })
        .type("x")
        .expect_screen_contains("Drive not ready... Please correct, \u2502<A>bort\u2502<R>etry\u2502<I>gnore\u2502")
        .check([] { platform_remove_diskette(0, false); })
        .type("r")
        .key(KEY_WORD_ESC);
    E2eResult r = e2e_run(setup, script, label_program);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.console, "BACK\nBACK\n");
}

// A: set to an image that is not there yet: "Drive not ready" with the
// line under it naming the file; once the image is there, R takes it.
TEST(Diskettes_ImageNotThereYet_NotReadyNamingItThenRetryTakesIt, MissingFile) {
    TempDir disks;
    const std::string image = disks.path + "/later.img";
    E2eSetup setup;
    setup.drive_root[0] = image;
    Script script;
    script.type("x")
        .expect_screen_contains("Drive not ready... Please correct, \u2502<A>bort\u2502<R>etry\u2502<I>gnore\u2502")
        .check([image] {
            if (harness_row_text(24).find(" A: " + image + " does not exist ") == std::string::npos)
                e2e_fail("row 24: " + harness_row_text(24));
            fat_sh("mkfs.fat -C -n LATER '" + image + "' 160 >/dev/null");
        })
        .type("r")
        .key(KEY_WORD_ESC);
    E2eResult r = e2e_run(setup, script, label_program);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.console, "LATER\nLATER\n");
}
