/*
 * Checks two small predicates of the configuration code: the name of a pad mode and whether a MIPS
 * instruction reads a given register as an ALU operation. The instruction words are put together
 * from their fields by two helpers, so the rows name registers and not raw numbers.
 */
#include "runtime/config/config_predicates.h"

#include <gtest/gtest.h>
#include <cstring>

namespace {

// MIPS I-type word with a fixed immediate; itype(0x09, 5, 6) gives 0x24A61234. Fields are not
// masked, so a register above 31 would spill into its neighbour.
constexpr uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt) { return op << 26 | rs << 21 | rt << 16 | 0x1234; }
// R-type word with opcode 0; rtype(4, 5, 6, 0, 0x21) gives 0x00853021.
constexpr uint32_t rtype(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t shamt, uint32_t fn) {
    return rs << 21 | rt << 16 | rd << 11 | shamt << 6 | fn;
}

}  // namespace

TEST(ConfigPredicates, PadModeName) {
    EXPECT_STREQ(pad_mode_name(2), "digital");
    // Values other than 2 fall back to "analog", a negative one included.
    for (int mode : {0, 1, 3, -1}) EXPECT_STREQ(pad_mode_name(mode), "analog") << mode;
}

TEST(ConfigPredicates, AluReadsRegister) {
    struct Case { const char* name; uint32_t insn, reg; bool expect; };
    const Case cases[] = {
        {"ADDIU rs", itype(0x09, 5, 6), 5, true},
        {"ADDIU rt is written, not read", itype(0x09, 5, 6), 6, false},
        {"ADDI", itype(0x08, 7, 1), 7, true},
        {"XORI", itype(0x0E, 31, 2), 31, true},
        {"LUI reads nothing", itype(0x0F, 5, 5), 5, false},
        {"LW is no ALU op", itype(0x23, 5, 6), 5, false},
        {"reg 0 never, even with rs 0", itype(0x09, 0, 6), 0, false},
        {"reg 32 out of range", itype(0x09, 0, 6), 32, false},
        {"SLL reads rt", rtype(0, 9, 3, 4, 0x00), 9, true},
        {"SLL does not read rs", rtype(9, 8, 3, 4, 0x00), 9, false},
        {"SRA reads rt", rtype(0, 10, 3, 4, 0x03), 10, true},
        {"function 0x01 is nothing", rtype(9, 9, 3, 0, 0x01), 9, false},
        {"SLLV reads rs", rtype(11, 12, 3, 0, 0x04), 11, true},
        {"SRAV reads rt", rtype(11, 12, 3, 0, 0x07), 12, true},
        {"ADDU rs", rtype(4, 5, 6, 0, 0x21), 4, true},
        {"NOR rt", rtype(4, 5, 6, 0, 0x27), 5, true},
        {"SLTU rt", rtype(4, 5, 6, 0, 0x2B), 5, true},
        {"ADDU does not read rd", rtype(4, 5, 6, 0, 0x21), 6, false},
        {"0x28 is not an ALU op", rtype(4, 5, 6, 0, 0x28), 4, false},
        {"0x29 is not an ALU op", rtype(4, 5, 6, 0, 0x29), 5, false},
        {"JR", rtype(4, 0, 0, 0, 0x08), 4, false},
        {"MULT", rtype(4, 5, 0, 0, 0x18), 4, false},
    };
    for (const Case& c : cases) EXPECT_EQ(alu_reads_register(c.insn, c.reg), c.expect) << c.name;
}
