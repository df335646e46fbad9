// Automatic backdrop and screen-width recognition: pattern tests over the guest code around a
// PC that let widescreen corrections reach code no site list names. Each verdict is cached per
// PC and stays valid while the RAM tracking generation and the instruction word there hold, so
// the common path is one slot compare. Emulation thread only; nothing here is reentrant.
#pragma once
#include <cstdint>

struct CpuContext;

bool auto_screen_branch_verdict(uint32_t pc);   // BLTZ compares against the screen width
bool auto_screen_block_verdict(uint32_t pc);    // the SLTI/SLTIU's code block compares against the screen size
// Backdrop X-edge check for ADDU, OR, ADDI and ADDIU while ws_auto_backdrop_active: true when
// the instruction was replaced (complete; execution continues at pc + 4).
bool auto_backdrop_step(CpuContext* cpu, uint32_t pc, uint32_t word);

// The constant reg holds just before window position pos, provable from the words lo..pos, and
// whether reg's value there derives from the scratchpad halfword at 0x1F800176. Both read the
// window of the last analysis.
bool backdrop_chain_find_base(int32_t pos, int32_t lo, uint32_t reg, int32_t depth, uint32_t* value);
bool backdrop_chain_reaches_scratch(int32_t pos, int32_t lo, uint32_t reg, int32_t depth);

extern uint32_t bd_lo, bd_hi;   // layer base and end computed at the last recognised edge
void auto_recognition_reset();  // every cache slot empty, bd_lo/bd_hi 0 (tests)
