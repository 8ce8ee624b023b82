/*
 * Tests the one-line field editor with scripted keys: line_edit for the editing rules, ending
 * codes, screen and failed allocations, and field_input for the decoration around a field and the
 * choice of the next one. Each run is prepared by start with its keys; the call then consumes them
 * and returns, and the test looks at the buffer, the returned code and what is left on the screen.
 * line_edit takes a 1-based column and row, while the screen helpers count from 0, hence the COL -
 * 1 and ROW - 1.
 */
#include "ui/field.h"

#include <cstring>

#include "ui/cursor.h"

#include "tests/ui/ui_fixture.h"

namespace {

constexpr int COL = 11, ROW = 6;  // 1-based field position: screen column 10, row 5

// Editing position within the field, counted from 0: a cursor in screen column 13 gives 13 - 10 =
// 3.
int cursor_col() {
    int col = 0, row = 0, start = 0, end = 0;
    bios_get_cursor(0, &col, &row, &start, &end);
    return col - (COL - 1);
}

std::vector<uint16_t> typed(const std::string& text) {
    std::vector<uint16_t> keys;
    for (char c : text) keys.push_back(key_of(c));
    return keys;
}

std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// One run of line_edit and what it must leave behind. A code of 1 is a marker for the test loop,
// not a value expected from line_edit.
struct EditCase {
    const char* name;
    int width;
    int char_class;
    const char* initial;
    std::vector<uint16_t> keys;  // the last one ends the editing
    const char* text;
    int code;
    int beeps;
    int cursor;  // editing position when the ending key came
};

TEST_F(UiTest, LineEdit_KeyRules_GiveTextCodeBeepsAndCursor) {
    const uint16_t home = KEY_WORD_HOME, end = KEY_WORD_END, left = KEY_WORD_LEFT, right = KEY_WORD_RIGHT;
    const uint16_t bs = KEY_WORD_BACKSPACE, enter = KEY_WORD_ENTER, esc = KEY_WORD_ESC, del = KEY_WORD_DEL;
    // Editing starts after the text, but no further than the last cell: "abc" in 8 cells starts at
    // 3, "abcde" in 5 cells at 4. Inside the text Backspace removes the character under the cursor
    // and steps left: in "abcde", Home, Right, Right reach the c at 2, and Backspace leaves "abde"
    // with the cursor at 1. On a full last cell it empties that cell and stays at 4. Keys typed on
    // the last cell replace each other, so "abcdefg" in 5 cells ends as "Abcdg".
    const EditCase cases[] = {
        {"class 3 refuses a letter", 3, FIELD_DIGITS, "", typed("1a2") + std::vector<uint16_t>{enter}, "12", 0, 1, 2},
        {"first cell upper case", 10, FIELD_ANY, "", typed("abc") + std::vector<uint16_t>{enter}, "Abc", 0, 0, 3},
        {"past the end replaces the last", 5, FIELD_ANY, "", typed("abcdefg") + std::vector<uint16_t>{enter}, "Abcdg",
         0, 0, 4},
        {"backspace inside the text", 8, FIELD_ANY, "abcde", {home, right, right, bs, enter}, "abde", 0, 0, 1},
        {"backspace at the end", 8, FIELD_ANY, "abc", {bs, enter}, "ab", 0, 0, 2},
        {"backspace on a full last cell", 5, FIELD_ANY, "abcde", {bs, enter}, "abcd", 0, 0, 4},
        {"backspace on an empty last cell", 5, FIELD_ANY, "abcd", {right, bs, enter}, "abc", 0, 0, 3},
        {"backspace at the start of empty", 5, FIELD_ANY, "", {bs, enter}, "", 0, 1, 0},
        {"backspace at the start of text", 5, FIELD_ANY, "ab", {home, bs, enter}, "ab", 0, 0, 0},
        {"end on a full field, then a key", 5, FIELD_ANY, "abcde", {home, end}, "abcde", 1, 0, 4},
        {"end then type replaces the last", 5, FIELD_ANY, "abcde", {home, end, key_of('z'), enter}, "abcdz", 0, 0, 4},
        {"end on the last cell beeps", 5, FIELD_ANY, "abcde", {end, enter}, "abcde", 0, 1, 4},
        {"end goes after the text", 8, FIELD_ANY, "abc", {home, end, enter}, "abc", 0, 0, 3},
        {"left at the start beeps", 5, FIELD_ANY, "ab", {home, left, enter}, "ab", 0, 1, 0},
        {"right stops at the text", 8, FIELD_ANY, "ab", {home, right, right, right, enter}, "ab", 0, 0, 2},
        {"esc keeps what was typed", 8, FIELD_ANY, "", typed("xy") + std::vector<uint16_t>{esc}, "Xy", 90, 0, 2},
        {"del empties even before esc", 8, FIELD_ANY, "hello", {del, esc}, "", 90, 0, 0},
        {"class 2 refuses digits", 8, FIELD_LETTERS, "", typed("a1:z") + std::vector<uint16_t>{enter}, "A:z", 0, 1, 3},
        {"lower case off the first cell", 8, FIELD_LETTERS, "", typed(" b") + std::vector<uint16_t>{enter}, " b", 0, 0,
         2},
        {"overwrite, no insert", 8, FIELD_ANY, "abcd", {home, right, key_of('X'), enter}, "aXcd", 0, 0, 2},
        {"too long a buffer is cut", 3, FIELD_ANY, "abcdef", {enter}, "abc", 0, 0, 2},
        {"ctrl-z is ignored", 5, FIELD_ANY, "", {key_of(26), enter}, "", 0, 0, 0},
    };
    for (const EditCase& c : cases) {
        std::vector<uint16_t> keys = c.keys;
        // The "end on a full field" case is ended by Enter after checking
        // where End put the editing position.
        if (c.code == 1) keys.push_back(KEY_WORD_ENTER);
        start(false, keys);
        // Sized for the widest field and not for c.width, because one case starts with six
        // characters in a field of three.
        char buffer[FIELD_MAX_WIDTH + 1] = {};
        std::strcpy(buffer, c.initial);
        const int code = line_edit(COL, ROW, c.width, buffer, c.char_class);
        EXPECT_EQ(code, c.code == 1 ? 0 : c.code) << c.name;
        EXPECT_STREQ(buffer, c.text) << c.name;
        EXPECT_EQ(beeps(), c.beeps) << c.name;
        EXPECT_EQ(cursor_col(), c.cursor) << c.name;
        // No key may be left over: the editing must end at the last key, not at an earlier one.
        EXPECT_EQ(harness_keys_left(), 0u) << c.name;
    }
}

// Tab and the control keys come back as their own character codes, Up, Down and F1 as their
// negated scan codes (72, 80, 59), Enter as 0 and Esc as 90. The q typed first shows that the
// text, with its first letter raised, is stored whichever key ends the editing. F1 alone leaves
// the cursor visible.
TEST_F(UiTest, LineEdit_EndingKeys_GiveTheirCodes) {
    struct Case {
        uint16_t key;
        int code;
        bool cursor_visible;
    };
    const Case cases[] = {{KEY_WORD_ENTER, 0, false}, {KEY_WORD_ESC, 90, false},   {KEY_WORD_TAB, 9, false},
                          {KEY_WORD_UP, -72, false},  {KEY_WORD_DOWN, -80, false}, {KEY_WORD_F1, -59, true},
                          {key_of(4), 4, false},      {key_of(16), 16, false},     {key_of(23), 23, false}};
    for (const Case& c : cases) {
        start(false, {key_of('q'), c.key});
        char buffer[8] = "";
        EXPECT_EQ(line_edit(COL, ROW, 5, buffer, FIELD_ANY), c.code) << c.key;
        EXPECT_STREQ(buffer, "Q") << c.key;
        EXPECT_EQ(harness_cursor_visible(), c.cursor_visible) << c.key;
    }
}

TEST_F(UiTest, LineEdit_Screen_ShowsTextAndUnderscoresForEmptiedCells) {
    // The first Backspace makes "abcd" into "abc"; Home and Right then reach the b, and the second
    // one removes it, which leaves "ac" and four underscores.
    start(false, {KEY_WORD_BACKSPACE, KEY_WORD_HOME, KEY_WORD_RIGHT, KEY_WORD_BACKSPACE, KEY_WORD_ENTER});
    screen_puts(COL - 1, ROW - 1, BRIGHTWHITE, BLUE, "______");
    char buffer[8] = "abcd";
    line_edit(COL, ROW, 6, buffer, FIELD_ANY);
    EXPECT_EQ(text(COL - 1, ROW - 1, 6), "ac____");
    // The high byte of a cell is its attribute: 0x1F is bright white (15) on blue (1), as drawn
    // before the editing.
    EXPECT_EQ(cell(COL - 1, ROW - 1) >> 8, 0x1F);
    start(false, {KEY_WORD_DEL, KEY_WORD_ENTER});
    // Starts from the "ac" that the first run left in buffer, so Del has something to empty.
    line_edit(COL, ROW, 6, buffer, FIELD_ANY);
    EXPECT_EQ(text(COL - 1, ROW - 1, 6), "______");
}

TEST_F(UiTest, LineEdit_NoMemory_ReturnsMinus1AndKeepsBuffer) {
    start(false, {});
    fault_arm(FAULT_ALLOC, 1, 8);
    char buffer[8] = "keep";
    EXPECT_EQ(line_edit(COL, ROW, 5, buffer, FIELD_ANY), -1);
    EXPECT_STREQ(buffer, "keep");
    // No memory for the closing-up copy of an inside Backspace.
    start(false, {KEY_WORD_HOME, KEY_WORD_RIGHT, KEY_WORD_BACKSPACE});
    fault_arm(FAULT_ALLOC, 2, 8);
    // Here the editing has already begun when memory runs out: Backspace on the first e of "keep"
    // has to close up the text. The caller's buffer must still come back whole.
    EXPECT_EQ(line_edit(COL, ROW, 5, buffer, FIELD_ANY), -1);
    EXPECT_STREQ(buffer, "keep");
}

TEST_F(UiTest, FieldInput_TitleStyle_ShowsBracketsUnderscoresAndCaret) {
    start(false, {});
    std::vector<HarnessStep> steps;
    std::string seen;
    // The check runs while field_input is waiting for keys, ahead of the Esc, so it catches the
    // field as drawn during editing; afterwards the decoration is gone. seen is captured by
    // reference and has to outlive that call.
    steps.push_back({HarnessStep::CHECK, 0, [&] { seen = text(3, 2, 32); }, 0, {}});
    steps.push_back({HarnessStep::KEY, KEY_WORD_ESC, {}, 0, {}});
    harness_set_script(steps);
    char buffer[32] = "";
    // field_input takes the row before the column, text the column before the row. The 32 cells
    // read are the 30 of the field and its two brackets, with the caret under the 16th: 15 + 1 +
    // 14 = 30.
    EXPECT_EQ(field_input(2, 3, 30, buffer, FIELD_ANY, 2, FIELD_TITLE_STYLE), 90);
    EXPECT_EQ(seen, "[" + std::string(15, '_') + "^" + std::string(14, '_') + "]");
    EXPECT_EQ(text(3, 2, 32), std::string(32, ' '));
    EXPECT_EQ(cell(3, 2) >> 8, BLUE + BRIGHTWHITE * 16);
}

// Fields are numbered 0 to 5 here. Tab and Down wrap from 5 to 0 and Up from 0 to 5, but Enter on
// the last field gives 6, one past the end, so a caller can tell that the form is finished. Other
// ending codes pass through unchanged.
TEST_F(UiTest, FieldInput_EndingKeys_ChooseTheNextField) {
    struct Case {
        int index;
        uint16_t key;
        int next;
    };
    const Case cases[] = {
        {2, KEY_WORD_ENTER, 3}, {5, KEY_WORD_ENTER, 6}, {2, KEY_WORD_TAB, 3},  {5, KEY_WORD_TAB, 0},
        {5, KEY_WORD_DOWN, 0},  {3, KEY_WORD_UP, 2},    {0, KEY_WORD_UP, 5},   {1, key_of(4), 4},
        {1, key_of(16), 16},    {1, key_of(23), 23},    {1, KEY_WORD_ESC, 90}, {1, KEY_WORD_F1, -59},
    };
    for (const Case& c : cases) {
        start(false, {key_of('7'), c.key});
        char buffer[8] = "";
        EXPECT_EQ(field_input(4, 10, 5, buffer, FIELD_DIGITS, c.index, 0), c.next) << c.index << " " << c.key;
        // Enter fills the unused cells with dots, the other keys blank them; the seven cells are
        // the field's five and one on either side.
        const std::string settled = c.key == KEY_WORD_ENTER ? " 7.... " : " 7     ";
        EXPECT_EQ(text(10, 4, 7), settled) << c.key;
    }
    start(false, {});
    fault_arm(FAULT_ALLOC, 1, 8);
    char buffer[8] = "";
    // A failed allocation gives back the field's own index, so the -1 of line_edit does not reach
    // the caller.
    EXPECT_EQ(field_input(4, 10, 5, buffer, FIELD_DIGITS, 3, 0), 3);
}
