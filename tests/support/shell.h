// Runs shell commands for tests that check their results with outside tools
// (mkfs.fat, fsck.fat, mtools).
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

// Runs a shell script (bash, -e); its standard output, and *status the exit status.
inline std::string fat_sh(const std::string& script, int* status = nullptr) {
    std::string command = "MTOOLS_SKIP_CHECK=1 bash -ec '";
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


// The entries mdir lists in a folder of an image ("::", "::/SUB"), one text
// each, "NAME EXT SIZE YYYY-MM-DD HH:MM" with blanks squeezed, in directory
// order, without "." and "..".
inline std::vector<std::string> fat_mdir_entries(const std::string& image, const std::string& folder = "::") {
    std::istringstream lines(fat_sh("mdir -i '" + image + "' '" + folder + "'"));
    static const std::regex dated("[0-9]{4}-[0-9]{2}-[0-9]{2} +[0-9]{1,2}:[0-9]{2}");
    std::vector<std::string> entries;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '.' || !std::regex_search(line, dated)) continue;
        std::istringstream words(line);
        std::string entry, word;
        while (words >> word) entry += (entry.empty() ? "" : " ") + word;
        entries.push_back(entry);
    }
    return entries;
}

// The bytes free that mdir reports for an image.
inline unsigned long long fat_mdir_free(const std::string& image) {
    std::string digits;
    for (char ch : fat_sh("mdir -i '" + image + "' :: | grep 'bytes free'"))
        if (ch >= '0' && ch <= '9') digits += ch;
    return digits.empty() ? 0 : std::stoull(digits);
}

// fsck.fat -n: "" when the image is clean, else its report.
inline std::string fat_fsck(const std::string& image) {
    int status = 0;
    std::string report = fat_sh("fsck.fat -n '" + image + "'", &status);
    return status == 0 ? "" : report;
}

// Puts raw bytes in place of the first 11-byte entry name `from` in an image
// (names mtools would not make: "SUB/X   TXT", code page 437 letters).
inline void fat_rename_raw(const std::string& image, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), 11u);
    ASSERT_EQ(to.size(), 11u);
    std::string bytes;
    {
        std::ifstream in(image, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, 11, to);
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
}
