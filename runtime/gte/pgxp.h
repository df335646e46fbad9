// Precision geometry (PGXP): hooks that carry sub-pixel vertex values beside the integer ones
// through the CPU and the GTE. The engine is not built yet: every hook does nothing and the
// engine reports itself inactive, which is how the console's plain integer geometry behaves.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"
#include "runtime/gte/gte_regs.h"

// CPU data-flow hooks, called by translated code and the interpreter after each instruction.
void pgxp_cpu_alu(CpuContext* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b);
void pgxp_cpu_load(CpuContext* cpu, uint32_t instr, uint32_t address, uint32_t value);
void pgxp_cpu_store(CpuContext* cpu, uint32_t instr, uint32_t address, uint32_t rt_value);
void pgxp_cpu_muldiv(CpuContext* cpu, uint32_t instr, uint32_t hi, uint32_t lo, uint32_t rs_value,
                     uint32_t rt_value);
void pgxp_cop2_transfer(CpuContext* cpu, uint32_t instr, uint32_t value, uint32_t address);
void pgxp_swc2_store(uint32_t address, uint32_t gte_reg);

// Engine state.
bool pgxp_active();              // enabled and not suspended
void pgxp_suspend();             // nestable; the engine is inactive while suspended
void pgxp_resume();
void pgxp_invalidate_all();      // new generation: every record becomes stale

// Settings the perspective transform reads.
bool pgxp_preserve_projection(); // try the exact perspective division
bool pgxp_float_projection();    // record floating projected vertices
bool pgxp_position_fallback();   // record into the geometry-correction cache

// GTE-side entries.
void pgxp_gte_register_written(uint32_t n, uint32_t value); // MTC2/LWC2 into SXY0..SXYP
void pgxp_gte_command_done(uint32_t function_code);         // drop double side entries the command rewrote
void pgxp_mvmva_double(const GteRegs& r, uint32_t command); // MVMVA results in double precision
void pgxp_push_sxy(int32_t x, int32_t y, uint32_t z, uint32_t word); // new precise screen FIFO entry
void pgxp_record_float_vertex(float x, float y, float z, float w);  // floating projected vertex of SXY2

// Statistics: an exact perspective division was accepted (1) or refused for closeness (0).
void pgxp_count_exact_projection(int produced);
