// Data-flow hooks: precision records follow the integers out of the GTE's screen registers,
// through CPU registers and arithmetic, into guest memory. Each hook tests the active flag first;
// records are addressed by index and copied whole.
#include <cmath>
#include <cstring>

#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp_engine.h"
#include "runtime/gte/pgxp_gpu.h"

// Mirrors what an instruction does to its integers onto the precision records. A hook decodes the
// instruction and gives the destination record one of three contents: the source's record where
// the word is merely moved, a rebuilt one where the effect on the halves is known, or a plain one.
// In CPU mode a double per register runs alongside in the side entries, and stores and GTE writes
// can draw on it. Every reuse is checked against the live word, so a register changed without a
// hook loses its precision instead of passing on a wrong one. The GTE functions keep entries
// 12..15 in step with the screen FIFO, entry 15 mirroring entry 14.
uint64_t pgxp_store_seq = 0;

namespace {

// Both stay null until pgxp_set_trace_sources; the store ring then records 0 for pc and frame.
const uint32_t* trace_pc = nullptr;
const uint32_t* trace_frame = nullptr;

inline uint32_t rs_of(uint32_t i) { return (i >> 21) & 31; }
inline uint32_t rt_of(uint32_t i) { return (i >> 16) & 31; }
inline uint32_t rd_of(uint32_t i) { return (i >> 11) & 31; }
inline int32_t lo16(uint32_t v) { return int16_t(v & 0xFFFF); }
inline int32_t hi16(uint32_t v) { return int16_t(v >> 16); }
// Accepts a 16-bit number in either extension: 0xFFFF8000 and 0x00008000 both pass. fits16_signed
// takes just the first of these.
inline bool fits16(uint32_t v) { return uint32_t(lo16(v)) == v || v <= 0xFFFF; }
inline bool fits16_signed(uint32_t v) { return uint32_t(lo16(v)) == v; }

// Generation 0 marks the entry stale; the old double and word stay in place.
inline void clear_double(PgxpSideEntry& e) { e.generation = 0; }
inline void set_double(PgxpSideEntry& e, double d, uint32_t v) { e = PgxpSideEntry{d, int32_t(v), pgxp_current_generation}; }
inline void store_double(PgxpSideEntry& e, bool have, double d, uint32_t v) {
    if (have) set_double(e, d, v);
    else clear_double(e);
}
// The word must match as well as the generation, since the register may have changed since the
// entry was written.
inline bool side_ok(const PgxpSideEntry& e, uint32_t v) {
    return e.generation == pgxp_current_generation && e.word == int32_t(v);
}

// The double of CPU register r holding v.
bool double_of(uint32_t r, uint32_t v, double* out) {
    // The side entry is preferred, as it holds a full double; the record is the second choice.
    if (side_ok(pgxp_cpu_side[r], v)) {
        *out = pgxp_cpu_side[r].value;
        return true;
    }
    const PgxpValue& rec = pgxp_cpu_regs[r];
    // The record can stand for the whole register just when the register holds a 16-bit number and
    // Y is exactly its extension. X is signed, so a zero-extended value needs 65536 added: v =
    // 0xFFF0 with X = -15.5 gives 65520.5.
    if (pgxp_current(rec) && rec.value == v && (rec.flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y) && fits16(v) &&
        uint32_t(rec.y16) == (v & 0xFFFF0000u)) {
        *out = double(rec.x16) / 65536.0 + ((v >= 0x8000 && v <= 0xFFFF) ? 65536.0 : 0.0);
        return true;
    }
    return false;
}

// Depth 0 counts as no depth, even with the flag set.
inline bool has_z(const PgxpValue& r) { return pgxp_current(r) && (r.flags & PGXP_Z) && r.z != 0; }

// Closeness of a precise half p to its integer half (the raw 16 bits).
bool close_half(int32_t p, uint32_t half, bool sub) {
    // Same windows as the GPU's integer-part test, but there is no decoded coordinate here. The
    // raw half serves as the integer, and its low 11 bits, sign-extended, decide whether the wider
    // window applies.
    const int32_t s = int16_t(half);
    const int64_t delta = int64_t(p) - int64_t(s) * 65536;
    if (sub) return delta >= -0xFFFF && delta <= 0x1FFFF;
    if (pgxp_preserve_projection()) {
        const int32_t s11 = int32_t(half << 21) >> 21;
        const uint32_t sign = s11 < 0 ? 3u : 0u;
        if (s11 >= -1023 && s11 <= 1022 && ((half >> 11) & 3) == sign) return delta >= -0x3FFFF && delta <= 0x4FFFF;
    }
    return (p >> 16) == s;
}

// The bitwise rule: target becomes r of A (value a) and B (value b, absent for immediates).
void bitwise(PgxpValue& t, uint32_t r, const PgxpValue& ra, uint32_t a, const PgxpValue* rb, uint32_t b) {
    // Operands are copied first because the target may be one of the source registers and is made
    // plain before the copies are read.
    PgxpValue ops[2];
    uint32_t vals[2] = {a, b};
    int n = 1;
    ops[0] = ra;
    if (rb) {
        ops[1] = *rb;
        n = 2;
        // The operand with a depth goes first, so it is preferred as the source of both halves.
        if (!has_z(ops[0]) && has_z(ops[1])) {
            std::swap(ops[0], ops[1]);
            std::swap(vals[0], vals[1]);
        }
    }
    pgxp_plain(t, r);
    int xsrc = -1, ysrc = -1;
    for (int k = 0; k < n && xsrc < 0; ++k) {
        const PgxpValue& o = ops[k];
        const uint32_t live = vals[k] & 0xFFFF;
        // A half is inherited when its low 11 bits survive the operation; the upper five may
        // change and the precise value moves by the difference. Example: 0x0010 turned into 0x0810
        // by an OR shifts 16.5 to 2064.5.
        if (pgxp_current(o) && (o.flags & PGXP_X) && (o.value & 0xFFFF) == live &&
            close_half(o.x16, live, o.flags & PGXP_X_SUB) && ((live ^ r) & 0x7FF) == 0) {
            t.x16 = (lo16(r) - lo16(live)) * 65536 + o.x16;
            t.flags |= PGXP_X | (o.flags & PGXP_X_SUB);
            xsrc = k;
        }
    }
    // A zero half with no source is known exactly: pgxp_plain left its coordinate at 0, so marking
    // it valid is enough.
    if (xsrc < 0 && (r & 0xFFFF) == 0) t.flags |= PGXP_X;
    for (int k = 0; k < n && ysrc < 0; ++k) {
        const PgxpValue& o = ops[k];
        const uint32_t live = vals[k] >> 16;
        if (pgxp_current(o) && (o.flags & PGXP_Y) && (o.value >> 16) == live &&
            close_half(o.y16, live, o.flags & PGXP_Y_SUB) && ((live ^ (r >> 16)) & 0x7FF) == 0) {
            t.y16 = (hi16(r) - int16_t(live)) * 65536 + o.y16;
            t.flags |= PGXP_Y | (o.flags & PGXP_Y_SUB);
            ysrc = k;
        }
    }
    if (ysrc < 0 && (r >> 16) == 0) t.flags |= PGXP_Y;
    // Depth belongs to one vertex. It is carried when both halves come from the same operand and
    // the other operand has no depth of its own.
    if (xsrc >= 0 && xsrc == ysrc && has_z(ops[xsrc]) && !(n == 2 && has_z(ops[1 - xsrc]))) {
        t.z = ops[xsrc].z;
        t.flags |= PGXP_Z;
    }
}

// Usable halves of an operand record for the CPU-mode arithmetic.
inline bool x_usable(const PgxpValue& r, uint32_t v) {
    // The halves are judged separately, so a change in one half does not cost the other its
    // precision.
    return pgxp_current(r) && (r.flags & PGXP_X) && (r.value & 0xFFFF) == (v & 0xFFFF);
}
inline bool y_usable(const PgxpValue& r, uint32_t v) {
    return pgxp_current(r) && (r.flags & PGXP_Y) && (r.value >> 16) == (v >> 16);
}

void addiu_precise(PgxpValue& t, const PgxpValue& s, uint32_t a, uint32_t imm, uint32_t result) {
    const int32_t simm = int16_t(imm & 0xFFFF);
    // The sum must stay inside the low half, because a carry or borrow would change Y as well.
    // With a low half of 0x0010, adding -16 gives 0 and passes; adding -17 gives -1 and leaves a
    // plain record.
    const int32_t low = int32_t(a & 0xFFFF) + simm;
    const bool xu = x_usable(s, a), yu = y_usable(s, a);
    if (!pgxp_cpu_mode_on || low < 0 || low > 0xFFFF || !(xu || yu)) {
        pgxp_plain(t, result);
        return;
    }
    PgxpValue n;
    // Starts from the target's bytes so that its float_vertex is kept, as pgxp_plain does; the
    // FLOAT flag is cleared all the same.
    std::memcpy(&n, &t, sizeof n);
    pgxp_plain(n, result);
    // A half without usable precision is filled with its integer value, so the result has both
    // halves valid.
    n.x16 = xu ? s.x16 + simm * 65536 : int32_t(uint32_t(low) << 16);
    n.y16 = yu ? s.y16 : int32_t(a & 0xFFFF0000u);
    n.flags = PGXP_X | PGXP_Y | (xu ? (s.flags & PGXP_X_SUB) : 0) | (yu ? (s.flags & PGXP_Y_SUB) : 0);
    // Depth follows when both halves came from the record, so the result is still the same vertex,
    // moved in X.
    if (xu && yu && (s.flags & PGXP_Z) && s.z != 0 && s.value == a) {
        n.z = s.z;
        n.flags |= PGXP_Z;
    }
    t = n;
}

void addsub_precise(PgxpValue& t, bool sub, bool add_form, const PgxpValue& ra, uint32_t a, const PgxpValue& rb,
                    uint32_t b, uint32_t result) {
    // Unsigned arithmetic lets one comparison catch both cases: 0xFFFF + 1 gives 0x10000, and 5 -
    // 7 wraps to 0xFFFFFFFE. Both exceed 0xFFFF and leave a plain record, as the high half would
    // be affected.
    const uint32_t lo = sub ? (a & 0xFFFF) - (b & 0xFFFF) : (a & 0xFFFF) + (b & 0xFFFF);
    const bool no_carry = lo <= 0xFFFF;
    const bool ax = x_usable(ra, a), ay = y_usable(ra, a), bx = x_usable(rb, b), by = y_usable(rb, b);
    if (!pgxp_cpu_mode_on || !no_carry || result != (sub ? a - b : a + b) || !(ax || ay || bx || by)) {
        pgxp_plain(t, result);
        return;
    }
    // Operands without precision enter with their integer value. The sums use 64 bits and are
    // narrowed afterwards: high halves 0xFFFF and 2, taken as unsigned, sum to 0x100010000, whose
    // low 32 bits are 1.0, the same as -1 + 2.
    const int64_t xa = ax ? ra.x16 : int64_t(lo16(a)) * 65536, xb = bx ? rb.x16 : int64_t(lo16(b)) * 65536;
    const int64_t ya = ay ? ra.y16 : int64_t(a & 0xFFFF0000u), yb = by ? rb.y16 : int64_t(b & 0xFFFF0000u);
    PgxpValue n = t;
    pgxp_plain(n, result);
    n.x16 = int32_t(sub ? xa - xb : xa + xb);
    n.y16 = int32_t(sub ? ya - yb : ya + yb);
    n.flags = PGXP_X | PGXP_Y;
    if ((ax && (ra.flags & PGXP_X_SUB)) || (bx && (rb.flags & PGXP_X_SUB))) n.flags |= PGXP_X_SUB;
    if ((ay && (ra.flags & PGXP_Y_SUB)) || (by && (rb.flags & PGXP_Y_SUB))) n.flags |= PGXP_Y_SUB;
    auto full = [](const PgxpValue& r, uint32_t v) {
        return pgxp_current(r) && (r.flags & (PGXP_X | PGXP_Y)) == (PGXP_X | PGXP_Y) && r.value == v;
    };
    const PgxpValue* from = nullptr;
    const PgxpValue* other = nullptr;
    // The depth comes from the first operand, or in an addition from the second. It is dropped
    // when the other operand has one too, since the sum then belongs to neither vertex.
    if (full(ra, a)) from = &ra, other = &rb;
    else if (add_form && full(rb, b)) from = &rb, other = &ra;
    if (from && (from->flags & PGXP_Z) && from->z != 0 && !has_z(*other)) {
        n.z = from->z;
        n.flags |= PGXP_Z;
    }
    t = n;
}

void shift_precise(PgxpValue& t, const PgxpValue& src, uint32_t a, uint32_t amount, bool right, uint32_t result) {
    pgxp_plain(t, result);
    // A shift by 16 moves one half whole into the place of the other. Other amounts leave a plain
    // record; src must be a copy, since t has just been cleared.
    if (!pgxp_cpu_mode_on || amount != 16 || !pgxp_current(src)) return;
    if (right) {
        // After a right shift the upper half is pure sign or zero and therefore exact. The old Y
        // becomes X and its SUB mark moves with it.
        t.y16 = int32_t(result & 0xFFFF0000u);
        if ((src.flags & PGXP_Y) && (src.value >> 16) == (a >> 16)) {
            t.x16 = src.y16;
            t.flags = PGXP_X | PGXP_Y | ((src.flags & PGXP_Y_SUB) ? PGXP_X_SUB : 0);
        } else {
            t.flags = PGXP_Y;
        }
    } else {
        // After a left shift the low half is exactly 0 and the old X becomes Y. Word 0x00200010
        // with X = 16.25 turns into 0x00100000 with Y = 16.25.
        t.x16 = 0;
        if ((src.flags & PGXP_X) && (src.value & 0xFFFF) == (a & 0xFFFF)) {
            t.y16 = src.x16;
            t.flags = PGXP_X | PGXP_Y | ((src.flags & PGXP_X_SUB) ? PGXP_Y_SUB : 0);
        } else {
            t.flags = PGXP_X;
        }
    }
}

}  // namespace

void pgxp_set_trace_sources(const uint32_t* pc_word, const uint32_t* frame_word) {
    // Keeps the pointers and reads through them at each logged store, so both words must outlive
    // the tracing.
    trace_pc = pc_word;
    trace_frame = frame_word;
}

void pgxp_store_ring_append(uint32_t address, uint32_t value, uint8_t opcode, uint8_t reg, const PgxpValue* src,
                            const PgxpValue& dst) {
    if (!pgxp_store_ring) return;
    const uint64_t seq = pgxp_store_seq++;
    PgxpStoreRingEntry& e = pgxp_store_ring[seq & (PGXP_STORE_RING - 1)];
    // Source flags are logged even when the source is stale, with src_live telling which; the
    // flags of a stale destination are logged as 0.
    const bool live = src && pgxp_current(*src);
    const bool dlive = pgxp_current(dst);
    e = PgxpStoreRingEntry{seq,
                           trace_frame ? *trace_frame : 0u,
                           trace_pc ? *trace_pc : 0u,
                           address,
                           value,
                           opcode,
                           reg,
                           uint8_t(live ? 1 : 0),
                           0,
                           uint16_t(src ? src->flags : 0),
                           uint16_t(dlive ? dst.flags : 0),
                           dst.x16,
                           dst.y16};
}

void pgxp_cpu_load(CpuContext*, uint32_t instr, uint32_t address, uint32_t value) {
    if (!pgxp_is_active) return;
    const uint32_t rt = rt_of(instr);
    // Register 0 never receives a record, so its entry stays stale and sources naming it yield
    // plain results.
    if (rt == 0) return;
    clear_double(pgxp_cpu_side[rt]);
    PgxpValue& t = pgxp_cpu_regs[rt];
    const uint32_t op = instr >> 26;
    const uint32_t al = address & 3;
    // LW, and the LWL and LWR alignments that fill the whole register, move a complete word and
    // can take its record.
    if (op == 0x23 || (op == 0x22 && al == 3) || (op == 0x26 && al == 0)) {
        // pgxp_inherit may drop halves of the memory record during its value check, so the record
        // is fetched through the journalling accessor. The halfword path below only reads and
        // therefore peeks.
        PgxpValue* m = pgxp_memory_shadow(address);
        if (m) pgxp_inherit(t, *m, value);
        else pgxp_plain(t, value);
        return;
    }
    pgxp_plain(t, value);
    if (op == 0x21 || op == 0x25) {   // LH, LHU
        // The upper half of a loaded halfword is its sign or zero extension, known exactly. Bytes
        // and partial words keep the plain record.
        t.y16 = int32_t(value & 0xFFFF0000u);
        t.flags = PGXP_Y;
        const PgxpValue* m = pgxp_memory_shadow_peek(address);
        if (!m || !pgxp_current(*m)) return;
        const bool high = address & 2;
        const uint16_t valid = high ? PGXP_Y : PGXP_X;
        const uint32_t half = high ? m->value >> 16 : m->value & 0xFFFF;
        // A coordinate loaded from either half ends up as X of the register: with Y = 20.5 in
        // memory, a load from address + 2 gives X = 20.5. No depth is carried, since the pair is
        // split.
        if ((m->flags & valid) && half == (value & 0xFFFF)) {
            t.x16 = high ? m->y16 : m->x16;
            t.flags = PGXP_X | PGXP_Y | ((m->flags & (high ? PGXP_Y_SUB : PGXP_X_SUB)) ? PGXP_X_SUB : 0);
        }
    }
}

void pgxp_cpu_store(CpuContext*, uint32_t instr, uint32_t address, uint32_t rt_value) {
    if (!pgxp_is_active) return;
    PgxpValue* m = pgxp_memory_shadow(address);
    if (!m) return;
    const uint32_t op = instr >> 26;
    const uint32_t rt = rt_of(instr);
    const uint32_t al = address & 3;
    PgxpValue& src = pgxp_cpu_regs[rt];
    if (op == 0x2B || (op == 0x2A && al == 3) || (op == 0x2E && al == 0)) {
        if (rt != 0) pgxp_inherit(*m, src, rt_value);
        else pgxp_plain(*m, rt_value);
        const PgxpSideEntry& s = pgxp_cpu_side[rt];
        // The side double replaces the inherited record when the register holds a signed 16-bit
        // number, as it can be more precise after arithmetic.
        if (pgxp_cpu_mode_on && rt != 0 && side_ok(s, rt_value) && fits16_signed(rt_value)) {
            const double d = s.value;
            const double diff = d - double(int32_t(rt_value));
            // Takes the double when it lies within the SUB window around the integer; otherwise
            // the inherited record stands.
            if (diff > -1.0 && diff < 2.0) {
                const double fl = std::floor(d);
                pgxp_plain(*m, rt_value);
                m->x16 = int32_t(std::floor(d * 65536.0));
                m->y16 = int32_t(rt_value & 0xFFFF0000u);
                // SUB is set when the floor is not the stored integer. Example: double 10.75
                // beside word 11 gives X = 0xAC000 and SUB, without which the later floor test
                // would refuse it.
                m->flags = PGXP_X | PGXP_Y | (fl == double(int32_t(rt_value)) ? 0 : PGXP_X_SUB);
            }
        }
        pgxp_store_ring_append(address, rt_value, uint8_t(op), uint8_t(rt), rt ? &src : nullptr, *m);
        return;
    }
    const bool high = address & 2;
    const int sh = high ? 16 : 0;
    const uint16_t half_bits = high ? (PGXP_Y | PGXP_Y_SUB) : (PGXP_X | PGXP_X_SUB);
    if (op == 0x29) {   // SH
        const uint32_t h = rt_value & 0xFFFF;
        // A stale record starts over with the other half at 0 and unmarked, so that half is not
        // taken for tracked.
        if (!pgxp_current(*m)) pgxp_plain(*m, h << sh);
        m->value = (m->value & ~(0xFFFFu << sh)) | (h << sh);
        // Depth and float vertex describe the pair, so replacing one half ends both. The other
        // half keeps its coordinate.
        m->flags &= ~(half_bits | PGXP_Z | PGXP_FLOAT);
        m->z = 0;
        int32_t& field = high ? m->y16 : m->x16;
        const uint16_t valid = high ? PGXP_Y : PGXP_X, sub = high ? PGXP_Y_SUB : PGXP_X_SUB;
        const PgxpSideEntry& s = pgxp_cpu_side[rt];
        bool done = false;
        // SH writes the low 16 bits of the register, so just those bits of the side word are
        // compared.
        if (pgxp_cpu_mode_on && rt != 0 && s.generation == pgxp_current_generation && (uint32_t(s.word) & 0xFFFF) == h) {
            const double diff = s.value - double(int16_t(h));
            if (diff > -1.0 && diff < 2.0) {
                field = int32_t(std::floor(s.value * 65536.0));
                m->flags |= valid | (std::floor(s.value) != double(int16_t(h)) ? sub : 0);
                done = true;
            }
        }
        // The source is the register's X for either target half, because a halfword to store sits
        // in the low half. The SUB mark is translated to the target half.
        if (!done && rt != 0 && pgxp_current(src) && (src.flags & PGXP_X) && (src.value & 0xFFFF) == h) {
            field = src.x16;
            m->flags |= valid | ((src.flags & PGXP_X_SUB) ? sub : 0);
        }
        pgxp_store_ring_append(address, rt_value, uint8_t(op), uint8_t(rt), rt ? &src : nullptr, *m);
        return;
    }
    if (op == 0x28) {   // SB
        // A byte cannot give a stale record new precision, so it stays stale. In a current one the
        // touched half loses its precision and the value is kept up to date for the other half.
        if (!pgxp_current(*m)) return;
        const int bs = int(al) * 8;
        m->value = (m->value & ~(0xFFu << bs)) | ((rt_value & 0xFF) << bs);
        m->flags &= ~(half_bits | PGXP_Z | PGXP_FLOAT);
        m->z = 0;
        return;
    }
    // Marks the record stale, so that it is not used for a word it no longer describes.
    m->generation = 0;   // partial SWL/SWR and anything else
}

void pgxp_cpu_alu(CpuContext*, uint32_t instr, uint32_t result, uint32_t a, uint32_t b) {
    if (!pgxp_is_active) return;
    const uint32_t op = instr >> 26;
    const uint32_t rs = rs_of(instr), rt = rt_of(instr);
    const bool cpu_mode = pgxp_cpu_mode_on;
    if (op == 0) {
        const uint32_t fn = instr & 0x3F;
        if (fn == 0x11 || fn == 0x13) {   // MTHI, MTLO
            const uint32_t hl = fn == 0x11 ? PGXP_HI : PGXP_LO;
            // HI and LO carry precision in CPU mode alone; otherwise they are made plain so
            // nothing old remains.
            if (cpu_mode && rs != 0) pgxp_inherit(pgxp_cpu_regs[hl], pgxp_cpu_regs[rs], a);
            else pgxp_plain(pgxp_cpu_regs[hl], a);
            double d;
            if (cpu_mode && double_of(rs, a, &d)) set_double(pgxp_cpu_side[hl], d, a);
            else clear_double(pgxp_cpu_side[hl]);
            return;
        }
        const uint32_t rd = rd_of(instr);
        // Writes to register 0 have no effect, which also covers the usual NOP.
        if (rd == 0) return;
        PgxpValue& t = pgxp_cpu_regs[rd];
        PgxpSideEntry& ts = pgxp_cpu_side[rd];
        double da = 0, db = 0, dr = 0;
        bool have = false;
        switch (fn) {
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: {   // shifts
            const bool variable = fn >= 4;
            const uint32_t n = variable ? (b & 31) : ((instr >> 6) & 31);
            const bool right = (fn & 3) != 0;
            if (!cpu_mode) {
                pgxp_plain(t, result);
                break;
            }
            // Copied because rd may equal rt and shift_precise clears the target first.
            const PgxpValue src = pgxp_cpu_regs[rt];
            if (double_of(rt, a, &da)) {
                // The double keeps the fraction the integer loses: 5 >> 1 is 2, the double 2.5. A
                // logical right shift of a negative word is no division, so it gets no double.
                if (!right && result == (a << n)) dr = da * double(1u << n), have = true;
                else if (right && ((fn & 3) == 3 || int32_t(a) >= 0)) dr = da / double(1u << n), have = true;
            }
            shift_precise(t, src, a, n, right, result);
            break;
        }
        case 0x10: case 0x12: {   // MFHI, MFLO
            const uint32_t hl = fn == 0x10 ? PGXP_HI : PGXP_LO;
            if (cpu_mode) pgxp_inherit(t, pgxp_cpu_regs[hl], result);
            else pgxp_plain(t, result);
            if (cpu_mode && side_ok(pgxp_cpu_side[hl], result)) dr = pgxp_cpu_side[hl].value, have = true;
            break;
        }
        case 0x20: case 0x21: case 0x22: case 0x23: {   // ADD, ADDU, SUB, SUBU
            const bool sub = fn >= 0x22;
            // Adding register 0 or subtracting it is a move and carries the full record in either
            // mode. Subtracting from register 0 is a negation and does not count as one.
            if (rt == 0 || (!sub && rs == 0)) {
                pgxp_inherit(t, pgxp_cpu_regs[rt == 0 ? rs : rt], result);
            } else if (!cpu_mode) {
                pgxp_plain(t, result);
            } else {
                const PgxpValue ra = pgxp_cpu_regs[rs], rb = pgxp_cpu_regs[rt];
                addsub_precise(t, sub, !sub, ra, a, rb, b, result);
            }
            if (cpu_mode) {
                const bool ha = double_of(rs, a, &da), hb = double_of(rt, b, &db);
                // One operand with a double is enough, the other joining with its integer value.
                // The result is compared first, so the double is attached just to the word the
                // operation really gives.
                if ((ha || hb) && result == (sub ? a - b : a + b)) {
                    if (!ha) da = double(int32_t(a));
                    if (!hb) db = double(int32_t(b));
                    dr = sub ? da - db : da + db;
                    have = true;
                }
            }
            break;
        }
        case 0x24: case 0x25: case 0x26: case 0x27: {   // AND, OR, XOR, NOR
            // OR with register 0 is the other common move; here the double travels along too.
            if (fn == 0x25 && (rs == 0 || rt == 0)) {
                const uint32_t o = rs == 0 ? rt : rs;
                pgxp_inherit(t, pgxp_cpu_regs[o], result);
                if (cpu_mode && double_of(o, result, &dr)) have = true;
                break;
            }
            const PgxpValue ra = pgxp_cpu_regs[rs], rb = pgxp_cpu_regs[rt];
            bitwise(t, result, ra, a, &rb, b);
            break;
        }
        default:
            pgxp_plain(t, result);
            break;
        }
        // Clears the entry when no double was formed; otherwise an old one could still match if
        // the result happens to be the same word. Writing it last lets rd be a source register
        // whose double was read above.
        store_double(ts, have && cpu_mode, dr, result);
        return;
    }
    if (rt == 0) return;
    PgxpValue& t = pgxp_cpu_regs[rt];
    PgxpSideEntry& ts = pgxp_cpu_side[rt];
    double dr = 0;
    bool have = false;
    switch (op) {
    case 0x08: case 0x09: {   // ADDI, ADDIU
        // An immediate of 0 makes this a move, so the record passes on even outside CPU mode.
        if ((b & 0xFFFF) == 0) {
            pgxp_inherit(t, pgxp_cpu_regs[rs], result);
        } else if (!cpu_mode) {
            pgxp_plain(t, result);
        } else {
            const PgxpValue s = pgxp_cpu_regs[rs];
            addiu_precise(t, s, a, b, result);
        }
        double d;
        // The comparison requires b to be the sign-extended immediate, which its conversion to
        // double also relies on.
        if (cpu_mode && rs != 0 && double_of(rs, a, &d) && a + b == result) dr = d + double(int32_t(b)), have = true;
        break;
    }
    case 0x0F:   // LUI
        pgxp_plain(t, result);
        t.y16 = int32_t(result & 0xFFFF0000u);
        // The low half is 0 and the high half an integer, so both are exact.
        t.flags = PGXP_X | PGXP_Y;
        break;
    case 0x0C: case 0x0D: case 0x0E: {   // ANDI, ORI, XORI
        const PgxpValue s = pgxp_cpu_regs[rs];
        bitwise(t, result, s, a, nullptr, b);
        // Completes a constant built by LUI and ORI: 0x00100000 OR 0x0020 gets X = 32.0 beside Y =
        // 16.0.
        if (op == 0x0D && (a & 0xFFFF) == 0 && !(t.flags & PGXP_X)) {
            t.x16 = int32_t((b & 0xFFFF) << 16);
            t.flags |= PGXP_X;
        }
        break;
    }
    default:
        pgxp_plain(t, result);
        break;
    }
    store_double(ts, have && cpu_mode, dr, result);
}

void pgxp_cpu_muldiv(CpuContext*, uint32_t instr, uint32_t hi, uint32_t lo, uint32_t rs_value, uint32_t rt_value) {
    if (!pgxp_is_active) return;
    // Both results become plain and lose their doubles before any early return, so no precision
    // from an earlier operation survives.
    pgxp_plain(pgxp_cpu_regs[PGXP_HI], hi);
    pgxp_plain(pgxp_cpu_regs[PGXP_LO], lo);
    clear_double(pgxp_cpu_side[PGXP_HI]);
    clear_double(pgxp_cpu_side[PGXP_LO]);
    if (!pgxp_cpu_mode_on) return;
    const uint32_t fn = instr & 0x3F;
    const bool is_unsigned = fn == 0x19 || fn == 0x1B;
    // The doubles are signed, so unsigned forms are followed only while both operands are below
    // 0x80000000.
    if (is_unsigned && (int32_t(rs_value) < 0 || int32_t(rt_value) < 0)) return;
    const uint32_t rs = rs_of(instr), rt = rt_of(instr);
    double A, B;
    const bool ha = double_of(rs, rs_value, &A), hb = double_of(rt, rt_value, &B);
    if (!ha && !hb) return;
    if (!ha) A = double(int32_t(rs_value));
    if (!hb) B = double(int32_t(rt_value));
    if (fn == 0x18 || fn == 0x19) {
        // LO must hold the entire product, which means HI is pure sign extension, or 0 in the
        // unsigned form. Otherwise the double would not describe LO.
        const bool fits = is_unsigned ? hi == 0 : hi == uint32_t(int32_t(lo) >> 31);
        if (fits) set_double(pgxp_cpu_side[PGXP_LO], A * B, lo);
    } else if (fn == 0x1A || fn == 0x1B) {
        // Leaves out division by zero and the overflowing 0x80000000 / -1. LO receives the
        // unrounded quotient, so 7 / 2 keeps 3.5 beside the integer 3; the remainder in HI gets no
        // double.
        if (rt_value != 0 && B != 0.0 && !(int32_t(rt_value) == -1 && rs_value == 0x80000000u))
            set_double(pgxp_cpu_side[PGXP_LO], A / B, lo);
    }
}

void pgxp_cop2_transfer(CpuContext*, uint32_t instr, uint32_t value, uint32_t address) {
    if (!pgxp_is_active) return;
    const uint32_t op = instr >> 26;
    const uint32_t rt = rt_of(instr), rd = rd_of(instr);
    const bool cpu_mode = pgxp_cpu_mode_on;
    // Keeps entries 14 and 15 equal after either is written. The FIFO itself is shifted in
    // pgxp_gte_register_written, which stores a plain record and would erase the one inherited
    // here if it ran afterwards.
    auto fifo_fix = [](uint32_t n) {
        if (n == 15) pgxp_gte_data[14] = pgxp_gte_data[15];
        else if (n == 14) pgxp_gte_data[15] = pgxp_gte_data[14];
    };
    if (op == 0x12) {
        switch (rs_of(instr)) {
        case 0:   // MFC2
            if (rt == 0) return;
            pgxp_inherit(pgxp_cpu_regs[rt], pgxp_gte_data[rd], value);
            if (cpu_mode && side_ok(pgxp_gte_data_side[rd], value)) pgxp_cpu_side[rt] = pgxp_gte_data_side[rd];
            else clear_double(pgxp_cpu_side[rt]);
            return;
        case 2:   // CFC2
            if (rt == 0) return;
            // Control registers carry records in CPU mode alone, unlike the data registers above.
            if (cpu_mode) pgxp_inherit(pgxp_cpu_regs[rt], pgxp_gte_ctrl[rd], value);
            else pgxp_plain(pgxp_cpu_regs[rt], value);
            if (cpu_mode && side_ok(pgxp_gte_ctrl_side[rd], value)) pgxp_cpu_side[rt] = pgxp_gte_ctrl_side[rd];
            else clear_double(pgxp_cpu_side[rt]);
            return;
        case 4:   // MTC2
            if (rt != 0) pgxp_inherit(pgxp_gte_data[rd], pgxp_cpu_regs[rt], value);
            else pgxp_plain(pgxp_gte_data[rd], value);
            clear_double(pgxp_gte_data_side[rd]);
            // Doubles enter data registers 8..15 only, and just for signed 16-bit values. The
            // entry was cleared beforehand, so a refused one leaves nothing behind.
            if (rt != 0 && rd >= 8 && rd <= 15 && cpu_mode && side_ok(pgxp_cpu_side[rt], value) && fits16_signed(value))
                pgxp_gte_data_side[rd] = pgxp_cpu_side[rt];
            fifo_fix(rd);
            return;
        case 6:   // CTC2
            if (cpu_mode && rt != 0) {
                pgxp_inherit(pgxp_gte_ctrl[rd], pgxp_cpu_regs[rt], value);
                if (side_ok(pgxp_cpu_side[rt], value)) pgxp_gte_ctrl_side[rd] = pgxp_cpu_side[rt];
                else clear_double(pgxp_gte_ctrl_side[rd]);
            } else {
                pgxp_plain(pgxp_gte_ctrl[rd], value);
                clear_double(pgxp_gte_ctrl_side[rd]);
            }
            return;
        default:
            return;
        }
    }
    if (op == 0x32) {   // LWC2
        PgxpValue* m = pgxp_memory_shadow(address);
        if (m) pgxp_inherit(pgxp_gte_data[rt], *m, value);
        else pgxp_plain(pgxp_gte_data[rt], value);
        clear_double(pgxp_gte_data_side[rt]);
        fifo_fix(rt);
        return;
    }
    if (op == 0x3A) {   // SWC2
        PgxpValue* m = pgxp_memory_shadow(address);
        if (!m) return;
        PgxpValue& src = pgxp_gte_data[rt];
        pgxp_inherit(*m, src, value);
        pgxp_store_ring_append(address, value, 58, uint8_t(rt), &src, *m);
    }
}

void pgxp_swc2_store(uint32_t address, uint32_t n) {
    if (!pgxp_is_active || n < 12 || n > 15 || gte_enhancements_suspended()) return;
    // The record is copied without comparison against the stored word, as the caller passes none;
    // a reader detects a difference through the value field.
    const PgxpValue& g = pgxp_gte_data[n];
    if (!pgxp_current(g)) return;
    PgxpValue* m = pgxp_memory_shadow(address);
    if (!m) return;
    *m = g;
    pgxp_stats.swc2_stores++;
}

bool pgxp_swc2_store_rebased(uint32_t address, uint32_t n, uint32_t reg_word, uint32_t stored) {
    if (n < 12 || n > 15 || (address & 3) || !pgxp_is_active) return false;
    // The words may differ in bits 11..15 and 27..31 alone, so the 11-bit coordinates are the
    // same.
    if (((reg_word ^ stored) & 0x07FF07FFu) != 0) return false;
    const PgxpValue& g = pgxp_gte_data[n];
    if (!pgxp_current(g) || g.value != reg_word || (g.flags & 7) != 7 || g.z == 0) return false;
    PgxpValue* m = pgxp_memory_shadow(address);
    if (!m) return false;
    // Moves the precise position by the same amount as the integer: a low half going from 0x0010
    // to 0x0810 adds 2048.0. A sum outside 16.16 is refused before anything is written, so on
    // failure the contents of the memory record are unchanged.
    const int64_t x = int64_t(g.x16) + int64_t(lo16(stored) - lo16(reg_word)) * 65536;
    const int64_t y = int64_t(g.y16) + int64_t(hi16(stored) - hi16(reg_word)) * 65536;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return false;
    *m = g;
    m->value = stored;
    m->x16 = int32_t(x);
    m->y16 = int32_t(y);
    return true;
}

// ---- GTE side ----

void pgxp_push_sxy(int32_t x, int32_t y, uint32_t z, uint32_t word) {
    if (!pgxp_is_active) return;
    // The shift runs from the oldest entry up; another order would overwrite a position before it
    // was passed on.
    pgxp_gte_data[12] = pgxp_gte_data[13];
    pgxp_gte_data[13] = pgxp_gte_data[14];
    PgxpValue& s = pgxp_gte_data[14];
    s.x16 = x;
    s.y16 = y;
    s.z = uint16_t(z);
    // The depth is tested in the 16 bits that are stored. Assigning the flags also removes SUB and
    // FLOAT left by the previous vertex.
    s.flags = (z & 0xFFFF) != 0 ? 7 : 3;
    s.value = word;
    s.generation = pgxp_current_generation;
    pgxp_gte_data[15] = s;
    pgxp_stats.produced++;
}

void pgxp_record_float_vertex(float x, float y, float z, float w) {
    if (!pgxp_is_active || !pgxp_float_projection()) return;
    // Must follow pgxp_push_sxy for the same vertex, since the push shifts the entries and resets
    // the flags. Entry 15 is then copied again to stay equal.
    PgxpValue& s = pgxp_gte_data[14];
    s.float_vertex[0] = x;
    s.float_vertex[1] = y;
    s.float_vertex[2] = z;
    s.float_vertex[3] = w;
    s.flags |= PGXP_FLOAT;
    pgxp_gte_data[15] = s;
}

void pgxp_gte_register_written(uint32_t n, uint32_t value) {
    if (!pgxp_is_active) return;
    // A write to 15 pushes a new entry, while 12..14 are replaced in place and 14 is mirrored.
    // Other registers are ignored.
    if (n == 15) {
        pgxp_gte_data[12] = pgxp_gte_data[13];
        pgxp_gte_data[13] = pgxp_gte_data[14];
        pgxp_plain(pgxp_gte_data[14], value);
        pgxp_gte_data[15] = pgxp_gte_data[14];
    } else if (n >= 12 && n <= 14) {
        pgxp_plain(pgxp_gte_data[n], value);
        if (n == 14) pgxp_gte_data[15] = pgxp_gte_data[14];
    }
}

void pgxp_gte_command_done(uint32_t fn) {
    if (!pgxp_is_active) return;
    clear_double(pgxp_gte_data_side[24]);
    // For these four codes only entry 24 is dropped; the doubles of 8..11 and 25..27 remain valid.
    if (fn == 6 || fn == 18 || fn == 45 || fn == 46) return;
    for (int i = 8; i <= 11; ++i) clear_double(pgxp_gte_data_side[i]);
    for (int i = 25; i <= 27; ++i) clear_double(pgxp_gte_data_side[i]);
}

namespace {
// Element of the MVMVA operands as a double from its record or side entry, else its integer.
double element(const PgxpValue& rec, const PgxpSideEntry& side, uint32_t word, bool high, bool* precise) {
    const int32_t integer = high ? hi16(word) : lo16(word);
    // A side double stands for the register as one number, so it can serve the low element but
    // never the high one.
    if (!high && side_ok(side, word)) {
        *precise = true;
        return side.value;
    }
    if (pgxp_current(rec) && rec.value == word) {
        const uint16_t valid = high ? PGXP_Y : PGXP_X, sub = high ? PGXP_Y_SUB : PGXP_X_SUB;
        if (rec.flags & valid) {
            const double d = double(high ? rec.y16 : rec.x16) / 65536.0;
            // A double outside the permitted window is not used and the integer element is
            // returned. precise is set here but never cleared, so it collects the answer over all
            // operands.
            const bool ok = (rec.flags & sub) ? (d - integer > -1.0 && d - integer < 2.0) : std::floor(d) == integer;
            if (ok) {
                *precise = true;
                return d;
            }
        }
    }
    return integer;
}
}  // namespace

void pgxp_mvmva_double(const GteRegs& r, uint32_t command) {
    if (!pgxp_is_active) return;
    // Results are made plain from the registers first, so they are correct even when no double can
    // be formed. The command must already have written them.
    for (int i = 9; i <= 11; ++i) {
        pgxp_plain(pgxp_gte_data[i], r.d[i]);
        clear_double(pgxp_gte_data_side[i]);
    }
    for (int i = 25; i <= 27; ++i) {
        pgxp_plain(pgxp_gte_data[i], r.d[i]);
        clear_double(pgxp_gte_data_side[i]);
    }
    const uint32_t mx = (command >> 17) & 3, vsel = (command >> 15) & 3, cv = (command >> 13) & 3;
    const bool sf = (command >> 19) & 1;
    // The IR vector operand is overwritten by the results, so only V0..V2 can be recomputed.
    if (!pgxp_cpu_mode_on || mx > 2 || cv == 2 || vsel == 3) return;
    bool precise = false;
    double M[9], V[3], T[3] = {0, 0, 0};
    const int mbase = int(mx) * 8;
    for (int k = 0; k < 9; ++k) {
        // Nine elements are packed two to a word, low half first: k = 3 is the high half of the
        // second word, and k = 8 the low half of the fifth.
        const int reg = mbase + (k >> 1);
        M[k] = element(pgxp_gte_ctrl[reg], pgxp_gte_ctrl_side[reg], r.c[reg], k & 1, &precise);
    }
    for (int i = 0; i < 3; ++i) {
        // X and Y share one register and Z is the low half of the next, so vector 1 uses registers
        // 2 and 3.
        const int reg = int(vsel) * 2 + (i == 2 ? 1 : 0);
        V[i] = element(pgxp_gte_data[reg], pgxp_gte_data_side[reg], r.d[reg], i == 1, &precise);
    }
    if (cv != 3) {
        const int tb = cv == 0 ? 5 : 13;
        for (int i = 0; i < 3; ++i)
            T[i] = double(int32_t(r.c[tb + i]));   // translation words are 32-bit: taken from their side entry only
        for (int i = 0; i < 3; ++i)
            if (side_ok(pgxp_gte_ctrl_side[tb + i], r.c[tb + i])) T[i] = pgxp_gte_ctrl_side[tb + i].value, precise = true;
    }
    // With integers alone the double would add nothing to the result.
    if (!precise) return;
    for (int i = 0; i < 3; ++i) {
        // Skips a component whose overflow bits are set in control register 31, as its register no
        // longer holds the true sum.
        if (r.c[31] & ((1u << (30 - i)) | (1u << (27 - i)))) continue;
        // Integer recomputation from the operands, which MVMVA leaves in place.
        int64_t isum = int64_t(cv == 3 ? 0 : int32_t(r.c[(cv == 0 ? 5 : 13) + i])) * 4096;
        for (int k = 0; k < 3; ++k) {
            const int reg = mbase + ((i * 3 + k) >> 1);
            const int32_t mi = ((i * 3 + k) & 1) ? hi16(r.c[reg]) : lo16(r.c[reg]);
            const int32_t vi = k == 2 ? lo16(r.d[vsel * 2 + 1]) : (k == 1 ? hi16(r.d[vsel * 2]) : lo16(r.d[vsel * 2]));
            isum += int64_t(mi) * vi;
        }
        // The integer sum must reproduce the register before the double is attached; otherwise the
        // operands at hand do not explain the result.
        if (int32_t(isum >> (sf ? 12 : 0)) != int32_t(r.d[25 + i])) continue;
        // Translation is scaled by 4096 to match the matrix products. Element 4096, vector 10.5
        // and translation 2 give 51200, and with the shift 12.5 beside the integer 12.
        double dsum = T[i] * 4096.0;
        for (int k = 0; k < 3; ++k) dsum += M[i * 3 + k] * V[k];
        const double d = dsum / (sf ? 4096.0 : 1.0);
        set_double(pgxp_gte_data_side[25 + i], d, r.d[25 + i]);
        // Registers 9..11 share the double only when their saturation bit is clear and they hold
        // the same word as 25..27.
        if (!(r.c[31] & (1u << (24 - i))) && r.d[9 + i] == r.d[25 + i]) set_double(pgxp_gte_data_side[9 + i], d, r.d[9 + i]);
    }
}

// Entries are matched by position. Load, store and cop2 have the same signature, so exchanging
// them would compile without complaint.
const PgxpHookTable pgxp_hook_table = {pgxp_cpu_load, pgxp_cpu_store, pgxp_cpu_alu, pgxp_cpu_muldiv, pgxp_cop2_transfer};
