/*
 * Plays the start-up title: one window fills the screen and six small ones on top of it hold block
 * letters. title_screen builds and shows them, lets the credits roll once, then hands over to
 * animate, which moves the banner and recolours the letters until a key is waiting. The key is
 * only peeked at there; title_screen reads it and destroys the windows. Colours and frames live in
 * file-level variables, so the pointers given to the windows stay valid throughout.
 */
#include "app/title.h"

#include <string>

#include "platform/host/timer.h"
#include "platform/terminal/keyboard.h"

#include "ui/keys.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/window.h"

namespace {

constexpr int LETTERS = 6;
constexpr int GLYPH_ROWS = 4;
constexpr int LETTER_WIDTH = 10, LETTER_HEIGHT = 6;
constexpr int FULL_WIDTH = 79, FULL_HEIGHT = 24;
// Columns are 12 apart and letters 10 wide, which leaves a gap of two.
constexpr int LETTER_COLS[LETTERS] = {5, 17, 29, 41, 53, 65};
constexpr int LETTER_ROWS[LETTERS] = {4, 6, 5, 7, 5, 4};
constexpr int CREDIT_ROW = 22;
constexpr int RULE_CHARS = 64;
constexpr int BANNER_ROW = 4;
constexpr int BANNER_START_COL = 65, BANNER_BAND_COL = 15, BANNER_BAND_CHARS = 52;
constexpr int BANNER_MAX_CHARS = 120;
// 24 steps of 55 ms: a key press can take about 1.3 seconds to end the animation.
constexpr int STEPS_PER_KEY_TEST = 24;
constexpr uint32_t STEP_MS = 55;  // about 18 steps a second
constexpr uint32_t CREDIT_LINE_MS = 220;

// Block letters: '#' full block, '^' upper half, ',' lower half.
const char* const GLYPHS[LETTERS][GLYPH_ROWS] = {
    {" ######## ", "     ,##^ ", "  ,##^    ", " ######## "}, {"  ,####,  ", " ##    ## ", " ##    ## ", "  ^####^  "},
    {" #######, ", " ##    ## ", " #######^ ", " ##   ^## "}, {" #######, ", " ##,,,,#^ ", " ##^^^^#, ", " #######^ "},
    {" ######## ", " ##,,,,   ", " ##^^^^   ", " ######## "}, {" ##       ", " ##       ", " ##       ", " ######## "},
};

std::string glyph_line(const char* pattern) {
    std::string line(pattern);
    for (char& c : line) {
        if (c == '#') c = '\xDB';
        if (c == '^') c = '\xDF';
        if (c == ',') c = '\xDC';
    }
    return line;
}

ColourPair full_colours, letter_colours[LETTERS];
FrameDef full_frame, letter_frames[LETTERS];

// One of the 15 colours that show on the blue background.
int ripple_colour(int n) {
    // n must not be negative, since it indexes the table after the remainder; 15 wraps round to
    // BRIGHTWHITE.
    const int colours[] = {BRIGHTWHITE, YELLOW,  LIGHTCYAN, LIGHTGREEN, LIGHTMAGENTA, LIGHTRED, WHITE, CYAN,
                           GREEN,       MAGENTA, RED,       BROWN,      LIGHTBLUE,    GRAY,     BLACK};
    return colours[n % 15];
}

void draw_letters(Window* const* letters, int step) {
    for (int i = 0; i < LETTERS; ++i)
        for (int r = 0; r < GLYPH_ROWS; ++r) {
            // The colour follows the screen row, not the row within the letter, so staggered
            // letters share one pattern. At step 0 the third line of letter 0 (4 + 1 + 2) and the
            // first of letter 1 (6 + 1 + 0) are both row 7, CYAN. Each further step moves the
            // pattern up a row. The 1 skips the frame.
            const int screen_row = LETTER_ROWS[i] + 1 + r;
            win_puts(letters[i], -1, r + 1, ripple_colour(screen_row + step), BLUE, glyph_line(GLYPHS[i][r]).c_str());
        }
}

void roll_credit(Window* full, const char* text, int fg) {
    win_puts(full, -1, CREDIT_ROW, fg, BLUE, text);
    timer_wait_ms(CREDIT_LINE_MS);
    win_scroll(full, 1, -1, -1);
}

// Takes about 1.5 seconds and does not look at the keyboard.
void roll_credits(Window* full) {
    const std::string rule(RULE_CHARS, '\xC4');
    for (int flash = 0; flash < 3; ++flash) {
        win_puts(full, -1, CREDIT_ROW, YELLOW, BLUE, rule.c_str());
        timer_wait_ms(STEP_MS * 2);
        win_puts(full, -1, CREDIT_ROW, LIGHTCYAN, BLUE, rule.c_str());
        timer_wait_ms(STEP_MS * 2);
    }
    win_scroll(full, 1, -1, -1);
    roll_credit(full, "O N E   I N   A   S E R I E S   O F   H O M E   L I B R A R Y", BRIGHTWHITE);
    roll_credit(full, "M A N A G E M E N T   P R O G R A M S", BRIGHTWHITE);
    const int half = RULE_CHARS / 2;
    // The halves have different colours and are written separately, so the centring is worked out
    // here: (79 - 64) / 2 = 7, with the second half at column 39.
    const int rule_col = (FULL_WIDTH - RULE_CHARS) / 2;
    win_puts(full, rule_col, CREDIT_ROW, YELLOW, BLUE, rule.substr(0, half).c_str());
    win_puts(full, rule_col + half, CREDIT_ROW, LIGHTCYAN, BLUE, rule.substr(half).c_str());
    timer_wait_ms(CREDIT_LINE_MS);
    win_scroll(full, 1, -1, -1);
    roll_credit(full, "Version 3.03", YELLOW);
    win_puts(full, BANNER_BAND_COL, BANNER_ROW, BRIGHTWHITE, BLUE, std::string(50, ' ').c_str());
}

// The banner first slides in from the right, col falling from 65 to 15 while count grows by one a
// step. Then col stays at 15 and offset advances, so the text runs out to the left, and the cycle
// starts again.
void animate(Window* full, Window* const* letters) {
    const std::string banner = title_banner();
    const int length = static_cast<int>(banner.size());
    int col = BANNER_START_COL, offset = 0, count = 0;
    for (int step = 1;; ++step) {
        std::string part = offset < length ? banner.substr(offset, count) : std::string();
        // Padding to the full count overwrites what the previous step left. When offset equals
        // length the whole band is written blank, which removes the last character before the
        // restart.
        part.resize(count, ' ');
        win_puts(full, col, BANNER_ROW, YELLOW, BLUE, part.c_str());
        draw_letters(letters, step);
        if (col > BANNER_BAND_COL) {
            --col;
            ++count;
            if (col == BANNER_BAND_COL) count = BANNER_BAND_CHARS;
        } else if (++offset > length) {
            col = BANNER_START_COL;
            offset = count = 0;
        }
        timer_wait_ms(STEP_MS);
        if (step % STEPS_PER_KEY_TEST == 0 && bios_key_peek() != -1) return;
    }
}

}  // namespace

const char* title_banner() {
    // Static, so the pointer returned stays valid after the call.
    static const std::string banner =
        std::string("<<<<Zorbel Ver 3.03 -- Floppy disk Labeling and Cataloging System. --- ")
            .substr(0, BANNER_MAX_CHARS);
    return banner.c_str();
}

void title_screen() {
    Window* full = nullptr;
    Window* letters[LETTERS] = {};
    if (win_create(&full, FULL_WIDTH, FULL_HEIGHT) < 0) fatal_no_memory();
    win_clear(full, &full_colours, BRIGHTWHITE, BLUE, ' ');
    win_frame(full, &full_frame, 'D', 'D', BRIGHTWHITE, BLUE);
    for (int i = 0; i < LETTERS; ++i) {
        if (win_create(&letters[i], LETTER_WIDTH, LETTER_HEIGHT) < 0) fatal_no_memory();
        win_clear(letters[i], &letter_colours[i], YELLOW, BLUE, ' ');
        win_frame(letters[i], &letter_frames[i], ' ', ' ', YELLOW, BLUE);
    }
    win_show(full, 0, 0, 1);
    // The letters are drawn before they are shown, and shown after the full window so that they
    // lie over it.
    draw_letters(letters, 0);
    for (int i = 0; i < LETTERS; ++i) win_show(letters[i], LETTER_COLS[i], LETTER_ROWS[i], 1);
    roll_credits(full);
    animate(full, letters);
    // Takes the key that animate left in the buffer, so that it does not reach the main menu.
    key_read();
    win_scroll(full, FULL_HEIGHT, -1, -1);
    for (int i = LETTERS - 1; i >= 0; --i) win_destroy(&letters[i]);
    win_destroy(&full);
}
