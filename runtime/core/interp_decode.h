// Decoded instruction records shared by the interpreter's step and its block runner: every
// instruction word is decoded once into an operation number, its register fields, its immediate
// in the form the operation uses and the register mask of the load-interlock step.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"

enum Op : uint8_t {
    OP_NOP, OP_SLL, OP_SRL, OP_SRA, OP_SLLV, OP_SRLV, OP_SRAV, OP_JR, OP_JALR, OP_SYSCALL, OP_BREAK,
    OP_MFHI, OP_MTHI, OP_MFLO, OP_MTLO, OP_MULT, OP_MULTU, OP_DIV, OP_DIVU,
    OP_ADDU, OP_SUBU, OP_AND, OP_OR, OP_XOR, OP_NOR, OP_SLT, OP_SLTU, OP_SPECIAL_NOP,
    OP_BLTZ, OP_BGEZ, OP_BLTZAL, OP_BGEZAL,
    OP_J, OP_JAL, OP_BEQ, OP_BNE, OP_BLEZ, OP_BGTZ,
    OP_ADDIU, OP_SLTI, OP_SLTIU, OP_ANDI, OP_ORI, OP_XORI, OP_LUI,
    OP_MFC0, OP_MTC0, OP_RFE,
    OP_MFC2, OP_CFC2, OP_MTC2, OP_CTC2, OP_GTE_CMD,
    OP_LB, OP_LH, OP_LWL, OP_LW, OP_LBU, OP_LHU, OP_LWR,
    OP_SB, OP_SH, OP_SWL, OP_SW, OP_SWR, OP_LWC2, OP_SWC2,
    OP_BAIL_PRIMARY, OP_BAIL_REGIMM, OP_BAIL_COP0, OP_BAIL_COP2,
};

enum : uint8_t {
    F_LOAD = 1,        // a CPU load (primary 0x20..0x26): its load function does the interlock step
    F_ADD_FORM = 2,    // ADDI or ADD (decoded as ADDIU / ADDU: no trap, but widescreen sites differ)
    F_SUB_FORM = 4,    // SUB (decoded as SUBU)
    F_LINE_HELD = 8,   // block records only: the record before it fetched this word's cache line
    F_SLOT_MEMORY = 16,   // block records only: a branch whose delay slot is a load or a store
};

struct Decoded {
    uint32_t pc;      // tag: the PC this decode belongs to
    uint32_t word;    // tag: the word it was decoded from
    uint8_t op;
    uint8_t rs, rt, rd;
    uint8_t sa;
    uint8_t flags;
    uint8_t dest;     // general register the instruction writes (0: none)
    uint8_t runner;   // the block runner's handler for this record (0: run as one step)
    uint32_t imm;     // sign- or zero-extended immediate, shifted LUI value, or jump field
    uint32_t mask;    // general registers the interlock step clears (bit 0 never)
    uint8_t clear[4]; // the same registers as scoreboard indices; unused entries name slot 32
};

// The delayed load of kernel and BIOS code (load_delay_commit and friends in interpreter.h).
struct InterpLoadDelaySlot;
extern InterpLoadDelaySlot interp_pending_load;

// ---- The decode: a table of what the opcode fields decide, then the register fields ----

namespace interp_decode_detail {

// Register-use flags of the interlock step: bit 0 rs, bit 1 rt, bit 2 rd, bit 3 r31.
constexpr uint8_t USE_RS = 1, USE_RT = 2, USE_RD = 4, USE_RA = 8;

constexpr uint8_t primary_use(uint32_t op) {
    switch (op) {
    case 0x01: case 0x06: case 0x07: case 0x20: case 0x21: case 0x22: case 0x23: case 0x24:
    case 0x25: case 0x26:
        return USE_RS;
    case 0x04: case 0x05: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x0E: case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2E:
        return USE_RS | USE_RT;
    case 0x0F: return USE_RT;
    case 0x03: return USE_RA;
    default: return 0;
    }
}

constexpr uint8_t special_use(uint32_t fn) {
    switch (fn) {
    case 0x00: case 0x02: case 0x03: return USE_RT | USE_RD;
    case 0x04: case 0x06: case 0x07: case 0x20: case 0x21: case 0x22: case 0x23: case 0x24:
    case 0x25: case 0x26: case 0x27: case 0x2A: case 0x2B:
        return USE_RS | USE_RT | USE_RD;
    case 0x08: case 0x09: return USE_RS | USE_RD;
    case 0x10: case 0x12: return USE_RD;
    case 0x11: case 0x13: return USE_RS;
    case 0x18: case 0x19: case 0x1A: case 0x1B: return USE_RS | USE_RT;
    default: return 0;
    }
}

constexpr Op special_op(uint32_t fn) {
    switch (fn) {
    case 0x00: return OP_SLL;
    case 0x02: return OP_SRL;
    case 0x03: return OP_SRA;
    case 0x04: return OP_SLLV;
    case 0x06: return OP_SRLV;
    case 0x07: return OP_SRAV;
    case 0x08: return OP_JR;
    case 0x09: return OP_JALR;
    case 0x0C: return OP_SYSCALL;
    case 0x0D: return OP_BREAK;
    case 0x10: return OP_MFHI;
    case 0x11: return OP_MTHI;
    case 0x12: return OP_MFLO;
    case 0x13: return OP_MTLO;
    case 0x18: return OP_MULT;
    case 0x19: return OP_MULTU;
    case 0x1A: return OP_DIV;
    case 0x1B: return OP_DIVU;
    case 0x20: case 0x21: return OP_ADDU;
    case 0x22: case 0x23: return OP_SUBU;
    case 0x24: return OP_AND;
    case 0x25: return OP_OR;
    case 0x26: return OP_XOR;
    case 0x27: return OP_NOR;
    case 0x2A: return OP_SLT;
    case 0x2B: return OP_SLTU;
    default: return OP_SPECIAL_NOP;   // undefined functions execute as no-ops
    }
}

// Which field names the register an operation writes.
enum : uint8_t { DEST_NONE, DEST_RT, DEST_RD, DEST_RA };
// Which form the immediate takes.
enum : uint8_t { IMM_SIGNED, IMM_ZERO, IMM_UPPER, IMM_JUMP };

constexpr uint8_t dest_field(Op o) {
    switch (o) {
    case OP_SLL: case OP_SRL: case OP_SRA: case OP_SLLV: case OP_SRLV: case OP_SRAV: case OP_JALR:
    case OP_MFHI: case OP_MFLO: case OP_ADDU: case OP_SUBU: case OP_AND: case OP_OR: case OP_XOR:
    case OP_NOR: case OP_SLT: case OP_SLTU:
        return DEST_RD;
    case OP_ADDIU: case OP_SLTI: case OP_SLTIU: case OP_ANDI: case OP_ORI: case OP_XORI: case OP_LUI:
    case OP_MFC0: case OP_MFC2: case OP_CFC2: case OP_LB: case OP_LH: case OP_LWL: case OP_LW:
    case OP_LBU: case OP_LHU: case OP_LWR:
        return DEST_RT;
    case OP_BLTZAL: case OP_BGEZAL: case OP_JAL:
        return DEST_RA;
    default:
        return DEST_NONE;
    }
}

// Everything the decode needs that depends on the opcode fields alone. Keys: the primary opcode
// (0..63), 64 + the function of a SPECIAL word, 128 + the rt field of a REGIMM word. COP0 and
// COP2 words also depend on rs and the function; their operation is picked in cop_op.
struct DecodeForm {
    uint8_t op, use, dest, imm, flags;
};

constexpr uint32_t FORM_SPECIAL = 64, FORM_REGIMM = 128, FORM_KEYS = 160;

constexpr DecodeForm primary_form(uint32_t op) {
    DecodeForm f{uint8_t(OP_BAIL_PRIMARY), primary_use(op), 0, IMM_SIGNED, 0};
    Op o = OP_BAIL_PRIMARY;
    switch (op) {
    case 0x02: o = OP_J; f.imm = IMM_JUMP; break;
    case 0x03: o = OP_JAL; f.imm = IMM_JUMP; break;
    case 0x04: o = OP_BEQ; break;
    case 0x05: o = OP_BNE; break;
    case 0x06: o = OP_BLEZ; break;
    case 0x07: o = OP_BGTZ; break;
    case 0x08: o = OP_ADDIU; f.flags |= F_ADD_FORM; break;
    case 0x09: o = OP_ADDIU; break;
    case 0x0A: o = OP_SLTI; break;
    case 0x0B: o = OP_SLTIU; break;
    case 0x0C: o = OP_ANDI; f.imm = IMM_ZERO; break;
    case 0x0D: o = OP_ORI; f.imm = IMM_ZERO; break;
    case 0x0E: o = OP_XORI; f.imm = IMM_ZERO; break;
    case 0x0F: o = OP_LUI; f.imm = IMM_UPPER; break;
    case 0x10: o = OP_BAIL_COP0; break;
    case 0x12: o = OP_BAIL_COP2; break;
    case 0x20: o = OP_LB; break;
    case 0x21: o = OP_LH; break;
    case 0x22: o = OP_LWL; break;
    case 0x23: o = OP_LW; break;
    case 0x24: o = OP_LBU; break;
    case 0x25: o = OP_LHU; break;
    case 0x26: o = OP_LWR; break;
    case 0x28: o = OP_SB; break;
    case 0x29: o = OP_SH; break;
    case 0x2A: o = OP_SWL; break;
    case 0x2B: o = OP_SW; break;
    case 0x2E: o = OP_SWR; break;
    case 0x32: o = OP_LWC2; break;
    case 0x3A: o = OP_SWC2; break;
    default: break;
    }
    if (op >= 0x20 && op <= 0x26) f.flags |= F_LOAD;
    f.op = uint8_t(o);
    f.dest = dest_field(o);
    return f;
}

constexpr DecodeForm special_form(uint32_t fn) {
    const Op o = special_op(fn);
    uint8_t flags = fn == 0x20 ? F_ADD_FORM : fn == 0x22 ? F_SUB_FORM : 0;
    return DecodeForm{uint8_t(o), special_use(fn), dest_field(o), IMM_SIGNED, flags};
}

constexpr DecodeForm regimm_form(uint32_t rt) {
    Op o = OP_BAIL_REGIMM;
    uint8_t use = USE_RS;
    switch (rt) {
    case 0: o = OP_BLTZ; break;
    case 1: o = OP_BGEZ; break;
    case 16: o = OP_BLTZAL; use |= USE_RA; break;
    case 17: o = OP_BGEZAL; use |= USE_RA; break;
    default: break;
    }
    return DecodeForm{uint8_t(o), use, dest_field(o), IMM_SIGNED, 0};
}

struct DecodeForms {
    DecodeForm form[FORM_KEYS];
};

constexpr DecodeForms make_forms() {
    DecodeForms t{};
    for (uint32_t i = 0; i < 64; ++i) {
        t.form[i] = primary_form(i);
        t.form[FORM_SPECIAL + i] = special_form(i);
    }
    for (uint32_t i = 0; i < 32; ++i) t.form[FORM_REGIMM + i] = regimm_form(i);
    return t;
}

inline constexpr DecodeForms decode_forms = make_forms();

// The operation of a COP0 or COP2 word (primary 0x10 or 0x12).
inline Op cop_op(uint32_t op, uint32_t rs, uint32_t fn) {
    if (op == 0x10) {
        if (rs == 0 || rs == 2) return OP_MFC0;
        if (rs == 4 || rs == 6) return OP_MTC0;
        if (rs == 16 && fn == 16) return OP_RFE;
        return OP_BAIL_COP0;
    }
    if (rs == 0) return OP_MFC2;
    if (rs == 2) return OP_CFC2;
    if (rs == 4) return OP_MTC2;
    if (rs == 6) return OP_CTC2;
    if (rs >= 16) return OP_GTE_CMD;
    return OP_BAIL_COP2;
}

inline void interp_decode(Decoded& d, uint32_t pc, uint32_t word) {
    const uint32_t op = word >> 26;
    const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
    const uint32_t fn = word & 0x3F;
    const uint32_t key = op == 0 ? FORM_SPECIAL + fn : op == 1 ? FORM_REGIMM + rt : op;
    const DecodeForm f = decode_forms.form[key];
    d.pc = pc;
    d.word = word;
    d.rs = uint8_t(rs);
    d.rt = uint8_t(rt);
    d.rd = uint8_t(rd);
    d.sa = uint8_t((word >> 6) & 31);
    d.flags = f.flags;
    d.runner = 0;
    const uint32_t zimm = word & 0xFFFF;
    switch (f.imm) {
    case IMM_SIGNED: d.imm = uint32_t(int32_t(int16_t(zimm))); break;
    case IMM_ZERO: d.imm = zimm; break;
    case IMM_UPPER: d.imm = zimm << 16; break;
    default: d.imm = word & 0x3FFFFFF; break;
    }
    Op o = Op(f.op);
    const bool cop = op == 0x10 || op == 0x12;
    if (cop) o = cop_op(op, rs, fn);
    if (word == 0) o = OP_NOP;
    d.op = uint8_t(o);
    const uint8_t dest = cop ? dest_field(o) : f.dest;
    d.dest = uint8_t(dest == DEST_RT ? rt : dest == DEST_RD ? rd : dest == DEST_RA ? 31 : 0);

    // The interlock step's registers, as a mask and as scoreboard indices (order and repeats do
    // not matter to a clear). Register 0 is never cleared: its index becomes slot 32, which is
    // never read through the cursor, so clearing it stands for "nothing".
    const uint32_t use = f.use;
    const uint32_t m_rs = (use & USE_RS) ? 1u << rs : 0, m_rt = (use & USE_RT) ? 1u << rt : 0;
    const uint32_t m_rd = (use & USE_RD) ? 1u << rd : 0, m_ra = (use & USE_RA) ? 1u << 31 : 0;
    d.mask = (m_rs | m_rt | m_rd | m_ra) & ~1u;
    d.clear[0] = uint8_t((m_rs & ~1u) ? rs : LOAD_REG_NONE);
    d.clear[1] = uint8_t((m_rt & ~1u) ? rt : LOAD_REG_NONE);
    d.clear[2] = uint8_t((m_rd & ~1u) ? rd : LOAD_REG_NONE);
    d.clear[3] = uint8_t(m_ra ? 31 : LOAD_REG_NONE);
}

}  // namespace interp_decode_detail

// Decodes word (found at pc) into d. Inline: the block builder decodes a run of words at once.
using interp_decode_detail::interp_decode;

// Kernel RAM (first 64 KiB) and BIOS ROM: loads there are delayed by one instruction.
inline bool in_kernel_or_rom(uint32_t pc) {
    return (pc & 0x1FFF0000) == 0 || (pc & 0x1FF80000) == 0x1FC00000;
}
