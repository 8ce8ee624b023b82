// How the program reports to the user: the message line over the bottom
// bar, the ERROR box for database engine errors, and the fatal
// out-of-memory exit.  The sounds and the key reader are the interface
// layer's (ui/keys.h).
#pragma once

// Rows 22-24: a bordered message line; " " takes a message away.
void message_show(const char* text);
// Error beep, the message with the bottom bar hidden, a key, then the
// message line cleared and the bottom bar back ("... Press any key").
void message_wait(const char* text);

// The sentence for a database engine error code.
const char* db_error_message(int code);
// The framed ERROR box with the message for the code; waits for a key.
void error_box_show(int code);

// Ends the program on a failure it cannot go on from: the clock stops, the
// display goes back, the text goes to the console.
[[noreturn]] void fatal_exit(const char* text, int exit_code);
// After a window could not be created: "\n\nNot enough memory\n", exit code 255.
[[noreturn]] void fatal_no_memory();
