// A temporary host folder for a test, removed with everything in it when the
// fixture goes out of scope.
#pragma once

#include <string>

struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;  // no trailing slash
    // Creates (or overwrites) a file below the folder; sub-folders are made.
    void write_file(const std::string& relative, const std::string& contents) const;
    std::string read_file(const std::string& relative) const;
    bool exists(const std::string& relative) const;
};

// Sets a host file's modification time to a local date and time.
void set_host_time(const std::string& path, int year, int month, int day, int hour, int minute, int second = 0);
