// Random keys through the browser on the real program: every key of the
// BIOS key table, most often the browser's own, on a catalogue of 300
// records, in every kind.  Each run must keep asking for keys (a hang fails
// the run's time limit), end at a menu or in a browse, show on the status
// line the number of records the catalogue holds, and leave a catalogue
// that zorbel-db finds sound.  ZORBEL_LONG=1 runs 100,000 keys.
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"

#include "catalog/store.h"

#include "screens/catalog.h"

#include "tests/db/tool_runner.h"
#include "tests/support/catalog_records.h"
#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace {

using S = std::string;

constexpr int RECORDS = 300;
constexpr uint16_t CTRL_C = 0x2E03;  // the Ctrl-C handler's key, not a key of the browse

uint16_t ch(char c) { return key_word_for_char(static_cast<unsigned char>(c)); }

// Every key word the BIOS gives for the keyboard, but Esc and Ctrl-C.
std::vector<uint16_t> bios_keys() {
    std::vector<uint16_t> keys;
    for (int c = 1; c < 128; ++c) {
        const uint16_t word = key_word_for_char(c);
        if (word != 0 && word != KEY_WORD_ESC && word != CTRL_C) keys.push_back(word);
    }
    for (const char* s = "abcdefghijklmnopqrstuvwxyz0123456789"; *s; ++s)
        if (const uint16_t word = key_word_for_alt(*s)) keys.push_back(word);
    for (uint16_t f = KEY_WORD_F1; f <= 0x4400; f += 0x100) keys.push_back(f);
    for (uint16_t word :
         {KEY_WORD_SHIFT_TAB, KEY_WORD_UP, KEY_WORD_DOWN, KEY_WORD_LEFT, KEY_WORD_RIGHT, KEY_WORD_HOME, KEY_WORD_END,
          KEY_WORD_PGUP, KEY_WORD_PGDN, KEY_WORD_INS, KEY_WORD_DEL, KEY_WORD_CTRL_LEFT, KEY_WORD_CTRL_RIGHT,
          KEY_WORD_CTRL_HOME, KEY_WORD_CTRL_END, KEY_WORD_CTRL_PGUP, KEY_WORD_CTRL_PGDN})
        keys.push_back(word);
    return keys;
}

// The browser's keys: its commands, the answers it asks for, what its
// prompts take, and the keys that leave a field.
std::vector<uint16_t> browser_keys() {
    std::vector<uint16_t> keys;
    for (char c : S("nNpPmMeEdDrRyYlacLAC0123456789-gtFfIi.")) keys.push_back(ch(c));
    for (uint16_t word : {KEY_WORD_HOME, KEY_WORD_END, KEY_WORD_ENTER, KEY_WORD_ENTER, KEY_WORD_TAB, KEY_WORD_UP,
                          KEY_WORD_DOWN, KEY_WORD_F1, KEY_WORD_DEL, KEY_WORD_BACKSPACE})
        keys.push_back(word);
    keys.push_back(key_word_for_char(4));   // Ctrl-D
    keys.push_back(key_word_for_char(16));  // Ctrl-P
    keys.push_back(key_word_for_char(23));  // Ctrl-W
    return keys;
}

bool browsing() { return harness_row_text(0).rfind("Current mode=THUMB", 0) == 0; }
bool screen_has(const S& text) { return harness_screen_text().find(text) != S::npos; }

// Hands the program one key at a time, chosen when it asks: "Thumb thru Zor"
// at the main menu, a random key anywhere else.
struct KeySource {
    std::mt19937 random;
    int left;
    int total = left, in_browse = 0;
    std::vector<uint16_t> all = bios_keys(), own = browser_keys();

    uint16_t next() {
        if (!browsing() && screen_has("Zorbel Main")) return ch('t');
        in_browse += browsing();
        const unsigned roll = random() % 100;
        if (roll < 1) return KEY_WORD_ESC;
        if (roll < 2) return ch('Z');
        if (roll < 20) return all[random() % all.size()];
        return own[random() % own.size()];
    }
};

// The status line's count (while a browse shows it, else the last it showed)
// against the records the catalogue holds.
void expect_count_in_step() {
    int32_t shown = catalog_status_count();
    const S row = harness_row_text(0);
    const size_t at = row.find(" records in database");
    if (browsing() && at != S::npos && at >= 7) shown = std::atoi(row.substr(at - 7, 7).c_str());
    const bool was_open = catalog_db.db != nullptr;
    if (!was_open && catalog_open_indexes("C:\\zorbel") != CATALOG_DONE) return e2e_fail("catalogue does not open");
    int32_t stored = -1;
    if (catalog_count_records(IDEX1, nullptr, &stored) != CATALOG_DONE) e2e_fail("count failed");
    if (!was_open) catalog_close();
    if (shown != stored)
        e2e_fail("status line shows " + std::to_string(shown) + ", catalogue holds " + std::to_string(stored));
}

// The generator's step: installs the next key and itself after it, or the
// final check once the keys are spent.
void install_next(const std::shared_ptr<KeySource>& source) {
    std::vector<HarnessStep> steps;
    HarnessStep step;
    if (source->left-- > 0) {
        step.kind = HarnessStep::KEY;
        step.key_word = source->next();
        steps.push_back(step);
        step.kind = HarnessStep::CHECK;
        step.check = [source] { install_next(source); };
    } else {
        step.kind = HarnessStep::CHECK;
        step.check = [source] {
            // The keys must mostly have gone to a browse, or the run tested little.
            if (source->in_browse * 2 < source->total)
                e2e_fail("only " + std::to_string(source->in_browse) + " keys in a browse");
            if (!browsing() && !screen_has("Item Selection Criteria") && !screen_has("Zorbel Main") &&
                !screen_has("EMPTY") && !screen_has("<Y/N>") && !screen_has("Press any key") && !screen_has("<ESC>") &&
                !screen_has("Please Ready"))
                e2e_fail("neither browsing nor at a menu:\n" + harness_screen_text());
            expect_count_in_step();
        };
    }
    steps.push_back(step);
    harness_set_script(steps);
}

void fuzz_run(unsigned seed, int keys) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir c;
    {
        std::vector<CatalogValues> records;
        for (int i = 0; i < RECORDS; ++i) records.push_back(sample_record(i));
        catalog_write_under(c.path, records);
    }
    auto source = std::make_shared<KeySource>();
    source->random.seed(seed);
    source->left = source->total = keys;
    Script s;
    s.key(KEY_WORD_ENTER);
    s.check([source] { install_next(source); });
    E2eSetup setup;
    setup.drive_root[2] = c.path;
    const E2eResult r = e2e_run(setup, s);
    // The keys are spent: the program is asked to leave as from a closed terminal.
    EXPECT_EQ(r.exit_code, 129);
    auto [report, code] = run_tool(c.path, {"check", "zorbel"});
    EXPECT_EQ(code, 0) << report;
}

bool long_run() {
    const char* value = std::getenv("ZORBEL_LONG");
    return value != nullptr && std::string(value) == "1";
}

TEST(BrowserFuzz_RandomKeys_NeverCrashOrHang, CountAndCatalogInStep) {
    const int runs = long_run() ? 50 : 6;
    const int keys = long_run() ? 2000 : 1000;
    for (int run = 0; run < runs; ++run) fuzz_run(1000 + static_cast<unsigned>(run), keys);
}

}  // namespace
