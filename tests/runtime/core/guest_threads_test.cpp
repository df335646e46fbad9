// Guest threads: TCB validity, context save and restore, ChangeThread in TCB and fiber mode
// (the same guest program leaves the same RAM), interrupt-driven thread changes, the fiber
// table limit and the mode and stack switches.
#include "runtime/core/guest_threads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "clock_testlib.h"
#include "exc_testlib.h"
#include "interp_testlib.h"
#include "runtime/core/exception_diag.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/irq.h"
#include "runtime/gpu/gpu_vblank.h"

namespace {

constexpr uint32_t PTR_WORD = 0x80000300;   // holds the current TCB
constexpr uint32_t TCBS = 0x80000400;

// Kernel words for a TCB array of n threads, thread 0 current and every thread in use.
void setup_threads(uint32_t n) {
    put_word(0x108, PTR_WORD);
    put_word(0x110, TCBS);
    put_word(0x114, n * TCB_SIZE);
    put_word(PTR_WORD & 0x1FFFFFFF, TCBS);
    for (uint32_t i = 0; i < n; ++i) put_word((TCBS & 0x1FFFFFFF) + i * TCB_SIZE, TCB_STATUS_IN_USE);
}

uint32_t tcb(uint32_t i) { return TCBS + i * TCB_SIZE; }
void tcb_put(uint32_t i, uint32_t offset, uint32_t value) { put_word((tcb(i) & 0x1FFFFFFF) + offset, value); }
uint32_t tcb_get(uint32_t i, uint32_t offset) { return ram_word(tcb(i) + offset); }
uint32_t reg_offset(uint32_t r) { return TCB_REGS + 4 * (r - 1); }

struct GuestThreadsTest : ::testing::Test {
    void SetUp() override {
        unsetenv("PSX_HLE_SCHEDULER");
        unsetenv("PSX_FIBER_STACK_KB");
        unsetenv("PSX_DEFER_SWITCH");
        exc_test_power_on();
    }
    void TearDown() override {
        unsetenv("PSX_HLE_SCHEDULER");
        unsetenv("PSX_FIBER_STACK_KB");
        unsetenv("PSX_DEFER_SWITCH");
        hle_scheduler_set_default(false);
        scheduler_clear_stop();
        gpu_set_present_callback(nullptr);
        exc_test_power_on();
    }
};

TEST_F(GuestThreadsTest, TcbValidity) {
    setup_threads(2);
    struct Case { uint32_t tcb; bool valid; };
    static const Case cases[] = {
        {TCBS, true}, {TCBS + 96, false}, {TCBS + 192, true}, {TCBS + 384, false}, {TCBS - 192, false}, {0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(tcb_valid(&g_cpu, c.tcb), c.valid) << std::hex << c.tcb;
    EXPECT_EQ(tcb_status(&g_cpu, TCBS + 96), 0u);
    EXPECT_EQ(tcb_status(&g_cpu, TCBS), TCB_STATUS_IN_USE);
    put_word(0x114, 0);
    EXPECT_FALSE(tcb_valid(&g_cpu, TCBS)) << "no array size: no thread is valid";
    EXPECT_EQ(current_tcb(&g_cpu), TCBS);
    put_word(0x108, 0);
    EXPECT_EQ(current_tcb(&g_cpu), 0u);
    current_tcb_set(&g_cpu, 0x1234);   // nowhere to write: nothing changes
    EXPECT_EQ(ram_word(PTR_WORD), TCBS);
}

TEST_F(GuestThreadsTest, SaveAndRestoreContext) {
    setup_threads(2);
    for (uint32_t r = 1; r < 32; ++r) g_cpu.gpr[r] = 0x1000 + r;
    g_cpu.hi = 0xAAAA;
    g_cpu.lo = 0xBBBB;
    g_cpu.cop0[COP0_SR] = 0x40D;
    g_cpu.cop0[COP0_CAUSE] = 0x20;
    tcb_put(1, reg_offset(26), 0x5A5A);
    save_context_to_tcb(&g_cpu, tcb(1), 0x80012340);
    EXPECT_EQ(tcb_get(1, reg_offset(1)), 0x1001u);
    EXPECT_EQ(tcb_get(1, reg_offset(31)), 0x101Fu);
    EXPECT_EQ(tcb_get(1, reg_offset(26)), 0x5A5Au) << "k0's slot is not written";
    EXPECT_EQ(tcb_get(1, TCB_RESUME_PC), 0x80012340u);
    EXPECT_EQ(tcb_get(1, TCB_HI), 0xAAAAu);
    EXPECT_EQ(tcb_get(1, TCB_LO), 0xBBBBu);
    EXPECT_EQ(tcb_get(1, TCB_SR), 0x434u) << "stored with the mode stack pushed";
    EXPECT_EQ(tcb_get(1, TCB_CAUSE), 0x20u);

    std::memset(g_cpu.gpr, 0, sizeof g_cpu.gpr);
    g_cpu.hi = g_cpu.lo = 0;
    i_mask = i_stat = 1;
    EXPECT_EQ(restore_context_from_tcb(&g_cpu, tcb(1)), 0x80012340u);
    EXPECT_EQ(g_cpu.gpr[1], 0x1001u);
    EXPECT_EQ(g_cpu.gpr[31], 0x101Fu);
    EXPECT_EQ(g_cpu.gpr[26], 0x80012340u) << "k0 receives the resume PC";
    EXPECT_EQ(g_cpu.hi, 0xAAAAu);
    EXPECT_EQ(g_cpu.cop0[COP0_SR], 0x40Du);
    EXPECT_EQ(g_cpu.cop0[COP0_CAUSE], 0x420u) << "IP2 refreshed from the interrupt lines";

    ASSERT_EQ(thread_ctx_ring_total(), 2u);
    ThreadCtxRecord rec{};
    ASSERT_TRUE(thread_ctx_ring_entry(0, &rec));
    EXPECT_EQ(rec.op, 0);
    EXPECT_EQ(rec.tcb, tcb(1));
    EXPECT_EQ(rec.resume_pc, 0x80012340u);
    EXPECT_EQ(rec.sp, 0x101Du);
    ASSERT_TRUE(thread_ctx_ring_entry(1, &rec));
    EXPECT_EQ(rec.op, 1);
}

TEST_F(GuestThreadsTest, SentinelNeverEntersOrLeavesATcb) {
    const std::string dir = exc_temp_dir("threads_sentinel");
    setup_threads(2);
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir);
            save_context_to_tcb(&g_cpu, tcb(1), EXCEPTION_SENTINEL_EPC);
        },
        ::testing::ExitedWithCode(1), "sentinel 0x80000048 persisted in TCB 0x800004C0 resume PC \\(save_context_to_tcb\\)");
    EXPECT_NE(exc_read_file(dir + "/psx_crash.txt").find("(save_context_to_tcb)"), std::string::npos);
    tcb_put(1, TCB_RESUME_PC, EXCEPTION_SENTINEL_EPC);
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir);
            restore_context_from_tcb(&g_cpu, tcb(1));
        },
        ::testing::ExitedWithCode(1), "\\(restore_context_from_tcb\\)");
}

TEST_F(GuestThreadsTest, ChangeToTheCurrentThreadChangesNothing) {
    for (const char* mode : {"1", "0"}) {
        setenv("PSX_HLE_SCHEDULER", mode, 1);
        exc_test_power_on();
        setup_threads(2);
        g_cpu.gpr[31] = 0x80010040;
        g_cpu.pc = 0x80010008;
        EXPECT_EQ(change_thread(&g_cpu, tcb(0)), 0) << mode;
        EXPECT_EQ(g_cpu.gpr[31], 0x80010040u);
        EXPECT_EQ(tcb_get(0, TCB_RESUME_PC), 0u) << "nothing saved";
    }
}

TEST_F(GuestThreadsTest, ChangeWithoutValidThreadsContinuesTheCurrentContext) {
    setup_threads(2);
    put_word(0x110, 0);   // no array: every TCB invalid
    tcb_put(0, reg_offset(2), 0x42);
    tcb_put(0, TCB_RESUME_PC, 0x80010080);
    tcb_put(0, TCB_SR, 0x404);
    EXPECT_EQ(change_thread(&g_cpu, tcb(1)), 1);
    EXPECT_EQ(g_cpu.pc, 0x80010080u);
    EXPECT_EQ(g_cpu.gpr[2], 0x42u);
    EXPECT_EQ(g_cpu.cop0[COP0_SR], 0x401u);

    // No current-TCB word at all, outside an exception: the call just returns.
    exc_test_power_on();
    g_cpu.cop0[COP0_SR] = 0x401;
    g_cpu.cop0[COP0_EPC] = 0x80077770;
    g_cpu.pc = 0x80010008;
    EXPECT_EQ(change_thread(&g_cpu, tcb(1)), 0);
    EXPECT_EQ(g_cpu.pc, 0u);
    EXPECT_EQ(g_cpu.cop0[COP0_SR], 0x401u);
}

// The thread program runs to its end in the run loop; returns guest RAM.
std::vector<uint8_t> run_thread_program(const char* mode) {
    setenv("PSX_HLE_SCHEDULER", mode, 1);
    exc_test_power_on();
    load_guest("exc_threads.bin", 0x10000);
    g_cpu.pc = 0x80010000;
    scheduler_run(&g_cpu);
    return std::vector<uint8_t>(guest_ram, guest_ram + guest_ram_size);
}

TEST_F(GuestThreadsTest, ChangeThreadGivesTheSameRamInTcbAndFiberMode) {
    ASSERT_FALSE(guest_file("exc_threads.bin").empty());
    const std::vector<uint8_t> tcb_ram = run_thread_program("1");
    EXPECT_TRUE(hle_scheduler_enabled());
    const std::vector<uint8_t> fiber_ram = run_thread_program("0");
    EXPECT_FALSE(hle_scheduler_enabled());
    EXPECT_NE(main_fiber, nullptr) << "fiber mode converted the emulation thread";

    static const uint32_t expected[] = {0xA0000, 0xB0000, 0xA0001, 0xB0001, 0xA0002, 0xB0002,
                                        0xA0003, 0xB0003, 0xA0004, 0xB0004, 0xB00FF, 0xA00FF};
    ASSERT_EQ(ram_word(0x80020000), std::size(expected));
    for (uint32_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(ram_word(0x80020004 + 4 * i), expected[i]) << "log entry " << i;
    EXPECT_EQ(ram_word(PTR_WORD), TCBS) << "thread 0 is current at the end";

    size_t first_diff = tcb_ram.size();
    for (size_t i = 0; i < tcb_ram.size(); ++i)
        if (tcb_ram[i] != fiber_ram[i]) {
            first_diff = i;
            break;
        }
    EXPECT_EQ(first_diff, tcb_ram.size()) << "RAM differs first at 0x" << std::hex << first_diff;
}

// A host exception handler that makes thread 1 current, as the kernel's scheduler does on a
// timer interrupt.
void handler_switch_to_thread1(CpuContext* cpu) {
    current_tcb_set(cpu, tcb(1));
    i_stat = 0;
    host_rfe(cpu);
}

uint32_t frames_left;
void stop_after_frames() {
    if (frames_left == 0 || --frames_left == 0) scheduler_request_stop();
}

TEST_F(GuestThreadsTest, InterruptDrivenThreadChangeNowOrAtTheNextSafePoint) {
    for (const char* defer : {"0", "1"}) {
        setenv("PSX_DEFER_SWITCH", defer, 1);
        setenv("PSX_HLE_SCHEDULER", "1", 1);
        exc_test_power_on();
        fake_devices_install();
        fakes.logging = false;
        scheduler_device_ops.vblank_countdown = vblank_countdown;
        scheduler_device_ops.vblank_advance = vblank_advance;
        scheduler_device_ops.vblank_pace = vblank_pace;
        scheduler_reset();
        vblank_cycles = 20000;   // a guard: the loop stops after 50 frames if nothing happens
        frames_left = 50;
        gpu_set_present_callback(stop_after_frames);
        exc_host_handler_install(handler_switch_to_thread1);
        setup_threads(2);
        // Thread 0 spins with interrupts enabled; thread 1 marks RAM and returns to the host.
        put_code(0x80010000, {mips::beq(mips::ZERO, mips::ZERO, -1), mips::NOP});
        put_code(0x80011000, {mips::addiu(mips::V0, mips::ZERO, 7), mips::sw(mips::V0, 0x200, mips::ZERO),
                              mips::jr(mips::ZERO), mips::NOP});
        tcb_put(0, TCB_RESUME_PC, 0x80010000);
        tcb_put(0, TCB_SR, 0x404);   // IEc and IM2 after the restore
        tcb_put(1, TCB_RESUME_PC, 0x80011000);
        i_mask = i_stat = 1;
        scheduler_run(&g_cpu);
        EXPECT_EQ(ram_word(0x200), 7u) << "PSX_DEFER_SWITCH=" << defer;
        EXPECT_FALSE(scheduler_stop_requested()) << "thread 1 ended the run, not the guard";
        EXPECT_FALSE(deferred_switch_get(nullptr, nullptr));
        EXPECT_EQ(ram_word(PTR_WORD), tcb(1));
        if (defer[0] == '1') {
            EXPECT_EQ(tcb_get(0, TCB_RESUME_PC), 0x80010000u) << "thread 0 saved at its safe point";
        }
        gpu_set_present_callback(nullptr);
        scheduler_clear_stop();
    }
}

// A thread change requested by the exception handler itself ends the exception.
void handler_change_thread(CpuContext* cpu) {
    cpu->gpr[4] = 3;
    cpu->gpr[5] = tcb(1);
    i_stat = 0;
    hle_syscall(cpu, 0);
    ADD_FAILURE() << "the thread change returned inside the exception";
}

TEST_F(GuestThreadsTest, ChangeInsideAnExceptionIsItsExit) {
    exc_host_handler_install(handler_change_thread);
    setup_threads(2);
    tcb_put(0, TCB_RESUME_PC, 0x80015550);
    tcb_put(0, reg_offset(2), 0x66);
    tcb_put(0, TCB_SR, 0x404);
    g_cpu.cop0[COP0_SR] = 0x401;
    i_mask = i_stat = 1;
    check_interrupts(&g_cpu, 0x80002000);
    IrqContextRecord r{};
    ASSERT_TRUE(irq_context_entry(0, &r));
    EXPECT_EQ(r.exit_reason, 2u);
    EXPECT_EQ(r.exit_pc, 0x80015550u);
    EXPECT_EQ(g_cpu.pc, 0x80015550u) << "the current thread's saved context continues";
    EXPECT_EQ(g_cpu.gpr[2], 0x66u);
    EXPECT_FALSE(in_exception());
}

TEST_F(GuestThreadsTest, FiberTableHoldsThirtyTwoThreads) {
    const std::string dir = exc_temp_dir("fiber_table");
    // 40 threads; each runs the same code: ChangeThread to the TCB its a1 names (the next one).
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    setenv("PSX_FIBER_STACK_KB", "64", 1);
    exc_test_power_on();
    setup_threads(40);
    put_code(0x80010000, {mips::addiu(mips::A0, mips::ZERO, 3), mips::syscall(), mips::beq(mips::ZERO, mips::ZERO, -1),
                          mips::NOP});
    for (uint32_t i = 0; i < 40; ++i) {
        tcb_put(i, TCB_RESUME_PC, 0x80010000);
        tcb_put(i, reg_offset(5), tcb(i + 1));
        tcb_put(i, reg_offset(29), 0x801F0000 - 0x100 * i);
    }
    g_cpu.gpr[5] = tcb(1);
    g_cpu.pc = 0x80010000;
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir);
            scheduler_run(&g_cpu);
        },
        ::testing::ExitedWithCode(1), "BIOS thread fiber table full");
    EXPECT_EQ(exc_read_file(dir + "/psx_crash.txt"), "BIOS thread fiber table full\n");
}

TEST_F(GuestThreadsTest, FiberStackSizeSwitch) {
    struct Case { const char* value; uint32_t kib; };
    static const Case cases[] = {{nullptr, 1024}, {"", 1024}, {"64", 256}, {"256", 256}, {"512", 512}};
    for (const Case& c : cases) {
        if (c.value) setenv("PSX_FIBER_STACK_KB", c.value, 1);
        else unsetenv("PSX_FIBER_STACK_KB");
        guest_threads_reset();
        EXPECT_EQ(fiber_stack_bytes(), c.kib * 1024) << (c.value ? c.value : "unset");
    }
}

TEST_F(GuestThreadsTest, SchedulerModeSwitch) {
    struct Case { const char* value; bool fallback; bool tcb_mode; };
    static const Case cases[] = {
        {"0", true, false}, {"1", false, true}, {"yes", false, true}, {"", true, true}, {"", false, false},
        {nullptr, true, true}, {"0x", true, false},
    };
    for (const Case& c : cases) {
        if (c.value) setenv("PSX_HLE_SCHEDULER", c.value, 1);
        else unsetenv("PSX_HLE_SCHEDULER");
        guest_threads_reset();
        hle_scheduler_set_default(c.fallback);
        EXPECT_EQ(hle_scheduler_enabled(), c.tcb_mode) << (c.value ? c.value : "unset") << " default " << c.fallback;
        // Fixed once read.
        hle_scheduler_set_default(!c.fallback);
        EXPECT_EQ(hle_scheduler_enabled(), c.tcb_mode);
    }
}

TEST_F(GuestThreadsTest, FiberSlotsAreFoundInSlotOrder) {
    ThreadFiberSlot* a = fiber_slot_alloc();
    a->tcb = 0x100;
    ThreadFiberSlot* b = fiber_slot_alloc();
    b->tcb = 0x100;
    EXPECT_EQ(a, &thread_fiber_slots[0]);
    EXPECT_EQ(b, &thread_fiber_slots[1]);
    EXPECT_EQ(fiber_slot_find(0x100), a);
    EXPECT_EQ(fiber_slot_find(0x200), nullptr);
}

}  // namespace
