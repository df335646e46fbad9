// Controller and memory-card port (SIO0). The guest selects a port with SIO_CTRL, writes one
// byte at a time to SIO_DATA and gets one byte back per byte sent. A byte takes 1,088 cycles on
// the wire; a device that wants the next byte pulls /ACK 170 cycles after the shift, which sets
// SIO_STAT bit 7 and, with SIO_CTRL bit 12, raises interrupt line 7. The BIOS pad and card
// drivers run off that interrupt, so the delays are what they wait for.
#include "runtime/devices/sio.h"

#include <cstdlib>

#include "platform/env.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bus.h"
#include "runtime/core/debug_hooks.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/memcard.h"
#include "runtime/devices/pad.h"
#include "runtime/trace/event_ring.h"
#include "runtime/trace/memcard_capture_arm.h"

// Emulates the serial port byte by byte on the guest's clock. A write to SIO_DATA starts a shift;
// sio_advance counts it down, shift_end passes the byte to sio_exchange_byte, and that routes it
// to the card or pad code, which replies through sio_answer. A wanted /ACK becomes a second timer,
// at whose end ack_end sets the status bit and raises the interrupt. sio_port holds the timers and
// the bus owner, and SIO_CTRL writes can cancel them at any point. The counters and rings record
// what happened.
uint8_t sio_tx = 0;
uint8_t sio_rx = 0xFF;
// 5 is bits 0 and 2, the two transmitter-ready flags; bit 1 says that a received byte is waiting.
uint16_t sio_stat = 5;
uint16_t sio_mode = 0;
uint16_t sio_ctrl = 0;
uint16_t sio_baud = 0;
SioPort sio_port{};

namespace {

constexpr uint32_t SIO_BASE = 0x1F801040;
constexpr uint16_t CTRL_TXEN = 0x0001;
constexpr uint16_t CTRL_SELECT = 0x0002;
constexpr uint16_t CTRL_ACK = 0x0010;
constexpr uint16_t CTRL_RESET = 0x0040;
constexpr uint16_t CTRL_ACK_IRQ = 0x1000;
constexpr uint16_t STAT_ACK = 0x0080;
constexpr uint16_t STAT_IRQ = 0x0200;
constexpr uint32_t GUEST_COUNTER_BYTE = 0x00007514;   // a kernel byte the traces sample

struct SioCounters {
    uint64_t accesses;
    uint64_t tx_writes, tx_gated;
    uint64_t mc_probes, mc_acks, mc_cmds, mc_reads, mc_read_done, mc_aborts;
    uint64_t tick_calls, tick_active_calls;
    uint64_t buffer_used, buffer_dropped, buffer_promoted, buffer_promoted_during_card;
    uint32_t mc_last_caller;
    int32_t mc_abort_state, mc_max_state;
    uint16_t mc_abort_ctrl, last_ctrl_on_tx;
    int32_t countdown_after_last_card;
};

SioCounters counters{};
// Number of the next byte to be exchanged. sio_exchange_byte raises it at its end, so code that
// runs afterwards uses byte_seq - 1 for the byte just done.
uint32_t byte_seq = 0;
// This one also steers routing: an interrupted card transaction is resumed only in the slot last
// addressed.
uint32_t last_card_slot = 0;
bool exchange_aborted = false;   // set while an exchange aborts a card transaction

// Diagnostic rings, allocated on first use: together they are about 70 MB.
SioTraceEntry* trace_ring = nullptr;
uint32_t trace_total = 0;
SioIrqEntry* irq_ring = nullptr;
uint32_t irq_total = 0;
CardHandoffEntry handoff_ring[CARD_HANDOFF_SIZE];
uint32_t handoff_total = 0;
bool handoff_armed = false;
SioArmAudit audit{};

EnvSwitch pad_sync_switch{"PSX_SIO_PAD_SYNC_RX", EnvRule::FirstChar1};

// Allocates a ring when it is first recorded to. When that fails the caller skips its record, and
// the next record tries again.
template <typename T>
T* ring_alloc(T*& ring, uint32_t size) {
    if (ring == nullptr) ring = static_cast<T*>(std::calloc(size, sizeof(T)));
    return ring;
}

uint8_t guest_counter_byte() { return guest_ram[GUEST_COUNTER_BYTE]; }

// Every 1,024th register access polls the debugger, so a guest loop that spins on these registers
// still reaches a poll.
void count_access() {
    if ((++counters.accesses & 1023) == 0) debug_safe_point_poll();
}

void handoff_record(uint8_t kind, uint8_t value, uint32_t old_mask, uint32_t new_mask) {
    CardHandoffEntry& e = handoff_ring[handoff_total % CARD_HANDOFF_SIZE];
    e.seq = handoff_total;
    e.kind = kind;
    e.value = value;
    e.ctrl = sio_ctrl;
    e.old_mask = old_mask;
    e.new_mask = new_mask;
    e.i_stat = i_stat;
    e.func = current_func;
    e.cycle = psx_cycle_count;
    ++handoff_total;
}

// The caller saves i_stat before raising the interrupt and passes it in; the value after is read
// here, so this has to run after irq_raise.
void irq_trace_record(uint32_t stat_before, uint8_t source, uint8_t slot, uint8_t delay, uint32_t seq) {
    if (ring_alloc(irq_ring, SIO_IRQ_TRACE_SIZE) == nullptr) return;
    // The mask acts as a modulo only while the ring size is a power of two.
    SioIrqEntry& e = irq_ring[irq_total & (SIO_IRQ_TRACE_SIZE - 1)];
    e = SioIrqEntry{};
    e.seq = irq_total;
    e.byte_seq = seq;
    e.i_stat_before = stat_before;
    e.i_stat_after = i_stat;
    e.mc_state = memcard_active.state;
    e.active_device = sio_port.active_device;
    e.ctrl = sio_ctrl;
    e.func = current_func;
    e.counter_7514 = guest_counter_byte();
    e.src = source;
    e.slot = slot;
    e.delay = delay;
    ++irq_total;
}

// Runs after the device has answered, so RX and the states read here are the outcome; mc_pre and
// dev_pre were saved before the exchange.
void byte_trace_record(uint8_t tx, int32_t mc_pre, uint8_t dev_pre) {
    if (ring_alloc(trace_ring, SIO_TRACE_SIZE) == nullptr) return;
    SioTraceEntry& e = trace_ring[trace_total & (SIO_TRACE_SIZE - 1)];
    e = SioTraceEntry{};
    e.seq = byte_seq;
    e.tx = tx;
    e.rx = sio_rx;
    e.mc_pre = uint8_t(mc_pre);
    e.mc_post = uint8_t(memcard_active.state);
    e.dev_pre = dev_pre;
    e.dev_post = sio_port.active_device;
    e.ctrl = sio_ctrl;
    e.func = current_func;
    e.abort = exchange_aborted ? 1 : 0;
    const int32_t cd = sio_port.sio_irq_countdown;
    // The field has 8 bits, so 300 is stored as 255 and a negative countdown as 0.
    e.irq_cd = uint8_t(cd < 0 ? 0 : cd > 255 ? 255 : cd);
    e.in_exc = in_exception() ? 1 : 0;
    e.ctr = guest_counter_byte();
    e.sr = bus_bound_status_word();
    e.slot0 = uint8_t(memcard_txn[0].state);
    e.slot1 = uint8_t(memcard_txn[1].state);
    ++trace_total;
}

// Drops the byte on the wire, the waiting byte and the pending /ACK together. timing_active, the
// bus owner and the ready bits are left to the callers.
void cancel_timing() {
    SioPort& p = sio_port;
    p.shift_active = 0;
    p.shift_remaining = 0;
    p.shift_irq_latch = 0;
    p.tx_buffered = 0;
    p.buffered_irq_latch = 0;
    p.ack_active = 0;
    p.ack_remaining = 0;
    p.ack_irq_latch = 0;
}

// latch says whether the /ACK interrupt was enabled when the guest wrote the byte, so a later
// change of SIO_CTRL does not lose it. timing_active has to be on as well, or sio_tick will not
// count the shift.
void start_shift(uint8_t b, uint32_t latch) {
    SioPort& p = sio_port;
    p.shift_active = 1;
    p.shift_byte = b;
    p.shift_remaining = SIO_SHIFT_CYCLES;
    p.shift_irq_latch = latch;
    ++p.bus_byte_index;
}

bool pad_sync_mode() { return env_switch(pad_sync_switch); }

// pad_proto.port can be -1, and with no device active there is no owner to ask; then the port
// selected in SIO_CTRL bit 13 is used.
uint8_t device_slot() {
    if (sio_port.active_device == SIO_DEV_CARD) return uint8_t(memcard_active_slot);
    if (sio_port.active_device == SIO_DEV_PAD && pad_proto.port >= 0) return uint8_t(pad_proto.port);
    return uint8_t((sio_ctrl >> 13) & 1);
}

// Takes a byte along one of two paths. The usual one puts it on the wire and the device answers in
// shift_end; the immediate pad path runs the exchange within the write and leaves just the /ACK to
// the clock.
void data_write(uint8_t b) {
    SioPort& p = sio_port;
    sio_tx = b;
    ++counters.tx_writes;
    counters.last_ctrl_on_tx = sio_ctrl;
    // The first card address byte with select on starts the handoff records, which go on until
    // sio_reset. That byte is recorded twice, as kind 1 and as kind 4.
    if ((sio_ctrl & CTRL_SELECT) && b == 0x81 && !handoff_armed) {
        handoff_armed = true;
        handoff_record(1, b, i_mask, i_mask);
    }
    if (handoff_armed && (b == 0x52 || b == 0x53 || b == 0x57 || b == 0x81)) handoff_record(4, b, i_mask, i_mask);
    // With the transmitter off the byte stays in sio_tx and goes no further.
    if (!(sio_ctrl & CTRL_TXEN)) {
        ++counters.tx_gated;
        return;
    }
    if (pad_sync_mode() && p.active_device != SIO_DEV_CARD && p.bus_owner != SIO_BUS_CARD &&
        (b == 0x01 || p.active_device == SIO_DEV_PAD || p.bus_owner == SIO_BUS_PAD)) {
        // Immediate pad mode: the pad answers in RX at once, the /ACK follows on the clock.
        cancel_timing();
        p.bus_owner = SIO_BUS_PAD;
        ++p.bus_byte_index;
        p.timing_active = 0;
        const uint16_t pre = sio_stat;
        sio_exchange_byte(b);
        const uint32_t latch = (sio_ctrl & CTRL_ACK_IRQ) ? 1 : 0;
        // The /ACK bit is taken back out of the status and returns from ack_end after the delay.
        // Without the interrupt enabled it stays visible at once and no timer runs.
        if ((sio_stat & STAT_ACK) && latch) {
            sio_stat &= uint16_t(~(0x01 | 0x04 | STAT_ACK));
            p.ack_active = 1;
            p.ack_remaining = SIO_PAD_SYNC_ACK_DELAY;
            p.ack_irq_latch = 1;
            p.last_ack_source = 2;
            p.last_ack_slot = device_slot();
            p.last_ack_delay = uint8_t(SIO_PAD_SYNC_ACK_DELAY & 0xFF);
            p.last_ack_card_state = uint8_t(memcard_active.state);
            p.last_ack_byte_seq = byte_seq - 1;
            p.timing_active = 1;
            event_ring_push(9, 28, SIO_PAD_SYNC_ACK_DELAY);
        } else {
            sio_stat |= 5;
        }
        sio_arm_audit_note(p.active_device, pre);
        return;
    }
    // Cycle-paced: the byte goes on the wire, or waits behind the one shifting.
    if (p.bus_owner == SIO_BUS_NONE && p.bus_byte_index == 0)
        p.bus_owner = b == 0x81 ? SIO_BUS_CARD : b == 0x01 ? SIO_BUS_PAD : SIO_BUS_UNKNOWN;
    const uint32_t latch = (sio_ctrl & CTRL_ACK_IRQ) ? 1 : 0;
    // One byte can wait behind the one on the wire. If three are written within one shift, the
    // first is shifting, the second waits with its own interrupt latch and the third is dropped.
    if (p.shift_active) {
        if (p.tx_buffered) {
            ++counters.buffer_dropped;
            return;
        }
        p.tx_buffered = 1;
        p.buffered_byte = b;
        p.buffered_irq_latch = latch;
        sio_stat &= uint16_t(~0x04);
        ++counters.buffer_used;
        return;
    }
    start_shift(b, latch);
    // Both ready bits stay clear while the byte is on the wire; shift_end sets them again.
    sio_stat &= uint16_t(~0x05);
    p.timing_active = 1;
}

void deselect() {
    SioPort& p = sio_port;
    card_txn_close(CARD_END_ABORT_OTHER);
    memcard_deselect();
    pad_protocol_clear();
    p.active_device = SIO_DEV_NONE;
    cancel_timing();
    p.bus_owner = SIO_BUS_NONE;
    p.bus_byte_index = 0;
    p.timing_active = 0;
    // A byte cancelled halfway left the ready bits clear, and a guest waiting to send would then
    // wait for good.
    sio_stat |= 5;
}

// Works in a fixed order: acknowledge, reset, then the edges of select and transmit enable. The
// edges compare v with the old value o and not with sio_ctrl, because a reset has set that to 0 by
// then.
void ctrl_write(uint16_t v) {
    SioPort& p = sio_port;
    const uint16_t o = sio_ctrl;
    sio_ctrl = v;
    if (v & CTRL_ACK) {
        sio_stat &= uint16_t(~(STAT_ACK | STAT_IRQ));
        p.ack_read_countdown = 0;
    }
    if (v & CTRL_RESET) {
        // The abort is noted before the reset clears the card states and sio_ctrl, since both go
        // into the note.
        if (sio_card_active()) {
            sio_note_card_abort(memcard_active.state);
            card_txn_close(CARD_END_ABORT_RESET);
        }
        sio_stat = 5;
        sio_mode = 0;
        sio_ctrl = 0;
        sio_baud = 0;
        pad_protocol_clear();
        memcard_port_reset();
        p.active_device = SIO_DEV_NONE;
        p.sio_irq_pending = 0;
        p.sio_irq_countdown = 0;
        p.ack_read_countdown = 0;
        cancel_timing();
        p.bus_owner = SIO_BUS_NONE;
        p.bus_byte_index = 0;
        p.timing_active = 0;
    }
    // A new selection makes the next byte the first one again, and data_write names the bus owner
    // from that byte.
    if ((v & CTRL_SELECT) && !(o & CTRL_SELECT)) {
        p.bus_owner = SIO_BUS_NONE;
        p.bus_byte_index = 0;
    }
    // Turning the transmitter off cancels what is under way. While select stays on, owner and byte
    // index are kept, so the same selection can go on once the transmitter is back.
    if (!(v & CTRL_TXEN) && (o & CTRL_TXEN) && (p.shift_active || p.tx_buffered || p.ack_active)) {
        cancel_timing();
        if (!(v & CTRL_SELECT)) {
            p.bus_owner = SIO_BUS_NONE;
            p.bus_byte_index = 0;
        }
        p.timing_active = 0;
        sio_stat |= 5;
    }
    if (!(v & CTRL_SELECT) && (o & CTRL_SELECT)) deselect();
}

// The end of a shift: the device answers; its /ACK shows after the acknowledge delay.
void shift_end() {
    SioPort& p = sio_port;
    const uint16_t pre = sio_stat;
    // The device sets STAT_ACK through sio_answer to ask for the next byte. The bit serves as a
    // message to this function, which removes it below and leaves it to ack_end to show it later.
    sio_exchange_byte(p.shift_byte);
    p.shift_active = 0;
    p.last_ack_source = p.active_device == SIO_DEV_CARD ? 1 : 2;
    p.last_ack_slot = device_slot();
    p.last_ack_delay = uint8_t(SIO_ACK_DELAY);
    p.last_ack_card_state = uint8_t(memcard_active.state);
    p.last_ack_byte_seq = byte_seq - 1;
    // This comes before the /ACK bit is removed, because the audit reads it from the status.
    sio_arm_audit_note(p.active_device, pre);
    if (sio_stat & STAT_ACK) {
        p.ack_active = 1;
        p.ack_remaining = SIO_ACK_DELAY;
        p.ack_irq_latch = p.shift_irq_latch;
    }
    // Cleared ahead of start_shift, which stores the waiting byte's latch in the same field.
    p.shift_irq_latch = 0;
    if (p.tx_buffered) {
        p.tx_buffered = 0;
        ++counters.buffer_promoted;
        if (p.active_device == SIO_DEV_CARD) ++counters.buffer_promoted_during_card;
        start_shift(p.buffered_byte, p.buffered_irq_latch);
        p.buffered_irq_latch = 0;
        sio_stat = uint16_t((sio_stat & ~STAT_ACK) | 6);
    } else {
        sio_stat = uint16_t((sio_stat & ~STAT_ACK) | 7);
        // With no byte waiting and no /ACK to come there is nothing to count, so sio_tick can
        // return early.
        if (!p.ack_active) p.timing_active = 0;
    }
}

void ack_end() {
    SioPort& p = sio_port;
    p.ack_active = 0;
    p.ack_remaining = 0;
    sio_stat |= STAT_ACK;
    p.ack_read_countdown = SIO_ACK_READS;
    // Either condition is enough: the latch covers a guest that has since turned the enable off,
    // the register one that turned it on late.
    if (p.ack_irq_latch || (sio_ctrl & CTRL_ACK_IRQ)) {
        const uint32_t before = i_stat;
        sio_stat |= STAT_IRQ;
        irq_raise(IRQ_SIO0, 0);
        event_ring_push(10, 28, 0);
        irq_trace_record(before, p.last_ack_source, p.last_ack_slot, p.last_ack_delay, p.last_ack_byte_seq);
        if (handoff_armed && p.last_ack_source == 1) handoff_record(5, 0, i_mask, i_mask);
        if (!p.shift_active && !p.tx_buffered) p.timing_active = 0;
    }
    p.ack_irq_latch = 0;
}

}  // namespace

// 0x07 sets both ready bits and the received-byte bit; 0x87 adds the /ACK.
void sio_answer(uint8_t rx, bool ack) {
    sio_rx = rx;
    sio_stat |= ack ? 0x87 : 0x07;
}

// Also resets both pads and both card transactions. The pads end up disconnected, so the host has
// to connect them again. Allocated rings are kept and only their counts restart.
void sio_reset() {
    sio_tx = 0;
    sio_rx = 0xFF;
    sio_stat = 5;
    sio_mode = 0;
    sio_ctrl = 0;
    sio_baud = 0;
    sio_port = SioPort{};
    pad_power_on();
    memcard_protocol_reset();
    counters = SioCounters{};
    byte_seq = 0;
    last_card_slot = 0;
    exchange_aborted = false;
    trace_total = 0;
    irq_total = 0;
    handoff_total = 0;
    handoff_armed = false;
    audit = SioArmAudit{};
}

uint32_t sio_reg_read(uint32_t addr) {
    count_access();
    // No time passes with 0 cycles, but an access-counted acknowledge moves one step.
    sio_sync(0);
    switch (addr - SIO_BASE) {
    case 0: {
        // Reading does not use the byte up: a second read gives the same value until another
        // exchange replaces it.
        const uint8_t b = sio_rx;
        sio_stat &= uint16_t(~0x02);
        // A card read in its data phase: the capture watches where the guest stores the byte.
        if (sio_port.active_device == SIO_DEV_CARD && memcard_active.command == 0x52 &&
            memcard_active.state >= 10 && memcard_active.state <= 12)
            memcard_write_capture_arm(b, uint16_t(memcard_active.state), uint8_t(memcard_active.byte_counter),
                                      uint8_t(memcard_active_slot));
        return b;
    }
    case 4: {
        // The copy is taken first, so the read that ends the countdown still returns bit 7 set.
        const uint32_t v = sio_stat;
        // The BIOS reads the status twice while it waits for /ACK; bit 7 drops after that.
        if (sio_port.ack_read_countdown > 0 && --sio_port.ack_read_countdown == 0) sio_stat &= uint16_t(~STAT_ACK);
        return v;
    }
    case 8: return sio_mode;
    case 10: return sio_ctrl;
    case 14: return sio_baud;
    default: return 0;
    }
}

void sio_reg_write(uint32_t addr, uint32_t value) {
    count_access();
    switch (addr - SIO_BASE) {
    case 0: data_write(uint8_t(value)); break;
    case 8: sio_mode = uint16_t(value); break;
    case 10: ctrl_write(uint16_t(value)); break;
    case 14: sio_baud = uint16_t(value); break;
    // Offset 4 ends up here as well: a write to the status register has no effect.
    default: break;
    }
    sio_sync(0);
}

// Advances the clock, then moves a pending access-counted acknowledge one step, whatever cycles
// is. With a countdown of 3 the third call raises the interrupt.
void sio_sync(uint32_t cycles) {
    SioPort& p = sio_port;
    if (cycles > 0) sio_advance(cycles);
    if (!p.sio_irq_pending) return;
    // The access-counted acknowledge a restored older state may carry.
    if (p.sio_irq_countdown > 0) --p.sio_irq_countdown;
    if (p.sio_irq_countdown > 0) return;
    const uint32_t before = i_stat;
    // 0x285 is the /ACK, the interrupt flag and both ready bits.
    sio_stat |= 0x285;
    p.sio_irq_pending = 0;
    p.sio_irq_countdown = 0;
    p.ack_read_countdown = SIO_ACK_READS;
    irq_raise(IRQ_SIO0, 1);
    event_ring_push(10, 28, 1);
    irq_trace_record(before, p.last_ack_source, p.last_ack_slot, 0, p.last_ack_byte_seq);
}

void sio_sync_quantum() { sio_sync(64); }

void sio_read_env() {
    env_switch_forget(pad_sync_switch);
    env_switch(pad_sync_switch);
}

void sio_tick(uint32_t cycles) {
    ++counters.tick_calls;
    // Code that starts a timer has to set timing_active, or time stands still here; sio_sync with
    // cycles advances without this test.
    if (!sio_port.timing_active) return;
    ++counters.tick_active_calls;
    sio_advance(cycles);
}

uint32_t sio_next_event(uint32_t mask) {
    if (!(mask & (1u << IRQ_SIO0))) return 0xFFFFFFFFu;
    const SioPort& p = sio_port;
    uint32_t e = 0xFFFFFFFFu;
    if (p.sio_irq_pending && p.sio_irq_countdown > 0) e = uint32_t(p.sio_irq_countdown);
    if (p.timing_active) {
        if (p.ack_active && p.ack_remaining > 0 && uint32_t(p.ack_remaining) < e) e = uint32_t(p.ack_remaining);
        if (p.shift_active && p.shift_remaining > 0 && uint32_t(p.shift_remaining) < e) e = uint32_t(p.shift_remaining);
    }
    return e;
}

// Handles the events within the given cycles in time order, because the end of a shift can start
// an /ACK delay and another shift. With 1,300 cycles for a new byte that gets an /ACK, the shift
// ends at 1,088 and leaves 212, the /ACK takes 170 and leaves 42, and nothing is left to count.
void sio_advance(uint32_t cycles) {
    SioPort& p = sio_port;
    int64_t left = cycles;
    for (;;) {
        if (p.ack_active && p.ack_remaining <= 0) {
            ack_end();
            continue;
        }
        const bool shift_due = p.shift_active && p.shift_remaining <= left;
        // On a tie the shift goes first; an /ACK timer left at 0 is then picked up at the top of
        // the loop.
        const bool ack_due = p.ack_active && p.ack_remaining <= left &&
                             (!shift_due || p.ack_remaining < p.shift_remaining);
        if (!shift_due && !ack_due) {
            // Neither timer is due, so left is smaller than each running one and fits 32 bits.
            if (p.shift_active) p.shift_remaining -= int32_t(left);
            if (p.ack_active) p.ack_remaining -= int32_t(left);
            return;
        }
        const int32_t step = ack_due ? p.ack_remaining : p.shift_remaining;
        left -= step;
        if (p.shift_active) p.shift_remaining -= step;
        if (p.ack_active) p.ack_remaining -= step;
        if (ack_due) {
            ack_end();
        } else {
            p.shift_remaining = 0;
            shift_end();
        }
    }
}

// Hands one byte to a device and records the result. An active device keeps getting the bytes;
// with none active the byte itself decides, 0x81 for a card and 0x01 for a pad, in the slot given
// by SIO_CTRL bit 13. A byte nobody takes leaves 0xFF in RX.
void sio_exchange_byte(uint8_t b) {
    SioPort& p = sio_port;
    const int32_t mc_pre = memcard_active.state;
    const uint8_t dev_pre = p.active_device;
    exchange_aborted = false;
    switch (p.active_device) {
    case SIO_DEV_CARD:
        // State 0 with the card still active means that its transaction is over, so the byte is
        // judged as a new address.
        if (memcard_active.state != 0) {
            memcard_exchange_byte(b);
        } else if (b == 0x81) {
            ++counters.mc_probes;
            last_card_slot = memcard_active_slot;
            card_txn_begin(memcard_active_slot);
            memcard_exchange_byte(b);
        } else if (b == 0x01) {
            memcard_save_active();   // the card's FLAG must outlive the switch
            p.active_device = SIO_DEV_PAD;
            pad_exchange_byte(b);
        } else {
            p.active_device = SIO_DEV_NONE;
            sio_rx = 0xFF;
            sio_stat |= 5;
        }
        break;
    case SIO_DEV_PAD:
        pad_exchange_byte(b);
        break;
    default: {
        const uint32_t slot = (sio_ctrl >> 13) & 1;
        // Loads what was saved for this slot, so the state tests below show whether a transaction
        // was left unfinished there.
        memcard_select_slot(slot);
        if (b == 0x81) {
            if (memcard_active.state != 0) {
                // A new selection of a card whose last transaction never ended.
                sio_note_card_abort(memcard_active.state);
                card_txn_close(CARD_END_ABORT_RESELECT);
                // Cleared in both places: the active copy so that the card starts from its address
                // byte, the saved one so that sio_card_active no longer counts it.
                memcard_active.state = 0;
                memcard_txn[slot].state = 0;
            }
            p.active_device = SIO_DEV_CARD;
            last_card_slot = slot;
            ++counters.mc_probes;
            card_txn_begin(slot);
            memcard_exchange_byte(b);
        } else if (b == 0x01) {
            // An unfinished card transaction is put away so that it can go on after the pad's
            // exchange.
            if (memcard_active.state != 0) memcard_save_active();
            p.active_device = SIO_DEV_PAD;
            pad_exchange_byte(b);
        } else if (memcard_active.state != 0 && slot == last_card_slot) {
            // A byte that is no address continues the unfinished transaction of the slot last
            // addressed.
            p.active_device = SIO_DEV_CARD;
            memcard_exchange_byte(b);
        } else {
            card_txn_close(CARD_END_ABORT_SLOT);
            sio_rx = 0xFF;
            sio_stat |= 5;
        }
        break;
    }
    }
    // dev_pre is tested too, to include the byte with which the card lost the bus.
    if (p.active_device == SIO_DEV_CARD || dev_pre == SIO_DEV_CARD)
        counters.countdown_after_last_card = p.sio_irq_countdown;
    // Recorded before the increment, so the entry carries this byte's own number.
    byte_trace_record(b, mc_pre, dev_pre);
    ++byte_seq;
}

// Saved transactions count too, so one put away during a pad exchange is still noted as aborted by
// a port reset.
int sio_card_active() {
    return (memcard_active.state != 0 || memcard_txn[0].state != 0 || memcard_txn[1].state != 0) ? 1 : 0;
}

// Records changes of mask bit 7, this port's interrupt line, once the handoff records have
// started. Mask writes that leave the bit alone are skipped.
void card_handoff_note_imask(uint32_t old_mask, uint32_t new_mask) {
    if (!handoff_armed) return;
    const bool was = (old_mask & 0x80) != 0;
    const bool now = (new_mask & 0x80) != 0;
    if (was == now) return;
    handoff_record(now ? 2 : 3, 0, old_mask, new_mask);
}

// ---- card bookkeeping ----

void sio_note_card_abort(int32_t state) {
    ++counters.mc_aborts;
    counters.mc_abort_state = state;
    counters.mc_abort_ctrl = sio_ctrl;
    // Marks the trace entry of the exchange under way; the next exchange clears it again.
    exchange_aborted = true;
}

void sio_note_card_state(int32_t state) {
    if (state > counters.mc_max_state) counters.mc_max_state = state;
}

void sio_note_card_command(uint8_t command) {
    ++counters.mc_cmds;
    if (command == 0x52) ++counters.mc_reads;
    counters.mc_last_caller = current_func;
}

void sio_note_card_read_done() { ++counters.mc_read_done; }
void sio_note_card_ack() { ++counters.mc_acks; }

// ---- diagnostics ----

uint32_t sio_trace_ring(const SioTraceEntry** base, uint32_t* head) {
    // Null until the first byte has been recorded. Head is the slot written next; once the total
    // has passed the ring size it is also the oldest entry.
    if (base) *base = trace_ring;
    if (head) *head = trace_total & (SIO_TRACE_SIZE - 1);
    return trace_total;
}

uint32_t sio_irq_ring(const SioIrqEntry** base, uint32_t* head) {
    if (base) *base = irq_ring;
    if (head) *head = irq_total & (SIO_IRQ_TRACE_SIZE - 1);
    return irq_total;
}

const CardHandoffEntry* card_handoff_ring(uint32_t* head, uint32_t* total) {
    if (head) *head = handoff_total % CARD_HANDOFF_SIZE;
    if (total) *total = handoff_total;
    return handoff_ring;
}

uint32_t card_handoff_capacity() { return CARD_HANDOFF_SIZE; }
int card_handoff_armed() { return handoff_armed ? 1 : 0; }
uint32_t sio_byte_seq() { return byte_seq; }
void sio_set_byte_seq(uint32_t seq) { byte_seq = seq; }

void sio_arm_audit_note(uint8_t device, uint16_t stat_pre) {
    SioArmAuditDevice& d = device == SIO_DEV_CARD ? audit.card : device == SIO_DEV_PAD ? audit.pad : audit.none;
    ++d.tx_total;
    // In immediate pad mode the status bit has already been taken out when this runs, so a running
    // /ACK timer counts as an acknowledge as well.
    const bool acked = (sio_stat & STAT_ACK) != 0 || sio_port.ack_active;
    if (!acked) {
        ++d.no_ack;
    } else if (sio_port.ack_irq_latch || (sio_ctrl & CTRL_ACK_IRQ)) {
        ++d.armed;
    } else {
        ++d.no_ackirqen;
    }
    d.ctrl_last = sio_ctrl;
    d.stat_pre_last = stat_pre;
    d.stat_post_last = sio_stat;
}

void sio_arm_audit_get(SioArmAudit* out) {
    if (out) *out = audit;
}

int32_t sio_countdown_after_last_card() { return counters.countdown_after_last_card; }
uint64_t sio_mc_probes() { return counters.mc_probes; }
uint64_t sio_mc_acks() { return counters.mc_acks; }
uint64_t sio_mc_cmds() { return counters.mc_cmds; }
uint64_t sio_mc_reads() { return counters.mc_reads; }
uint64_t sio_mc_read_done() { return counters.mc_read_done; }
uint32_t sio_mc_last_caller() { return counters.mc_last_caller; }
uint64_t sio_mc_aborts() { return counters.mc_aborts; }
int32_t sio_mc_abort_state() { return counters.mc_abort_state; }
uint16_t sio_mc_abort_ctrl() { return counters.mc_abort_ctrl; }
int32_t sio_mc_max_state() { return counters.mc_max_state; }
uint64_t sio_tx_writes() { return counters.tx_writes; }
uint64_t sio_tx_gated() { return counters.tx_gated; }
uint16_t sio_last_ctrl_on_tx() { return counters.last_ctrl_on_tx; }
uint16_t sio_get_stat() { return sio_stat; }
uint16_t sio_get_ctrl() { return sio_ctrl; }
uint8_t sio_get_rx() { return sio_rx; }
int32_t sio_ack_read_countdown() { return sio_port.ack_read_countdown; }

void sio_get_diag(uint32_t* ack_pending, int32_t* ack_countdown, uint16_t* stat, uint16_t* ctrl,
                  int* card_active) {
    if (ack_pending) *ack_pending = sio_port.sio_irq_pending;
    if (ack_countdown) *ack_countdown = sio_port.sio_irq_countdown;
    if (stat) *stat = sio_stat;
    if (ctrl) *ctrl = sio_ctrl;
    if (card_active) *card_active = sio_card_active();
}

void sio_burst_stats_get(SioBurstStats* out) {
    // No burst counters are kept, so the reader gets zeros.
    if (out) *out = SioBurstStats{};
}

uint64_t sio_tick_calls() { return counters.tick_calls; }
uint64_t sio_tick_active_calls() { return counters.tick_active_calls; }

void sio_pace_state_get(SioPaceState* out) {
    if (out == nullptr) return;
    const SioPort& p = sio_port;
    *out = SioPaceState{};
    out->model = "cycle_paced";
    // Has to match the step that sio_sync_quantum uses.
    out->quantum = 64;
    out->timing_active = p.timing_active;
    out->shift_active = p.shift_active;
    out->shift_remaining = uint32_t(p.shift_remaining);
    out->ack_active = p.ack_active;
    out->ack_remaining = uint32_t(p.ack_remaining);
    out->bus_owner = p.bus_owner;
    out->bus_byte_index = p.bus_byte_index;
    out->tx_buffered = p.tx_buffered;
    out->tx_buffer_used = counters.buffer_used;
    out->tx_buffer_dropped = counters.buffer_dropped;
    out->tx_buffer_promoted = counters.buffer_promoted;
    out->tx_buffer_promoted_during_card = counters.buffer_promoted_during_card;
}

const char* sio_bus_owner_name(uint32_t owner) {
    switch (owner) {
    case SIO_BUS_NONE: return "none";
    case SIO_BUS_CARD: return "card";
    case SIO_BUS_PAD: return "pad";
    default: return "unknown";
    }
}

// Both arguments are ignored; the result is non-zero while the port's clock is running.
uint32_t sio_trace_hook(uint32_t, uint32_t) { return sio_port.timing_active; }
