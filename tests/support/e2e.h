// End-to-end runs of the real program on the headless front-end.
//
// e2e_run forks: the child sets up the platform settings, installs the
// script and runs the program until it ends (normally, through an abort, or
// when the script runs out); the parent collects what the child saw.  Checks
// inside the script run in the child; they report with e2e_fail, and the
// parent turns every report into a test failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/platform.h"
#include "platform/terminal/harness.h"

struct Script {
    std::vector<HarnessStep> steps;
    Script& key(uint16_t key_word);
    Script& keys(std::initializer_list<uint16_t> key_words);
    Script& type(const std::string& text);  // each character as its key
    Script& advance_ms(uint32_t ms);
    Script& check(std::function<void()> fn);
    // Holds the later steps back until the screen shows the text.
    Script& wait_for_screen(const std::string& text);
    // The row's text (UTF-8) must start with `text`, or equal it when whole.
    Script& expect_row(int row, const std::string& text, bool whole = false);
    Script& expect_screen_contains(const std::string& text);
    Script& expect_screen_lacks(const std::string& text);
    Script& expect_attribute(int col, int row, uint8_t attribute);
};

struct E2eSetup {
    // Host folders of drives; C: defaults to a fresh temporary folder.
    std::string drive_root[26];
    std::string drive_label[26];
    std::string clock = "1990-05-03 12:05:09";
    bool mono = false;
    // Working folder relative to C:'s root ("" = the root).
    std::string start_folder;
    // DOSPRINTER and DOSPRINTER_TIMEOUT; empty: the default (zorbel.prn in
    // the working folder) and 20 s.
    std::string printer;
    std::string printer_timeout_ms;
    // The run may end by SIGKILL (a test that kills it on purpose): no failure.
    bool may_be_killed = false;
};

struct E2eResult {
    int exit_code = -1;  // -1: the child died of a signal
    std::vector<std::string> failures;
    std::string console;  // what went to the console
    std::string final_screen;
    std::vector<HarnessTone> tones;
    size_t keys_left = 0;
    std::string c_root;  // the host folder that was C:
};

// A whole-screen snapshot (characters and attributes) taken in one check and
// compared in a later one.
struct ScreenSnapshot {
    std::vector<uint16_t> cells;
    void take();
    // Reports through e2e_fail when the screen is no longer the same.
    void expect_same(const std::string& what) const;
};

// A file's whole contents read through the DOS services, "<missing>" when it
// does not open (for checks inside the program's run).
std::string e2e_dos_file(const std::string& path);

// Reports a failed check from inside the program's run.
void e2e_fail(const std::string& message);

// Runs program (the real entry by default) on the script.  Fails the current
// test for every failed check and when the child does not finish in time.
E2eResult e2e_run(const E2eSetup& setup, const Script& script, int (*program)() = nullptr);
