// Starting other programs from the file manager: a user's program, and the
// command interpreter (for batch files and the command shell).  Both wait
// for the child to end; the screen is the child's meanwhile.  The one place
// the file manager starts children: what starts them underneath can change
// here without the file manager noticing.
#pragma once

#include <string>

// Runs the program at the DOS path with two arguments (their words become
// the program's arguments), in the current directory; its exit code, or -1
// when it cannot be started.
int launch_program(const std::string& dos_path, const std::string& argument1, const std::string& argument2);

// The command interpreter COMSPEC names, with "/c" and the command; its
// exit code, or -1 when no interpreter could be started.
int command_interpreter_call(const std::string& command);
