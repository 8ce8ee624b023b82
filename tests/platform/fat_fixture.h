// FAT images for the DOS service tests: built with mkfs.fat and mtools in a
// temporary folder, served as drive A:, and checked afterwards with
// fsck.fat and mtools (which list what is on the image independently).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/host/fault.h"
#include "platform/host/platform.h"

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

class FatDrive : public ::testing::Test {
protected:
    TempDir dir;
    std::string image = dir.path + "/a.img";
    PlatformSettings settings;

    ~FatDrive() override {
        dos_set_critical_handler(nullptr);
        fault_clear_all();
        platform_use_settings(PlatformSettings{});
    }
    // A fresh image: mkfs.fat with these options and size in KB, then the
    // script (IMG names the image; mcopy, mmd, mattrib, mlabel with -i "$IMG").
    void make(const std::string& mkfs, int kilobytes, const std::string& script = "") {
        fat_sh("cd '" + dir.path + "'; IMG='" + image + "'; rm -f \"$IMG\"; mkfs.fat -C " + mkfs + " \"$IMG\" " +
               std::to_string(kilobytes) + " >/dev/null\n" + script);
    }
    // Serves A: from setting (the image by default); C: is the folder.
    void mount(const std::string& setting = "") {
        settings.drive_root[0] = setting.empty() ? image : setting;
        settings.drive_root[2] = dir.path;
        platform_use_settings(settings);
        dos_set_critical_handler(nullptr);
    }
    // Lets go of the image so that the tools may read it.
    void release() { platform_drives_hand_over(); }
    std::string mtools(const std::string& command) { return fat_sh(command); }
    // fsck.fat -n: "" when the image is clean, else what it reports.
    std::string fsck(const std::string& path = "") {
        int status = 0;
        std::string out = fat_sh("fsck.fat -n '" + (path.empty() ? image : path) + "'", &status);
        return status == 0 ? "" : out;
    }

    static std::vector<DosFindData> find_all(const std::string& pattern, uint16_t mask, int* error = nullptr) {
        std::vector<DosFindData> found;
        DosFindData data;
        int result = dos_find_first(pattern.c_str(), mask, &data);
        if (error) *error = result;
        for (int guard = 0; result == 0 && guard < 100000; ++guard) {
            found.push_back(data);
            result = dos_find_next(&data);
        }
        return found;
    }
    static int put(const char* path, const std::string& text) {
        int handle = -1;
        int error = dos_create(path, 0, &handle);
        if (error) return error;
        size_t done = 0;
        error = dos_write(handle, text.data(), text.size(), &done);
        int closed = dos_close(handle);
        return error ? error : closed;
    }
    static std::string get(const char* path) {
        int handle = -1;
        int error = dos_open(path, DOS_OPEN_READ, &handle);
        if (error) return "<error " + std::to_string(error) + ">";
        std::string text;
        char buffer[1000];
        size_t done = 0;
        while ((error = dos_read(handle, buffer, sizeof buffer, &done)) == 0 && done > 0) text.append(buffer, done);
        dos_close(handle);
        return error ? "<error " + std::to_string(error) + ">" : text;
    }
};

// Records the critical errors asked and answers from a list (then Fail).
struct CriticalLog {
    static inline std::vector<int> codes;
    static inline std::vector<DosCriticalAnswer> answers;
    static inline std::function<void()> before_answer;
    static DosCriticalAnswer handler(int code, int, bool) {
        codes.push_back(code);
        if (before_answer) before_answer();
        if (answers.empty()) return DOS_CRITICAL_FAIL;
        DosCriticalAnswer answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    static void install(std::vector<DosCriticalAnswer> list = {}) {
        codes.clear();
        answers = std::move(list);
        before_answer = nullptr;
        dos_set_critical_handler(handler);
    }
};
