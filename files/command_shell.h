// The command interpreter as a child for the user, interactive until he
// leaves it with EXIT.  The main menu's "Dos Shell" and the file
// manager's F8 both open it; each prepares and restores its screen itself.
// The interpreter call underneath (COMSPEC, else the interpreter along
// PATH, "/c" and the command) is dos_command in platform/host/process.h, which
// also hands the terminal to the child and takes it back.
#pragma once

constexpr const char COMMAND_SHELL_FAILED_MESSAGE[] = "Unable to execute Command.com... Press any key";

// Runs the interpreter with the command "command".  When it cannot be
// started: the error beep, the message above on the message line (it stays
// there) and a key.  A non-zero result of an interpreter that ran (the
// user's last command failed) is no failure here.  Returns the result (-1:
// nothing could be started).
int command_shell();
