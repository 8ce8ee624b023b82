// Starting other programs from the file manager: a user's program, and the
// command interpreter (for batch files and the command shell).  Both wait
// for the child to end; the screen is the child's meanwhile.
#pragma once

#include <string>

// Runs the program at the DOS path with two arguments; its exit code, or
// -1 when it cannot be started.
int launch_program(const std::string& dos_path, const std::string& argument1, const std::string& argument2);

// The command interpreter (COMSPEC, else along PATH) with "/c" and the
// command; its exit code, or -1 when no interpreter could be started.
int command_interpreter_call(const std::string& command);
