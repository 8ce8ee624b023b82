/*
 * Makes a uniquely named folder under the system's temporary folder and deletes it when the object
 * dies; the file methods join their relative name to path. set_host_time works apart from that, on
 * the host path it is given.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/time.h>

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zorbel-test-XXXXXX").string();
    // mkdtemp fills in the X's inside pattern's own buffer. On failure it returns null and path
    // becomes empty, which the destructor checks before it deletes.
    char* made = mkdtemp(pattern.data());
    path = made ? made : "";
}

TempDir::~TempDir() {
    std::error_code ec;
    // With an error_code a failed removal does not throw out of the destructor.
    if (!path.empty()) fs::remove_all(path, ec);
}

void TempDir::write_file(const std::string& relative, const std::string& contents) const {
    fs::path full = fs::path(path) / relative;
    fs::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string TempDir::read_file(const std::string& relative) const {
    std::ifstream in(fs::path(path) / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TempDir::exists(const std::string& relative) const { return fs::exists(fs::path(path) / relative); }

void set_host_time(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // -1 lets mktime decide whether summer time applied on that date.
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    const timeval times[2] = {{when, 0}, {when, 0}};
    utimes(path.c_str(), times);
}
