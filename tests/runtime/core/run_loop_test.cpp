// The run loop: the synthetic ROM booted in scheduler_run counts VBlank interrupts through its
// own exception vector; resume and stop requests through the escape; the fatal starts.
#include "runtime/core/run_loop.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "clock_testlib.h"
#include "exc_testlib.h"
#include "interp_testlib.h"
#include "runtime/core/exception_diag.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/guest_threads.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/irq.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_vblank.h"

namespace {

constexpr uint32_t ROM_VBLANK_COUNTER = 0x104;
constexpr uint32_t ROM_MARKER = 0x100;

// The fake VBlank source: the pacing on the cycle clock with every other device idle, and the
// host frame that the GPU's VBlank runs stopping the loop once the wanted periods are over.
uint32_t frames_seen, stop_after_frames;
void count_frame() {
    frames_seen += 1;
    if (frames_seen == stop_after_frames) scheduler_request_stop();
}

void install_vblank_source() {
    fake_devices_install();
    fakes.logging = false;
    scheduler_device_ops.vblank_countdown = vblank_countdown;
    scheduler_device_ops.vblank_advance = vblank_advance;
    scheduler_device_ops.vblank_pace = vblank_pace;
    scheduler_reset();
}

struct RunLoopTest : ::testing::Test {
    void SetUp() override { exc_test_power_on(); }
    void TearDown() override {
        scheduler_clear_stop();
        exc_test_power_on();
    }
};

TEST_F(RunLoopTest, SyntheticRomCountsOneInterruptPerVBlankPeriod) {
    struct Case {
        const char* standard;
        bool pal;
        uint32_t period;
        uint32_t n;
    };
    static const Case cases[] = {{"NTSC", false, VBLANK_CYCLES_NTSC, 3}, {"PAL", true, VBLANK_CYCLES_PAL, 2}};
    for (const Case& c : cases) {
        exc_test_power_on();
        install_vblank_source();
        // The console's standard: the ROM keeps it across its GPU reset.
        gpu_set_pal_default(c.pal);
        load_guest("synthetic_rom.rom", 0x1FC00000);
        ASSERT_NE(guest_file("synthetic_rom.rom").size(), 0u);
        gpu_set_present_callback(count_frame);
        frames_seen = 0;
        stop_after_frames = c.n + 1;   // stop at the VBlank after the N-th
        g_cpu.pc = 0xBFC00000;
        scheduler_run(&g_cpu);
        EXPECT_FALSE(scheduler_loop_active());
        EXPECT_TRUE(scheduler_stop_requested());
        EXPECT_EQ(ram_word(ROM_MARKER), 0x50530003u) << c.standard;
        EXPECT_EQ(ram_word(ROM_VBLANK_COUNTER), c.n) << c.standard;
        EXPECT_EQ(vblank_cycle_paced_raise(), uint64_t(c.n) + 1) << c.standard;
        EXPECT_GE(scheduler_now(), uint64_t(c.n + 1) * c.period) << c.standard;
        EXPECT_LT(scheduler_now(), uint64_t(c.n + 2) * c.period) << c.standard;
        IrqSourceStats src[IRQ_SOURCE_COUNT];
        irq_source_stats(src);
        EXPECT_EQ(src[0].n, c.n) << "every delivery had the VBlank line pending";
        scheduler_clear_stop();
        gpu_set_present_callback(nullptr);
    }
    gpu_set_pal_default(0);
}

TEST_F(RunLoopTest, RunEndsWhenTheGuestReturnsToTheHost) {
    put_code(0x80010000, {mips::addiu(mips::V0, mips::ZERO, 5), mips::sw(mips::V0, 0x200, mips::ZERO),
                          mips::jr(mips::ZERO), mips::NOP});
    g_cpu.pc = 0x80010000;
    scheduler_run(&g_cpu);
    EXPECT_EQ(ram_word(0x200), 5u);
    EXPECT_FALSE(scheduler_loop_active());
}

int resume_calls;

TEST_F(RunLoopTest, ResumeAtRestartsTheLoopAtThePc) {
    // Code at 0x80010000 stores 1 and spins; at 0x80010100 stores 2 and returns. The host frame
    // of the first VBlank (as a state load would) resumes at the second: the loop restarts there
    // from a clean stack.
    put_code(0x80010000, {mips::addiu(mips::V0, mips::ZERO, 1), mips::sw(mips::V0, 0x200, mips::ZERO),
                          mips::beq(mips::ZERO, mips::ZERO, -1), mips::NOP});
    put_code(0x80010100, {mips::addiu(mips::V0, mips::ZERO, 2), mips::sw(mips::V0, 0x204, mips::ZERO),
                          mips::jr(mips::ZERO), mips::NOP});
    install_vblank_source();
    vblank_cycles = 1000;
    resume_calls = 0;
    gpu_set_present_callback([] {
        if (++resume_calls == 1) resume_at(0x80010100);
    });
    g_cpu.pc = 0x80010000;
    scheduler_run(&g_cpu);
    gpu_set_present_callback(nullptr);
    EXPECT_EQ(ram_word(0x200), 1u);
    EXPECT_EQ(ram_word(0x204), 2u);
    EXPECT_TRUE(resume_pending());
    EXPECT_EQ(pc_hint_get(), 0x80010100u);
    resume_pending_clear();
    EXPECT_FALSE(resume_pending());
}

TEST_F(RunLoopTest, StopOutsideTheLoopOnlyRecordsTheRequest) {
    scheduler_request_stop();
    EXPECT_TRUE(scheduler_stop_requested());
    scheduler_clear_stop();
    EXPECT_FALSE(scheduler_stop_requested());
}

TEST_F(RunLoopTest, StartsAtTheCurrentTcbsResumePc) {
    // Threads set up before the run: the loop restores the current TCB and runs it.
    const uint32_t tcb = 0x80000400;
    put_word(0x108, 0x80000300);
    put_word(0x300, tcb);
    put_word(0x110, tcb);
    put_word(0x114, 192);
    put_word(0x400, TCB_STATUS_IN_USE);
    put_word(0x400 + TCB_RESUME_PC, 0x80010000);
    put_word(0x400 + TCB_REGS + 4 * (2 - 1), 0x99);   // v0
    put_code(0x80010000, {mips::sw(mips::V0, 0x200, mips::ZERO), mips::jr(mips::ZERO), mips::NOP});
    g_cpu.pc = 0xBFC00000;   // not used: a valid TCB names where to start
    scheduler_run(&g_cpu);
    EXPECT_EQ(ram_word(0x200), 0x99u);
    EXPECT_EQ(g_cpu.gpr[26], 0x80010000u) << "k0 holds the resume PC after a restore";
}

TEST_F(RunLoopTest, NonDispatchableStartsAreFatal) {
    const std::string dir = exc_temp_dir("run_loop_fatal");
    put_word(0x108, 0x80000300);
    put_word(0x300, 0x80000400);
    put_word(0x110, 0x80000400);
    put_word(0x114, 192);
    put_word(0x400, TCB_STATUS_IN_USE);   // resume PC 0
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir);
            scheduler_run(&g_cpu);
        },
        ::testing::ExitedWithCode(1), "scheduler: TCB 0x80000400 has non-dispatchable resume PC 0x00000000");
    EXPECT_EQ(exc_read_file(dir + "/psx_crash.txt"),
              "scheduler: TCB 0x80000400 has non-dispatchable resume PC 0x00000000\n");
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir);
            resume_at(EXCEPTION_SENTINEL_EPC);
        },
        ::testing::ExitedWithCode(1),
                "savestate restore: non-dispatchable resume PC 0x80000048");
}

}  // namespace
