// Folder drives for the DOS service tests: C: and A: on temporary folders,
// C: current at its root, no critical-error handler, no faults armed.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/host/fault.h"
#include "platform/host/platform.h"

#include "tests/support/temp_dir.h"

class DosDrives : public ::testing::Test {
protected:
    TempDir drive_c;
    TempDir drive_a;
    PlatformSettings settings;

    DosDrives() {
        settings.drive_root[0] = drive_a.path;
        settings.drive_root[2] = drive_c.path;
        settings.start_drive = 2;
        settings.start_directory = "\\";
        apply();
    }
    ~DosDrives() override {
        dos_set_critical_handler(nullptr);
        fault_clear_all();
        platform_use_settings(PlatformSettings{});
    }
    void apply() {
        platform_use_settings(settings);
        dos_set_critical_handler(nullptr);
        fault_clear_all();
    }

    // Writes a whole file through DOS; returns the DOS error.
    static int dos_put(const char* path, const std::string& text) {
        int handle = -1;
        int error = dos_create(path, 0, &handle);
        if (error) return error;
        size_t done = 0;
        error = dos_write(handle, text.data(), text.size(), &done);
        int closed = dos_close(handle);
        return error ? error : closed;
    }
    // Reads a whole file through DOS; "<error N>" when it cannot.
    static std::string dos_get(const char* path) {
        int handle = -1;
        int error = dos_open(path, DOS_OPEN_READ, &handle);
        if (error) return "<error " + std::to_string(error) + ">";
        std::string text;
        char buffer[256];
        size_t done = 0;
        while (dos_read(handle, buffer, sizeof buffer, &done) == 0 && done > 0) text.append(buffer, done);
        dos_close(handle);
        return text;
    }
    static std::string cwd(int drive) {
        char buffer[DOS_MAX_CWD + 1] = {};
        int error = dos_getcwd(drive, buffer);
        return error ? "<error " + std::to_string(error) + ">" : std::string(buffer);
    }
};
