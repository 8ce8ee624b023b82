// The command line typed at the prompt, when the user types at a terminal:
// DOS's editing keys and a history of the lines entered, as the keyboard
// extension users loaded with DOS gave them.
//
//   F1 / Right at the end   one character of the previous line (the template)
//   F3                      the rest of the template
//   Esc                     clears the line
//   Left, Right, Home, End  move the cursor; Backspace and Del delete
//   Ins                     insert or type over (over at the start of a line)
//   Up, Down                the lines entered before, older and newer
//
// Every other key the terminal sends (function keys, Alt combinations and
// their escape sequences) is ignored, never put into the line.  Input that
// is not a terminal is read line by line as before.
#include <string>
#include <vector>

#include "platform/dos/cp437.h"
#include "platform/terminal/stdcon.h"

#include "interpreter/interpreter_internal.h"

namespace {

// DOS's buffered input took 127 characters.
constexpr size_t MAX_LINE = 127;
constexpr size_t MAX_HISTORY = 64;
// How long the rest of an escape sequence may take to arrive; Esc alone
// is the key when nothing follows.
constexpr int SEQUENCE_WAIT_MS = 50;

struct Sequence {
    const char* bytes;  // after the ESC
    InterpEditKey key;
};
// The sequences terminals send for the keys the editor uses, in normal and
// application cursor mode, the VT220 editing keypad, rxvt and the Linux console.
constexpr Sequence SEQUENCES[] = {
    {"[A", EDIT_UP},   {"OA", EDIT_UP},   {"[B", EDIT_DOWN}, {"OB", EDIT_DOWN}, {"[C", EDIT_RIGHT}, {"OC", EDIT_RIGHT},
    {"[D", EDIT_LEFT}, {"OD", EDIT_LEFT}, {"[H", EDIT_HOME}, {"OH", EDIT_HOME}, {"[1~", EDIT_HOME}, {"[7~", EDIT_HOME},
    {"[F", EDIT_END},  {"OF", EDIT_END},  {"[4~", EDIT_END}, {"[8~", EDIT_END}, {"[2~", EDIT_INS},  {"[3~", EDIT_DEL},
    {"OP", EDIT_F1},   {"[11~", EDIT_F1}, {"[[A", EDIT_F1},  {"OR", EDIT_F3},   {"[13~", EDIT_F3},  {"[[C", EDIT_F3},
};

void put_template(InterpLineEditor& e, size_t count) {
    while (count-- > 0 && e.cursor < e.previous.size() && e.line.size() < MAX_LINE) {
        if (e.cursor < e.line.size()) e.line[e.cursor] = e.previous[e.cursor];
        else e.line += e.previous[e.cursor];
        ++e.cursor;
    }
}

void recall(InterpLineEditor& e, size_t index) {
    e.history_at = index;
    e.line = index < e.history.size() ? e.history[index] : std::string();
    e.cursor = e.line.size();
}

// Shows the line again after an edit: back to its start, the new text,
// blanks over what is left of the old one, back to the cursor.
void redraw(const std::string& shown, size_t shown_cursor, const InterpLineEditor& e) {
    std::string text(shown_cursor, '\b');
    text += e.line;
    if (shown.size() > e.line.size()) {
        text += std::string(shown.size() - e.line.size(), ' ');
        text += std::string(shown.size() - e.line.size(), '\b');
    }
    text += std::string(e.line.size() - e.cursor, '\b');
    stdcon_write(text);
}

// The character a UTF-8 sequence stands for in code page 437; 0 when none.
int read_utf8(int lead) {
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t cp = static_cast<char32_t>(lead & (0x3F >> extra));
    for (int i = 0; i < extra; ++i) {
        const int next = stdcon_read_byte(SEQUENCE_WAIT_MS);
        if (next < 0x80) return 0;
        cp = cp << 6 | static_cast<char32_t>(next & 0x3F);
    }
    const int code = extra ? cp437_from_unicode(cp) : -1;
    return code < 0x20 ? 0 : code;
}

// The next key from the terminal; *ch gets a typed character.
InterpEditKey read_key(int* ch) {
    const int byte = stdcon_read_byte(-1);
    if (byte == STDCON_KEY_CTRL_C) return EDIT_CTRL_C;
    if (byte < 0) return EDIT_END_OF_INPUT;
    if (byte == '\r' || byte == '\n') return EDIT_ENTER;
    if (byte == 0x08 || byte == 0x7F) return EDIT_BACKSPACE;
    if (byte == 0x1B) {
        std::string sequence;
        int next = stdcon_read_byte(SEQUENCE_WAIT_MS);
        if (next == STDCON_NO_BYTE) return EDIT_ESC;
        if (next < 0) return EDIT_OTHER;
        sequence += static_cast<char>(next);
        if (next == '[' || next == 'O') {
            // CSI: parameters up to a final byte; SS3 and the Linux console's
            // "[[X": one more byte.
            for (int i = 0; i < 16; ++i) {
                next = stdcon_read_byte(SEQUENCE_WAIT_MS);
                if (next < 0) break;
                sequence += static_cast<char>(next);
                const bool final_byte = next >= 0x40 && next <= 0x7E && !(sequence == "[[");
                if (sequence[0] == 'O' || final_byte) break;
            }
        }
        return interp_edit_key_of_sequence(sequence);
    }
    if (byte < 0x20) return EDIT_OTHER;
    *ch = byte < 0x80 ? byte : read_utf8(byte);
    return *ch ? EDIT_CHAR : EDIT_OTHER;
}

}  // namespace

InterpEditKey interp_edit_key_of_sequence(const std::string& after_escape) {
    for (const Sequence& s : SEQUENCES)
        if (after_escape == s.bytes) return s.key;
    return EDIT_OTHER;
}

bool interp_edit(InterpLineEditor& e, InterpEditKey key, int ch) {
    switch (key) {
    case EDIT_CHAR:
        if (e.insert || e.cursor >= e.line.size()) {
            if (e.line.size() >= MAX_LINE) break;
            e.line.insert(e.cursor, 1, static_cast<char>(ch));
        } else {
            e.line[e.cursor] = static_cast<char>(ch);
        }
        ++e.cursor;
        break;
    case EDIT_ENTER:
        e.previous = e.line;
        if (!e.line.empty() && (e.history.empty() || e.history.back() != e.line)) e.history.push_back(e.line);
        if (e.history.size() > MAX_HISTORY) e.history.erase(e.history.begin());
        e.history_at = e.history.size();
        return true;
    case EDIT_ESC:
        e.line.clear();
        e.cursor = 0;
        break;
    case EDIT_BACKSPACE:
        if (e.cursor > 0) e.line.erase(--e.cursor, 1);
        break;
    case EDIT_DEL:
        if (e.cursor < e.line.size()) e.line.erase(e.cursor, 1);
        break;
    case EDIT_LEFT:
        if (e.cursor > 0) --e.cursor;
        break;
    case EDIT_RIGHT:
        if (e.cursor < e.line.size()) ++e.cursor;
        else put_template(e, 1);
        break;
    case EDIT_HOME: e.cursor = 0; break;
    case EDIT_END: e.cursor = e.line.size(); break;
    case EDIT_INS: e.insert = !e.insert; break;
    case EDIT_F1: put_template(e, 1); break;
    case EDIT_F3: put_template(e, MAX_LINE); break;
    case EDIT_UP:
        if (e.history_at > 0) recall(e, e.history_at - 1);
        break;
    case EDIT_DOWN:
        if (e.history_at < e.history.size()) recall(e, e.history_at + 1);
        break;
    default: break;  // keys the editor does not use
    }
    return false;
}

StdconRead edit_line(InterpLineEditor& editor, std::string* line) {
    editor.line.clear();
    editor.cursor = 0;
    editor.insert = false;
    editor.history_at = editor.history.size();
    stdcon_raw(true);
    StdconRead result = STDCON_LINE;
    for (;;) {
        int ch = 0;
        const InterpEditKey key = read_key(&ch);
        if (key == EDIT_CTRL_C) {
            result = STDCON_CTRL_C;
            break;
        }
        if (key == EDIT_END_OF_INPUT) {
            result = editor.line.empty() ? STDCON_END : STDCON_LINE;
            break;
        }
        const std::string shown = editor.line;
        const size_t shown_cursor = editor.cursor;
        if (interp_edit(editor, key, ch)) break;
        if (editor.line != shown || editor.cursor != shown_cursor) redraw(shown, shown_cursor, editor);
    }
    stdcon_raw(false);
    *line = editor.line;
    if (result == STDCON_CTRL_C) stdcon_write("^C");
    if (result != STDCON_END) stdcon_write("\n");
    return result;
}
