/*
 * Runs small real programs through platform_spawn and checks the SpawnResult, so printf, sh and
 * sleep must be found by their bare names.
 */
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(Spawn, ArgumentsReachTheProgramLiterally) {
    // Quotes, spaces and shell syntax are plain bytes of one argument: no shell runs.
    SpawnResult r = platform_spawn({"printf", "%s|", "a b", "'c'", "$(false); d"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0);
    // printf reuses its format for each remaining argument, so the three bars show where each one
    // ended.
    EXPECT_EQ(r.output, "a b|'c'|$(false); d|");
}

TEST(Spawn, ReportsExitStatusEnvironmentAndFolder) {
    SpawnOptions o;
    o.env = {"TANVELISK_SPAWN_PROBE=42"};
    o.cwd = std::filesystem::temp_directory_path().string();
    SpawnResult r = platform_spawn({"sh", "-c", "printf '%s %s' \"$TANVELISK_SPAWN_PROBE\" \"$PWD\"; exit 3"}, o);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "42 " + o.cwd);
}

TEST(Spawn, StderrIsMergedOnlyWhenAsked) {
    SpawnOptions o;
    EXPECT_EQ(platform_spawn({"sh", "-c", "echo out; echo err >&2"}, o).output, "out\n");
    o.merge_stderr = true;
    // The shell runs the echoes in turn, so the merged text has a fixed order.
    EXPECT_EQ(platform_spawn({"sh", "-c", "echo out; echo err >&2"}, o).output, "out\nerr\n");
}

TEST(Spawn, MissingProgramAndTimeout) {
    EXPECT_FALSE(platform_spawn({"tanvelisk-no-such-program"}).started);
    SpawnOptions o;
    o.timeout_seconds = 1;
    SpawnResult r = platform_spawn({"sleep", "30"}, o);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, -1);
    // The options keep their one-second limit, which must also end a child whose output is not
    // captured.
    o.capture_stdout = false;
    r = platform_spawn({"sleep", "30"}, o);
    EXPECT_TRUE(r.timed_out);
}
