// The keyboard as the BIOS gives it (INT 16h): 16-bit key words, scan code
// in the high byte and character in the low byte, for a US keyboard.
//
// Terminals send characters and escape sequences, not scan codes; the
// mapping table in keyboard.cpp turns what they send into the word the BIOS
// would have returned.  Waiting for a key is where the platform does its
// background work: the timer tick runs, the screen is brought up to date and
// pending signals are acted on.
#pragma once

#include <cstdint>

// Common key words.
enum : uint16_t {
    KEY_WORD_ENTER = 0x1C0D,
    KEY_WORD_ESC = 0x011B,
    KEY_WORD_TAB = 0x0F09,
    KEY_WORD_SHIFT_TAB = 0x0F00,
    KEY_WORD_BACKSPACE = 0x0E08,
    KEY_WORD_UP = 0x4800,
    KEY_WORD_DOWN = 0x5000,
    KEY_WORD_LEFT = 0x4B00,
    KEY_WORD_RIGHT = 0x4D00,
    KEY_WORD_HOME = 0x4700,
    KEY_WORD_END = 0x4F00,
    KEY_WORD_PGUP = 0x4900,
    KEY_WORD_PGDN = 0x5100,
    KEY_WORD_INS = 0x5200,
    KEY_WORD_DEL = 0x5300,
    KEY_WORD_F1 = 0x3B00,  // F1..F10 are 3B00h..4400h
    KEY_WORD_CTRL_LEFT = 0x7300,
    KEY_WORD_CTRL_RIGHT = 0x7400,
    KEY_WORD_CTRL_HOME = 0x7700,
    KEY_WORD_CTRL_END = 0x7500,
    KEY_WORD_CTRL_PGUP = 0x8400,
    KEY_WORD_CTRL_PGDN = 0x7600,
    KEY_WORD_CTRL_F4 = 0x6100,  // taken by the stand-in: swaps the diskettes of changer drives
};

uint16_t bios_key_read();  // 00h: waits for a key
int bios_key_peek();       // 01h: the next key word without removing it, or -1

// Work a higher layer wants done at rest, registered while it has some (one
// at a time; null removes it).  It is called with waiting true just before
// the program waits for a key that is not in the buffer yet, and with
// waiting false when a poll for a key (01h) finds the buffer empty, as a
// program checking for an abort key in the middle of its work does.  It must
// not read keys.
using KeyboardRestHook = void (*)(bool waiting);
void keyboard_set_rest_hook(KeyboardRestHook hook);
// Readers that wait by polling (DOS direct console input in a loop) call
// this once before their first poll; bios_key_read does it itself.
void keyboard_before_wait();

// Key word of an ASCII character as typed on a US keyboard (letters, digits,
// punctuation, Ctrl+letter 1..26, Enter, Esc, Tab, Backspace); 0 if none.
uint16_t key_word_for_char(int ch);
// Key word of Alt+letter or Alt+digit (character 0); 0 if none.
uint16_t key_word_for_alt(int ch);
