// Interlocks, latencies and access wait states: the costs the R3000A pipeline and bus add to
// one cycle per instruction. Memory-region wait states and the load-delay scoreboard, the
// multiply/divide unit and the GTE running in parallel until their results are needed.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuContext;

constexpr uint32_t DIV_LATENCY = 37;             // translated code charges a divide with this
constexpr size_t CPU_TIMING_STATE_SIZE = 48;

// Cached switches. load_delay_switch: -1 not read yet, 0 off, 1 on (PSX_LOAD_DELAY, default on).
extern int8_t load_delay_switch;
// Extra cycles on every RAM load (PSX_POLL_PROOF); -1 until the first load reads the variable.
extern int32_t poll_proof_cycles;
int load_delay_enabled();

// Load bookkeeping of the runtime's loads.
void load_delay_step(CpuContext* cpu, uint32_t address, uint32_t width, uint32_t dest,
                     uint32_t written_mask);
void mmio_wait_step(CpuContext* cpu, uint32_t physical, uint32_t width, uint32_t base,
                    uint32_t dest);
uint32_t mmio_wait_cycles(uint32_t physical, uint32_t width);   // region wait states alone

// Multiply / divide unit.
uint8_t mult_latency_signed(int32_t operand);
uint8_t mult_latency_unsigned(uint32_t operand);
uint64_t muldiv_issue(CpuContext* cpu, uint32_t latency);
void hilo_interlock(CpuContext* cpu);                    // before MFHI / MFLO

// Geometry coprocessor.
uint8_t gte_command_latency(uint32_t command);
uint64_t gte_issue(CpuContext* cpu, uint32_t latency);
void gte_interlock(CpuContext* cpu);                     // before LWC2, SWC2, MTC2, CTC2
void gte_interlock_load(CpuContext* cpu, uint32_t dest); // MFC2 / CFC2

// CPU timing section of a snapshot (48 bytes, little-endian).
void cpu_timing_state_save(const CpuContext* cpu, uint8_t* dst);
// Accepts only a section of exactly 48 bytes; 1 loaded (and cpu_timing_restored set), 0 refused.
int cpu_timing_state_load(CpuContext* cpu, const uint8_t* src, size_t size);
int cpu_timing_state_check(const uint8_t* src, size_t size);   // 1 when the section would load

// Re-reads PSX_LOAD_DELAY, PSX_MMIO_WAIT and PSX_POLL_PROOF (start-up and tests).
void interlocks_env_reload();
