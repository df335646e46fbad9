// Pad-mode word and the ALU register-read test.
#include "runtime/config/config_predicates.h"

#include "runtime/config/setting_parsers.h"

const char* pad_mode_name(int mode) { return mode == kPadModeDigital ? "digital" : "analog"; }

bool alu_reads_register(uint32_t instruction, uint32_t reg) {
    if (reg < 1 || reg > 31) return false;
    const uint32_t opcode = instruction >> 26;
    const uint32_t rs = (instruction >> 21) & 31;
    const uint32_t rt = (instruction >> 16) & 31;
    const uint32_t function = instruction & 63;
    // ADDI, ADDIU, SLTI, SLTIU, ANDI, ORI, XORI read rs only (LUI, 0x0F, reads nothing).
    if (opcode >= 0x08 && opcode <= 0x0E) return rs == reg;
    if (opcode != 0) return false;
    switch (function) {
    case 0x00: case 0x02: case 0x03:          // SLL, SRL, SRA: the shift amount is immediate
        return rt == reg;
    case 0x04: case 0x06: case 0x07:          // SLLV, SRLV, SRAV
    case 0x20: case 0x21: case 0x22: case 0x23:   // ADD, ADDU, SUB, SUBU
    case 0x24: case 0x25: case 0x26: case 0x27:   // AND, OR, XOR, NOR
    case 0x2A: case 0x2B:                         // SLT, SLTU
        return rs == reg || rt == reg;
    default:
        return false;
    }
}
