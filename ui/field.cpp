#include "ui/field.h"

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"

#include "ui/cursor.h"
#include "ui/keys.h"
#include "ui/screen.h"
#include "ui/sound.h"

namespace {

constexpr int WORK_BYTES = FIELD_MAX_WIDTH + 1;
constexpr int TEMPLATE_FG = 15, TEMPLATE_BG = 1;

bool accepted(int ch, int char_class) {
    switch (char_class) {
    case FIELD_LETTERS: return ch == ' ' || (ch >= 58 && ch <= 122);
    case FIELD_DIGITS: return (ch >= '0' && ch <= '9') || ch == '-';
    default: return ch >= 32 && ch <= 127;
    }
}

int ending_code(int key) {
    switch (key) {
    case K_ENTER: return EDIT_ENTER;
    case K_ESC: return EDIT_ESC;
    case K_TAB:
    case K_UP:
    case K_DOWN:
    case K_F1:
    case K_CTRL_D:
    case K_CTRL_P:
    case K_CTRL_W: return key;
    default: return 1;  // not an ending key
    }
}

// The screen state of one line_edit call.
struct Editor {
    char* work;
    int width;
    int length;
    int pos;
    int col0;  // 0-based screen column of the first cell
    int row0;

    void show_text() const { screen_puts(col0, row0, BRIGHTWHITE, BLUE, work); }
    void show_cell(int p, char ch) const {
        const char text[2] = {ch, '\0'};
        screen_puts(col0 + p, row0, BRIGHTWHITE, BLUE, text);
    }
    void place_cursor() const { cursor_goto(col0 + pos, row0); }
    void to_end() {
        pos = length >= width ? width - 1 : length;
        place_cursor();
    }
};

}  // namespace

int line_edit(int col, int row, int width, char* buffer, int char_class) {
    assert(buffer != nullptr && width >= 1 && width <= FIELD_MAX_WIDTH);
    char* work = static_cast<char*>(dos_alloc(WORK_BYTES));
    if (work == nullptr) return EDIT_NO_MEMORY;
    std::memset(work, 0, WORK_BYTES);
    cursor_show(1);
    std::strncpy(work, buffer, width);
    work[width] = '\0';
    Editor ed{work, width, static_cast<int>(std::strlen(work)), 0, col - 1, row - 1};
    ed.show_text();
    ed.to_end();

    for (;;) {
        const int key = key_get();
        const int code = ending_code(key);
        if (code != 1) {
            std::strcpy(buffer, work);
            dos_free(work);
            if (code != EDIT_F1) cursor_show(0);
            return code;
        }
        switch (key) {
        case K_RIGHT:
            if (ed.pos < ed.length && ed.pos < width - 1) ++ed.pos;
            break;
        case K_LEFT:
            if (ed.pos == 0) sound_error_beep();
            else --ed.pos;
            break;
        case K_HOME: ed.pos = 0; break;
        case K_END:
            if (ed.pos >= width - 1) sound_error_beep();
            else if (ed.pos != ed.length) ed.to_end();
            break;
        case K_DEL:
            for (int p = 0; p < width; ++p) ed.show_cell(p, '_');
            std::memset(work, 0, WORK_BYTES);
            buffer[0] = '\0';
            ed.length = 0;
            ed.pos = 0;
            break;
        case K_BACKSPACE:
            if (ed.pos == 0) {
                if (ed.length == 0) sound_error_beep();
            } else if (ed.pos == width - 1 && ed.pos < ed.length) {
                // A character on the last cell: it goes, the cursor stays.
                work[ed.pos] = '\0';
                ed.length = ed.pos;
                ed.show_cell(ed.pos, '_');
            } else if (ed.pos >= ed.length) {
                // At the end of the text: the character before goes.
                --ed.length;
                work[ed.length] = '\0';
                --ed.pos;
                ed.show_cell(ed.pos, '_');
            } else {
                // Inside the text: the character under the cursor goes and
                // the rest closes up.
                char* rest = static_cast<char*>(dos_alloc(WORK_BYTES));
                if (rest == nullptr) {
                    dos_free(work);
                    return EDIT_NO_MEMORY;
                }
                std::strcpy(rest, work + ed.pos + 1);
                std::strcpy(work + ed.pos, rest);
                dos_free(rest);
                --ed.length;
                ed.show_text();
                ed.show_cell(ed.length, '_');
                --ed.pos;
            }
            break;
        default:
            if (key >= 32 && key <= 127) {
                int ch = key;
                if (ed.pos == 0 && char_class != FIELD_AS_TYPED && std::islower(ch)) ch = std::toupper(ch);
                if (!accepted(ch, char_class)) {
                    sound_error_beep();
                    break;
                }
                work[ed.pos] = static_cast<char>(ch);
                if (ed.pos == ed.length) ++ed.length;
                ed.show_cell(ed.pos, static_cast<char>(ch));
                if (ed.pos < width - 1) ++ed.pos;
            }
            break;
        }
        ed.place_cursor();
    }
}

int field_input(int row, int col, int width, char* buffer, int char_class, int index, int style) {
    assert(width >= 1 && width <= FIELD_MAX_WIDTH);
    static const char underscores[] = "_____________________________________________________________________";
    static const char dots[] = ".....................................................................";
    static const char blanks[] = "                                                                     ";
    static_assert(sizeof underscores == WORK_BYTES && sizeof dots == WORK_BYTES && sizeof blanks == WORK_BYTES);
    if (style == FIELD_TITLE_STYLE)
        screen_printf(col, row, TEMPLATE_FG, TEMPLATE_BG, "[%.*s^%.*s]", 15, underscores, 14, underscores);
    else screen_printf(col, row, TEMPLATE_FG, TEMPLATE_BG, "[%.*s]", width, underscores);
    const int code = line_edit(col + 2, row + 1, width, buffer, char_class);
    screen_printf(col, row, BLUE, BRIGHTWHITE, " %.*s ", width, code == EDIT_ENTER ? dots : blanks);
    screen_printf(col + 1, row, BLUE, BRIGHTWHITE, "%s", buffer);
    switch (code) {
    case EDIT_ENTER: return index + 1;
    case EDIT_TAB:
    case EDIT_DOWN: return index >= FORM_FIELDS - 1 ? 0 : index + 1;
    case EDIT_UP: return index <= 0 ? FORM_FIELDS - 1 : index - 1;
    case EDIT_CTRL_D:
    case EDIT_CTRL_P:
    case EDIT_CTRL_W:
    case EDIT_ESC:
    case EDIT_F1: return code;
    default: return index;
    }
}
