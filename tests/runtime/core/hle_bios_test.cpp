// HLE BIOS call layer: when it switches on, the event functions of the B0 table served on the
// host with their cycle costs, the call log with repeat folding, and the one-time boot skip.
#include "runtime/core/hle_bios.h"

#include <gtest/gtest.h>

#include "exc_testlib.h"
#include "interp_testlib.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/scheduler.h"
#include "runtime/overlay/bios_backend.h"

namespace {

constexpr uint32_t TABLE = 0x80008000;   // event control blocks
constexpr uint32_t BLOCKS = 4;
constexpr uint32_t DELIVER_RET = 0x80000E00;
constexpr uint32_t SHELL = 0x30000;

BiosBackendDescriptor descriptor;
BiosBackend backend;

void activate(uint32_t deliver_ret, uint32_t shell) {
    descriptor = *bios_backend_active()->descriptor;
    descriptor.deliver_event_ret = deliver_ret;
    descriptor.shell_entry_phys = shell;
    descriptor.image_id = "HLE TEST";
    backend = *bios_backend_active();
    backend.descriptor = &descriptor;
    ASSERT_EQ(bios_backend_activate(&backend), 1);
}

void event_table(uint32_t blocks) {
    put_word(0x120, TABLE);
    put_word(0x124, blocks * 28);
}

uint32_t block_word(uint32_t i, uint32_t off) { return ram_word(TABLE + 28 * i + off); }

// Calls B0 function fn through the hook with a0..a3; returns whether it was served.
int b0(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    g_cpu.gpr[9] = fn;
    g_cpu.gpr[4] = a0;
    g_cpu.gpr[5] = a1;
    g_cpu.gpr[6] = a2;
    g_cpu.gpr[7] = a3;
    g_cpu.gpr[31] = 0x80010100;
    return hle_bios_call_hook(&g_cpu, 0xB0);
}

uint64_t cycles() {
    flush_deferred_cycles();
    return psx_cycle_count;
}

struct HleBiosTest : ::testing::Test {
    void SetUp() override { exc_test_power_on(); }
    void TearDown() override { exc_test_power_on(); }
};

TEST_F(HleBiosTest, ConfigureNeedsTheDescriptorsAddresses) {
    activate(0, 0);
    hle_bios_configure(true, true);
    EXPECT_FALSE(hle_bios_enabled());
    EXPECT_FALSE(hle_boot_skip_enabled());
    EXPECT_EQ(bios_call_hook, nullptr);
    EXPECT_STREQ(bios_mode_name(), "LLE (recompiled BIOS)");

    activate(DELIVER_RET, SHELL);
    hle_bios_configure(true, false);
    EXPECT_TRUE(hle_bios_enabled());
    EXPECT_FALSE(hle_boot_skip_enabled());
    EXPECT_NE(bios_call_hook, nullptr);
    EXPECT_STREQ(bios_mode_name(), "HLE (LLE fallback)");
    hle_bios_configure(false, false);
    EXPECT_EQ(bios_call_hook, nullptr);
}

TEST_F(HleBiosTest, EventFunctionsWithTheirCosts) {
    activate(DELIVER_RET, 0);
    hle_bios_configure(true, false);
    event_table(BLOCKS);
    struct Step {
        const char* name;
        uint32_t fn, a0, a1, a2, a3;
        uint32_t v0;
        uint64_t cost;
    };
    const uint32_t h = 0xF1000000;
    static const Step steps[] = {
        {"open 0", 8, 0xF0000001, 0x20, 0x2000, 0, h | 0, 6 * 1 + 40},
        {"open 1", 8, 0xF0000002, 0x20, 0x2000, 0, h | 1, 6 * 2 + 40},
        {"open 2", 8, 0xF0000003, 0x20, 0x2000, 0, h | 2, 6 * 3 + 40},
        {"close 1", 9, h | 1, 0, 0, 0, 1, 36},
        {"open reuses 1", 8, 0xF0000004, 0x10, 0x2000, 0, h | 1, 6 * 2 + 40},
        {"enable 1", 12, h | 1, 0, 0, 0, 1, 40},
        {"test before delivery", 11, h | 1, 0, 0, 0, 0, 40},
        {"deliver", 7, 0xF0000004, 0x10, 0, 0, 0, 12 * BLOCKS + 36},
        {"test after delivery", 11, h | 1, 0, 0, 0, 1, 40},
        {"test again", 11, h | 1, 0, 0, 0, 0, 40},
        {"disable 1", 13, h | 1, 0, 0, 0, 1, 40},
        {"open 3", 8, 1, 2, 3, 4, h | 3, 6 * 4 + 40},
        {"table full", 8, 1, 2, 3, 4, 0xFFFFFFFF, 6 * BLOCKS + 40},
    };
    for (const Step& s : steps) {
        const uint64_t before = cycles();
        ASSERT_EQ(b0(s.fn, s.a0, s.a1, s.a2, s.a3), 1) << s.name;
        EXPECT_EQ(g_cpu.gpr[2], s.v0) << s.name;
        EXPECT_EQ(cycles() - before, s.cost) << s.name;
    }
    EXPECT_EQ(block_word(1, 0), 0xF0000004u);   // class
    EXPECT_EQ(block_word(1, 4), 0x1000u);       // disabled
    EXPECT_EQ(block_word(1, 8), 0x10u);         // spec
    EXPECT_EQ(block_word(3, 16), 4u);           // handler
    // Enabling a closed block leaves it closed.
    ASSERT_EQ(b0(9, h | 3), 1);
    ASSERT_EQ(b0(12, h | 3), 1);
    EXPECT_EQ(block_word(3, 4), 0u);
    // The other functions run in the translated BIOS.
    EXPECT_EQ(b0(10, h | 0), 0);
    EXPECT_EQ(b0(0x17), 0);
}

TEST_F(HleBiosTest, ScaledCostsAreCharged) {
    activate(DELIVER_RET, 0);
    hle_bios_configure(true, false);
    event_table(BLOCKS);
    clock_scale = CLOCK_SCALE_ONE / 2;
    const uint64_t before = cycles();
    ASSERT_EQ(b0(9, 0xF1000000), 1);
    EXPECT_EQ(cycles() - before, 18u);
    clock_scale = CLOCK_SCALE_ONE;
}

TEST_F(HleBiosTest, CallsAreOnlyLoggedWithoutATableOrHle) {
    activate(DELIVER_RET, 0);
    hle_bios_configure(true, false);
    event_table(BLOCKS);
    put_word(0x120, 0);
    EXPECT_EQ(b0(8), 0);
    event_table(BLOCKS);
    put_word(0x124, 27);
    EXPECT_EQ(b0(8), 0);
    put_word(0x124, 0x1C01C);
    EXPECT_EQ(b0(8), 0);
    EXPECT_EQ(hle_bios_call_hook(&g_cpu, 0xA0), 0);
    EXPECT_EQ(hle_bios_call_hook(&g_cpu, 0x1234), 0) << "not a vector: not recorded";
    ASSERT_EQ(hle_dump_total(), 2u);   // the three B0 calls had identical registers: one record
    HleCallRecord r{};
    ASSERT_TRUE(hle_dump_entry(0, &r));
    EXPECT_EQ(r.vec, 0xB0u);
    EXPECT_EQ(r.route, 0);
    EXPECT_EQ(r.repeat, 3u);
    ASSERT_TRUE(hle_dump_entry(1, &r));
    EXPECT_EQ(r.vec, 0xA0u);
}

// An event handler called by DeliverEvent: counts its calls and returns.
int handler_calls;
uint32_t handler_ra;
void event_handler(CpuContext* cpu) {
    handler_calls += 1;
    handler_ra = cpu->gpr[31];
    cpu->pc = cpu->gpr[31];
}

TEST_F(HleBiosTest, DeliverCallsHandlersOfCallModeBlocks) {
    static const BiosDispatchEntry rows[] = {{0x1FC07000, 0, event_handler}};
    static const BiosDispatchTable table = {rows, 1, 0, 0, 0, 0, 0, 0};
    dispatch_tables_set(&table, nullptr);
    activate(DELIVER_RET, 0);
    hle_bios_configure(true, false);
    event_table(BLOCKS);
    handler_calls = 0;
    ASSERT_EQ(b0(8, 0xF2000000, 0x40, 0x1000, 0xBFC07000), 1);   // call mode
    ASSERT_EQ(b0(12, 0xF1000000), 1);
    ASSERT_EQ(b0(7, 0xF2000000, 0x40), 1);
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(handler_ra, DELIVER_RET);
    EXPECT_EQ(g_cpu.gpr[31], 0x80010100u) << "ra restored after the handler";
    EXPECT_EQ(block_word(0, 4), 0x2000u) << "call mode does not mark the event";
}

TEST_F(HleBiosTest, PollingLoopFoldsIntoOneRecord) {
    activate(DELIVER_RET, 0);
    hle_bios_configure(true, false);
    event_table(BLOCKS);
    ASSERT_EQ(b0(8, 1, 2, 0x2000, 0), 1);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(b0(11, 0xF1000000), 1);
    ASSERT_EQ(hle_dump_total(), 2u);
    HleCallRecord r{};
    ASSERT_TRUE(hle_dump_entry(1, &r));
    EXPECT_EQ(r.fn, 11u);
    EXPECT_EQ(r.route, 1);
    EXPECT_EQ(r.repeat, 50u);
    EXPECT_EQ(r.a0, 0xF1000000u);
    EXPECT_FALSE(hle_dump_entry(2, &r));
}

TEST_F(HleBiosTest, BootSkipHappensOnce) {
    activate(0, SHELL);
    hle_bios_configure(false, true);
    EXPECT_TRUE(hle_boot_skip_enabled());
    EXPECT_TRUE(hle_boot_turbo_active());
    g_cpu.gpr[2] = 0x55;
    EXPECT_EQ(hle_bios_call_hook(&g_cpu, SHELL), 1);
    EXPECT_EQ(g_cpu.gpr[2], 0u);
    EXPECT_EQ(hle_bios_call_hook(&g_cpu, SHELL), 0);
    HleCallRecord r{};
    ASSERT_TRUE(hle_dump_entry(0, &r));
    EXPECT_EQ(r.vec, SHELL);
    EXPECT_EQ(r.route, 2);
    EXPECT_EQ(hle_dump_total(), 1u);

    // Through the dispatcher: the shell's entry returns at once to its caller.
    hle_bios_configure(false, true);
    put_code(0x80030000, {mips::addiu(mips::V0, mips::ZERO, 9), mips::jr(mips::RA), mips::NOP});
    g_cpu.gpr[2] = 0x55;
    g_cpu.gpr[31] = 0;
    run_guest(0x80030000);
    EXPECT_EQ(g_cpu.gpr[2], 0u) << "the shell did not run";
    run_guest(0x80030000);
    EXPECT_EQ(g_cpu.gpr[2], 9u) << "the second time it runs";

    // Not once the game has started.
    hle_bios_configure(false, true);
    game_started_set(true);
    EXPECT_FALSE(hle_boot_turbo_active());
    EXPECT_EQ(hle_bios_call_hook(&g_cpu, SHELL), 0);
    game_started_set(false);
}

}  // namespace
