// Script steps shared by the browser's end-to-end tests: the way into a
// browse from the main menu, the searches, and the way out.
#pragma once

#include <string>

#include "platform/terminal/keyboard.h"

#include "tests/support/e2e.h"

inline uint16_t ch(char c) { return key_word_for_char(static_cast<unsigned char>(c)); }

// Past the title screen, "Thumb thru Zor", then the kind's item (d, c, s, f).
inline Script browse(char item) {
    Script s;
    s.key(KEY_WORD_ENTER);
    s.wait_for_screen("Zorbel Main").key(ch('t'));
    s.wait_for_screen("Item Selection Criteria").key(ch(item));
    return s;
}

inline Script& search_disk(Script& s, const std::string& disk, const std::string& tray) {
    s.wait_for_screen("Enter 'DISK NUMBER'").type(disk).key(KEY_WORD_ENTER);
    return s.wait_for_screen("Enter 'TRAY NUMBER'").type(tray).key(KEY_WORD_ENTER);
}

inline Script& search_text(Script& s, const std::string& prompt, const std::string& text) {
    return s.wait_for_screen(prompt).type(text).key(KEY_WORD_ENTER);
}

// From the Item Selection Criteria menu: Return, then QUIT to DOS.
inline Script& leave(Script& s) {
    s.wait_for_screen("Item Selection Criteria");
    return s.keys({ch('r'), ch('q')});
}
