// The program's entry: start-up, the main menu loop and shutdown.
#pragma once

// Runs the whole program; returns the exit code (most ways out end through
// dos_exit instead).
int shell_main();
