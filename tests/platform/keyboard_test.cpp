/*
 * Checks how characters and Alt keys become BIOS key words, and how such words come back through
 * the DOS and BIOS input calls. The mapping tests call the conversion functions directly. The
 * input tests queue key words as a harness script, apply default settings, read the keys and then
 * clear the script so that no key is left for a later test.
 */
#include "platform/terminal/keyboard.h"

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/host/platform.h"
#include "platform/terminal/harness.h"

// A key word has the scan code in its high byte and the character in its low byte: 'a' is 0x1E61,
// scan code 0x1E and character 0x61.
struct CharCase {
    int ch;
    uint16_t word;
};

TEST(KeyWord_UsKeyboard_MatchesBiosScanCodes, Table) {
    // Shift and Ctrl change only the low byte: 'a', 'A' and Ctrl-A (1) all keep scan code 0x1E.
    const CharCase cases[] = {
        {'a', 0x1E61},      {'A', 0x1E41},        {'z', 0x2C7A},           {'q', 0x1071},  {'m', 0x326D},
        {'1', 0x0231},      {'0', 0x0B30},        {'!', 0x0221},           {')', 0x0B29},  {'-', 0x0C2D},
        {'_', 0x0C5F},      {'=', 0x0D3D},        {'[', 0x1A5B},           {'}', 0x1B7D},  {';', 0x273B},
        {'"', 0x2822},      {'`', 0x2960},        {'~', 0x297E},           {'\\', 0x2B5C}, {'|', 0x2B7C},
        {',', 0x332C},      {'>', 0x343E},        {'/', 0x352F},           {' ', 0x3920},  {'\r', KEY_WORD_ENTER},
        {27, KEY_WORD_ESC}, {'\t', KEY_WORD_TAB}, {8, KEY_WORD_BACKSPACE}, {1, 0x1E01},    {3, 0x2E03},
        {4, 0x2004},        {26, 0x2C1A},
    };
    for (const CharCase& c : cases) EXPECT_EQ(key_word_for_char(c.ch), c.word) << "char " << c.ch;
    // A character no key produces gives 0.
    EXPECT_EQ(key_word_for_char(200), 0);
}

TEST(KeyWord_AltKeys_HaveNoCharacter, Table) {
    // The low byte is 0, and letter case makes no difference. Alt with a digit has its own scan
    // codes, 0x78 for '1' instead of 0x02.
    const CharCase cases[] = {{'h', 0x2300}, {'S', 0x1F00}, {'a', 0x1E00}, {'x', 0x2D00},
                              {'1', 0x7800}, {'0', 0x8100}, {'?', 0}};
    for (const CharCase& c : cases) EXPECT_EQ(key_word_for_alt(c.ch), c.word) << "alt " << c.ch;
}

// DOS function 06h hands over keys without a character as 0 and then the
// scan code; the program negates it (Up -72, Down -80, Del -83, F1 -59,
// Alt-H -35, Alt-S -31).
TEST(DosDirectInput_ExtendedKeys_ComeAsZeroThenScanCode, Table) {
    // Here ch is the scan code expected from the second call, not a character.
    const CharCase cases[] = {{72, KEY_WORD_UP}, {80, KEY_WORD_DOWN}, {83, KEY_WORD_DEL}, {59, KEY_WORD_F1},
                              {35, 0x2300},      {31, 0x1F00},        {68, 0x4400}};
    std::vector<HarnessStep> steps;
    for (const CharCase& c : cases) steps.push_back({HarnessStep::KEY, c.word, {}, 0, {}});
    // An ordinary key at the end shows that it takes one call and that no half-read key is left
    // over.
    steps.push_back({HarnessStep::KEY, 0x1E61, {}, 0, {}});
    harness_set_script(steps);
    platform_use_settings(PlatformSettings{});
    for (const CharCase& c : cases) {
        EXPECT_EQ(dos_direct_input(), 0);
        EXPECT_EQ(dos_direct_input(), c.ch);
    }
    EXPECT_EQ(dos_direct_input(), 'a');
    harness_set_script({});
}

TEST(BiosKeyPeek_KeyWaiting_IsNotRemoved, PeekThenRead) {
    // The two keys differ, so if the peek removed the first one, the first read would return
    // Enter.
    harness_set_script({{HarnessStep::KEY, KEY_WORD_PGDN, {}, 0, {}}, {HarnessStep::KEY, KEY_WORD_ENTER, {}, 0, {}}});
    platform_use_settings(PlatformSettings{});
    EXPECT_EQ(bios_key_peek(), KEY_WORD_PGDN);
    EXPECT_EQ(bios_key_read(), KEY_WORD_PGDN);
    EXPECT_EQ(bios_key_read(), KEY_WORD_ENTER);
    harness_set_script({});
}
