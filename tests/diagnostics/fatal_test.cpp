#include "diagnostics/fatal.h"

#include <gtest/gtest.h>

TEST(FatalHalt, PrintsTheReasonAndExitsWithStatus1) {
    EXPECT_EXIT(fatal_halt("guest stopped at 0x80001234"), ::testing::ExitedWithCode(1),
                "FATAL: guest stopped at 0x80001234");
}
