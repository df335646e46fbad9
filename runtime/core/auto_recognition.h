// Automatic backdrop and screen-width recognition: pattern tests over the guest code around a
// PC that let widescreen corrections reach code no site list names. Not built yet: no PC is a
// backdrop edge and every verdict is negative, as on the unmodified console.
#pragma once
#include <cstdint>

struct CpuContext;

bool auto_screen_branch_verdict(uint32_t pc);   // BLTZ compares against the screen width
bool auto_screen_block_verdict(uint32_t pc);    // the SLTI/SLTIU's code block compares against the screen size
// Backdrop X-edge check for ADDU, OR, ADDI and ADDIU while ws_auto_backdrop_active: true when
// the instruction was replaced (complete; execution continues at pc + 4).
bool auto_backdrop_step(CpuContext* cpu, uint32_t pc, uint32_t word);
