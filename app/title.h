// The title screen shown once at start-up: the program's name in six block
// letters, rolling credits and a running banner until a key is pressed.
#pragma once

// Ends the program (exit code 255) when its windows cannot be created.
void title_screen();

// The banner that runs through row 4 of the title screen.
const char* title_banner();
