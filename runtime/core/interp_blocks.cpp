#include "runtime/core/interp_blocks.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The builder decodes four words at a time in vector lanes (x86-64 hosts).
#if defined(__SSE2__) && defined(__x86_64__)
#define BLOCK_VECTOR_BUILD 1
#else
#define BLOCK_VECTOR_BUILD 0
#endif

#include "runtime/core/interp_hooks.h"
#include "platform/env.h"
#include "runtime/core/bus.h"
#include "runtime/core/bus_fast_store.h"
#include "runtime/core/callout.h"
#include "runtime/trace/record_frame.h"
#include "runtime/core/draw_distance.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/icache.h"
#include "runtime/core/interlocks.h"
#include "runtime/core/interp_decode.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/load_delay.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/gte/pgxp.h"

#include "runtime/core/interp_blocks_runner.h"

namespace interp_blocks_detail {
namespace {
EnvSwitch reference_switch{"PSX_INTERP_REFERENCE", EnvRule::Exactly1};
}  // namespace
int8_t reference_state = -1;   // -1: not read from the environment yet
}  // namespace interp_blocks_detail

using namespace interp_blocks_detail;

bool interp_reference_path() {
    if (reference_state < 0) reference_state = env_switch(reference_switch) ? 1 : 0;
    return reference_state != 0;
}

void interp_reference_set(bool on) { reference_state = on ? 1 : 0; }

void interp_reference_from_env() {
    env_switch_forget(reference_switch);
    reference_state = -1;
}

namespace interp_blocks_detail {
namespace {

// Block::lines_stay, worked out from the block's records.
__attribute__((noinline)) int8_t block_lines_stay(const Block& b) {
    if (b.pc >= 0xA0000000u) return 0;   // uncached: every fetch reads the bus, nothing is kept
    for (uint32_t i = 0; i < b.count; ++i)
        if (!holds_line_table.holds[b.ops[i].runner]) return 0;
    return 1;
}

// The call of a JAL (link 4) or JALR (link 5) record d to target as the step makes it, with the
// clock up to date: true when the callee runs in place (the countdown reloaded: the reload asks
// the dispatcher's switches and the self link afresh), else false with the run's result in *rr
// and its next PC in *nx. Out of line: the calls it makes would crowd the branches' registers.
template <bool P, bool W>
__attribute__((noinline)) bool call_in_place(CpuContext* cpu, Countdown& ch, const BlockOp& d, uint32_t link,
                                             uint32_t target, bool stepped_slot, int32_t* rr, uint32_t* nx) {
    ch.flush();
    *nx = d.pc + 4;
    *rr = link == 4 ? interp_jal_call(cpu, d.pc, target, nx) : interp_jalr_call(cpu, d.pc, target, d.rd, nx);
    if (*rr != 1 || cpu->pc != target || interp_bail || (stepped_slot && !variant_ready<P, W>())) return false;
    ch.reload();
    return true;
}

template <bool P, bool W>
__attribute__((noinline, aligned(64))) int32_t run_blocks(CpuContext* cpu, uint32_t pc, uint32_t stop_pc, uint32_t max,
                                             uint32_t* executed, uint32_t* last_word, uint32_t* next,
                                             InterpChain* chain) {
    uint32_t* const r = cpu->gpr;
    // Blocks built before this call may have their lines planned (plan_block_built).
    const uint32_t built_before = build_serial;
    Countdown ch;
    ch.reload();
    // The countdown's room, which every tick counts down, in a register of its own: the
    // countdown's calls get it (ROOM_OUT) and hand it back (ROOM_IN).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    register uint32_t room asm("rbx") = ch.room;
#else
    uint32_t room = ch.room;
#endif
#define ROOM_OUT() (ch.room = room)
#define ROOM_IN() (room = ch.room)
#define WITH_ROOM(...)  \
    do {                \
        ROOM_OUT();     \
        __VA_ARGS__;    \
        ROOM_IN();      \
    } while (0)
    uint32_t n = 0;
    *next = pc;
    // The block whose closing branch the quick chain continued to pc, which remembers the block
    // found there.
    Block* from = nullptr;
    // The handler of the self-held block's first record (ch.self_held), taken when the link was
    // found: records change only when their block is built, which a look-up does, and the
    // look-up forgets the link.
    void* self_first = nullptr;

    static void* const labels[R_COUNT] = {
        &&L_STEP,
        &&L_NOP, &&L_SLL, &&L_SRL, &&L_SRA, &&L_SLLV, &&L_SRLV, &&L_SRAV, &&L_ADDU, &&L_SUBU, &&L_AND,
        &&L_OR, &&L_XOR, &&L_NOR, &&L_SLT, &&L_SLTU, &&L_ADDIU, &&L_SLTI, &&L_SLTIU, &&L_ANDI, &&L_ORI,
        &&L_XORI, &&L_LUI,
        &&L_LW, &&L_LH, &&L_LHU, &&L_LB, &&L_LBU, &&L_SW, &&L_SH, &&L_SB, &&L_KLW,
        &&L_BEQ, &&L_BNE, &&L_BLEZ, &&L_BGTZ, &&L_BLTZ, &&L_BGEZ, &&L_BLTZAL, &&L_BGEZAL, &&L_J, &&L_JR, &&L_JAL, &&L_JALR,
    };
    // The handlers of a planned line: the record's work without its bookkeeping (the line's
    // plan covers only these), with the precision hooks and the widescreen rules in their variants.
    static void* const bare[R_COUNT] = {
        &&plan_fallback,
        &&B_NOP, &&B_SLL, &&B_SRL, &&B_SRA, &&B_SLLV, &&B_SRLV, &&B_SRAV, &&B_ADDU, &&B_SUBU, &&B_AND,
        &&B_OR, &&B_XOR, &&B_NOR, &&B_SLT, &&B_SLTU, &&B_ADDIU, &&B_SLTI, &&B_SLTIU, &&B_ANDI, &&B_ORI,
        &&B_XORI, &&B_LUI,
        &&B_LW, &&B_LH, &&B_LHU, &&plan_fallback, &&plan_fallback, &&B_SW, &&B_SH, &&B_SB, &&plan_fallback,
        // A planned pass ends at its closing branch. No planned line holds a branch
        // (line_plan_work_out), and records change only when their block is built, which
        // clears its lines' plans: only a pass reaches these.
        &&pass_done, &&pass_done, &&pass_done, &&pass_done, &&pass_done, &&pass_done, &&pass_done,
        &&pass_done, &&pass_done, &&pass_done, &&pass_done, &&pass_done,
    };
    // The planned line being run: its plan (null for a planned pass), the scoreboard state it
    // was entered with, and the end of the stretch, which end stands in for while the line runs
    // (its handlers compare with the line's end).
    LinePlan* plan_lp = nullptr;
    uint32_t plan_sb = SB_QUIET;
    const BlockOp* stretch_end = nullptr;
    uintptr_t last_line = 0;   // the last record a line of the stretch may start at

    for (;;) {
        ch.self_held = nullptr;
        Block* const b = block_at(pc);
        if (BLOCK_UNLIKELY(b == nullptr)) {
            WITH_ROOM(ch.flush());
            *executed = n;
            *next = pc;
            return -1;
        }
        if (from != nullptr) {
            from->succ = b;
            from = nullptr;
        }
        uint32_t limit = b->count;
        if (max - n < limit) limit = max - n;
        {
            const uint32_t to_stop = stop_pc - pc;
            if ((to_stop & 3) == 0 && to_stop != 0 && to_stop / 4 < limit) limit = to_stop / 4;
        }

        // Kernel or ROM code with a delayed load, a delayed load in flight, or code not yet in the
        // executed-code map: this stretch runs as steps.
        if (b->stepped) step_memo[step_memo_index(pc)] = pc;
        if (b->stepped || interp_pending_load.pending || !block_marked(*b)) {
            WITH_ROOM(ch.flush());
            uint32_t e = 0, lw = 0, nx = pc;
            const int32_t rr = mips_interp_run(cpu, pc, stop_pc, limit, &e, &lw, &nx);
            n += e;
            if (rr < 0) {
                *executed = n;
                *next = nx;
                return -1;
            }
            if (run_ends(rr, lw, n, max, nx, stop_pc)) {
                *executed = n;
                *last_word = lw;
                *next = nx;
                return rr;
            }
            if (!variant_ready<P, W>()) {
                uint32_t more = 0;
                const int32_t r2 = mips_interp_run(cpu, nx, stop_pc, max - n, &more, last_word, next);
                *executed = n + more;
                return r2;
            }
            WITH_ROOM(ch.reload());
            pc = nx;
            continue;
        }

        // The block's fields as of now: a step below may rebuild its slot for another PC.
        Block* cur = b;
        const BlockOp* ops = b->ops;
        // The end of the stretch in a register too: every handler compares with it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
        register const BlockOp* end asm("r13") = ops + limit;
#else
        const BlockOp* end = ops + limit;
#endif
        uint32_t count = b->count, phys = b->phys, epoch = b->epoch;
        const uint8_t* code = b->code;
        const uint8_t* copy = b->copy;
        bool in_ram = b->ram;
        // The record pointer stays in a register: with the re-entry below, GCC otherwise keeps it
        // on the stack across every handler.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
        register const BlockOp* d asm("r15") = ops;
#else
        const BlockOp* d = ops;
#endif
        ch.ic = ch.ic_block = icache_active != 0;
        uint32_t ram_page = in_ram ? ((phys & ram_mirror_mask) >> 12) : 0xFFFFFFFFu;
        uint64_t live = live_slots(cpu);
        // What the next tick has to do, in a full register: the ticks compile shorter than with
        // a byte.
        uint32_t sb = scoreboard_state(cpu, live);
        uint32_t leave_pc = 0;
        bool taken = false;
        uint32_t link = 0;
        // A branch whose delay slot is a load or a store runs the slot through its handler, with
        // the stretch's end (slot_end, null otherwise) set aside and end just past the slot;
        // btarget holds the branch's target meanwhile.
        const BlockOp* slot_end = nullptr;
        uint32_t btarget = 0;
        // The branch being run and its target (apart from the branch's code only so that the
        // way back from a slot's handler, slot_done, can go on after the slot).
        uint32_t bpc = 0, target = 0;
        bool slot_stepped = false;   // the slot ran as a step (slot_step)

#define FETCH_CHECK(rec)                                                              \
    if (!((rec).flags & F_LINE_HELD) && ch.ic &&                                      \
        BLOCK_UNLIKELY(icache_tags[((rec).pc & 0xFFC) >> 2] != (rec).pc))             \
        room = fetch_miss(cpu, (rec).pc, ch, live, sb, room);
// FETCH_CHECK for the record a handler starts with: a miss at the first word of a cached line
// may start a planned line there. The miss filled the line, so when no plan holds the handler
// runs again from its start, and its check hits.
#define FETCH_CHECK_PLAN(rec)                                                         \
    if (!((rec).flags & F_LINE_HELD) && ch.ic &&                                      \
        BLOCK_UNLIKELY(icache_tags[((rec).pc & 0xFFC) >> 2] != (rec).pc)) {           \
        if ((rec).pc >= 0xA0000000u || ((rec).pc & 0xC) != 0) {                       \
            room = fetch_miss(cpu, (rec).pc, ch, live, sb, room);                     \
        } else {                                                                      \
            room = line_miss(cpu, (rec).pc, ch, live, sb, room);                      \
            goto plan_try;                                                            \
        }                                                                             \
    }
// One cycle through the countdown (Countdown::one on the runner's room).
#define ONE()                                       \
    if (BLOCK_LIKELY(room >= 1)) --room;            \
    else WITH_ROOM(ch.charge_slow(1));
#define TICK(rec)                                   \
    if (BLOCK_LIKELY(sb == SB_QUIET)) {             \
        ONE()                                       \
    } else if (sb == SB_CREDIT) {                   \
        if (credit_tick(cpu, (rec), live)) sb = SB_QUIET; \
    } else if (sb == SB_LOADED) {                   \
        ONE()                                       \
        sb = loaded_retire(cpu, live);              \
    } else if (BLOCK_UNLIKELY(sb == SB_SETTLE)) {   \
        ONE()                                       \
        settle_retire(cpu);                         \
        sb = SB_QUIET;                              \
    } else {                                        \
        WITH_ROOM(sb = full_tick(cpu, (rec), ch, live)); \
    }
// The next record through a handler table, or out at the stretch's end.
#define NEXT_IN(table, out)           \
    do {                              \
        if (++d == end) goto out;     \
        goto* table[d->runner];       \
    } while (0)
#define NEXT() NEXT_IN(labels, done)
#define SIMPLE(k)                                      \
    L_##k:                                             \
    if constexpr (W)                                   \
        if (BLOCK_UNLIKELY(ws_steps<R_##k>(*d))) goto L_STEP; \
    FETCH_CHECK_PLAN(*d)                               \
    TICK(*d)                                           \
    simple<R_##k, P, W>(r, *d, cpu);                   \
    NEXT();

        goto* labels[d->runner];

        SIMPLE(NOP)
        SIMPLE(SLL)
        SIMPLE(SRL)
        SIMPLE(SRA)
        SIMPLE(SLLV)
        SIMPLE(SRLV)
        SIMPLE(SRAV)
        SIMPLE(ADDU)
        SIMPLE(SUBU)
        SIMPLE(AND)
        SIMPLE(OR)
        SIMPLE(XOR)
        SIMPLE(NOR)
        SIMPLE(SLT)
        SIMPLE(SLTU)
        SIMPLE(ADDIU)
        SIMPLE(SLTI)
        SIMPLE(SLTIU)
        SIMPLE(ANDI)
        SIMPLE(ORI)
        SIMPLE(XORI)
        SIMPLE(LUI)

        // ---- Loads from RAM (anything else runs as a step) ----
// The address of a RAM access, aligned for its width; anything else is left to the step.
#define RAM_ACCESS(align)                                                                            \
    const uint32_t addr = r[d->rs] + runner_imm<R_LW>(*d);                                           \
    if (BLOCK_UNLIKELY((addr & (align)) || addr >= 0xC0000000u || (addr & 0x1FFFFFFF) >= GUEST_RAM_CAPACITY)) \
        goto L_STEP;                                                                                 \
    FETCH_CHECK_PLAN(*d)
#define LOAD(align, read, extend, ws_rule)                                                           \
    {                                                                                                \
        RAM_ACCESS(align)                                                                            \
        if (BLOCK_UNLIKELY(bus_read_hooked))                                                         \
            goto L_STEP;                                                                             \
        if (sb == SB_QUIET) {                                                                        \
            room = quiet_load_account(cpu, d->rt, ch, room);                                         \
            sb = SB_LOADED;                                                                          \
        } else if (sb == SB_LOADED) {                                                                \
            room = loaded_load_account(cpu, d->rt, ch, room);                                        \
        } else {                                                                                     \
            WITH_ROOM(fast_load_account(cpu, d->rt, d->rs, ch, live));                               \
            sb = after_load_retire(live);                                                            \
        }                                                                                            \
        const uint32_t v = read(addr);                                                               \
        uint32_t loaded = extend;                                                                    \
        if constexpr (W)                                                                             \
            if (BLOCK_UNLIKELY(ws_site_maybe(d->pc))) loaded = ws_rule(d->pc, loaded);               \
        r[d->rt] = loaded;   /* r0 written back to 0 at once: a store, not a test */                 \
        r[0] = 0;                                                                                    \
        if constexpr (P) pgxp_cpu_load(cpu, d->word, addr, loaded);                                  \
        NEXT();                                                                                      \
    }
#define LOAD_BYTE(extend)                                                                            \
    {                                                                                                \
        RAM_ACCESS(0)                                                                                \
        if (BLOCK_UNLIKELY(poll_proof_cycles != 0 || bus_read_hooked || record_frame_active ||      \
                           dma_depth > 0))                                                           \
            goto L_STEP;                                                                             \
        if (sb == SB_QUIET) {                                                                        \
            WITH_ROOM(quiet_byte_load_account(cpu, d->rt, ch));                                      \
            sb = SB_LOADED;                                                                          \
        } else if (sb == SB_LOADED) {                                                                \
            WITH_ROOM(loaded_byte_load_account(cpu, d->rt, ch));                                     \
        } else {                                                                                     \
            WITH_ROOM(byte_load_account(cpu, d->rt, d->rs, ch, live));                               \
            sb = after_load_retire(live);                                                            \
        }                                                                                            \
        const uint32_t v = guest_ram[addr & ram_mirror_mask];                                        \
        if (d->rt != 0) r[d->rt] = extend;                                                           \
        if constexpr (P) pgxp_cpu_load(cpu, d->word, addr, extend);                                  \
        NEXT();                                                                                      \
    }
    L_LW: LOAD(3, ram_word, v, interp_ws_load_word)
    L_LH: LOAD(1, ram_half, uint32_t(int32_t(int16_t(v))), interp_ws_load_half)
    L_LHU: LOAD(1, ram_half, v, interp_ws_load_half)
    L_LB: LOAD_BYTE(uint32_t(int32_t(int8_t(v))))
    L_LBU: LOAD_BYTE(v & 0xFF)
#undef LOAD_BYTE

        // A word load in kernel RAM or ROM: the register keeps its old value for one more
        // instruction, which runs here when it is a plain one; the value lands at the start of
        // the instruction after it. Anything else goes on as steps.
    L_KLW: {
        if constexpr (P || W) goto L_STEP;
        RAM_ACCESS(3)
        if (BLOCK_UNLIKELY(bus_read_hooked))
            goto L_STEP;
        const uint32_t old = r[d->rt];
        if (sb == SB_QUIET) {
            room = quiet_load_account(cpu, d->rt, ch, room);
            sb = SB_LOADED;
        } else {
            WITH_ROOM(fast_load_account(cpu, d->rt, d->rs, ch, live));
            sb = SB_BUSY;
        }
        const uint32_t v = ram_word(addr);
        if (v == old) NEXT();
        InterpLoadDelaySlot& delayed = interp_pending_load;
        delayed = InterpLoadDelaySlot{d->rt, v, false, true};
        if (++d == end) goto done;
        if (!simple_runner(d->runner)) goto L_STEP;
        FETCH_CHECK(*d)
        TICK(*d)
        delayed.aged = true;
        if (d->dest == delayed.reg) delayed = InterpLoadDelaySlot{};   // its own write wins
        simple_any<P>(r, *d, cpu);
        if (++d == end) goto done;
        if (delayed.pending) {
            r[delayed.reg] = delayed.value;
            delayed = InterpLoadDelaySlot{};
        }
        goto* labels[d->runner];
    }
#undef LOAD

        // ---- Stores to RAM; one that lands in this block's page leaves the block ----
#define STORE(width, align, write, type)                                                             \
    {                                                                                                \
        RAM_ACCESS(align)                                                                            \
        TICK(*d)                                                                                     \
        last_store_pc = d->pc;                                                                       \
        const uint32_t value = r[d->rt];                                                             \
        if (!ram_store_plain<width>(cpu, addr, value, ch)) {                                         \
            WITH_ROOM(ch.flush(); cpu->write(addr, type(value)); ch.reload());                      \
        }                                                                                            \
        if constexpr (P) pgxp_cpu_store(cpu, d->word, addr, (width) == 4 ? value : value & ((1u << (8 * (width))) - 1)); \
        if (BLOCK_UNLIKELY(((addr & ram_mirror_mask) >> 12) == ram_page)) {                          \
            leave_pc = d->pc + 4;                                                                    \
            goto leave;                                                                              \
        }                                                                                            \
        NEXT();                                                                                      \
    }
    L_SW: STORE(4, 3, write32, uint32_t)
    L_SH:
        if constexpr (W)
            if (BLOCK_UNLIKELY(ws_steps<R_SH>(*d))) goto L_STEP;
        STORE(2, 1, write16, uint16_t)
    L_SB: STORE(1, 0, write8, uint8_t)
#undef STORE
#undef RAM_ACCESS

        // ---- Branches with a plain delay slot ----
    L_BEQ: FETCH_CHECK(*d) TICK(*d) taken = r[d->rs] == r[d->rt]; link = 0; goto branch;
    L_BNE: FETCH_CHECK(*d) TICK(*d) taken = r[d->rs] != r[d->rt]; link = 0; goto branch;
    L_BLEZ: FETCH_CHECK(*d) TICK(*d) taken = int32_t(r[d->rs]) <= 0; link = 0; goto branch;
    L_BGTZ: FETCH_CHECK(*d) TICK(*d) taken = int32_t(r[d->rs]) > 0; link = 0; goto branch;
    L_BLTZ: FETCH_CHECK(*d) TICK(*d) taken = int32_t(r[d->rs]) < 0; link = 0; goto branch;
    L_BGEZ: FETCH_CHECK(*d) TICK(*d) taken = int32_t(r[d->rs]) >= 0; link = 0; goto branch;
    L_BLTZAL: FETCH_CHECK(*d) TICK(*d) taken = int32_t(r[d->rs]) < 0; link = 1; goto branch;
    L_BGEZAL: FETCH_CHECK(*d) TICK(*d) taken = int32_t(r[d->rs]) >= 0; link = 1; goto branch;
    L_J: FETCH_CHECK(*d) TICK(*d) taken = true; link = 2; goto branch;
    L_JR:
        if (BLOCK_UNLIKELY(r[d->rs] & 3)) goto L_STEP;
        FETCH_CHECK(*d)
        TICK(*d)
        taken = true;
        link = 3;
        goto branch;
        // Calls: the link written and the delay slot run here, then the call's own rules
        // (interp_jal_call / interp_jalr_call) decide whether the callee runs in place, which
        // the block follows as a jump. The precision variant steps them.
    L_JAL:
        if constexpr (P) goto L_STEP;
        FETCH_CHECK(*d)
        TICK(*d)
        taken = true;
        link = 4;
        goto branch;
    L_JALR:
        if constexpr (P) goto L_STEP;
        if (BLOCK_UNLIKELY(r[d->rs] & 3)) goto L_STEP;
        FETCH_CHECK(*d)
        TICK(*d)
        taken = true;
        link = 5;
        goto branch;

    branch: {
        // The step's widescreen rule of a conditional branch, on the register as it tested it.
        if constexpr (W)
            if (link < 2 && BLOCK_UNLIKELY(ws_site_maybe(d->pc) || (ws_site_filter.auto_screen_x && d->op == OP_BLTZ)))
                taken = interp_ws_branch(d->pc, d->word, r[d->rs], taken);
        bpc = d->pc;
        if (link == 2 || link == 4) target = ((bpc + 4) & 0xF0000000u) | (runner_imm<R_J>(*d) << 2);
        else if (link == 3 || link == 5) target = r[d->rs];
        else target = taken ? bpc + 4 + (runner_imm<R_BEQ>(*d) << 2) : bpc + 8;
        if (link == 1 || link == 4) r[31] = bpc + 8;
        else if (link == 5) {
            r[d->rd] = bpc + 8;
            r[0] = 0;
        }
        {
            // The delay slot (always the next record of a plain branch). A load or a store runs
            // through its own handler, which ends at the slot's end (slot_done).
            const BlockOp& s = d[1];
            if (BLOCK_UNLIKELY(d->flags & F_SLOT_MEMORY) || (W && BLOCK_UNLIKELY(ws_steps_any(s)))) {
                btarget = target;
                slot_end = end;
                ++d;
                end = d + 1;
                goto* labels[d->runner];
            }
            FETCH_CHECK(s)
            TICK(s)
            simple_any<P, W>(r, s, cpu);
        }
    slot_ran:
        // A call whose rules come to a plain jump (interp_call_is_jump) goes on as one; any
        // other goes through the rules.
        if (BLOCK_UNLIKELY(link >= 4) &&
            (BLOCK_UNLIKELY(slot_stepped) ||
             !interp_call_is_jump(bpc, target, link == 4 ? 31 : d->rd, link == 5, cur->call_memo))) {
            // A callee that does not run in place (a host call, a call out) ends the run as a
            // stepped call does.
            const bool stepped_slot = slot_stepped;
            slot_stepped = false;
            int32_t rr;
            uint32_t nx;
            bool in_place;
            WITH_ROOM(in_place = call_in_place<P, W>(cpu, ch, *d, link, target, stepped_slot, &rr, &nx));
            if (!in_place) {
                dirty_counters.dirty_ram_insns += 1;   // the delay slot
                *executed = n + uint32_t(d - ops) + 1;
                *last_word = d->word;
                *next = nx;
                return rr;
            }
        } else if (BLOCK_UNLIKELY(slot_stepped)) {
            slot_stepped = false;
            if (interp_bail || !variant_ready<P, W>()) {
                // A bail in the stepped slot, or hooks it switched on: the branch ends the run
                // as the step ends it.
                cpu->pc = target;
                dirty_counters.dirty_ram_insns += 1;
                *executed = n + uint32_t(d - ops) + 1;
                *last_word = d->word;
                *next = bpc + 4;
                return 1;
            }
        }
        // A branch back to the start of the block the runner re-entered through its self link
        // (self_held): the quick chain's answer that is fixed for this target was found when the
        // link was (a target that is not the stop PC nor folded into the first 64 KiB, the
        // dispatcher's switches asked), and its last pass left the dispatcher's PC, page memo
        // and next PC at this target, n at 0. Only the count, the idle checks left and the clock
        // are asked again; cpu->pc already holds the target (every way into the block since the
        // link was found is a branch to its start, and only branches write it). The branch is
        // the block's second to last record.
        if (target == ops->pc && ch.self_held == ops) {
            const uint32_t ran = count - 1;
            const uint64_t counted = chain->n + ran;
            const uint64_t guard = chain->guard;
            if (ch.idle_checks != 0 && (counted & 0xFFF) != 0 && counted < guard) {
                // The target's physical address is the block's (phys).
                const bool unmoved = phys == ch.check_pc &&
                                     psx_cycle_count + deferred_cycles + (ch.top - room) == ch.check_cycle;
                dirty_counters.dirty_ram_insns += ran + 1;   // the run and its delay slot
                chain->n = counted;
                if (!unmoved) {
                    irq_branch_check_idle();
                    --ch.idle_checks;
                }
                max = chain->max = uint32_t(guard - counted);
                // No delayed load is in flight: a kernel word load's lands before the record
                // after the next one, and a branch is never that next one (it steps instead).
                // The stretch is the whole block (limit == count): the self link held with it,
                // and a chained entry into the self-held block with a shorter stretch forgets
                // the link.
                if (BLOCK_LIKELY(max >= count)) {
                    // The pass that ends here ran every record from the block's first, and no
                    // call came (self_held outlived it): none of its handlers moves the tags
                    // (lines_stay), so it left every word of the block in the cache, hit or
                    // filled, and each tag the next pass checks would be a hit (ic_self).
                    ch.ic = ch.ic_self;
                    d = ops;
                    goto* self_first;
                }
                ROOM_OUT();
                goto chained;
            }
        }
        cpu->pc = target;
        dirty_counters.dirty_ram_insns += 1;
        uint32_t ran;   // assigned apart: the fast path above goes on past it to chained
        ran = n + uint32_t(d - ops) + 1;
        ROOM_OUT();   // the quick chain reads the charges counted
        if (target != stop_pc && quick_chain(chain, cpu, ch, target, ran)) {
            pc = target;
            max = chain->max;
            n = 0;
            *next = pc;
            // Back to this block's start with the same bounds (the whole block) and cache switch:
            // on from its first record, the scoreboard as the runner left it. Out of line, so
            // that the handlers keep their layout.
            if (BLOCK_UNLIKELY(target == ops->pc) && limit == count && max >= count &&
                (ch.self_held == ops ||
                 (ch.ic_block == (icache_active != 0) && self_link_holds(target, ops) &&
                  (ch.self_held = ops, self_first = labels[ops->runner], true))) &&
                !interp_pending_load.pending) {
                // The tag checks on: the pass that ends here may have started after a call.
                ch.ic = ch.ic_block;
                if (BLOCK_UNLIKELY(cur->lines_stay < 0) && cur->ops == ops) cur->lines_stay = block_lines_stay(*cur);
                ch.ic_self = cur->ops == ops && cur->lines_stay > 0 ? false : ch.ic_block;
                // The passes of a block every fetch of which hits may run planned.
                if (!ch.ic_self && cur->ops == ops && cur->pass_state != PLAN_NEVER) self_first = &&self_pass;
                d = ops;
                goto* labels[d->runner];
            }
        chained:
            // On to the block this exit went to last time, when it still holds: its bounds
            // and fields, the scoreboard as the runner left it.
            if (succ_link_holds(cur->succ, target)) [[likely]] {
                Block* const nb = cur->succ;
                limit = nb->count;
                if (max < limit) limit = max;
                const uint32_t to_stop = stop_pc - target;
                if ((to_stop & 3) == 0 && to_stop / 4 < limit) limit = to_stop / 4;
                // The self link's fast path runs only whole blocks.
                if (BLOCK_UNLIKELY(limit != nb->count)) ch.self_held = nullptr;
                cur = nb;
                ops = nb->ops;
                end = ops + limit;
                count = nb->count;
                phys = nb->phys;
                epoch = nb->epoch;
                code = nb->code;
                copy = nb->copy;
                in_ram = nb->ram;
                ch.ic = ch.ic_block = icache_active != 0;
                ram_page = nb->page;   // under the layout the link held with
                d = ops;
                goto* labels[d->runner];
            }
            from = cur;
            continue;
        }
        WITH_ROOM(ch.flush());
        if (chain != nullptr) {
            // The dispatcher's work between two runs, then on from where it leaves the PC.
            if (!chain->next(chain, ran, d->word, bpc + 4)) return INTERP_CHAIN_ENDED;
            pc = chain->pc;
            max = chain->max;
            n = 0;
            *next = pc;
            if ((reference_state != 0 && interp_reference_path()) || !variant_ready<P, W>())
                return mips_interp_run(cpu, pc, stop_pc, max, executed, last_word, next);
            WITH_ROOM(ch.reload());
            continue;
        }
        *executed = ran;
        *last_word = d->word;
        *next = bpc + 4;
        return 1;
    }

        // ---- Everything else: the interpreter's own step ----
    L_STEP: {
        if (BLOCK_UNLIKELY(slot_end != nullptr)) goto slot_step;
        WITH_ROOM(ch.flush());
        uint32_t nx = d->pc + 4;
        const uint32_t word = d->word;
        const int32_t rr = mips_interp_step(cpu, d->pc, word, &nx);
        const uint32_t ran = n + uint32_t(d - ops) + 1;
        if (run_ends(rr, word, ran, max, nx, stop_pc)) {
            *executed = ran;
            *last_word = word;
            *next = nx;
            return rr;
        }
        if (BLOCK_UNLIKELY(!(variant_ready<P, W>()))) {
            uint32_t more = 0;
            const int32_t r2 = mips_interp_run(cpu, nx, stop_pc, max - ran, &more, last_word, next);
            *executed = ran + more;
            return r2;
        }
        WITH_ROOM(ch.reload());
        // Stay in the block while the step changed neither the flow, the code nor the map.
        if (nx == d->pc + 4 && d + 1 != end && epoch == arena_epoch &&
            words_match(copy, uint32_t(d - ops) + 1, count, code) && (!in_ram || marks_intact(phys, count))) {
            ++d;
            live = live_slots(cpu);
            sb = scoreboard_state(cpu, live);
            if (interp_pending_load.pending) goto L_STEP;
            goto* labels[d->runner];
        }
        n = ran;
        pc = nx;
        continue;
    }

        // ---- A planned line (line_plan_work_out) ----
        // d is the first record of a line whose word has just missed: the fill left the whole
        // line in the cache, so every fetch of it hits.
        // A line whose plan is not known yet is worked out only in a block built before this
        // call: code that runs once pays for no plan but those the line memo gave its build.
    plan_try:
        plan_lp = &line_plans[d - arena];
        if (plan_lp->state == PLAN_UNKNOWN && int32_t(built_before - cur->serial) <= 0) goto* labels[d->runner];
        stretch_end = end;
        last_line = reinterpret_cast<uintptr_t>(end) - 4 * sizeof(BlockOp);
        // d's line, with end the stretch's (stretch_end).
    plan_enter: {
        if (sb > SB_SETTLE || reinterpret_cast<uintptr_t>(d) > last_line)   // neither quiet nor settle
            goto* labels[d->runner];
        uint32_t state = plan_lp->state;
        if (BLOCK_UNLIKELY(state < PLAN_READY)) {
            if (state == PLAN_UNKNOWN && int32_t(built_before - cur->serial) > 0) {
                line_plan_work_out(*plan_lp, d);
                state = plan_lp->state;
            }
            if (state < PLAN_READY) goto* labels[d->runner];
        }
        const uint32_t cycles = state - PLAN_READY;
        // Every charge of the line only defers: none reaches the deadline.
        if (room < cycles) goto* labels[d->runner];
        plan_sb = sb;
        end = d + 4;
        room -= cycles;
        goto* bare[d->runner];
    }
#define BARE_NEXT() NEXT_IN(bare, plan_done)
#define BARE(k)                                        \
    B_##k:                                             \
    if constexpr (W)                                   \
        if (BLOCK_UNLIKELY(ws_steps<R_##k>(*d))) goto plan_fallback; \
    simple<R_##k, P, W>(r, *d, cpu);                   \
    BARE_NEXT();

        BARE(NOP)
        BARE(SLL)
        BARE(SRL)
        BARE(SRA)
        BARE(SLLV)
        BARE(SRLV)
        BARE(SRAV)
        BARE(ADDU)
        BARE(SUBU)
        BARE(AND)
        BARE(OR)
        BARE(XOR)
        BARE(NOR)
        BARE(SLT)
        BARE(SLTU)
        BARE(ADDIU)
        BARE(SLTI)
        BARE(SLTIU)
        BARE(ANDI)
        BARE(ORI)
        BARE(XORI)
        BARE(LUI)
#undef BARE
// The checks of RAM_ACCESS and LOAD or STORE that would leave the plain path, the line's plan
// given up at this record instead.
#define BARE_ACCESS(align)                                                                           \
    const uint32_t addr = r[d->rs] + runner_imm<R_LW>(*d);                                           \
    if (BLOCK_UNLIKELY((addr & (align)) || addr >= 0xC0000000u || (addr & 0x1FFFFFFF) >= GUEST_RAM_CAPACITY)) \
        goto plan_fallback;
#define BARE_LOAD(align, read, extend, ws_rule)                                                      \
    {                                                                                                \
        BARE_ACCESS(align)                                                                           \
        if (BLOCK_UNLIKELY(bus_read_hooked))                                                         \
            goto plan_fallback;                                                                      \
        const uint32_t v = read(addr);                                                               \
        uint32_t loaded = extend;                                                                    \
        if constexpr (W)                                                                             \
            if (BLOCK_UNLIKELY(ws_site_maybe(d->pc))) loaded = ws_rule(d->pc, loaded);               \
        r[d->rt] = loaded;                                                                           \
        r[0] = 0;                                                                                    \
        if constexpr (P) pgxp_cpu_load(cpu, d->word, addr, loaded);                                  \
        BARE_NEXT();                                                                                 \
    }
    B_LW: BARE_LOAD(3, ram_word, v, interp_ws_load_word)
    B_LH: BARE_LOAD(1, ram_half, uint32_t(int32_t(int16_t(v))), interp_ws_load_half)
    B_LHU: BARE_LOAD(1, ram_half, v, interp_ws_load_half)
#undef BARE_LOAD
#define BARE_STORE(width, align)                                                                     \
    {                                                                                                \
        BARE_ACCESS(align)                                                                           \
        if (BLOCK_UNLIKELY(((addr & ram_mirror_mask) >> 12) == ram_page)) goto plan_fallback;        \
        last_store_pc = d->pc;                                                                       \
        const uint32_t value = r[d->rt];                                                             \
        if (!ram_store_plain<width>(cpu, addr, value, ch)) goto plan_fallback;                       \
        if constexpr (P) pgxp_cpu_store(cpu, d->word, addr, (width) == 4 ? value : value & ((1u << (8 * (width))) - 1)); \
        BARE_NEXT();                                                                                 \
    }
    B_SW: BARE_STORE(4, 3)
    B_SH:
        if constexpr (W)
            if (BLOCK_UNLIKELY(ws_steps<R_SH>(*d))) goto plan_fallback;
        BARE_STORE(2, 1)
    B_SB: BARE_STORE(1, 0)
#undef BARE_STORE
#undef BARE_ACCESS
#undef BARE_NEXT

        // The line ran: its scoreboard at once, then on to the next line, planned again when
        // its first word misses.
    plan_done:
        end = stretch_end;
        // The cache switch is on: the line was entered at a miss, and a reload since (the only
        // thing that sets ch.ic in a planned line) sets it to the block's, which was on then.
        if (d != end && icache_tags[(d->pc & 0xFFC) >> 2] != d->pc) {
            // The next line's first word misses: the scoreboard as the miss leaves it, the line
            // filled (all four words, from the first: cached code), its cost charged; then
            // the next line, planned again.
            plan_commit(cpu, plan_sb, plan_lp->exit, true, live, sb);
            line_fill(d->pc);
            room = ch.charge_fetch(7, room);
            plan_lp += 4;
            goto plan_enter;
        }
        plan_commit(cpu, plan_sb, plan_lp->exit, false, live, sb);
        if (d == end) goto done;
        goto* labels[d->runner];

        // A record the plan cannot run as it is: the records before it get their bookkeeping,
        // and this one runs through its own handler.
    plan_fallback: {
        if (plan_lp == nullptr) {
            // A planned pass: the stretch's end stayed.
            const uint64_t left = plan_replay(cpu, ops, d, ch, live, plan_sb, room + cur->pass_cycles);
            room = uint32_t(left);
            sb = uint32_t(left >> 32);
            goto* labels[d->runner];
        }
        const BlockOp* const head = end - 4;
        end = stretch_end;
        const uint64_t left =
            plan_replay(cpu, head, d, ch, live, plan_sb, room + uint32_t(plan_lp->state - PLAN_READY));
        room = uint32_t(left);
        sb = uint32_t(left >> 32);
        goto* labels[d->runner];
    }

        // A pass through the self-held block (cur) from its self link with the tag checks off
        // (every fetch hits) and a quiet or settling scoreboard: its records up to the closing
        // branch and the branch's tick cost the same cycles and leave the same scoreboard every
        // time (pass_plan_work_out), so they run as a planned line does, ended by the branch,
        // which goes on from after its tick.
    self_pass:
        if (ch.ic || sb > SB_SETTLE) goto* labels[d->runner];
        if (BLOCK_UNLIKELY(cur->pass_state != PLAN_READY)) {
            if (cur->pass_state == PLAN_UNKNOWN) pass_plan_work_out(*cur);
            if (cur->pass_state != PLAN_READY) {
                self_first = labels[d->runner];
                goto* self_first;
            }
        }
        // Every charge of the pass only defers: none reaches the deadline.
        if (room < cur->pass_cycles) goto* labels[d->runner];
        plan_sb = sb;
        plan_lp = nullptr;
        room -= cur->pass_cycles;
        goto* bare[d->runner];
    pass_done: {
        plan_commit(cpu, plan_sb, cur->pass_exit, false, live, sb);
        // The branch after its tick, which the plan charged.
        static void* const after_tick[R_J - R_BEQ + 1] = {
            &&T_BEQ, &&T_BNE, &&T_BLEZ, &&T_BGTZ, &&T_BLTZ, &&T_BGEZ, &&T_BLTZAL, &&T_BGEZAL, &&T_J,
        };
        goto* after_tick[d->runner - R_BEQ];
    }
        // The branch handlers from after their tick.
    T_BEQ: taken = r[d->rs] == r[d->rt]; link = 0; goto branch;
    T_BNE: taken = r[d->rs] != r[d->rt]; link = 0; goto branch;
    T_BLEZ: taken = int32_t(r[d->rs]) <= 0; link = 0; goto branch;
    T_BGTZ: taken = int32_t(r[d->rs]) > 0; link = 0; goto branch;
    T_BLTZ: taken = int32_t(r[d->rs]) < 0; link = 0; goto branch;
    T_BGEZ: taken = int32_t(r[d->rs]) >= 0; link = 0; goto branch;
    T_BLTZAL: taken = int32_t(r[d->rs]) < 0; link = 1; goto branch;
    T_BGEZAL: taken = int32_t(r[d->rs]) >= 0; link = 1; goto branch;
    T_J: taken = true; link = 2; goto branch;

        // A delay slot that is a load or a store (d) has run: the stretch's end back, and on
        // with the branch.
    slot_done:
        --d;
        end = slot_end;
        slot_end = nullptr;
        bpc = d->pc;
        target = btarget;
        goto slot_ran;
        // A slot its handler leaves to the step (an address error, an address outside RAM, a switch a charge
        // turned on): stepped as the delay slot of its branch, as the step runs it, the branch's
        // own fetch and tick done.
    slot_step: {
        WITH_ROOM(ch.flush());
        const int32_t took = interp_step_delay_slot(cpu, d[-1].pc, d->word);
        --d;
        end = slot_end;
        slot_end = nullptr;
        if (took) {
            // The slot's exception or system call left the PC: the branch does not.
            dirty_counters.dirty_ram_insns += 1;
            *executed = n + uint32_t(d - ops) + 1;
            *last_word = d->word;
            *next = d->pc + 4;
            return 1;
        }
        WITH_ROOM(ch.reload());
        live = live_slots(cpu);
        sb = scoreboard_state(cpu, live);
        slot_stepped = true;
        bpc = d->pc;
        target = btarget;
        goto slot_ran;
    }

    leave: {
        if (BLOCK_UNLIKELY(slot_end != nullptr)) goto slot_done;   // on to the branch's target
        const uint32_t ran = n + uint32_t(d - ops) + 1;
        if (ran >= max || leave_pc == stop_pc) {
            WITH_ROOM(ch.flush());
            *executed = ran;
            *last_word = d->word;
            *next = leave_pc;
            return 0;
        }
        n = ran;
        pc = leave_pc;
        continue;
    }

    done: {
        if (BLOCK_UNLIKELY(slot_end != nullptr)) {
            --d;
            goto slot_done;
        }
        const BlockOp& last = end[-1];
        n += limit;
        const uint32_t nx = last.pc + 4;
        if (n >= max || nx == stop_pc) {
            WITH_ROOM(ch.flush());
            *executed = n;
            *last_word = last.word;
            *next = nx;
            return 0;
        }
        pc = nx;
    }
#undef SIMPLE
#undef NEXT
#undef NEXT_IN
#undef ONE
#undef TICK
#undef FETCH_CHECK
#undef WITH_ROOM
#undef ROOM_IN
#undef ROOM_OUT
    }
}

}  // namespace
}  // namespace interp_blocks_detail

int32_t interp_block_run(CpuContext* cpu, uint32_t pc, uint32_t stop_pc, uint32_t max, uint32_t* executed,
                         uint32_t* last_word, uint32_t* next, InterpChain* chain) {
    // The step path without the runner's set-up: the reference, a stepped block, hooks on.
    if ((reference_state != 0 && interp_reference_path()) || step_memo[step_memo_index(pc)] == pc || !plain_ready())
        return mips_interp_run(cpu, pc, stop_pc, max, executed, last_word, next);
    // The variant the hooks in effect take, chosen here once per run (variant_ready).
    const uint32_t hooks = interp_hook_mask;
    if (hooks & INTERP_HOOK_WIDESCREEN) {
        ws_site_filter_refresh();
        if (hooks & INTERP_HOOK_PGXP) return run_blocks<true, true>(cpu, pc, stop_pc, max, executed, last_word, next, chain);
        return run_blocks<false, true>(cpu, pc, stop_pc, max, executed, last_word, next, chain);
    }
    if (hooks & INTERP_HOOK_PGXP) return run_blocks<true, false>(cpu, pc, stop_pc, max, executed, last_word, next, chain);
    return run_blocks<false, false>(cpu, pc, stop_pc, max, executed, last_word, next, chain);
}
