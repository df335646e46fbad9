// Automatic backdrop and screen-width recognition.
#include "runtime/core/auto_recognition.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "runtime/core/cpu_context.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/gte/widescreen_sites.h"
#include "runtime/gte/ws_hud_class.h"

// Decides from the guest instructions around a PC whether that code computes a backdrop edge or
// tests the screen size, and adjusts the X of recognised edges. The backdrop step answers from its
// slot cache or has the surrounding words copied into one shared window, where each MULT with two
// different operands is tried as the start of an edge calculation. Its operands are proved by
// walking register writers backwards through that same window, so the window must be filled before
// the chain functions run. Screen verdicts use a window and caches of their own.
uint32_t bd_lo = 0, bd_hi = 0;

namespace {
constexpr uint32_t SLOTS = 8192;
constexpr int32_t BACKDROP_WINDOW = 258, VERDICT_WINDOW = 257, MAX_CANDIDATES = 32;
constexpr uint32_t CAM_HALF = 0x1F800176;

// kind is 0 for "not an edge", 1 for the edge with the smaller offset and 2 for the larger.
// Negative results are cached too, so ordinary additions are not analysed again on each execution.
struct BackdropSiteSlot {
    uint32_t pc, generation, word;
    int8_t kind;
    int16_t width;
};
struct ScreenVerdictSlot {
    uint32_t pc, generation, word;
    uint8_t verdict;
};
struct BackdropCandidate {
    uint32_t address;
    int32_t kind, width;
};

// Direct mapped by (pc >> 2) & 8191, so PCs 32 KB apart share a slot and evict each other; the
// full pc in the slot tells them apart.
BackdropSiteSlot backdrop_site_cache[SLOTS];
ScreenVerdictSlot screen_branch_verdict_cache[SLOTS];
ScreenVerdictSlot screen_block_verdict_cache[SLOTS];
uint32_t backdrop_window[BACKDROP_WINDOW];
int32_t window_n = 0;
uint32_t window_start = 0;
// Kept apart from backdrop_window so that a screen verdict does not overwrite the words the chain
// functions read.
uint32_t verdict_window[VERDICT_WINDOW];
BackdropCandidate candidates[MAX_CANDIDATES];
int32_t candidate_count = 0;

// ---- instruction fields ----
uint32_t op_of(uint32_t w) { return w >> 26; }
uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
uint32_t fn_of(uint32_t w) { return w & 63; }
int32_t simm_of(uint32_t w) { return int16_t(w & 0xFFFF); }
bool special(uint32_t w, uint32_t fn) { return op_of(w) == 0 && fn_of(w) == fn; }
bool is_j(uint32_t w) { return op_of(w) == 2; }
bool is_branch(uint32_t w) { return op_of(w) == 1 || (op_of(w) >= 4 && op_of(w) <= 7); }
// Every jump and branch but J: ends a forward search.
bool ends_search(uint32_t w) { return op_of(w) == 3 || is_branch(w) || special(w, 8) || special(w, 9); }
// ADDU or OR with at least one zero operand. With both zero it still counts, and the chain walk
// then yields the constant 0.
bool is_move(uint32_t w) { return op_of(w) == 0 && (fn_of(w) == 0x21 || fn_of(w) == 0x25) && (rs_of(w) == 0 || rt_of(w) == 0); }

// The register a word writes, -1 none.
int32_t written(uint32_t w) {
    const uint32_t op = op_of(w);
    if (op == 0) {
        const uint32_t fn = fn_of(w);
        // Shifts, JALR, MFHI, MFLO and the ALU group write rd. MULT and DIV write only HI and LO,
        // so they fall through to -1.
        if (fn <= 7 || fn == 9 || fn == 0x10 || fn == 0x12 || (fn >= 0x20 && fn <= 0x2B)) return int32_t(rd_of(w));
        return -1;
    }
    if ((op >= 8 && op <= 15) || (op >= 0x20 && op <= 0x26)) return int32_t(rt_of(w));
    // Coprocessor 0 and 2 moves to a general register (MFC and CFC forms); the opposite direction
    // writes none.
    if ((op == 0x10 || op == 0x12) && (rs_of(w) == 0 || rs_of(w) == 2)) return int32_t(rt_of(w));
    if (op == 3) return 31;
    return -1;
}

// The one branch among lo..p-2 that targets p + 1, -1 when there is none or more than one.
int32_t join_branch(int32_t p, int32_t lo) {
    if (p - 2 < lo) return -1;
    int32_t found = -1, count = 0;
    for (int32_t x = p - 2; x >= lo; x--) {
        const uint32_t w = backdrop_window[x];
        // A branch at x targets x + 1 + offset, so it lands on p + 1 when the offset equals p - x.
        // With p = 15 and x = 10 the offset must be 5.
        if (is_branch(w) && simm_of(w) == p - x) found = x, count++;
    }
    return count == 1 ? found : -1;
}

// The latest writer of reg before pos: its index, -1 failure, -2 a join (pos and depth moved).
int32_t find_writer(int32_t* pos, int32_t lo, uint32_t reg, int32_t* depth) {
    for (int32_t p = *pos - 1;; p--) {
        if (p < lo) return -1;
        // p is the delay slot of a J, so execution never falls from p into p + 1; the code there
        // must have been entered by a branch. The walk resumes at x + 2, which makes the branch's
        // own delay slot x + 1 the next word examined. For a branch at 10 and a J at 14, pos
        // becomes 12.
        if (p > lo && is_j(backdrop_window[p - 1])) {
            const int32_t x = join_branch(p, lo);
            if (x < 0) return -1;
            *pos = x + 2;
            // A join costs depth as well, which bounds the callers' retry loops.
            --*depth;
            return -2;
        }
        const uint32_t w = backdrop_window[p];
        // A call may clobber any register except s0-s7 (16-23), which the calling convention
        // preserves, so only those can be traced past it.
        if ((op_of(w) == 3 || special(w, 9)) && !(reg >= 16 && reg <= 23)) return -1;
        if (written(w) == int32_t(reg)) return p;
    }
}

uint32_t ram_word(uint32_t phys) {
    uint32_t w;
    std::memcpy(&w, guest_ram_base() + (phys & ram_mirror_mask), 4);
    return w;
}

// Copies the words of [start, end) (at most cap) into out; returns the count.
int32_t copy_window(uint32_t start, uint32_t end, uint32_t* out, int32_t cap) {
    int32_t n = 0;
    // Covers an end clipped to the RAM size that lies at or before start: the window is then
    // empty.
    if (end < start + 4) return 0;
    for (uint32_t a = start; a + 4 <= end && n < cap; a += 4) out[n++] = ram_word(a);
    return n;
}

void add_candidate(uint32_t address, int32_t kind, int32_t width) {
    if (candidate_count >= MAX_CANDIDATES) return;
    // The first entry for an address wins, so a later MULT that leads to the same instruction
    // cannot change its kind or width.
    for (int32_t i = 0; i < candidate_count; i++)
        if (candidates[i].address == address) return;
    candidates[candidate_count++] = BackdropCandidate{address, kind, width};
}

// Two edges after the quotient q at j; adds them and returns true.
bool edge_search(int32_t j, uint32_t q) {
    const int32_t n = window_n;
    // Only the eight words after the quotient are searched, unless a sign-fold sequence extends
    // the range.
    int32_t limit = std::min(j + 9, n);
    if (j + 1 >= limit) return false;
    bool a = false, b = false;
    uint32_t a_addr = 0, b_addr = 0, a_reg = 0;
    int32_t a_imm = 0, b_imm = 0;
    for (int32_t k = j + 1; k < limit; k++) {
        if (a && b) break;
        const uint32_t w = backdrop_window[k];
        const uint32_t addr = window_start + 4 * uint32_t(k);
        if (is_j(w)) {
            // Leaves just the delay slot of the J to examine, since that still executes before
            // control leaves.
            limit = std::min(k + 2, limit);
            continue;
        }
        if (ends_search(w)) break;
        // A copy of the quotient is an edge with offset 0. It may be the first or the second edge,
        // but the second needs a different destination register.
        if (is_move(w) && (rs_of(w) == q || rt_of(w) == q) && (rs_of(w) | rt_of(w)) == q) {
            const uint32_t rd = rd_of(w);
            if (rd == q) break;
            if (a) {
                if (rd != a_reg) b = true, b_addr = addr, b_imm = 0;
                continue;
            }
            // A sign-fold sequence between the move and the edges is skipped.
            if (n >= k + 7) {
                // Matches SLL q, q, 16; BGEZ q, +3; ADDIU q, rd, imm; ADDU rd, zero, zero; and the
                // same ADDIU again. The BGEZ skips the last two words, landing at k + 6.
                const uint32_t* s = backdrop_window + k + 1;
                const uint32_t addiu_hi = (0x24000000u | rd << 21 | q << 16) >> 16;
                if (s[0] == (q << 16 | q << 11 | 0x400) && s[1] == (0x04010003u | q << 21) && s[2] >> 16 == addiu_hi &&
                    s[3] == (rd << 11 | 0x21) && s[4] == s[2]) {
                    limit = std::min(k + 14, n);
                    // Together with the loop's increment this continues at k + 6, the branch
                    // target.
                    k += 5;
                    continue;
                }
            }
            a = true, a_addr = addr, a_imm = 0, a_reg = rd;
            continue;
        }
        // Before any edge is found, a sum or difference involving the quotient becomes the value
        // to follow. Once one edge is known, changing the base would make the two offsets
        // incomparable, so the search ends.
        if (op_of(w) == 0 && ((fn_of(w) == 0x21 && rs_of(w) != 0 && rt_of(w) != 0) || fn_of(w) == 0x23) &&
            (rs_of(w) == q || rt_of(w) == q)) {
            if (a) break;
            q = rd_of(w);
            continue;
        }
        if ((op_of(w) == 8 || op_of(w) == 9) && rs_of(w) == q && !(a && rt_of(w) == a_reg)) {
            if (a) {
                b = true, b_addr = addr, b_imm = simm_of(w);
            } else {
                // An edge that overwrites the quotient leaves no base for a second one, hence the
                // failure just below.
                a = true, a_addr = addr, a_imm = simm_of(w), a_reg = rt_of(w);
                if (a_reg == q) return false;
            }
            continue;
        }
        // The quotient or the first edge's register is overwritten by something unrelated, so
        // later uses no longer refer to it.
        if (op_of(w) == 0 && (rd_of(w) == q || (a && rd_of(w) == a_reg))) break;
        if (op_of(w) >= 8 && op_of(w) <= 15 && (rt_of(w) == q || (a && rt_of(w) == a_reg))) break;
    }
    // Equal offsets would give a zero width and no smaller or larger side. Offsets -160 and 160
    // give width 320, with kind 1 for -160 and kind 2 for 160.
    if (!a || !b || a_imm == b_imm) return false;
    const int32_t width = std::abs(a_imm - b_imm);
    add_candidate(a_addr, a_imm > b_imm ? 2 : 1, width);
    add_candidate(b_addr, b_imm > a_imm ? 2 : 1, width);
    return true;
}

// Tests one operand order of the MULT at i: f must be the constant 0x66666667 and s must derive
// from the halfword at CAM_HALF. Multiplying by that constant, taking HI and shifting right by 5
// divides by 80: 320 gives HI 128, then 4.
bool orientation(int32_t i, int32_t lo, int32_t stop, uint32_t f, uint32_t s) {
    uint32_t v = 0;
    if (!backdrop_chain_find_base(i, lo, f, 4, &v) || v != 0x66666667u) return false;
    if (!backdrop_chain_reaches_scratch(i, lo, s, 8) || i + 1 >= window_n) return false;
    int32_t hi = -1;
    for (int32_t j = i + 1; j < stop; j++) {
        const uint32_t w = backdrop_window[j];
        // The MFHI and the shift must follow in straight-line code; any jump or branch before the
        // shift rejects the pattern.
        if (is_j(w) || ends_search(w)) return false;
        if (special(w, 0x10)) hi = int32_t(rd_of(w));
        else if (special(w, 3) && ((w >> 6) & 31) == 5 && hi >= 0 && rt_of(w) == uint32_t(hi))
            return edge_search(j, rd_of(w));
    }
    return false;
}

// Fills the shared window with up to 128 words before phys, the word itself and 128 after it,
// fewer at the ends of RAM. Candidates may lie anywhere in it; the caller picks the one at its own
// address.
void analyse(uint32_t phys) {
    candidate_count = 0;
    window_start = phys < 0x200 ? 0 : phys - 0x200;
    window_n = copy_window(window_start, std::min(phys + 0x204, guest_ram_size), backdrop_window, BACKDROP_WINDOW);
    for (int32_t i = 0; i < window_n; i++) {
        const uint32_t w = backdrop_window[i];
        if ((w & 0xFC00003Fu) != 0x18 || rs_of(w) == rt_of(w)) continue;
        const int32_t lo = std::max(i - 48, 0), stop = std::min(i + 17, window_n);
        // MULT is commutative, so the operands are tried the other way round when the first order
        // fails.
        if (!orientation(i, lo, stop, rs_of(w), rt_of(w))) orientation(i, lo, stop, rt_of(w), rs_of(w));
    }
}

// pc, generation and word must all match for a cached verdict. The generation matters because the
// answer depends on neighbouring words, not just on the one at pc.
bool screen_verdict(ScreenVerdictSlot* cache, uint32_t pc, bool branch) {
    const uint32_t phys = pc & 0x1FFFFFFF;
    if (phys >= 0x800000) return false;
    ScreenVerdictSlot& slot = cache[(pc >> 2) & (SLOTS - 1)];
    const uint32_t gen = ram_tracking_generation(), word = ram_word(phys & ~3u);
    if (slot.pc == pc && slot.generation == gen && slot.word == word) return slot.verdict != 0;
    const uint32_t start = phys < 512 ? 0 : phys - 512;
    const int32_t n = copy_window(start, std::min(phys + 512, guest_ram_size), verdict_window, VERDICT_WINDOW);
    bool v = n > 0 && ws_block_compares_screen_size(verdict_window, n);
    // The branch test runs only after the whole block has passed the size test. Its index is the
    // position of pc in the window, 128 unless pc lies in the first 512 bytes.
    if (v && branch) v = ws_branch_compares_screen_width(verdict_window, n, int32_t((phys - start) / 4));
    slot = ScreenVerdictSlot{pc, gen, word, uint8_t(v)};
    return v;
}
}  // namespace

// Follows moves, ORI and ADDIU back to a LUI or the zero register, then builds the value on the
// way out. LUI 0x6666 followed by ORI 0x6667 yields 0x66666667. A load or other arithmetic fails,
// and depth limits the steps.
bool backdrop_chain_find_base(int32_t pos, int32_t lo, uint32_t reg, int32_t depth, uint32_t* value) {
    for (;;) {
        if (reg == 0) {
            *value = 0;
            return true;
        }
        if (depth <= 0) return false;
        const int32_t p = find_writer(&pos, lo, reg, &depth);
        if (p == -2) continue;
        if (p < 0) return false;
        const uint32_t w = backdrop_window[p];
        const uint32_t op = op_of(w);
        if (op == 0) {
            if (!is_move(w)) return false;
            return backdrop_chain_find_base(p, lo, rs_of(w) == 0 ? rt_of(w) : rs_of(w), depth - 1, value);
        }
        if (op == 0x0F) {
            *value = (w & 0xFFFF) << 16;
            return true;
        }
        if (op == 0x0D || op == 0x09) {
            uint32_t v = 0;
            if (!backdrop_chain_find_base(p, lo, rs_of(w), depth - 1, &v)) return false;
            *value = op == 0x0D ? v | (w & 0xFFFF) : v + uint32_t(simm_of(w));
            return true;
        }
        return false;
    }
}

bool backdrop_chain_reaches_scratch(int32_t pos, int32_t lo, uint32_t reg, int32_t depth) {
    for (;;) {
        if (reg == 0 || depth <= 0 || pos <= lo) return false;
        const int32_t p = find_writer(&pos, lo, reg, &depth);
        if (p == -2) continue;
        if (p < 0) return false;
        const uint32_t w = backdrop_window[p];
        const uint32_t op = op_of(w);
        // LH or LHU ends the chain: the base must be a provable constant that gives exactly
        // CAM_HALF with the offset, such as LUI 0x1F80 and offset 0x176.
        if (op == 0x21 || op == 0x25) {
            uint32_t v = 0;
            return backdrop_chain_find_base(p, lo, rs_of(w), 4, &v) && v + uint32_t(simm_of(w)) == CAM_HALF;
        }
        if (op == 8 || op == 9) {
            if (rs_of(w) == 0) return false;
            reg = rs_of(w), pos = p, depth--;
            continue;
        }
        const bool subu = special(w, 0x23);
        if (special(w, 0x21) || subu || is_move(w)) {
            // Either operand of an addition may carry the value, so rs is tried by recursion and
            // rt by the loop. For SUBU only the minuend rs counts.
            if (backdrop_chain_reaches_scratch(p, lo, rs_of(w), depth - 1)) return true;
            if (subu) return false;
            reg = rt_of(w), pos = p, depth--;
            continue;
        }
        return false;
    }
}

bool auto_screen_branch_verdict(uint32_t pc) { return screen_verdict(screen_branch_verdict_cache, pc, true); }
bool auto_screen_block_verdict(uint32_t pc) { return screen_verdict(screen_block_verdict_cache, pc, false); }

bool auto_backdrop_step(CpuContext* cpu, uint32_t pc, uint32_t word) {
    const bool imm_form = (word & 0xF8000000u) == 0x20000000u;
    // Mask 0x3B ignores bit 2 of the function field, so this accepts both 0x21 (ADDU) and 0x25
    // (OR); the immediate mask accepts ADDI and ADDIU.
    if (!imm_form && !(op_of(word) == 0 && (word & 0x3B) == 0x21)) return false;
    const uint32_t phys = pc & 0x1FFFFFFF;
    if (phys >= 0x800000) return false;
    BackdropSiteSlot& slot = backdrop_site_cache[(pc >> 2) & (SLOTS - 1)];
    const uint32_t gen = ram_tracking_generation(), now = ram_word(phys & ~3u);
    if (!(slot.pc == pc && slot.generation == gen && slot.word == now)) {
        analyse(phys);
        int8_t kind = 0;
        int16_t width = 0;
        for (int32_t i = 0; i < candidate_count; i++)
            if (candidates[i].address == phys) kind = int8_t(candidates[i].kind), width = int16_t(candidates[i].width);
        slot = BackdropSiteSlot{pc, gen, now, kind, width};
    }
    if (slot.kind == 0) return false;
    uint32_t* r = cpu->gpr;
    uint32_t dest, x;
    // A register-form candidate is a move, so one operand is the zero register and the other holds
    // x.
    if (imm_form) dest = rt_of(word), x = r[rs_of(word)] + uint32_t(simm_of(word));
    else dest = rd_of(word), x = rt_of(word) != 0 ? r[rt_of(word)] : r[rs_of(word)];
    backdrop_self_logged = 1;
    const uint32_t fin = ws_backdrop_adjust_x(x, slot.kind == 2, slot.width);
    backdrop_self_logged = 0;
    r[dest] = fin;
    // dest may be register 0, which must stay zero.
    r[0] = 0;
    const int32_t ext = int16_t(r[23] & 0xFFFF);
    // The upper half of this little-endian word is the signed halfword at CAM_HALF.
    const int32_t cam = int32_t(cpu->read32(0x1F800174)) >> 16;
    const uint32_t cnt_addr = r[16] + 3;
    // Extracts the byte at r[16] + 3 from an aligned word; an address ending in 3 is shifted right
    // by 24.
    const int32_t cnt = int32_t((cpu->read32(cnt_addr & ~3u) >> (8 * (cnt_addr & 3))) & 0xFF);
    ws_backdrop_ring_log(pc, slot.kind, slot.width, int32_t(x), int32_t(fin), ext, cam, cnt, r[20], r[16]);
    // ext indexes a word table at r[20], so values outside 1-256 leave the previous bounds in
    // place. With ext 2 the word at r[20] + 8 is an offset from r[20], and the end lies 0x400
    // beyond it.
    if (ext >= 1 && ext <= 256) {
        bd_lo = r[20];
        bd_hi = cpu->read32(r[20] + 4 * uint32_t(ext)) + r[20] + 0x400;
    }
    return true;
}

// The instruction windows and candidates are left alone, because analyse and screen_verdict refill
// what they use.
void auto_recognition_reset() {
    std::fill(std::begin(backdrop_site_cache), std::end(backdrop_site_cache), BackdropSiteSlot{});
    std::fill(std::begin(screen_branch_verdict_cache), std::end(screen_branch_verdict_cache), ScreenVerdictSlot{});
    std::fill(std::begin(screen_block_verdict_cache), std::end(screen_block_verdict_cache), ScreenVerdictSlot{});
    bd_lo = bd_hi = 0;
}
