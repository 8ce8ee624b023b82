// The terminal front-end: shows the PC's text screen on a Unicode terminal
// through ncursesw and turns what the terminal sends into BIOS key words.
// This is the one file that includes ncurses.
//
// Only cells that changed since the last update are handed to ncurses, which
// sends the terminal no more than the difference.  A terminal smaller than the
// PC's screen gets a message instead until it is enlarged.
#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/internal.h"
#include "platform/keyboard.h"
#include "platform/video.h"

const uint16_t* video_visible_page(int* columns, int* rows);  // video.cpp
void terminal_hangup();
void terminal_redraw_all();

namespace {

SCREEN* g_screen = nullptr;
bool g_active = false;  // curses owns the terminal
bool g_dead = false;    // the terminal is gone: nothing more is written
bool g_full_redraw = true;
bool g_too_small = false;
int g_colours = 0;      // colours the terminal has (0: none)
uint64_t g_last_bell_ms = 0;

// What the terminal shows now, cell by cell (character | attribute << 8), with
// the blink and mono state they were drawn under.
std::array<uint16_t, 132 * 60> g_shown{};
bool g_shown_blink = true;
bool g_shown_mono = false;
int g_shown_cursor = -1;  // row * 256 + col, -1: hidden

// CGA colour number to the curses colour number.
constexpr int CURSES_OF_CGA[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                  COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

int pair_for(int fg, int bg) {
    int pair = alloc_pair(fg, bg);
    return pair < 0 ? 0 : pair;
}

// The curses attributes and colour pair of a PC attribute byte.
void style_of(uint8_t attribute, bool blink, bool mono, attr_t* attrs, int* pair) {
    *attrs = A_NORMAL;
    if (mono) {
        // The monochrome adapter knows normal, reverse, underline and invisible,
        // each optionally bright.
        const int fg = attribute & 7, bg = (attribute >> 4) & 7;
        if (attribute & 0x08) *attrs |= A_BOLD;
        if (blink && (attribute & 0x80)) *attrs |= A_BLINK;
        if (fg == 0 && bg == 7) *attrs |= A_REVERSE;
        else if (fg == 0 && bg == 0) *attrs |= A_INVIS;
        else if (fg == 1 && bg == 0) *attrs |= A_UNDERLINE;
        *pair = 0;
        return;
    }
    int fg = attribute & 15;
    int bg = (attribute >> 4) & 15;
    if (blink) {
        if (bg & 8) *attrs |= A_BLINK;
        bg &= 7;
    }
    if (g_colours >= 16) {
        *pair = pair_for(CURSES_OF_CGA[fg & 7] + (fg & 8), CURSES_OF_CGA[bg & 7] + (bg & 8));
    } else if (g_colours >= 8) {
        // Eight colours: bright foregrounds become bold, bright backgrounds dark.
        if (fg & 8) *attrs |= A_BOLD;
        *pair = pair_for(CURSES_OF_CGA[fg & 7], CURSES_OF_CGA[bg & 7]);
    } else {
        *pair = 0;
        if (bg != 0 && (bg & 7) != 0) *attrs |= A_REVERSE;
        if (fg & 8) *attrs |= A_BOLD;
    }
}

void draw_cell(int row, int col, uint16_t cell, bool blink, bool mono) {
    attr_t attrs;
    int pair;
    style_of(static_cast<uint8_t>(cell >> 8), blink, mono, &attrs, &pair);
    wchar_t text[2] = {static_cast<wchar_t>(CP437_TO_UNICODE[cell & 0xFF]), 0};
    cchar_t cc;
    setcchar(&cc, text, attrs, 0, &pair);
    mvwadd_wch(stdscr, row, col, &cc);
}

void show_too_small(int columns, int rows) {
    werase(stdscr);
    char needed[64], now[64];
    std::snprintf(needed, sizeof needed, "Needs %d x %d characters,", columns, rows);
    std::snprintf(now, sizeof now, "this terminal has %d x %d.", COLS, LINES);
    const char* lines[] = {needed, now, "Please enlarge it."};
    for (int i = 0; i < 3 && i < LINES; ++i) mvwaddnstr(stdscr, i, 0, lines[i], COLS);
    wnoutrefresh(stdscr);
    doupdate();
}

// Keys curses decodes, as BIOS words.  Terminals cannot send Ctrl+digit,
// Alt+function keys, SysRq or Ctrl-Break; Ctrl-C stands for Ctrl-Break.
struct KeyMapping {
    int curses_key;
    uint16_t key_word;
};
constexpr KeyMapping CURSES_KEYS[] = {
    {KEY_UP, KEY_WORD_UP},       {KEY_DOWN, KEY_WORD_DOWN},     {KEY_LEFT, KEY_WORD_LEFT},
    {KEY_RIGHT, KEY_WORD_RIGHT}, {KEY_HOME, KEY_WORD_HOME},     {KEY_END, KEY_WORD_END},
    {KEY_LL, KEY_WORD_END},      {KEY_PPAGE, KEY_WORD_PGUP},    {KEY_NPAGE, KEY_WORD_PGDN},
    {KEY_IC, KEY_WORD_INS},      {KEY_DC, KEY_WORD_DEL},        {KEY_BACKSPACE, KEY_WORD_BACKSPACE},
    {KEY_ENTER, KEY_WORD_ENTER}, {KEY_BTAB, KEY_WORD_SHIFT_TAB}, {KEY_A1, KEY_WORD_HOME},
    {KEY_A3, KEY_WORD_PGUP},     {KEY_C1, KEY_WORD_END},        {KEY_C3, KEY_WORD_PGDN},
    {KEY_B2, 0x4C00},
};

// Extended names of Ctrl+cursor keys in the terminfo database.
struct NamedKey {
    const char* name;
    uint16_t key_word;
};
constexpr NamedKey NAMED_KEYS[] = {
    {"kLFT5", KEY_WORD_CTRL_LEFT}, {"kRIT5", KEY_WORD_CTRL_RIGHT}, {"kHOM5", KEY_WORD_CTRL_HOME},
    {"kEND5", KEY_WORD_CTRL_END},  {"kPRV5", KEY_WORD_CTRL_PGUP},  {"kNXT5", KEY_WORD_CTRL_PGDN},
    {"kUP5", 0x8D00},              {"kDN5", 0x9100},
};

int key_word_of_function(int key) {
    for (const KeyMapping& m : CURSES_KEYS)
        if (m.curses_key == key) return m.key_word;
    if (key >= KEY_F(1) && key <= KEY_F(10)) return (0x3B + key - KEY_F(1)) << 8;
    if (key == KEY_F(11)) return 0x8500;
    if (key == KEY_F(12)) return 0x8600;
    if (key >= KEY_F(13) && key <= KEY_F(22)) return (0x54 + key - KEY_F(13)) << 8;  // Shift+F1..F10
    if (key >= KEY_F(25) && key <= KEY_F(34)) return (0x5E + key - KEY_F(25)) << 8;  // Ctrl+F1..F10
    const char* name = keyname(key);
    if (name)
        for (const NamedKey& k : NAMED_KEYS)
            if (std::strcmp(name, k.name) == 0) return k.key_word;
    return -1;
}

int key_word_of_char(wint_t ch) {
    if (ch == 0x0A) return 0x1C0A;
    if (ch == 0x7F) return KEY_WORD_BACKSPACE;
    if (ch < 0x80) {
        int word = key_word_for_char(static_cast<int>(ch));
        return word ? word : -1;
    }
    int code = cp437_from_unicode(static_cast<char32_t>(ch));
    return code < 0 ? -1 : code;  // typed with Alt+keypad on a PC: scan code 0
}

// True when standard input is gone (end of file or hang-up).
bool input_gone() {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    if (p.revents & POLLIN) {
        int waiting = 0;
        if (ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting == 0) return true;
    }
    return false;
}

}  // namespace

bool terminal_start_on(FILE* out, FILE* in) {
    std::setlocale(LC_ALL, "");
    g_screen = newterm(nullptr, out, in);
    if (!g_screen) {
        std::fprintf(stderr, "zorbel: this terminal (TERM=%s) cannot be used\n",
                     std::getenv("TERM") ? std::getenv("TERM") : "");
        return false;
    }
    set_term(g_screen);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    set_escdelay(25);
    leaveok(stdscr, FALSE);
    if (has_colors()) {
        start_color();
        g_colours = COLORS;
    }
    g_active = true;
    g_full_redraw = true;
    return true;
}

bool terminal_start() { return terminal_start_on(stdout, stdin); }

void terminal_present() {
    if (!g_active || g_dead) return;
    int columns = 0, rows = 0;
    const uint16_t* page = video_visible_page(&columns, &rows);
    if (LINES < rows || COLS < columns) {
        if (!g_too_small || g_full_redraw) show_too_small(columns, rows);
        g_too_small = true;
        g_full_redraw = false;
        return;
    }
    if (g_too_small) {
        g_too_small = false;
        g_full_redraw = true;
        werase(stdscr);
    }
    const bool blink = video_blink_enabled();
    const bool mono = video_mono();
    if (blink != g_shown_blink || mono != g_shown_mono) g_full_redraw = true;
    bool changed = false;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < columns; ++col) {
            size_t i = static_cast<size_t>(row * columns + col);
            uint16_t cell = page ? page[i] : 0x0720;
            if (!g_full_redraw && g_shown[i] == cell) continue;
            g_shown[i] = cell;
            draw_cell(row, col, cell, blink, mono);
            changed = true;
        }
    }
    g_shown_blink = blink;
    g_shown_mono = mono;
    g_full_redraw = false;

    const BiosData& bios = bios_data();
    const bool visible = (bios.cursor_start & 0x20) == 0 && bios.cursor_start <= bios.cursor_end;
    const int pos = bios.cursor_pos[bios.active_page & 7];
    const int cursor = visible ? ((pos >> 8) & 0xFF) * 256 + (pos & 0xFF) : -1;
    if (cursor != g_shown_cursor || changed) {
        if (cursor >= 0) {
            wmove(stdscr, cursor >> 8, cursor & 0xFF);
            curs_set(bios.cursor_start <= 2 ? 2 : 1);
        } else {
            curs_set(0);
        }
        g_shown_cursor = cursor;
        changed = true;
    }
    if (changed) {
        wnoutrefresh(stdscr);
        doupdate();
    }
}

int terminal_poll_key(uint32_t wait_ms) {
    if (!g_active || g_dead) return -1;
    for (;;) {
        wtimeout(stdscr, 0);
        wint_t ch = 0;
        int kind = wget_wch(stdscr, &ch);
        if (kind == ERR) {
            if (wait_ms == 0) return -1;
            struct pollfd p = {STDIN_FILENO, POLLIN, 0};
            int ready = poll(&p, 1, static_cast<int>(wait_ms));
            wait_ms = 0;
            if (ready <= 0) return -1;
            if (input_gone()) {
                terminal_hangup();
                platform_request_exit(128 + SIGHUP);
                return -1;
            }
            continue;
        }
        if (kind == KEY_CODE_YES) {
            if (ch == KEY_RESIZE) {
                g_full_redraw = true;
                clearok(curscr, TRUE);
                terminal_present();
                continue;
            }
            int word = key_word_of_function(static_cast<int>(ch));
            if (word >= 0) return word;
            continue;
        }
        if (ch == 3) {  // Ctrl-C: to the program's handler, never a key
            platform_ctrl_c_pressed();
            continue;
        }
        if (ch == 0x1B) {
            // A lone Esc, or Alt+key: the terminal sends ESC and the key at once.
            wint_t next = 0;
            wtimeout(stdscr, 0);
            int next_kind = wget_wch(stdscr, &next);
            if (next_kind == OK) {
                int alt = next < 0x80 ? key_word_for_alt(static_cast<int>(next)) : 0;
                if (alt) return alt;
                unget_wch(next);
            } else if (next_kind == KEY_CODE_YES) {
                ungetch(static_cast<int>(next));  // a function key after Esc: both are kept
            }
            return KEY_WORD_ESC;
        }
        int word = key_word_of_char(ch);
        if (word >= 0) return word;
    }
}

void terminal_bell() {
    if (!g_active || g_dead) return;
    // The error beep is two tones; one bell for both.
    uint64_t now_ms = platform_elapsed_ms();
    if (g_last_bell_ms != 0 && now_ms - g_last_bell_ms < 250) return;
    g_last_bell_ms = now_ms;
    beep();
}

void terminal_shutdown() {
    if (!g_active) return;
    g_active = false;
    if (g_dead) return;
    curs_set(1);
    endwin();
}

void terminal_suspend() {
    if (!g_active || g_dead) {
        raise(SIGSTOP);
        return;
    }
    endwin();
    raise(SIGSTOP);
    // Continued: take the terminal again and draw everything anew.
    terminal_redraw_all();
    terminal_present();
}

void terminal_hangup() { g_dead = true; }

// A child takes the terminal: the screen as it stands is left on the plain
// terminal as text (so what the program printed last stays in view), the
// cursor where it was, and curses lets go.
void terminal_release() {
    if (!g_active || g_dead) return;
    terminal_present();
    int columns = 0, rows = 0;
    const uint16_t* page = video_visible_page(&columns, &rows);
    const BiosData& bios = bios_data();
    const int pos = bios.cursor_pos[bios.active_page & 7];
    const int cursor_row = std::min((pos >> 8) & 0xFF, rows - 1);
    const int cursor_col = pos & 0xFF;
    endwin();
    if (const char* clear = tigetstr("clear"); clear && clear != reinterpret_cast<char*>(-1)) putp(clear);
    std::string text;
    for (int row = 0; page && row <= cursor_row; ++row) {
        std::string line;
        for (int col = 0; col < columns; ++col)
            utf8_append(line, CP437_TO_UNICODE[page[row * columns + col] & 0xFF]);
        if (row == cursor_row) {
            text += std::string(line, 0, std::min(line.size(), static_cast<size_t>(cursor_col)));
            break;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\r\n";
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// The child has ended: curses takes the terminal again and draws every cell.
void terminal_reclaim() {
    if (!g_active || g_dead) return;
    terminal_redraw_all();
    terminal_present();
}

void terminal_redraw_all() {
    if (!g_active || g_dead) return;
    g_full_redraw = true;
    clearok(curscr, TRUE);
}
