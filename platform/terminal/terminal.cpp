// The terminal front-end: shows the PC's text screen on a Unicode terminal
// and turns what the terminal sends into BIOS key words.  This is the one
// file that includes ncurses.
//
// Design notes
// 1. Output is written here, not by curses: the terminal's capabilities come
//    from the terminfo database, and only cells that changed since the last
//    update are sent, with the shortest cursor move and only the attribute
//    changes needed.  The pen (colours and modes) stays as it is between
//    updates, so a typed character costs its byte and little else.  A
//    repaint clears to the commonest background and sends runs of one plain
//    character with the terminal's repeat capability where it has one
//    (multiplexers repeat no other character).
// 2. Input is decoded by curses, whose own output goes to /dev/null.  The
//    common alternative sequences of the cursor, editing and first function
//    keys are added to whatever the terminfo entry lists, since terminals
//    inside multiplexers often send another form than TERM describes.
// 3. One routine gives the terminal back (terminal_restore): on the way out,
//    after a hang-up, on a fatal signal and when the program is suspended.
//    It is async-signal-safe, writes without ever blocking for long and
//    ignores SIGTTOU meanwhile, so a program already moved to the background
//    is not stopped halfway.
// 4. A terminal smaller than the PC's screen gets a message instead; keys
//    typed meanwhile are dropped, since the user cannot see what they would
//    act on.
#include "platform/terminal/terminal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <curses.h>

#include "platform/dos/cp437.h"
#include "platform/host/internal.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/video.h"

void terminal_hangup();
void terminal_redraw_all();
void terminal_restore();

namespace {

// ---- terminal capabilities --------------------------------------------------

struct Caps {
    std::string cup, cuf, sgr0, bold, blink, rev, smul, setaf, setab;
    std::string civis, cnorm, cvvis, smcup, rmcup, clear, rep_suffix;
    std::string smacs, rmacs;
    std::array<char, 128> acs{};  // the terminal's character of each line-drawing letter, 0: none
    bool bce = false;
    bool xenl = false;
    int tab_width = 0;  // tab stops every so many columns, 0: no tabs
    int colours = 0;
};
// Everything the front-end keeps between calls, in one place.  The members
// the signal handlers write are volatile sig_atomic_t.
constexpr int MAX_CELLS = 132 * 60;
struct TerminalState {
    Caps caps;
    // The connection.
    SCREEN* screen = nullptr;
    FILE* curses_out = nullptr;  // /dev/null: curses decodes keys, this file draws
    int out_fd = -1;
    int in_fd = -1;
    bool active = false;                 // the program owns the terminal
    volatile sig_atomic_t dead = 0;      // the terminal is gone: nothing more is written
    volatile sig_atomic_t restored = 1;  // the terminal is in the modes it was found in
    volatile sig_atomic_t winch = 0;
    // The terminal's own title was saved on its title stack before the
    // program set one (which diskette is in which changer drive).
    volatile sig_atomic_t title_saved = 0;
    std::string title;
    struct termios found_modes {};
    struct termios program_modes {};
    bool have_modes = false;
    // What terminal_restore sends, prepared at start: it runs in signal handlers.
    char leave[256] = {};
    size_t leave_length = 0;
    // A child's screen is in view (below); what terminal_restore sends then:
    // the normal screen is already there, so it is not switched back to.
    volatile sig_atomic_t kept = 0;
    char leave_kept[128] = {};
    size_t leave_kept_length = 0;
    uint64_t last_bell_ms = 0;
    std::string out;  // bytes of the update being built
    // What the terminal shows.
    std::array<uint32_t, MAX_CELLS> shown{};
    bool full_redraw = true;
    bool too_small = false;
    bool shown_blink = true;
    bool shown_mono = false;
    int term_rows = 25, term_cols = 80;
    int row = -1, col = -1;  // where the terminal's cursor is, -1: not known
    Pen pen;
    bool pen_known = false;
    int cursor_state = -1;  // 0 hidden, 1 normal, 2 block; -1 not known
    int cursor_at = -1;     // row * 256 + col the cursor was left at
    // A child's screen left in view (below).
    std::vector<uint16_t> kept_page;  // the program's page when the child's screen was kept
    bool kept_blink = true, kept_mono = false;
};
TerminalState g_terminal;

std::string cap_string(const char* name) {
    char* s = tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return s;
}

std::string cap_format(const std::string& format, long a, long b = 0) {
    if (format.empty()) return {};
    const char* s = tiparm(format.c_str(), a, b);
    return s ? s : std::string();
}

void read_caps() {
    Caps c;
    c.cup = cap_string("cup");
    c.cuf = cap_string("cuf");
    c.sgr0 = cap_string("sgr0");
    c.bold = cap_string("bold");
    c.blink = cap_string("blink");
    c.rev = cap_string("rev");
    c.smul = cap_string("smul");
    c.setaf = cap_string("setaf");
    c.setab = cap_string("setab");
    c.civis = cap_string("civis");
    c.cnorm = cap_string("cnorm");
    c.cvvis = cap_string("cvvis");
    c.smcup = cap_string("smcup");
    c.rmcup = cap_string("rmcup");
    c.clear = cap_string("clear");
    // The repeat capability prints its character with %c, which cannot carry
    // a UTF-8 character: the character is sent by hand and only the repeat
    // sequence that follows it comes from the capability.
    const std::string rep = cap_string("rep");
    if (rep.rfind("%p1%c", 0) == 0) c.rep_suffix = rep.substr(5);
    // Line drawing through the alternate character set, where the terminal
    // keeps it in UTF-8 (U8#1 says it does not).
    if (tigetnum(const_cast<char*>("U8")) != 1) {
        c.smacs = cap_string("smacs");
        c.rmacs = cap_string("rmacs");
        const std::string acsc = cap_string("acsc");
        for (size_t i = 0; i + 1 < acsc.size(); i += 2)
            if (static_cast<unsigned char>(acsc[i]) < 128) c.acs[static_cast<unsigned char>(acsc[i])] = acsc[i + 1];
    }
    if (cap_string("ht") == "\t" && tigetnum(const_cast<char*>("it")) > 0)
        c.tab_width = tigetnum(const_cast<char*>("it"));
    c.bce = tigetflag(const_cast<char*>("bce")) > 0;
    c.xenl = tigetflag(const_cast<char*>("xenl")) > 0;
    const int colours = tigetnum(const_cast<char*>("colors"));
    c.colours = (colours > 0 && !c.setaf.empty() && !c.setab.empty()) ? colours : 0;
    g_terminal.caps = c;
}

// ---- the connection ------------------------------------------------------------

// The terminal's own title is saved on its title stack before the program
// sets one, and every way of giving the terminal back restores it.
constexpr char TITLE_SAVE[] = "\033[22;0t";
constexpr char TITLE_RESTORE[] = "\033[23;0t";

extern "C" void on_window_change(int) { g_terminal.winch = 1; }

// Writes without waiting more than a moment for the terminal; gives up
// quietly when it cannot take the bytes.  Async-signal-safe.
void write_without_blocking(const char* bytes, size_t length) {
    for (int attempts = 0; length > 0 && attempts < 16; ++attempts) {
        struct pollfd p = {g_terminal.out_fd, POLLOUT, 0};
        if (poll(&p, 1, 100) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return;
        ssize_t n = write(g_terminal.out_fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

void flush_out() {
    size_t done = 0;
    while (done < g_terminal.out.size() && !g_terminal.dead) {
        ssize_t n = write(g_terminal.out_fd, g_terminal.out.data() + done, g_terminal.out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                struct pollfd p = {g_terminal.out_fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            g_terminal.dead = 1;  // the terminal is gone
            break;
        }
        done += static_cast<size_t>(n);
    }
    g_terminal.out.clear();
}

void set_program_modes() {
    if (!g_terminal.have_modes) return;
    tcsetattr(g_terminal.out_fd, TCSANOW, &g_terminal.program_modes);
}

// ---- what the terminal shows -----------------------------------------------------

constexpr uint32_t UNKNOWN_CELL = 0x10000;  // never a cell value

// CGA colour number to the ANSI colour number.
constexpr int ANSI_OF_CGA[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool is_blank(uint8_t ch) { return ch == ' ' || ch == 0 || ch == 0xFF; }

}  // namespace

// How a PC attribute looks on this terminal.  The monochrome display knows
// normal, bright, underline, reverse and blink.  Dark text on a dark
// background (what a colour pair becomes once every dark colour is black,
// such as black on cyan) is shown in reverse rather than concealed, and
// shadow blocks drawn black on black become a light shade, so that every
// pair the program draws stays readable.
Pen terminal_style_of(uint8_t attribute, uint8_t ch, bool blink, bool mono, int colours, uint8_t* shown_ch) {
    Pen pen;
    *shown_ch = ch;
    const int fg = attribute & 15;
    int bg = (attribute >> 4) & 15;
    if (blink) {
        pen.blink = (bg & 8) != 0;
        bg &= 7;
    }
    if (mono) {
        pen.bold = (fg & 8) != 0;
        const int fg3 = fg & 7, bg3 = bg & 7;
        if (fg3 == 0 && bg3 == 0 && (ch == 0xDB || (ch >= 0xB0 && ch <= 0xB2))) {
            *shown_ch = 0xB0;
        } else if (fg3 == 0 && !(bg3 == 0 && is_blank(ch))) {
            pen.reverse = true;
        } else if (fg3 == 1 && bg3 == 0) {
            pen.underline = true;
        }
        return pen;
    }
    if (ch == 0xDB && (colours >= 16 || (colours >= 8 && fg < 8))) {
        // A full block is a blank in its colour, which fonts draw without gaps.
        *shown_ch = ' ';
        pen.fg = pen.bg = ANSI_OF_CGA[fg & 7] + (fg & 8);
    } else if (colours >= 16) {
        pen.fg = ANSI_OF_CGA[fg & 7] + (fg & 8);
        pen.bg = ANSI_OF_CGA[bg & 7] + (bg & 8);
    } else if (colours >= 8) {
        // Eight colours: bright foregrounds become bold, bright backgrounds dark.
        pen.bold = (fg & 8) != 0;
        pen.fg = ANSI_OF_CGA[fg & 7];
        pen.bg = ANSI_OF_CGA[bg & 7];
    } else {
        pen.reverse = (bg & 7) != 0;
        pen.bold = (fg & 8) != 0;
    }
    return pen;
}

namespace {

// Appends an attribute sequence, merged into the one before it when both
// are ECMA-48 SGR sequences ("\E[1m" and "\E[44m" become "\E[1;44m").
void append_sgr(std::string* out, const std::string& sgr, bool* mergeable) {
    const bool plain = sgr.size() >= 3 && sgr[0] == '\x1b' && sgr[1] == '[' && sgr.back() == 'm' &&
                       sgr.find_first_not_of("0123456789;", 2) == sgr.size() - 1;
    if (plain && *mergeable && sgr.size() > 3) {
        out->pop_back();  // the 'm'
        *out += ';';
        out->append(sgr, 2, std::string::npos);
        return;
    }
    *out += sgr;
    *mergeable = plain && sgr.size() > 3;
}

void pen_to(const Pen& want) {
    if (g_terminal.pen_known && g_terminal.pen == want) return;
    const bool reset = !g_terminal.pen_known || (g_terminal.pen.bold && !want.bold) ||
                       (g_terminal.pen.blink && !want.blink) || (g_terminal.pen.reverse && !want.reverse) ||
                       (g_terminal.pen.underline && !want.underline) || (want.fg < 0 && g_terminal.pen.fg >= 0) ||
                       (want.bg < 0 && g_terminal.pen.bg >= 0);
    bool mergeable = false;
    if (reset) {
        g_terminal.out += g_terminal.caps.sgr0;
        g_terminal.pen = Pen{};
        g_terminal.pen_known = true;
    }
    if (want.bold && !g_terminal.pen.bold) append_sgr(&g_terminal.out, g_terminal.caps.bold, &mergeable);
    if (want.blink && !g_terminal.pen.blink) append_sgr(&g_terminal.out, g_terminal.caps.blink, &mergeable);
    if (want.reverse && !g_terminal.pen.reverse) append_sgr(&g_terminal.out, g_terminal.caps.rev, &mergeable);
    if (want.underline && !g_terminal.pen.underline) append_sgr(&g_terminal.out, g_terminal.caps.smul, &mergeable);
    if (want.fg >= 0 && want.fg != g_terminal.pen.fg)
        append_sgr(&g_terminal.out, cap_format(g_terminal.caps.setaf, want.fg), &mergeable);
    if (want.bg >= 0 && want.bg != g_terminal.pen.bg)
        append_sgr(&g_terminal.out, cap_format(g_terminal.caps.setab, want.bg), &mergeable);
    g_terminal.pen = want;
}

std::string utf8_of(uint8_t ch) {
    std::string s;
    utf8_append(s, ch == 0 ? U' ' : CP437_TO_UNICODE[ch]);
    return s;
}

// What a cell looks like, for comparing cells: in colour, a blank shows its
// background only, whatever its foreground.
uint32_t visual(uint16_t cell, bool blink, bool mono) {
    const uint8_t ch = static_cast<uint8_t>(cell);
    const int attribute = cell >> 8;
    if (mono || g_terminal.caps.colours < 8) return cell;
    if (ch == 0xDB && (g_terminal.caps.colours >= 16 || (attribute & 8) == 0))
        return static_cast<uint32_t>((attribute & 15) << 12 | ' ');  // a blank in the block's colour
    if (!is_blank(ch)) return cell;
    const int background_mask = (blink || g_terminal.caps.colours < 16) ? 0x70 : 0xF0;
    return static_cast<uint32_t>((attribute & background_mask) << 8 | ' ');
}

// The terminal shows at (row, col) what `cell` would show.
bool shows(int index, uint16_t cell, bool blink, bool mono) {
    return g_terminal.shown[static_cast<size_t>(index)] == visual(cell, blink, mono);
}

// Moves the cursor to (row, col) the shortest way: an absolute move, a move
// to the right, or the cells in between sent again when they are plain
// characters in the current pen.
// The cells [from, to) of a row sent again, when each is a plain character
// the terminal already shows and the current pen draws it alike (a blank
// needs only the same background); false otherwise.
bool send_again(int row, int from, int to, const uint16_t* page, int columns, bool blink, bool mono, std::string* out) {
    for (int c = from; c < to; ++c) {
        const int i = row * columns + c;
        const uint16_t cell = page[i];
        uint8_t ch;
        const Pen pen = terminal_style_of(static_cast<uint8_t>(cell >> 8), static_cast<uint8_t>(cell), blink, mono,
                                          g_terminal.caps.colours, &ch);
        if (!shows(i, cell, blink, mono) || !g_terminal.pen_known || ch < 0x20 || ch >= 0x7F) return false;
        const bool alike =
            pen == g_terminal.pen || (ch == ' ' && pen.bg == g_terminal.pen.bg && !pen.reverse &&
                                      !g_terminal.pen.reverse && !pen.underline && !g_terminal.pen.underline);
        if (!alike) return false;
        *out += static_cast<char>(ch);
    }
    return true;
}

// Moves the cursor to (row, col) the shortest way: an absolute move, a
// carriage return (and line feed), a move to the right, tabs, or the cells
// in between sent again.
void move_to(int row, int col, const uint16_t* page, int columns, bool blink, bool mono) {
    if (g_terminal.row == row && g_terminal.col == col) return;
    std::string best = cap_format(g_terminal.caps.cup, row, col);
    auto consider = [&best](const std::string& way) {
        if (!way.empty() && way.size() < best.size()) best = way;
    };
    // Output is not translated: carriage return and line feed reach the start
    // of this or the next row, also from the pending wrap at the margin.
    if (col == 0 && g_terminal.row >= 0 && row == g_terminal.row + 1) consider("\r\n");
    if (col == 0 && g_terminal.row >= 0 && row == g_terminal.row) consider("\r");
    if (g_terminal.row == row && g_terminal.col >= 0 && g_terminal.col < g_terminal.term_cols && col > g_terminal.col) {
        consider(cap_format(g_terminal.caps.cuf, col - g_terminal.col));
        std::string again;
        if (col - g_terminal.col < static_cast<int>(best.size()) &&
            send_again(row, g_terminal.col, col, page, columns, blink, mono, &again))
            consider(again);
        if (g_terminal.caps.tab_width > 0) {
            std::string tabs;
            int at = g_terminal.col;
            while ((at / g_terminal.caps.tab_width + 1) * g_terminal.caps.tab_width <= col) {
                at = (at / g_terminal.caps.tab_width + 1) * g_terminal.caps.tab_width;
                tabs += '\t';
            }
            if (!tabs.empty() && (at == col || send_again(row, at, col, page, columns, blink, mono, &tabs)))
                consider(tabs);
        }
    }
    g_terminal.out += best;
    g_terminal.row = row;
    g_terminal.col = col;
}

// Cells were just written: the cursor moved on.  At the right margin it
// waits there for the next character on a terminal that defers the wrap;
// elsewhere where it is depends on the terminal.
void advance(int count) {
    g_terminal.col += count;
    if (g_terminal.col >= g_terminal.term_cols) {
        if (g_terminal.caps.xenl) g_terminal.col = g_terminal.term_cols;
        else g_terminal.row = g_terminal.col = -1;
    }
}

// The line-drawing letter that draws a CP437 box piece on this terminal, 0
// when it has none.
char acs_letter(uint8_t ch) {
    if (g_terminal.caps.smacs.empty() || g_terminal.caps.rmacs.empty()) return 0;
    struct Piece {
        uint8_t cp437;
        char letter;
    };
    static constexpr Piece PIECES[] = {{0xC4, 'q'}, {0xB3, 'x'}, {0xDA, 'l'}, {0xBF, 'k'}, {0xC0, 'm'},
                                       {0xD9, 'j'}, {0xC3, 't'}, {0xB4, 'u'}, {0xC2, 'w'}, {0xC1, 'v'},
                                       {0xC5, 'n'}, {0xDB, '0'}, {0xB1, 'a'}};
    for (const Piece& p : PIECES)
        if (p.cp437 == ch) return g_terminal.caps.acs[static_cast<unsigned char>(p.letter)];
    return 0;
}

void clear_screen(const uint16_t* page, int cells, bool blink, bool mono) {
    // The commonest blank decides the colour the screen is cleared to, where
    // clearing paints with the current background.
    std::array<int, 256> count{};
    for (int i = 0; i < cells; ++i)
        if (is_blank(static_cast<uint8_t>(page[i]))) ++count[visual(page[i], blink, mono) >> 8];
    int attribute = 0;
    for (int a = 1; a < 256; ++a)
        if (count[static_cast<size_t>(a)] > count[static_cast<size_t>(attribute)]) attribute = a;
    uint8_t ch;
    Pen pen = terminal_style_of(static_cast<uint8_t>(attribute), ' ', blink, mono, g_terminal.caps.colours, &ch);
    const bool plain = !pen.reverse && !pen.underline && !pen.blink;
    g_terminal.pen_known = false;
    if (plain && (g_terminal.caps.bce || (pen.fg < 0 && pen.bg < 0))) {
        pen_to(pen);
    } else {
        pen_to(Pen{});
        pen = Pen{};
    }
    g_terminal.out += g_terminal.caps.clear;
    g_terminal.row = g_terminal.col = 0;
    const uint32_t cleared = visual(static_cast<uint16_t>(attribute << 8 | ' '), blink, mono);
    uint8_t unused;
    const bool same =
        terminal_style_of(static_cast<uint8_t>(attribute), ' ', blink, mono, g_terminal.caps.colours, &unused) == pen;
    g_terminal.shown.fill(same ? cleared : UNKNOWN_CELL);
}

void show_too_small(int columns, int rows) {
    char needed[64], now[64];
    std::snprintf(needed, sizeof needed, "Needs %d x %d characters,", columns, rows);
    std::snprintf(now, sizeof now, "this terminal has %d x %d.", g_terminal.term_cols, g_terminal.term_rows);
    const char* lines[] = {needed, now, "Please enlarge it."};
    g_terminal.pen_known = false;
    pen_to(Pen{});
    g_terminal.out += g_terminal.caps.clear;
    for (int i = 0; i < 3 && i < g_terminal.term_rows; ++i) {
        g_terminal.out += cap_format(g_terminal.caps.cup, i, 0);
        g_terminal.out.append(lines[i],
                              std::min<size_t>(std::strlen(lines[i]), static_cast<size_t>(g_terminal.term_cols)));
    }
    g_terminal.row = g_terminal.col = -1;
    flush_out();
}

void read_window_size() {
    struct winsize size {};
    if (ioctl(g_terminal.out_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        g_terminal.term_rows = size.ws_row;
        g_terminal.term_cols = size.ws_col;
    }
}

void take_window_change() {
    if (!g_terminal.winch) return;
    g_terminal.winch = 0;
    read_window_size();
    g_terminal.full_redraw = true;
}

// ---- keys ---------------------------------------------------------------------------

// Keys curses decodes, as BIOS words.  Terminals cannot send Ctrl+digit,
// Alt+function keys, SysRq or Ctrl-Break; Ctrl-C stands for Ctrl-Break.
struct KeyMapping {
    int curses_key;
    uint16_t key_word;
};
constexpr KeyMapping CURSES_KEYS[] = {
    {KEY_UP, KEY_WORD_UP},
    {KEY_DOWN, KEY_WORD_DOWN},
    {KEY_LEFT, KEY_WORD_LEFT},
    {KEY_RIGHT, KEY_WORD_RIGHT},
    {KEY_HOME, KEY_WORD_HOME},
    {KEY_END, KEY_WORD_END},
    {KEY_LL, KEY_WORD_END},
    {KEY_PPAGE, KEY_WORD_PGUP},
    {KEY_NPAGE, KEY_WORD_PGDN},
    {KEY_IC, KEY_WORD_INS},
    {KEY_DC, KEY_WORD_DEL},
    {KEY_BACKSPACE, KEY_WORD_BACKSPACE},
    {KEY_ENTER, KEY_WORD_ENTER},
    {KEY_BTAB, KEY_WORD_SHIFT_TAB},
    {KEY_A1, KEY_WORD_HOME},
    {KEY_A3, KEY_WORD_PGUP},
    {KEY_C1, KEY_WORD_END},
    {KEY_C3, KEY_WORD_PGDN},
    {KEY_B2, 0x4C00},
};

// Sequences of the cursor, editing and first function keys that terminals
// send in one mode or another (normal and application cursor mode, the
// VT220 editing keypad, rxvt, the Linux console), accepted whatever the
// terminfo entry of TERM lists.
struct AlternativeKey {
    const char* sequence;
    int curses_key;
};
constexpr AlternativeKey ALTERNATIVE_KEYS[] = {
    {"\x1b[A", KEY_UP},     {"\x1bOA", KEY_UP},     {"\x1b[B", KEY_DOWN},   {"\x1bOB", KEY_DOWN},
    {"\x1b[C", KEY_RIGHT},  {"\x1bOC", KEY_RIGHT},  {"\x1b[D", KEY_LEFT},   {"\x1bOD", KEY_LEFT},
    {"\x1b[H", KEY_HOME},   {"\x1bOH", KEY_HOME},   {"\x1b[1~", KEY_HOME},  {"\x1b[7~", KEY_HOME},
    {"\x1b[F", KEY_END},    {"\x1bOF", KEY_END},    {"\x1b[4~", KEY_END},   {"\x1b[8~", KEY_END},
    {"\x1b[2~", KEY_IC},    {"\x1b[3~", KEY_DC},    {"\x1b[5~", KEY_PPAGE}, {"\x1b[6~", KEY_NPAGE},
    {"\x1bOP", KEY_F(1)},   {"\x1bOQ", KEY_F(2)},   {"\x1bOR", KEY_F(3)},   {"\x1bOS", KEY_F(4)},
    {"\x1b[11~", KEY_F(1)}, {"\x1b[12~", KEY_F(2)}, {"\x1b[13~", KEY_F(3)}, {"\x1b[14~", KEY_F(4)},
    {"\x1b[[A", KEY_F(1)},  {"\x1b[[B", KEY_F(2)},  {"\x1b[[C", KEY_F(3)},  {"\x1b[[D", KEY_F(4)},
    {"\x1b[[E", KEY_F(5)},
};

// Extended names of Ctrl+cursor keys in the terminfo database.
struct NamedKey {
    const char* name;
    uint16_t key_word;
};
constexpr NamedKey NAMED_KEYS[] = {
    {"kLFT5", KEY_WORD_CTRL_LEFT},
    {"kRIT5", KEY_WORD_CTRL_RIGHT},
    {"kHOM5", KEY_WORD_CTRL_HOME},
    {"kEND5", KEY_WORD_CTRL_END},
    {"kPRV5", KEY_WORD_CTRL_PGUP},
    {"kNXT5", KEY_WORD_CTRL_PGDN},
    {"kUP5", 0x8D00},
    {"kDN5", 0x9100},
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
    struct pollfd p = {g_terminal.in_fd, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    if (p.revents & POLLIN) {
        int waiting = 0;
        if (ioctl(g_terminal.in_fd, FIONREAD, &waiting) == 0 && waiting == 0) return true;
    }
    return false;
}

// The next key the terminal sent, as a BIOS word; -1 when none is waiting.
int decode_key() {
    for (;;) {
        wtimeout(stdscr, 0);
        wint_t ch = 0;
        const int kind = wget_wch(stdscr, &ch);
        if (kind == ERR) return -1;
        if (kind == KEY_CODE_YES) {
            const int word = key_word_of_function(static_cast<int>(ch));
            if (word >= 0) return word;
            continue;
        }
        if (ch == 3) {  // Ctrl-C: to the program's handler, never a key
            platform_ctrl_c_pressed();
            continue;
        }
        if (ch == 0x1A) {
            // Ctrl-Z: the whole job stops, as with the terminal's own Ctrl-Z.
            // The terminal is given back first: the user's shell writes its
            // prompt as soon as the parent has stopped.
            terminal_restore();
            kill(0, SIGTSTP);
            continue;
        }
        if (ch == 0x1B) {
            // A lone Esc, or Alt+key: the terminal sends ESC and the key at once.
            wint_t next = 0;
            const int next_kind = wget_wch(stdscr, &next);
            if (next_kind == OK) {
                const int alt = next < 0x80 ? key_word_for_alt(static_cast<int>(next)) : 0;
                if (alt) return alt;
                unget_wch(next);
            } else if (next_kind == KEY_CODE_YES) {
                ungetch(static_cast<int>(next));  // a function key after Esc: both are kept
            }
            return KEY_WORD_ESC;
        }
        const int word = key_word_of_char(ch);
        if (word >= 0) return word;
    }
}

// The leave sequence: pen reset, cursor shown, the normal screen back.
void prepare_leave_sequence() {
    std::string leave = g_terminal.caps.sgr0 + (g_terminal.caps.cnorm.empty() ? std::string() : g_terminal.caps.cnorm);
    if (!g_terminal.caps.rmcup.empty()) {
        leave += g_terminal.caps.rmcup;
    } else {
        leave += cap_format(g_terminal.caps.cup, g_terminal.term_rows - 1, 0) + "\r\n";
    }
    g_terminal.leave_length = std::min(leave.size(), sizeof g_terminal.leave);
    std::memcpy(g_terminal.leave, leave.data(), g_terminal.leave_length);
    const std::string kept = g_terminal.caps.sgr0 + g_terminal.caps.cnorm;
    g_terminal.leave_kept_length = std::min(kept.size(), sizeof g_terminal.leave_kept);
    std::memcpy(g_terminal.leave_kept, kept.data(), g_terminal.leave_kept_length);
}

// The program's title, the terminal's own saved first.
void send_title() {
    if (g_terminal.title.empty()) return;
    if (!g_terminal.title_saved) g_terminal.out += TITLE_SAVE;
    g_terminal.title_saved = 1;
    g_terminal.out += "\033]2;";
    for (char ch : g_terminal.title)
        g_terminal.out.push_back(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F ? '?' : ch);
    g_terminal.out += '\007';
}

// ---- a child's screen left in view -------------------------------------------------
// After a child program the terminal stays on the screen the child wrote
// to, in the program's input modes, as DOS left a child's output on the
// screen: the program's console text (its "Press any key ...") is written
// under it, and the first other change of the program's screen takes the
// terminal again and draws the screen whole.

void take_kept_snapshot() {
    int columns = 0, rows = 0;
    const uint16_t* page = video_visible_page(&columns, &rows);
    if (page) g_terminal.kept_page.assign(page, page + static_cast<size_t>(columns) * static_cast<size_t>(rows));
    else g_terminal.kept_page.clear();
    g_terminal.kept_blink = video_blink_enabled();
    g_terminal.kept_mono = video_mono();
}

bool kept_page_unchanged() {
    int columns = 0, rows = 0;
    const uint16_t* page = video_visible_page(&columns, &rows);
    if (video_blink_enabled() != g_terminal.kept_blink || video_mono() != g_terminal.kept_mono) return false;
    if (!page) return g_terminal.kept_page.empty();
    return g_terminal.kept_page.size() == static_cast<size_t>(columns) * static_cast<size_t>(rows) &&
           std::equal(g_terminal.kept_page.begin(), g_terminal.kept_page.end(), page);
}

// The BIOS cursor's shape: 0 hidden, 1 normal, 2 block.
int bios_cursor_state(int rows, int columns) {
    const BiosData& bios = bios_data();
    const bool visible = (bios.cursor_start & 0x20) == 0 && bios.cursor_start <= bios.cursor_end;
    const int pos = bios.cursor_pos[bios.active_page & 7];
    const int cursor_row = (pos >> 8) & 0xFF, cursor_col = pos & 0xFF;
    return visible && cursor_row < rows && cursor_col < columns ? (bios.cursor_start <= 2 ? 2 : 1) : 0;
}

void show_cursor_state(int state) {
    if (state == g_terminal.cursor_state) return;
    const std::string& shape = state == 0                                     ? g_terminal.caps.civis
                               : state == 2 && !g_terminal.caps.cvvis.empty() ? g_terminal.caps.cvvis
                                                                              : g_terminal.caps.cnorm;
    g_terminal.out += shape;
    g_terminal.cursor_state = state;
}

void enter_screen() {
    g_terminal.kept = 0;
    set_program_modes();
    g_terminal.out += g_terminal.caps.smcup;
    send_title();
    flush_out();
    g_terminal.restored = 0;
    g_terminal.full_redraw = true;
    g_terminal.pen_known = false;
    g_terminal.row = g_terminal.col = -1;
    g_terminal.cursor_state = -1;
    g_terminal.cursor_at = -1;
}

}  // namespace

// The message for a terminal the program cannot draw on, the same whether
// TERM is unset, unknown or names a terminal without cursor addressing.
void terminal_refuse(const char* term) {
    std::fprintf(stderr,
                 "zorbel: this terminal (TERM=%s) cannot be used: it needs a terminal that can place the "
                 "cursor; set TERM to its type, such as xterm-256color\n",
                 term ? term : "");
}

bool terminal_start_on(FILE* out, FILE* in) {
    std::setlocale(LC_ALL, "");
    const char* term = std::getenv("TERM");
    g_terminal.out_fd = fileno(out);
    g_terminal.in_fd = fileno(in);
    if (!g_terminal.curses_out) g_terminal.curses_out = std::fopen("/dev/null", "w");
    if (g_terminal.screen) {
        delscreen(g_terminal.screen);
        g_terminal.screen = nullptr;
    }
    if (!term || !*term || !g_terminal.curses_out) {
        terminal_refuse(term);
        return false;
    }
    g_terminal.screen = newterm(nullptr, g_terminal.curses_out, in);
    if (!g_terminal.screen) {
        terminal_refuse(term);
        return false;
    }
    set_term(g_terminal.screen);
    read_caps();
    const bool hard_copy = tigetflag(const_cast<char*>("hc")) > 0 || tigetflag(const_cast<char*>("gn")) > 0;
    if (g_terminal.caps.cup.empty() || g_terminal.caps.clear.empty() || hard_copy) {
        endwin();
        delscreen(g_terminal.screen);
        g_terminal.screen = nullptr;
        terminal_refuse(term);
        return false;
    }
    // curses only decodes: no echo, no translation of Return.
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    set_escdelay(25);
    for (const AlternativeKey& k : ALTERNATIVE_KEYS) define_key(k.sequence, k.curses_key);

    // Raw input (no signals from keys: Ctrl-C and Ctrl-Z are read and acted
    // on here, so that a parent such as make is not interrupted), no echo,
    // no translation of what is typed.
    g_terminal.have_modes = tcgetattr(g_terminal.out_fd, &g_terminal.found_modes) == 0;
    if (g_terminal.have_modes) {
        g_terminal.program_modes = g_terminal.found_modes;
        g_terminal.program_modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        g_terminal.program_modes.c_iflag &=
            ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | PARMRK | ISTRIP);
        g_terminal.program_modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
        g_terminal.program_modes.c_cc[VMIN] = 1;
        g_terminal.program_modes.c_cc[VTIME] = 0;
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_window_change;
    sigaction(SIGWINCH, &action, nullptr);
    read_window_size();
    prepare_leave_sequence();
    g_terminal.dead = 0;
    g_terminal.active = true;
    g_terminal.shown_blink = video_blink_enabled();
    g_terminal.shown_mono = video_mono();
    enter_screen();
    return true;
}

bool terminal_start() { return terminal_start_on(stdout, stdin); }

void terminal_present() {
    if (!g_terminal.active || g_terminal.dead || g_terminal.restored) return;
    if (g_terminal.kept) {
        if (kept_page_unchanged()) {
            int columns = 0, rows = 0;
            video_visible_page(&columns, &rows);
            show_cursor_state(bios_cursor_state(rows, columns));
            if (!g_terminal.out.empty()) flush_out();
            return;
        }
        enter_screen();  // the program's screen changed: it is shown whole
    }
    take_window_change();
    int columns = 0, rows = 0;
    const uint16_t* page = video_visible_page(&columns, &rows);
    if (g_terminal.term_rows < rows || g_terminal.term_cols < columns) {
        if (!g_terminal.too_small || g_terminal.full_redraw) show_too_small(columns, rows);
        g_terminal.too_small = true;
        g_terminal.full_redraw = false;
        return;
    }
    if (g_terminal.too_small) {
        g_terminal.too_small = false;
        g_terminal.full_redraw = true;
    }
    static std::array<uint16_t, 80 * 25> blank_page;
    if (!page) {
        blank_page.fill(0x0720);
        page = blank_page.data();
        columns = 80;
        rows = 25;
    }
    const bool blink = video_blink_enabled();
    const bool mono = video_mono();
    if (blink != g_terminal.shown_blink || mono != g_terminal.shown_mono) g_terminal.full_redraw = true;
    g_terminal.shown_blink = blink;
    g_terminal.shown_mono = mono;
    const int cells = rows * columns;
    if (g_terminal.full_redraw) clear_screen(page, cells, blink, mono);
    g_terminal.full_redraw = false;

    // The bottom right cell of a terminal exactly the screen's size is left
    // alone on a terminal that would scroll after writing it.
    const bool skip_last = !g_terminal.caps.xenl && g_terminal.term_rows == rows && g_terminal.term_cols == columns;
    bool changed = false;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < columns; ++col) {
            const int i = row * columns + col;
            const uint16_t cell = page[i];
            if (shows(i, cell, blink, mono)) continue;
            if (skip_last && i == cells - 1) continue;
            uint8_t ch;
            const Pen pen = terminal_style_of(static_cast<uint8_t>(cell >> 8), static_cast<uint8_t>(cell), blink, mono,
                                              g_terminal.caps.colours, &ch);
            move_to(row, col, page, columns, blink, mono);
            pen_to(pen);
            const std::string text = utf8_of(ch);
            const uint32_t look = visual(cell, blink, mono);
            // The same cell again and again along the row: the repeat sequence.
            int run = 0;
            while (col + 1 + run < columns && visual(page[i + 1 + run], blink, mono) == look &&
                   !shows(i + 1 + run, cell, blink, mono) && !(skip_last && i + 1 + run == cells - 1))
                ++run;
            // Only a plain character: some terminals repeat nothing else.  A
            // line of box drawing goes as the line-drawing letter repeated.
            std::string repeat;
            if (run > 0 && !g_terminal.caps.rep_suffix.empty()) {
                const char letter = acs_letter(ch);
                if (text.size() == 1) {
                    repeat = text + cap_format(g_terminal.caps.rep_suffix, 0, run + 1);
                } else if (letter) {
                    repeat = g_terminal.caps.smacs + letter + cap_format(g_terminal.caps.rep_suffix, 0, run + 1) +
                             g_terminal.caps.rmacs;
                }
            }
            if (!repeat.empty() && repeat.size() < text.size() * static_cast<size_t>(run + 1)) {
                g_terminal.out += repeat;
                for (int k = 0; k <= run; ++k) g_terminal.shown[static_cast<size_t>(i + k)] = look;
                advance(1 + run);
                col += run;
                changed = true;
                continue;
            }
            g_terminal.out += text;
            g_terminal.shown[static_cast<size_t>(i)] = look;
            advance(1);
            changed = true;
        }
    }

    const BiosData& bios = bios_data();
    const int pos = bios.cursor_pos[bios.active_page & 7];
    const int cursor_row = (pos >> 8) & 0xFF, cursor_col = pos & 0xFF;
    const int state = bios_cursor_state(rows, columns);
    if (state != 0 && (changed || g_terminal.cursor_at != cursor_row * 256 + cursor_col ||
                       g_terminal.row != cursor_row || g_terminal.col != cursor_col)) {
        move_to(cursor_row, cursor_col, page, columns, blink, mono);
        g_terminal.cursor_at = cursor_row * 256 + cursor_col;
    }
    show_cursor_state(state);
    if (!g_terminal.out.empty()) flush_out();
}

int terminal_poll_key(uint32_t wait_ms) {
    if (!g_terminal.active || g_terminal.dead) return -1;
    for (;;) {
        take_window_change();
        if (g_terminal.full_redraw) terminal_present();
        int word = decode_key();
        if (word >= 0) {
            // Nothing typed acts on a screen the user cannot see.
            if (g_terminal.too_small) continue;
            return word;
        }
        if (wait_ms == 0) return -1;
        struct pollfd p = {g_terminal.in_fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(wait_ms));
        wait_ms = 0;
        if (ready < 0 && errno == EINTR && g_terminal.winch) {
            wait_ms = 1;  // the size changed: show it, then wait on
            continue;
        }
        if (ready <= 0) return -1;
        if (input_gone()) {
            terminal_hangup();
            platform_request_exit(128 + SIGHUP);
            return -1;
        }
    }
}

void terminal_bell() {
    if (!g_terminal.active || g_terminal.dead || g_terminal.restored) return;
    // The error beep is two tones; one bell for both.
    uint64_t now_ms = platform_elapsed_ms();
    if (g_terminal.last_bell_ms != 0 && now_ms - g_terminal.last_bell_ms < 250) return;
    g_terminal.last_bell_ms = now_ms;
    g_terminal.out += '\a';
    flush_out();
}

// Gives the terminal back as it was found.  Async-signal-safe; never waits
// long for a terminal that does not take bytes.
void terminal_restore() {
    if (!g_terminal.active || g_terminal.restored) return;
    g_terminal.restored = 1;
    struct sigaction ignore {
    }, previous{};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignore, &previous);
    if (g_terminal.title_saved && !g_terminal.dead) write_without_blocking(TITLE_RESTORE, sizeof TITLE_RESTORE - 1);
    g_terminal.title_saved = 0;
    if (!g_terminal.dead) {
        if (g_terminal.kept) write_without_blocking(g_terminal.leave_kept, g_terminal.leave_kept_length);
        else write_without_blocking(g_terminal.leave, g_terminal.leave_length);
    }
    g_terminal.kept = 0;
    if (g_terminal.have_modes) tcsetattr(g_terminal.out_fd, TCSANOW, &g_terminal.found_modes);
    sigaction(SIGTTOU, &previous, nullptr);
}

void terminal_shutdown() {
    if (!g_terminal.active) return;
    if (!g_terminal.restored && !g_terminal.dead && !g_terminal.out.empty()) flush_out();
    terminal_restore();
    g_terminal.active = false;
}

// After a stop: the terminal may be in any mode and show anything.
void terminal_resume() {
    if (!g_terminal.active || g_terminal.dead) return;
    enter_screen();
    terminal_present();
}

// A child program has ended: the terminal goes back to the program's modes
// but keeps the child's screen in view (see "a child's screen left in view").
void terminal_keep_child_screen() {
    if (!g_terminal.active || g_terminal.dead) return;
    set_program_modes();
    g_terminal.restored = 0;
    g_terminal.kept = 1;
    take_kept_snapshot();
    g_terminal.pen_known = false;
    g_terminal.cursor_state = -1;
    g_terminal.out += g_terminal.caps.sgr0;
    flush_out();
}

// The program's console output (BIOS teletype) while a child's screen is
// kept: a change made to the program's screen otherwise since then ends the
// kept screen first; the character itself goes under the child's output.
void terminal_console_before() {
    if (g_terminal.kept && g_terminal.active && !g_terminal.dead && !g_terminal.restored && !kept_page_unchanged())
        enter_screen();
}

void terminal_console_after(char ch) {
    if (!g_terminal.kept || !g_terminal.active || g_terminal.dead || g_terminal.restored) return;
    switch (ch) {
    case '\r': g_terminal.out += '\r'; break;
    case '\n': g_terminal.out += '\n'; break;
    case '\b': g_terminal.out += '\b'; break;
    case '\a': break;  // rung by the teletype itself
    default: g_terminal.out += utf8_of(static_cast<uint8_t>(ch)); break;
    }
    flush_out();
    take_kept_snapshot();
}

// A child starts on a cleared screen, with the given text on it (after
// terminal_restore: plain text on the terminal's normal screen).
void terminal_show_for_child(const std::string& text) {
    if (!g_terminal.active || g_terminal.dead) return;
    g_terminal.out += g_terminal.caps.clear;
    g_terminal.out += text;
    flush_out();
}

// The terminal is gone or hung up: it gets its modes back if it still takes
// them, and nothing more is drawn.
void terminal_hangup() {
    terminal_restore();
    g_terminal.dead = 1;
}

void terminal_redraw_all() {
    if (!g_terminal.active || g_terminal.dead) return;
    g_terminal.full_redraw = true;
}

bool terminal_gone() { return g_terminal.dead != 0; }

void terminal_set_title(const std::string& title) {
    g_terminal.title = title;
    if (!g_terminal.active || g_terminal.dead || g_terminal.restored) return;  // sent when the terminal is taken again
    send_title();
    flush_out();
}
