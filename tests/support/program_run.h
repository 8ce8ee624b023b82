// Runs one of the built programs (the command interpreter, the installer) as
// a separate process: its settings in the environment, its standard input
// from a text, its standard output (and error) collected.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// A program built beside the running test binary.
inline std::string built_program(const std::string& name) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = length > 0 ? std::string(self, static_cast<size_t>(length)) : "./x";
    return path.substr(0, path.rfind('/') + 1) + name;
}

struct ProgramRun {
    std::string output;
    int exit_code = -1;
};

// The environment keeps PATH and HOME; every DOS setting and COMSPEC come
// from settings alone.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& settings, const std::string& input,
                              const std::string& folder) {
    ProgramRun run;
    char input_path[] = "/tmp/zorbel-input-XXXXXX";
    int input_fd = mkstemp(input_path);
    if (input_fd < 0) return run;
    if (write(input_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) return run;
    lseek(input_fd, 0, SEEK_SET);
    unlink(input_path);
    int output[2];
    if (pipe(output) != 0) return run;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(input_fd, STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        close(output[0]);
        std::vector<std::string> env;
        for (const char* keep : {"PATH", "HOME", "TZ"})
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        for (const auto& [name, value] : settings) env.push_back(name + "=" + value);
        std::vector<char*> envp, argv;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program;
        argv.push_back(path.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(output[1]);
    close(input_fd);
    char buffer[4096];
    ssize_t got;
    while ((got = read(output[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(got));
    close(output[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
