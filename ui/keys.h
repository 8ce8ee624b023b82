// The keyboard as the application reads it: the BIOS key word and the DOS
// direct console input with negated scan codes.
#pragma once

#include <cstdint>

// The BIOS key word: scan code high, character low; waits for a key.
uint16_t key_read();

// The application's key reader, through DOS direct console input: a
// character 1-255, the negated scan code of a key without a character
// (Up -72, Down -80, Left -75, Right -77, Home -71, End -79, Del -83,
// F1 -59), and -1 for Ctrl-Z.  Waits for a key.
enum : int {
    K_UP = -72,
    K_DOWN = -80,
    K_LEFT = -75,
    K_RIGHT = -77,
    K_HOME = -71,
    K_END = -79,
    K_DEL = -83,
    K_F1 = -59,
    K_F2 = -60,
    K_F3 = -61,
    K_F8 = -66,
    K_F10 = -68,
    K_PGUP = -73,
    K_PGDN = -81,
    K_ALT_H = -35,
    K_ALT_S = -31,
    K_CTRL_Z = -1,
    K_BACKSPACE = 8,
    K_TAB = 9,
    K_ENTER = 13,
    K_ESC = 27,
    K_CTRL_D = 4,
    K_CTRL_P = 16,
    K_CTRL_W = 23,
};
int key_get();
