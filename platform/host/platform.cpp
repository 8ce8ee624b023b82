// Start-up of the stand-in, its settings, the clock, safe points and the one
// way out (dos_exit).
//
// Design notes
// 1. Everything asynchronous on the PC (timer tick, Ctrl-C, a closed
//    terminal) is reduced to flags here and acted on at safe points: calls of
//    the keyboard, timer and DOS file services.  The program's main flow and
//    its tick routines therefore never run at the same time.
// 2. Signal handlers only set flags (async-signal-safe), with two
//    exceptions that cannot wait for a safe point: a fatal signal gives the
//    terminal back before the program dies, and SIGTSTP gives it back and
//    stops the program at once, whatever it is doing, so that the stop
//    happens together with the rest of the job's (a parent such as make
//    stops on the same signal).  The terminal is taken again at the next
//    safe point after SIGCONT.
// 3. Time: on the terminal the clock is the host's steady clock; under the
//    harness and in unit tests it is virtual and moves only when the program
//    waits, so runs are exact and repeatable.
// 4. SIGTERM and SIGHUP end the program at the next safe point through its
//    exit routines (open catalogue files are closed), with exit code 128 +
//    the signal's number and without the farewell of QUIT to DOS.  SIGHUP
//    restores the terminal at once if it is still there.
// 5. Video memory reaches the terminal while the program waits for a key,
//    and at timer ticks in the safe points of long work, at most every
//    PRESENT_INTERVAL_MS: progress windows and the clock stay live.
#include "platform/host/platform.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/dos/dos_files_internal.h"
#include "platform/host/internal.h"
#include "platform/host/printer.h"
#include "platform/terminal/terminal.h"

namespace fs = std::filesystem;

namespace {

// Everything the stand-in keeps between calls, in one place.  The members the
// signal handlers write are volatile sig_atomic_t.
struct PlatformState {
    PlatformSettings settings;
    bool started = false;
    bool virtual_time = true;
    uint64_t virtual_ms = 0;
    std::chrono::steady_clock::time_point start_time;

    volatile sig_atomic_t exit_signal = 0;
    volatile sig_atomic_t suspend_pending = 0;
    volatile sig_atomic_t ctrl_c_signal = 0;
    volatile sig_atomic_t continued = 0;
    int exit_request = -1;
    bool ctrl_c_pending = false;
    bool in_safe_point = false;
    bool exiting = false;
    uint64_t service_points = 0;  // safe points of services, counted for the keyboard's idle check
    DosCtrlCHandler ctrl_c_handler = nullptr;
    uint64_t last_present_ms = 0;
    uint64_t presented_tick = 0;  // the tick of the last update
    DosCriticalHandler critical_handler = nullptr;
    bool critical_quiet = false;
};
PlatformState g_platform;

// Parses "YYYY-MM-DD HH:MM:SS" into seconds since 1970 (the fields taken as UTC,
// so that no time zone moves them).
bool parse_clock(const char* text, long long* seconds) {
    int year, month, day, hour, minute, second;
    char tail;
    if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &tail) != 6)
        return false;
    if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59 || hour < 0 || minute < 0 || second < 0)
        return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    time_t t = timegm(&tm);
    std::tm check{};
    gmtime_r(&t, &check);
    if (check.tm_mday != day) return false;  // 31 April and the like
    *seconds = static_cast<long long>(t);
    return true;
}

// "A:\DIR;C:\X": the first entry's drive is the current one.
bool parse_cwd_list(const std::string& text, PlatformSettings* s) {
    size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
        size_t stop = text.find(';', start);
        std::string entry = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        start = stop == std::string::npos ? text.size() + 1 : stop + 1;
        if (entry.empty()) continue;
        char letter = entry[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (entry.size() < 3 || letter < 'A' || letter > 'Z' || entry[1] != ':' || entry[2] != '\\') return false;
        const int drive = letter - 'A';
        std::string directory = entry.substr(2);
        if (first) {
            s->start_drive = drive;
            s->start_directory = directory;
            first = false;
        } else {
            s->drive_directory[drive] = directory;
        }
    }
    return !first;
}

long long host_local_seconds() {
    time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<long long>(timegm(&local));
}

extern "C" void on_exit_signal(int signo) { g_platform.exit_signal = signo; }
// Gives the terminal back and stops with the default action of SIGTSTP (which
// the system drops in an orphaned process group, where nobody could continue
// the program); continued, it leaves the terminal to be taken again at the
// next safe point.
extern "C" void on_suspend_signal(int signo) {
    const int saved_errno = errno;
    frontend_restore_now();
    struct sigaction stop {
    }, previous{};
    sigemptyset(&stop.sa_mask);
    stop.sa_handler = SIG_DFL;
    sigaction(signo, &stop, &previous);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signo);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signo);
    sigaction(signo, &previous, nullptr);
    g_platform.suspend_pending = 1;
    errno = saved_errno;
}
extern "C" void on_interrupt_signal(int) { g_platform.ctrl_c_signal = 1; }
extern "C" void on_continue_signal(int) { g_platform.continued = 1; }

extern "C" void on_fatal_signal(int signo) {
    frontend_restore_now();
    std::signal(signo, SIG_DFL);
    std::raise(signo);
}

// A fault in a copy through a mapped file goes back to that copy.
extern "C" void on_bus_signal(int signo) {
    dosfs_mapping_fault();
    on_fatal_signal(signo);
}

void install_signal_handlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_exit_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = on_interrupt_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
    action.sa_handler = on_suspend_signal;
    sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = on_continue_signal;
    sigaction(SIGCONT, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    action.sa_handler = on_fatal_signal;
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGFPE, &action, nullptr);
    sigaction(SIGABRT, &action, nullptr);
    sigaction(SIGILL, &action, nullptr);
    action.sa_handler = on_bus_signal;
    action.sa_flags = SA_NODEFER;  // it may be raised again after a jump back
    sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

bool platform_read_settings(PlatformSettings* settings, std::string* error) {
    PlatformSettings s;
    std::error_code ec;
    std::string cwd = fs::current_path(ec).string();
    for (int d = 0; d < DOS_DRIVES; ++d) {
        std::string var = std::string("DOSDRIVE_") + dos_drive_letter(d);
        if (const char* v = std::getenv(var.c_str()); v && *v) s.drive_root[d] = v;
        var = std::string("DOSLABEL_") + dos_drive_letter(d);
        if (const char* v = std::getenv(var.c_str()); v && *v) s.drive_label[d] = v;
    }
    if (s.drive_root[2].empty()) s.drive_root[2] = cwd;
    s.start_drive = 2;
    s.start_directory = "\\";
    if (const char* v = std::getenv("DOSCLOCK"); v && *v) {
        if (!parse_clock(v, &s.clock_start_seconds)) {
            // DOS keeps dates from 1980 to 2099 (its date services refuse others).
            *error = std::string("DOSCLOCK must read YYYY-MM-DD HH:MM:SS, a date and time from 1980 to 2099, not \"") +
                     v + "\"";
            return false;
        }
        s.clock_pinned = true;
    } else {
        s.clock_start_seconds = host_local_seconds();
    }
    if (const char* v = std::getenv("DOSSOUND"); v && *v) {
        std::string mode = v;
        if (mode == "off") s.sound_off = true;
        else if (mode != "bell") {
            *error = "DOSSOUND must be bell or off, not \"" + mode + "\"";
            return false;
        }
    }
    if (const char* v = std::getenv("DOSVIDEO"); v && *v) {
        std::string mode = v;
        if (mode == "mono") s.video_mono = true;
        else if (mode != "color") {
            *error = "DOSVIDEO must be color or mono, not \"" + mode + "\"";
            return false;
        }
    }
    const char* printer = std::getenv("DOSPRINTER");
    if (!printer_parse_destination(printer && *printer ? printer : "file:zorbel.prn", &s.printer, error)) return false;
    // A relative path is taken from the working folder; a command is left as given.
    const bool takes_path =
        s.printer.kind != PrinterDestination::COMMAND && s.printer.kind != PrinterDestination::PDF_COMMAND;
    if (takes_path && !s.printer.target.empty() && s.printer.target[0] != '/')
        s.printer.target = (fs::path(cwd) / s.printer.target).string();
    if (const char* v = std::getenv("DOSPRINTER_TIMEOUT"); v && *v) {
        char* end = nullptr;
        const unsigned long ms = std::strtoul(v, &end, 10);
        if (*end != '\0' || ms == 0 || ms > 3600000) {
            *error = std::string("DOSPRINTER_TIMEOUT must be milliseconds from 1 to 3600000, not \"") + v + "\"";
            return false;
        }
        s.printer_timeout_ms = static_cast<uint32_t>(ms);
    }
    if (const char* v = std::getenv("DOSCWD"); v && *v) {
        if (!parse_cwd_list(v, &s)) {
            *error = std::string("DOSCWD must read like A:\\DIR;C:\\, not \"") + v + "\"";
            return false;
        }
        *settings = s;
        return true;
    }
    // The folder of C: that the working folder is, in its DOS form (with the
    // short aliases of names DOS cannot hold); the root when it lies outside.
    PlatformSettings previous = g_platform.settings;
    g_platform.settings = s;
    std::string start_directory;
    if (dosfs_dos_directory_of_host(2, cwd, &start_directory)) s.start_directory = start_directory;
    g_platform.settings = previous;
    *settings = s;
    return true;
}

const PlatformSettings& platform_settings() { return g_platform.settings; }

void platform_use_settings(const PlatformSettings& settings) {
    g_platform.settings = settings;
    g_platform.virtual_time = true;
    g_platform.virtual_ms = 0;
    g_platform.exit_request = -1;
    g_platform.ctrl_c_pending = false;
    video_reset(settings.video_mono);
    keyboard_reset();
    console_reset();
    dos_files_reset();
    printer_reset(settings.printer, settings.printer_timeout_ms);
}

static bool start_with(const PlatformSettings& settings, bool headless) {
    platform_use_settings(settings);
    std::string refusal;
    if (!platform_claim_drives(&refusal)) {
        std::fprintf(stderr, "zorbel: %s\n", refusal.c_str());
        return false;
    }
    for (const std::string& warning : platform_drives_missing())
        std::fprintf(stderr, "zorbel: warning: %s\n", warning.c_str());
    g_platform.virtual_time = headless;
    g_platform.start_time = std::chrono::steady_clock::now();
    install_signal_handlers();
    if (!frontend_start(headless)) return false;
    g_platform.started = true;
    return true;
}

bool platform_start() {
    PlatformSettings settings;
    std::string error;
    if (!platform_read_settings(&settings, &error)) {
        std::fprintf(stderr, "zorbel: %s\n", error.c_str());
        return false;
    }
    if (!harness_active() && (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))) {
        std::fprintf(stderr, "zorbel: needs a terminal on standard input and output\n");
        return false;
    }
    return start_with(settings, harness_active());
}

bool platform_start_headless(const PlatformSettings& settings) { return start_with(settings, true); }

bool platform_start_console(std::string* error) {
    PlatformSettings settings;
    if (!platform_read_settings(&settings, error)) return false;
    platform_use_settings(settings);
    if (!platform_drives_free(error)) return false;
    g_platform.virtual_time = false;
    g_platform.start_time = std::chrono::steady_clock::now();
    return true;
}

uint64_t platform_elapsed_ms() {
    if (g_platform.virtual_time) return g_platform.virtual_ms;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_platform.start_time)
            .count());
}

void platform_advance_virtual_ms(uint32_t ms) {
    if (!g_platform.virtual_time) return;
    // Step tick by tick so that every tick routine sees each tick.
    const uint64_t target = g_platform.virtual_ms + ms;
    while (g_platform.virtual_ms < target) {
        uint64_t step = target - g_platform.virtual_ms;
        if (step > 50) step = 50;
        g_platform.virtual_ms += step;
        timer_run_due_ticks();
    }
}

bool platform_virtual_time() { return g_platform.virtual_time; }

void platform_local_time(std::tm* out, int* hundredths) {
    uint64_t ms = platform_elapsed_ms();
    time_t t = static_cast<time_t>(g_platform.settings.clock_start_seconds + static_cast<long long>(ms / 1000));
    gmtime_r(&t, out);
    if (hundredths) *hundredths = static_cast<int>(ms % 1000 / 10);
}

void platform_set_local_time(long long seconds) {
    g_platform.settings.clock_start_seconds = seconds - static_cast<long long>(platform_elapsed_ms() / 1000);
    g_platform.settings.clock_pinned = true;
}

// ---- safe points ------------------------------------------------------------------

// Between two updates of the terminal in long work: about 20 a second.
constexpr uint64_t PRESENT_INTERVAL_MS = 50;

void platform_ctrl_c_pressed() { g_platform.ctrl_c_pending = true; }
void platform_request_exit(int code) {
    if (g_platform.exit_request < 0) g_platform.exit_request = code;
}

uint64_t platform_service_points() { return g_platform.service_points; }

void platform_safe_point(bool redraw) {
    if (!redraw) ++g_platform.service_points;
    if (g_platform.exiting) return;
    if (g_platform.exit_signal) {
        int signo = g_platform.exit_signal;
        g_platform.exit_signal = 0;
        if (signo == SIGHUP) frontend_hangup();
        else frontend_restore_now();
        platform_request_exit(128 + signo);
    }
    if (g_platform.exit_request >= 0 && !g_platform.in_safe_point) {
        g_platform.in_safe_point = true;
        dos_exit(g_platform.exit_request);
    }
    if (g_platform.in_safe_point) return;
    g_platform.in_safe_point = true;
    if (g_platform.suspend_pending || g_platform.continued) {
        // Stopped and continued: the terminal may be in any mode and show
        // anything; take it again and draw everything anew.
        g_platform.suspend_pending = 0;
        g_platform.continued = 0;
        frontend_resume();
    }
    if (g_platform.ctrl_c_signal) {
        g_platform.ctrl_c_signal = 0;
        g_platform.ctrl_c_pending = true;
    }
    if (g_platform.ctrl_c_pending) {
        g_platform.ctrl_c_pending = false;
        // DOS disarms the vector for the delivery; the handler re-installs itself.
        DosCtrlCHandler handler = g_platform.ctrl_c_handler;
        g_platform.ctrl_c_handler = nullptr;
        if (handler) handler();
    }
    timer_run_due_ticks();
    // Long work reaches the terminal too: once a tick has passed since the
    // last update, and not more often than PRESENT_INTERVAL_MS.
    const uint64_t now_ms = platform_elapsed_ms();
    if (redraw || (timer_last_tick_serial() != g_platform.presented_tick &&
                   now_ms - g_platform.last_present_ms >= PRESENT_INTERVAL_MS)) {
        g_platform.last_present_ms = now_ms;
        g_platform.presented_tick = timer_last_tick_serial();
        frontend_present();
    }
    g_platform.in_safe_point = false;
}

bool dos_set_ctrl_c_handler(DosCtrlCHandler handler) {
    g_platform.ctrl_c_handler = handler;
    return true;
}

// ---- critical errors ----------------------------------------------------------------

void dos_set_critical_handler(DosCriticalHandler handler) { g_platform.critical_handler = handler; }
DosCriticalHandler dos_critical_handler() { return g_platform.critical_handler; }

bool platform_quiet_critical_errors(bool quiet) {
    const bool before = g_platform.critical_quiet;
    g_platform.critical_quiet = quiet;
    return before;
}

DosCriticalAnswer platform_critical_error(int error_code, int drive, bool writing) {
    if (!g_platform.critical_handler || g_platform.critical_quiet) return DOS_CRITICAL_FAIL;
    frontend_present();
    DosCriticalAnswer answer = g_platform.critical_handler(error_code, drive, writing);
    if (answer == DOS_CRITICAL_ABORT) dos_exit(DOS_ABORT_EXIT_CODE);
    return answer;
}

// ---- the way out -------------------------------------------------------------------------

void dos_exit(int code) {
    if (g_platform.exiting) std::_Exit(code & 0xFF);
    g_platform.exiting = true;
    // std::exit runs the program's exit routines first, then the platform's
    // own (registered at start, so it runs last) gives the terminal back.
    std::exit(code & 0xFF);
}

void platform_exit_routine() {
    printer_job_end();  // what is held for the printer goes out
    frontend_shutdown();
    const char* text = console_text();
    if (!frontend_headless() && !terminal_gone() && text && *text) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}
