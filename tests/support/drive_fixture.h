// Drive C: on a fresh temporary folder, with no failure armed, for tests of
// anything that reaches files through the platform's DOS services.
#pragma once

#include <gtest/gtest.h>

#include "platform/host/fault.h"
#include "platform/host/platform.h"

#include "tests/support/temp_dir.h"

struct TempDriveFixture : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        PlatformSettings settings;
        settings.drive_root[2] = dir.path;
        platform_use_settings(settings);
        fault_clear_all();
    }
    void TearDown() override { fault_clear_all(); }
};
