/*
 * Runs fatal_halt in a death-test child process, so neither the exit nor the changed directory
 * reaches the test process itself.
 */
#include "diagnostics/fatal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"

TEST(FatalHalt, PrintsTheReasonAndExitsWithStatus1) {
    ScopedTempDir dir("fatal");   // the stop leaves its report and dump there
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir.path());
            fatal_halt("guest stopped at 0x80001234");
        },
        ::testing::ExitedWithCode(1), "FATAL: guest stopped at 0x80001234");
}
