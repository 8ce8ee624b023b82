// The long-lived windows of the program's screen layout: the desktop on
// rows 1-21 and the bottom bar with the clock on rows 22-24, built once at
// start-up together with every other window and menu.
#pragma once

#include "ui/messages.h"

#include "screens/windows.h"

constexpr int DESKTOP_ROW = 1;
constexpr int CLOCK_BOX_COL = 34;
constexpr int CLOCK_COL = 36;

// Captures the screen as the background, then builds every window of the
// program; -1 as soon as one cannot be created.
int shell_windows_create();
