// The native overlay pipeline as dynamic dispatch and the interpreter see it: native modules
// offered for a PC, the native-entry test and the overlay call log. The dispatch itself is not
// built yet: no module runs any PC and the log records nothing.
#pragma once
#include <cstdint>

struct CpuContext;

bool overlay_native_dispatch(CpuContext* cpu, uint32_t pc);   // true: a module ran pc, cpu.pc holds where to go on
bool overlay_interp_hook(CpuContext* cpu, uint32_t target);   // true: a module ran a call target
bool overlay_pc_executed(uint32_t pc);                        // a shard names a function entry at pc
bool overlay_fp_log_enabled();                                // PSX_OVERLAY_FP_LOG
void overlay_regs_snapshot(uint32_t* out, const CpuContext* cpu);   // 32 gprs, HI, LO
void overlay_fp_log_push(uint32_t pc, const uint32_t* regs_before, const CpuContext* cpu, uint32_t flag);
uint32_t overlay_last_range_crc(uint32_t pc, uint32_t* out);
