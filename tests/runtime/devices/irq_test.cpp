/*
 * Checks how pending interrupt lines, their mask and the bound cause word stay in step. Lines are
 * raised through irq_raise, while acknowledges and mask changes go through the I/O dispatch, so
 * register decoding is exercised too. IP2 is expected in the cause word exactly while a line is
 * both pending and enabled. The fixture owns that word and binds it after the resets for each
 * test.
 */
#include "runtime/devices/irq.h"

#include <gtest/gtest.h>

#include "runtime/core/io_dispatch.h"
#include "runtime/core/scheduler.h"

namespace {

constexpr uint32_t IP2 = 1u << 10;

struct IrqTest : ::testing::Test {
    uint32_t cause = 0x80000020;   // other CAUSE bits must survive every refresh
    void SetUp() override {
        io_dispatch_reset();
        scheduler_reset();
        irq_bind_cause_word(&cause);
    }
    void TearDown() override {
        // The bound word is a fixture member, so it is unbound before the fixture is destroyed;
        // otherwise the device would keep a dangling pointer.
        irq_bind_cause_word(nullptr);
        io_dispatch_reset();
    }
};

TEST_F(IrqTest, CauseBitFollowsPendingAndEnabledLines) {
    irq_raise(IRQ_TMR1, 1);   // masked: pending only
    EXPECT_EQ(i_stat, 1u << IRQ_TMR1);
    EXPECT_EQ(cause, 0x80000020u);
    io_write32_dispatch(0x1F801074, 1u << IRQ_TMR1);   // enabling it raises IP2 at once
    EXPECT_EQ(cause, 0x80000020u | IP2);
    io_write32_dispatch(0x1F801070, 0);                // acknowledge everything
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(cause, 0x80000020u);
    irq_raise(IRQ_TMR1, 1);
    EXPECT_EQ(cause, 0x80000020u | IP2);
    io_write16_dispatch(0x1F801074, 0);                // masking it drops IP2 again
    EXPECT_EQ(cause, 0x80000020u);
    EXPECT_EQ(i_stat, 1u << IRQ_TMR1);
}

TEST_F(IrqTest, AcknowledgeByWidthAndLane) {
    struct Case { uint32_t width, addr, value, after; };
    const Case cases[] = {
        {4, 0x1F801070, 0x00000000, 0x000},
        {2, 0x1F801072, 0x0000, 0x7FF},   // the upper half clears nothing
        {1, 0x1F801070, 0xFE, 0x7FE},     // only line 0
        {1, 0x1F801071, 0x00, 0x0FF},     // lines 8..10 only
    };
    // With all eleven lines enabled, IP2 depends only on whether i_stat is nonzero.
    io_write32_dispatch(0x1F801074, 0x7FF);
    for (const Case& c : cases) {
        i_stat = 0x7FF;
        io_write_by_width(c.addr, c.value, c.width);
        EXPECT_EQ(i_stat, c.after) << "addr " << std::hex << c.addr << " width " << c.width;
        EXPECT_EQ((cause & IP2) != 0, c.after != 0) << "addr " << std::hex << c.addr;
    }
}

TEST_F(IrqTest, MaskStoresElevenLinesOnly) {
    io_write32_dispatch(0x1F801074, 0xFFFF);
    EXPECT_EQ(i_mask, 0x7FFu);
    EXPECT_EQ(io_read32_dispatch(0x1F801074), 0x7FFu);
}

TEST_F(IrqTest, RepeatedRaiseKeepsOnePendingBit) {
    irq_raise(IRQ_DMA, 0x04);
    irq_raise(IRQ_DMA, 0x04);
    EXPECT_EQ(i_stat, 1u << IRQ_DMA);
    // A zero bit acknowledges its line: 0x08 & 0xF7 leaves 0, so one write clears both raises.
    io_write8_dispatch(0x1F801070, 0xF7);
    EXPECT_EQ(i_stat, 0u);
}

TEST_F(IrqTest, UnboundRaisesAndAcknowledgesWorkOnIstatAlone) {
    irq_bind_cause_word(nullptr);
    EXPECT_EQ(irq_bound_cause_word(), nullptr);
    io_write32_dispatch(0x1F801074, 0x7FF);
    irq_raise(IRQ_VBLANK, 0);
    irq_raise(IRQ_CDROM, 3);
    EXPECT_EQ(i_stat, 0x5u);
    EXPECT_EQ(cause, 0x80000020u);
    // Only bit 0 is zero here, so 0x5 becomes 0x4 and the other line stays pending.
    io_write32_dispatch(0x1F801070, ~1u);
    EXPECT_EQ(i_stat, 0x4u);
    // Binding refreshes the word at once.
    irq_bind_cause_word(&cause);
    EXPECT_EQ(cause, 0x80000020u | IP2);
}

}  // namespace
