/*
 * Records thread transitions in one ring and hits on watched words in a second. Arming allocates
 * both; two cached flags, recomputed when arming, freezing, configuration or a reset changes the
 * state, decide whether transitions and last writers are recorded. A watched store updates the
 * last-writer entry of its slot, and the next transition record copies those entries beside the
 * words' current values. Reaching the trigger target freezes the main ring until a reset.
 */
#include "runtime/trace/parity_trace.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/host_frame.h"
#include "runtime/core/scheduler.h"
#include "runtime/trace/trace_ring.h"

bool parity_armed_live = false;
bool parity_watch_live = false;

namespace {

using ParityRing = TraceRing<ParityTraceRecord, PARITY_CAPACITY>;

// The last store seen to one watched word, all zero until there is one. The tcb is the one found
// by the latest parity_record call, not read again at the store.
struct WatchWrite {
    uint32_t pc;
    uint64_t cycle;
    uint32_t frame;
    uint32_t tcb;
};

// Zero switches a setting off: tcb 0 records every thread, trigger 0 never freezes, and a watch
// address of 0 is an unused slot.
struct ParityState {
    uint32_t tcb, trigger, epc_offset, state_offset;
    uint32_t watch[PARITY_WATCH_MAX];
    int watch_count;
    bool armed, frozen;
    uint32_t last_cur_tcb;
    WatchWrite ww[PARITY_WATCH_MAX];
    ParityRing* ring;   // 26 MiB each, allocated on first arm
    ParityRing* hits;
} st{};

// The hooks test one flag each; keep them in step with the state.
void refresh_live() {
    parity_armed_live = st.armed && !st.frozen && st.ring;
    parity_watch_live = parity_armed_live && st.watch_count > 0;
}

void fill_watch(ParityTraceRecord& r, int i) {
    r.wwpc[i] = st.ww[i].pc;
    r.wwcy[i] = st.ww[i].cycle;
    r.wwf[i] = st.ww[i].frame;
    r.wwt[i] = st.ww[i].tcb;
}

// The slot the next record of ring goes to, zeroed, with its stamp, frame, cycle, kind and PC.
ParityTraceRecord& next_record(ParityRing& ring, uint32_t kind, uint32_t pc) {
    const uint64_t seq = ring.total;
    ParityTraceRecord& r = ring.slot(seq);
    r = ParityTraceRecord{};
    r.seq = seq;
    r.frame = uint32_t(cur_frame);
    r.cycle = scheduler_now();
    r.kind = kind;
    r.pc = pc;
    return r;
}

uint32_t copy_window(const ParityRing* ring, ParityTraceRecord* out, uint32_t n) {
    if (!out || n == 0 || !ring) return 0;
    const uint64_t total = ring->total;
    uint32_t k = 0;
    for (uint64_t seq = trace_window_start(total, PARITY_CAPACITY, n); seq < total; ++seq) out[k++] = ring->slot(seq);
    return k;
}

}  // namespace

void parity_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, ParityRead32 read32,
                   CpuContext* cpu) {
    if (!read32 || !parity_armed_live) return;
    // The word at 0x108 points to a block whose first word is the current TCB; a null pointer
    // gives TCB 0.
    const uint32_t pcb = read32(cpu, 0x108);
    const uint32_t cur_tcb = pcb != 0 ? read32(cpu, pcb) : 0;
    // Stored before the filter below, so that watched stores are tagged with the running thread
    // even when its transitions are not recorded.
    st.last_cur_tcb = cur_tcb;
    if (st.tcb != 0 && st.tcb != cur_tcb) return;

    ParityTraceRecord& r = next_record(*st.ring, kind, pc);
    r.cur_tcb = cur_tcb;
    r.ra = ra;
    r.sp = sp;
    r.target = target;
    r.epc = st.tcb != 0 ? read32(cpu, st.tcb + st.epc_offset) : 0;
    r.state = st.tcb != 0 ? read32(cpu, st.tcb + st.state_offset) : 0;
    for (int i = 0; i < PARITY_WATCH_MAX; ++i) {
        r.w[i] = i < st.watch_count && st.watch[i] != 0 ? read32(cpu, st.watch[i]) : 0;
        fill_watch(r, i);
    }
    st.ring->total += 1;
    // The record is already counted here, so the transition that hits the trigger is the last one
    // kept, with its own kind replaced.
    if (st.trigger != 0 && target == st.trigger) {
        r.kind = PARITY_TRIGGER;
        st.frozen = true;
        refresh_live();
    }
}

void parity_watch_write_armed(uint32_t address, uint32_t width, uint32_t store_pc) {
    // Dropping the top three bits removes the segment, so 0x80010000 and 0xA0010000 compare as the
    // same address.
    const uint32_t a = address & 0x1FFFFFFF;
    const uint32_t end = a + (width != 0 ? width : 1);
    for (int i = 0; i < st.watch_count; ++i) {
        if (st.watch[i] == 0) continue;
        const uint32_t w = st.watch[i] & 0x1FFFFFFF;
        // Tests the store's bytes against the four of the watched word: for a watch at 0x1000 a
        // byte store at 0x1003 counts and one at 0x1004 does not. The loop goes on, since one
        // store can touch several slots.
        if (a < w + 4 && w < end) st.ww[i] = WatchWrite{store_pc, scheduler_now(), uint32_t(cur_frame), st.last_cur_tcb};
    }
}

// Reuses the transition record for a store: the address goes into epc, the value into target and
// the matching slot's w. It needs the hit ring but does not test the armed or frozen state itself.
void parity_watch_hit(uint32_t address, uint32_t value, uint32_t store_pc) {
    if (!st.hits) return;
    const uint32_t a = address & 0x1FFFFFFF;
    for (int i = 0; i < st.watch_count; ++i) {
        if (st.watch[i] == 0) continue;
        const uint32_t w = st.watch[i] & 0x1FFFFFFF;
        if (!(a < w + 4 && w < a + 4)) continue;
        ParityTraceRecord& r = next_record(*st.hits, PARITY_DISPATCH, store_pc);
        r.epc = address;
        r.target = value;
        r.w[i] = value;
        fill_watch(r, i);
        st.hits->total += 1;
        return;
    }
}

void parity_configure(uint32_t tcb, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                      const uint32_t* watch, int count) {
    st.tcb = tcb;
    st.trigger = trigger;
    st.epc_offset = epc_offset;
    st.state_offset = state_offset;
    st.watch_count = count < 0 ? 0 : count > PARITY_WATCH_MAX ? PARITY_WATCH_MAX : count;
    for (int i = 0; i < PARITY_WATCH_MAX; ++i) st.watch[i] = watch && i < st.watch_count ? watch[i] : 0;
    std::memset(st.ww, 0, sizeof st.ww);
    // Old hits belong to the previous watch list, so their count restarts; the main ring and the
    // frozen state are left alone.
    if (st.hits) st.hits->total = 0;
    refresh_live();
}

void parity_enable(int flag) {
    if (flag && !st.ring) {
        st.ring = static_cast<ParityRing*>(std::calloc(1, sizeof(ParityRing)));
        st.hits = static_cast<ParityRing*>(std::calloc(1, sizeof(ParityRing)));
        // Either pointer may be null here, which free accepts. Clearing both lets a later call try
        // again.
        if (!st.ring || !st.hits) {   // no memory: the trace stays off
            std::free(st.ring);
            std::free(st.hits);
            st.ring = st.hits = nullptr;
            return;
        }
    }
    // Disarming keeps the rings, so their records can still be copied out.
    st.armed = flag != 0;
    refresh_live();
}

bool parity_armed() { return st.armed; }
bool parity_frozen() { return st.frozen; }
uint64_t parity_total() { return st.ring ? st.ring->total : 0; }
int parity_watch_count() { return st.watch_count; }

void parity_reset() {
    if (st.ring) std::memset(static_cast<void*>(st.ring), 0, sizeof(ParityRing));
    if (st.hits) std::memset(static_cast<void*>(st.hits), 0, sizeof(ParityRing));
    st.frozen = false;
    std::memset(st.ww, 0, sizeof st.ww);
    st.last_cur_tcb = 0;
    refresh_live();
}

uint32_t parity_copy_window(ParityTraceRecord* out, uint32_t n) { return copy_window(st.ring, out, n); }
uint64_t parity_watch_hit_total() { return st.hits ? st.hits->total : 0; }
uint32_t parity_watch_hit_copy_window(ParityTraceRecord* out, uint32_t n) { return copy_window(st.hits, out, n); }

const char* parity_kind_name(uint32_t kind) {
    static const char* const names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind <= 6 ? names[kind] : "?";
}
