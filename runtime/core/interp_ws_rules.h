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

// Where a site may be, for the widescreen variant: one bit per word address modulo the filter's
// size, set for every site of the lists and tables (a set bit may be another site's: the rules
// then find no site and give the plain value), and the automatic recognitions, which apply at
// any address. Elsewhere every rule gives the plain value, so the variant asks none.
constexpr uint32_t WS_FILTER_BITS = 1u << 15;

struct WsSiteFilter {
    uint64_t bits[WS_FILTER_BITS / 64];
    bool auto_screen_x;   // SLTI / SLTIU of a screen width and BLTZ anywhere
    bool auto_backdrop;   // ADDU, OR and ADDIU anywhere (the step's)
    uint32_t generation;  // ws_site_generation it was built at
};

extern WsSiteFilter ws_site_filter;

// The filter for the sites as they are now (when they changed since it was built).
void ws_site_filter_refresh();
bool ws_site_filter_current();

inline bool ws_site_maybe(uint32_t pc) {
    const uint32_t k = (pc >> 2) & (WS_FILTER_BITS - 1);
    return (ws_site_filter.bits[k >> 6] >> (k & 63)) & 1;
}
