// The widescreen rules of the interpreter's step, for the block runner's widescreen variant:
// each applies the step's own rule for its instruction kind, with the step's arguments (the
// record's PC and word, the register values), so that a block gives what the step gives.
#pragma once

#include <cstdint>

#include "runtime/core/cpu_context.h"

// SLTI / SLTIU: the result v the plain compare gave, as the rules leave it.
uint32_t interp_ws_compare_imm(CpuContext* cpu, uint32_t pc, uint32_t word, uint32_t rsv, uint32_t v);
// SLT / SLTU.
uint32_t interp_ws_compare(CpuContext* cpu, uint32_t pc, uint32_t word, uint32_t rsv, uint32_t rtv, uint32_t v);
// ADDI / ADDIU: the sum.
uint32_t interp_ws_add_imm(uint32_t pc, uint32_t word, uint32_t rsv);
// A conditional branch: whether it is taken.
bool interp_ws_branch(uint32_t pc, uint32_t word, uint32_t rsv, bool taken);
// LW and LH / LHU: the loaded value.
uint32_t interp_ws_load_word(uint32_t pc, uint32_t v);
uint32_t interp_ws_load_half(uint32_t pc, uint32_t v);
// The rules only the step applies (automatic backdrop recognition of ADDU, OR and ADDIU, the
// negated-subtraction, signed screen-bound and backdrop-store sites) may apply to this word
// here: the runner steps it.
bool interp_ws_stepped(uint32_t pc, uint32_t word);
