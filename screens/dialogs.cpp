/*
 * Builds the windows that the catalogue operations share and writes the running text into the
 * progress window. Each builder goes through build, which creates the window and gives it its
 * frame, colours and, where asked, a shadow; the builder then adds the fixed lines, if it has any.
 * The window pointers are global and null until their builder has run. The progress functions test
 * for that and do nothing, so they may be called before start-up is complete.
 */
#include "screens/dialogs.h"

#include "ui/screen.h"
#include "ui/window.h"

Window* progress_window = nullptr;
Window* important_window = nullptr;
Window* rebuild_warning_window = nullptr;
Window* destroy_warning_window = nullptr;
Window* create_offer_window = nullptr;

namespace {

constexpr int PROGRESS_WIDTH = 41, PROGRESS_HEIGHT = 8;
constexpr int IMPORTANT_WIDTH = 24, IMPORTANT_HEIGHT = 4;
constexpr int REBUILD_WIDTH = 55, REBUILD_HEIGHT = 12;
constexpr int DESTROY_WIDTH = 40, DESTROY_HEIGHT = 10;
constexpr int OFFER_WIDTH = 56, OFFER_HEIGHT = 7;
// The frame of a window with a down-left shadow starts one column in.
constexpr int SHADOWED_FRAME_COL = 1;

// "├" + 38 x "─" + "┤": the progress window's frame width.
const char PROGRESS_SEPARATOR[] =
    "\xC3\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB4";
// The separator is 40 characters for a window 41 wide, since the frame starts at column 1. A
// change of PROGRESS_WIDTH without a new separator stops the compilation here.
static_assert(sizeof PROGRESS_SEPARATOR - 1 == PROGRESS_WIDTH - 1);

// The window calls are given pointers to these parts, so each window has its own Look in static
// storage, which lasts for the whole run.
struct Look {
    ColourPair colours;
    FrameDef frame;
    ShadowDef shadow;
};
Look progress_look, important_look, rebuild_look, destroy_look, offer_look;

// A window filled with blanks in its colours, with a down-left shadow of
// full blocks when asked, and a single-line frame.
int build(Window** w, Look* look, int width, int height, bool shadowed, int fg, int bg) {
    const int result = win_create(w, width, height);
    // A negative result leaves before anything is drawn, and every builder hands it on to its
    // caller.
    if (result < 0) return result;
    if (shadowed) win_shadow(*w, &look->shadow, 3, BLACK, 0xDB);
    win_frame(*w, &look->frame, 'S', 'S', fg, bg);
    win_clear(*w, &look->colours, fg, bg, ' ');
    return 0;
}

void centred_lines(Window* w, int first_row, const char* const* lines, int count) {
    for (int i = 0; i < count; ++i) win_puts(w, -1, first_row + i, -1, -1, lines[i]);
}

}  // namespace

int progress_window_create() {
    const int result =
        build(&progress_window, &progress_look, PROGRESS_WIDTH, PROGRESS_HEIGHT, true, BRIGHTWHITE, BLUE);
    if (result < 0) return result;
    // Draws the separator for the first time; build has already set progress_window, so the null
    // test lets it through.
    progress_clear();
    return 0;
}

int important_window_create() {
    const int result = build(&important_window, &important_look, IMPORTANT_WIDTH, IMPORTANT_HEIGHT, false, YELLOW, RED);
    if (result < 0) return result;
    const char* const lines[] = {"IMPORTANT!", "Do NOT Interrupt!"};
    centred_lines(important_window, 1, lines, 2);
    return 0;
}

int rebuild_warning_create() {
    const int result =
        build(&rebuild_warning_window, &rebuild_look, REBUILD_WIDTH, REBUILD_HEIGHT, true, BRIGHTWHITE, RED);
    if (result < 0) return result;
    const char* const warning[] = {
        "Rebuilding your database can take a while,",
        "depending upon the size of the file and the",
        "speed of this computer.  Once the process has",
        "been initiated it MUST NOT BE stopped.",
    };
    // The warning takes rows 2 to 5 and the question rows 7 and 8, so row 6 stays blank between
    // them. A fifth warning line would close that gap.
    centred_lines(rebuild_warning_window, 2, warning, 4);
    const char* const question[] = {"Knowing this, do you STILL want to REBUILD?", "<Y>es/<N>o"};
    centred_lines(rebuild_warning_window, 7, question, 2);
    return 0;
}

int destroy_warning_create() {
    const int result =
        build(&destroy_warning_window, &destroy_look, DESTROY_WIDTH, DESTROY_HEIGHT, true, BRIGHTWHITE, RED);
    if (result < 0) return result;
    const char* const lines[] = {
        "This selection will DESTROY the",
        "current DATABASE, if it exists,",
        "and WILL NOT BE RECOVERABLE!",
        "If you DOUBT that you want this",
        "to occur, PRESS <ESC> key NOW!",
        "Otherwise press <CTRL-D> to continue",
        "this process ...",
    };
    // The count must match the array by hand: seven lines from row 1 end on row 7 of a window 10
    // high.
    centred_lines(destroy_warning_window, 1, lines, 7);
    return 0;
}

int create_offer_create() {
    // No text is written here, because each question in the catalogue dialogs fills the window
    // before showing it.
    return build(&create_offer_window, &offer_look, OFFER_WIDTH, OFFER_HEIGHT, false, BLACK, CYAN);
}

void progress_clear() {
    if (progress_window == nullptr) return;
    // The fill also wipes the separator row, so the separator has to be drawn again after each
    // clear. From column 1 its 40 characters reach column 40, the last one, and its end pieces
    // meet the frame's sides.
    win_clear(progress_window, nullptr, -1, -1, ' ');
    win_puts(progress_window, SHADOWED_FRAME_COL, PROGRESS_SEPARATOR_ROW, -1, -1, PROGRESS_SEPARATOR);
}

void progress_line(int row, const char* text) {
    // Clears nothing itself; callers that change from step lines to outcome lines call
    // progress_clear in between.
    if (progress_window != nullptr) win_puts(progress_window, -1, row, -1, -1, text);
}

void catalog_progress(int32_t record_number) {
    // Kept between calls and never set back, so a new run goes on from the character where the
    // last one stopped.
    static int turn = 0;
    if (progress_window == nullptr) return;
    // The number is padded to 7, so the centred line stays 29 characters long and does not shift
    // as the count grows, up to record 9999999.
    win_printf(progress_window, -1, PROGRESS_RECORD_ROW, -1, -1, "[%c] Processing Record %7ld", SPINNER[turn],
               static_cast<long>(record_number));
    turn = (turn + 1) % SPINNER_STEPS;
}
