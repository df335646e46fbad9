// Decoded blocks: what the plain runner needs (the scoreboard, the countdown, the handlers'
// helpers and the links between blocks), shared by the runner and the line plans.
#pragma once

#include "runtime/core/interp_blocks_internal.h"
#include "runtime/core/interp_ws_rules.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"

namespace interp_blocks_detail {

// ---- What the plain runner needs ----

// Aligned RAM reads at a guest address inside the RAM window: the mirror mask is a power of two
// less one, so an aligned word or halfword never wraps past its end.
static BLOCK_INLINE uint32_t ram_word(uint32_t addr) { return mem_read_le32(guest_ram + (addr & ram_mirror_mask)); }
static BLOCK_INLINE uint32_t ram_half(uint32_t addr) { return mem_read_le16(guest_ram + (addr & ram_mirror_mask)); }

extern int8_t reference_state;   // -1: not read from the environment yet

// No per-instruction hook other than precision and widescreen (in the families allowed:
// others) is in effect, the scoreboard and the cache model have read their switches and nothing
// steps the clock one charge at a time. Precision and widescreen run in the instrumented
// variants of the blocks, which call their hooks.
static inline bool plain_ready(uint32_t others = ~uint32_t(INTERP_HOOK_PGXP | INTERP_HOOK_WIDESCREEN)) {
    if (load_delay_switch < 0) load_delay_enabled();
    return (interp_hook_mask & others) == 0 && !draw_distance_active && lockstep_stepping == 0 &&
           icache_active >= 0 && load_delay_switch > 0;
}

// The variant (P: precision hooks, W: widescreen rules) still fits the hooks in effect. The
// widescreen rules change results, so they run exactly while the step would apply them, and
// with the site filter of the sites in effect.
template <bool P, bool W>
static inline bool variant_ready() {
    if constexpr (W)
        return plain_ready() && (P || (interp_hook_mask & INTERP_HOOK_PGXP) == 0) &&
               (interp_hook_mask & INTERP_HOOK_WIDESCREEN) != 0 && ws_site_filter_current();
    else return plain_ready(~uint32_t(INTERP_HOOK_PGXP)) && (P || (interp_hook_mask & INTERP_HOOK_PGXP) == 0);
}

// The operations the step applies a widescreen rule to: a record of one of them that writes r0
// (run as R_NOP) steps in the widescreen variant.
struct WsKinds {
    bool hooked[OP_BAIL_COP2 + 1];
};

constexpr WsKinds make_ws_kinds() {
    WsKinds t{};
    for (uint32_t op : {OP_ADDU, OP_OR, OP_ADDIU, OP_SUBU, OP_ORI, OP_LUI, OP_SLT, OP_SLTU, OP_SLTI, OP_SLTIU})
        t.hooked[op] = true;
    return t;
}

constexpr WsKinds ws_kinds = make_ws_kinds();

// Whether the widescreen variant leaves record d of handler K to the step: a rule only the
// step applies may apply to it (interp_ws_stepped), or it is a hooked operation writing r0.
template <uint8_t K>
static BLOCK_INLINE bool ws_steps(const BlockOp& d) {
    if constexpr (K == R_NOP) return ws_kinds.hooked[d.op];
    else if constexpr (K == R_SUBU || K == R_ORI) return d.rs == 0 && ws_site_maybe(d.pc) && interp_ws_stepped(d.pc, d.word);
    else if constexpr (K == R_LUI || K == R_SH) return ws_site_maybe(d.pc) && interp_ws_stepped(d.pc, d.word);
    else if constexpr (K == R_ADDU || K == R_OR || K == R_ADDIU)
        return ws_site_filter.auto_backdrop && interp_ws_stepped(d.pc, d.word);
    else return false;
}

// ws_steps for a register-only record of any handler (a delay slot).
static BLOCK_INLINE bool ws_steps_any(const BlockOp& d) {
    switch (d.runner) {
    case R_NOP: return ws_steps<R_NOP>(d);
    case R_SUBU: return ws_steps<R_SUBU>(d);
    case R_ORI: return ws_steps<R_ORI>(d);
    case R_LUI: return ws_steps<R_LUI>(d);
    case R_ADDU: case R_OR: case R_ADDIU: return ws_steps<R_ADDU>(d);
    default: return false;
    }
}

// Whether a widescreen rule may change the result of record d of handler K (a site may be at
// its address, or an automatic recognition applies to it).
template <uint8_t K>
static BLOCK_INLINE bool ws_rule_may_apply(const BlockOp& d) {
    if constexpr (K == R_SLTI || K == R_SLTIU) return ws_site_maybe(d.pc) || ws_site_filter.auto_screen_x;
    else return ws_site_maybe(d.pc);
}

// The scoreboard slots 0..32 that hold a non-zero count, one bit each. The runner keeps this mask
// up to date itself between reads, so that deciding whether the scoreboard is quiet never
// reads back the bytes a tick has just written.
static BLOCK_INLINE uint64_t live_slots(const CpuContext* cpu) {
    uint64_t live = uint64_t(cpu->load_delay[32] != 0) << 32;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cpu->load_delay));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cpu->load_delay + 16));
    const uint32_t zeros = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, zero))) |
                           uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, zero))) << 16;
    live |= uint64_t(~zeros);
#else
    for (uint32_t i = 0; i < 32; ++i) live |= uint64_t(cpu->load_delay[i] != 0) << i;
#endif
    return live;
}

static BLOCK_INLINE void live_set(uint64_t& live, uint32_t slot, uint8_t value) {
    const uint64_t bit = uint64_t(1) << slot;
    live = value != 0 ? (live | bit) : (live & ~bit);
}

// Nothing in flight: the step's interlock tick would only charge its cycle (its register
// clears and its retire step change nothing).
static BLOCK_INLINE bool scoreboard_quiet(const CpuContext* cpu, uint64_t live) {
    return (live & 0xFFFFFFFFu) == 0 && cpu->pending_load_reg == LOAD_REG_NONE &&
           cpu->last_load_reg == LOAD_REG_NONE && cpu->load_delay_cursor < 32 &&
           cpu->load_delay[32] == uint8_t(cpu->pending_load_latency);
}

// What the next interlock tick has to do. Quiet: only charge its cycle. Credit: no load in
// flight and only the cursor's register holds a count (the instructions after a retired load
// running on its credit), so the tick is that count spent or ended and the bookkeeping the
// full tick would write anyway. Busy: the full tick.
// Loaded: a load has just been issued from a quiet scoreboard (in flight, cursor 0, no slot
// counting), so the tick is the instruction's cycle and the load's retire. Settle: nothing in
// flight and no slot counting, but the last retired load and slot 32 may still be the retire's
// (a credit run ended by a cache miss), so the tick is the cycle and that bookkeeping.
// Quiet and settle first: a planned line is entered from either (one compare).
enum : uint8_t { SB_QUIET, SB_SETTLE, SB_CREDIT, SB_LOADED, SB_BUSY };

static BLOCK_INLINE bool credit_shape(const CpuContext* cpu, uint64_t live) {
    const uint32_t cur = cpu->load_delay_cursor;
    return cur < 32 && uint32_t(live) == (1u << cur) && cpu->pending_load_reg == LOAD_REG_NONE;
}

static BLOCK_INLINE uint8_t scoreboard_state(const CpuContext* cpu, uint64_t live) {
    return scoreboard_quiet(cpu, live) ? SB_QUIET : credit_shape(cpu, live) ? SB_CREDIT : SB_BUSY;
}

namespace {

// The one-cycle charges of the run: while a charge would only add to the open deferral batch,
// it is counted here and added to the batch in one go before anything reads the clock.
struct Countdown {
    // One counter for both: room counts down as charges are counted, and what it fell since it
    // was last set (top - room, modulo 2^32) is counted, not yet in deferred_cycles.
    uint32_t room = 0;   // charges that would still only defer
    uint32_t top = 0;    // room plus the counted charges
    // Whether a bus-wide store hook is on (bus_stores_hooked) or the context's own writes are
    // not the bus's (stores_take_the_bus), asked at the first store after a reload: those
    // change only inside the calls a reload follows (steps, bus calls, the scheduler, the
    // dispatcher), never in what the runner does in line. -1: not asked yet.
    int8_t stores_hooked = -1;
    // The same for the dispatcher's after-branch checks: idle_checks of them would only count
    // themselves (irq_branch_checks_idle and the dispatcher's own switches), asked at the first
    // branch after a reload.
    bool idle_known = false;
    // The records of the block whose self link was last found to hold: what that test reads
    // (the arena, the code-write epoch, the executed-code map's generation, the cache switch)
    // changes only inside the calls a reload follows or in the look-up, so it still holds until
    // then.
    const BlockOp* self_held = nullptr;
    // The cache switch for the tag checks: ic_block as the block was entered, or false for a
    // pass through the self-held block while every word of it is known to be in the cache.
    // Every call ends with a reload, and the checks come back there: nothing the runner does
    // in line but its own fetches and stores moves the tags.
    bool ic = false;
    bool ic_block = false;
    // ic for the passes the self link's fast path starts: false when the self-held block's
    // lines stay (lines_stay).
    bool ic_self = false;
    uint32_t idle_checks = 0;
    uint32_t check_pc = 0;
    uint64_t check_cycle = 0;
    // plain_clock() as of the last reload: its switches change only inside calls.
    bool plain = false;
    uint32_t ahead = 0;   // the limit of a batch opened ahead, not yet in deferral_limit (settle)

    static BLOCK_INLINE bool plain_clock() {
        // scheduler_stepping(), spelled out: the compiler does not always inline it here.
        return clock_scale == CLOCK_SCALE_ONE && lockstep_stepping == 0 && !conservative_stepping && !in_scheduler &&
               burst_counter == nullptr;
    }
    __attribute__((noinline)) void reload() {
        if (ahead != 0) settle();
        stores_hooked = -1;
        idle_known = false;
        self_held = nullptr;
        ic = ic_block;
        plain = plain_clock();
        refill();
    }
    // The room of the open batch alone: after the countdown moved the clock itself, with no call
    // in between, the answers reload forgets still hold.
    BLOCK_INLINE void refill() {
        const uint32_t counted = acc();
        room = 0;
        if (plain) {
            if (deferral_depth > 0) room = 0xFFFFFFFFu - deferred_cycles;
            else if (deferred_cycles != 0 && deferral_limit > deferred_cycles + 1)
                room = deferral_limit - deferred_cycles - 1;
        }
        top = room + counted;
    }
    // The charges counted, not yet in deferred_cycles.
    BLOCK_INLINE uint32_t acc() const { return top - room; }
    BLOCK_INLINE void flush() {
        if (BLOCK_UNLIKELY(ahead != 0)) settle();
        deferred_cycles += acc();
        top = room;
    }
    // The batch a close opened ahead (ahead, its limit): as charge_slow would have opened it
    // at the first charge counted since, or not opened at all when none was.
    __attribute__((noinline)) void settle() {
        if (acc() != 0) deferral_limit = ahead;
        else room = top = 0;
        ahead = 0;
    }
    // The limit charge_cycles_slow gives a new batch: up to the deadline, at most a batch.
    static BLOCK_INLINE uint32_t batch_limit() {
        return psx_cycle_count >= next_event_cycle ? 1
                                                   : uint32_t(next_event_cycle - psx_cycle_count < SCHED_BATCH_MAX
                                                                  ? next_event_cycle - psx_cycle_count
                                                                  : SCHED_BATCH_MAX);
    }
    // charge_cycles(k): counted while it only defers, else charged as the step charges it.
    BLOCK_INLINE void charge(uint32_t k) {
        if (BLOCK_LIKELY(room >= k)) {
            room -= k;
            return;
        }
        charge_slow(k);
    }
    // A charge past the room of the open batch: out of line, shared by every handler.
    __attribute__((noinline)) void charge_slow(uint32_t k) {
        flush();
        if (deferred_cycles == 0 && deferral_depth <= 0 && plain) {
            // A new batch, as charge_cycles_slow opens it.
            const uint32_t limit = batch_limit();
            if (k < limit) {
                deferral_limit = limit;
                top = limit - 1;
                room = limit - k - 1;
                return;
            }
        } else if (deferred_cycles != 0 && deferral_depth <= 0 && plain &&
                   uint64_t(deferred_cycles) + k <= 0xFFFFFFFFu) {
            // charge_cycles_slow on an open batch: still inside its limit it only defers; at
            // the limit the batch is charged at once, the devices caught up at the deadline.
            const uint32_t d = deferred_cycles + k;
            if (d < deferral_limit) {
                deferred_cycles = d;
                refill();
                return;
            }
            deferred_cycles = 0;
            deferral_limit = 0;
            psx_cycle_count += d;
            if (next_event_cycle == 0 || psx_cycle_count >= next_event_cycle) {
                scheduler_catch_up();
                reload();
                return;
            }
            // The next charge would open the next batch with the clock and deadline as they are
            // now: its room is counted from here, and its limit goes to deferral_limit when the
            // countdown is next flushed, as it would have at that charge (nothing reads it in
            // between: every call flushes first).
            const uint32_t limit = batch_limit();
            if (limit > 1) {
                ahead = limit;
                top = room = limit - 1;
                return;
            }
            refill();
            return;
        }
        charge_cycles(k);
        reload();
    }
    BLOCK_INLINE void one() { charge(1); }

    // charge_cycles_scaled(k) (a cache miss): the open batch and k are charged at once. On the
    // plain clock that is the batch and k added to the count, the devices caught up at the
    // deadline; anything else goes to the scheduler.
    __attribute__((noinline)) void charge_at_once(uint32_t k) {
        if (ahead != 0) {
            // The batch a close opened ahead (the clock plain, nothing deferred, no limit since the
            // close: a call would have settled it first), and the charges counted in it: flush and
            // the close below in one, as settle leaves them.
            const uint32_t d = acc();
            if (d != 0) deferral_limit = 0;
            top = room;
            ahead = 0;
            psx_cycle_count += d + k;
        } else {
            flush();
            const uint32_t d = deferred_cycles;
            if (!plain || uint64_t(d) + k > 0xFFFFFFFFu) {
                charge_cycles_scaled(k);
                reload();
                return;
            }
            if (d != 0) {
                deferred_cycles = 0;
                deferral_limit = 0;
            }
            psx_cycle_count += d + k;
        }
        if (next_event_cycle == 0 || psx_cycle_count >= next_event_cycle) {
            scheduler_catch_up();
            reload();
            return;
        }
        // The next batch opened ahead, as at a close in charge_slow.
        const uint32_t limit = deferral_depth <= 0 ? batch_limit() : 1;
        if (limit > 1) {
            ahead = limit;
            top = room = limit - 1;
            return;
        }
        room = 0;
        top = 0;
    }

    // A fetch's miss or uncached-read cost: counted in the open batch while it stays inside it
    // (the batch never reaches past the deadline, so no catch-up is due), else charged at once.
    // Under nested deferral the batch has no deadline limit: charged at once there too. On the
    // room the runner holds (held), which it gets back.
    BLOCK_INLINE uint32_t charge_fetch(uint32_t k, uint32_t held) {
        if (BLOCK_LIKELY(held >= k) && deferral_depth <= 0) return held - k;
        room = held;
        charge_at_once(k);
        return room;
    }
};

}  // namespace

// What both load paths do first: the instruction's credit or cycle, the base register's overlap
// ended (r31 too when base_r31), the load in flight retired (into slot 0 when it names the same
// register) and the counter under the cursor cleared. Returns the retired slot.
static BLOCK_INLINE uint8_t load_retire(CpuContext* cpu, uint32_t dest, uint32_t base, bool base_r31, Countdown& ch,
                                 uint64_t& live) {
    uint8_t* const ld = cpu->load_delay;
    const uint8_t cur = cpu->load_delay_cursor;
    uint8_t& credit = ld[cur];
    if (credit != 0) live_set(live, cur, --credit);
    else ch.one();
    if (base != 0 && (base_r31 || base != 31)) {
        ld[base] = 0;
        live_set(live, base, 0);
    }
    const uint8_t p = cpu->pending_load_reg;
    const uint8_t d = p == dest ? 0 : p;
    const uint8_t latency = uint8_t(cpu->pending_load_latency);
    ld[d] = latency;
    live_set(live, d, latency);
    cpu->last_load_reg = d;
    const uint8_t k = uint8_t((d & 31) | cur);
    ld[k] = 0;
    live_set(live, k, 0);
    cpu->load_delay_cursor = 0;
    return d;
}

// load_delay_fast_account for a RAM word or halfword load, its charges going through the
// countdown (the load-delay model is on: plain_ready).
__attribute__((noinline)) static void fast_load_account(CpuContext* cpu, uint32_t dest, uint32_t base, Countdown& ch,
                                                 uint64_t& live) {
    const uint8_t d = load_retire(cpu, dest, base, false, ch, live);
    cpu->pending_load_latency = FAST_LOAD_LATENCY;
    ch.charge(d == LOAD_REG_NONE ? FAST_LOAD_COST_ISOLATED : FAST_LOAD_COST_CHAINED);
    cpu->pending_load_reg = uint8_t(dest);
}

// The instruction's cycle and a RAM word or halfword load's cost, the load put in flight. Both
// charges fitting in the open batch are counted as one; else each as the step charges it. The
// runner holds the countdown's room itself: it passes it in and gets it back.
static BLOCK_INLINE uint32_t issue_fast_load(CpuContext* cpu, uint32_t dest, uint32_t cost, Countdown& ch,
                                             uint32_t room) {
    cpu->pending_load_latency = FAST_LOAD_LATENCY;
    if (BLOCK_LIKELY(room >= 1 + cost)) {
        room -= 1 + cost;
    } else {
        ch.room = room;
        ch.one();
        ch.charge(cost);
        room = ch.room;
    }
    cpu->pending_load_reg = uint8_t(dest);
    return room;
}

// fast_load_account from a quiet scoreboard: the instruction's cycle, no load to retire (slot 32
// already holds the latency and the last load is none), the cursor back to 0.
static BLOCK_INLINE uint32_t quiet_load_account(CpuContext* cpu, uint32_t dest, Countdown& ch, uint32_t room) {
    cpu->load_delay_cursor = 0;
    return issue_fast_load(cpu, dest, FAST_LOAD_COST_ISOLATED, ch, room);
}

// fast_load_account in the loaded state (a load in flight, cursor 0, no slot counting): the
// cursor's slot holds no credit, so the instruction's cycle is charged; the base's slot and the
// one the retire writes then clears are 0 already, so the retire only names the last load (the
// one in flight, or slot 0 for a load into the same register), and the scoreboard keeps the
// loaded shape with the new load in flight.
static BLOCK_INLINE uint32_t loaded_load_account(CpuContext* cpu, uint32_t dest, Countdown& ch, uint32_t room) {
    const uint8_t p = cpu->pending_load_reg;
    cpu->last_load_reg = p == dest ? 0 : p;
    return issue_fast_load(cpu, dest, FAST_LOAD_COST_CHAINED, ch, room);
}

// What the next tick has to do after a load that retired through load_retire: the loaded state
// when no slot is counting (the retire leaves the cursor at 0 and the new load in flight).
static BLOCK_INLINE uint8_t after_load_retire(uint64_t live) {
    return uint32_t(live) == 0 ? SB_LOADED : SB_BUSY;
}

// load_delay_step and its RAM wait for a byte load (no extra poll cycles): the memory side is
// charged at once, as there.
constexpr uint32_t BYTE_RAM_WAIT = 3, BYTE_BASE = 2, BYTE_REFILL = 2;

__attribute__((noinline)) static void byte_load_account(CpuContext* cpu, uint32_t dest, uint32_t base, Countdown& ch,
                                                 uint64_t& live) {
    const uint8_t d = load_retire(cpu, dest, base, true, ch, live);
    cpu->pending_load_latency = BYTE_RAM_WAIT + BYTE_BASE;
    ch.charge_at_once(BYTE_RAM_WAIT + BYTE_BASE + (d == LOAD_REG_NONE ? BYTE_REFILL : 0));
    cpu->pending_load_reg = uint8_t(dest);
}

// byte_load_account from a quiet scoreboard (as quiet_load_account).
static BLOCK_INLINE void quiet_byte_load_account(CpuContext* cpu, uint32_t dest, Countdown& ch) {
    ch.one();
    cpu->load_delay_cursor = 0;
    cpu->pending_load_latency = BYTE_RAM_WAIT + BYTE_BASE;
    ch.charge_at_once(BYTE_RAM_WAIT + BYTE_BASE + BYTE_REFILL);
    cpu->pending_load_reg = uint8_t(dest);
}

// byte_load_account in the loaded state (as loaded_load_account).
static BLOCK_INLINE void loaded_byte_load_account(CpuContext* cpu, uint32_t dest, Countdown& ch) {
    ch.one();
    const uint8_t p = cpu->pending_load_reg;
    cpu->last_load_reg = p == dest ? 0 : p;
    cpu->pending_load_latency = BYTE_RAM_WAIT + BYTE_BASE;
    ch.charge_at_once(BYTE_RAM_WAIT + BYTE_BASE);
    cpu->pending_load_reg = uint8_t(dest);
}

// The step's interlock tick with the charge going through the countdown. Returns what the next
// tick has to do (scoreboard_state).
__attribute__((noinline)) static uint8_t full_tick(CpuContext* cpu, const BlockOp& d, Countdown& ch, uint64_t& live) {
    uint8_t* const ld = cpu->load_delay;
    const uint8_t pending = cpu->pending_load_reg;
    const uint8_t cur = cpu->load_delay_cursor;
    uint8_t& credit = ld[cur];
    if (credit != 0) live_set(live, cur, --credit);
    else ch.one();
    // The named registers' slots, and slot 32 for the unused entries (every_form_leaves_an_entry).
    const uint32_t mask = interlock_mask(d);
    for (uint32_t m = mask; m != 0; m &= m - 1) ld[__builtin_ctz(m)] = 0;
    ld[LOAD_REG_NONE] = 0;
    live &= ~uint64_t(mask);
    const uint8_t latency = uint8_t(cpu->pending_load_latency);
    ld[pending] = latency;
    live_set(live, pending, latency);
    cpu->last_load_reg = pending;
    const uint8_t cursor = uint8_t(cur | (pending & 31));
    cpu->load_delay_cursor = cursor;
    cpu->pending_load_reg = LOAD_REG_NONE;
    // Quiet: no load retired (last and pending are none, slot 32 holds the latency just written),
    // no slot counts and the cursor names a register. Credit: nothing pending now, and the
    // cursor's register is the only one counting.
    if (cursor >= 32) return SB_BUSY;
    if ((live & 0xFFFFFFFFu) == 0) return pending == LOAD_REG_NONE ? SB_QUIET : SB_BUSY;
    return uint32_t(live) == (1u << cursor) ? SB_CREDIT : SB_BUSY;
}

// full_tick in the loaded state, after its cycle (the cursor's slot, 0, holds no credit, so the
// cycle is charged): the clears meet no counting slot (every register's slot is 0 already), so
// of them only slot 32's, which an unused entry always clears (every_form_leaves_an_entry),
// changes anything; the load retires into its register's slot.
static BLOCK_INLINE uint8_t loaded_retire(CpuContext* cpu, uint64_t& live) {
    uint8_t* const ld = cpu->load_delay;
    ld[LOAD_REG_NONE] = 0;
    const uint32_t x = cpu->pending_load_reg;
    const uint8_t latency = uint8_t(cpu->pending_load_latency);
    ld[x] = latency;
    cpu->last_load_reg = uint8_t(x);
    cpu->load_delay_cursor = uint8_t(x);
    cpu->pending_load_reg = LOAD_REG_NONE;
    if (latency == 0) return SB_BUSY;
    live |= uint64_t(1) << x;
    return SB_CREDIT;
}

// full_tick in the settle state, after its cycle (the cursor's slot holds no credit): the clears
// meet no counting slot (slot 32 is rewritten at once) and the retire of "no load" writes slot
// 32 and the last load. Leaves the scoreboard quiet.
static BLOCK_INLINE void settle_retire(CpuContext* cpu) {
    cpu->load_delay[32] = uint8_t(cpu->pending_load_latency);
    cpu->last_load_reg = LOAD_REG_NONE;
}

// full_tick in the credit state: the cursor's count is at least 1, so the instruction runs free
// on it (or ends it when it names that register); the clears touch no other counting slot, and
// the retire of "no load" writes slot 32 and the last load as the full tick does. True when it
// leaves the scoreboard quiet.
static BLOCK_INLINE bool credit_tick(CpuContext* cpu, const BlockOp& d, uint64_t& live) {
    uint8_t* const ld = cpu->load_delay;
    const uint32_t cur = cpu->load_delay_cursor;
    const uint8_t left = (interlock_mask(d) >> cur) & 1 ? 0 : uint8_t(ld[cur] - 1);
    ld[cur] = left;
    ld[32] = uint8_t(cpu->pending_load_latency);
    cpu->last_load_reg = LOAD_REG_NONE;
    if (left != 0) return false;
    live &= ~(uint64_t(1) << cur);
    return true;
}

// A fetch that missed the instruction cache: its cost charged and, for cached code, the line
// filled. A miss ends the cursor's count and sets the cursor to 0: a load in flight stays as it
// was (the loaded state holds), a credit run ends (its register was the only one counting).
// Sets what the next tick has to do. In line: a call per miss costs more than its code. The
// runner holds the countdown's room itself: it passes it in and gets it back.
static BLOCK_INLINE uint32_t fetch_miss(CpuContext* cpu, uint32_t pc, Countdown& ch, uint64_t& live, uint32_t& sb,
                                 uint32_t room) {
    live_set(live, cpu->load_delay_cursor, 0);
    room = ch.charge_fetch(icache_miss(cpu, pc), room);
    if (sb == SB_CREDIT) sb = SB_SETTLE;
    else if (sb == SB_BUSY) sb = scoreboard_quiet(cpu, live) ? SB_QUIET : SB_BUSY;
    return room;
}

// ---- Line plans ----
//
// A cache line of cached code whose first word has just missed (the fill leaves all four words
// of it in the cache) and that the runner enters with a quiet scoreboard (or one a credit run's
// end left to settle) costs the same cycles and leaves the same scoreboard every time, as long
// as every record of it is register-only or a RAM word or halfword load or a plain RAM store:
// its ticks and load accounts are fixed by its records. The runner then runs the line's four
// records without their bookkeeping and charges the line's cycles and writes its scoreboard
// at once; a record that cannot run that way (an address outside RAM, a store that is not
// plain or lands in the block's own page, a hook switched on) gives the records before it
// their bookkeeping one by one (plan_replay) and goes on from there as usual.
//
// A line's plan is worked out the first time the runner enters it that way in a block built
// before the runner's call (Block::serial), or by the builder for a line the line memo held
// (seen before with the same words in the same region), and kept beside the line's first record
// until the arena slot is built again.

// The scoreboard a line with a load leaves, whatever cursor and latency the quiet scoreboard
// it started from had, as the bytes of the CPU context from the scoreboard's slots to the
// latency of the load in flight, with the runner's live mask and state; and the same after the
// next line's first word missed. Slot 32 may keep the value it had (the quiet scoreboard's
// latency).
struct PlanImage {
    uint8_t bytes[40];
    uint64_t live;
    uint32_t sb;
};
static_assert(offsetof(CpuContext, load_delay) + 40 == offsetof(CpuContext, pending_load_latency) + 4 &&
                  offsetof(CpuContext, load_delay_cursor) == offsetof(CpuContext, load_delay) + 33 &&
                  offsetof(CpuContext, pending_load_reg) == offsetof(CpuContext, load_delay) + 35,
              "the scoreboard's bytes in one run");

struct alignas(64) PlanExit {
    PlanImage left;     // as the line leaves it
    PlanImage missed;   // then the next line's first word missed
    bool slot32_kept;
};

constexpr uint32_t PLAN_EXITS = 256;
extern PlanExit plan_exits[PLAN_EXITS];

// The plan of a self loop's pass (Block::pass_state).
void pass_plan_work_out(Block& b);

constexpr bool plan_load(uint8_t k) { return k == R_LW || k == R_LH || k == R_LHU; }
constexpr bool plan_store(uint8_t k) { return k == R_SW || k == R_SH || k == R_SB; }

// The bookkeeping the plain handlers give records from..to-1 (every fetch of them hits): the
// tick of a register-only record or a store (as TICK), the account of a RAM word or halfword
// load (as LOAD). Returns the room left, and the state for the next tick in the high half (the
// runner's state is passed by value: its address taken, it would live on the stack).
__attribute__((noinline)) static uint64_t plan_replay(CpuContext* cpu, const BlockOp* from, const BlockOp* to, Countdown& ch,
                                               uint64_t& live, uint32_t sb, uint32_t room) {
    for (const BlockOp* d = from; d != to; ++d) {
        if (plan_load(d->runner)) {
            if (sb == SB_QUIET) {
                room = quiet_load_account(cpu, d->rt, ch, room);
                sb = SB_LOADED;
            } else {
                ch.room = room;
                fast_load_account(cpu, d->rt, d->rs, ch, live);
                room = ch.room;
                sb = SB_BUSY;
            }
            continue;
        }
        if (sb == SB_CREDIT) {
            if (credit_tick(cpu, *d, live)) sb = SB_QUIET;
            continue;
        }
        if (sb != SB_BUSY) {
            if (room >= 1) {
                --room;
            } else {
                ch.room = room;
                ch.charge_slow(1);
                room = ch.room;
            }
        }
        if (sb == SB_LOADED) {
            sb = loaded_retire(cpu, live);
        } else if (sb == SB_SETTLE) {
            settle_retire(cpu);
            sb = SB_QUIET;
        } else if (sb == SB_BUSY) {
            ch.room = room;
            sb = full_tick(cpu, *d, ch, live);
            room = ch.room;
        }
    }
    return uint64_t(sb) << 32 | room;
}

// The line's scoreboard written at once, from the state it was entered with (quiet or settle)
// and its exit; with missed, as the next line's first word missing then leaves it.
static BLOCK_INLINE void plan_commit(CpuContext* cpu, uint32_t entry_sb, uint32_t exit, bool missed, uint64_t& live,
                              uint32_t& sb) {
    if (exit == 0) {
        if (entry_sb == SB_SETTLE) settle_retire(cpu);
        if (missed) cpu->load_delay_cursor = 0;   // its slot is 0 already
        sb = SB_QUIET;
        return;
    }
    const PlanExit& e = plan_exits[exit];
    const PlanImage& m = missed ? e.missed : e.left;
    const uint8_t latency = uint8_t(cpu->pending_load_latency);
    std::memcpy(cpu->load_delay, m.bytes, 40);
    if (e.slot32_kept) cpu->load_delay[LOAD_REG_NONE] = latency;
    live = m.live;
    sb = m.sb;
}

// The words of the line at pc (the first word of a cached line) filled into the cache, as a miss
// there fills them.
static BLOCK_INLINE void line_fill(uint32_t pc) {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&icache_tags[(pc & 0xFF0) >> 2]),
                     _mm_add_epi32(_mm_set1_epi32(int(pc)), _mm_setr_epi32(0, 4, 8, 12)));
#else
    for (uint32_t w = 0; w < 4; ++w) icache_tags[((pc & 0xFF0) >> 2) + w] = pc + 4 * w;
#endif
}

// fetch_miss at the first word of a cached line.
static BLOCK_INLINE uint32_t line_miss(CpuContext* cpu, uint32_t pc, Countdown& ch, uint64_t& live, uint32_t& sb,
                                uint32_t room) {
    const uint8_t cur = cpu->load_delay_cursor;
    live_set(live, cur, 0);
    cpu->load_delay[cur] = 0;
    cpu->load_delay_cursor = 0;
    line_fill(pc);
    room = ch.charge_fetch(7, room);
    if (sb == SB_CREDIT) sb = SB_SETTLE;
    else if (sb == SB_BUSY) sb = scoreboard_quiet(cpu, live) ? SB_QUIET : SB_BUSY;
    return room;
}

// The precision hook after a simple instruction, with the operands the interpreter passes.
template <uint8_t K>
static BLOCK_INLINE void simple_hook(CpuContext* cpu, const BlockOp& d, uint32_t v, uint32_t rs, uint32_t rt) {
    if constexpr (K == R_SLL || K == R_SRL || K == R_SRA) pgxp_cpu_alu(cpu, d.word, v, rt, d.sa);
    else if constexpr (K == R_SLLV || K == R_SRLV || K == R_SRAV) pgxp_cpu_alu(cpu, d.word, v, rt, rs);
    else if constexpr (K == R_ADDIU || K == R_ANDI || K == R_ORI || K == R_XORI) pgxp_cpu_alu(cpu, d.word, v, rs, runner_imm<K>(d));
    else if constexpr (K == R_SLT || K == R_SLTU || K == R_SLTI || K == R_SLTIU || K == R_LUI)
        pgxp_cpu_alu(cpu, d.word, v, 0, 0);
    else pgxp_cpu_alu(cpu, d.word, v, rs, rt);
}

template <uint8_t K, bool P = false, bool W = false>
static BLOCK_INLINE void simple(uint32_t* r, const BlockOp& d, CpuContext* cpu = nullptr) {
    if constexpr (K == R_NOP) {
        return;
    } else {
        const uint32_t rs = r[d.rs], rt = r[d.rt];
        uint32_t v;
        if constexpr (K == R_SLL) v = rt << d.sa;
        else if constexpr (K == R_SRL) v = rt >> d.sa;
        else if constexpr (K == R_SRA) v = uint32_t(int32_t(rt) >> d.sa);
        else if constexpr (K == R_SLLV) v = rt << (rs & 31);
        else if constexpr (K == R_SRLV) v = rt >> (rs & 31);
        else if constexpr (K == R_SRAV) v = uint32_t(int32_t(rt) >> (rs & 31));
        else if constexpr (K == R_ADDU) v = rs + rt;
        else if constexpr (K == R_SUBU) v = rs - rt;
        else if constexpr (K == R_AND) v = rs & rt;
        else if constexpr (K == R_OR) v = rs | rt;
        else if constexpr (K == R_XOR) v = rs ^ rt;
        else if constexpr (K == R_NOR) v = ~(rs | rt);
        else if constexpr (K == R_SLT) v = int32_t(rs) < int32_t(rt);
        else if constexpr (K == R_SLTU) v = rs < rt;
        else if constexpr (K == R_ADDIU) v = rs + runner_imm<K>(d);
        else if constexpr (K == R_SLTI) v = int32_t(rs) < int32_t(runner_imm<K>(d));
        else if constexpr (K == R_SLTIU) v = rs < runner_imm<K>(d);
        else if constexpr (K == R_ANDI) v = rs & runner_imm<K>(d);
        else if constexpr (K == R_ORI) v = rs | runner_imm<K>(d);
        else if constexpr (K == R_XORI) v = rs ^ runner_imm<K>(d);
        else v = runner_imm<K>(d);   // R_LUI
        if constexpr (W && (K == R_SLT || K == R_SLTU || K == R_SLTI || K == R_SLTIU || K == R_ADDIU)) {
            if (BLOCK_UNLIKELY(ws_rule_may_apply<K>(d))) {
                if constexpr (K == R_SLT || K == R_SLTU) v = interp_ws_compare(cpu, d.pc, d.word, rs, rt, v);
                else if constexpr (K == R_SLTI || K == R_SLTIU) v = interp_ws_compare_imm(cpu, d.pc, d.word, rs, v);
                else v = interp_ws_add_imm(d.pc, d.word, rs);
            }
        }
        // Never r0: such a record runs as R_NOP (runner_for).
        r[d.dest] = v;
        if constexpr (P) simple_hook<K>(cpu, d, v, rs, rt);
    }
}

template <bool P = false, bool W = false>
static BLOCK_INLINE void simple_any(uint32_t* r, const BlockOp& d, CpuContext* cpu = nullptr) {
    switch (d.runner) {
#define SIMPLE_CASE(k) case k: simple<k, P, W>(r, d, cpu); break;
    SIMPLE_CASE(R_SLL) SIMPLE_CASE(R_SRL) SIMPLE_CASE(R_SRA) SIMPLE_CASE(R_SLLV) SIMPLE_CASE(R_SRLV)
    SIMPLE_CASE(R_SRAV) SIMPLE_CASE(R_ADDU) SIMPLE_CASE(R_SUBU) SIMPLE_CASE(R_AND) SIMPLE_CASE(R_OR)
    SIMPLE_CASE(R_XOR) SIMPLE_CASE(R_NOR) SIMPLE_CASE(R_SLT) SIMPLE_CASE(R_SLTU) SIMPLE_CASE(R_ADDIU)
    SIMPLE_CASE(R_SLTI) SIMPLE_CASE(R_SLTIU) SIMPLE_CASE(R_ANDI) SIMPLE_CASE(R_ORI) SIMPLE_CASE(R_XORI)
    SIMPLE_CASE(R_LUI)
#undef SIMPLE_CASE
    default: break;
    }
}

// Whether every store takes the context's own write: a bus-wide hook is on, or any of the
// context's writes is not the bus's (then every width goes through the context's writes, the
// bus's included, as they give the same result).
static inline bool stores_take_the_bus(const CpuContext* cpu) {
    return bus_stores_hooked() || cpu->write32 != bus_write32 || cpu->write16 != bus_write16 ||
           cpu->write8 != bus_write8;
}

// bus_ram_store_inline for an aligned address inside the RAM window (the runner has checked
// both), with the bus-wide hooks and the context's writes asked once per stretch between
// reloads.
template <uint32_t W>
static BLOCK_INLINE bool ram_store_plain(const CpuContext* cpu, uint32_t addr, uint32_t value, Countdown& ch) {
    const uint32_t offset = addr & ram_mirror_mask;
    const uint32_t page = offset >> RAM_PAGE_SHIFT;
    if (offset < 0x10000 || page == (D44_WATCH_OFFSET >> RAM_PAGE_SHIFT) || ram_store_page_flags[page] != 0 ||
        (executed_page_bitmap[page >> 5] >> (page & 31) & 1) != 0)
        return false;
    if (W == 4 && value == 0x2000) return false;
    if (BLOCK_UNLIKELY(ch.stores_hooked != 0)) {
        if (ch.stores_hooked > 0) return false;
        ch.stores_hooked = stores_take_the_bus(cpu) ? 1 : 0;
        if (ch.stores_hooked) return false;
    }
    ++guest_store_count;
    if constexpr (W == 4) mem_write_le32(guest_ram + offset, value);
    else if constexpr (W == 2) mem_write_le16(guest_ram + offset, uint16_t(value));
    else guest_ram[offset] = uint8_t(value);
    return true;
}

// The dispatcher's continuation after a branch to target, done here when it only counts
// (InterpChain): true when done, with chain->pc and chain->max set as next() sets them.
static BLOCK_INLINE bool quick_chain(InterpChain* chain, CpuContext* cpu, Countdown& ch, uint32_t target, uint32_t ran) {
    if (BLOCK_UNLIKELY(!ch.idle_known)) {
        ch.idle_known = true;
        ch.idle_checks = 0;
        // Without a chain the dispatcher allows to continue here, none is skipped either.
        if (chain != nullptr && chain->quick && !bail_pending && !run_until_reached && !interp_bail &&
            !mod_function_hooks_registered)
            ch.idle_checks = irq_branch_checks_idle(cpu, &ch.check_pc, &ch.check_cycle);
    }
    if (ch.idle_checks == 0) return false;
    const uint32_t hp = target & 0x1FFFFFFF;
    const uint32_t folded = hp & (hp < GUEST_RAM_CAPACITY ? ram_mirror_mask : 0x1FFFFFFFu);
    const uint64_t n = chain->n + ran;
    if (folded < 0x10000 || (n & 0xFFF) == 0 || n >= chain->guard) return false;
    // next(): the run's instructions counted, one idle interrupt check (none when the last full
    // check was here at this clock: the burst counter is off, so the clock is the count, the
    // open batch and what the runner holds back), the target's page remembered as dirty, and on
    // from the target.
    const bool unmoved = hp == ch.check_pc && psx_cycle_count + deferred_cycles + ch.acc() == ch.check_cycle;
    dirty_counters.dirty_ram_insns += ran;
    chain->n = n;
    if (!unmoved) {
        irq_branch_check_idle();
        --ch.idle_checks;
    }
    chain->page_dirty = true;
    chain->cur_page = hp >> 12;
    chain->h = target;
    chain->pc = target;
    chain->max = uint32_t(chain->guard - n);
    return true;
}

// A branch back to the start of the block it ends in (records ops) re-enters it without the
// look-up while the block still holds its slot in this arena, no write that can change tracked
// code came since its words were last found intact (untracked code, checked 0, compares them on
// every entry, so never re-enters here) and no mark left the executed-code map since it was
// found marked.
static BLOCK_INLINE bool self_link_holds(uint32_t target, const BlockOp* ops) {
    const Block& b = blocks[((target >> 2) * 0x9E3779B1u) >> (32 - BLOCK_SLOT_BITS)];
    return b.ops == ops && b.epoch == arena_epoch && b.checked == code_write_epoch &&
           (!b.ram || b.marked == executed_map_generation) && !interp_pending_load.pending;
}

// The block a branch remembered for target still is the one block_at would run for it, as a
// plain block: same tag in this arena, its code address that of the layout in force (the one it
// was found right under), its words intact as of the last write that can change code, every
// word in the executed-code map, and no delayed load in flight. What it reads of the block
// changes only when the block is built (which forgets the proof) or towards holding, and every
// change of the rest counts in code_view_serial: once proven, it holds while that count stays.
static BLOCK_INLINE bool succ_link_proven(Block* b) {
    if (b->epoch != arena_epoch || b->checked != code_write_epoch || b->stepped ||
        (b->ram && b->marked != executed_map_generation) || b->layout != code_layout())
        return false;
    b->links_proven = code_view_serial;
    return true;
}

static BLOCK_INLINE bool succ_link_holds(Block* b, uint32_t target) {
    return b != nullptr && b->pc == target && (b->links_proven == code_view_serial || succ_link_proven(b)) &&
           !interp_pending_load.pending;
}

static inline bool run_ends(int32_t r, uint32_t word, uint32_t n, uint32_t max, uint32_t next, uint32_t stop_pc) {
    return r != 0 || interp_bail || (word >> 26) == 0x10 || n >= max || next == stop_pc;
}

}  // namespace interp_blocks_detail

#pragma GCC diagnostic pop
