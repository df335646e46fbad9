// Guarded guest access: bus reads and writes outside the own-view sandbox, side-effect-free
// reads inside it, writes dropped for host-output plug-ins under own_view_only, and the arenas
// refused under the guard.
#include "mods/mod_guard.h"

#include <gtest/gtest.h>

#include "mod_plugin_plan_testlib.h"
#include "mods/mod_dispatch_hooks.h"
#include "mods/mod_hook_context.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/interp_hooks.h"
#include "runtime/core/interp_testlib.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"

using namespace TanveliskV4;

namespace {

constexpr uint32_t kFunc = 0x80010100;

struct SandboxSeen {
    uint32_t read8, read16, read32, io, expansion, priv;
    int32_t guard;
} seen;

void sandbox_entry(CpuContext*, uint32_t) {
    seen.read8 = mod_guest_read8(0x80001003);
    seen.read16 = mod_guest_read16(0x80001002);
    seen.read32 = mod_guest_read32(0x80001001);   // the aligned word
    seen.io = mod_guest_read32(0x1F801000);
    seen.expansion = mod_expansion_alloc(16, 4);
    seen.priv = mod_private_alloc(16, 4);
    seen.guard = mods_guard_active();
    mod_guest_write32(0x80001000, 0);   // dropped inside the sandbox
}

void setup(bool own_view) {
    plugin_plan_reset();
    interp_test_power_on();
    seen = SandboxSeen{};
    ASSERT_TRUE(mod_host_add_entry_hook("test.s", kFunc, sandbox_entry));
    plugin_plan_install({{"test.s", "pkg.s", "f", true}});
    mod_plugins_activate();
    mod_runtime().own_view_only = own_view;
    put_word(0x1000, 0xA1B2C3D4);
}

}  // namespace

TEST(ModGuard, ReadsAreBusReadsOutsideAndPeeksInsideTheSandbox) {
    setup(true);
    EXPECT_EQ(mod_guest_read8(0x80001003), 0xA1u);   // outside: the bus byte
    EXPECT_EQ(mod_guest_read16(0x80001002), 0xA1B2u);
    EXPECT_EQ(mods_guard_active(), 0);
    const uint64_t accesses = io_access_count;
    EXPECT_FALSE(mod_hooks_dispatch(&g_cpu, kFunc));
    EXPECT_EQ(seen.guard, 1);
    EXPECT_EQ(seen.read8, 0xA1u);          // the word shifted right by 24: only the low byte counts
    EXPECT_EQ(seen.read16, 0xA1B2u);
    EXPECT_EQ(seen.read32, 0xA1B2C3D4u);
    EXPECT_EQ(seen.io, 0u);                // unmapped for the sandbox, no device reached
    EXPECT_EQ(io_access_count, accesses);
    EXPECT_EQ(seen.expansion, 0u);         // no allocation under the guard
    EXPECT_EQ(seen.priv, 0u);
    EXPECT_EQ(ram_word(0x80001000), 0xA1B2C3D4u);
    EXPECT_NE(mod_private_alloc(16, 4), 0u);   // outside the guard the arena answers
    plugin_plan_reset();
}

// Writes from a host-output plug-in's per-frame callback: dropped while own_view_only is set,
// performed when it is clear; a plug-in without host output writes either way.
TEST(ModGuard, HostOutputFrameWritesFollowOwnViewOnly) {
    struct Case {
        bool host_output, own_view;
        uint32_t expect;
    };
    const Case cases[] = {{true, true, 0x11111111}, {true, false, 0x5A5A5A5A}, {false, true, 0x5A5A5A5A}};
    for (const Case& c : cases) {
        plugin_plan_reset();
        interp_test_power_on();
        put_word(0x2000, 0x11111111);
        mod_plugin_set_frame("test.f", [] {
            mod_guest_write32(0x80002000, 0x5A5A5A5A);
            mod_guest_write8(0x80002004, 0x77);
        });
        plugin_plan_install({{"test.f", "pkg.f", "f", c.host_output}});
        mod_runtime().own_view_only = c.own_view;
        EXPECT_EQ(mod_writes_suppressed(), false);   // no plug-in current outside the callback
        // The frame does not run its callbacks under own_view_only; there the callback runs in
        // the same callback scope the frame would give it.
        const ModPlanPlugin* plugin = &mod_runtime().active_plan.plugins[0];
        if (c.own_view) mod_hook_run(plugin, nullptr, [] { mod_plugin_frame("test.f"); });
        else mod_plugins_frame();
        EXPECT_EQ(ram_word(0x80002000), c.expect) << c.host_output << c.own_view;
        EXPECT_EQ(ram_word(0x80002004) == 0x77, c.expect == 0x5A5A5A5A) << c.host_output << c.own_view;
    }
    plugin_plan_reset();
}

// The notifying write marks its page dirty as a host write does; under the sandbox it is dropped
// with nothing marked.
TEST(ModGuard, NotifyingWriteMarksThePageOnlyWhenItWrites) {
    setup(false);
    ram_tracking_reset();
    mod_guest_write32_notify(0x80005000, 0x12345678);
    EXPECT_EQ(ram_word(0x80005000), 0x12345678u);
    EXPECT_TRUE(ram_page_dirty(0x5000));
    ModRuntime& rt = mod_runtime();
    rt.own_view_only = true;
    rt.sandbox_depth = 1;   // as inside an own-view sandbox hook
    mod_guest_write32_notify(0x80006000, 0x9ABCDEF0);
    mod_guest_write16(0x80006004, 0x1111);
    rt.sandbox_depth = 0;
    EXPECT_EQ(ram_word(0x80006000), 0u);
    EXPECT_EQ(ram_word(0x80006004), 0u);
    EXPECT_FALSE(ram_page_dirty(0x6000));
    plugin_plan_reset();
}
