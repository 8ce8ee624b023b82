// A fresh display for interface-layer tests: the platform reset (virtual
// time, scripted keys), the screen set up, and every window the test made
// destroyed afterwards.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/fault.h"
#include "platform/host/platform.h"
#include "platform/terminal/harness.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/video.h"

#include "ui/screen.h"
#include "ui/window.h"

// Base for the interface tests. The windows list holds what TearDown has to destroy, so a test
// that destroys a listed window itself also takes it off the list.
struct UiTest : ::testing::Test {
    std::vector<Window*> windows;

    // Can be called again inside a test to change the adapter or queue new keys. The settings go
    // in before screen_init, because that call takes the video mode from the platform; windows
    // already made are left alone.
    void start(bool mono = false, std::vector<uint16_t> keys = {}) {
        std::vector<HarnessStep> steps;
        for (uint16_t k : keys) steps.push_back({HarnessStep::KEY, k, {}, 0, {}});
        harness_set_script(steps);
        PlatformSettings settings;
        settings.video_mono = mono;
        settings.clock_pinned = true;
        settings.clock_start_seconds = 641692800LL;  // 1990-05-03 00:00:00
        platform_use_settings(settings);
        fault_clear_all();
        harness_clear_tones();
        screen_init();
    }
    void SetUp() override { start(); }
    void TearDown() override {
        for (Window*& w : windows) win_destroy(&w);
        // A captured background is not in the list, so it is fetched and destroyed separately.
        Window* background = win_background();
        win_destroy(&background);
        fault_clear_all();
        harness_set_script({});
    }
    Window* make(int width, int height) {
        Window* w = nullptr;
        EXPECT_GT(win_create(&w, width, height), 0);
        windows.push_back(w);
        return w;
    }
    // Every screen cell gets its own character and attribute, then the
    // screen becomes the background window.
    void patterned_background() {
        // Characters run from 33 to 232 and the attribute is row + 1, so cells differ by character
        // within a row and by attribute between rows; cell (0, 0) is 0x0121.
        for (int row = 0; row < 25; ++row)
            for (int col = 0; col < 80; ++col)
                video_state.page_cells[row * 80 + col] =
                    static_cast<uint16_t>(((row * 80 + col) % 200 + 33) | (row + 1) << 8);
        win_capture_screen(80, 25);
    }
    std::vector<uint16_t> screen_cells() const {
        return std::vector<uint16_t>(video_state.page_cells, video_state.page_cells + 80 * 25);
    }
    uint16_t cell(int col, int row) const { return video_state.page_cells[row * 80 + col]; }
    std::string text(int col, int row, int count) const {
        std::string out;
        for (int i = 0; i < count; ++i) out += static_cast<char>(cell(col + i, row) & 0xFF);
        return out;
    }
    static int beeps() {
        int count = 0;
        // An error beep is 800 Hz followed by 400 Hz, so counting the 800 Hz tones counts it once.
        for (const HarnessTone& t : harness_tones()) count += t.frequency_hz == 800;
        return count;
    }
};

// The cast keeps characters above 127 from being sign-extended.
inline uint16_t key_of(char c) { return key_word_for_char(static_cast<unsigned char>(c)); }
