#include "runtime/trace/fatal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "diagnostics/runtime_hooks.h"
#include "runtime/core/debug_hooks.h"

TEST(FatalHalt, PrintsTheReasonAndExitsWithStatus1) {
    ScopedTempDir dir("fatal");   // the stop leaves its report and dump there
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir.path());
            fatal_halt("guest stopped at 0x80001234");
        },
        ::testing::ExitedWithCode(1), "FATAL: guest stopped at 0x80001234");
}

// The reports of a fatal stop come from the attached diagnostics: with them the stop leaves the
// last-run report in the current folder, without them it only prints and exits.
TEST(FatalHalt, WritesTheRunReportThroughTheAttachedHooksOnly) {
    for (const bool attached : {true, false}) {
        ScopedTempDir dir("fatal_hooks");
        EXPECT_EXIT(
            {
                std::filesystem::current_path(dir.path());
                if (attached) diagnostics_attach_runtime_hooks();   // as start-up does
                else runtime_debug_hooks_clear();
                fatal_halt("guest stopped at 0x80004321");
            },
            ::testing::ExitedWithCode(1), "FATAL: guest stopped at 0x80004321");
        EXPECT_EQ(std::filesystem::exists(dir.path() / "psx_last_run_report.json"), attached)
            << (attached ? "attached" : "detached");
    }
}
