#include "runtime/overlay/overlay_runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "overlay_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"

namespace {

struct EnvCase {
    const char* name;
    const char* value;
};

void init_with(std::initializer_list<EnvCase> env) {
    overlay_test_power_on();
    for (const EnvCase& e : env) setenv(e.name, e.value, 1);
    overlay_test_init(overlay_test_cache());
    for (const EnvCase& e : env) unsetenv(e.name);
}

uint64_t counter(int which) {
    uint64_t c[6];
    overlay_irq_counters_get(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
    return c[which];
}
enum { UNIT, SUPP, NONE, SR, DELIV, ENTER };

TEST(OverlayRuntime, SwitchesReadAtInit) {
    struct Case {
        std::initializer_list<EnvCase> env;
        int supp_on;
        uint32_t every_n;
        bool native_exec;
        const char* note;
    };
    const Case cases[] = {
        {{}, 0, 0, true, ""},
        {{{"PSX_OVERLAY_IRQ_RATELIMIT", "0"}}, 1, 1,  true,
         "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 1 call(s)"},
        {{{"PSX_OVERLAY_IRQ_RATELIMIT", "1"}}, 1, 1, true,
         "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 1 call(s)"},
        {{{"PSX_OVERLAY_IRQ_RATELIMIT", "4"}}, 1, 4, true, ""},
        {{{"PSX_OVERLAY_IRQ_SUPPRESS", "1"}, {"PSX_OVERLAY_IRQ_RATELIMIT", "4"}}, 1, 0, true,
         "PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot"},
        {{{"PSX_OVERLAY_IRQ_SUPPRESS", "0"}}, 0, 0, true, ""},
        {{{"PSX_OVERLAY_NATIVE_OFF", "yes"}}, 0, 0, false,
         "PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot"},
        {{{"PSX_OVERLAY_NATIVE_OFF", "0"}}, 0, 0, true, ""},
    };
    int row = 0;
    for (const Case& c : cases) {
        init_with(c.env);
        int on = -1;
        uint32_t every = 99;
        overlay_irq_suppress_get(&on, &every, nullptr);
        EXPECT_EQ(on, c.supp_on) << "row " << row;
        EXPECT_EQ(every, c.every_n) << "row " << row;
        EXPECT_EQ(overlay_native_exec(), c.native_exec) << "row " << row;
        if (*c.note) {
            EXPECT_STREQ(overlay_loader_last_msg_get(), c.note) << "row " << row;
        }
        EXPECT_TRUE(overlay_runtime_initialised());
        ++row;
    }
}

TEST(OverlayRuntime, ImageWarmSwitchAndOtherFlags) {
    const struct {
        const char* value;
        bool warm;
    } warm_cases[] = {{nullptr, true}, {"no", false}, {"N", false}, {"0", false}, {"yes", true}, {"1", true}};
    for (const auto& c : warm_cases) {
        if (c.value) init_with({{"PSX_OVERLAY_IMAGE_WARM", c.value}});
        else init_with({});
        EXPECT_EQ(overlay_warm_enabled(), c.warm) << (c.value ? c.value : "unset");
    }
    init_with({{"PSX_OVERLAY_DIFF", "1"}, {"PSX_OVERLAY_DIFF_ADDR", "0x80100010"}, {"PSX_OVERLAY_IRQ_POST_PUMP", "1"},
               {"PSX_RUNTIME_PERF_DIAG", "1"}});
    EXPECT_EQ(overlay_diff_mode(), 1);
    EXPECT_EQ(overlay_diff_addr(), 0x80100010u);
    EXPECT_TRUE(overlay_post_pump());
    EXPECT_TRUE(overlay_perf_diag());
    EXPECT_STREQ(overlay_loader_last_msg_get(), "PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x80100010");
}

TEST(OverlayRuntime, NativeBlockListFromTheEnvironment) {
    struct Case {
        const char* value;
        int count;
        const char* note;
    };
    const Case cases[] = {
        {"0x80100000, 0x80100000\t0", 1, "PSX_NATIVE_BLOCK seeded 1 native-block entry from '0x80100000, 0x80100000\t0'"},
        {"0x10 020 16 0x14", 2, "PSX_NATIVE_BLOCK seeded 2 native-block entries from '0x10 020 16 0x14'"},   // hex, octal, decimal
        {"0xA0001000,0x80001000", 1, nullptr},   // the same physical PC in two segments
    };
    for (const Case& c : cases) {
        init_with({{"PSX_NATIVE_BLOCK", c.value}});
        uint32_t list[64];
        EXPECT_EQ(native_block_list_get(list, 64), c.count) << c.value;
        if (c.note) {
            EXPECT_STREQ(overlay_loader_last_msg_get(), c.note);
        }
    }
    uint32_t list[1];
    init_with({{"PSX_NATIVE_BLOCK", "0x80100000"}});
    ASSERT_EQ(native_block_list_get(list, 1), 1);
    EXPECT_EQ(list[0], 0x00100000u) << "masked to 29 bits";
    EXPECT_TRUE(native_block_check(0xA0100000));
    EXPECT_FALSE(native_block_check(0x80100004));
    EXPECT_EQ(native_block_hits(), 1u);
}

TEST(OverlayRuntime, NativeBlockListHoldsSixtyFour) {
    std::string many;
    for (int i = 1; i <= 65; ++i) many += std::to_string(i * 4) + " ";
    init_with({{"PSX_NATIVE_BLOCK", many.c_str()}});
    EXPECT_EQ(native_block_list_get(nullptr, 0), 64) << "the 65th value is dropped";
    EXPECT_EQ(native_block_add(4), 64) << "already listed: the count";
    EXPECT_EQ(native_block_add(0x1000), -1) << "full";
    native_block_clear();
    EXPECT_EQ(native_block_add(0x1000), 1);
    EXPECT_EQ(native_block_hits(), 0u);
}

TEST(OverlayRuntime, RegionStackSetterKeepsTheDepthAbove64) {
    init_with({});
    overlay_region_stack_set(3, 0x1234);
    overlay_region_stack_set(65, 0x5678);
    int depth = -1;
    uint32_t pc = 0;
    overlay_region_stack_get(&depth, &pc);
    EXPECT_EQ(depth, 3);
    EXPECT_EQ(pc, 0x5678u) << "the PC is always stored";
    overlay_region_stack_set(64, 0);
    overlay_region_stack_get(&depth, nullptr);
    EXPECT_EQ(depth, 64);
    EXPECT_FALSE(overlay_region_push(7)) << "a 65th level is not kept";
}

TEST(OverlayRuntime, PollRules) {
    init_with({});
    CpuContext cpu{};
    // Nothing pending.
    i_stat = 0;
    i_mask = 0x7FF;
    overlay_host_irq_poll(&cpu);
    EXPECT_EQ(counter(NONE), 1u);
    // Pending, but SR lacks IEc and IM2.
    i_stat = 0x1;
    cpu.cop0[COP0_SR] = 0x1;
    overlay_host_irq_poll(&cpu);
    EXPECT_EQ(counter(SR), 1u);
    // Inside a call unit nothing is looked at.
    overlay_call_unit_enter();
    overlay_host_irq_poll_at(&cpu, 0x80100000);
    overlay_call_unit_leave();
    EXPECT_EQ(counter(UNIT), 1u);
    EXPECT_EQ(overlay_irq_mode_get(), 0);
    // Suppression: every poll with every-N 0; every third with every-N 3.
    overlay_irq_suppress_set(1, 0);
    for (int i = 0; i < 3; ++i) overlay_host_irq_poll(&cpu);
    EXPECT_EQ(counter(SUPP), 3u);
    overlay_irq_suppress_set(1, 3);
    for (int i = 0; i < 6; ++i) overlay_host_irq_poll(&cpu);
    uint64_t total = 0;
    overlay_irq_suppress_get(nullptr, nullptr, &total);
    EXPECT_EQ(total, 4u) << "polls 1, 2, 4, 5 suppressed; 3 and 6 pass";
    EXPECT_EQ(counter(SR), 3u);
    overlay_irq_suppress_set(0, 0);
    i_stat = 0;
}

TEST(OverlayRuntime, PollBudgetAndCdromOnly) {
    init_with({{"PSX_OVERLAY_IRQ_BUDGET", "100"}, {"PSX_OVERLAY_IRQ_NO_CDROM", "1"}});
    CpuContext cpu{};
    i_mask = 0x7FF;
    i_stat = 0x4;   // only the CD-ROM line
    overlay_host_irq_poll(&cpu);
    EXPECT_EQ(counter(SUPP), 1u) << "CD-ROM only is suppressed";
    i_stat = 0x1;
    psx_cycle_count = 1000;
    overlay_host_irq_poll(&cpu);
    EXPECT_EQ(counter(SR), 1u) << "the first poll always passes the budget";
    psx_cycle_count = 1050;
    overlay_host_irq_poll(&cpu);
    EXPECT_EQ(counter(SUPP), 2u) << "sooner than the budget";
    psx_cycle_count = 1100;
    overlay_host_irq_poll(&cpu);
    EXPECT_EQ(counter(SR), 2u);
    i_stat = 0;
}

TEST(OverlayRuntime, AddCyclesWithHalfClockScale) {
    init_with({});
    const uint32_t saved_scale = clock_scale;
    clock_scale = 0x8000;
    clock_scale_remainder = 0;
    deferred_cycles = 0;
    next_event_cycle = ~0ull;
    const uint64_t before = psx_cycle_count;
    overlay_host_add_cycles(1);
    EXPECT_EQ(psx_cycle_count, before) << "half a cycle is carried";
    overlay_host_add_cycles(1);
    EXPECT_EQ(psx_cycle_count, before + 1);
    clock_scale = saved_scale;
    // Deferred cycles are folded into the charge.
    deferred_cycles = 5;
    overlay_host_add_cycles(2);
    EXPECT_EQ(psx_cycle_count, before + 8);
    EXPECT_EQ(deferred_cycles, 0u);
}

TEST(OverlayRuntime, HostTableIsStable) {
    init_with({});
    const OverlayHostApi* a = overlay_host_api();
    const OverlayHostApi copy = *a;
    EXPECT_EQ(overlay_host_api(), a);
    EXPECT_EQ(std::memcmp(&copy, a, sizeof copy), 0);
    EXPECT_EQ(a->api_reserved, nullptr);
    EXPECT_EQ(a->store_pc_ptr, &last_store_pc);
    const void* const* slots = reinterpret_cast<const void* const*>(a);
    for (int i = 0; i < OVERLAY_HOST_SLOTS; ++i)
        if (i != 7) {
            EXPECT_NE(slots[i], nullptr) << "slot " << i;
        }
}

}  // namespace
