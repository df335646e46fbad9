/*
 * Runs guest MIPS code one instruction at a time. A word comes from RAM or BIOS ROM, is decoded
 * through a per-PC cache and goes to step_body, which sets *next and returns 0, or returns
 * non-zero when control left through cpu->pc or the interpreter gave up. A branch runs its delay
 * slot inside its own step by entering mips_interp_step again. The delayed load, the branch being
 * served, the hook mask and the bail record are globals that live between steps, so a caller must
 * look at interp_bail as well as at the return value.
 */
#include "runtime/core/interpreter.h"

#include <cstring>

#include "runtime/core/interp_hooks.h"
#include "runtime/core/auto_recognition.h"
#include "runtime/core/bus.h"
#include "runtime/core/callout.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/draw_distance.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/icache.h"
#include "runtime/core/interlocks.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/interp_decode.h"
#include "runtime/core/interp_ws_rules.h"
#include "runtime/core/load_delay.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen_sites.h"

#if defined(__GNUC__)
#define INTERP_LIKELY(x) __builtin_expect(!!(x), 1)
#define INTERP_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define INTERP_COLD __attribute__((cold, noinline))
#define INTERP_INLINE_DECL inline __attribute__((always_inline))
#else
#define INTERP_INLINE_DECL inline
#define INTERP_LIKELY(x) (x)
#define INTERP_UNLIKELY(x) (x)
#define INTERP_COLD
#endif

bool interp_bail = false;
uint32_t interp_hook_mask = 0;
// The single load whose register write is held back. A new entry starts with aged false; the
// following step ages it and the one after commits it.
InterpLoadDelaySlot interp_pending_load{};
uint32_t bail_pc = 0;
uint32_t bail_insn = 0;
const char* bail_reason = nullptr;

// An entry covers 32 words (128 bytes), so 65536 entries span 8 MB; the page map spans the same 8
// MB with one bit per 4 KB page.
uint32_t executed_word_bitmap[65536];
uint32_t executed_page_bitmap[64];
uint32_t executed_map_generation = 1;

namespace {

// ---- Decoded instructions ----
//
// Every instruction word is decoded once into an operation number, its register fields, its
// immediate in the form the operation uses and the register mask of the load-interlock step.
// The decode is cached per PC and checked against the word, so code that changes is simply
// decoded again.

constexpr uint32_t DECODE_SLOTS = 1u << 16;
Decoded decode_cache[DECODE_SLOTS];
// Slots filled since the last flush, one bit each: a flush clears only those.
alignas(64) uint64_t decode_filled[DECODE_SLOTS / 64];

// Direct-mapped by word address: PCs 256 KB apart share a slot, as 0x80010000 and 0x80050000 do
// (both slot 0x4000), so pc is compared as well as word. The reference points into the cache and
// holds good only until another PC of that slot is decoded.
inline const Decoded& decoded(uint32_t pc, uint32_t word) {
    const uint32_t slot = (pc >> 2) & (DECODE_SLOTS - 1);
    Decoded& d = decode_cache[slot];
    if (INTERP_UNLIKELY(d.pc != pc || d.word != word)) {
        interp_decode(d, pc, word);
        // The flush visits only slots with this bit; a record filled without it would outlive the
        // flush.
        decode_filled[slot >> 6] |= uint64_t(1) << (slot & 63);
    }
    return d;
}

// A zeroed record would match PC 0 with word 0 although it was not decoded, hence the odd start
// value.
struct DecodeCacheInit {
    DecodeCacheInit() {
        for (Decoded& d : decode_cache) d.pc = 1;   // no aligned PC matches
        interp_decode_cache_flush();
    }
} decode_cache_init;

// ---- State between instructions ----

uint32_t branch_delay_pc = 0;         // branch whose delay slot is executing
// These bits stay on whatever PGXP and the widescreen sites answer, until the next
// interp_hooks_force or interp_reset.
uint32_t hook_force = 0;

// The per-instruction load-interlock step (load_delay_tick) with the registers to clear taken
// from the decode: the same scoreboard result, without walking the mask bit by bit.
INTERP_INLINE_DECL void interlock_tick(CpuContext* cpu, const Decoded& d) {
    // Either one credit of the register at the cursor is used up or the instruction costs a cycle.
    uint8_t* const ld = cpu->load_delay;
    uint8_t& credit = ld[cpu->load_delay_cursor];
    if (credit != 0) --credit;
    else charge_cycles(1);
    // Clearing follows the spending: when the cursor's register is one of these four, its credit
    // has still paid for this instruction.
    ld[d.clear[0]] = 0;
    ld[d.clear[1]] = 0;
    ld[d.clear[2]] = 0;
    ld[d.clear[3]] = 0;
    load_delay_retire_pending(cpu);
}

inline bool pgxp_on() { return interp_hook_mask & INTERP_HOOK_PGXP; }
inline bool ws_on() { return interp_hook_mask & INTERP_HOOK_WIDESCREEN; }

// Bits above the low half are dropped before extension: 0x12348000 gives 0xFFFF8000.
inline uint32_t sx16(uint32_t v) { return uint32_t(int32_t(int16_t(v & 0xFFFF))); }
inline uint32_t sx8(uint32_t v) { return uint32_t(int32_t(int8_t(v & 0xFF))); }

#if defined(__GNUC__)
#define INTERP_INLINE inline __attribute__((always_inline))
#else
#define INTERP_INLINE inline
#endif

// Gives false, with *word untouched, for an unaligned PC, for 0xC0000000 and above, and for
// anything outside RAM and BIOS ROM. Masking with 0x1FFFFFFF drops the segment, so 0x80001000 and
// 0xA0001000 read the same word.
INTERP_INLINE bool fetch_inline(uint32_t pc, uint32_t* word) {
    if ((pc & 3) || pc >= 0xC0000000u) return false;
    uint32_t phys = pc & 0x1FFFFFFF;
    if (INTERP_LIKELY(phys < GUEST_RAM_CAPACITY)) {
        *word = mem_read_le32(guest_ram + (phys & ram_mirror_mask));
        return true;
    }
    // Matches 0x1FC00000 to 0x1FC7FFFF, a 512 KB window.
    if ((phys & 0x1FF80000) == 0x1FC00000) {
        *word = mem_read_le32(bios_rom + (phys & (BIOS_ROM_SIZE - 1)));
        return true;
    }
    return false;
}


// Records where and why the interpreter stopped, and returns 1 so that the step ends. cpu->pc is
// left as it was, and a later bail overwrites the record. Only interp_bail tells this 1 from that
// of a normal jump.
INTERP_COLD int32_t bail(uint32_t pc, uint32_t word, const char* reason) {
    interp_bail = true;
    bail_pc = pc;
    bail_insn = word;
    bail_reason = reason;
    dirty_counters.dirty_ram_aborts += 1;
    return 1;
}

// The console's address error: code 4 (load, fetch) or 5 (store). In a branch delay slot EPC
// names the branch and CAUSE.BD is set, so that returning to EPC runs the branch again.
INTERP_COLD int32_t address_error(CpuContext* cpu, uint32_t pc, uint32_t bad, uint32_t code) {
    uint32_t& cause = cpu->cop0[COP0_CAUSE];
    uint32_t& sr = cpu->cop0[COP0_SR];
    cpu->cop0[COP0_BADVADDR] = bad;
    // Clears BD (bit 31) and the code field (bits 2 to 6) and keeps the rest; a store error then
    // puts 5 << 2 = 0x14 in the field.
    cause = (cause & 0x7FFFFF83u) | (code << 2);
    // A non-zero branch_delay_pc is not enough: the failing instruction must also be the word
    // right after that branch.
    if (branch_delay_pc != 0 && pc == branch_delay_pc + 4) {
        cpu->cop0[COP0_EPC] = branch_delay_pc;
        cause |= 0x80000000u;
    } else {
        cpu->cop0[COP0_EPC] = pc;
    }
    // Pushes the mode stack: the two lower pairs move up by two bits and the current pair becomes
    // 0, kernel mode with interrupts off. Low bits 0x01 become 0x04; OP_RFE undoes this.
    sr = (sr & ~0x3Fu) | ((sr & 0xF) << 2);
    // SR bit 22 (BEV) selects the exception vector in ROM instead of the one in RAM.
    cpu->pc = (sr & (1u << 22)) ? 0xBFC00180 : 0x80000080;
    return 1;
}

// Goes by the encoding alone. Under opcode 0 only functions 8 and 9 (JR, JALR) count, so SYSCALL
// and BREAK are let into a delay slot.
inline bool is_control_transfer(uint32_t w) {
    uint32_t op = w >> 26;
    if (op >= 1 && op <= 7) return true;   // REGIMM, J, JAL, BEQ, BNE, BLEZ, BGTZ
    return op == 0 && ((w & 0x3F) == 0x08 || (w & 0x3F) == 0x09);
}

// Runs the delay slot of the branch at branch_pc. Returns 1 when the slot instruction took
// control itself (an exception or a system call that left a PC); the branch then must not
// overwrite cpu.pc. A bail is reported through interp_bail and returns 0.
int32_t run_delay_slot(CpuContext* cpu, uint32_t branch_pc) {
    uint32_t dpc = branch_pc + 4;
    uint32_t w;
    if (INTERP_UNLIKELY(!fetch_inline(dpc, &w))) {
        bail(dpc, 0xFFFFFFFF, "fetch outside memory");
        return 0;
    }
    if (INTERP_UNLIKELY(is_control_transfer(w))) {
        bail(dpc, w, "control-transfer in delay slot");
        return 0;
    }
    const int32_t took = interp_step_delay_slot(cpu, branch_pc, w);
    // The slot runs within its branch's step, so mips_interp_run counts the pair as one
    // instruction; the slot is added here.
    dirty_counters.dirty_ram_insns += 1;
    return took;
}

// ---- Widescreen overrides (only while the site hooks are on) ----

INTERP_COLD uint32_t ws_slti(CpuContext* cpu, uint32_t pc, const Decoded& d, uint32_t rsv, uint32_t v) {
    SiteResult out{};
    int32_t simm = int32_t(d.imm);
    // The first rule that matches decides. The cone and cull rules work from the plain result v,
    // while the later ones compare rsv again with a widened bound. Without a match v passes
    // through.
    if (ws_aspect_cone_site(cpu->gpr, pc, d.word, int32_t(v), &out)) return uint32_t(out.value);
    if (ws_cull_keep(pc, d.word, int32_t(v), &out)) return uint32_t(out.value);
    if (ws_is_depth_site(pc)) return int32_t(rsv) < ws_widen_by_aspect(simm) ? 1 : 0;
    if (ws_is_slti_lower_site(pc)) return ws_slti_lower_widened(int32_t(rsv), d.word) ? 1 : 0;
    // The block verdict is asked only when the automatic rule is on and the immediate has passed
    // as a screen width.
    if (ws_is_slti_site(pc) ||
        (ws_auto_screen_x() && ws_is_screen_w_imm(int32_t(d.word & 0xFFFF)) && auto_screen_block_verdict(pc)))
        return ws_slti_widened(int32_t(rsv), simm) ? 1 : 0;
    return v;
}

INTERP_COLD uint32_t ws_sltiu(uint32_t pc, const Decoded& d, uint32_t rsv, uint32_t v) {
    SiteResult out{};
    int32_t simm = int32_t(d.imm);
    if (ws_cull_keep(pc, d.word, int32_t(v), &out)) return uint32_t(out.value);
    // The compare stays unsigned, unlike the depth rule of ws_slti: an rsv of 0xFFFFFFFF counts as
    // a huge number here, not as -1.
    if (ws_is_depth_site(pc)) return rsv < uint32_t(ws_widen_by_aspect(simm)) ? 1 : 0;
    if (ws_is_vxrange_site(pc)) return ws_vxrange_widened(int32_t(rsv), d.word) ? 1 : 0;
    // The bound grows by two margins: an immediate of 320 with a margin of 40 lets values below
    // 400 pass. The bias sites in ws_addi shift a value by one margin.
    if (ws_is_range_site(pc)) return rsv < uint32_t(simm + 2 * ws_activation_margin()) ? 1 : 0;
    if (ws_auto_screen_x() && ws_is_screen_w_imm(int32_t(d.word & 0xFFFF)) && auto_screen_block_verdict(pc))
        return ws_sltiu_screen_widened(int32_t(rsv), simm) ? 1 : 0;
    return v;
}

// Serves SLT and SLTU. The bound is in a register here, so the scale rule gets both operands; the
// cone rule is asked for the signed form only.
INTERP_COLD uint32_t ws_slt(CpuContext* cpu, uint32_t pc, const Decoded& d, uint32_t rsv, uint32_t rtv,
                            uint32_t v, bool is_signed) {
    SiteResult out{};
    if (ws_cull_scale_compare(pc, d.word, rsv, rtv, &out)) return uint32_t(out.value);
    if (is_signed && ws_aspect_cone_site(cpu->gpr, pc, d.word, int32_t(v), &out)) return uint32_t(out.value);
    if (ws_cull_keep(pc, d.word, int32_t(v), &out)) return uint32_t(out.value);
    return v;
}

INTERP_COLD uint32_t ws_addi(uint32_t pc, const Decoded& d, uint32_t rsv) {
    SiteResult out{};
    // At an angle site out.value takes the place of the immediate and is still added to rsv. The
    // x-bound rule below gives a constant without rsv, which is why it asks for rs = 0.
    if (ws_cull_angle_site(pc, d.word, &out)) return rsv + uint32_t(out.value);
    if (!(d.flags & F_ADD_FORM) && d.rs == 0 && d.rt != 0 && ws_is_signed_x_bound_site(pc, d.word))
        return uint32_t(ws_push_screen_edge(int32_t(d.imm)));
    if (ws_is_bias_lower_site(pc)) return rsv + d.imm - uint32_t(ws_activation_margin());
    if (ws_is_bias_site(pc)) return rsv + d.imm + uint32_t(ws_activation_margin());
    return rsv + d.imm;
}

// Works in three stages whose order matters. BLTZ and BGEZ sites first decide again from rsv, a
// keep site may then cancel the branch, and the last rules receive the outcome so far. Operations
// named in neither switch see only the keep rule.
INTERP_COLD bool ws_branch(uint32_t pc, const Decoded& d, uint32_t rsv, bool taken) {
    switch (d.op) {
    case OP_BLTZ:
        if (ws_is_bltz_site(pc) || (ws_auto_screen_x() && auto_screen_branch_verdict(pc)))
            taken = ws_bltz_widened(int32_t(rsv));
        break;
    case OP_BGEZ:
        if (ws_is_bgez_site(pc)) taken = ws_bgez_widened(int32_t(rsv));
        break;
    default: break;
    }
    // This can only turn taken into not taken, and only with a positive margin.
    if (taken && ws_is_branch_keep_site(pc) && ws_x_margin() > 0) taken = false;
    switch (d.op) {
    case OP_BNE: taken = ws_masked_reject_taken(pc, d.word, rsv, taken); break;
    case OP_BLEZ: case OP_BGTZ: case OP_BLTZ: case OP_BGEZ: case OP_BLTZAL: case OP_BGEZAL:
        taken = ws_nclip_branch(pc, d.word, rsv, taken);
        break;
    default: break;
    }
    return taken;
}

// The kinds of site are tried in this order and the first match decides. Only the value bound for
// the register changes, not the memory it came from.
INTERP_COLD uint32_t ws_load_word(uint32_t pc, uint32_t v) {
    if (ws_is_local_viewport_width_site(pc)) return uint32_t(ws_scale_local_viewport_width(int32_t(v)));
    if (ws_is_plane_nx_site(pc)) return uint32_t(ws_squash_plane_nx(int32_t(v)));
    if (ws_is_xclip_load_site(pc)) return uint32_t(ws_unclip_x_bound(int32_t(v)));
    if (ws_is_clip_edge_x_load_site(pc)) return uint32_t(ws_widen_clip_edge(int32_t(v), ws_clip_edge_width()));
    return v;
}

// v is already extended by the LH or LHU, so its sign depends on the instruction: halfword 0xFFF0
// arrives as -16 from LH and as 65520 from LHU.
INTERP_COLD uint32_t ws_load_half(uint32_t pc, uint32_t v) {
    if (ws_is_clip_edge_x_load_site(pc)) return uint32_t(ws_widen_clip_edge(int32_t(v), ws_clip_edge_width()));
    return v;
}

// ---- Operations with more steps than fit inline ----

// MTC0/CTC0: CAUSE takes only its software-interrupt bits; a software interrupt that becomes
// deliverable is taken at once.
INTERP_COLD int32_t cop0_write(CpuContext* cpu, uint32_t pc, uint32_t rd, uint32_t value) {
    if (rd == COP0_CAUSE) cpu->cop0[COP0_CAUSE] = (cpu->cop0[COP0_CAUSE] & ~0x300u) | (value & 0x300);
    else cpu->cop0[rd] = value;
    // Only SR and CAUSE can make a software interrupt deliverable; writes to the other registers
    // end here.
    if (rd != COP0_SR && rd != COP0_CAUSE) return 0;
    uint32_t sr = cpu->cop0[COP0_SR];
    // Needs a bit that is both pending and unmasked, and SR bit 0. CAUSE 0x100 with SR 0x101 goes
    // on; with SR 0x100 the interrupt stays pending.
    if ((cpu->cop0[COP0_CAUSE] & sr & 0x300) == 0 || (sr & 1) == 0) return 0;
    uint32_t resume = pc + 4;
    dirty_safe_resume_pc = resume;
    // cpu->pc starts at the resume address, so a different value after the check shows that
    // control went elsewhere. The step then returns 1 and the caller follows cpu->pc.
    cpu->pc = resume;
    check_interrupts_core(cpu);
    dirty_safe_resume_pc = 0;
    return cpu->pc != resume ? 1 : 0;
}

// The CPU does not trap here but leaves fixed results, and in C++ both a zero divisor and
// 0x80000000 / -1 are undefined, so these cases are taken out first. Otherwise the quotient is cut
// toward zero: -7 / 2 gives lo = -3 and hi = -1.
void divide(CpuContext* cpu, uint32_t a, uint32_t b, bool is_signed) {
    if (is_signed) {
        if (b == 0) {
            cpu->lo = int32_t(a) >= 0 ? 0xFFFFFFFFu : 1u;
            cpu->hi = a;
        } else if (a == 0x80000000u && b == 0xFFFFFFFFu) {
            cpu->lo = 0x80000000u;
            cpu->hi = 0;
        } else {
            cpu->lo = uint32_t(int32_t(a) / int32_t(b));
            cpu->hi = uint32_t(int32_t(a) % int32_t(b));
        }
    } else if (b == 0) {
        cpu->lo = 0xFFFFFFFFu;
        cpu->hi = a;
    } else {
        cpu->lo = a / b;
        cpu->hi = a % b;
    }
}

}  // namespace

// ---- The widescreen rules, for the blocks' widescreen variant ----

namespace {
// Decodes into a local record and not through decode_cache, so calls from the blocks neither fill
// nor replace slots.
inline Decoded decode_of(uint32_t pc, uint32_t word) {
    Decoded d;
    interp_decode(d, pc, word);
    return d;
}
}  // namespace

// Any operation other than SLTI is treated as SLTIU, so callers may pass only those two.
uint32_t interp_ws_compare_imm(CpuContext* cpu, uint32_t pc, uint32_t word, uint32_t rsv, uint32_t v) {
    const Decoded d = decode_of(pc, word);
    return d.op == OP_SLTI ? ws_slti(cpu, pc, d, rsv, v) : ws_sltiu(pc, d, rsv, v);
}

// The decoded operation decides only whether the signed-only rule is asked; v must already be the
// plain result.
uint32_t interp_ws_compare(CpuContext* cpu, uint32_t pc, uint32_t word, uint32_t rsv, uint32_t rtv, uint32_t v) {
    const Decoded d = decode_of(pc, word);
    return ws_slt(cpu, pc, d, rsv, rtv, v, d.op == OP_SLT);
}

uint32_t interp_ws_add_imm(uint32_t pc, uint32_t word, uint32_t rsv) { return ws_addi(pc, decode_of(pc, word), rsv); }

bool interp_ws_branch(uint32_t pc, uint32_t word, uint32_t rsv, bool taken) {
    return ws_branch(pc, decode_of(pc, word), rsv, taken);
}

uint32_t interp_ws_load_word(uint32_t pc, uint32_t v) { return ws_load_word(pc, v); }
uint32_t interp_ws_load_half(uint32_t pc, uint32_t v) { return ws_load_half(pc, v); }

// Each arm mirrors the condition under which step_body applies a rule with no interp_ws_ function
// of its own. The two must change together, or a block would give the plain result where the step
// gives another.
bool interp_ws_stepped(uint32_t pc, uint32_t word) {
    const Decoded d = decode_of(pc, word);
    switch (d.op) {
    case OP_ADDU: case OP_OR: case OP_ADDIU: return ws_auto_backdrop_active();
    case OP_SUBU: return d.rs == 0 && ws_is_negsub_site(pc);
    case OP_ORI: return d.rs == 0 && d.rt != 0 && ws_is_signed_x_bound_site(pc, word);
    case OP_LUI: return ws_is_signed_x_bound_site(pc, word);
    case OP_SH: return ws_is_backdrop_x_site(pc);
    default: return false;
    }
}

// ---- Public operations ----


bool interp_fetch(uint32_t pc, uint32_t* word) { return fetch_inline(pc, word); }

// An unaligned pc reads the word that contains it. 0xFFFFFFFF stands for a failed fetch but may
// also be real memory content; insn_plausible refuses it either way.
uint32_t interp_fetch_word(uint32_t pc) {
    uint32_t w;
    return interp_fetch(pc & ~3u, &w) ? w : 0xFFFFFFFFu;
}

// Judges the encoding only. COP0 and COP2 words (0x10, 0x12) pass whatever their sub-operation, so
// a plausible word may still end in a bail when stepped.
bool insn_plausible(uint32_t word) {
    if (word == 0xFFFFFFFFu || word == 0xFFFFFFFDu) return false;
    uint32_t op = word >> 26;
    switch (op) {
    case 0x00: {
        uint32_t fn = word & 0x3F;
        // Functions 0x0C and 0x0D are SYSCALL and BREAK, accepted whatever special_use answers.
        return interp_decode_detail::special_use(fn) != 0 || fn == 0x0C || fn == 0x0D;
    }
    case 0x01: {
        uint32_t rt = (word >> 16) & 31;
        // These rt values are BLTZ, BGEZ, BLTZAL and BGEZAL.
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09:
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x12:
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x28:
    case 0x29: case 0x2A: case 0x2B: case 0x2E: case 0x30: case 0x32: case 0x38: case 0x3A:
        return true;
    default:
        return false;
    }
}

// step_body raises the address error for an odd address before calling, and passes the base
// register's bit (1 << rs) as mask.
uint32_t interp_load_u16(CpuContext* cpu, uint32_t address, uint32_t rt, uint32_t mask) {
    return gen_read16_fast(cpu, address, uint8_t(rt), mask);
}

// step_body passes aligned addresses only: LW has been checked, and LWL and LWR clear the low two
// bits.
uint32_t interp_load_u32(CpuContext* cpu, uint32_t address, uint32_t rt, uint32_t mask) {
    return gen_read32_fast(cpu, address, uint8_t(rt), mask);
}

// May be called with nothing pending: it then only sets gpr[0] to 0 and resets the slot.
void load_delay_commit(CpuContext* cpu) {
    if (interp_pending_load.pending && interp_pending_load.reg != 0) cpu->gpr[interp_pending_load.reg] = interp_pending_load.value;
    cpu->gpr[0] = 0;
    interp_pending_load = InterpLoadDelaySlot{};
}

// Drops the delayed load for good; its register keeps the value it shows now.
void load_delay_clear() { interp_pending_load = InterpLoadDelaySlot{}; }

// Copies the slot and leaves it pending. A caller that wants other code to start without the load
// must also call load_delay_clear. A null pointer is ignored, here and in the restore.
void load_delay_save(InterpLoadDelaySlot* out) {
    if (out) *out = interp_pending_load;
}

void load_delay_restore(const InterpLoadDelaySlot* in) {
    if (in) interp_pending_load = *in;
}

bool load_delay_is_pending() { return interp_pending_load.pending; }

uint32_t interp_branch_delay_pc() { return branch_delay_pc; }

// Replaces the forced bits and does not add to them, so a mask of 0 ends the forcing.
void interp_hooks_force(uint32_t mask) {
    hook_force = mask;
    interp_hooks_refresh();
}

// Steps read only the stored mask. After PGXP or the widescreen sites go on or off, the change
// reaches them only once this has run.
void interp_hooks_refresh() {
    interp_hook_mask = hook_force | (pgxp_active() ? uint32_t(INTERP_HOOK_PGXP) : 0u) |
                (ws_interp_sites_any() ? uint32_t(INTERP_HOOK_WIDESCREEN) : 0u);
}

uint32_t interp_hooks_current() { return interp_hook_mask; }

void interp_decode_cache_flush() {
    // Most of the map is empty (the blocks run most code): sixteen words tested at once.
    constexpr uint32_t GROUP = 16;
    // 1024 words make 64 groups of 16; a size that left a remainder would let the last group read
    // past the array.
    static_assert(DECODE_SLOTS / 64 % GROUP == 0);
    for (uint32_t g = 0; g < DECODE_SLOTS / 64; g += GROUP) {
        uint64_t any = 0;
        for (uint32_t w = g; w < g + GROUP; ++w) any |= decode_filled[w];
        if (any == 0) continue;
        for (uint32_t w = g; w < g + GROUP; ++w) {
            // m &= m - 1 drops the lowest set bit, so only filled slots are visited: bit 3 of word
            // 2 is slot 2 * 64 + 3 = 131.
            for (uint64_t m = decode_filled[w]; m != 0; m &= m - 1) {
                Decoded& d = decode_cache[w * 64 + uint32_t(__builtin_ctzll(m))];
                d.pc = 1;   // no aligned PC matches
                d.word = 0;
            }
            decode_filled[w] = 0;
        }
    }
    // Done even when no slot was filled, since blocks can exist without any record in this cache.
    interp_blocks_flush();
}


void interp_reset() {
    interp_bail = false;
    bail_pc = 0;
    bail_insn = 0;
    bail_reason = nullptr;
    interp_pending_load = InterpLoadDelaySlot{};
    branch_delay_pc = 0;
    std::memset(executed_word_bitmap, 0, sizeof executed_word_bitmap);
    std::memset(executed_page_bitmap, 0, sizeof executed_page_bitmap);
    executed_map_generation_bump();
    interp_decode_cache_flush();
    // Must come before the refresh, which would otherwise put the old forced bits back into the
    // mask.
    hook_force = 0;
    interp_hooks_refresh();
}

// pc is the slot's own address, and the branch is taken to be the word before it. The result is
// dropped, so a caller learns of a bail or a change of control only from interp_bail and cpu->pc.
void interp_delay_slot(CpuContext* cpu, uint32_t pc) { run_delay_slot(cpu, pc - 4); }

// Names the branch while its slot runs, so that address_error can point EPC at it. The former
// value is put back afterwards, because steps can be nested.
int32_t interp_step_delay_slot(CpuContext* cpu, uint32_t branch_pc, uint32_t word) {
    const uint32_t saved = branch_delay_pc;
    branch_delay_pc = branch_pc;
    uint32_t ignored;
    const int32_t r = mips_interp_step(cpu, branch_pc + 4, word, &ignored);
    branch_delay_pc = saved;
    // A bail also makes the step return non-zero, but it left no PC to follow, so it is reported
    // as 0.
    return (r != 0 && !interp_bail) ? 1 : 0;
}

namespace {

// Runs one instruction; 0 means go on at *next. The order of the stages is part of the result: the
// delayed load is settled before hooks and operands see the registers, and the interlock step
// precedes the operation.
INTERP_INLINE int32_t step_body(CpuContext* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
    uint32_t* const r = cpu->gpr;
    const Decoded& d = decoded(pc, word);

    // 1. The delayed load of the previous instruction becomes visible one instruction later; an
    //    LWL/LWR of the same register merges with the loaded value.
    //    An instruction that writes the register itself wins over the load: the loaded value is
    //    dropped once the write is certain (at once, or after a load or JALR passed its checks).
    bool overwrites_load = false;
    if (INTERP_UNLIKELY(interp_pending_load.pending)) {
        // With a kernel LW of v0 at A, the instruction at A+4 ages the entry and still reads the
        // old v0, and the one at A+8 commits it and reads the new. The masked test below matches
        // opcodes 0x22 and 0x26, LWL and LWR, which need the loaded value at once.
        if (interp_pending_load.aged) load_delay_commit(cpu);
        else if ((word & 0xEC000000u) == 0x88000000u && d.rt == interp_pending_load.reg) load_delay_commit(cpu);
        else {
            interp_pending_load.aged = true;
            if (d.dest != 0 && d.dest == interp_pending_load.reg) {
                if ((d.flags & F_LOAD) || d.op == OP_JALR) overwrites_load = true;
                else load_delay_clear();
            }
        }
    }
    // 2. Mod instruction-word hooks.
    if (INTERP_UNLIKELY(mod_word_hooks_registered) && pc < 0xC0000000u) mod_word_hooks_dispatch(cpu, pc, word);
    // 3. Loads in kernel RAM and BIOS ROM are delayed by one instruction.
    const bool kernel_load = (d.flags & F_LOAD) && d.rt != 0 && in_kernel_or_rom(pc);
    // Taken after the commit and the word hooks, so a delayed load later puts back a value that
    // includes their changes.
    const uint32_t old_rt = r[d.rt];
    // 4. Draw-distance clamp.
    if (INTERP_UNLIKELY(draw_distance_active)) draw_distance_apply(cpu, pc, word);
    // 5. Executed-code map.
    {
        // PC 0x80010084 gives entry 0x201, bit 1. The page bit is set only when a word bit is new,
        // so the two maps must be cleared together, as interp_reset does; otherwise pages already
        // seen would stay unmarked.
        uint32_t phys = pc & 0x1FFFFFFF;
        if (phys < guest_ram_size) {
            uint32_t& w = executed_word_bitmap[phys >> 7];
            uint32_t bit = 1u << ((pc >> 2) & 31);
            if (INTERP_UNLIKELY(!(w & bit))) {
                w |= bit;
                executed_page_bitmap[phys >> 17] |= 1u << ((pc >> 12) & 31);
            }
        }
    }
    // 6. Next PC; COP0 reads see the register before this instruction's interlock step.
    *next = pc + 4;
    const uint32_t cop0_value = d.op == OP_MFC0 ? cpu->cop0[d.rd] : 0;
    // 7. Instruction cache.
    if (INTERP_LIKELY(lockstep_stepping == 0)) {
        // A negative state sends each fetch to the hook, 0 skips the cache altogether, and a
        // positive one calls icache_fetch only on a tag miss.
        int ic = icache_active_state();
        if (INTERP_UNLIKELY(ic < 0)) icache_fetch_hook(cpu, pc);
        else if (ic != 0 && !icache_tag_hit(pc)) icache_fetch(cpu, pc);
    }
    // 8. Load-interlock step (loads do theirs inside the load).
    if (!(d.flags & F_LOAD)) interlock_tick(cpu, d);
    // 9. Automatic backdrop recognition of ADDU, OR, ADDI, ADDIU.
    if (INTERP_UNLIKELY(ws_on()) && (d.op == OP_ADDU || d.op == OP_OR || d.op == OP_ADDIU) &&
        ws_auto_backdrop_active() && auto_backdrop_step(cpu, pc, word)) {
        // The recogniser's answer replaces the operation. *next already holds pc + 4, and none of
        // these operations is a load, so the steps at the end have nothing to do.
        r[0] = 0;
        return 0;
    }

    // Copied once, so an instruction that overwrites its own source, such as addu v0, v0, v1,
    // still reports the old operands to PGXP.
    const uint32_t rs = r[d.rs], rt = r[d.rt];
    int32_t result = 0;

    switch (d.op) {
    case OP_NOP:
    case OP_SPECIAL_NOP:
        break;

    // ---- ALU, register forms ----
#define ALU_RD(expr, a, b)                                                        \
    {                                                                             \
        uint32_t v_ = (expr);                                                     \
        if (d.rd != 0) {                                                          \
            r[d.rd] = v_;                                                         \
            if (pgxp_on()) pgxp_cpu_alu(cpu, word, v_, (a), (b));                 \
        }                                                                         \
        break;                                                                    \
    }
    // A result for register 0 is dropped together with its PGXP report. Shifts by register use the
    // low five bits of rs: a count of 33 shifts by 1.
    case OP_SLL: ALU_RD(rt << d.sa, rt, d.sa)
    case OP_SRL: ALU_RD(rt >> d.sa, rt, d.sa)
    case OP_SRA: ALU_RD(uint32_t(int32_t(rt) >> d.sa), rt, d.sa)
    case OP_SLLV: ALU_RD(rt << (rs & 31), rt, rs)
    case OP_SRLV: ALU_RD(rt >> (rs & 31), rt, rs)
    case OP_SRAV: ALU_RD(uint32_t(int32_t(rt) >> (rs & 31)), rt, rs)
    case OP_ADDU: ALU_RD(rs + rt, rs, rt)
    case OP_AND: ALU_RD(rs & rt, rs, rt)
    case OP_OR: ALU_RD(rs | rt, rs, rt)
    case OP_XOR: ALU_RD(rs ^ rt, rs, rt)
    case OP_NOR: ALU_RD(~(rs | rt), rs, rt)
    case OP_SUBU: {
        uint32_t v = rs - rt;
        // The margin is added before negation: rt = 160 with a margin of 53 gives -213 instead of
        // -160.
        if (INTERP_UNLIKELY(ws_on()) && d.rs == 0 && ws_is_negsub_site(pc)) v = 0u - (rt + uint32_t(ws_x_margin()));
        if (d.rd != 0) {
            r[d.rd] = v;
            if (pgxp_on()) pgxp_cpu_alu(cpu, word, v, rs, rt);
        }
        break;
    }
    case OP_SLT:
    case OP_SLTU: {
        bool is_signed = d.op == OP_SLT;
        uint32_t v = is_signed ? (int32_t(rs) < int32_t(rt)) : (rs < rt);
        if (INTERP_UNLIKELY(ws_on())) v = ws_slt(cpu, pc, d, rs, rt, v, is_signed);
        if (d.rd != 0) {
            r[d.rd] = v;
            if (pgxp_on()) pgxp_cpu_alu(cpu, word, v, 0, 0);
        }
        break;
    }
#undef ALU_RD

    // ---- HI/LO ----
    case OP_MFHI:
    case OP_MFLO: {
        // MULT and DIV store HI and LO at once and pass on only a latency, so the interlock here
        // concerns cycles and not the value.
        hilo_interlock(cpu);
        uint32_t v = d.op == OP_MFHI ? cpu->hi : cpu->lo;
        if (d.rd != 0) {
            r[d.rd] = v;
            if (pgxp_on()) pgxp_cpu_alu(cpu, word, v, v, 0);
        }
        break;
    }
    case OP_MTHI:
        cpu->hi = rs;
        if (pgxp_on()) pgxp_cpu_alu(cpu, word, rs, rs, 0);
        break;
    case OP_MTLO:
        cpu->lo = rs;
        if (pgxp_on()) pgxp_cpu_alu(cpu, word, rs, rs, 0);
        break;
    case OP_MULT:
    case OP_MULTU: {
        // Both operands are widened before the product so that no bits are lost. 0xFFFFFFFF times
        // 2 has lo = 0xFFFFFFFE either way, but hi is 0xFFFFFFFF for MULT and 1 for MULTU.
        uint64_t p = d.op == OP_MULT ? uint64_t(int64_t(int32_t(rs)) * int64_t(int32_t(rt)))
                                     : uint64_t(rs) * uint64_t(rt);
        cpu->hi = uint32_t(p >> 32);
        cpu->lo = uint32_t(p);
        if (pgxp_on()) pgxp_cpu_muldiv(cpu, word, cpu->hi, cpu->lo, rs, rt);
        // The latency depends on rs alone, so swapping the operands can change the timing but not
        // the product.
        muldiv_issue(cpu, d.op == OP_MULT ? mult_latency_signed(int32_t(rs)) : mult_latency_unsigned(rs));
        break;
    }
    case OP_DIV:
    case OP_DIVU:
        divide(cpu, rs, rt, d.op == OP_DIV);
        if (pgxp_on()) pgxp_cpu_muldiv(cpu, word, cpu->hi, cpu->lo, rs, rt);
        muldiv_issue(cpu, DIV_LATENCY);
        break;

    // ---- ALU, immediate forms ----
    case OP_ADDIU: {
        // ws_addi returns the same wrapping sum when no site matches.
        uint32_t v = INTERP_UNLIKELY(ws_on()) ? ws_addi(pc, d, rs) : rs + d.imm;
        if (d.rt != 0) {
            r[d.rt] = v;
            if (pgxp_on()) pgxp_cpu_alu(cpu, word, v, rs, d.imm);
        }
        break;
    }
    case OP_SLTI:
    case OP_SLTIU: {
        uint32_t v = d.op == OP_SLTI ? (int32_t(rs) < int32_t(d.imm)) : (rs < d.imm);
        if (INTERP_UNLIKELY(ws_on())) v = d.op == OP_SLTI ? ws_slti(cpu, pc, d, rs, v) : ws_sltiu(pc, d, rs, v);
        if (d.rt != 0) {
            r[d.rt] = v;
            if (pgxp_on()) pgxp_cpu_alu(cpu, word, v, 0, 0);
        }
        break;
    }
    case OP_ANDI:
    case OP_XORI: {
        uint32_t v = d.op == OP_ANDI ? (rs & d.imm) : (rs ^ d.imm);
        if (d.rt != 0) {
            r[d.rt] = v;
            if (pgxp_on()) pgxp_cpu_alu(cpu, word, v, rs, d.imm);
        }
        break;
    }
    case OP_ORI: {
        uint32_t v = rs | d.imm;
        // ORI extends its constant with zeros, but a bound at such a site is read as signed:
        // 0xFF60 is taken as -160.
        if (INTERP_UNLIKELY(ws_on()) && d.rs == 0 && d.rt != 0 && ws_is_signed_x_bound_site(pc, word))
            v = uint32_t(ws_push_screen_edge(int32_t(int16_t(d.imm))));
        if (d.rt != 0) {
            r[d.rt] = v;
            if (pgxp_on()) pgxp_cpu_alu(cpu, word, v, rs, d.imm);
        }
        break;
    }
    case OP_LUI: {
        uint32_t v = d.imm;
        if (INTERP_UNLIKELY(ws_on()) && ws_is_signed_x_bound_site(pc, word)) v = ws_widen_screen_constant(v);
        if (d.rt != 0) {
            r[d.rt] = v;
            if (pgxp_on()) pgxp_cpu_alu(cpu, word, v, 0, 0);
        }
        break;
    }

    // ---- Loads ----
    case OP_LB:
    case OP_LBU: {
        uint32_t addr = rs + d.imm;
        // Loads skipped interlock_tick above, so the access itself gets what the interlock needs:
        // rt and a mask with the base register's bit.
        uint32_t v = guest_load_u8(cpu, addr, d.rt, 1u << d.rs);
        v = d.op == OP_LB ? sx8(v) : (v & 0xFF);
        if (d.rt != 0) r[d.rt] = v;
        if (pgxp_on()) pgxp_cpu_load(cpu, word, addr, v);
        break;
    }
    case OP_LH:
    case OP_LHU: {
        uint32_t addr = rs + d.imm;
        // Raised before anything is written, so rt and a delayed load to the same register stay as
        // they were.
        if (INTERP_UNLIKELY(addr & 1)) return address_error(cpu, pc, addr, 4);
        uint32_t v = interp_load_u16(cpu, addr, d.rt, 1u << d.rs);
        v = d.op == OP_LH ? sx16(v) : (v & 0xFFFF);
        if (INTERP_UNLIKELY(ws_on())) v = ws_load_half(pc, v);
        if (d.rt != 0) r[d.rt] = v;
        if (pgxp_on()) pgxp_cpu_load(cpu, word, addr, v);
        break;
    }
    case OP_LW: {
        uint32_t addr = rs + d.imm;
        if (INTERP_UNLIKELY(addr & 3)) return address_error(cpu, pc, addr, 4);
        uint32_t v = interp_load_u32(cpu, addr, d.rt, 1u << d.rs);
        if (INTERP_UNLIKELY(ws_on())) v = ws_load_word(pc, v);
        if (d.rt != 0) r[d.rt] = v;
        if (pgxp_on()) pgxp_cpu_load(cpu, word, addr, v);
        break;
    }
    case OP_LWL:
    case OP_LWR: {
        uint32_t addr = rs + d.imm;
        // Only the aligned word is read, so LWL and LWR accept any address.
        uint32_t w = interp_load_u32(cpu, addr & ~3u, d.rt, 1u << d.rs);
        uint32_t old = r[d.rt];   // a delayed load of rt was committed before this instruction
        uint32_t sh = (addr & 3) * 8;
        uint32_t v;
        // With w = 0x44332211, old = 0xAABBCCDD and addr & 3 = 1, sh is 8: LWL gives 0x2211CCDD
        // and LWR gives 0xAA443322.
        if (d.op == OP_LWL) v = sh == 24 ? w : (old & (0x00FFFFFFu >> sh)) | (w << (24 - sh));
        else v = sh == 0 ? w : (old & ~(0xFFFFFFFFu >> sh)) | (w >> sh);
        if (d.rt != 0) r[d.rt] = v;
        if (pgxp_on()) pgxp_cpu_load(cpu, word, addr, v);
        break;
    }

    // ---- Stores ----
    case OP_SB: {
        uint32_t addr = rs + d.imm;
        // Set before the write, so that whatever the write sets off already sees this store's PC.
        last_store_pc = pc;
        cpu->write8(addr, uint8_t(rt));
        if (pgxp_on()) pgxp_cpu_store(cpu, word, addr, rt & 0xFF);
        break;
    }
    case OP_SH: {
        uint32_t addr = rs + d.imm;
        // Checked before last_store_pc is set, so a refused store changes neither it nor memory.
        if (INTERP_UNLIKELY(addr & 1)) return address_error(cpu, pc, addr, 5);
        uint32_t v = rt & 0xFFFF;
        if (INTERP_UNLIKELY(ws_on()) && ws_is_backdrop_x_site(pc))
            v = uint32_t(ws_remap_screen_x(int32_t(int16_t(v)))) & 0xFFFF;
        last_store_pc = pc;
        cpu->write16(addr, uint16_t(v));
        if (pgxp_on()) pgxp_cpu_store(cpu, word, addr, v & 0xFFFF);
        break;
    }
    case OP_SW: {
        uint32_t addr = rs + d.imm;
        if (INTERP_UNLIKELY(addr & 3)) return address_error(cpu, pc, addr, 5);
        last_store_pc = pc;
        cpu->write32(addr, rt);
        if (pgxp_on()) pgxp_cpu_store(cpu, word, addr, rt);
        break;
    }
    case OP_SWL:
    case OP_SWR: {
        uint32_t addr = rs + d.imm;
        uint32_t sh = (addr & 3) * 8;
        last_store_pc = pc;
        // A partial store becomes a read and a write of the whole aligned word, both through the
        // normal access functions.
        uint32_t m = cpu->read32(addr & ~3u);
        uint32_t v;
        // With m = 0x44332211, rt = 0xAABBCCDD and addr & 3 = 1, sh is 8: SWL writes 0x4433AABB
        // and SWR writes 0xBBCCDD11.
        if (d.op == OP_SWL) v = sh == 24 ? rt : (m & (0xFFFFFF00u << sh)) | (rt >> (24 - sh));
        else v = sh == 0 ? rt : (m & ~(0xFFFFFFFFu << sh)) | (rt << sh);
        cpu->write32(addr & ~3u, v);
        if (pgxp_on()) pgxp_cpu_store(cpu, word, addr, rt);
        break;
    }

    // ---- Coprocessor 0 ----
    case OP_MFC0:
        if (d.rt != 0) r[d.rt] = cop0_value;
        // Recorded after this instruction's own interlock step, so the step of a later instruction
        // is the first to meet it.
        cpu->pending_load_reg = d.rt;
        cpu->pending_load_latency = 0;
        if (pgxp_on()) pgxp_cpu_alu(cpu, word, cop0_value, 0, 0);
        break;
    case OP_MTC0:
        // Becomes 1 when the write let a software interrupt in; cpu->pc then holds the place to go
        // on.
        result = cop0_write(cpu, pc, d.rd, rt);
        break;
    case OP_RFE: {
        uint32_t& sr = cpu->cop0[COP0_SR];
        // Pops the mode stack: bits 2 to 5 move down to 0 to 3, while bits 4 and 5 keep their
        // value. Low bits 0x04 become 0x01.
        sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
        exception_note_rfe();
        break;
    }

    // ---- Coprocessor 2 ----
    case OP_MFC2:
    case OP_CFC2: {
        // Every GTE register transfer settles the interlock before it touches the register; the
        // two that fill a CPU register pass rt along.
        gte_interlock_load(cpu, d.rt);
        uint32_t v = d.op == OP_MFC2 ? gte_read_data(cpu, d.rd) : gte_read_control(cpu, d.rd);
        if (d.rt != 0) r[d.rt] = v;
        if (pgxp_on()) pgxp_cop2_transfer(cpu, word, v, 0);
        break;
    }
    case OP_MTC2:
    case OP_CTC2:
        gte_interlock(cpu);
        if (d.op == OP_MTC2) gte_write_data(cpu, d.rd, rt);
        else gte_write_control(cpu, d.rd, rt);
        if (pgxp_on()) pgxp_cop2_transfer(cpu, word, rt, 0);
        break;
    case OP_GTE_CMD:
        gte_execute(cpu, word & 0x1FFFFFF);
        break;
    case OP_LWC2: {
        uint32_t addr = rs + d.imm;
        gte_interlock(cpu);
        uint32_t v = guest_load_u32_lwc2(cpu, addr);
        gte_write_data(cpu, d.rt, v);
        if (pgxp_on()) pgxp_cop2_transfer(cpu, word, v, addr);
        break;
    }
    case OP_SWC2: {
        uint32_t addr = rs + d.imm;
        gte_interlock(cpu);
        last_store_pc = pc;
        uint32_t v = gte_read_data(cpu, d.rt);
        cpu->write32(addr, v);
        if (pgxp_on()) {
            pgxp_swc2_store(addr, d.rt);
            pgxp_cop2_transfer(cpu, word, v, addr);
        }
        break;
    }

    // ---- Branches ----
    case OP_BEQ: case OP_BNE: case OP_BLEZ: case OP_BGTZ:
    case OP_BLTZ: case OP_BGEZ: case OP_BLTZAL: case OP_BGEZAL: {
        bool taken;
        switch (d.op) {
        case OP_BEQ: taken = rs == rt; break;
        case OP_BNE: taken = rs != rt; break;
        case OP_BLEZ: taken = int32_t(rs) <= 0; break;
        case OP_BGTZ: taken = int32_t(rs) > 0; break;
        case OP_BLTZ: case OP_BLTZAL: taken = int32_t(rs) < 0; break;
        default: taken = int32_t(rs) >= 0; break;
        }
        // The link is written whether or not the branch is taken, and before the slot runs, so the
        // slot sees the new r31. The condition used the copy in rs and is not affected.
        if (d.op == OP_BLTZAL || d.op == OP_BGEZAL) r[31] = pc + 8;
        if (INTERP_UNLIKELY(ws_on())) taken = ws_branch(pc, d, rs, taken);
        // Counted from the slot: an immediate of 3 gives pc + 4 + 12 = pc + 16. The target is
        // fixed before the slot runs, since the slot may change the registers compared.
        uint32_t target = taken ? pc + 4 + (d.imm << 2) : pc + 8;
        if (run_delay_slot(cpu, pc)) return 1;
        cpu->pc = target;
        return 1;
    }
    case OP_J:
    case OP_JAL: {
        // The top four bits come from the slot's address, not the jump's: a J at 0x8FFFFFFC lands
        // in the region of 0x90000000.
        uint32_t target = ((pc + 4) & 0xF0000000u) | (d.imm << 2);
        if (d.op == OP_JAL) r[31] = pc + 8;
        if (run_delay_slot(cpu, pc)) return 1;
        if (d.op == OP_J) {
            cpu->pc = target;
            return 1;
        }
        // cpu->pc is not set here: the call gets the target and next, and its result becomes the
        // step's.
        return interp_jal_call(cpu, pc, target, next);
    }
    case OP_JR:
    case OP_JALR: {
        // Copied before the link is written, so a JALR whose rd is also its rs still jumps to the
        // old value.
        uint32_t target = rs;
        if (INTERP_UNLIKELY(target & 3)) return address_error(cpu, pc, target, 4);
        if (d.op == OP_JALR && d.rd != 0) r[d.rd] = pc + 8;
        // The jump is now certain. The delayed load of rd has already aged, so the slot's step
        // would commit it over the link if it were still pending.
        if (INTERP_UNLIKELY(overwrites_load)) load_delay_clear();
        if (run_delay_slot(cpu, pc)) return 1;
        if (d.op == OP_JR) {
            cpu->pc = target;
            return 1;
        }
        return interp_jalr_call(cpu, pc, target, d.rd, next);
    }

    // ---- System ----
    case OP_SYSCALL:
        cpu->pc = pc;
        hle_syscall(cpu, (word >> 6) & 0xFFFFF);
        // A cpu->pc of 0 after the call means go on at *next. Any other value, even the unchanged
        // pc, ends the step with 1.
        result = cpu->pc != 0 ? 1 : 0;
        break;
    case OP_BREAK:
        raise_break(cpu, (word >> 6) & 0xFFFFF, pc);

    case OP_BAIL_REGIMM: return bail(pc, word, "REGIMM rt");
    case OP_BAIL_COP0: return bail(pc, word, "COP0 op");
    case OP_BAIL_COP2: return bail(pc, word, "COP2 op");
    default: return bail(pc, word, "primary opcode");
    }

    // A load in kernel or BIOS code delays its register by one instruction: the next
    // instruction still sees the old value.
    if (INTERP_UNLIKELY(overwrites_load)) load_delay_clear();
    if (INTERP_UNLIKELY(kernel_load)) {
        uint32_t nv = r[d.rt];
        // A load that gives the value already there is not delayed, as the next instruction could
        // not tell the difference.
        if (nv != old_rt) {
            // There is one slot only. An earlier load of another register was aged in this step
            // and is due for the next instruction, so it is committed before its entry is
            // replaced.
            if (interp_pending_load.pending && interp_pending_load.reg != d.rt && interp_pending_load.reg != 0) load_delay_commit(cpu);
            r[d.rt] = old_rt;
            interp_pending_load = InterpLoadDelaySlot{d.rt, nv, false, true};
        }
    }
    r[0] = 0;
    return result;
}

}  // namespace

// The way in for delay slots as well: step_body is forced inline and so cannot contain itself, and
// the recursion goes through this function.
int32_t mips_interp_step(CpuContext* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
    return step_body(cpu, pc, word, next);
}

// Steps until control leaves, a bail, a COP0 instruction, max instructions or stop_pc coming next.
// The tests follow the step, so at least one instruction runs, even with max 0 or when pc equals
// stop_pc at entry.
int32_t mips_interp_run(CpuContext* cpu, uint32_t pc, uint32_t stop_pc, uint32_t max, uint32_t* executed,
                        uint32_t* last_word, uint32_t* next) {
    uint32_t n = 0;
    *next = pc;
    for (;;) {
        uint32_t word;
        // *last_word is not written on this path; -1 tells the caller that *next could not be
        // fetched.
        if (INTERP_UNLIKELY(!fetch_inline(pc, &word))) {
            *executed = n;
            *next = pc;
            return -1;
        }
        int32_t r = step_body(cpu, pc, word, next);
        n += 1;
        // Opcode 0x10 is COP0, whose MTC0 and RFE can change the interrupt state, so the caller
        // regains control after each of them.
        if (INTERP_UNLIKELY(r != 0 || interp_bail || (word >> 26) == 0x10 || n >= max || *next == stop_pc)) {
            *executed = n;
            *last_word = word;
            return r;
        }
        pc = *next;
    }
}
