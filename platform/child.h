// Host programs as children of the program, waited for: the stand-in's
// EXEC service (INT 21h 4Bh) in its smallest form.  The child gets the
// terminal while it runs (the program's screen is put away and drawn anew
// when the child ends) and an argument vector - no text ever goes through a
// host shell.
#pragma once

#include <string>
#include <vector>

// The host path of the file or folder a DOS path names on a folder drive;
// a DOS error when it names nothing there.
int dos_host_path(const char* dos_path, std::string* host_path);

// Runs argv[0] (a host program) with the other words as its arguments, in
// the host folder, and waits for it.  Its exit code (0-255), or -1 when it
// cannot be started or does not end normally.
int platform_run_child(const std::vector<std::string>& argv, const std::string& host_folder);

// The command interpreter call (dos_command in platform/process.h):
// COMSPEC, else the interpreter along PATH and beside the program, with
// "/c" and the command (a host shell gets "-c", or nothing for the command
// "command").  Its exit code, or -1 when nothing could be started.
int platform_run_interpreter(const std::string& command);

// The host folder of the current drive's current directory.
std::string dos_current_host_folder();
