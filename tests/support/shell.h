// Runs shell commands for tests that check their results with outside tools
// (mkfs.fat, fsck.fat, mtools).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

// Runs a shell script (bash, -e); its standard output, and *status the exit status.
inline std::string fat_sh(const std::string& script, int* status = nullptr) {
    std::string command = "MTOOLS_SKIP_CHECK=1 bash -ec '" ;
    for (char ch : script) command += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    command += "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t got = 0;
    while (pipe && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    int rc = pipe ? pclose(pipe) : -1;
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    else EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 0) << script << "\n" << out;
    return out;
}

