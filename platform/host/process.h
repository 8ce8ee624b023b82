// Starting programs and the command interpreter, and waiting for them: what
// DOS's EXEC service (INT 21h 4Bh) and the C library's system() did.
//
// A child sees the same drives as its parent: the drive table, the current
// drive and every drive's current directory are handed over in its settings
// (DOSDRIVE_x, DOSLABEL_x, DOSCWD, and DOSCLOCK when the clock was set).
// While it runs it has the terminal to itself: the program's screen is put
// away and comes back, redrawn, when the child ends.  Arguments reach a host
// program as an argument vector; no text is ever handed to a host shell
// unless the user named one as COMSPEC or DOSEXEC.
#pragma once

#include <string>

// The stand-in's own command interpreter, as it is found along PATH.
constexpr const char* DOS_INTERPRETER_NAME = "zorcmd";

// Runs the .COM or .EXE program at a DOS path with its command tail and
// waits for it.  A host executable on a folder drive runs on the host, in the
// host folder of the current directory, with the tail's words as arguments;
// any other program goes to the DOSEXEC command (program's host path and the
// words appended).  A program on a diskette image or device goes to DOSEXEC
// as a copy in a private temporary folder (removed afterwards).  Returns the
// exit code (0-255), or a negative DOS error when it cannot be started:
// -DOSERR_FILE_NOT_FOUND (not there), -DOSERR_ACCESS_DENIED (no way to run it
// here).
int dos_exec(const char* program, const char* tail);

// The command interpreter call: the program named by COMSPEC (a DOS path or
// a host path), else the interpreter along PATH (and beside this program),
// with "/c" and the command.  A host shell named by COMSPEC (a name ending
// in "sh") gets "-c" and the command instead, or no arguments at all for the
// command "command" (an interactive shell).  Returns the exit code, or -1
// when nothing could be started: a command that ran and failed returns its
// non-zero code, never -1.
int dos_command(const char* command);

// A batch file run by its name through the same interpreter call: the name
// is the whole command and is never read as a host shell's syntax (a host
// shell gets it quoted as one word; the interpreter gets it as the argument
// after "/c").  Same results as dos_command.
int dos_run_batch(const char* name);

// A setting handed to every child from now on (an empty value removes it):
// the interpreter hands its DOS PATH on this way.
void dos_child_setting(const std::string& name, const std::string& value);

// Standard input and output of the programs started from now on: host file
// descriptors, or -1 for the terminal's own.  The command interpreter's
// redirections and pipes reach its programs this way.
void dos_child_standard_handles(int input_fd, int output_fd);

// The host path of the interpreter that dos_command would start for the
// command interpreter; empty when there is none.
std::string dos_interpreter_host_path();
