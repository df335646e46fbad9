// Fibers: conversion of the thread (also when it already is a fiber), switching back and forth
// with each fiber on its own stack, deletion, and the guard page below every stack.
#include "platform/fiber.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct PingPong {
    PlatformFiber* home;
    PlatformFiber* self;
    std::vector<int> trace;
    uintptr_t local_addr;
};

void ping_pong_entry(void* param) {
    PingPong* p = static_cast<PingPong*>(param);
    int local = 0;
    p->local_addr = reinterpret_cast<uintptr_t>(&local);
    for (int i = 0; i < 3; ++i) {
        p->trace.push_back(100 + i);
        platform_fiber_switch(p->home);
    }
    for (;;) platform_fiber_switch(p->home);   // never returns
}

TEST(Fiber, ConvertTwiceGivesTheSameFiber) {
    bool already = true;
    PlatformFiber* a = platform_fiber_convert_thread(&already);
    ASSERT_NE(a, nullptr);
    PlatformFiber* b = platform_fiber_convert_thread(&already);
    EXPECT_TRUE(already);
    EXPECT_EQ(a, b);
    EXPECT_EQ(platform_fiber_current(), a);
    uintptr_t top = 0;
    size_t size = 0;
    EXPECT_TRUE(platform_thread_stack(&top, &size));
    EXPECT_GT(size, 0u);
    int here = 0;
    EXPECT_LT(reinterpret_cast<uintptr_t>(&here), top);
}

TEST(Fiber, SwitchesBackAndForthOnItsOwnStack) {
    PlatformFiber* home = platform_fiber_convert_thread(nullptr);
    ASSERT_NE(home, nullptr);
    const size_t live = platform_fiber_live_count();
    PingPong p{home, nullptr, {}, 0};
    p.self = platform_fiber_create(256 * 1024, ping_pong_entry, &p);
    ASSERT_NE(p.self, nullptr);
    EXPECT_EQ(platform_fiber_live_count(), live + 1);
    for (int i = 0; i < 3; ++i) {
        p.trace.push_back(i);
        platform_fiber_switch(p.self);
        EXPECT_EQ(platform_fiber_current(), home);
    }
    EXPECT_EQ(p.trace, (std::vector<int>{0, 100, 1, 101, 2, 102}));
    uintptr_t top = 0;
    size_t size = 0;
    platform_fiber_stack(p.self, &top, &size);
    EXPECT_GE(size, 256u * 1024);
    EXPECT_LT(p.local_addr, top);
    EXPECT_GE(p.local_addr, top - size);
    platform_fiber_switch(home);   // switching to the current fiber does nothing
    platform_fiber_delete(home);   // a converted thread is never deleted
    EXPECT_EQ(platform_fiber_current(), home);
    platform_fiber_delete(p.self);
    EXPECT_EQ(platform_fiber_live_count(), live);
    platform_fiber_delete(nullptr);
}

void guard_entry(void* param) {
    PlatformFiber* self = platform_fiber_current();
    uintptr_t top = 0;
    size_t size = 0;
    platform_fiber_stack(self, &top, &size);
    volatile char* below = reinterpret_cast<volatile char*>(top - size - 1);
    *below = 1;   // the guard page
    platform_fiber_switch(static_cast<PlatformFiber*>(param));
}

TEST(FiberDeathTest, TheGuardPageStopsAnOverflow) {
    EXPECT_DEATH(
        {
            PlatformFiber* home = platform_fiber_convert_thread(nullptr);
            PlatformFiber* f = platform_fiber_create(64 * 1024, guard_entry, home);
            platform_fiber_switch(f);
        },
        "");
}

TEST(Fiber, CreateNeedsAConvertedThreadAndAnEntry) {
    platform_fiber_convert_thread(nullptr);
    EXPECT_EQ(platform_fiber_create(4096, nullptr, nullptr), nullptr);
}

}  // namespace
