#include "runtime/core/callout.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/trace/parity_trace.h"
#include "interp_testlib.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/precise_slices.h"
#include "translated_fixture.h"

namespace {

constexpr uint32_t SP = 29, RA = 31;
constexpr uint32_t SITE = 0x80100000;   // interpreted call sites (overlay region)

int32_t run_jalr(uint32_t target, uint32_t rd, uint32_t* next) {
    // jalr rd, t9 with a NOP delay slot
    g_cpu.gpr[25] = target;
    put_word(SITE & 0x1FFFFFFF, (25u << 21) | (rd << 11) | 0x09);
    put_word((SITE & 0x1FFFFFFF) + 4, 0);
    interp_bail = false;
    return mips_interp_step(&g_cpu, SITE, (25u << 21) | (rd << 11) | 0x09, next);
}

struct CalloutTest : ::testing::Test {
    void SetUp() override {
        interp_test_power_on();
        interp_call_watch_set(SITE, SITE + 0x100);
    }
};

TEST_F(CalloutTest, JalrPaths) {
    uint32_t next = 0;
    // rd other than ra: not a call, the callee is interpreted in place.
    EXPECT_EQ(run_jalr(0x80100200, 2, &next), 1);
    EXPECT_EQ(g_cpu.pc, 0x80100200u);
    EXPECT_EQ(g_cpu.gpr[2], SITE + 8);
    ASSERT_EQ(interp_call_watch_total(), 1u);
    EXPECT_EQ(interp_call_watch_ring()[0].path, 14u);
    EXPECT_EQ(interp_call_watch_ring()[0].tgt, 0x80100200u);

    // Inside a precise slice every call is a plain jump.
    slice_active = 1;
    EXPECT_EQ(run_jalr(0x80100200, RA, &next), 1);
    EXPECT_EQ(interp_call_watch_ring()[1].path, 1u);
    slice_active = 0;

    // No translation anywhere: the callee is interpreted in place.
    EXPECT_EQ(run_jalr(0x80010000, RA, &next), 1);
    EXPECT_EQ(g_cpu.pc, 0x80010000u);
    EXPECT_EQ(interp_call_watch_ring()[2].path, 14u);

    // A translated game function returns with its return address in cpu.pc: path 3.
    dispatch_test_power_on();
    fixture_load_game_text();
    interp_call_watch_set(SITE, SITE + 0x100);
    EXPECT_EQ(run_jalr(fx::GAME_B, RA, &next), 1);
    EXPECT_EQ(g_cpu.gpr[3], 1u) << "the translated function ran";
    EXPECT_EQ(g_cpu.pc, SITE + 8);
    EXPECT_EQ(interp_call_watch_ring()[0].path, 3u);
}

TEST_F(CalloutTest, TakenCallsReachTheThreadTransitionTraceOnlyWhileArmed) {
    parity_enable(1);
    parity_configure(0, 0, 136, 0, nullptr, 0);
    parity_reset();
    uint32_t next = 0;
    g_cpu.gpr[SP] = 0x801FFF00;
    const uint32_t jal = (3u << 26) | ((0x80100300u >> 2) & 0x3FFFFFF);
    put_word(SITE & 0x1FFFFFFF, jal);
    put_word((SITE & 0x1FFFFFFF) + 4, 0);
    EXPECT_EQ(mips_interp_step(&g_cpu, SITE, jal, &next), 1);
    run_jalr(0x80100400, RA, &next);   // a linking JALR
    run_jalr(0x80100500, 0, &next);    // jr in disguise: no link, no record
    ParityTraceRecord r[3] = {};
    ASSERT_EQ(parity_copy_window(r, 3), 2u);
    EXPECT_EQ(r[0].target, 0x80100300u);
    EXPECT_EQ(r[0].pc, 0x80100300u);
    EXPECT_EQ(r[0].ra, SITE + 8);
    EXPECT_EQ(r[0].sp, 0x801FFF00u);
    EXPECT_EQ(r[1].target, 0x80100400u);
    parity_enable(0);
    EXPECT_EQ(mips_interp_step(&g_cpu, SITE, jal, &next), 1);
    EXPECT_EQ(parity_total(), 2u) << "disarmed";
    parity_reset();
}

// A tiny translated game: one function at 0x12E1C (physical) that adds 5 to v0 and stops
// without a continuation (cpu.pc = 0), or, when escape is set, also moves sp.
bool escape_callee = false;
void translated_add5(CpuContext* cpu) {
    cpu->gpr[2] += 5;
    if (escape_callee) cpu->gpr[SP] -= 16;
    cpu->pc = 0;
}
const GameDispatchEntry game_rows[] = {{0x12E1C, 0, 0, 1, translated_add5}};
const CodeSignature game_sigs[] = {{0x12E1C, 8}};
const uint16_t game_index[] = {1, 0};
const GameDispatchTable game_table = {game_rows, 1, game_index, 0x12E1C, 2, game_sigs, 1, 0x10000, 0x9B000};
const uint8_t game_text[8] = {0x05, 0x00, 0x42, 0x24, 0x08, 0x00, 0xE0, 0x03};   // addiu v0, v0, 5 / jr ra

TEST_F(CalloutTest, JalrToTranslatedCodeThatReturnsWithoutAPc) {
    dispatch_tables_set(nullptr, &game_table);
    std::memcpy(guest_ram + 0x12E1C, game_text, sizeof game_text);
    text_guard_set_image(0x12E1C, game_text, sizeof game_text);
    ASSERT_TRUE(game_code_intact(0x12E1C));
    uint32_t next = 0;
    // Normal return (same sp and ra): resume at the return address, path 5 + 256 x 0.
    g_cpu.gpr[RA] = 0;
    escape_callee = false;
    EXPECT_EQ(run_jalr(0x12E1C, RA, &next), 0);
    EXPECT_EQ(next, SITE + 8);
    EXPECT_EQ(g_cpu.gpr[2], 5u);
    EXPECT_EQ(interp_call_watch_ring()[0].path, 5u);
    // The callee came back with another sp: an escape, path 4, the latch set and cpu.pc = ra.
    escape_callee = true;
    EXPECT_EQ(run_jalr(0x12E1C, RA, &next), 1);
    EXPECT_EQ(interp_call_watch_ring()[1].path, 4u);
    EXPECT_TRUE(bail_pending);
    EXPECT_EQ(g_cpu.pc, SITE + 8);
    bail_pending = false;
    escape_callee = false;
    dispatch_tables_set(nullptr, nullptr);
}

TEST_F(CalloutTest, EmptyWatchWindowRecordsNothing) {
    interp_call_watch_set(SITE + 0x100, SITE);
    uint32_t next;
    run_jalr(0x80100200, 2, &next);
    EXPECT_EQ(interp_call_watch_total(), 0u);
    EXPECT_EQ(interp_call_watch_begin(&g_cpu, SITE, 0), -1);
}

TEST_F(CalloutTest, ReturnCheck) {
    struct Case {
        const char* what;
        bool latch;
        uint32_t pc, sp, ra;
        bool escaped;
        bool latch_after;
        uint32_t pc_after;
    };
    const uint32_t ret = SITE + 8, sp0 = 0x801FFF00;
    const Case cases[] = {
        {"normal return", false, 0, sp0, ret, false, false, 0},
        {"sp changed: escape", false, 0, sp0 - 16, 0x80123450, true, true, 0x80123450},
        {"ra changed: escape", false, 0, sp0, 0x80123450, true, true, 0x80123450},
        {"latch resolved here", true, ret, sp0, 0, false, false, 0},
        {"latch for an outer level", true, 0x80000000, sp0, 0, true, true, 0x80000000},
    };
    for (const Case& c : cases) {
        bail_pending = c.latch;
        uint64_t first = bail_first, resolved = bail_resolved;
        g_cpu.pc = c.pc;
        g_cpu.gpr[SP] = c.sp;
        g_cpu.gpr[RA] = c.ra;
        EXPECT_EQ(interp_call_return_check(&g_cpu, ret, sp0), c.escaped) << c.what;
        EXPECT_EQ(bail_pending, c.latch_after) << c.what;
        EXPECT_EQ(g_cpu.pc, c.pc_after) << c.what;
        EXPECT_EQ(bail_first - first, (!c.latch && c.escaped) ? 1u : 0u) << c.what;
        EXPECT_EQ(bail_resolved - resolved, (c.latch && !c.escaped) ? 1u : 0u) << c.what;
    }
    bail_pending = false;
}

TEST_F(CalloutTest, CallOutThroughTheBackendResumesAtTheReturnAddress) {
    // A callee run through the BIOS backend's call slot that returns to ret: status 13.
    put_word(0x180100, 0x03E00008);   // jr ra
    put_word(0x180104, 0x2442000A);   // v0 += 10
    g_cpu.gpr[RA] = SITE + 8;
    uint32_t next = 0;
    EXPECT_EQ(interp_call_out(&g_cpu, 0x80180100, SITE + 8, &next), 0);
    EXPECT_EQ(call_out_status, 13);
    EXPECT_EQ(next, SITE + 8);
    EXPECT_EQ(g_cpu.gpr[2], 10u);
    // Inside a nested dispatcher level, a callee that ends without a continuation leaves the
    // bail latch for the outer levels.
    put_word(0x180200, 0x00000008);   // jr zero
    put_word(0x180204, 0);
    g_cpu.gpr[RA] = 0x80300000;
    dispatch_depth = 1;
    EXPECT_EQ(interp_call_out(&g_cpu, 0x80180200, SITE + 8, &next), 1);
    EXPECT_EQ(call_out_status, 11);
    EXPECT_TRUE(bail_pending);
    dispatch_depth = 0;
    bail_pending = false;
}

}  // namespace
