// The standard console on the host terminal's standard input and output.
#include "platform/terminal/stdcon.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/dos/cp437.h"
#include "platform/host/platform.h"

namespace {

// Set by the signal handler and left set by read_byte; the function that reports the Ctrl-C to its
// caller clears it.
volatile sig_atomic_t g_ctrl_c = 0;

extern "C" void on_interrupt(int) { g_ctrl_c = 1; }

// Codes the terminal is given as they are: bell, backspace, tab, LF, CR.
bool passes_through(unsigned char c) { return c == 7 || c == 8 || c == 9 || c == 10 || c == 13; }

// One byte of input; 0 with *interrupted on Ctrl-C, -1 at the end.
int read_byte(bool* interrupted) {
    for (;;) {
        if (g_ctrl_c) {
            *interrupted = true;
            return 0;
        }
        unsigned char c = 0;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got == 1) return c;
        if (got < 0 && errno == EINTR) continue;
        return -1;
    }
}

// Takes a UTF-8 sequence that started with lead and gives its CP437 code
// ('?' when code page 437 has none).
int cp437_of_utf8(int lead, bool* interrupted) {
    if (lead < 0x80) return lead;
    // The lead byte tells how many bytes follow and how many of its own bits count. For C3h A9h
    // one follows, C3h & 1Fh = 3, and 3 << 6 | 29h = E9h, the code point of e acute. A stray byte
    // from 80h to BFh has no followers and ends as '?'.
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t cp = static_cast<char32_t>(lead & (0x3F >> extra));
    for (int i = 0; i < extra; ++i) {
        int next = read_byte(interrupted);
        if (next < 0 || *interrupted) return '?';
        cp = cp << 6 | static_cast<char32_t>(next & 0x3F);
    }
    int code = extra ? cp437_from_unicode(cp) : -1;
    return code < 0 ? '?' : code;
}

}  // namespace

bool stdcon_start(const char* program_name) {
    std::string error;
    if (!platform_start_console(&error)) {
        std::fprintf(stderr, "%s: %s\n", program_name, error.c_str());
        return false;
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_interrupt;  // no SA_RESTART: a read in progress returns
    sigaction(SIGINT, &action, nullptr);
    return true;
}

void stdcon_write(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // Other control codes are shown as their CP437 glyphs: an Esc in the text becomes an arrow
        // and cannot start a terminal sequence.
        if (c < 0x80 && (c >= 0x20 || passes_through(c)) && c != 0x7F) out += static_cast<char>(c);
        else utf8_append(out, CP437_TO_UNICODE[c]);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

void stdcon_flush() { std::fflush(stdout); }

StdconRead stdcon_read_line(std::string* line) {
    stdcon_flush();
    line->clear();
    for (;;) {
        bool interrupted = false;
        int c = read_byte(&interrupted);
        if (interrupted) {
            g_ctrl_c = 0;
            // Input typed ahead goes too, or it would answer the next question.
            tcflush(STDIN_FILENO, TCIFLUSH);
            return STDCON_CTRL_C;
        }
        // A last line without a newline still counts; the end is reported when the line is empty.
        if (c < 0) return line->empty() ? STDCON_END : STDCON_LINE;
        if (c == '\n') return STDCON_LINE;
        if (c == '\r') continue;
        if (c == STDCON_KEY_CTRL_C) return STDCON_CTRL_C;  // typed into a pipe
        // A Ctrl-C within a sequence is not lost: g_ctrl_c stays set and the next read_byte
        // reports it.
        c = cp437_of_utf8(c, &interrupted);
        // The rest of a longer line is read and dropped, so that it does not turn up as the next
        // line.
        if (line->size() < 4096) line->push_back(static_cast<char>(c));
    }
}

int stdcon_read_key() {
    stdcon_flush();
    struct termios saved {};
    const bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        struct termios raw = saved;
        // Without ICANON a key arrives before Enter is pressed. ISIG keeps its setting, so Ctrl-C
        // can still come as a signal.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    bool interrupted = false;
    int c = read_byte(&interrupted);
    if (!interrupted && c >= 0) c = cp437_of_utf8(c, &interrupted);
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (interrupted) {
        g_ctrl_c = 0;
        return STDCON_KEY_CTRL_C;
    }
    return c;
}

namespace {
struct termios g_cooked {
}, g_raw_modes{};
bool g_raw = false;
}  // namespace

void stdcon_raw(bool on) {
    stdcon_flush();
    // Switching on twice would save the raw modes as the ones to give back.
    if (on == g_raw) return;
    if (on) {
        if (tcgetattr(STDIN_FILENO, &g_cooked) != 0) return;
        struct termios raw = g_cooked;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        // Enter arrives as CR, not turned into LF, and Ctrl-S and Ctrl-Q arrive as bytes instead
        // of holding and releasing the output.
        raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IXON));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
        g_raw_modes = raw;
        g_raw = true;
    } else {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_cooked);
        g_raw = false;
    }
}

int stdcon_read_byte(int wait_ms) {
    stdcon_flush();
    // After a stop and fg the user's shell may have put its own modes back.
    if (g_raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_modes);
    // A negative wait_ms goes straight to the blocking read; a Ctrl-C already noted skips the poll
    // and is reported at once.
    if (wait_ms >= 0 && !g_ctrl_c) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        int ready;
        do ready = poll(&p, 1, wait_ms);
        while (ready < 0 && errno == EINTR && !g_ctrl_c);
        if (ready == 0) return STDCON_NO_BYTE;
    }
    bool interrupted = false;
    const int c = read_byte(&interrupted);
    if (interrupted || c == STDCON_KEY_CTRL_C) {
        g_ctrl_c = 0;
        return STDCON_KEY_CTRL_C;
    }
    return c;
}

bool stdcon_take_ctrl_c() {
    if (!g_ctrl_c) return false;
    g_ctrl_c = 0;
    return true;
}

void stdcon_clear_screen() {
    if (isatty(STDOUT_FILENO)) std::fputs("\033[H\033[2J", stdout);
    stdcon_flush();
}

int stdcon_rows() {
    struct winsize size {};
    // A terminal that does not know its size may report 0 rows; that, and output that is no
    // terminal, count as 25.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 2) return size.ws_row;
    return 25;
}

bool stdcon_interactive() { return isatty(STDIN_FILENO); }
