// Interrupt check and exception delivery: the fast paths, the delivery gate, the exception entry
// (EPC, CAUSE, SR stack, handler address), the exits, the same-thread restore, cooldowns,
// nesting, the sentinel EPC and the save-state safety predicate.
#include "runtime/core/exceptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "exc_testlib.h"
#include "interp_testlib.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/exception_diag.h"
#include "runtime/core/lockstep_hooks.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"

namespace {

// Word-aligned RAM address. The tests derive neighbours from it: +4 and +8 are other valid PCs,
// and +2 is a misaligned one.
constexpr uint32_t RESUME = 0x80002000;   // where the interrupted code continues

// Snapshot of the CPU as a handler finds it. The handlers take only a CpuContext pointer, so their
// findings reach the test through the global below. runs accumulates, while a later delivery
// overwrites the other values written by note_entry.
struct Seen {
    int runs;
    uint32_t epc, cause, sr, k0, pc_at_entry, dirty_resume;
    bool in_exc;
};
Seen seen;

// Has to run before the handler touches anything: host_rfe pops SR, and a nested delivery would
// replace EPC. Called later, it would record the handler's own effects instead of the entry state.
void note_entry(CpuContext* cpu) {
    seen.runs += 1;
    seen.epc = cpu->cop0[COP0_EPC];
    seen.cause = cpu->cop0[COP0_CAUSE];
    seen.sr = cpu->cop0[COP0_SR];
    seen.k0 = cpu->gpr[26];
    seen.in_exc = in_exception();
    seen.dirty_resume = dirty_safe_resume_pc_get();
}

// Acknowledges every line, clobbers v0, returns by RFE.
void handler_ack(CpuContext* cpu) {
    note_entry(cpu);
    i_stat = 0;
    // A marker in v0 that differs from what the tests load there. After the exit, v0 shows whether
    // the interrupted registers came back or the handler's were kept.
    cpu->gpr[2] = 0x7777;
    host_rfe(cpu);
}

// Leaves I_STAT alone.
void handler_no_ack(CpuContext* cpu) {
    note_entry(cpu);
    // The line is still pending at the exit, which is what brings on the long cooldown and lets a
    // later check deliver again without raising I_STAT.
    host_rfe(cpu);
}

// Acknowledges line 0 only.
void handler_ack_vblank(CpuContext* cpu) {
    note_entry(cpu);
    i_stat &= ~1u;
    host_rfe(cpu);
}

// Resets the emulated machine and the record on both sides of a test, because CPU, interrupt and
// scheduler state is global and would leak from one test into the next.
struct ExceptionsTest : ::testing::Test {
    void SetUp() override {
        // The switches are cleared before power-on. Tests that set one keep the same order, setenv
        // first and exc_test_power_on second, so a new value is in place when the runtime starts.
        unsetenv("PSX_SAME_THREAD_RESTORE");
        unsetenv("PSX_EXC_CLEAR_RESUME_LATCH");
        // No test of this fixture sets this switch. Clearing it keeps a value inherited from the
        // calling environment out of the results.
        unsetenv("PSX_DEFER_SWITCH");
        exc_test_power_on();
        seen = Seen{};
    }
    void TearDown() override {
        unsetenv("PSX_SAME_THREAD_RESTORE");
        unsetenv("PSX_EXC_CLEAR_RESUME_LATCH");
        exc_test_power_on();
    }
    // Lets the post-exception cooldown run out.
    static void pass_time(uint32_t cycles = 0x4000) { charge_cycles_now(cycles); }
};

// Makes one check per case on a fresh machine. A case that reaches the gate is judged by the gate
// state. A case that stops earlier is judged by the sum of the SR-blocked and idle counters, which
// must grow by exactly one, so the test does not fix which of the two fast paths was taken.
TEST_F(ExceptionsTest, GateDecidesFromSrLinesAndSoftwareInterrupts) {
    struct Case {
        const char* name;
        // cause_sw sets the software interrupt bits of CAUSE, 8 and 9, which the same bits of SR
        // enable. With SR 0x201 and CAUSE 0x200, bit 9 matches and IEc is set, so it delivers
        // without a device line. With SR 0x401 and CAUSE 0x100 no bits match. With 0x100 in both,
        // the bits match but IEc is clear, so the gate is reached and refuses.
        uint32_t sr, cause_sw, istat, imask;
        bool delivers;
        uint16_t gate;          // expected gate state when the gate was reached (0xFFFF: fast path)
    };
    static const Case cases[] = {
        {"enabled line 0", 0x401, 0, 1, 1, true, IRQ_GATE_DELIVERED},
        {"line pending but masked", 0x401, 0, 1, 0, false, 0xFFFF},   // nothing pending: idle fast path
        {"IEc clear", 0x400, 0, 1, 1, false, 0xFFFF},                 // SR blocks: fast path
        {"IM2 clear", 0x001, 0, 1, 1, false, 0xFFFF},
        {"software interrupt raised and enabled", 0x101, 0x100, 0, 0, true, IRQ_GATE_DELIVERED},
        {"software interrupt with IM2 clear", 0x201, 0x200, 0, 0, true, IRQ_GATE_DELIVERED},
        {"software interrupt not enabled", 0x401, 0x100, 0, 0, false, 0xFFFF},
        {"software interrupt with IEc clear", 0x100, 0x100, 0, 0, false, IRQ_GATE_IEC},
    };
    for (const Case& c : cases) {
        // Needed for each case: a delivery leaves a cooldown behind, and the next case would be
        // refused for that reason instead of its own.
        exc_test_power_on();
        exc_host_handler_install(handler_ack);
        seen = Seen{};
        g_cpu.cop0[COP0_SR] = c.sr;
        g_cpu.cop0[COP0_CAUSE] = c.cause_sw;
        i_mask = c.imask;
        i_stat = c.istat;
        uint64_t sr_blocked0 = 0, idle0 = 0;
        // Baseline for the comparison after the check. Null skips a counter the caller does not
        // want.
        irq_check_counters(nullptr, &sr_blocked0, &idle0, nullptr, nullptr, nullptr);
        check_interrupts(&g_cpu, RESUME);
        EXPECT_EQ(seen.runs, c.delivers ? 1 : 0) << c.name;
        if (c.gate != 0xFFFF) {
            EXPECT_EQ(irq_gate_state_get(), c.gate) << c.name;
        }
        uint64_t sr_blocked = 0, idle = 0;
        irq_check_counters(nullptr, &sr_blocked, &idle, nullptr, nullptr, nullptr);
        if (c.gate == 0xFFFF) {
            EXPECT_EQ(sr_blocked + idle, sr_blocked0 + idle0 + 1) << c.name;
        }
    }
}

TEST_F(ExceptionsTest, SrBlockedFastPathCountsOnly) {
    exc_host_handler_install(handler_ack);
    g_cpu.cop0[COP0_SR] = 0x400;
    i_mask = 1;
    i_stat = 1;
    for (int i = 0; i < 0x4000; ++i) check_interrupts(&g_cpu, RESUME);
    uint64_t entered, sr_blocked, idle, total, evaluated, deliveries;
    // All six outputs are passed, so the uninitialised variables above are filled here before they
    // are read.
    irq_check_counters(&entered, &sr_blocked, &idle, &total, &evaluated, &deliveries);
    EXPECT_EQ(entered, 0x4000u);
    EXPECT_EQ(sr_blocked, 0x4000u);
    EXPECT_EQ(irq_check_fast_count_get(), 0x4000u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(evaluated, 0u);
    EXPECT_EQ(deliveries, 0u);
    EXPECT_EQ(debug_access_depth, 0);
}

// SR, I_MASK and I_STAT would allow a delivery here, so it is the active run-until window that
// stops it. The check has to leave before it counts the entry or folds the deferred cycles into
// the clock, hence 10 is still 10 and entered is still 0.
TEST_F(ExceptionsTest, RunUntilWindowFoldsNothing) {
    exc_host_handler_install(handler_ack);
    g_cpu.cop0[COP0_SR] = 0x401;
    i_mask = i_stat = 1;
    run_until_active = true;
    deferred_cycles = 10;
    deferral_depth = 1;
    check_interrupts(&g_cpu, RESUME);
    EXPECT_EQ(deferred_cycles, 10u);
    EXPECT_EQ(seen.runs, 0);
    uint64_t entered = 0;
    irq_check_counters(&entered, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(entered, 0u);
    // Set by hand above, so cleared by hand: an open window or a non-zero depth would change how
    // later checks behave.
    run_until_active = false;
    deferral_depth = 0;
}

// Follows SR through a whole exception. Entry shifts the low four bits of 0x40D left by two: 0xD
// becomes 0x34, so the handler sees 0x434. RFE shifts them back into the low four bits and leaves
// bits 4 and 5 alone: 0x430 plus 0xD gives 0x43D, not the 0x40D it started from.
TEST_F(ExceptionsTest, EntrySetsEpcCauseSrAndRestoresTheInterruptedRegisters) {
    exc_host_handler_install(handler_ack);
    g_cpu.cop0[COP0_SR] = 0x40D;   // KUc, IEp stay visible in the pushed stack
    // The code field is bits 2 to 6, so 0x24 is code 9. An interrupt has code 0, which is why the
    // mask 0x7C must read zero in the handler.
    g_cpu.cop0[COP0_CAUSE] = 0x24; // a stale exception code is cleared
    g_cpu.gpr[2] = 0x1111;
    i_mask = i_stat = 1;
    check_interrupts(&g_cpu, RESUME);
    // Stops the test here if nothing was delivered, since the recorded fields would then be zeros
    // that say nothing about the entry.
    ASSERT_EQ(seen.runs, 1);
    EXPECT_EQ(seen.epc, RESUME);
    EXPECT_EQ(seen.cause & 0x7C, 0u);
    EXPECT_EQ(seen.cause & 0x400, 0x400u) << "IP2 follows the pending line";
    EXPECT_EQ(seen.sr, (0x40Du & ~0x3Fu) | ((0x40Du & 0xF) << 2));
    EXPECT_TRUE(seen.in_exc);
    EXPECT_EQ(seen.k0, HOST_HANDLER_PC) << "the vector's addiu leaves the handler in k0";
    // Returned to EPC: the interrupted code's registers come back, SR is popped by the RFE.
    EXPECT_EQ(g_cpu.gpr[2], 0x1111u);
    EXPECT_EQ(g_cpu.cop0[COP0_SR], 0x43Du) << "RFE keeps the old-mode bits";
    EXPECT_FALSE(in_exception());
    EXPECT_EQ(exception_nesting_get(), 0);
    EXPECT_EQ(debug_access_depth, 0);
    // One delivery has happened since power-on, so entry 0 describes it. v0_exit holds what the
    // handler left and v0_saved what the interrupted code had; restored tells that the saved value
    // won.
    IrqContextRecord r{};
    ASSERT_TRUE(irq_context_entry(0, &r));
    EXPECT_EQ(r.take_pc, RESUME);
    EXPECT_EQ(r.real_epc, RESUME);
    EXPECT_EQ(r.exit_pc, RESUME);
    EXPECT_EQ(r.restored, 1u);
    EXPECT_EQ(r.v0_exit, 0x7777u);
    EXPECT_EQ(r.v0_saved, 0x1111u);
}

// Runs two real handlers in guest code and tells them apart by the word they store: the ROM one
// writes k0 to 0x1F8, the RAM one to 0x1FC. Both then store zero to I_STAT at 0x1F801070 and
// return with jr k0, with RFE in the delay slot.
TEST_F(ExceptionsTest, HandlerAddressFromBevOrTheVectorPair) {
    // BEV: the ROM handler, no register written.
    put_code(0xBFC00180, {mips::sw(mips::K0, 0x1F8, mips::ZERO), mips::lui(mips::K1, 0x1F80),
                          mips::sw(mips::ZERO, 0x1070, mips::K1), mips::mfc0(mips::K0, 14), mips::NOP,
                          mips::jr(mips::K0), mips::rfe()});
    // Vector pair lui k0, 0x8001 / addiu k0, k0, -16: handler 0x8000FFF0, k0 receives it.
    put_code(0x80000080, {mips::lui(mips::K0, 0x8001), mips::addiu(mips::K0, mips::K0, -16), mips::jr(mips::K0),
                          mips::NOP});
    // 0x80010000 minus 16 is 0x8000FFF0. An address built by zero-extending the low half would be
    // 0x8001FFF0, where this code is not found.
    put_code(0x8000FFF0, {mips::sw(mips::K0, 0x1FC, mips::ZERO), mips::lui(mips::K1, 0x1F80),
                          mips::sw(mips::ZERO, 0x1070, mips::K1), mips::mfc0(mips::K0, 14), mips::NOP,
                          mips::jr(mips::K0), mips::rfe()});
    g_cpu.gpr[26] = 0x1234;
    // Bit 22 is BEV, which moves the exception vector from RAM to the ROM address 0xBFC00180.
    g_cpu.cop0[COP0_SR] = 0x401 | (1u << 22);
    i_mask = i_stat = 1;
    check_interrupts(&g_cpu, RESUME);
    EXPECT_EQ(ram_word(0x1F8), 0x1234u) << "BEV: the ROM handler ran with k0 untouched";
    EXPECT_EQ(ram_word(0x1FC), 0u);

    // The first delivery started a cooldown. The line must also be raised again, because the
    // handler acknowledged it, and SR rewritten without BEV to choose the RAM vector.
    pass_time();
    g_cpu.cop0[COP0_SR] = 0x401;
    i_stat = 1;
    check_interrupts(&g_cpu, RESUME);
    EXPECT_EQ(ram_word(0x1FC), 0x8000FFF0u) << "the low half is sign-extended";
    EXPECT_EQ(g_cpu.gpr[26], 0x1234u) << "restored after the handler returned to EPC";
}

// Entry turns SR 0x401 into 0x404, and without an RFE it is still 0x404 when the handler ends. The
// exit code then pops the stack itself, giving 0x401. Without that step interrupts would stay
// disabled in the interrupted code.
TEST_F(ExceptionsTest, HandlerRunningOffItsEndLeavesItsRegistersAndPopsSr) {
    // jr zero without RFE: the handler's code returns to the host.
    put_code(0x80001000, {mips::lui(mips::K1, 0x1F80), mips::sw(mips::ZERO, 0x1070, mips::K1),
                          mips::addiu(mips::V0, mips::ZERO, 0x55), mips::jr(mips::ZERO), mips::NOP});
    exc_vector_install(0x80001000);
    g_cpu.cop0[COP0_SR] = 0x401;
    g_cpu.gpr[2] = 1;
    i_mask = i_stat = 1;
    check_interrupts(&g_cpu, RESUME);
    EXPECT_EQ(g_cpu.gpr[2], 0x55u) << "not back at EPC: nothing restored";
    EXPECT_EQ(g_cpu.cop0[COP0_SR], 0x401u) << "IEc was clear at the end: the mode stack is popped";
    EXPECT_FALSE(in_exception());
}

// With no usable return address the entry puts a sentinel into EPC, and a handler returning there
// is still recognised as returning to the interrupted code. The registers are therefore restored
// although no real PC was known: take_pc is 0 in the record and real_epc is the sentinel.
TEST_F(ExceptionsTest, SentinelEpcWhenThereIsNoReturnPc) {
    exc_host_handler_install(handler_ack);
    g_cpu.cop0[COP0_SR] = 0x401;
    g_cpu.gpr[2] = 0x2222;
    i_mask = i_stat = 1;
    check_interrupts(&g_cpu, 0);   // hint 0, no resume pending
    ASSERT_EQ(seen.runs, 1);
    EXPECT_EQ(seen.epc, EXCEPTION_SENTINEL_EPC);
    // The word at the sentinel address must read as zero, the encoding of NOP.
    EXPECT_EQ(ram_word(0x48), 0u);
    IrqContextRecord r{};
    ASSERT_TRUE(irq_context_entry(0, &r));
    EXPECT_EQ(r.take_pc, 0u);
    EXPECT_EQ(r.real_epc, EXCEPTION_SENTINEL_EPC);
    EXPECT_EQ(r.exit_reason, 3u);
    EXPECT_EQ(r.restored, 1u);
    EXPECT_EQ(g_cpu.gpr[2], 0x2222u);

    // Misaligned and out-of-memory hints are as unusable as none.
    for (uint32_t hint : {RESUME + 2, 0x9F000000u}) {
        pass_time();
        i_stat = 1;
        g_cpu.cop0[COP0_SR] = 0x401;
        check_interrupts(&g_cpu, hint);
        EXPECT_EQ(seen.epc, EXCEPTION_SENTINEL_EPC) << std::hex << hint;
    }
}

// A non-zero word at the sentinel's address means guest data lives there, so the entry ends the
// run instead of using the address. EXPECT_EXIT runs the block in a child process: the exit and
// the change of directory stay there, and the parent reads the crash report from the temporary
// directory.
TEST_F(ExceptionsTest, SentinelOverGuestDataIsAFaultReportNotAWrite) {
    const std::string dir = exc_temp_dir("exc_sentinel");
    exc_host_handler_install(handler_ack);
    put_word(0x48, 0x3C1A8000);   // guest code at the sentinel's word
    g_cpu.cop0[COP0_SR] = 0x401;
    i_mask = i_stat = 1;
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir);
            check_interrupts(&g_cpu, 0);
        },
        ::testing::ExitedWithCode(1), "not a NOP; refusing to overwrite guest memory");
    EXPECT_NE(exc_read_file(dir + "/psx_crash.txt").find("guest word at 0x80000048 is 0x3C1A8000"), std::string::npos);
    EXPECT_EQ(ram_word(0x48), 0x3C1A8000u);
}

TEST_F(ExceptionsTest, CooldownFollowsWhatTheHandlerAcknowledged) {
    struct Case {
        const char* name;
        HostHandler handler;
        uint32_t istat, imask;
        uint64_t cooldown;   // cycles after the exit, 0 none
    };
    static const Case cases[] = {
        {"acknowledged", handler_ack, 1, 1, 0x80},
        {"left pending, I_STAT unchanged", handler_no_ack, 1, 1, 0x2000},
        {"SIO line acknowledged", handler_ack, 0x80, 0x80, 0},
        {"SIO line still pending", handler_ack_vblank, 0x81, 0x81, 0},
    };
    for (const Case& c : cases) {
        exc_test_power_on();
        exc_host_handler_install(c.handler);
        g_cpu.cop0[COP0_SR] = 0x401;
        i_mask = c.imask;
        i_stat = c.istat;
        check_interrupts(&g_cpu, RESUME);
        const uint64_t now = scheduler_now();
        const uint64_t until = cooldown_until_get();
        // Zero stands for no cooldown and is tested first, because the unsigned subtraction would
        // otherwise wrap to a huge number.
        EXPECT_EQ(until == 0 ? 0 : until - now, c.cooldown) << c.name;
    }
    // Inside the cooldown the gate refuses; after it, it delivers again.
    exc_test_power_on();
    // The loop above left its own count in runs, and the checks below need it to start from 0.
    seen = Seen{};
    exc_host_handler_install(handler_no_ack);
    g_cpu.cop0[COP0_SR] = 0x401;
    i_mask = i_stat = 1;
    check_interrupts(&g_cpu, RESUME);
    // Another PC than before, so it is the cooldown that refuses and not a repeat of the same
    // place.
    check_interrupts(&g_cpu, RESUME + 4);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_EQ(irq_gate_state_get(), IRQ_GATE_COOLDOWN);
    // Exactly the length of the cooldown for an unacknowledged line. I_STAT is still 1, so nothing
    // has to be raised again.
    pass_time(0x2000);
    check_interrupts(&g_cpu, RESUME + 8);
    EXPECT_EQ(seen.runs, 2);
}

// Nesting: the handler re-enables interrupts with the line still pending and runs a check of
// its own, as kernel code that lets interrupts nest does between its blocks.
int nest_depth_seen[4];
// Runs at depth 1 and again at depth 2. At depth 1 the inner check delivers; at depth 2 it is
// refused, and the handler acknowledges and returns. The line may be acknowledged only after the
// inner check, or there would be nothing left to nest.
void handler_nesting(CpuContext* cpu) {
    const int depth = exception_nesting_get();
    nest_depth_seen[depth] += 1;
    // Read before the inner check, because the nested entry stores its own resume address,
    // 0x80003004, in the same register. Without the copy the outer handler would return there
    // instead of to RESUME.
    const uint32_t epc = cpu->cop0[COP0_EPC];
    cpu->cop0[COP0_SR] = (cpu->cop0[COP0_SR] & ~0x401u) | 0x401;
    check_interrupts(cpu, 0x80003000 + 4 * uint32_t(depth));
    if (depth == 1) {
        // A nested delivery overwrote EPC; the kernel kept its own copy.
        cpu->cop0[COP0_EPC] = epc;
    }
    i_stat = 0;
    host_rfe(cpu);
}

// Two entries and one refusal: the check at depth 1 enters, the one at depth 2 is blocked and
// counted under the depth reason.
TEST_F(ExceptionsTest, OneNestedInterruptIsDeliveredTheThirdIsRefused) {
    exc_host_handler_install(handler_nesting);
    // The array is global and shared with another nesting test, so it has to be cleared here.
    std::fill(std::begin(nest_depth_seen), std::end(nest_depth_seen), 0);
    g_cpu.cop0[COP0_SR] = 0x401;
    i_mask = i_stat = 1;
    check_interrupts(&g_cpu, RESUME);
    EXPECT_EQ(nest_depth_seen[1], 1);
    EXPECT_EQ(nest_depth_seen[2], 1);
    EXPECT_EQ(nest_depth_seen[3], 0);
    uint64_t total = 0, entries = 0, blocks = 0;
    exception_stats(&total, nullptr, nullptr, nullptr, &entries, &blocks);
    EXPECT_EQ(entries, 2u);
    EXPECT_EQ(blocks, 1u);
    EXPECT_EQ(irq_counters.nestgate_depth, 1u);
    EXPECT_EQ(g_cpu.pc, RESUME);
    EXPECT_FALSE(in_exception());
    EXPECT_EQ(exception_nesting_get(), 0);
}

// Inside a handler that re-enabled IEc but not IM2, a pending line is masked by SR.
uint16_t gate_inside;
void handler_probe_im2(CpuContext* cpu) {
    // Entry left 0x404 in SR, so this makes it 0x405: IEc set, IM2 clear.
    cpu->cop0[COP0_SR] = (cpu->cop0[COP0_SR] & ~0x401u) | 0x001;
    check_interrupts(cpu, 0x80003000);
    // Read straight after the inner check, since a later check would overwrite the gate state.
    gate_inside = irq_gate_state_get();
    i_stat = 0;
    host_rfe(cpu);
}

// In the table test an SR with IEc set and IM2 clear ended on the fast path. Inside a handler the
// check gets as far as the gate, which reports the line as masked. The sequence number stays at 1
// because only the outer interrupt was delivered.
TEST_F(ExceptionsTest, PendingLineMaskedByIm2IsRefused) {
    exc_host_handler_install(handler_probe_im2);
    gate_inside = 0;
    g_cpu.cop0[COP0_SR] = 0x401;
    i_mask = i_stat = 1;
    check_interrupts(&g_cpu, RESUME);
    EXPECT_EQ(gate_inside, IRQ_GATE_MASKED);
    EXPECT_EQ(exception_seq(), 1u);
}

// A handler that saw an RFE (or runs with IEc clear) lets nothing nest.
void handler_nest_after_rfe(CpuContext* cpu) {
    nest_depth_seen[exception_nesting_get()] += 1;
    exception_note_rfe();   // RFE seen, the exit not yet taken
    // Enables both bits, so SR cannot be the reason for the refusal and the noted RFE must be.
    cpu->cop0[COP0_SR] |= 0x401;
    check_interrupts(cpu, 0x80003000);
    i_stat = 0;
    // Returns by hand: the RFE was already noted above, so only the jump to EPC remains.
    cpu->pc = cpu->cop0[COP0_EPC];
}

// The last gate decision was the inner refusal, and leaving the outer exception does not replace
// it. The state can therefore still be read after the outer check has returned.
TEST_F(ExceptionsTest, NestingGateCountsItsRefusals) {
    exc_host_handler_install(handler_nest_after_rfe);
    std::fill(std::begin(nest_depth_seen), std::end(nest_depth_seen), 0);
    g_cpu.cop0[COP0_SR] = 0x401;
    i_mask = i_stat = 1;
    check_interrupts(&g_cpu, RESUME);
    EXPECT_EQ(nest_depth_seen[1], 1);
    EXPECT_EQ(nest_depth_seen[2], 0);
    EXPECT_EQ(irq_counters.nestgate_rfepend, 1u);
    EXPECT_EQ(irq_gate_state_get(), IRQ_GATE_NESTED);
}

// A handler whose exit resumes twice inside the same exception (the kernel's return sites).
int redirect_runs;
void handler_redirect(CpuContext* cpu) {
    redirect_runs += 1;
    if (redirect_runs < 3) {
        // The PC has to be set before the call, because the exit resumes wherever cpu->pc points.
        cpu->pc = HOST_HANDLER_PC;   // resume at the handler again
        exception_exit_resume();
    }
    i_stat = 0;
    host_rfe(cpu);
}

// Runs 1 and 2 redirect to the handler and run 3 acknowledges and returns. That makes three runs
// and two redirects but one exception, so the sequence number must be 1.
TEST_F(ExceptionsTest, ExitResumeRedirectsInsideTheSameException) {
    exc_host_handler_install(handler_redirect);
    redirect_runs = 0;
    exception_exit_resume();   // outside an exception: nothing happens
    g_cpu.cop0[COP0_SR] = 0x401;
    i_mask = i_stat = 1;
    check_interrupts(&g_cpu, RESUME);
    EXPECT_EQ(redirect_runs, 3);
    IrqContextRecord r{};
    ASSERT_TRUE(irq_context_entry(0, &r));
    EXPECT_EQ(r.redirects, 2u);
    EXPECT_EQ(exception_seq(), 1u);
    EXPECT_EQ(g_cpu.pc, RESUME);
    EXPECT_FALSE(in_exception());
}

// v0 decides each case: 0x3333 means the interrupted registers were restored, 0x7777 means the
// handler's were kept. An unset switch and the unknown value 9 both act like policy 1.
TEST_F(ExceptionsTest, SameThreadRestorePolicies) {
    struct Case {
        const char* value;   // PSX_SAME_THREAD_RESTORE, null unset
        bool restored;
    };
    static const Case cases[] = {{nullptr, true}, {"9", true}, {"0", false}, {"1", true}, {"2", false}, {"3", false}};
    for (const Case& c : cases) {
        if (c.value) setenv("PSX_SAME_THREAD_RESTORE", c.value, 1);
        else unsetenv("PSX_SAME_THREAD_RESTORE");
        exc_test_power_on();   // no threads: entry TCB 0, so policies 2 and 3 never restore
        exc_host_handler_install(handler_ack);
        g_cpu.cop0[COP0_SR] = 0x401;
        g_cpu.gpr[2] = 0x3333;
        i_mask = i_stat = 1;
        check_interrupts(&g_cpu, RESUME);
        EXPECT_EQ(g_cpu.gpr[2], c.restored ? 0x3333u : 0x7777u) << (c.value ? c.value : "unset");
    }
}

// check_interrupts_core takes no hint, so the resume PC comes from the latch. By default the
// handler sees the latch as 0 and the value is put back afterwards; with the switch at "0" the
// handler sees RESUME.
TEST_F(ExceptionsTest, ResumeLatchIsHiddenFromTheHandlerUnlessSwitchedOff) {
    // The cast gives both list elements the type const char*, without which the loop's list would
    // not compile.
    for (const char* value : {static_cast<const char*>(nullptr), "0"}) {
        if (value) setenv("PSX_EXC_CLEAR_RESUME_LATCH", value, 1);
        else unsetenv("PSX_EXC_CLEAR_RESUME_LATCH");
        exc_test_power_on();
        exc_host_handler_install(handler_ack);
        seen = Seen{};
        g_cpu.cop0[COP0_SR] = 0x401;
        i_mask = i_stat = 1;
        dirty_safe_resume_pc = RESUME;
        safe_point_site = 1;
        check_interrupts_core(&g_cpu);
        EXPECT_EQ(seen.epc, RESUME) << "the latch is the effective hint";
        EXPECT_EQ(seen.dirty_resume, value ? RESUME : 0u) << (value ? value : "unset");
        EXPECT_EQ(dirty_safe_resume_pc, RESUME) << "restored after the handler";
        dirty_safe_resume_pc = 0;
        safe_point_site = 0;
    }
}

// The skip depends on cycle and PC together. After the delivery the clock stands still, so the
// same PC counts as unmoved and RESUME + 4 does not.
TEST_F(ExceptionsTest, CheckIfMovedSkipsTheSameCycleAndPc) {
    exc_host_handler_install(handler_ack);
    g_cpu.cop0[COP0_SR] = 0x401;
    i_mask = i_stat = 1;
    check_interrupts(&g_cpu, RESUME);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_TRUE(irq_check_unmoved(RESUME));
    EXPECT_FALSE(irq_check_unmoved(RESUME + 4));
    i_stat = 1;
    check_interrupts_if_moved(&g_cpu, RESUME);
    EXPECT_EQ(seen.runs, 1) << "same cycle and PC: not checked again";
    // Does two things: it moves the clock, so the check is no longer a repeat, and it outlasts the
    // cooldown left by the first delivery.
    pass_time();
    check_interrupts_if_moved(&g_cpu, RESUME);
    EXPECT_EQ(seen.runs, 2);
}

// Asks whether a check would deliver, without running a handler. The table covers the yes case and
// three separate reasons for no.
TEST_F(ExceptionsTest, DeliveryNeededAnswersForNativePolls) {
    struct Case {
        const char* name;
        uint32_t sr, istat;
        bool in_cooldown;
        bool expect;
    };
    static const Case cases[] = {
        {"deliverable", 0x401, 1, false, true},
        {"nothing pending", 0x401, 0, false, false},
        {"SR blocks", 0x400, 1, false, false},
        {"cooldown", 0x401, 1, true, false},
    };
    for (const Case& c : cases) {
        exc_test_power_on();
        exc_host_handler_install(handler_no_ack);
        i_mask = 1;
        // Creates the cooldown by a real delivery that leaves the line pending. SR and I_STAT are
        // written again afterwards, so the question is asked with the values of the case.
        if (c.in_cooldown) {
            g_cpu.cop0[COP0_SR] = 0x401;
            i_stat = 1;
            check_interrupts(&g_cpu, RESUME);
        }
        g_cpu.cop0[COP0_SR] = c.sr;
        i_stat = c.istat;
        EXPECT_EQ(irq_delivery_needed(&g_cpu), c.expect) << c.name;
    }
    uint64_t delivery = 0, none = 0, sr = 0, cool = 0;
    irq_need_stats(nullptr, &delivery, &none, &sr, &cool, nullptr);
    EXPECT_EQ(cool, 1u);
}

// Site 0 passes whatever latch and depth say. Sites 1, 2, 3 and 6 need an aligned PC that matches
// the latch and a dispatch depth of 1, and sites 5 and 7 fail even then. The match ignores the
// segment: 0xA0002000 names the same memory as 0x80002000 and is accepted.
TEST_F(ExceptionsTest, SaveStateSafety) {
    struct Case {
        uint32_t site, latch, pc;
        int32_t depth;
        bool expect;
    };
    static const Case cases[] = {
        {0, 0, 0, 3, true},                   // translated block end: always
        {1, RESUME, RESUME, 1, true},
        {5, RESUME, RESUME, 1, false},        // call-out resume: never
        {6, RESUME, RESUME | 0xA0000000, 1, true},
        {2, RESUME, RESUME + 4, 1, false},    // latch names another PC
        {3, RESUME, RESUME, 2, false},        // nested dispatch
        {7, RESUME, RESUME, 1, false},        // inside a precise slice
        {1, RESUME, RESUME + 2, 1, false},    // misaligned
    };
    for (const Case& c : cases) {
        safe_point_site = c.site;
        dirty_safe_resume_pc = c.latch;
        dispatch_depth = c.depth;
        EXPECT_EQ(savestate_safe_at(c.pc), c.expect) << "site " << c.site;
    }
    // Site 0 is the one that passes unconditionally, so the refusal below can come only from the
    // running host call.
    safe_point_site = 0;
    host_call_enter();
    EXPECT_FALSE(savestate_safe_at(RESUME)) << "a host call runs";
    EXPECT_EQ(host_call_leave(), 0);
    EXPECT_EQ(host_call_leave(), 0) << "never below 0";
    dispatch_depth = 0;
    dirty_safe_resume_pc = 0;
}

// Site 0 is safe even while an exception runs.
bool safe_inside;
void handler_probe_safety(CpuContext* cpu) {
    safe_point_site = 0;
    safe_inside = savestate_safe_at(0x80004000);
    i_stat = 0;
    host_rfe(cpu);
}

// The flag starts false, so the test also fails if the handler never ran.
TEST_F(ExceptionsTest, SaveStateSafeAtSiteZeroInsideAnException) {
    exc_host_handler_install(handler_probe_safety);
    safe_inside = false;
    g_cpu.cop0[COP0_SR] = 0x401;
    i_mask = i_stat = 1;
    check_interrupts(&g_cpu, RESUME);
    EXPECT_TRUE(safe_inside);
}

// Loading a state must forget the cooldown, PC hint and check counts of the earlier run but keep
// the interrupt lines, which belong to the guest. handler_no_ack provides both: a pending line and
// a running cooldown.
TEST_F(ExceptionsTest, ResetAfterLoadKeepsLinesAndClearsTheRun) {
    exc_host_handler_install(handler_no_ack);
    g_cpu.cop0[COP0_SR] = 0x401;
    i_mask = i_stat = 1;
    check_interrupts(&g_cpu, RESUME);
    ASSERT_NE(cooldown_until_get(), 0u);
    exception_state_reset_after_load();
    EXPECT_EQ(cooldown_until_get(), 0u);
    EXPECT_EQ(i_stat, 1u);
    EXPECT_EQ(i_mask, 1u);
    EXPECT_EQ(pc_hint_get(), 0u);
    // All ones is a cycle the clock does not reach in practice, so the first check after a load is
    // not mistaken for a repeat.
    EXPECT_EQ(irq_check_cycle_get(), ~0ull);
    EXPECT_EQ(total_checks_get(), 0u);
}

}  // namespace
