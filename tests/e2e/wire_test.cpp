// What the program costs on a slow line (ssh, serial terminals): bytes sent
// for a typed character and for a full repaint.
#include "tests/support/wire.h"

#include <gtest/gtest.h>

TEST(Wire_TypingAndRepaint_StayWithinBounds, PathnameField) {
    const WireFigures f = wire_measure("CATALOG\\DISKS\\2024ABC");
    for (const std::string& failure : f.failures) ADD_FAILURE() << failure;
    ASSERT_FALSE(f.typed_bytes.empty());
    EXPECT_LE(f.typed_p95(), 16u) << "bytes per typed character, 95th percentile";
    EXPECT_GT(f.repaint_bytes, 0u);
    // The main menu of nine items repaints in about 2,090 bytes.
    EXPECT_LE(f.repaint_bytes, 2112u) << "bytes of a full repaint";
}
