// The runtime event ring: one time-ordered stream of interrupt delivery and gating, I_STAT
// changes, DMA and device-event scheduling, each record stamped with the guest context. Always
// on; written and read only on the emulation thread. Also the execution-state words the rings
// and samplers read, and the parser of guest address-range lists.
#pragma once
#include <cstddef>
#include <cstdint>

// Event kinds (the detail byte's meaning is chosen by each producer).
enum EventKind : uint16_t {
    EVENT_KIND_IRQ_DELIVER = 1,    // guest exception for an interrupt entered; aux = resume PC hint
    EVENT_KIND_IRQ_GATE = 2,       // the reason that holds a pending interrupt changed; detail = reason 1-4
    EVENT_KIND_ISTAT_RAISE = 3,    // an I_STAT line raised: detail 0 VBlank, 2 CD-ROM
    EVENT_KIND_ISTAT_CHANGE = 4,   // I_STAT differs from the previous interrupt check
    EVENT_KIND_DMA_KICK = 5,       // DMA channel start; detail = channel
    EVENT_KIND_DMA_DONE = 6,       // DMA channel completion; detail = channel
    EVENT_KIND_MODE = 7,           // reserved
    EVENT_KIND_DMA_SCHED = 8,      // DMA transfer timing of channels 2 and 4
    EVENT_KIND_ENQ = 9,            // a device event scheduled; detail = event source
    EVENT_KIND_DEQ = 10,           // a device event taken or a device's pending state refreshed
};

constexpr uint32_t EVENT_RING_CAPACITY = 65536;

struct EventRingRecord {
    uint64_t seq;
    uint64_t cycle;   // scheduler_now at the push
    uint32_t pc;      // last_store_pc
    uint32_t func;    // current_func
    uint32_t ovl;     // native overlay function running, 0 when none
    uint32_t istat, imask;
    uint32_t aux;
    uint16_t kind;
    uint8_t mode;     // 2 native overlay, 3 interpreter, 1 translated
    uint8_t detail;
};

// The execution-mode word the GPU sets to 4 while it takes a GP0 word.
extern uint32_t exec_mode;

void event_ring_push(uint16_t kind, uint8_t detail, uint32_t aux);
void event_ring_push_kind(uint16_t kind, uint8_t detail);   // aux 0
void event_ring_reset();                                    // total 0, every slot zeroed
uint64_t event_ring_total();
// The record with sequence seq into *out: false (nothing copied) when it is no longer held.
bool event_ring_get(uint64_t seq, EventRingRecord* out);
// Writes the held records to path (null: "event_ring.json"); the count written, or -1 when the
// file cannot be opened.
int event_ring_write_json(const char* path);
// The newest n records (n <= 0: 256) as one JSON object in buffer; the characters written. A
// buffer too small for every record drops the newest ones and still closes the JSON.
int event_ring_tail_json(char* buffer, size_t capacity, int n);

const char* event_kind_name(uint32_t kind);   // "NONE" outside 1-10
const char* event_mode_name(uint32_t mode);   // "UNKNOWN" outside 1-3

uint32_t interp_active_get();   // nonzero while the interpreter or dynamic dispatch runs guest code
uint32_t exec_phase_get();      // 1 interpreter, 2 native overlay, 3 translated, 4 GPU commands

struct GuestRange;   // runtime/core/dispatch.h: start, end (exclusive)
// "lo,hi;lo,hi..." (stored as physical start and end) with blanks around every token and numbers in any base: the count of ranges,
// 0 for an empty or blank text, -1 for a syntax error or bad argument, -2 when more than
// capacity ranges are listed.
int guest_range_list_parse(const char* text, GuestRange* out, int capacity);
