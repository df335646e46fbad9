/*
 * Checks the serial port to the cycle: a byte shifts for 1,088 cycles, and the device's /ACK and
 * IRQ 7 follow 170 later, at 1,258. The tests write the control and data registers through the I/O
 * dispatch as a guest program would, move time on with sio_advance_clock(), and then look at
 * status bits, I_STAT and the trace rings. Time and register accesses are separate inputs, because
 * reads of the status register through the dispatch use up a visible /ACK. Later tests cover
 * immediate pad answers, restored access-counted state and the card activity helpers.
 */
#include "runtime/devices/sio.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/core/io_dispatch.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/memcard.h"
#include "runtime/devices/pad.h"
#include "runtime/devices/sio_card_busy.h"
#include "sio_testlib.h"

namespace {

struct SioTest : ::testing::Test {
    void SetUp() override {
        sio_test_power_on();
        pad_reset_all();
    }
    void TearDown() override { sio_test_power_on(); }
    static uint32_t stat() { return sio_stat; }        // without the status-read side effect
    // Looks at the variable itself, since a dispatched read of I_STAT can let a pending
    // access-counted acknowledge through.
    static bool irq7() { return (i_stat & 0x80) != 0; }
};

// The BIOS pad driver's first byte: RX after the shift, /ACK and IRQ 7 after the delay, to the cycle.
TEST_F(SioTest, PadPollByteTiming) {
    // Bit 0 enables transmission, bit 1 selects the device and bit 12 enables the /ACK interrupt.
    io_write16_dispatch(SIO_CTRL, 0x1003);
    io_write8_dispatch(SIO_DATA, 0x01);
    EXPECT_EQ(stat() & 0x05, 0u) << "TX busy while the byte shifts";
    sio_advance_clock(1087);
    EXPECT_EQ(stat() & 0x02, 0u) << "no RX byte before 1,088 cycles";
    sio_advance_clock(1);
    // Mask 0x87 covers the two transmit bits, the receive bit and /ACK. The first three must be
    // set while /ACK is still clear.
    EXPECT_EQ(stat() & 0x87, 0x07u) << "RX available at 1,088, /ACK not yet visible";
    EXPECT_EQ(io_read8_dispatch(SIO_DATA), 0xFFu);
    EXPECT_EQ(stat() & 0x02, 0u) << "reading RX empties it";
    sio_advance_clock(169);
    EXPECT_FALSE(irq7());
    EXPECT_EQ(stat() & 0x280, 0u);
    sio_advance_clock(1);
    EXPECT_EQ(stat() & 0x280, 0x280u) << "/ACK and IRQ bit at 1,258 cycles";
    EXPECT_TRUE(irq7());
    EXPECT_EQ(sio_port.timing_active, 0u) << "nothing left to time";
}

// The same poll, driven as the cycle budget arrives in scheduler steps of any size.
TEST_F(SioTest, PadPollThroughTheScheduler) {
    pad_set_buttons(0, 0xFFFE);   // SELECT pressed
    io_write32_dispatch(IMASK, 0x80);
    const uint64_t t0 = psx_cycle_count;
    io_write16_dispatch(SIO_CTRL, 0x1003);
    io_write8_dispatch(SIO_DATA, 0x01);
    EXPECT_EQ(cycles_to_next_event(), 1088u) << "the shift end bounds the scheduler's step";
    for (int i = 0; i < 20 && !irq7(); ++i) sio_advance_clock(100);
    // Steps of 100 cycles first reach the 1,258 mark at 1,300. The loop's limit of 20 steps keeps
    // a lost interrupt from hanging the test.
    EXPECT_EQ(psx_cycle_count - t0, 1300u);
    io_write16_dispatch(SIO_CTRL, 0);
    // Writing zeros acknowledges the pending interrupt, so the flags recorded for the next
    // transfer start clear.
    io_write32_dispatch(ISTAT, 0);
    const auto poll = wire_transfer(0, bytes_of({0x01, 0x42, 0x00, 0x00, 0x00}));
    EXPECT_EQ(rx_bytes(poll), bytes_of({0xFF, 0x41, 0x5A, 0xFE, 0xFF}));
    for (size_t i = 0; i < poll.size(); ++i) {
        const bool last = i + 1 == poll.size();
        EXPECT_EQ(poll[i].ack, !last) << "byte " << i;
        EXPECT_EQ(poll[i].irq, !last) << "byte " << i;
    }
}

// A guest driver in the interpreter polls both pad kinds; the port paces it on the guest clock.
TEST_F(SioTest, GuestDriverPollsDigitalAndAnalogPads) {
    struct Case { const char* name; uint8_t type; std::vector<uint8_t> expect; size_t acked; };
    const Case cases[] = {
        {"digital", PAD_DIGITAL, bytes_of({0xFF, 0x41, 0x5A, 0xFE, 0x7F}), 4},
        {"analog", PAD_ANALOG, bytes_of({0xFF, 0x73, 0x5A, 0xFE, 0x7F, 0xC0, 0x3F, 0x10, 0xEF}), 8},
    };
    for (const Case& c : cases) {
        sio_test_power_on();
        pad_reset_all();
        // The reply carries the last two stick values first, hence 0xC0, 0x3F, 0x10, 0xEF.
        pad_set_type_and_sticks(0, c.type, 0x10, 0xEF, 0xC0, 0x3F);
        // Buttons are active low: 0x7FFE has bits 0 and 15 clear and is sent as 0xFE, 0x7F.
        pad_set_buttons(0, 0x7FFE);   // SELECT and SQUARE
        const uint64_t t0 = scheduler_now();
        std::vector<WireReply> replies;
        std::vector<uint8_t> poll = bytes_of({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
        poll.resize(c.expect.size());
        ASSERT_TRUE(run_guest_pad_poll(poll, &replies)) << c.name;
        EXPECT_EQ(rx_bytes(replies), c.expect) << c.name;
        for (size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i].ack, i < c.acked) << c.name << " byte " << i;
        // Each acknowledged byte costs the driver at least the shift and the /ACK delay.
        EXPECT_GE(scheduler_now() - t0, uint64_t(c.acked) * 1258) << c.name;
        const SioIrqEntry* irqs = nullptr;
        EXPECT_EQ(sio_irq_ring(&irqs, nullptr), c.acked) << c.name;
        EXPECT_EQ(i_stat & 0x80, 0u) << c.name << ": the driver acknowledged every interrupt";
    }
}

TEST_F(SioTest, SecondByteWaitsThirdIsDropped) {
    io_write16_dispatch(SIO_CTRL, 0x1003);
    io_write8_dispatch(SIO_DATA, 0x01);
    // The first byte is already in the shifter, so this one takes the single waiting place and the
    // third write finds none.
    io_write8_dispatch(SIO_DATA, 0x42);
    EXPECT_EQ(sio_port.tx_buffered, 1u);
    io_write8_dispatch(SIO_DATA, 0x00);   // nowhere to go
    SioPaceState pace{};
    sio_pace_state_get(&pace);
    EXPECT_EQ(pace.tx_buffer_dropped, 1u);
    sio_advance_clock(1088);
    EXPECT_EQ(sio_rx, 0xFFu);
    EXPECT_EQ(stat() & 0x06, 0x06u);
    // The waiting byte moves into the shifter in the same cycle as the first one ends, so the
    // second exchange finishes at 2 x 1,088 = 2,176.
    EXPECT_EQ(sio_port.shift_byte, 0x42);
    sio_advance_clock(1087);
    EXPECT_EQ(sio_byte_seq(), 1u) << "the second exchange is not done before 2,176 cycles";
    sio_advance_clock(1);
    EXPECT_EQ(sio_byte_seq(), 2u);
    EXPECT_EQ(sio_rx, 0x41u);
    // 2,000 cycles are more than a full shift, enough for a third byte to have shown itself.
    sio_advance_clock(2000);
    EXPECT_EQ(sio_byte_seq(), 2u) << "the dropped byte never went out";
}

TEST_F(SioTest, AckBitSurvivesTwoStatusReads) {
    io_write16_dispatch(SIO_CTRL, 0x1003);
    io_write8_dispatch(SIO_DATA, 0x01);
    sio_advance_clock(1258);
    // Each dispatched read counts, so these three lines depend on their order: two reads see /ACK
    // and the third does not.
    EXPECT_TRUE(io_read16_dispatch(SIO_STAT) & 0x80);
    EXPECT_TRUE(io_read16_dispatch(SIO_STAT) & 0x80);
    EXPECT_FALSE(io_read16_dispatch(SIO_STAT) & 0x80);
    EXPECT_TRUE(io_read16_dispatch(SIO_STAT) & 0x200) << "the IRQ bit stays until acknowledged";
}

TEST_F(SioTest, CtrlAcknowledgeClearsAckAndIrqBits) {
    io_write16_dispatch(SIO_CTRL, 0x1003);
    io_write8_dispatch(SIO_DATA, 0x01);
    sio_advance_clock(1258);
    ASSERT_EQ(stat() & 0x280, 0x280u);
    // 0x1013 is the same setting plus bit 4, the acknowledge. It also drops the remaining
    // allowance of status reads.
    io_write16_dispatch(SIO_CTRL, 0x1013);
    EXPECT_EQ(stat() & 0x280, 0u);
    EXPECT_EQ(sio_ack_read_countdown(), 0);
}

TEST_F(SioTest, AckWithoutInterruptEnable) {
    io_write16_dispatch(SIO_CTRL, 0x0003);
    io_write8_dispatch(SIO_DATA, 0x01);
    sio_advance_clock(1258);
    EXPECT_EQ(stat() & 0x280, 0x080u);
    EXPECT_FALSE(irq7());
}

// The /ACK interrupt of a byte follows SIO_CTRL bit 12 as it was when the byte was written.
TEST_F(SioTest, InterruptLatchIsTakenAtTheWrite) {
    io_write16_dispatch(SIO_CTRL, 0x1003);
    io_write8_dispatch(SIO_DATA, 0x01);
    io_write16_dispatch(SIO_CTRL, 0x0003);
    sio_advance_clock(1258);
    EXPECT_TRUE(irq7());
}

TEST_F(SioTest, UnknownFirstByteAndEmptySlot) {
    // The connect flag applies to the second port only. The owner is set by the first byte,
    // whether or not a device answers.
    struct Case { int slot; uint8_t first; bool connect; const char* owner; };
    const Case cases[] = {
        {0, 0x55, true, "unknown"},   // names no device
        {1, 0x01, false, "pad"},      // no pad in port 2
        {0, 0x81, true, "card"},      // no card in slot 1
    };
    for (const Case& c : cases) {
        sio_test_power_on();
        pad_reset_all();
        pad_set_connected(1, c.connect ? 1 : 0);
        // Slot 1 shifted by 13 adds 0x2000, giving 0x3003.
        io_write16_dispatch(SIO_CTRL, 0x1003u | (uint32_t(c.slot) << 13));
        const WireReply r = wire_byte(c.first);
        EXPECT_EQ(r.rx, 0xFF) << std::hex << int(c.first);
        EXPECT_FALSE(r.ack) << std::hex << int(c.first);
        EXPECT_FALSE(r.irq) << std::hex << int(c.first);
        EXPECT_STREQ(sio_bus_owner_name(sio_port.bus_owner), c.owner);
    }
}

TEST_F(SioTest, WritesWithTxDisabledAreIgnored) {
    io_write16_dispatch(SIO_CTRL, 0x1002);
    io_write8_dispatch(SIO_DATA, 0x01);
    sio_advance_clock(3000);
    // The byte is counted as gated and stays in sio_tx, but no exchange takes place even after
    // 3,000 cycles.
    EXPECT_EQ(sio_tx_gated(), 1u);
    EXPECT_EQ(sio_byte_seq(), 0u);
    EXPECT_EQ(sio_tx, 0x01);
}

TEST_F(SioTest, TxDisableCancelsTheByteInFlight) {
    io_write16_dispatch(SIO_CTRL, 0x1003);
    io_write8_dispatch(SIO_DATA, 0x01);
    sio_advance_clock(500);
    io_write16_dispatch(SIO_CTRL, 0x1002);
    EXPECT_EQ(sio_port.shift_active, 0u);
    EXPECT_EQ(sio_port.timing_active, 0u);
    // With the byte abandoned, both transmit bits read ready again at once.
    EXPECT_EQ(stat() & 0x05, 0x05u);
    sio_advance_clock(3000);
    EXPECT_EQ(sio_byte_seq(), 0u);
}

TEST_F(SioTest, PortResetClearsEverything) {
    io_write16_dispatch(SIO_CTRL, 0x1003);
    io_write16_dispatch(0x1F801048, 0x000D);
    io_write16_dispatch(0x1F80104E, 0x0088);
    wire_byte(0x01);
    wire_byte(0x42);
    // Left shifting on purpose, so the reset meets a pad halfway through a command as well as a
    // byte in flight.
    io_write8_dispatch(SIO_DATA, 0x00);
    io_write16_dispatch(SIO_CTRL, 0x0040);
    // 5 is the idle value: both transmit bits set, with no received byte, /ACK or IRQ.
    EXPECT_EQ(io_read16_dispatch(SIO_STAT), 5u);
    EXPECT_EQ(io_read16_dispatch(SIO_CTRL), 0u);
    EXPECT_EQ(io_read16_dispatch(0x1F801048), 0u);
    EXPECT_EQ(io_read16_dispatch(0x1F80104E), 0u);
    EXPECT_EQ(pad_proto.state, 0u);
    EXPECT_EQ(sio_port.active_device, SIO_DEV_NONE);
    EXPECT_EQ(sio_port.timing_active, 0u);
    EXPECT_EQ(sio_next_event(0xFF), 0xFFFFFFFFu);
}

TEST_F(SioTest, NextEventFollowsTheMask) {
    EXPECT_EQ(sio_next_event(0xFF), 0xFFFFFFFFu) << "idle port";
    io_write16_dispatch(SIO_CTRL, 0x1003);
    io_write8_dispatch(SIO_DATA, 0x01);
    // 0xFFFFFFFF means no event. Mask 0x7F lacks bit 7, so the running shift is hidden from the
    // scheduler.
    EXPECT_EQ(sio_next_event(0x7F), 0xFFFFFFFFu) << "line 7 masked";
    EXPECT_EQ(sio_next_event(0x80), 1088u);
    sio_advance_clock(1088);
    EXPECT_EQ(sio_next_event(0x80), 170u);
}

// Immediate pad mode: the pad answers at the write; the /ACK interrupt still waits 1,258 cycles.
// Card bytes keep the paced path.
TEST_F(SioTest, ImmediatePadMode) {
    setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
    // The variable takes effect when sio_read_env() runs, so the end of the test needs both the
    // unsetenv() and another call.
    sio_read_env();
    io_write16_dispatch(SIO_CTRL, 0x1003);
    io_write8_dispatch(SIO_DATA, 0x01);
    EXPECT_EQ(sio_rx, 0xFFu);
    EXPECT_EQ(stat() & 0x82, 0x02u) << "RX at once, /ACK hidden";
    io_write8_dispatch(SIO_DATA, 0x42);   // a driver that does not wait still gets its answer
    EXPECT_EQ(sio_rx, 0x41u);
    // No time has passed since either write, so 1,257 + 1 cycles count from both.
    sio_advance_clock(1257);
    EXPECT_FALSE(irq7());
    sio_advance_clock(1);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(stat() & 0x280, 0x280u);
    io_write16_dispatch(SIO_CTRL, 0);

    io_write16_dispatch(SIO_CTRL, 0x1003);
    io_write8_dispatch(SIO_DATA, 0x81);
    EXPECT_EQ(sio_port.shift_active, 1u) << "card bytes shift on the clock";
    unsetenv("PSX_SIO_PAD_SYNC_RX");
    sio_read_env();
}

// A restored state of the older access-counted model still delivers its acknowledge.
TEST_F(SioTest, AccessCountedAcknowledgeIsHonoured) {
    sio_port.sio_irq_pending = 1;
    // This countdown is in register accesses, not cycles. Two status reads and one I_STAT read
    // make three, and the last of them raises the interrupt.
    sio_port.sio_irq_countdown = 3;
    EXPECT_EQ(sio_next_event(0x80), 3u);
    io_read16_dispatch(SIO_STAT);
    io_read16_dispatch(SIO_STAT);
    EXPECT_FALSE(irq7());
    io_read32_dispatch(ISTAT);   // reading I_STAT lets it through too
    EXPECT_TRUE(irq7());
    EXPECT_EQ(stat() & 0x285, 0x285u);
    EXPECT_EQ(sio_port.sio_irq_pending, 0u);
    // The delivering access was to I_STAT, so both status reads of the /ACK bit are still
    // available.
    EXPECT_EQ(sio_ack_read_countdown(), 2);
}

TEST_F(SioTest, CardHandoffTraceFollowsImaskBit7) {
    io_write32_dispatch(IMASK, 0x80);
    uint32_t total = 0;
    card_handoff_ring(nullptr, &total);
    EXPECT_EQ(total, 0u) << "not armed before a card selection";
    io_write16_dispatch(SIO_CTRL, 0x1003);
    wire_byte(0x81);
    wire_byte(0x52);
    io_write32_dispatch(IMASK, 0x00);
    io_write32_dispatch(IMASK, 0x80);
    const CardHandoffEntry* ring = card_handoff_ring(nullptr, &total);
    ASSERT_EQ(total, 5u);
    // Kind 1 comes from arming at the card selection, the two 4s are the bytes 0x81 and 0x52, 3 is
    // bit 7 being cleared and 2 is its being set again. The first IMASK write came before arming
    // and left no record.
    const uint8_t kinds[] = {1, 4, 4, 3, 2};
    for (uint32_t i = 0; i < total; ++i) EXPECT_EQ(ring[i].kind, kinds[i]) << "record " << i;
    EXPECT_EQ(ring[2].value, 0x52);
    EXPECT_EQ(card_handoff_armed(), 1);
}

TEST_F(SioTest, ByteAndInterruptTraces) {
    const auto poll = wire_transfer(0, bytes_of({0x01, 0x42, 0x00, 0x00, 0x00}));
    const SioTraceEntry* trace = nullptr;
    ASSERT_EQ(sio_trace_ring(&trace, nullptr), 5u);
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(trace[1].tx, 0x42);
    EXPECT_EQ(trace[1].rx, 0x41);
    EXPECT_EQ(trace[0].dev_pre, SIO_DEV_NONE);
    EXPECT_EQ(trace[0].dev_post, SIO_DEV_PAD);
    const SioIrqEntry* irqs = nullptr;
    ASSERT_EQ(sio_irq_ring(&irqs, nullptr), 4u) << "one interrupt per acknowledged byte";
    // Byte numbers start at 0, so the fourth interrupt belongs to byte 3. The fifth byte ends the
    // reply and raises none.
    EXPECT_EQ(irqs[3].byte_seq, 3u);
    EXPECT_EQ(irqs[3].src, 2);
    EXPECT_EQ(irqs[3].delay, 170);
    EXPECT_EQ(irqs[3].i_stat_after & 0x80, 0x80u);
}

TEST_F(SioTest, CardBusyHoldsForASixthOfASecond) {
    TempDir dir;
    memcard_open_images(dir.path.c_str(), nullptr);
    EXPECT_EQ(sio_card_busy(), 0);
    io_write16_dispatch(SIO_CTRL, 0x1003);
    wire_byte(0x81);
    wire_byte(0x52);
    EXPECT_EQ(sio_card_active(), 1);
    EXPECT_EQ(sio_card_busy(), 1) << "new bytes";
    // The CPU runs at 33,868,800 cycles a second, and a sixth of that is 5,644,800. One cycle less
    // must still read as busy, and asking in between must not extend the hold.
    sio_advance_clock(5644799);
    EXPECT_EQ(sio_card_busy(), 1);
    sio_advance_clock(1);
    EXPECT_EQ(sio_card_busy(), 0) << "no byte for 1/6 s";
    io_write16_dispatch(SIO_CTRL, 0);
    EXPECT_EQ(sio_card_active(), 0);
    EXPECT_EQ(sio_card_busy(), 0);
}

}  // namespace
