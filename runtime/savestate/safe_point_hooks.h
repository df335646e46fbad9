// What the save-state service, the rollback self-check, rewind and netplay do at the interrupt
// check's safe points, and what the run loop asks of the rollback core.
#pragma once
#include <cstdint>

struct CpuContext;

// Runs a pending save or load with pc as the resume PC; a load ends in resume_at.
void savestate_service(CpuContext* cpu, uint32_t pc);
void netplay_safe_point_hook(CpuContext* cpu, uint32_t pc);   // empty
void rewind_safe_point_hook(CpuContext* cpu, uint32_t pc);    // empty
void selfcheck_bb_edge(CpuContext* cpu, uint32_t pc);         // the self-check's safe-edge hook
bool selfcheck_active();                                      // the rollback self-check is configured
// Asked by the run loop when the guest's code returned with no thread to switch back to:
// nonzero with a nonzero *pc resumes there. Always 0.
int rb_scheduler_continue(CpuContext* cpu, uint32_t* pc);
