/*
 * Checks what platform_read_settings makes of the working folder and the DOS* environment
 * variables: the start directory on C, the values accepted or refused, and the printer's
 * destination. Every row goes through read_settings_in, which sets the variables, changes folder,
 * reads, and then undoes both before the next row. Folder and environment belong to the whole
 * process, so these tests cannot run side by side in threads.
 */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/host/platform.h"

#include "tests/support/temp_dir.h"

namespace {

// Runs platform_read_settings with the working folder and variables given,
// and puts the environment back afterwards.
struct SettingsRun {
    bool ok = false;
    PlatformSettings settings;
    std::string error;
};

SettingsRun read_settings_in(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& vars) {
    std::string before = std::filesystem::current_path().string();
    for (const auto& [name, value] : vars) setenv(name.c_str(), value.c_str(), 1);
    SettingsRun run;
    EXPECT_EQ(chdir(folder.c_str()), 0);
    // The result is only stored here and judged by the caller, so the folder and variables are put
    // back even when the settings are refused.
    run.ok = platform_read_settings(&run.settings, &run.error);
    EXPECT_EQ(chdir(before.c_str()), 0);
    for (const auto& [name, value] : vars) unsetenv(name.c_str());
    return run;
}

}  // namespace

TEST(Settings_WorkingFolder_GivesStartDirectoryOfC, Table) {
    TempDir c;
    // The file itself does not matter; it is there so that its folder exists.
    c.write_file("My Project/x", "");
    c.write_file("WORK/SUB/x", "");
    TempDir outside;
    // A folder below C's root becomes a DOS path with short names: "My Project" loses its space,
    // is cut to six letters and becomes MYPROJ~1. A folder outside C starts at the root.
    struct Case {
        std::string folder;
        std::string start_directory;
    } cases[] = {
        {c.path, "\\"},
        {c.path + "/WORK/SUB", "\\WORK\\SUB"},
        {c.path + "/My Project", "\\MYPROJ~1"},
        {outside.path, "\\"},
    };
    for (const Case& k : cases) {
        SettingsRun run = read_settings_in(k.folder, {{"DOSDRIVE_C", c.path}});
        ASSERT_TRUE(run.ok) << run.error;
        // Drives count from 0 for A, so 2 is C.
        EXPECT_EQ(run.settings.start_drive, 2);
        EXPECT_EQ(run.settings.start_directory, k.start_directory) << k.folder;
    }
}

TEST(Settings_Variables_ReadOrRefusedWithMessage, Table) {
    TempDir c;
    // The clock rows test both ends of the range and the second just outside each; 30 February has
    // the right form but is no date.
    struct Case {
        std::string name, value;
        bool ok;
    } cases[] = {
        {"DOSCLOCK", "1990-05-03 12:05:09", true},
        {"DOSCLOCK", "1990-02-30 12:00:00", false},
        {"DOSCLOCK", "yesterday", false},
        {"DOSSOUND", "off", true},
        {"DOSSOUND", "loud", false},
        {"DOSVIDEO", "mono", true},
        {"DOSVIDEO", "vga", false},
        {"DOSCLOCK", "1979-12-31 23:59:59", false},
        {"DOSCLOCK", "2100-01-01 00:00:00", false},
        {"DOSCLOCK", "1980-01-01 00:00:00", true},
        {"DOSCLOCK", "2099-12-31 23:59:59", true},
    };
    for (const Case& k : cases) {
        SettingsRun run = read_settings_in(c.path, {{k.name, k.value}});
        EXPECT_EQ(run.ok, k.ok) << k.name << "=" << k.value;
        if (!run.ok) {
            // A refusal must name the variable, so that the user knows which one to correct.
            EXPECT_NE(run.error.find(k.name), std::string::npos);
            if (k.name == "DOSCLOCK") {
                EXPECT_NE(run.error.find("1980 to 2099"), std::string::npos) << run.error;
            }
        }
    }
    SettingsRun run = read_settings_in(c.path, {{"DOSCLOCK", "1990-05-03 12:05:09"},
                                                {"DOSVIDEO", "mono"},
                                                {"DOSSOUND", "off"},
                                                {"DOSLABEL_A", "MYDISK"},
                                                {"DOSDRIVE_A", c.path}});
    EXPECT_TRUE(run.settings.clock_pinned);
    // Seconds since 1970 with no time zone applied: 1 January 1990 is 631152000, 122 days to 3 May
    // add 10540800, and 12:05:09 adds 43509.
    EXPECT_EQ(run.settings.clock_start_seconds, 641736309LL);
    EXPECT_TRUE(run.settings.video_mono);
    EXPECT_TRUE(run.settings.sound_off);
    EXPECT_EQ(run.settings.drive_label[0], "MYDISK");
    EXPECT_EQ(run.settings.drive_root[0], c.path);
}

// Only the destinations that name a file take the working folder in front
// of a relative path; a command reaches the shell as it was given.
TEST(Settings_PrinterDestination_RelativePathsOnly, Table) {
    TempDir c;
    // The target is what remains after the kind: the text behind the colon for a file, behind the
    // bar for a command, also in "pdf|lp -d office".
    struct Case {
        std::string value, target;
    } cases[] = {
        {"file:out.prn", c.path + "/out.prn"},           {"pdf:labels.pdf", c.path + "/labels.pdf"},
        {"png:page.png", c.path + "/page.png"},          {"file:/tmp/x.prn", "/tmp/x.prn"},
        {"|lp -d labels -o raw", "lp -d labels -o raw"}, {"pdf|lp -d office", "lp -d office"},
    };
    for (const Case& k : cases) {
        SettingsRun run = read_settings_in(c.path, {{"DOSPRINTER", k.value}, {"DOSDRIVE_C", c.path}});
        ASSERT_TRUE(run.ok) << run.error;
        EXPECT_EQ(run.settings.printer.target, k.target) << k.value;
    }
}
