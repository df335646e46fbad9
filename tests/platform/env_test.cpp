#include "platform/env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

struct TruthCase { const char* value; EnvRule rule; bool expect; };
static const TruthCase truth_cases[] = {
    {nullptr, EnvRule::NonZero, false},   {"", EnvRule::NonZero, false},
    {"0", EnvRule::NonZero, false},       {"0x1", EnvRule::NonZero, false},
    {"1", EnvRule::NonZero, true},        {"yes", EnvRule::NonZero, true},
    {nullptr, EnvRule::DefaultOn, true},  {"", EnvRule::DefaultOn, true},
    {"0", EnvRule::DefaultOn, false},     {"off", EnvRule::DefaultOn, true},
    {nullptr, EnvRule::FirstChar1, false}, {"1", EnvRule::FirstChar1, true},
    {"10", EnvRule::FirstChar1, true},     {"2", EnvRule::FirstChar1, false},
    {"yes", EnvRule::FirstChar1, false},
    {nullptr, EnvRule::Exactly1, false},   {"1", EnvRule::Exactly1, true},
    {"10", EnvRule::Exactly1, false},      {"1 ", EnvRule::Exactly1, false},
    {"", EnvRule::Exactly1, false},        {"yes", EnvRule::Exactly1, false},
};

TEST(Env, TruthRules) {
    for (const TruthCase& c : truth_cases) {
        EXPECT_EQ(env_truth(c.value, c.rule), c.expect)
            << "value " << (c.value ? c.value : "(unset)") << " rule " << int(c.rule);
    }
}

TEST(Env, SwitchIsReadOnceAndCached) {
    static EnvSwitch sw{"TANVELISK_TEST_SWITCH"};
    setenv("TANVELISK_TEST_SWITCH", "1", 1);
    EXPECT_TRUE(env_switch(sw));
    setenv("TANVELISK_TEST_SWITCH", "0", 1);
    EXPECT_TRUE(env_switch(sw)) << "a cached switch must not see later changes";
    env_switch_forget(sw);
    EXPECT_FALSE(env_switch(sw));
    unsetenv("TANVELISK_TEST_SWITCH");
}

// A switch or value read for the first time on another thread (the render thread) while the
// settings change live values: every read holds the writers' lock, so the environment is never
// read while setenv grows it.
TEST(Env, ReadsOnAnotherThreadDuringLiveChanges) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        static EnvSwitch sw{"TANVELISK_TEST_RACE_SWITCH"};
        while (!stop.load()) {
            env_switch_forget(sw);
            env_switch(sw);
            (void)env_string("TANVELISK_TEST_RACE_VALUE", "x");
        }
    });
    char name[48];
    for (int i = 0; i < 2000; ++i) {
        std::snprintf(name, sizeof name, "TANVELISK_TEST_RACE_%d", i % 64);
        env_live_set(name, (i & 1) ? "1" : nullptr);
        env_live_set("TANVELISK_TEST_RACE_VALUE", (i & 2) ? "abc" : "0");
    }
    stop = true;
    reader.join();
    EXPECT_EQ(env_string("TANVELISK_TEST_RACE_VALUE", "x"), "abc");   // the last write, i = 1999
    for (int i = 0; i < 64; ++i) {
        std::snprintf(name, sizeof name, "TANVELISK_TEST_RACE_%d", i);
        env_live_set(name, nullptr);
    }
    env_live_set("TANVELISK_TEST_RACE_VALUE", nullptr);
}
