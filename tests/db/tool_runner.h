// Runs the companion tool zorbel-db as a separate program with drive C: on a
// test folder, feeding its standard input and reading its standard output.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

inline std::string tool_path() {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = length > 0 ? std::string(self, static_cast<size_t>(length)) : "./test_db";
    return path.substr(0, path.rfind('/') + 1) + "zorbel-db";
}

struct ToolProcess {
    pid_t pid = -1;
    int to_child = -1;
    int from_child = -1;
    std::string pending;
    long peak_kb = 0;  // the child's peak resident memory, once it has ended

    // with_errors: standard error goes to the same pipe as standard output.
    ToolProcess(const std::string& drive_c, const std::vector<std::string>& args, bool with_errors = false) {
        int input[2], output[2];
        if (pipe(input) != 0 || pipe(output) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            if (with_errors) dup2(output[1], STDERR_FILENO);
            close(input[1]);
            close(output[0]);
            setenv("DOSDRIVE_C", drive_c.c_str(), 1);
            std::string program = tool_path();
            std::vector<char*> argv{program.data()};
            std::vector<std::string> copies = args;
            for (std::string& arg : copies) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        to_child = input[1];
        from_child = output[0];
    }
    ~ToolProcess() {
        if (to_child >= 0) close(to_child);
        if (from_child >= 0) close(from_child);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    void send(const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t put = write(to_child, text.data() + done, text.size() - done);
            if (put <= 0) return;
            done += static_cast<size_t>(put);
        }
    }
    void close_input() {
        close(to_child);
        to_child = -1;
    }
    // The next line of output without its newline; false at the end.
    bool line(std::string* out) {
        for (;;) {
            size_t newline = pending.find('\n');
            if (newline != std::string::npos) {
                *out = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                return true;
            }
            char buffer[4096];
            ssize_t got = read(from_child, buffer, sizeof buffer);
            if (got <= 0) return false;
            pending.append(buffer, static_cast<size_t>(got));
        }
    }
    std::string rest() {
        std::string all = pending, text;
        pending.clear();
        while (line(&text)) all += text + "\n";
        return all + pending;
    }
    int wait_exit() {
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        peak_kb = usage.ru_maxrss;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill_now() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// Runs the tool to its end: its output and exit code.
inline std::pair<std::string, int> run_tool(const std::string& drive_c, const std::vector<std::string>& args,
                                            const std::string& input = "") {
    ToolProcess tool(drive_c, args);
    tool.send(input);
    tool.close_input();
    std::string output = tool.rest();
    return {output, tool.wait_exit()};
}

// The same with standard error in the output.
inline std::pair<std::string, int> run_tool_stderr(const std::string& drive_c, const std::vector<std::string>& args) {
    ToolProcess tool(drive_c, args, true);
    tool.close_input();
    std::string output = tool.rest();
    return {output, tool.wait_exit()};
}
