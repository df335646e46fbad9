#include "runtime/core/icache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "interp_testlib.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/scheduler.h"

namespace {

uint64_t fetch_cost(uint32_t pc) {
    uint64_t before = cycles_now();
    icache_fetch(&g_cpu, pc);
    return cycles_now() - before;
}

struct IcacheTest : ::testing::Test {
    void SetUp() override {
        interp_test_power_on();
        icache_reset();
    }
};

TEST_F(IcacheTest, MissCostsAndLineFill) {
    struct Fetch { uint32_t pc; uint64_t cost; };
    struct Case { const char* what; std::vector<Fetch> fetches; };
    const Case cases[] = {
        {"miss on word 0 fills the line",
         {{0x80010000, 7}, {0x80010004, 0}, {0x80010008, 0}, {0x8001000C, 0}}},
        {"miss on word 2 fills words 2-3 only",
         {{0x80010008, 5}, {0x8001000C, 0}, {0x80010000, 7}}},
        {"miss on word 3", {{0x8001000C, 4}, {0x80010008, 5}}},
        {"uncached KSEG1 never hits", {{0xBFC00000, 4}, {0xBFC00000, 4}, {0xA0010000, 4}}},
        {"PCs 4 KB apart share a line", {{0x80010000, 7}, {0x80011000, 7}, {0x80010000, 7}, {0x80010004, 0}}},
        {"the tag holds the segment", {{0x80010000, 7}, {0x00010000, 7}}},
    };
    for (const Case& c : cases) {
        icache_reset();
        for (const Fetch& f : c.fetches)
            EXPECT_EQ(fetch_cost(f.pc), f.cost) << c.what << " at " << std::hex << f.pc;
    }
}

TEST_F(IcacheTest, MissClearsTheLoadDelayCredit) {
    g_cpu.load_delay_cursor = 8;
    g_cpu.load_delay[8] = 5;
    icache_fetch(&g_cpu, 0x80010000);
    EXPECT_EQ(g_cpu.load_delay[8], 0);
    EXPECT_EQ(g_cpu.load_delay_cursor, 0);
    // A hit leaves it alone.
    g_cpu.load_delay_cursor = 8;
    g_cpu.load_delay[8] = 5;
    icache_fetch(&g_cpu, 0x80010004);
    EXPECT_EQ(g_cpu.load_delay[8], 5);
}

TEST_F(IcacheTest, SwitchOffChargesNothing) {
    setenv("PSX_ICACHE", "0", 1);
    icache_reset();
    EXPECT_FALSE(icache_enabled());
    EXPECT_EQ(fetch_cost(0x80010000), 0u);
    EXPECT_EQ(fetch_cost(0xBFC00000), 0u);
    unsetenv("PSX_ICACHE");
    icache_reset();
    EXPECT_TRUE(icache_enabled());
}

TEST_F(IcacheTest, IsolatedStores) {
    icache_isolated_store(0x804, 0x1230, 0);     // tag test, value 0: the whole line invalid
    for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(icache_tag_word(0x8C + w), 0x1230u + 4 * w + 2) << w;
    icache_isolated_store(0x804, 0x1230, 0x0F);  // tag test, value 0x0F: all four valid
    for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(icache_tag_word(0x8C + w), 0x1230u + 4 * w) << w;
    EXPECT_EQ(fetch_cost(0x1234), 0u);
    icache_isolated_store(0x801, 0x1230, 0x0F);  // tag test off: invalidates
    EXPECT_EQ(fetch_cost(0x1234), 6u);
    icache_reset();
    icache_isolated_store(0x004, 0x1230, 0x0F);  // code cache disabled (bit 11 clear): nothing
    EXPECT_EQ(icache_tag_word(0x8C), 1u);
}

TEST_F(IcacheTest, LockstepSteppingOnlyMovesTheShadow) {
    lockstep_stepping = 1;
    EXPECT_EQ(fetch_cost(0x80010000), 0u);
    EXPECT_EQ(icache_tag_word(0), 1u);
    // With the shadow swapped in, the shadow takes the fill and the live tags come back after.
    EXPECT_EQ(icache_shadow_save(), 1);
    EXPECT_EQ(icache_shadow_swap(), 1);
    icache_fetch(&g_cpu, 0x80010000);
    EXPECT_EQ(icache_tag_word(0), 0x80010000u);
    icache_shadow_end();
    EXPECT_EQ(icache_tag_word(0), 1u);
    lockstep_stepping = 0;
}

TEST_F(IcacheTest, SnapshotSectionIsExactly4096Bytes) {
    icache_fetch(&g_cpu, 0x80010000);
    std::vector<uint8_t> blob(ICACHE_STATE_BYTES);
    icache_state_save(blob.data());
    icache_reset();
    EXPECT_FALSE(icache_state_load(blob.data(), ICACHE_STATE_BYTES - 1));
    EXPECT_EQ(icache_tag_word(0), 1u) << "a refused section changes nothing";
    EXPECT_TRUE(icache_state_load(blob.data(), ICACHE_STATE_BYTES));
    EXPECT_EQ(icache_tag_word(0), 0x80010000u);
    EXPECT_EQ(blob[0], 0x00);
    EXPECT_EQ(blob[3], 0x80);
}

}  // namespace
