#include "platform/child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/dos_files_internal.h"
#include "platform/internal.h"
#include "platform/process.h"

int dos_host_path(const char* dos_path, std::string* host_path) {
    DosfsTarget target;
    const int error = dosfs_resolve(dos_path, DOSFS_PATH_FILE, false, &target);
    if (error != DOSERR_NONE) return error;
    if (target.name.empty()) {
        *host_path = target.host_dir;
        return DOSERR_NONE;
    }
    if (target.name_kind != DOSFS_NAME_OK || target.entry == nullptr) return DOSERR_FILE_NOT_FOUND;
    *host_path = target.host_path();
    return DOSERR_NONE;
}

int platform_run_child(const std::vector<std::string>& argv, const std::string& host_folder) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    // The child writes a byte into the pipe when it cannot be started; a
    // successful exec closes the pipe unwritten.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    frontend_release_terminal();
    platform_drives_hand_over();  // the child may use the same images
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGTSTP, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        if (chdir(host_folder.c_str()) == 0) execv(args[0], args.data());
        const char failed = 1;
        (void)!write(report[1], &failed, 1);
        _exit(127);
    }
    close(report[1]);
    char failed = 0;
    const bool not_started = child < 0 || read(report[0], &failed, 1) == 1;
    close(report[0]);
    int status = 0;
    pid_t done = -1;
    if (child > 0) {
        while ((done = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    platform_drives_take_back();
    frontend_reclaim_terminal();
    if (not_started || done != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string dos_current_host_folder() {
    char current[DOS_MAX_CWD + 1] = {};
    const int drive = dos_get_drive();
    dos_getcwd(drive + 1, current);
    const std::string path = std::string(1, static_cast<char>('A' + drive)) + ":\\" + current;
    std::string host;
    return dos_host_path(path.c_str(), &host) == DOSERR_NONE ? host : std::string(".");
}

// The interpreter call and its search live in process.cpp.
int platform_run_interpreter(const std::string& command) { return dos_command(command.c_str()); }
