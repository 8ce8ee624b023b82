// Printer 0 on the host: a file, a printer device or a command's input.
#include "platform/host/printer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <linux/lp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host/internal.h"
#include "platform/host/page_render.h"

extern char** environ;

namespace {

// While the destination is busy the status call waits this long per poll,
// so that a program polling the status neither spins nor stops the clock.
constexpr int BUSY_POLL_MS = 50;
// Bytes held while the host refuses them; a caller that prints on regardless
// of the status loses what lies beyond.
constexpr size_t HELD_LIMIT = 64 * 1024;
static_assert(PRINTER_BUFFER_BYTES < HELD_LIMIT);

struct Printer {
    PrinterDestination destination;
    uint32_t timeout_ms = PRINTER_DEFAULT_TIMEOUT_MS;
    bool in_job = false;
    int fd = -1;
    pid_t child = -1;
    std::string held;         // bytes the host has not accepted yet
    uint8_t fault = 0;        // error bits of the last host failure, 0 when none
    bool busy = false;        // the last write would have blocked
    std::string job;          // a rendered kind's bytes, drawn when the job ends
    bool delivering = false;  // pdf|COMMAND: the PDF is going to the command
    std::string sent;         // |COMMAND: the job's bytes this run of the command has taken
    uint64_t busy_since_ms = 0;
    PrinterCounters counters;
};

Printer g_printer;

uint8_t fault_of_errno(int error) {
    return error == ENOSPC ? PRINTER_OUT_OF_PAPER | PRINTER_IO_ERROR : PRINTER_IO_ERROR;
}

// The command's input: a pipe whose writing end is ours and never blocks.
// The command runs in a process group of its own (so that the terminal's
// Ctrl-C stays the program's), its output goes to /dev/null so that it
// cannot draw over the screen, and SIGPIPE is back to its default for it.
bool start_command(Printer& p) {
    // A command that has gone must be an I/O error on the next write, never
    // the end of the program: the writer ignores SIGPIPE whoever started it.
    struct sigaction pipe_action {};
    if (sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler == SIG_DFL) {
        pipe_action.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &pipe_action, nullptr);
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    char shell[] = "/bin/sh", dash_c[] = "-c";
    std::string command = p.destination.target;
    char* argv[] = {shell, dash_c, command.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, shell, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[0]);
    if (spawned != 0) {
        close(ends[1]);
        return false;
    }
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    p.fd = ends[1];
    p.child = pid;
    return true;
}

// The bytes of a job are drawn onto pages when it ends.
bool rendered(const Printer& p) {
    const auto kind = p.destination.kind;
    return (kind == PrinterDestination::PDF || kind == PrinterDestination::PNG ||
            kind == PrinterDestination::PDF_COMMAND) &&
           !p.delivering;
}
bool piped(const Printer& p) {
    return p.destination.kind == PrinterDestination::COMMAND || p.destination.kind == PrinterDestination::PDF_COMMAND;
}

bool begin_job(Printer& p) {
    ++p.counters.jobs;
    switch (p.destination.kind) {
    case PrinterDestination::PDF:
    case PrinterDestination::PNG:
    case PrinterDestination::PDF_COMMAND:
        p.job.clear();
        p.in_job = true;
        return true;
    case PrinterDestination::FILE:
        p.fd = open(p.destination.target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        break;
    case PrinterDestination::DEVICE:
        p.fd = open(p.destination.target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        break;
    case PrinterDestination::COMMAND:
        if (!start_command(p)) p.fd = -1;
        break;
    }
    if (p.fd < 0) return false;
    p.in_job = true;
    return true;
}

// 1 exited (its status in *status), 0 still running, -1 not ours any more.
int child_exited(Printer& p, int* status) {
    if (p.child < 0) return -1;
    const pid_t done = waitpid(p.child, status, WNOHANG);
    if (done == p.child) {
        p.child = -1;
        return 1;
    }
    return done == 0 ? 0 : -1;
}

// Hands the held bytes to the host; sets fault and busy from what it says.
void write_held(Printer& p) {
    p.fault = 0;
    if (!p.in_job && !begin_job(p)) {
        p.fault = PRINTER_IO_ERROR;
        return;
    }
    if (rendered(p)) {
        ++p.counters.writes;
        p.counters.bytes += static_cast<long long>(p.held.size());
        p.job += p.held;
        p.held.clear();
        p.busy = false;
        return;
    }
    if (piped(p) && p.child < 0) {
        p.fault = PRINTER_IO_ERROR;  // the command is gone: nobody reads
        return;
    }
    while (!p.held.empty()) {
        ++p.counters.writes;
        const ssize_t n = write(p.fd, p.held.data(), p.held.size());
        if (n > 0) {
            p.counters.bytes += n;
            if (p.destination.kind == PrinterDestination::COMMAND) p.sent.append(p.held, 0, static_cast<size_t>(n));
            p.held.erase(0, static_cast<size_t>(n));
            p.busy = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!p.busy) p.busy_since_ms = platform_elapsed_ms();
            p.busy = true;
            return;
        }
        p.fault = n < 0 ? fault_of_errno(errno) : static_cast<uint8_t>(PRINTER_IO_ERROR);
        return;
    }
    p.busy = false;
}

// A busy destination: wait a poll's time for it (real time for the host,
// and the program's clock moved on as much when it is virtual).
void wait_while_busy(Printer& p) {
    pollfd entry{p.fd, POLLOUT, 0};
    poll(&entry, 1, BUSY_POLL_MS);
    platform_advance_virtual_ms(BUSY_POLL_MS);
    platform_safe_point(false);
}

// The parallel port's status lines as the BIOS reports them: the port gives
// nError and nAck active low, the BIOS turns both round (status XOR 48h).
uint8_t device_line_status(const Printer& p) {
    int lines = 0;
    if (p.fd < 0 || ioctl(p.fd, LPGETSTATUS, &lines) != 0) return PRINTER_READY;
    const uint8_t bios = static_cast<uint8_t>((lines & 0xF8) ^ 0x48);
    return (bios & (PRINTER_OUT_OF_PAPER | PRINTER_IO_ERROR)) ? bios : PRINTER_READY;
}

uint8_t held_status(const Printer& p) {
    if (p.fault) return p.fault;
    if (p.busy) return PRINTER_SELECTED;
    return PRINTER_READY;
}

// Ends the job at the host: the file or device closed, or the command's
// input closed and its exit awaited up to the time-out.  The status.
uint8_t close_destination(Printer& p, bool report) {
    uint8_t status = PRINTER_READY;
    if (piped(p) && p.child >= 0) {
        int unread = 0, exit_status = 0;
        // Bytes left in the pipe by a command that has already gone were never read.
        if (ioctl(p.fd, FIONREAD, &unread) == 0 && unread > 0 && child_exited(p, &exit_status) == 1)
            status = PRINTER_IO_ERROR;
    }
    if (p.fd >= 0 && close(p.fd) != 0 && !piped(p)) status = fault_of_errno(errno);
    p.fd = -1;
    if (p.child >= 0) {
        const auto start = std::chrono::steady_clock::now();
        const auto limit = std::chrono::milliseconds(report ? p.timeout_ms : 200);
        int exit_status = 0;
        for (;;) {
            const int state = child_exited(p, &exit_status);
            if (state == 1) {
                if (!WIFEXITED(exit_status) || WEXITSTATUS(exit_status) != 0) status = PRINTER_IO_ERROR;
                break;
            }
            if (state < 0) break;
            if (std::chrono::steady_clock::now() - start >= limit) {
                kill(-p.child, SIGTERM);
                waitpid(p.child, &exit_status, 0);
                p.child = -1;
                status = PRINTER_TIME_OUT;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // A command that failed is run again from the job's first byte: its
    // bytes are held once more for the next try.
    if (report && status != PRINTER_READY && p.destination.kind == PrinterDestination::COMMAND)
        p.held = std::move(p.sent) + p.held;
    p.sent.clear();
    p.in_job = false;
    p.busy = false;
    p.fault = 0;
    p.delivering = false;
    p.job.clear();
    return report ? status : PRINTER_READY;
}

// PATH with a number before its extension: labels.pdf, 3 -> labels-3.pdf.
std::string numbered(const std::string& path, const std::string& number) {
    const size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) dot = path.size();
    return path.substr(0, dot) + "-" + number + path.substr(dot);
}

// A file that did not exist before; false (errno set) otherwise.
bool write_new_file(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            close(fd);
            unlink(path.c_str());
            errno = error;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

// The files of a job under the first job number none of whose files exists.
uint8_t write_job_files(const std::string& path, const std::vector<std::string>& files, bool pages) {
    constexpr int MOST_JOBS = 100000;
    for (int job = 1; job <= MOST_JOBS; ++job) {
        const std::string stem = pages ? numbered(path, std::to_string(job)) : path;
        size_t written = 0;
        for (; written < files.size(); ++written) {
            const std::string number = pages ? std::to_string(written + 1) : std::to_string(job);
            if (!write_new_file(numbered(stem, number), files[written])) break;
        }
        if (written == files.size()) return PRINTER_READY;
        const int error = errno;
        for (size_t k = 0; k < written; ++k)
            unlink(numbered(stem, pages ? std::to_string(k + 1) : std::to_string(job)).c_str());
        if (error != EEXIST) return fault_of_errno(error);
    }
    return PRINTER_IO_ERROR;
}

// A rendered job has ended: its pages are drawn and written, or for
// pdf|COMMAND the command is started with the PDF held for it.  Until
// that succeeds the job's bytes are kept, so that trying again loses none.
uint8_t finish_rendered_job(Printer& p) {
    p.job += p.held;
    p.held.clear();
    std::vector<std::string> files(1);
    const bool pages = p.destination.kind == PrinterDestination::PNG;
    if (!(pages ? page_render_png(p.job, &files) : page_render_pdf(p.job, &files[0]))) return PRINTER_IO_ERROR;
    if (p.destination.kind == PrinterDestination::PDF_COMMAND) {
        if (!start_command(p)) return PRINTER_IO_ERROR;
        p.delivering = true;
        p.held = std::move(files[0]);
        p.job.clear();
        return PRINTER_READY;
    }
    const uint8_t status = write_job_files(p.destination.target, files, pages);
    if (status == PRINTER_READY) {
        p.job.clear();
        p.in_job = false;
    }
    return status;
}

}  // namespace

bool printer_parse_destination(const std::string& text, PrinterDestination* out, std::string* error) {
    PrinterDestination d;
    if (text.rfind("file:", 0) == 0) {
        d.kind = PrinterDestination::FILE;
        d.target = text.substr(5);
    } else if (text.rfind("device:", 0) == 0) {
        d.kind = PrinterDestination::DEVICE;
        d.target = text.substr(7);
    } else if (text.rfind("pdf:", 0) == 0) {
        d.kind = PrinterDestination::PDF;
        d.target = text.substr(4);
    } else if (text.rfind("png:", 0) == 0) {
        d.kind = PrinterDestination::PNG;
        d.target = text.substr(4);
    } else if (text.rfind("pdf|", 0) == 0) {
        d.kind = PrinterDestination::PDF_COMMAND;
        d.target = text.substr(4);
    } else if (text.rfind("|", 0) == 0) {
        d.kind = PrinterDestination::COMMAND;
        d.target = text.substr(1);
    } else {
        *error = "DOSPRINTER must be file:PATH, device:PATH, |COMMAND, pdf:PATH, png:PATH or pdf|COMMAND, not \"" +
                 text + "\"";
        return false;
    }
    if (d.target.find_first_not_of(" \t") == std::string::npos) {
        *error =
            "DOSPRINTER names no " +
            std::string(d.kind == PrinterDestination::COMMAND || d.kind == PrinterDestination::PDF_COMMAND ? "command"
                                                                                                           : "path");
        return false;
    }
    *out = d;
    return true;
}

void printer_reset(const PrinterDestination& destination, uint32_t timeout_ms) {
    if (g_printer.in_job) close_destination(g_printer, false);
    g_printer = Printer{};
    g_printer.destination = destination;
    g_printer.timeout_ms = timeout_ms;
}

uint8_t bios_printer_print(uint8_t ch) {
    Printer& p = g_printer;
    if (p.held.size() >= HELD_LIMIT) return held_status(p);
    const bool first_of_job = !p.in_job && p.held.empty();
    p.held.push_back(static_cast<char>(ch));
    if (first_of_job || p.held.size() >= PRINTER_BUFFER_BYTES) write_held(p);
    return held_status(p);
}

size_t bios_printer_print_block(const char* bytes, size_t count, uint8_t* status) {
    Printer& p = g_printer;
    size_t taken = 0;
    *status = PRINTER_READY;
    while (taken < count) {
        // A job's first byte, a refused byte and a full buffer each take the
        // byte-wise path; in between, bytes are only held.
        if (p.held.empty() || p.fault || p.busy || p.held.size() + 1 >= PRINTER_BUFFER_BYTES) {
            *status = bios_printer_print(static_cast<uint8_t>(bytes[taken++]));
            if (*status != PRINTER_READY) return taken;
            continue;
        }
        const size_t room = PRINTER_BUFFER_BYTES - 1 - p.held.size();
        const size_t n = std::min(room, count - taken);
        p.held.append(bytes + taken, n);
        taken += n;
    }
    return taken;
}

uint8_t bios_printer_status() {
    Printer& p = g_printer;
    if (!p.held.empty() && (p.fault || p.busy)) write_held(p);
    if (p.fault) return p.fault;
    if (p.busy) {
        if (platform_elapsed_ms() - p.busy_since_ms >= p.timeout_ms) {
            p.busy_since_ms = platform_elapsed_ms();  // the next spell starts now
            return PRINTER_TIME_OUT | PRINTER_SELECTED;
        }
        wait_while_busy(p);
        return PRINTER_SELECTED;
    }
    if (p.destination.kind == PrinterDestination::DEVICE && p.in_job) return device_line_status(p);
    return PRINTER_READY;
}

uint8_t printer_flush() {
    Printer& p = g_printer;
    if (!p.held.empty()) write_held(p);
    return held_status(p);
}

uint8_t printer_job_end() {
    Printer& p = g_printer;
    if (rendered(p) && p.in_job) {
        const uint8_t status = finish_rendered_job(p);
        if (status != PRINTER_READY || !p.delivering) return status;
    }
    if (!p.held.empty()) {
        write_held(p);
        // A busy destination gets its time-out to take the rest.
        while (p.busy && !p.fault) {
            const uint8_t status = bios_printer_status();
            if (status & PRINTER_ERROR_BITS) return status;
        }
        if (p.fault) return p.fault;
    }
    if (!p.in_job) return PRINTER_READY;
    return close_destination(p, true);
}

void printer_retry() {
    Printer& p = g_printer;
    if (p.destination.kind != PrinterDestination::COMMAND || !p.in_job) return;
    int exit_status = 0;
    // Still running and reading (a slow command): it takes the rest.
    if (!p.fault && p.child >= 0 && child_exited(p, &exit_status) == 0) return;
    // The command has gone or stopped reading: it starts again with the
    // whole job, so that one run of it sees every byte once.
    if (p.child >= 0) {
        kill(-p.child, SIGTERM);
        waitpid(p.child, &exit_status, 0);
        p.child = -1;
    }
    if (p.fd >= 0) close(p.fd);
    p.fd = -1;
    p.held = std::move(p.sent) + p.held;
    p.sent.clear();
    p.in_job = false;
    p.busy = false;
    p.fault = 0;
}

void printer_job_abandon() {
    Printer& p = g_printer;
    p.held.clear();
    if (p.in_job) close_destination(p, false);
    p.fault = 0;
    p.busy = false;
}

PrinterCounters printer_counters() { return g_printer.counters; }
