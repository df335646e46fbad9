/*
 * Checks the decoder one instruction word at a time. A table pairs words, most of them assembled
 * by r_type and i_type, with the operation, destination, interlock mask, immediate and flags they
 * must give. The single test decodes each word into a fresh Decoded and compares the two field by
 * field. The raw register fields have no table column, since the test cuts them out of the word
 * itself, and the scoreboard indices are folded back into a bit mask so that the same mask column
 * can check them.
 */
#include "runtime/core/interp_decode.h"

#include <gtest/gtest.h>

namespace {

// The primary opcode stays 0 and no field is masked, so an argument wider than its field would
// spill into the next one. For example r_type(9, 10, 8, 0, 0x21) gives 0x012A4021.
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
// Only the immediate is masked, which keeps its upper bits out of the register fields.
// i_type(0x23, 29, 4, 0xFFFC) gives 0x8FA4FFFC.
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
constexpr uint32_t bit(uint32_t r) { return 1u << r; }

struct DecodeCase {
    const char* name;
    uint32_t word;
    Op op;
    // 0 covers both an instruction that writes no general register and one that targets r0. A load
    // names its target here but keeps it out of the mask: the lw row has dest 4 and only bit 29.
    uint8_t dest;
    uint32_t mask;     // registers the interlock step clears
    // Most forms sign-extend the low 16 bits, register forms included: the jalr row holds 0xF809
    // there and expects 0xFFFFF809. The andi and xori rows zero-extend, lui moves the half up by
    // 16, and j and jal keep 26 bits.
    uint32_t imm;
    uint8_t flags;
};

// One word of every decode form: what the opcode fields pick (operation, written register,
// interlock registers, immediate form, flags), with fields chosen so that a wrong form shows.
const DecodeCase cases[] = {
    {"nop", 0, OP_NOP, 0, 0, 0, 0},
    {"sll to r0", r_type(0, 0, 0, 3, 0x00), OP_SLL, 0, 0, 3u << 6, 0},
    {"sra", r_type(0, 9, 8, 31, 0x03), OP_SRA, 8, bit(8) | bit(9), 8u << 11 | 31u << 6 | 0x03, 0},
    {"srlv", r_type(10, 9, 8, 0, 0x06), OP_SRLV, 8, bit(8) | bit(9) | bit(10), 8u << 11 | 0x06, 0},
    {"addu", r_type(9, 10, 8, 0, 0x21), OP_ADDU, 8, bit(8) | bit(9) | bit(10), 8u << 11 | 0x21, 0},
    {"add", r_type(9, 10, 8, 0, 0x20), OP_ADDU, 8, bit(8) | bit(9) | bit(10), 8u << 11 | 0x20, F_ADD_FORM},
    {"sub", r_type(9, 10, 8, 0, 0x22), OP_SUBU, 8, bit(8) | bit(9) | bit(10), 8u << 11 | 0x22, F_SUB_FORM},
    {"jr ra", r_type(31, 0, 0, 0, 0x08), OP_JR, 0, bit(31), 0x08, 0},
    {"jalr", r_type(4, 0, 31, 0, 0x09), OP_JALR, 31, bit(4) | bit(31), 0xFFFFF809, 0},
    {"syscall", 0x0000000C, OP_SYSCALL, 0, 0, 0x0C, 0},
    {"mfhi", r_type(0, 0, 5, 0, 0x10), OP_MFHI, 5, bit(5), 5u << 11 | 0x10, 0},
    {"mtlo", r_type(6, 0, 0, 0, 0x13), OP_MTLO, 0, bit(6), 0x13, 0},
    {"divu", r_type(6, 7, 0, 0, 0x1B), OP_DIVU, 0, bit(6) | bit(7), 0x1B, 0},
    {"undefined function", r_type(1, 2, 3, 0, 0x01), OP_SPECIAL_NOP, 0, 0, 3u << 11 | 0x01, 0},
    {"bltzal", i_type(0x01, 4, 16, 0xFFFE), OP_BLTZAL, 31, bit(4) | bit(31), 0xFFFFFFFE, 0},
    {"bgez", i_type(0x01, 4, 1, 8), OP_BGEZ, 0, bit(4), 8, 0},
    {"regimm undefined", i_type(0x01, 4, 5, 8), OP_BAIL_REGIMM, 0, bit(4), 8, 0},
    {"j", 0x0BFFFFFF, OP_J, 0, 0, 0x3FFFFFF, 0},
    {"jal", 0x0C012345, OP_JAL, 31, bit(31), 0x12345, 0},
    {"beq", i_type(0x04, 3, 4, 0x8000), OP_BEQ, 0, bit(3) | bit(4), 0xFFFF8000, 0},
    {"blez", i_type(0x06, 3, 4, 2), OP_BLEZ, 0, bit(3), 2, 0},
    {"addi", i_type(0x08, 3, 4, 0xFFFF), OP_ADDIU, 4, bit(3) | bit(4), 0xFFFFFFFF, F_ADD_FORM},
    {"sltiu", i_type(0x0B, 3, 4, 0x8001), OP_SLTIU, 4, bit(3) | bit(4), 0xFFFF8001, 0},
    {"andi", i_type(0x0C, 3, 4, 0xFFFF), OP_ANDI, 4, bit(3) | bit(4), 0xFFFF, 0},
    {"xori", i_type(0x0E, 3, 4, 0x8000), OP_XORI, 4, bit(3) | bit(4), 0x8000, 0},
    {"lui", i_type(0x0F, 7, 4, 0x8001), OP_LUI, 4, bit(4), 0x80010000, 0},
    {"lw", i_type(0x23, 29, 4, 0xFFFC), OP_LW, 4, bit(29), 0xFFFFFFFC, F_LOAD},
    {"lbu into r0", i_type(0x24, 29, 0, 1), OP_LBU, 0, bit(29), 1, F_LOAD},
    {"lwr", i_type(0x26, 5, 6, 3), OP_LWR, 6, bit(5), 3, F_LOAD},
    {"sw", i_type(0x2B, 29, 31, 0x10), OP_SW, 0, bit(29) | bit(31), 0x10, 0},
    {"swr", i_type(0x2E, 5, 6, 3), OP_SWR, 0, bit(5) | bit(6), 3, 0},
    {"lwc2", i_type(0x32, 5, 6, 4), OP_LWC2, 0, 0, 4, 0},
    {"swc2", i_type(0x3A, 5, 6, 4), OP_SWC2, 0, 0, 4, 0},
    {"undefined primary", i_type(0x13, 5, 6, 4), OP_BAIL_PRIMARY, 0, 0, 4, 0},
    {"mfc0", 0x40026000, OP_MFC0, 2, 0, 0x6000, 0},
    {"mtc0", 0x40826000, OP_MTC0, 0, 0, 0x6000, 0},
    {"rfe", 0x42000010, OP_RFE, 0, 0, 0x10, 0},
    {"cop0 undefined", 0x42000001, OP_BAIL_COP0, 0, 0, 1, 0},
    {"mfc2", 0x48034800, OP_MFC2, 3, 0, 0x4800, 0},
    {"ctc2", 0x48C3F800, OP_CTC2, 0, 0, 0xFFFFF800, 0},
    {"gte command", 0x4A180001, OP_GTE_CMD, 0, 0, 1, 0},
    {"cop2 undefined", 0x49000000, OP_BAIL_COP2, 0, 0, 0, 0},
};

TEST(InterpDecode, EveryFormDecodesItsFields) {
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d{};
        d.runner = 7;   // the decode leaves no runner behind
        interp_decode(d, 0x80012340, c.word);
        EXPECT_EQ(d.pc, 0x80012340u);
        EXPECT_EQ(d.word, c.word);
        EXPECT_EQ(d.op, c.op);
        EXPECT_EQ(d.dest, c.dest);
        EXPECT_EQ(d.mask, c.mask);
        EXPECT_EQ(d.imm, c.imm);
        EXPECT_EQ(d.flags, c.flags);
        EXPECT_EQ(d.runner, 0);
        // These four are plain bit slices whatever the form uses the bits for: the j row,
        // 0x0BFFFFFF, has 31 in each of them.
        EXPECT_EQ(d.rs, (c.word >> 21) & 31);
        EXPECT_EQ(d.rt, (c.word >> 16) & 31);
        EXPECT_EQ(d.rd, (c.word >> 11) & 31);
        EXPECT_EQ(d.sa, (c.word >> 6) & 31);
        // The scoreboard indices name exactly the mask's registers; the rest name slot 32.
        uint32_t named = 0;
        for (uint8_t k : d.clear) {
            // Fatal, because a larger index would make the shift below undefined. LOAD_REG_NONE
            // passes here and is skipped before the shift.
            ASSERT_LE(k, LOAD_REG_NONE);
            // r0 is not tracked: the "sll to r0" row has r0 as both rt and rd, yet expects an
            // empty mask.
            ASSERT_NE(k, 0);
            if (k != LOAD_REG_NONE) named |= 1u << k;
        }
        EXPECT_EQ(named, c.mask);
    }
}

}  // namespace
