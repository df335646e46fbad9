// Thread-transition ("parity") trace: one record per guest function dispatch (and taken call in
// the interpreter) and per HLE thread switch, with the current TCB of the guest BIOS, two words
// of a followed TCB and six watched guest words with who last stored to each. It can freeze
// itself when a trigger target is reached. Off until armed (start-up with PSX_PARITY_TRACE or
// the "parity_ctl" command); its two 131,072-record rings are allocated on first arm. Written
// and read on the emulation thread only.
#pragma once
#include <cstdint>

struct CpuContext;

// Reads a guest word for the trace (the dispatcher passes guest_read32_thunk).
using ParityRead32 = uint32_t (*)(CpuContext* cpu, uint32_t address);

constexpr uint32_t PARITY_CAPACITY = 131072;
constexpr int PARITY_WATCH_MAX = 6;

enum ParityKind : uint32_t {
    PARITY_DISPATCH = 0,
    PARITY_CHANGETHREAD = 1,
    PARITY_RFE = 2,
    PARITY_YIELD = 3,
    PARITY_SAVE = 4,
    PARITY_RESTORE = 5,
    PARITY_TRIGGER = 6,
};

struct ParityTraceRecord {
    uint64_t seq;
    uint32_t frame;     // low 32 bits of the host frame count
    uint32_t kind;
    uint64_t cycle;     // scheduler_now
    uint32_t cur_tcb;
    uint32_t pc, ra, sp;
    uint32_t epc, state;   // words of the followed TCB, 0 when none is followed
    uint32_t target;       // dispatched PC or new TCB
    uint32_t w[PARITY_WATCH_MAX];
    uint32_t wwpc[PARITY_WATCH_MAX];
    uint64_t wwcy[PARITY_WATCH_MAX];
    uint32_t wwf[PARITY_WATCH_MAX];
    uint32_t wwt[PARITY_WATCH_MAX];
};

// Read inline by the producers, so an unarmed trace costs one test per dispatch and per store.
extern bool parity_armed_live;   // armed and not frozen
extern bool parity_watch_live;   // armed, not frozen and at least one watch slot in use

inline bool parity_trace_enabled() { return parity_armed_live; }

// kind 0: a dispatch (pc = target = the dispatched PC); kind 3: an HLE thread switch (target =
// the new TCB, after the switch).
void parity_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, ParityRead32 read32,
                   CpuContext* cpu);
void parity_watch_write_armed(uint32_t address, uint32_t width, uint32_t store_pc);
// A guest store of width bytes (4, 2 or 1) at address, tagged with the store's PC.
inline void parity_watch_write(uint32_t address, uint32_t width, uint32_t store_pc) {
    if (__builtin_expect(parity_watch_live, 0)) parity_watch_write_armed(address, width, store_pc);
}
// A watch-hit record for the first watch slot overlapping [address, address + 4).
void parity_watch_hit(uint32_t address, uint32_t value, uint32_t store_pc);

// Stores the configuration: at most six watch addresses (the rest zeroed; null zeroes all),
// clears the watch-write state and the watch-hit ring's total.
void parity_configure(uint32_t tcb, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                      const uint32_t* watch, int count);
void parity_enable(int flag);   // nonzero arms (allocating the rings on first arm)
bool parity_armed();   // the armed flag (a frozen trace stays armed)
bool parity_frozen();
uint64_t parity_total();
int parity_watch_count();
// total 0, unfrozen, both rings zeroed, watch-write state cleared; the armed state stays.
void parity_reset();
// The newest min(n, total, capacity) records, oldest first; how many (0 for null or n 0).
uint32_t parity_copy_window(ParityTraceRecord* out, uint32_t n);
uint64_t parity_watch_hit_total();
uint32_t parity_watch_hit_copy_window(ParityTraceRecord* out, uint32_t n);
const char* parity_kind_name(uint32_t kind);   // "dispatch" .. "trigger", "?" above 6
