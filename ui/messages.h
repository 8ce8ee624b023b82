// How the program reports to the user: the message line over the bottom
// bar, the ERROR box for database engine errors, and the fatal
// out-of-memory exit.  The sounds are in ui/sound.h, the key reader in ui/keys.h.
// Every function of the program reports through these, so they sit in the
// interface layer; the bottom bar itself is built at start-up.
#pragma once

struct Window;

// The bottom bar on rows 22-24, under the message line; null until start-up
// has built it.
extern Window* bottom_bar_window;
constexpr int BOTTOM_BAR_ROW = 22;
void bottom_bar_hide();
void bottom_bar_show();  // at column 0, row 22, on top

// Rows 22-24: a bordered message line; " " takes a message away.
void message_show(const char* text);
// The sound before a message that waits: the error beep for a refusal or
// a failure, the click for a step done.
enum MessageSound { MESSAGE_ERROR, MESSAGE_DONE };
// The sound, the message with the bottom bar hidden, a key, then the
// message line cleared ("... Press any key").  The bottom bar comes back
// only when it was shown before: a function that hid it keeps it hidden.
void message_wait(const char* text, MessageSound sound = MESSAGE_ERROR);

// The framed ERROR box with a database engine error's sentence (from the
// engine's table); waits for a key.
void error_box_show(const char* message);

// Ends the program on a failure it cannot go on from: the clock stops, the
// display goes back, the text goes to the console.
[[noreturn]] void fatal_exit(const char* text, int exit_code);
// After a window could not be created: "\n\nNot enough memory\n", exit code 255.
[[noreturn]] void fatal_no_memory();
