/*
 * Places small MIPS programs in guest RAM and runs them through dispatch_dynamic and
 * interp_run_range, then checks the final PC, the registers and the diagnostic counters. A true
 * result from dispatch_dynamic means the target was handled, and g_cpu.pc tells where to go on,
 * with 0 for a return to the host. A false result means that nothing was run or changed.
 * Environment switches are read once, so dynamic_dispatch_reset must follow each change to one.
 */
#include "runtime/core/dynamic_dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "interp_testlib.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/memory_map.h"
#include "runtime/devices/irq.h"
#include "translated_fixture.h"

namespace {

constexpr uint32_t NOP = 0;
constexpr uint32_t JR_ZERO = 0x00000008;        // jr zero: back to the host
constexpr uint32_t ADDIU_V0_1 = 0x24420001;
// The offset of -1 counts in words from the delay slot: pc + 4 - 4 is the branch itself.
constexpr uint32_t B_SELF = 0x1000FFFF;         // b . (branch to itself)
constexpr uint32_t OVERLAY = 0x80100000;        // RAM above the overlay floor: always interpreted

void put_code(uint32_t pc, const std::vector<uint32_t>& words) {
    // The segment bits are dropped to get the physical address, so 0x80100000 is written at
    // 0x00100000.
    for (size_t i = 0; i < words.size(); ++i) put_word((pc & 0x1FFFFFFF) + 4 * uint32_t(i), words[i]);
}

struct DynamicDispatchTest : ::testing::Test {
    // Runs before every test, so the counters and registers checked below start from power-on
    // values.
    void SetUp() override { interp_test_power_on(); }
};

TEST_F(DynamicDispatchTest, InstructionGuardYieldsAfterAMillionSteps) {
    put_code(OVERLAY, {B_SELF, NOP});
    EXPECT_TRUE(dispatch_dynamic(&g_cpu, OVERLAY, 0));
    // The guard leaves the PC on the loop, so the caller can resume the guest there.
    EXPECT_EQ(g_cpu.pc, OVERLAY);
    EXPECT_EQ(dirty_counters.dirty_ram_guard_yields, 1u);
    EXPECT_STREQ(midblock_record.reason, "instruction guard");
    EXPECT_EQ(midblock_record.last_pc, OVERLAY);
    EXPECT_EQ(dirty_counters.dirty_ram_insns, 2000000u) << "a million branches and their delay slots";
    EXPECT_EQ(dirty_counters.dirty_ram_blocks, 1u);
    EXPECT_LE(dirty_counters.dirty_pump_max_gap_insns, 4096u + 2) << "checks every control transfer";
}

TEST_F(DynamicDispatchTest, LongStraightRunsForceAnInterruptCheck) {
    // The 5000 NOPs contain no control transfer, so the one check made has a gap of at least 5001
    // instructions, the NOPs and the jump.
    std::vector<uint32_t> code(5000, NOP);
    code.push_back(JR_ZERO);
    code.push_back(NOP);
    put_code(OVERLAY, code);
    EXPECT_TRUE(dispatch_dynamic(&g_cpu, OVERLAY, 0));
    EXPECT_EQ(g_cpu.pc, 0u);
    EXPECT_EQ(dirty_counters.dirty_pump_count, 1u);
    EXPECT_GE(dirty_counters.dirty_pump_max_gap_insns, 5001u);
    // Jumping to address 0 is counted, and the record names the dispatched address, not that of
    // the jump.
    EXPECT_EQ(dirty_counters.pczero_count, 1u);
    EXPECT_EQ(pczero_record.pczero_addr, OVERLAY);
}

TEST_F(DynamicDispatchTest, EntryPollEveryDispatchWhenDeliverableElseEvery64th) {
    // This handler stands at the exception vector. The checks below read its run count at 0x202FC
    // and the EPC it saved at 0x20200.
    load_guest("interp_exc_handler.bin", 0x80);
    put_code(OVERLAY, {JR_ZERO, NOP});
    mem_write_le32(guest_ram + 0x202F8, OVERLAY);   // the handler resumes at the dispatched PC
    // Nothing deliverable: the counter runs, a poll every 64th dispatch.
    for (int i = 0; i < 100; ++i) dispatch_dynamic(&g_cpu, OVERLAY, 0);
    EXPECT_EQ(dispatch_poll_counters_reset(), 100u);
    EXPECT_EQ(ram_word(0x800202FC), 0u);
    // A deliverable interrupt is taken by the entry poll, with EPC = the dispatched PC.
    i_stat = 1;
    i_mask = 1;
    // Sets the current interrupt enable (bit 0) and the mask bit of the hardware interrupt line
    // (bit 10); together with i_stat and i_mask this makes the interrupt deliverable.
    g_cpu.cop0[12] = 0x401;
    EXPECT_TRUE(dispatch_dynamic(&g_cpu, OVERLAY, 0));
    EXPECT_EQ(ram_word(0x800202FC), 1u);
    EXPECT_EQ(ram_word(0x80020200), OVERLAY);
    // Drops the pending line so that it cannot be delivered again.
    i_stat = 0;
}

TEST_F(DynamicDispatchTest, EntryPollSwitchedOff) {
    setenv("PSX_DIRTY_ENTRY_POLL", "0", 1);
    dynamic_dispatch_reset();
    put_code(OVERLAY, {JR_ZERO, NOP});
    // Seventy dispatches would be enough to reach a 64th poll, but with the switch at 0 not even
    // the counter moves.
    for (int i = 0; i < 70; ++i) dispatch_dynamic(&g_cpu, OVERLAY, 0);
    EXPECT_EQ(dispatch_poll_counters_reset(), 0u);
    unsetenv("PSX_DIRTY_ENTRY_POLL");
    // Needed after unsetenv as well, because the cached 0 would otherwise stay in force for the
    // tests that follow.
    dynamic_dispatch_reset();
}

TEST_F(DynamicDispatchTest, SentinelOutsideAnException) {
    // No exception is in progress here. The sentinel is still handled and ends with PC 0, but it
    // is counted separately as outside an exception.
    EXPECT_TRUE(dispatch_dynamic(&g_cpu, 0x80000048, 0));
    EXPECT_EQ(g_cpu.pc, 0u);
    EXPECT_EQ(dirty_counters.sentinel_dispatches, 1u);
    EXPECT_EQ(dirty_counters.sentinel_outside_exception, 1u);
    EXPECT_EQ(dirty_counters.pczero_count, 1u);
}

TEST_F(DynamicDispatchTest, UnrunnableTargetsAreRefusedUntouched) {
    put_code(OVERLAY, {0xFC000000});           // primary opcode 0x3F: bails at once
    put_word(0x1FC00100, 0xFFFFFFFF);           // ROM word that is no code
    struct Case { uint32_t pc; const char* what; };
    const Case cases[] = {
        {0x1F800000, "scratchpad"},
        {0x1F801070, "I/O"},
        {0xBFC00100, "implausible ROM word"},
        {OVERLAY, "first instruction bails"},
        {OVERLAY + 2, "misaligned"},
        {0xBFC80000, "past the ROM"},
    };
    for (const Case& c : cases) {
        // Marker values that no refusal may overwrite, since the caller may still try another way
        // to run the target.
        g_cpu.pc = 0x1234;
        g_cpu.gpr[2] = 7;
        // The counter is compared with its value before the call, so a refused target must not add
        // to it.
        uint64_t insns = dirty_counters.dirty_ram_insns;
        EXPECT_FALSE(dispatch_dynamic(&g_cpu, c.pc, 0)) << c.what;
        EXPECT_EQ(g_cpu.pc, 0x1234u) << c.what;
        EXPECT_EQ(g_cpu.gpr[2], 7u) << c.what;
        EXPECT_EQ(dirty_counters.dirty_ram_insns, insns) << c.what;
        EXPECT_EQ(in_interpreter, 0) << c.what;
    }
}

TEST_F(DynamicDispatchTest, BailAfterProgressEndsWithPcZero) {
    // Unlike a bail on the first word, the addiu has already changed v0 here. The dispatch can no
    // longer be refused, so it returns true with PC 0.
    put_code(OVERLAY, {ADDIU_V0_1, 0xFC000000});
    EXPECT_TRUE(dispatch_dynamic(&g_cpu, OVERLAY, 0));
    EXPECT_EQ(g_cpu.pc, 0u);
    EXPECT_EQ(g_cpu.gpr[2], 1u);
    EXPECT_EQ(dirty_counters.midblock, 1u);
    EXPECT_STREQ(midblock_record.reason, "primary opcode");
    // The record points at the word that could not be run, not at the start of the block.
    EXPECT_EQ(midblock_record.last_pc, OVERLAY + 4);
}

TEST_F(DynamicDispatchTest, StopPcBySequentialFlowAndByJump) {
    put_code(OVERLAY, {ADDIU_V0_1, ADDIU_V0_1, ADDIU_V0_1});
    // The stop address is exclusive: the words at +0 and +4 run and the one at +8 does not, so v0
    // is 2.
    EXPECT_TRUE(dispatch_dynamic(&g_cpu, OVERLAY, OVERLAY + 8));
    EXPECT_EQ(g_cpu.pc, OVERLAY + 8);
    EXPECT_EQ(g_cpu.gpr[2], 2u);
    put_code(OVERLAY + 0x100, {0x08040080, ADDIU_V0_1});   // j 0x80100200, delay slot v0 += 1
    // A jump to the stop address still runs its delay slot before stopping, which takes v0 from 2
    // to 3.
    EXPECT_TRUE(dispatch_dynamic(&g_cpu, OVERLAY + 0x100, OVERLAY + 0x200));
    EXPECT_EQ(g_cpu.pc, OVERLAY + 0x200);
    EXPECT_EQ(g_cpu.gpr[2], 3u);
}

TEST_F(DynamicDispatchTest, EntryStatisticsAndBitmaps) {
    put_code(OVERLAY, {ADDIU_V0_1, JR_ZERO, NOP});
    dispatch_dynamic(&g_cpu, OVERLAY, 0);
    dispatch_dynamic(&g_cpu, OVERLAY, 0);
    const DirtyEntryStats* s = dirty_entry_find(OVERLAY);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pc, OVERLAY & 0x1FFFFFFF);
    EXPECT_EQ(s->hits, 2u);
    // Each dispatch adds two here although three words are placed.
    EXPECT_EQ(s->insns, 4u);
    EXPECT_EQ(s->entries, 2u);
    // One bitmap word covers 32 instructions, or 128 bytes, hence the shift by 7 for the word and
    // by 2 for the bit. OVERLAY gives word 0x2000, bit 0.
    uint32_t bit = 1u << ((OVERLAY >> 2) & 31);
    EXPECT_EQ(entry_bitmap[(OVERLAY & 0x1FFFFFFF) >> 7], bit);
    // Index 1 holds entries made through KSEG0 addresses; index 0 must stay empty, as no other
    // segment form was dispatched.
    EXPECT_EQ(entry_segment_bitmaps[1][(OVERLAY & 0x1FFFFFFF) >> 7], bit);
    EXPECT_EQ(entry_segment_bitmaps[0][(OVERLAY & 0x1FFFFFFF) >> 7], 0u);
}

TEST_F(DynamicDispatchTest, GameStartDetection) {
    game_entry_pc_set(0x80010000);
    // Puts a non-zero word into low RAM so that the clearing at game start can be seen.
    mem_write_le32(guest_ram + 4, 0xDEADBEEF);
    put_code(0x80010000, {JR_ZERO, NOP});
    put_code(0x80011000, {JR_ZERO, NOP});
    dispatch_dynamic(&g_cpu, 0x80011000, 0);   // another PC: not yet
    EXPECT_FALSE(game_started());
    dispatch_dynamic(&g_cpu, 0x00010000, 0);   // any segment form of the entry
    EXPECT_TRUE(game_started());
    EXPECT_EQ(ram_word(4), 0u) << "the first 16 bytes of RAM are cleared";
}

TEST_F(DynamicDispatchTest, RunRangeStopReasons) {
    // [OVERLAY, OVERLAY + 0x40): v0 += 3 and reach the end; a loop; an escape; pc 0; a call out.
    put_code(OVERLAY, {ADDIU_V0_1, ADDIU_V0_1, ADDIU_V0_1});
    // The end is exclusive: the three words lie at +0, +4 and +8, and reaching +12 counts as
    // success.
    EXPECT_TRUE(interp_run_range(&g_cpu, OVERLAY, OVERLAY + 12, 1000000));
    EXPECT_EQ(g_cpu.gpr[2], 3u);
    // Both start at 1 to prove that zeros are written: the range is set only while a run is in
    // progress.
    uint32_t s = 1, e = 1;
    interp_range_get(&s, &e);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(e, 0u);

    InterpRunStatus st{};
    put_code(OVERLAY + 0x100, {B_SELF, NOP});
    // The last argument is the instruction budget. The loop never leaves the range, so only the
    // budget can end it, with reason 4.
    EXPECT_FALSE(interp_run_range(&g_cpu, OVERLAY + 0x100, OVERLAY + 0x140, 100));
    interp_run_range_status(&st);
    EXPECT_EQ(st.reason, 4u);
    EXPECT_GT(st.insns, 100u);

    put_code(OVERLAY + 0x200, {0x08080000, NOP});   // j 0x80200000: out of the range, not a call
    EXPECT_FALSE(interp_run_range(&g_cpu, OVERLAY + 0x200, OVERLAY + 0x240, 1000));
    interp_run_range_status(&st);
    EXPECT_EQ(st.reason, 2u);
    // The status keeps the address that the guest tried to reach, so a caller can continue from
    // there.
    EXPECT_EQ(st.pc, 0x80200000u);

    put_code(OVERLAY + 0x300, {JR_ZERO, NOP});
    EXPECT_FALSE(interp_run_range(&g_cpu, OVERLAY + 0x300, OVERLAY + 0x340, 1000));
    interp_run_range_status(&st);
    EXPECT_EQ(st.reason, 1u);

    // A call out of the range runs as a nested call and comes back.
    put_code(0x80180100, {0x03E00008, 0x2442000A});          // jr ra / v0 += 10
    put_code(OVERLAY + 0x400, {0x0C060040, NOP, ADDIU_V0_1});   // jal 0x80180100
    // Earlier runs left v0 at 3. From 0, the callee's delay slot adds 10 and the addiu after the
    // call adds 1.
    g_cpu.gpr[2] = 0;
    EXPECT_TRUE(interp_run_range(&g_cpu, OVERLAY + 0x400, OVERLAY + 0x40C, 1000));
    EXPECT_EQ(g_cpu.gpr[2], 11u);
}

TEST_F(DynamicDispatchTest, RunRangeRefusesBadBounds) {
    struct Case { CpuContext* cpu; uint32_t start, end; const char* what; };
    // 0xA0100010 is above the start in the same physical RAM, but a range may not span two segment
    // forms.
    const Case cases[] = {
        {&g_cpu, OVERLAY + 8, OVERLAY + 8, "empty"},
        {&g_cpu, OVERLAY + 8, OVERLAY, "reversed"},
        {&g_cpu, OVERLAY + 2, OVERLAY + 8, "misaligned start"},
        {&g_cpu, OVERLAY, OVERLAY + 9, "misaligned end"},
        {&g_cpu, OVERLAY, 0xA0100010, "different segments"},
        {nullptr, OVERLAY, OVERLAY + 8, "no context"},
    };
    for (const Case& c : cases) {
        uint64_t insns = dirty_counters.dirty_ram_insns;
        EXPECT_FALSE(interp_run_range(c.cpu, c.start, c.end, 100)) << c.what;
        InterpRunStatus st{};
        interp_run_range_status(&st);
        // A refusal still fills in the status, with reason 6 and the bounds as they were passed,
        // so no older result can be taken for this one.
        EXPECT_EQ(st.reason, 6u) << c.what;
        EXPECT_EQ(st.pc, c.start) << c.what;
        EXPECT_EQ(st.end, c.end) << c.what;
        EXPECT_EQ(dirty_counters.dirty_ram_insns, insns) << c.what;
    }
}

TEST_F(DynamicDispatchTest, HostStackGuardMeasuresTheStackInUse) {
    dispatch_test_power_on();
    fixture_load_game_text();
    // If the game code did not match its translation, the calls below would not test the stack
    // guard, so the test stops here.
    ASSERT_TRUE(game_code_intact(fx::GAME_B));
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // A 256 KiB stack of which ~200 KiB are in use: the limit stays below the stack's size.
    host_stack_base_set(here + 200 * 1024, 256 * 1024);
    EXPECT_LT(host_stack_limit(), size_t(256 * 1024));
    // The call is reported as handled, but it is only put off: bail_pending is set and the PC
    // names the function still to be run.
    EXPECT_TRUE(nested_static_call(&g_cpu, fx::GAME_B));
    EXPECT_TRUE(bail_pending);
    EXPECT_EQ(g_cpu.pc, fx::GAME_B);
    EXPECT_EQ(g_cpu.gpr[3], 0u) << "the function did not run";
    // The flag stays set until someone clears it, and it would spoil the check after the next
    // call.
    bail_pending = false;
    // Plenty of room: the function runs.
    host_stack_base_set(here + 1024, 8 * 1024 * 1024);
    EXPECT_TRUE(nested_static_call(&g_cpu, fx::GAME_B));
    EXPECT_FALSE(bail_pending);
    EXPECT_EQ(g_cpu.gpr[3], 1u);
    // Not game code: nothing runs.
    EXPECT_FALSE(nested_static_call(&g_cpu, 0x80100000));
    // Removes the made-up base, which would otherwise be used to measure the stack in later tests.
    host_stack_base_set(0, 0);
}

TEST_F(DynamicDispatchTest, SafePointCheckKeepsThePcWhenNothingIsTaken) {
    g_cpu.pc = 0;
    EXPECT_FALSE(safe_point_check(&g_cpu, OVERLAY, 3));
    // With nothing to take, the check stores the given address, so a PC of 0 does not survive it.
    EXPECT_EQ(g_cpu.pc, OVERLAY);
    // A pending bail alone is enough to make the caller leave, even with no interrupt.
    bail_pending = true;
    EXPECT_TRUE(safe_point_check(&g_cpu, OVERLAY, 3));
    bail_pending = false;
}

using DynamicDispatchDeathTest = DynamicDispatchTest;

TEST_F(DynamicDispatchDeathTest, RecursionGuardStopsTheProgram) {
    setenv("PSX_RECURSION_LIMIT", "5", 1);   // below 33: the limit becomes 32
    dynamic_dispatch_reset();
    put_code(OVERLAY, {JR_ZERO, NOP});
    // Depth 32 is still allowed and 33 is the first to stop the program.
    dispatch_depth = 32;
    EXPECT_TRUE(dispatch_dynamic(&g_cpu, OVERLAY, 0));
    dispatch_depth = 33;
    EXPECT_DEATH(dispatch_dynamic(&g_cpu, OVERLAY, 0), "dispatch recursion guard tripped");
    // EXPECT_DEATH runs its statement in a child process, so the depth set here remains in the
    // parent and must be cleared by hand.
    dispatch_depth = 0;
    unsetenv("PSX_RECURSION_LIMIT");
    dynamic_dispatch_reset();
}

}  // namespace
