// Two small stateless helpers of the configuration code: the word for a pad mode, and the test
// whether an ALU instruction reads a given general register.
#pragma once
#include <cstdint>

// "digital" for mode 2, "analog" for every other value (1 and anything invalid alike).
const char* pad_mode_name(int mode);

// True when instruction is a MIPS ALU instruction (immediate ALU ops, shifts, register ALU ops)
// that reads general register reg; reg outside 1..31 is never read.
bool alu_reads_register(uint32_t instruction, uint32_t reg);
