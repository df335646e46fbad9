// Geometry coprocessor: register file conversions and command dispatch.
#include "runtime/gte/gte.h"

void gte_execute(CpuContext* cpu, uint32_t command) { gte_command(cpu, command, 1); }
uint64_t gte_command(CpuContext*, uint32_t, uint32_t) { return 0; }
uint32_t gte_read_data(CpuContext* cpu, uint8_t n) { return n < 32 ? cpu->gte_data[n] : 0; }
uint32_t gte_read_control(CpuContext* cpu, uint8_t n) { return n < 32 ? cpu->gte_ctrl[n] : 0; }
void gte_write_data(CpuContext* cpu, uint8_t n, uint32_t value) { if (n < 32) cpu->gte_data[n] = value; }
void gte_write_control(CpuContext* cpu, uint8_t n, uint32_t value) { if (n < 32) cpu->gte_ctrl[n] = value; }
void gte_normalize_registers(CpuContext*) {}
void gte_state_loaded(CpuContext*) {}
static bool g_suspended = false;
int gte_enhancements_suspend() { if (g_suspended) return 0; g_suspended = true; return 1; }
void gte_enhancements_resume() { g_suspended = false; }
bool gte_enhancements_suspended() { return g_suspended; }
int gte_state_stub() { return 0; }
uint64_t gte_undefined_command_count() { return 0; }
void gte_reset() { g_suspended = false; }
