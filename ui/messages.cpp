#include "ui/messages.h"

#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/host/speaker.h"

#include "ui/clock.h"
#include "ui/keys.h"
#include "ui/screen.h"
#include "ui/sound.h"
#include "ui/window.h"

namespace {

constexpr int MESSAGE_TOP_ROW = 22;
constexpr int ERROR_BOX_WIDTH = 50, ERROR_BOX_HEIGHT = 4;
constexpr int ERROR_BOX_COL = 10, ERROR_BOX_ROW = 4;

// "░╞" + 76 x "═" + "╡░"
std::string border_line() { return "\xB0\xC6" + std::string(76, '\xCD') + "\xB5\xB0"; }

}  // namespace

Window* bottom_bar_window = nullptr;

void bottom_bar_hide() {
    if (bottom_bar_window != nullptr) win_hide(bottom_bar_window);
}

void bottom_bar_show() {
    if (bottom_bar_window != nullptr) win_show(bottom_bar_window, 0, BOTTOM_BAR_ROW, 1);
}

void message_show(const char* text) {
    const std::string border = border_line();
    const std::string blanks(SCREEN_COLUMNS, ' ');
    screen_puts(0, MESSAGE_TOP_ROW, BLUE, BRIGHTWHITE, border.c_str());
    screen_puts(0, MESSAGE_TOP_ROW + 1, BLUE, BRIGHTWHITE, blanks.c_str());
    screen_puts(1, MESSAGE_TOP_ROW + 1, BLACK, BRIGHTWHITE, text);
    screen_puts(0, MESSAGE_TOP_ROW + 2, BLUE, BRIGHTWHITE, border.c_str());
}

void message_wait(const char* text, MessageSound sound) {
    if (sound == MESSAGE_DONE) sound_click();
    else sound_error_beep();
    const bool bar_shown = bottom_bar_window != nullptr && bottom_bar_window->level != 0;
    bottom_bar_hide();
    message_show(text);
    key_get();
    message_show(" ");
    if (bar_shown) bottom_bar_show();
}

void error_box_show(const char* message) {
    speaker_bell();
    speaker_bell();
    Window* box = nullptr;
    if (win_create(&box, ERROR_BOX_WIDTH, ERROR_BOX_HEIGHT) < 0) fatal_no_memory();
    static ColourPair colours;
    static FrameDef frame;
    win_clear(box, &colours, BRIGHTWHITE, RED, ' ');
    win_frame(box, &frame, 'S', 'S', BRIGHTWHITE, RED);
    win_puts(box, -1, 0, BRIGHTWHITE, RED, "\xB4 ERROR ERROR \xC3");
    win_puts(box, -1, 2, BRIGHTWHITE, RED, "\xB4 Press any key \xC3");
    win_show(box, ERROR_BOX_COL, ERROR_BOX_ROW, 1);
    win_puts(box, -1, 1, YELLOW, RED, message);
    key_get();
    win_hide(box);
    win_destroy(&box);
}

void fatal_exit(const char* text, int exit_code) {
    tick_hook_remove(&tick_clock_record);
    screen_restore();
    dos_print(text);
    dos_exit(exit_code);
}

void fatal_no_memory() { fatal_exit("\n\nNot enough memory\n", 255); }
