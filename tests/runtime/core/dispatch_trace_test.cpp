/*
 * Drives the function trace hook and the segment-miss recorder with hand-picked guest PCs, then
 * reads the results back through the query functions. One fntrace_hook call feeds several records:
 * the dispatch ring, the stack-switch ring and, when a target matches or everything is traced, the
 * big trace ring. The armed targets, sequence numbers and rings are global state, so each test
 * powers the dispatcher on before it uses them. Environment switches are cached, so a changed
 * variable counts only after another power-on.
 */
#include "runtime/core/dispatch_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "runtime/core/dispatch.h"
#include "runtime/core/memory_map.h"
#include "translated_fixture.h"

namespace {

enum { A0 = 4, A1 = 5, S3 = 19, SP = 29, RA = 31 };

// Accepts two rows in their KSEG0 form only, so 0xA0012E1C is refused as it stands but found once
// its segment bits are changed.
bool accepts_kseg0_only(uint32_t pc) { return pc == 0x80012E1C || pc == 0x80012E40; }

// Nothing in this file may arm the trace before this test: the big ring must not exist yet.
TEST(FnTrace, BigRingIsAllocatedOnlyWhenTracing) {
    dispatch_test_power_on();
    // With no target armed, the hook must leave both the big ring and its sequence number
    // untouched.
    for (uint32_t pc : {0x80010000u, 0x80020000u, 0xBFC00100u}) fntrace_hook(&g_cpu, pc);
    EXPECT_FALSE(fntrace_ring_allocated());
    EXPECT_EQ(fntrace_seq(), 0u);
    EXPECT_FALSE(fntrace_entry(nullptr, 0));

    fntrace_arm_target(0x80020000);
    // A PC that does not match the armed target must not create the ring; the first match does.
    fntrace_hook(&g_cpu, 0x80010000);
    EXPECT_FALSE(fntrace_ring_allocated());
    g_cpu.gpr[A0] = 7;
    g_cpu.gpr[S3] = 9;
    fntrace_hook(&g_cpu, 0x80020000);
    EXPECT_TRUE(fntrace_ring_allocated());
    ASSERT_EQ(fntrace_seq(), 1u);
    FnTraceEntry e;
    // Entries are addressed by sequence number, so the first recorded one is entry 0.
    ASSERT_TRUE(fntrace_entry(&e, 0));
    EXPECT_EQ(e.target, 0x80020000u);
    EXPECT_EQ(e.a0, 7u);
    EXPECT_EQ(e.s3, 9u);
    // The test sets no stack pointer: this value comes from the power-on, and
    // DispatchAndStackSwitchRings relies on it too.
    EXPECT_EQ(e.sp, 0x801FFF00u);
}

TEST(SegmentMiss, AliasOfATableRowIsRecordedAndCounted) {
    dispatch_test_power_on();
    // The return value is the accepted form of the address: 0xA0012E1C without its segment bits is
    // 0x00012E1C, and in KSEG0 0x80012E1C.
    EXPECT_EQ(segment_miss_probe(0xA0012E1C, accepts_kseg0_only, 1, 2, 3), 0x80012E1Cu);
    EXPECT_EQ(segment_miss_total(), 1u);
    EXPECT_EQ(segment_miss_unique(), 1u);
    SegmentMissEntry e;
    segment_miss_entry(&e, 0);
    EXPECT_EQ(e.pc, 0xA0012E1Cu);
    EXPECT_EQ(e.home, 0x80012E1Cu);
    EXPECT_EQ(e.kind, 0u);
    EXPECT_EQ(e.ra, 1u);
    EXPECT_EQ(e.frame, 3u);
    EXPECT_EQ(segment_kind_name(0), std::string("game"));

    // The same PC again raises its count to 2 but adds no new unique entry.
    segment_miss_probe(0xA0012E1C, accepts_kseg0_only, 1, 2, 3);
    EXPECT_EQ(segment_miss_unique(), 1u);
    uint32_t pc;
    uint64_t count;
    // Columns the caller does not want are passed as null, and the last argument is the room in
    // the arrays.
    ASSERT_EQ(segment_miss_top(&pc, nullptr, &count, nullptr, 1), 1u);
    EXPECT_EQ(pc, 0xA0012E1Cu);
    EXPECT_EQ(count, 2u);

    // Not a miss: the PC itself is a row, nothing accepts it, or there is no table test.
    EXPECT_EQ(segment_miss_probe(0x80012E1C, accepts_kseg0_only, 0, 0, 0), 0u);
    // This address is four bytes past a row, so no segment form of it is accepted.
    EXPECT_EQ(segment_miss_probe(0xA0012E20, accepts_kseg0_only, 0, 0, 0), 0u);
    EXPECT_EQ(segment_miss_probe(0xA0012E1C, nullptr, 0, 0, 0), 0u);
    EXPECT_EQ(segment_alias_find(0x00012E40, accepts_kseg0_only), 0x80012E40u);
    EXPECT_EQ(segment_miss_total(), 2u) << "find records nothing";
    EXPECT_EQ(segment_miss_probe(0x00012E40, game_table_has_entry, 0, 0, 0), 0u)
        << "the game table knows the physical form";
}

TEST(SegmentMiss, TopOrdersByCountThenPc) {
    dispatch_test_power_on();
    auto record = [](uint32_t pc, int n) {
        // The home is the KSEG0 form of the PC, and the final 1 is the kind that is read back
        // through kinds below.
        for (int i = 0; i < n; ++i) segment_miss_record(pc, pc | 0x80000000, 0, 0, 0, 1);
    };
    record(0x00022000, 5);
    record(0x00011000, 5);
    record(0x00033000, 9);
    record(0, 3);   // a PC of 0 goes into the ring only
    // The total counts every record, 5 + 5 + 9 + 3 = 22, while the PC of 0 is missing from the
    // three unique ones.
    EXPECT_EQ(segment_miss_total(), 22u);
    EXPECT_EQ(segment_miss_unique(), 3u);
    uint32_t pcs[4], kinds[4];
    uint64_t counts[4];
    // There is room for four rows but only three are filled. 0x11000 and 0x22000 tie at five, so
    // the lower PC comes first although it was recorded later.
    ASSERT_EQ(segment_miss_top(pcs, nullptr, counts, kinds, 4), 3u);
    EXPECT_EQ(pcs[0], 0x33000u);
    EXPECT_EQ(counts[0], 9u);
    EXPECT_EQ(pcs[1], 0x11000u);
    EXPECT_EQ(pcs[2], 0x22000u);
    EXPECT_EQ(kinds[2], 1u);
    EXPECT_EQ(segment_miss_top(pcs, nullptr, nullptr, nullptr, 1), 1u);
    EXPECT_EQ(pcs[0], 0x33000u);
    segment_miss_reset();
    EXPECT_EQ(segment_miss_top(pcs, nullptr, nullptr, nullptr, 4), 0u);
}

TEST(FnTrace, TargetsAreArmedUpToTheLimit) {
    dispatch_test_power_on();
    // The 33rd target, 0x80010084, finds the list full and is dropped, so slot 31 keeps 0x80010000
    // + 32 * 4 = 0x80010080.
    for (uint32_t i = 1; i <= 33; ++i) fntrace_arm_target(0x80010000 + i * 4);
    fntrace_arm_target(0x80010004);
    EXPECT_EQ(fntrace_target_count(), 32u);
    EXPECT_EQ(fntrace_target_at(31), 0x80010080u);
    // An index past the end reads as 0, which cannot be mistaken for a target because arming 0
    // clears the list.
    EXPECT_EQ(fntrace_target_at(32), 0u);
    // Two values are commands, not addresses: 0xFFFFFFFF turns on tracing of everything, and 0
    // drops both that flag and the list.
    fntrace_arm_target(0xFFFFFFFF);
    EXPECT_TRUE(fntrace_all_targets());
    fntrace_arm_target(0);
    EXPECT_EQ(fntrace_target_count(), 0u);
    EXPECT_FALSE(fntrace_all_targets());
}

TEST(FnTrace, EnvironmentListArmsTargets) {
    // The cases cover mixed separators, "all" in either letter case, skipped words, and C number
    // prefixes, where 030 is octal 24. A 0 in the list clears what came before it, so
    // "0x40,0,0x50" leaves 0x50 alone, and -1 becomes 0xFFFFFFFF, which means all.
    struct Case { const char* value; std::vector<uint32_t> targets; bool all; };
    const std::vector<Case> cases = {
        {"0x80010000, all ;0x80020000", {0x80010000, 0x80020000}, true},
        {"ALL", {}, true},
        {"allx 0x10 bogus 030\t12", {0x10, 030, 12}, false},
        {"0x40,0,0x50", {0x50}, false},
        {"-1", {}, true},
        {"", {}, false},
    };
    for (const Case& c : cases) {
        // Without a power-on for each case, the targets of the previous one would still be armed.
        dispatch_test_power_on();
        setenv("CORE3_TEST_FNTRACE", c.value, 1);
        fntrace_parse_env("CORE3_TEST_FNTRACE");
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < fntrace_target_count(); ++i) got.push_back(fntrace_target_at(i));
        EXPECT_EQ(got, c.targets) << c.value;
        EXPECT_EQ(fntrace_all_targets(), c.all) << c.value;
    }
    unsetenv("CORE3_TEST_FNTRACE");
    dispatch_test_power_on();
    fntrace_parse_env("CORE3_TEST_FNTRACE");
    EXPECT_EQ(fntrace_target_count(), 0u);
}

TEST(FnTrace, WildJumpFreezesTheTraceAfterRecordingIt) {
    dispatch_test_power_on();
    fntrace_arm_target(0xFFFFFFFF);
    // The test compares against this starting value, so it holds wherever the sequence number
    // stands.
    const uint64_t seq = fntrace_seq();
    fntrace_hook(&g_cpu, 0x80010000);
    // The jump to 0x80000004 is itself recorded before the freeze, so the trace ends with its
    // cause and the third call adds nothing.
    fntrace_hook(&g_cpu, 0x80000004);
    EXPECT_TRUE(trace_frozen);
    fntrace_hook(&g_cpu, 0x80010000);
    EXPECT_EQ(fntrace_seq() - seq, 2u);
    FnTraceEntry e;
    fntrace_entry(&e, fntrace_seq() - 1);
    EXPECT_EQ(e.target, 0x80000004u);

    setenv("PSX_FNTRACE_ALL", "1", 1);
    dispatch_test_power_on();   // forgets the cached switch
    // No target is armed here, so the one entry counted from zero can come only from the
    // environment switch.
    fntrace_reset_seq();
    fntrace_hook(&g_cpu, 0x80010000);
    EXPECT_EQ(fntrace_seq(), 1u);
    // The variable has to go before the power-on, or the switch would be read as set again and
    // later tests would trace everything.
    unsetenv("PSX_FNTRACE_ALL");
    dispatch_test_power_on();
}

TEST(FnTrace, DispatchAndStackSwitchRings) {
    dispatch_test_power_on();
    // The kernel keeps a pointer to the current TCB pointer at 0x108.
    mem_write_le32(guest_ram + 0x108, 0x80000200);
    // RAM offset 0x108 leads to offset 0x200, whose word 0x80001234 is the TCB address expected in
    // the switch entry.
    mem_write_le32(guest_ram + 0x200, 0x80001234);
    g_cpu.gpr[RA] = 0x80011111;
    fntrace_hook(&g_cpu, 0x80010000);   // first dispatch: the stack is only noted
    // 0x801FFF00 and 0x801FF000 share the upper half 0x801F, so no switch is recorded; 0x800E0000
    // differs there and counts as one.
    g_cpu.gpr[SP] = 0x801FF000;
    fntrace_hook(&g_cpu, 0x80010010);   // same 64 KiB region
    g_cpu.gpr[SP] = 0x800E0000;
    fntrace_hook(&g_cpu, 0x80010020);   // another thread's stack
    EXPECT_EQ(dispatch_ring_seq(), 3u);
    DispatchRingEntry d;
    dispatch_ring_entry(&d, 2);
    EXPECT_EQ(d.pc, 0x80010020u);
    EXPECT_EQ(d.ra, 0x80011111u);
    EXPECT_EQ(d.sp, 0x800E0000u);
    ASSERT_EQ(stack_switch_seq(), 1u);
    StackSwitchEntry s;
    stack_switch_entry(&s, 0);
    EXPECT_EQ(s.prev_sp, 0x801FFF00u) << "the last sp is kept only when the region changes";
    EXPECT_EQ(s.new_sp, 0x800E0000u);
    EXPECT_EQ(s.target, 0x80010020u);
    EXPECT_EQ(s.tcb, 0x80001234u);

    // With the three earlier calls this makes 133 dispatches, more than the ring holds, and the
    // newest must still be found by its sequence number.
    for (uint32_t i = 0; i < 130; ++i) fntrace_hook(&g_cpu, 0x80020000 + i * 4);
    dispatch_ring_entry(&d, dispatch_ring_seq() - 1);
    EXPECT_EQ(d.pc, 0x80020000u + 129 * 4) << "the ring wraps at 128";
}

}  // namespace
