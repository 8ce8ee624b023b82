// The single-line editor all typed text goes through, and the bracketed
// form field built on it.  Both write straight into video memory.
#pragma once

// Character classes.
enum : int {
    FIELD_ANY = 1,       // printable 32-127
    FIELD_LETTERS = 2,   // blank and 58-122 (":" to "z")
    FIELD_DIGITS = 3,    // 0-9 and "-"
    FIELD_AS_TYPED = 4,  // printable 32-127, the first letter kept as typed
                         // (text handed to another program: its arguments)
};

// Ending codes of line_edit (the key codes of key_get where they differ).
enum : int {
    EDIT_ENTER = 0,
    EDIT_ESC = 90,
    EDIT_TAB = 9,
    EDIT_UP = -72,
    EDIT_DOWN = -80,
    EDIT_F1 = -59,
    EDIT_CTRL_D = 4,
    EDIT_CTRL_P = 16,
    EDIT_CTRL_W = 23,
    EDIT_NO_MEMORY = -1,
};

constexpr int FIELD_MAX_WIDTH = 69;
constexpr int FIELD_TITLE_STYLE = 2;  // 30 cells with a caret in the middle
constexpr int FORM_FIELDS = 6;

// Edits buffer (at least width + 1 bytes) in place at 1-based (col, row).
// Returns the ending code; on every ending except -1 the buffer holds the
// edited text.
int line_edit(int col, int row, int width, char* buffer, int char_class);

// Draws the bracketed template with its opening bracket at 0-based
// (col, row), edits inside it, redraws the settled field and returns the
// index of the field to visit next (or the action code of the ending key).
int field_input(int row, int col, int width, char* buffer, int char_class, int index, int style);
