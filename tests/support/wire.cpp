/*
 * Counts the bytes the terminal front-end sends to a pseudo-terminal for one full repaint and for
 * each typed character. wire_measure builds a script whose checks run in the child that e2e_run
 * forks, so the counts come back through a file of "repaint N" and "typed N" lines, which the
 * parent reads once the run is over. Each count depends on the pseudo-terminal having been drained
 * just before.
 */
#include "tests/support/wire.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/terminal/keyboard.h"

#include "tests/support/e2e.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"

bool terminal_start_on(FILE* out, FILE* in);  // platform/terminal/terminal.cpp
void terminal_present();
void terminal_redraw_all();
void terminal_shutdown();

size_t WireFigures::typed_p95() const {
    if (typed_bytes.empty()) return 0;
    std::vector<size_t> sorted = typed_bytes;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank, rounded up: 20 values give (1900 + 99) / 100 - 1 = 18, the 19th smallest; a
    // single value gives index 0.
    return sorted[(sorted.size() * 95 + 99) / 100 - 1];
}

double WireFigures::typed_mean() const {
    if (typed_bytes.empty()) return 0;
    size_t total = 0;
    for (size_t n : typed_bytes) total += n;
    return static_cast<double>(total) / static_cast<double>(typed_bytes.size());
}

namespace {

TestPty* g_pty = nullptr;  // the run's child process's
std::string g_figures_file;
std::ofstream g_figures;

// drain returns once no byte has come for 50 ms, so a count covers the whole update, and each call
// costs at least that wait.
size_t present_and_count() {
    terminal_present();
    return g_pty ? g_pty->drain().size() : 0;
}

}  // namespace

WireFigures wire_measure(const std::string& text) {
    TempDir folder;
    // Set before the fork, so the child inherits the name; folder must outlive the reading below.
    g_figures_file = folder.path + "/figures";
    Script s;
    s.key(KEY_WORD_ENTER);  // past the title screen
    s.expect_screen_contains("QUIT to DOS");
    s.check([] {
        setenv("TERM", "xterm-256color", 1);
        g_pty = new TestPty;  // lives as long as the child
        if (!g_pty->ok() || !terminal_start_on(g_pty->slave_out, g_pty->slave_in))
            e2e_fail("no terminal front-end on a pty");
        g_figures.open(g_figures_file);
        present_and_count();  // the first drawing, with the terminal's set-up
        terminal_redraw_all();
        g_figures << "repaint " << present_and_count() << "\n";
    });
    s.keys({key_word_for_char('d'), key_word_for_char('s')});
    s.expect_screen_contains("Enter drive letter:");
    s.type("C").key(KEY_WORD_ENTER);
    // Throws away the bytes of the dialog's drawing, which would otherwise be counted with the
    // first character.
    s.check([] { present_and_count(); });
    for (char c : text) {
        s.key(key_word_for_char(static_cast<unsigned char>(c)));
        s.check([] { g_figures << "typed " << present_and_count() << "\n"; });
    }
    s.check([] {
        g_figures.close();
        terminal_shutdown();
    });
    s.keys({KEY_WORD_ESC, key_word_for_char('r'), key_word_for_char('q')});
    E2eResult r = e2e_run(E2eSetup{}, s);
    WireFigures figures;
    figures.failures = r.failures;
    std::ifstream in(g_figures_file);
    std::string what;
    size_t bytes = 0;
    while (in >> what >> bytes) {
        if (what == "repaint") figures.repaint_bytes = bytes;
        else figures.typed_bytes.push_back(bytes);
    }
    // A run that broke off early leaves fewer "typed" lines than characters.
    if (figures.typed_bytes.size() != text.size()) figures.failures.push_back("not every character was measured");
    return figures;
}
