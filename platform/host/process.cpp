// Child programs: the argument vector, the environment a child is given, the
// terminal hand-over and the wait.
#include "platform/host/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos/cp437.h"
#include "platform/dos/dos_files_internal.h"
#include "platform/dos/dos_path_split.h"
#include "platform/host/internal.h"
#include "platform/host/platform.h"
#include "platform/terminal/terminal.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> g_child_settings;
int g_child_input = -1, g_child_output = -1;

bool is_host_executable(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A command tail as words: blanks separate them, double quotes group them.
std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

bool is_handed_over(const char* entry) {
    static const char* const PREFIXES[] = {"DOSDRIVE_", "DOSLABEL_"};
    for (const char* prefix : PREFIXES)
        if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0) return true;
    static const char* const NAMES[] = {"DOSCWD", "DOSCLOCK"};
    for (const char* name : NAMES) {
        size_t length = std::strlen(name);
        if (std::strncmp(entry, name, length) == 0 && entry[length] == '=') return true;
    }
    for (const auto& [name, value] : g_child_settings)
        if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') return true;
    return false;
}

std::string absolute_host_path(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.string();
}

// The current drive first, then every other mapped drive's directory.
std::string current_directories() {
    const int current = dos_get_drive();
    std::string list;
    auto add = [&](int drive) {
        char directory[DOS_MAX_CWD + 1] = {};
        if (dos_getcwd(drive + 1, directory) != DOSERR_NONE) return;
        if (!list.empty()) list += ';';
        list += std::string(1, dos_drive_letter(drive)) + ":\\" + directory;
    };
    add(current);
    for (int drive = 0; drive < DOS_DRIVES; ++drive)
        if (drive != current && dosfs_drive_mapped(drive)) add(drive);
    return list;
}

// The host environment with this program's drive table, directories and
// clock in place of whatever it was started with.  A drive's setting is
// handed on as this program has it now (for a drive that serves an image,
// the image in the drive).
std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    bool has_comspec = false;
    for (char** entry = environ; *entry; ++entry) {
        if (is_handed_over(*entry)) continue;
        if (std::strncmp(*entry, "COMSPEC=", 8) == 0) has_comspec = true;
        env.emplace_back(*entry);
    }
    const PlatformSettings& settings = platform_settings();
    for (int drive = 0; drive < DOS_DRIVES; ++drive) {
        const std::string letter(1, dos_drive_letter(drive));
        const DosDrive& served = dosfs_state().drives[drive];
        if (served.medium.images.size() > 1)  // a changer: the image in the drive now
            env.push_back("DOSDRIVE_" + letter + "=" + absolute_host_path(served.path()));
        else if (!settings.drive_root[drive].empty())
            env.push_back("DOSDRIVE_" + letter + "=" + absolute_host_path(settings.drive_root[drive]));
        if (!settings.drive_label[drive].empty())
            env.push_back("DOSLABEL_" + letter + "=" + settings.drive_label[drive]);
    }
    env.push_back("DOSCWD=" + current_directories());
    if (settings.clock_pinned) {
        std::tm now{};
        platform_local_time(&now, nullptr);
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", now.tm_year + 1900, now.tm_mon + 1,
                      now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
        env.push_back(std::string("DOSCLOCK=") + text);
    }
    if (!has_comspec) {
        std::string interpreter = dos_interpreter_host_path();
        if (!interpreter.empty()) env.push_back("COMSPEC=" + interpreter);
    }
    for (const auto& [name, value] : g_child_settings) env.push_back(name + "=" + value);
    return env;
}

// The host folder of the current directory, when the current drive is a
// folder; empty otherwise.
std::string current_host_folder() {
    DosfsTarget target;
    const std::string here = std::string(1, dos_drive_letter(dos_get_drive())) + ":";
    if (dosfs_resolve(here.c_str(), DOSFS_PATH_PATTERN, false, &target) != DOSERR_NONE) return {};
    return target.host_dir;
}

// Runs argv[0] (searched along PATH when it has no "/") and waits.  The exit
// code, 128 + the signal that ended it, or -1 when it could not be started.
int run_child(const std::vector<std::string>& args) {
    if (args.empty()) return -1;
    std::vector<std::string> env = child_environment();
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string folder = current_host_folder();

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    // Files are opened close-on-exec: the child inherits none of them, and
    // no lock of this program's files passes to it.
    frontend_release_terminal();
    platform_drives_hand_over();  // the child may use the same images: their locks go
    std::fflush(nullptr);
    // Ctrl-C and Ctrl-Z at the terminal are the child's while it runs.
    struct sigaction ignore {
    }, saved_int{}, saved_quit{}, saved_stop{};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &saved_int);
    sigaction(SIGQUIT, &ignore, &saved_quit);
    sigaction(SIGTSTP, &ignore, &saved_stop);

    pid_t child = fork();
    if (child == 0) {
        struct sigaction plain {};
        sigemptyset(&plain.sa_mask);
        plain.sa_handler = SIG_DFL;
        for (int signo : {SIGINT, SIGQUIT, SIGTSTP, SIGCONT, SIGPIPE, SIGTERM, SIGHUP, SIGCHLD, SIGBUS})
            sigaction(signo, &plain, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (g_child_input >= 0) dup2(g_child_input, STDIN_FILENO);
        if (g_child_output >= 0) dup2(g_child_output, STDOUT_FILENO);
        if (!folder.empty() && chdir(folder.c_str()) != 0) {
            // Stays in the program's own folder.
        }
        execvpe(argv[0], argv.data(), envp.data());
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int result = -1;
    if (child > 0) {
        int exec_error = 0;
        ssize_t got;
        do got = read(report[0], &exec_error, sizeof exec_error);
        while (got < 0 && errno == EINTR);
        // A child stopped with Ctrl-Z: this program stops with it, so that
        // the user's shell gets the terminal back; both go on with fg.
        int status = 0;
        for (;;) {
            pid_t done = waitpid(child, &status, WUNTRACED);
            if (done < 0 && errno == EINTR) continue;
            if (done == child && WIFSTOPPED(status)) {
                raise(SIGSTOP);
                kill(child, SIGCONT);
                continue;
            }
            break;
        }
        if (got != sizeof exec_error) {
            if (WIFEXITED(status)) result = WEXITSTATUS(status);
            else if (WIFSIGNALED(status)) result = 128 + WTERMSIG(status);
        }
    }
    close(report[0]);
    sigaction(SIGINT, &saved_int, nullptr);
    sigaction(SIGQUIT, &saved_quit, nullptr);
    sigaction(SIGTSTP, &saved_stop, nullptr);
    platform_drives_take_back();  // every medium is checked again before use
    frontend_reclaim_terminal();
    return result;
}

std::string search_host_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "";
    size_t start = 0;
    while (start <= list.size()) {
        size_t stop = list.find(':', start);
        std::string folder = list.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        start = stop == std::string::npos ? list.size() + 1 : stop + 1;
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (is_host_executable(candidate)) return absolute_host_path(candidate);
    }
    return {};
}

bool is_dos_path(const std::string& text) {
    return text.size() >= 2 && text[1] == ':' && ((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z');
}

bool iequals(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

void dos_child_setting(const std::string& name, const std::string& value) {
    if (value.empty()) g_child_settings.erase(name);
    else g_child_settings[name] = value;
}

void dos_child_standard_handles(int input_fd, int output_fd) {
    g_child_input = input_fd;
    g_child_output = output_fd;
}

std::string dos_interpreter_host_path() {
    std::string found = search_host_path(DOS_INTERPRETER_NAME);
    if (!found.empty()) return found;
    // Beside this program, where the build puts it.
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    std::string beside = (self.parent_path() / DOS_INTERPRETER_NAME).string();
    return is_host_executable(beside) ? beside : std::string();
}

namespace {

// A program on a diskette (an image or device drive) has no host file of its
// own: the DOSEXEC command gets a copy of it, in a folder of its own that
// only this user can reach, removed when the program has ended.
int exec_from_diskette(const char* program, const char* tail) {
    uint8_t attributes = 0;
    int error = dos_get_attributes(program, &attributes);
    if (error != DOSERR_NONE) return -(error == DOSERR_PATH_NOT_FOUND ? DOSERR_FILE_NOT_FOUND : error);
    if (attributes & (DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME)) return -DOSERR_FILE_NOT_FOUND;
    const char* runner = std::getenv("DOSEXEC");
    if (!runner || !*runner) return -DOSERR_ACCESS_DENIED;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zorbel-exec-XXXXXX";
    if (!mkdtemp(pattern.data())) return -DOSERR_ACCESS_DENIED;
    std::string name = program;
    name = dos_path_leaf(name);  // no separator is left in it
    const std::string copy = pattern + "/" + name;
    int handle = -1;
    error = dos_open(program, DOS_OPEN_READ, &handle);
    if (error == DOSERR_NONE) {
        int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (fd < 0) error = DOSERR_ACCESS_DENIED;
        char buffer[16384];
        size_t done = 0;
        while (error == DOSERR_NONE && (error = dos_read(handle, buffer, sizeof buffer, &done)) == DOSERR_NONE &&
               done > 0)
            if (write(fd, buffer, done) != static_cast<ssize_t>(done)) error = DOSERR_ACCESS_DENIED;
        if (fd >= 0 && close(fd) != 0 && error == DOSERR_NONE) error = DOSERR_ACCESS_DENIED;
        dos_close(handle);
    }
    int result = -error;
    if (error == DOSERR_NONE) {
        std::vector<std::string> args = split_words(runner);
        args.push_back(copy);
        for (std::string& word : split_words(tail ? tail : "")) args.push_back(std::move(word));
        result = run_child(args);
        if (result < 0) result = -DOSERR_ACCESS_DENIED;
    }
    unlink(copy.c_str());
    rmdir(pattern.c_str());
    return result;
}

}  // namespace

int dos_exec(const char* program, const char* tail) {
    platform_safe_point(false);
    const int drive = dosfs_path_drive(program);
    if (drive >= 0 && dosfs_is_fat(dosfs_drive_kind(drive))) return exec_from_diskette(program, tail);
    DosfsTarget target;
    int error = dosfs_resolve(program, DOSFS_PATH_FILE, false, &target);
    if (error != DOSERR_NONE) return -error;
    if (target.name_kind != DOSFS_NAME_OK || !target.entry || target.entry->is_directory) return -DOSERR_FILE_NOT_FOUND;
    const std::string host_path = target.host_path();
    std::vector<std::string> args;
    if (is_host_executable(host_path)) {
        args.push_back(host_path);
    } else if (const char* runner = std::getenv("DOSEXEC"); runner && *runner) {
        args = split_words(runner);
        args.push_back(host_path);
    } else {
        return -DOSERR_ACCESS_DENIED;
    }
    for (std::string& word : split_words(tail ? tail : "")) args.push_back(std::move(word));
    const int result = run_child(args);
    return result < 0 ? -DOSERR_ACCESS_DENIED : result;
}

namespace {

// A text as one word of a POSIX shell's command line: in single quotes,
// each single quote of its own closed, escaped and opened again.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char ch : text) {
        if (ch == '\'') quoted += "'\\''";
        else quoted += ch;
    }
    return quoted + "'";
}

// The interpreter call of dos_command and dos_run_batch.  A name (literal)
// reaches a host shell quoted, so that nothing in it is a shell's syntax.
int interpreter_call(const std::string& dos_text, bool literal) {
    // DOS text is code page 437; a host program reads its arguments as the
    // host writes them, in UTF-8 (zorcmd takes them back the same way).
    const std::string text = cp437_to_utf8(dos_text);
    if (const char* comspec = std::getenv("COMSPEC"); comspec && *comspec) {
        const std::string named = comspec;
        if (is_dos_path(named)) {
            const int result = dos_exec(named.c_str(), ("/c " + text).c_str());
            if (result >= 0) return result;
        } else if (is_host_executable(named)) {
            // A host shell (a name ending in "sh") takes its own convention.
            const std::string base = fs::path(named).filename().string();
            const bool host_shell = base.size() >= 2 && base.compare(base.size() - 2, 2, "sh") == 0;
            std::vector<std::string> args{named};
            if (!host_shell) {
                args.push_back("/c");
                args.push_back(text);
            } else if (literal) {
                args.push_back("-c");
                args.push_back(shell_quoted(text));
            } else if (!iequals(text, "command")) {
                args.push_back("-c");
                args.push_back(text);
            }
            const int result = run_child(args);
            if (result >= 0) return result;
        }
    }
    const std::string interpreter = dos_interpreter_host_path();
    if (interpreter.empty()) return -1;
    return run_child({interpreter, "/c", text});
}

}  // namespace

int dos_command(const char* command) { return interpreter_call(command ? command : "", false); }

int dos_run_batch(const char* name) { return interpreter_call(name ? name : "", true); }
