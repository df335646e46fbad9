// Interrupt and exception diagnostics: the IRQ-context ring, per-source statistics and the
// ring print for the self-check.
#include "runtime/core/exception_diag.h"

#include <gtest/gtest.h>

#include "exc_testlib.h"
#include "interp_testlib.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"

namespace {

struct ExceptionDiagTest : ::testing::Test {
    void SetUp() override { exc_test_power_on(); }
    // Powers on again afterwards so that pending lines and statistics do not reach the next test.
    void TearDown() override { exc_test_power_on(); }
};

// One record as the delivery writes it, with lines pending and a handler of the given length.
void one_record(uint32_t istat, uint32_t imask, uint32_t cycles, uint32_t v0_exit = 0) {
    // The lines must be set before the record is opened, because they decide which sources the
    // exception is charged to.
    i_stat = istat;
    i_mask = imask;
    irq_context_open(&g_cpu);
    irq_context_set_epc(&g_cpu, 0x80012340, 0x80012340);
    // Cycles charged between open and close become the length of the handler.
    charge_cycles_now(cycles);
    g_cpu.gpr[2] = v0_exit;
    g_cpu.pc = 0x80012340;
    // The last three values are the saved registers; the tests look for 0x11 as v0 and 0x33 as ra.
    IrqContextExit exit{1, 1, 1, 0x11, 0x22, 0x33};
    irq_context_close(&g_cpu, &exit);
}

TEST_F(ExceptionDiagTest, DurationsGoToEveryPendingSource) {
    // 0x5 has bits 0 and 2 set, and both sources get the full 100 cycles, not a share each.
    one_record(0x5, 0x5, 100);      // VBlank and CD-ROM
    one_record(0x0, 0x0, 40);       // software interrupt
    one_record(0x10, 0x0, 7);       // a line pending but masked counts as software
    IrqSourceStats s[IRQ_SOURCE_COUNT];
    irq_source_stats(s);
    EXPECT_EQ(s[0].n, 1u);
    EXPECT_EQ(s[0].cyc, 100u);
    EXPECT_EQ(s[2].n, 1u);
    EXPECT_EQ(s[2].cyc, 100u);
    EXPECT_EQ(s[11].n, 2u);
    // The two records without an unmasked line add up here: 40 + 7 = 47.
    EXPECT_EQ(s[11].cyc, 47u);
    EXPECT_STREQ(irq_source_name(2), "cdrom");
    EXPECT_STREQ(irq_source_name(11), "sw");
    EXPECT_EQ(irq_exception_exits(), 3u);
    // The overall total counts each exception once, 100 + 40 + 7, so it is less than the sum over
    // the sources.
    EXPECT_EQ(irq_exception_cycles(), 147u);
    IrqContextRecord r{};
    ASSERT_TRUE(irq_context_entry(0, &r));
    EXPECT_EQ(r.vblank, 1u);
    EXPECT_EQ(r.exit_cycle - r.cycle, 100u);
    EXPECT_EQ(r.v0_saved, 0x11u);
    EXPECT_EQ(r.ra_saved, 0x33u);
}

TEST_F(ExceptionDiagTest, RingKeepsTheNewest4096) {
    // This VBlank record gets sequence number 0 and is the one pushed out: 4097 records in 4096
    // places leave numbers 1 to 4096.
    one_record(1, 1, 1, 0xAB);
    for (int i = 0; i < 4096; ++i) one_record(4, 4, 1);
    EXPECT_EQ(irq_context_total(), 4097u);
    IrqContextRecord r{};
    EXPECT_FALSE(irq_context_entry(0, &r)) << "overwritten";
    ASSERT_TRUE(irq_context_entry(1, &r));
    EXPECT_EQ(r.seq, 1u);
    // No retained record had the VBlank line pending: nothing is printed.
    testing::internal::CaptureStderr();
    irq_context_ring_print("load");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ExceptionDiagTest, RingPrintShowsTheNewestVBlankRecord) {
    one_record(1, 1, 5, 0xAB);
    // A newer record without VBlank, which the print must pass over; the v0_exit of ab in the
    // output proves that it did.
    one_record(4, 4, 5, 0xCD);
    testing::internal::CaptureStderr();
    // A null label is printed as a question mark.
    irq_context_ring_print(nullptr);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.rfind("tanvelisk: rb irqctx ? vb seq=0 cyc=", 0), 0u) << out;
    EXPECT_NE(out.find("restored=1 same_thr=1 reason=1 exit_pc=80012340 epc=80012340 v0_exit=000000ab v0_saved=00000011"),
              std::string::npos)
        << out;
}

TEST_F(ExceptionDiagTest, RedirectsAreCountedInTheNewestRecord) {
    one_record(1, 1, 1);
    // This second record is left open, as it would be while a handler is running, and both
    // redirects go to it.
    irq_context_open(&g_cpu);
    irq_context_set_epc(&g_cpu, 0, 0x80000048);
    irq_context_note_redirect();
    irq_context_note_redirect();
    IrqContextRecord r{};
    ASSERT_TRUE(irq_context_entry(1, &r));
    EXPECT_EQ(r.redirects, 2u);
    EXPECT_EQ(r.take_pc, 0u);
    ASSERT_TRUE(irq_context_entry(0, &r));
    // The earlier, closed record must not change.
    EXPECT_EQ(r.redirects, 0u);
}

}  // namespace
