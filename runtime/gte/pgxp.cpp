// Precision geometry hooks: the engine is off, so each hook returns at once.
#include "runtime/gte/pgxp.h"

#include "runtime/gte/pgxp_gpu.h"

void pgxp_cpu_alu(CpuContext*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void pgxp_cpu_load(CpuContext*, uint32_t, uint32_t, uint32_t) {}
void pgxp_cpu_store(CpuContext*, uint32_t, uint32_t, uint32_t) {}
void pgxp_cpu_muldiv(CpuContext*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void pgxp_cop2_transfer(CpuContext*, uint32_t, uint32_t, uint32_t) {}
void pgxp_swc2_store(uint32_t, uint32_t) {}

bool pgxp_active() { return false; }
void pgxp_suspend() {}
void pgxp_resume() {}
void pgxp_invalidate_all() {}

bool pgxp_preserve_projection() { return false; }
bool pgxp_float_projection() { return pgxp_seam.float_projection; }
bool pgxp_position_fallback() { return false; }

void pgxp_gte_register_written(uint32_t, uint32_t) {}
void pgxp_gte_command_done(uint32_t) {}
void pgxp_mvmva_double(const GteRegs&, uint32_t) {}
void pgxp_push_sxy(int32_t, int32_t, uint32_t, uint32_t) {}
void pgxp_record_float_vertex(float, float, float, float) {}

void pgxp_count_exact_projection(int) {}
