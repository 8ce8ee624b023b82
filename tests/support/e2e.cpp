/*
 * Runs a program from start to exit under a script of keys, waits and checks, and brings back what
 * it showed, sounded and returned. The Script methods just queue steps; e2e_run forks, and the
 * child sets its environment, hands the steps to the harness and runs the program. Failures
 * collect in a list in the child, which an exit handler writes to a temporary file with the
 * console, screen, tones and keys left. The parent waits, reads that file in the same order and
 * reports the failures to the test framework.
 */
#include "tests/support/e2e.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/terminal/keyboard.h"

#include "app/shell.h"

namespace fs = std::filesystem;

// Returns the script itself, as the other builders do, so that steps can be chained in the order
// they will run.
Script& Script::key(uint16_t key_word) {
    HarnessStep step;
    step.kind = HarnessStep::KEY;
    step.key_word = key_word;
    steps.push_back(step);
    return *this;
}

Script& Script::keys(std::initializer_list<uint16_t> key_words) {
    for (uint16_t k : key_words) key(k);
    return *this;
}

Script& Script::type(const std::string& text) {
    // The cast keeps characters from 80h up from turning into negative codes.
    for (char c : text) key(key_word_for_char(static_cast<unsigned char>(c)));
    return *this;
}

Script& Script::advance_ms(uint32_t ms) {
    HarnessStep step;
    step.kind = HarnessStep::ADVANCE_MS;
    step.advance_ms = ms;
    steps.push_back(step);
    return *this;
}

// The function runs later and in the child process. It may read what the test captured, but
// changes it makes to variables do not reach the test.
Script& Script::check(std::function<void()> fn) {
    HarnessStep step;
    step.kind = HarnessStep::CHECK;
    step.check = std::move(fn);
    steps.push_back(step);
    return *this;
}

Script& Script::wait_for_screen(const std::string& text) {
    HarnessStep step;
    step.kind = HarnessStep::WAIT_UNTIL;
    // The text is captured by value, as the step runs long after the argument is gone.
    step.until = [text] { return harness_screen_text().find(text) != std::string::npos; };
    steps.push_back(step);
    return *this;
}

Script& Script::expect_row(int row, const std::string& text, bool whole) {
    return check([row, text, whole] {
        std::string got = harness_row_text(row);
        // Without whole, the row need only begin with the text: "Disk" accepts "Disk 001" but not
        // "Dis".
        bool ok = whole ? got == text : got.compare(0, text.size(), text) == 0;
        if (!ok) e2e_fail("row " + std::to_string(row) + ": expected \"" + text + "\", got \"" + got + "\"");
    });
}

Script& Script::expect_screen_contains(const std::string& text) {
    return check([text] {
        std::string screen = harness_screen_text();
        if (screen.find(text) == std::string::npos) e2e_fail("screen lacks \"" + text + "\":\n" + screen);
    });
}

Script& Script::expect_screen_lacks(const std::string& text) {
    return check([text] {
        std::string screen = harness_screen_text();
        if (screen.find(text) != std::string::npos) e2e_fail("screen shows \"" + text + "\":\n" + screen);
    });
}

Script& Script::expect_attribute(int col, int row, uint8_t attribute) {
    return check([col, row, attribute] {
        uint8_t got = harness_cell_attribute(col, row);
        if (got != attribute) {
            char text[96];
            std::snprintf(text, sizeof text, "attribute at %d,%d: expected %02Xh, got %02Xh", col, row, attribute, got);
            e2e_fail(text);
        }
    });
}

void ScreenSnapshot::take() {
    // Clearing first lets one snapshot be taken again. Each cell becomes one word with the
    // attribute in the high byte: 'A' (41h) in attribute 1Fh is 1F41h.
    cells.clear();
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col)
            cells.push_back(static_cast<uint16_t>(harness_cell_char(col, row) | harness_cell_attribute(col, row) << 8));
}

void ScreenSnapshot::expect_same(const std::string& what) const {
    ScreenSnapshot now;
    now.take();
    if (now.cells != cells) e2e_fail(what + " changed the screen");
}

namespace {

// Both are filled in the child after the fork; the parent learns of the failures through the
// result file alone.
std::vector<std::string> g_child_failures;
std::string g_result_path;

// Record format: one field per line group, lengths first so any bytes pass.
void put(std::ostream& out, const std::string& text) { out << text.size() << '\n' << text << '\n'; }
std::string take(std::istream& in) {
    size_t size = 0;
    in >> size;
    // Skips the newline after the length; the second get skips the one after the text. At the end
    // of the file the size stays 0 and the text comes back empty, which the callers read as zero.
    in.get();
    std::string text(size, '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    in.get();
    return text;
}

void write_child_result() {
    std::ofstream out(g_result_path, std::ios::binary | std::ios::trunc);
    // Each list is preceded by its count. The order of the fields must match the reading in
    // e2e_run.
    put(out, std::to_string(g_child_failures.size()));
    for (const std::string& f : g_child_failures) put(out, f);
    put(out, harness_console_text());
    put(out, harness_screen_text());
    std::vector<HarnessTone> tones = harness_tones();
    put(out, std::to_string(tones.size()));
    for (const HarnessTone& t : tones) {
        put(out, std::to_string(t.frequency_hz));
        put(out, std::to_string(t.duration_ms));
    }
    put(out, std::to_string(harness_keys_left()));
}

}  // namespace

// Notes the failure and lets the program run on, so one run can report several.
void e2e_fail(const std::string& message) { g_child_failures.push_back(message); }

E2eResult e2e_run(const E2eSetup& setup, const Script& script, int (*program)()) {
    E2eResult result;
    char result_template[] = "/tmp/zorbel-e2e-XXXXXX";
    int result_fd = mkstemp(result_template);
    if (result_fd < 0) {
        ADD_FAILURE() << "cannot make a result file";
        return result;
    }
    close(result_fd);
    // Index 2 is drive C.
    std::string c_root = setup.drive_root[2];
    std::string made_root;
    if (c_root.empty()) {
        char root_template[] = "/tmp/zorbel-e2e-c-XXXXXX";
        if (!mkdtemp(root_template)) {
            ADD_FAILURE() << "cannot make a C: folder";
            return result;
        }
        // made_root is set just for a folder created here, so a folder given by the caller is not
        // removed later.
        c_root = made_root = root_template;
    }
    result.c_root = c_root;
    // Output still buffered would be copied into the child by the fork and written twice.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        g_result_path = result_template;
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        // Variables for drives without a value are removed, so the environment of the test run
        // cannot add a drive or a label.
        for (int d = 0; d < 26; ++d) {
            std::string drive(1, static_cast<char>('A' + d));
            std::string root = d == 2 ? c_root : setup.drive_root[d];
            if (!root.empty()) setenv(("DOSDRIVE_" + drive).c_str(), root.c_str(), 1);
            else unsetenv(("DOSDRIVE_" + drive).c_str());
            if (!setup.drive_label[d].empty()) setenv(("DOSLABEL_" + drive).c_str(), setup.drive_label[d].c_str(), 1);
            else unsetenv(("DOSLABEL_" + drive).c_str());
        }
        setenv("DOSCLOCK", setup.clock.c_str(), 1);
        setenv("DOSVIDEO", setup.mono ? "mono" : "color", 1);
        setenv("DOSSOUND", "bell", 1);
        if (!setup.printer.empty()) setenv("DOSPRINTER", setup.printer.c_str(), 1);
        else unsetenv("DOSPRINTER");
        if (!setup.printer_timeout_ms.empty()) setenv("DOSPRINTER_TIMEOUT", setup.printer_timeout_ms.c_str(), 1);
        else unsetenv("DOSPRINTER_TIMEOUT");
        fs::path start = fs::path(c_root) / setup.start_folder;
        std::error_code ec;
        fs::create_directories(start, ec);
        // Leaves at once without exit handlers; the caller sees exit code 120.
        if (chdir(start.c_str()) != 0) _exit(120);
        harness_set_script(script.steps);
        // As an exit handler this also runs when the program calls exit somewhere deep inside.
        std::atexit(write_child_result);
        int code = program ? program() : shell_main();
        std::exit(code);
    }
    // Parent: wait, with a generous limit so that a hang fails instead of blocking the suite.
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // Polls without blocking, so that the deadline below can be checked.
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // Collects the killed child, so that no zombie stays and status is filled in.
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the program did not finish within 60 s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A nonzero exit code is no failure here; the caller judges it. A child killed by SIGKILL ran
    // no exit handler, so its result file gives empty values.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (!(setup.may_be_killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
        ADD_FAILURE() << "the program died of signal " << WTERMSIG(status);

    std::ifstream in(result_template, std::ios::binary);
    if (in) {
        size_t failures = std::strtoul(take(in).c_str(), nullptr, 10);
        for (size_t i = 0; i < failures && in; ++i) result.failures.push_back(take(in));
        result.console = take(in);
        result.final_screen = take(in);
        size_t tones = std::strtoul(take(in).c_str(), nullptr, 10);
        for (size_t i = 0; i < tones && in; ++i) {
            int frequency = std::atoi(take(in).c_str());
            uint32_t duration = static_cast<uint32_t>(std::strtoul(take(in).c_str(), nullptr, 10));
            result.tones.push_back({frequency, duration});
        }
        result.keys_left = std::strtoul(take(in).c_str(), nullptr, 10);
    }
    std::remove(result_template);
    // Repeated in the parent, since a failure noted in the child does not count for the test
    // there.
    for (const std::string& f : result.failures) ADD_FAILURE() << f;
    if (!made_root.empty()) {
        // Kept for the caller's checks of the files; removed at the end of the test process.
        static std::vector<std::string> to_remove;
        static bool registered = false;
        to_remove.push_back(made_root);
        if (!registered) {
            registered = true;
            std::atexit([] {
                std::error_code ec;
                for (const std::string& p : to_remove) fs::remove_all(p, ec);
            });
        }
    }
    return result;
}

std::string e2e_dos_file(const std::string& path) {
    int handle = -1;
    // Any failure to open gives this marker, which keeps a missing file apart from an empty one,
    // returned as "".
    if (dos_open(path.c_str(), DOS_OPEN_READ, &handle) != DOSERR_NONE) return "<missing>";
    std::string bytes;
    char buffer[4096];
    size_t got = 0;
    while (dos_read(handle, buffer, sizeof buffer, &got) == DOSERR_NONE && got > 0) bytes.append(buffer, got);
    dos_close(handle);
    return bytes;
}
