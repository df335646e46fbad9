#include "runtime/core/interlocks.h"
#include "runtime/core/cpu_context.h"

int8_t load_delay_switch = -1;
int load_delay_enabled() { return 1; }
void load_delay_step(CpuContext*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void mmio_wait_step(CpuContext*, uint32_t, uint32_t, uint32_t, uint32_t) {}
uint32_t mmio_wait_cycles(uint32_t, uint32_t) { return 0; }
uint8_t mult_latency_signed(int32_t) { return 0; }
uint8_t mult_latency_unsigned(uint32_t) { return 0; }
uint64_t muldiv_issue(CpuContext*, uint32_t) { return 0; }
void hilo_interlock(CpuContext*) {}
uint8_t gte_command_latency(uint32_t) { return 0; }
uint64_t gte_issue(CpuContext*, uint32_t) { return 0; }
void gte_interlock(CpuContext*) {}
void gte_interlock_load(CpuContext*, uint32_t) {}
void cpu_timing_state_save(const CpuContext*, uint8_t*) {}
int cpu_timing_state_load(CpuContext*, const uint8_t*, size_t) { return 0; }
void interlocks_env_reload() {}
