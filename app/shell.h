// The program's entry: start-up, the main menu loop and shutdown.
//
// "Shell" in this module's names (shell_main, shell_state, the shell's
// windows and menus) is the program's frame around its functions.  It is
// not the main menu's "Dos Shell" item (dos_shell in shell.cpp), nor the
// command interpreter that item runs as a child (files/command_shell.h),
// nor the user's host shell (platform/process.h).
#pragma once

#include <string>

// Runs the whole program; returns the exit code (most ways out end through
// dos_exit instead).
int shell_main();
// Start-up, the file manager on the directory filter as it stands,
// and shutdown: the file manager reached without the cataloguing form.
int shell_file_manager_main();

// What start-up found and shutdown puts back.
struct ShellState {
    int start_drive = 2;          // 0 = A
    std::string start_directory;  // "\" at the root, else "\DIR\SUB"
    int drive_count = 0;          // logical drives DOS reports
};
extern ShellState shell_state;
