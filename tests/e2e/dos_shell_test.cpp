// The main menu's Dos Shell on the headless front-end: the child's result
// decides the message, and the main menu comes back exactly as it was.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"

#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int DOS_SHELL_ITEM = 6;

struct ComspecSetting {
    explicit ComspecSetting(const char* value) {
        if (value) setenv("COMSPEC", value, 1);
        else unsetenv("COMSPEC");
    }
    ~ComspecSetting() { unsetenv("COMSPEC"); }
};

// An interpreter first along PATH that cannot be started (PATH put back
// afterwards).
struct UnstartableOnPath {
    TempDir dir;
    std::string saved;
    UnstartableOnPath() {
        dir.write_file("zorcmd", "#!/no/such/shell\n");
        chmod((dir.path + "/zorcmd").c_str(), 0755);
        const char* old = std::getenv("PATH");
        saved = old ? old : "";
        setenv("PATH", (dir.path + ":" + saved).c_str(), 1);
    }
    ~UnstartableOnPath() { setenv("PATH", saved.c_str(), 1); }
};

// The screen with the clock's digits left out (it runs on meanwhile).
std::vector<uint16_t> screen_without_clock() {
    ScreenSnapshot snapshot;
    snapshot.take();
    constexpr int CLOCK_ROW = 22;
    for (int col = 0; col < 80; ++col) {
        uint16_t& cell = snapshot.cells[CLOCK_ROW * 80 + col];
        const char ch = static_cast<char>(cell & 0xFF);
        if ((ch >= '0' && ch <= '9') || ch == ':') cell = 0;
    }
    return snapshot.cells;
}

}  // namespace

TEST(DosShell_ChildResult_MessageAndScreenRestored, Table) {
    struct Case {
        const char* comspec;  // nullptr: the interpreter beside the program
        bool startable;       // false: no interpreter along PATH can be started either
        bool fails;           // the message: nothing could be started
    };
    // A shell whose last command failed (/bin/false) has run: no message.
    const Case cases[] = {{nullptr, true, false},
                          {"/bin/false", true, false},
                          {"/no/such/interpreter", true, false},
                          {"/no/such/interpreter", false, true}};
    for (const Case& c : cases) {
        ComspecSetting setting(c.comspec);
        std::unique_ptr<UnstartableOnPath> unstartable;
        if (!c.startable) unstartable = std::make_unique<UnstartableOnPath>();
        auto before = std::make_shared<std::vector<uint16_t>>();
        Script s;
        s.key(KEY_WORD_ENTER);  // past the title screen
        for (int i = 0; i < DOS_SHELL_ITEM; ++i) s.key(KEY_WORD_DOWN);
        s.advance_ms(100);  // the clock drawn once
        s.check([before] { *before = screen_without_clock(); });
        s.key(KEY_WORD_ENTER);
        if (c.fails) {
            s.expect_screen_contains("Type 'EXIT' to return to Zorbel");
            s.expect_row(23, " Unable to execute Command.com... Press any key");
            s.key(KEY_WORD_ENTER);
        }
        s.check([before] {
            if (screen_without_clock() != *before)
                e2e_fail("the main menu came back different:\n" + harness_screen_text());
        });
        s.key(key_word_for_char('q'));
        E2eResult r = e2e_run(E2eSetup{}, s);
        EXPECT_EQ(r.exit_code, 0) << (c.comspec ? c.comspec : "beside");
        EXPECT_EQ(r.keys_left, 0u) << (c.comspec ? c.comspec : "beside");
        // The error beep sounds only for the failure.
        bool beeped = false;
        for (const HarnessTone& t : r.tones) beeped |= t.frequency_hz == 800;
        EXPECT_EQ(beeped, c.fails) << (c.comspec ? c.comspec : "beside");
    }
}
