// Decoded instruction records shared by the interpreter's step and its block runner: every
// instruction word is decoded once into an operation number, its register fields, its immediate
// in the form the operation uses and the register mask of the load-interlock step.
#pragma once
#include <cstdint>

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

// Decodes word (found at pc) into d.
void interp_decode(Decoded& d, uint32_t pc, uint32_t word);

// Kernel RAM (first 64 KiB) and BIOS ROM: loads there are delayed by one instruction.
inline bool in_kernel_or_rom(uint32_t pc) {
    return (pc & 0x1FFF0000) == 0 || (pc & 0x1FF80000) == 0x1FC00000;
}
