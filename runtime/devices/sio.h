// Controller and memory-card port (SIO0) at 0x1F801040..0x1F80104F: the registers, the routing
// of each byte to the pad or memory-card protocol, and the timing of byte shifts and
// acknowledges on the guest clock. The pads live in pad.h, the cards in memcard.h.
#pragma once
#include <cstdint>

// Registers (emulation thread only).
extern uint8_t sio_tx;     // last byte written to SIO_DATA
extern uint8_t sio_rx;     // last byte received; 0xFF after reset
extern uint16_t sio_stat;  // bit 0 TX ready, 1 RX available, 2 TX idle, 7 /ACK input, 9 IRQ
extern uint16_t sio_mode;
extern uint16_t sio_ctrl;  // bit 0 TXEN, 1 select, 4 acknowledge, 6 reset, 12 ACK IRQ enable, 13 slot
extern uint16_t sio_baud;

enum : uint8_t { SIO_DEV_NONE = 0, SIO_DEV_PAD = 1, SIO_DEV_CARD = 2 };
enum : uint32_t { SIO_BUS_NONE = 0, SIO_BUS_CARD = 1, SIO_BUS_PAD = 2, SIO_BUS_UNKNOWN = 3 };

constexpr int32_t SIO_SHIFT_CYCLES = 1088;      // one byte on the wire
constexpr int32_t SIO_ACK_DELAY = 170;          // /ACK after the end of the shift
constexpr int32_t SIO_PAD_SYNC_ACK_DELAY = 1258; // /ACK after the write in the immediate pad mode
constexpr int32_t SIO_ACK_READS = 2;            // status reads that still see bit 7

// Exchange and timing state of the port (saved whole by the state blob).
struct SioPort {
    uint8_t active_device;        // SIO_DEV_*: owner of the current selection
    uint32_t bus_owner;           // SIO_BUS_*: decided by the first byte of a selection
    uint32_t bus_byte_index;      // bytes of the selection put on the wire
    uint32_t timing_active;       // the scheduler must tick the port
    uint32_t shift_active;
    uint8_t shift_byte;
    int32_t shift_remaining;
    uint32_t tx_buffered;         // one byte waiting behind the shifting one
    uint8_t buffered_byte;
    uint32_t shift_irq_latch;     // SIO_CTRL bit 12 when the shifting byte was written
    uint32_t buffered_irq_latch;
    uint32_t ack_active;
    int32_t ack_remaining;
    uint32_t ack_irq_latch;
    uint32_t sio_irq_pending;     // access-counted acknowledge of older states (nothing arms it now)
    int32_t sio_irq_countdown;
    int32_t ack_read_countdown;   // status reads left before bit 7 drops
    // The last acknowledge scheduled.
    uint8_t last_ack_source;      // 1 card, 2 pad
    uint8_t last_ack_slot;
    uint8_t last_ack_delay;
    uint8_t last_ack_card_state;
    uint32_t last_ack_byte_seq;
};
extern SioPort sio_port;

// ---- the port ----
void sio_reset();                                     // power-on state, pads disconnected
uint32_t sio_reg_read(uint32_t addr);                 // DATA, STAT, MODE, CTRL, BAUD
void sio_reg_write(uint32_t addr, uint32_t value);
void sio_sync(uint32_t cycles);    // advance by cycles (if any), then the legacy access countdown
void sio_tick(uint32_t cycles);    // the scheduler's step
uint32_t sio_next_event(uint32_t mask);   // cycles to the next SIO0 event if mask has bit 7, else 0xFFFFFFFF
void sio_advance(uint32_t cycles);        // the cycle-paced engine
void sio_exchange_byte(uint8_t byte);     // one byte to the device of the current selection
int sio_card_active();                    // 1 while a card transaction is open
void card_handoff_note_imask(uint32_t old_mask, uint32_t new_mask);  // I_MASK bit 7 changes, for the card trace
void sio_sync_quantum();                  // sio_sync with 64 cycles
void sio_read_env();                      // (re)reads PSX_SIO_PAD_SYNC_RX: "1" answers pad bytes at once

// How the protocols answer a byte: RX and SIO_STAT, with (bits 0,1,2,7) or without /ACK.
void sio_answer(uint8_t rx, bool ack);

// ---- diagnostics ----
struct SioTraceEntry {          // one exchanged byte (28 bytes)
    uint32_t seq;
    uint8_t tx, rx, mc_pre, mc_post, dev_pre, dev_post;
    uint16_t ctrl;
    uint32_t func;              // current_func
    uint8_t abort;              // a card transaction was aborted by this byte
    uint8_t irq_cd;             // legacy countdown, capped at 255
    uint8_t in_exc;
    uint8_t ctr;                // guest byte at 0x00007514
    uint32_t sr;                // the guest status register
    uint8_t slot0, slot1;       // the two slots' transaction states
    uint8_t pad_[2];
};
static_assert(sizeof(SioTraceEntry) == 28, "byte trace record");

struct SioIrqEntry {            // one acknowledge interrupt (40 bytes)
    uint32_t seq;
    uint32_t byte_seq;
    uint32_t i_stat_before, i_stat_after;
    int32_t mc_state;
    uint32_t active_device;
    uint16_t ctrl;
    uint16_t pad0_;
    uint32_t func;
    uint32_t counter_7514;
    uint8_t src, slot, delay, pad1_;
};
static_assert(sizeof(SioIrqEntry) == 40, "interrupt trace record");

struct CardHandoffEntry {       // the card hand-off trace (32 bytes)
    uint32_t seq;
    uint8_t kind;               // 1 armed, 2 I_MASK bit 7 on, 3 off, 4 card command byte, 5 card /ACK IRQ
    uint8_t value;              // the byte for kind 4
    uint16_t ctrl;
    uint32_t old_mask, new_mask;
    uint32_t i_stat;
    uint32_t func;
    uint64_t cycle;
};
static_assert(sizeof(CardHandoffEntry) == 32, "hand-off record");

constexpr uint32_t SIO_TRACE_SIZE = 0x100000;
constexpr uint32_t SIO_IRQ_TRACE_SIZE = 0x100000;
constexpr uint32_t CARD_HANDOFF_SIZE = 256;

// The rings; base is null until the first record. Each returns the total ever written.
uint32_t sio_trace_ring(const SioTraceEntry** base, uint32_t* head);
uint32_t sio_irq_ring(const SioIrqEntry** base, uint32_t* head);
const CardHandoffEntry* card_handoff_ring(uint32_t* head, uint32_t* total);
uint32_t card_handoff_capacity();
int card_handoff_armed();
uint32_t sio_byte_seq();
void sio_set_byte_seq(uint32_t seq);

struct SioArmAuditDevice {
    uint64_t tx_total, armed, no_ack, no_ackirqen;
    uint16_t ctrl_last, stat_pre_last, stat_post_last;
};
struct SioArmAudit { SioArmAuditDevice card, pad, none; };
void sio_arm_audit_note(uint8_t device, uint16_t stat_pre);   // one byte exchanged with device
void sio_arm_audit_get(SioArmAudit* out);
int32_t sio_countdown_after_last_card();

uint64_t sio_mc_probes();
uint64_t sio_mc_acks();
uint64_t sio_mc_cmds();
uint64_t sio_mc_reads();
uint64_t sio_mc_read_done();
uint32_t sio_mc_last_caller();
uint64_t sio_mc_aborts();
int32_t sio_mc_abort_state();
uint16_t sio_mc_abort_ctrl();
int32_t sio_mc_max_state();
uint64_t sio_tx_writes();
uint64_t sio_tx_gated();
uint16_t sio_last_ctrl_on_tx();
uint16_t sio_get_stat();
uint16_t sio_get_ctrl();
uint8_t sio_get_rx();
int32_t sio_ack_read_countdown();
void sio_get_diag(uint32_t* ack_pending, int32_t* ack_countdown, uint16_t* stat, uint16_t* ctrl,
                  int* card_active);

struct SioBurstStats { uint64_t bursts, bytes, max_burst, cycles; };
void sio_burst_stats_get(SioBurstStats* out);   // no burst model: all zero
uint64_t sio_tick_calls();
uint64_t sio_tick_active_calls();

struct SioPaceState {
    const char* model;          // "cycle_paced"
    uint32_t quantum;           // 64
    uint32_t timing_active, shift_active, shift_remaining, ack_active, ack_remaining;
    uint32_t bus_owner, bus_byte_index, tx_buffered;
    uint64_t tx_buffer_used, tx_buffer_dropped, tx_buffer_promoted, tx_buffer_promoted_during_card;
};
void sio_pace_state_get(SioPaceState* out);
const char* sio_bus_owner_name(uint32_t owner);   // "none", "card", "pad", "unknown"
uint32_t sio_trace_hook(uint32_t kind, uint32_t value);   // register-event trace sink; returns timing_active

// Card bookkeeping the card protocol reports to the port's counters.
void sio_note_card_abort(int32_t state);
void sio_note_card_state(int32_t state);
void sio_note_card_command(uint8_t command);
void sio_note_card_read_done();
void sio_note_card_ack();
