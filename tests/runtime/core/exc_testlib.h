// Shared set-up for the exception, run-loop, guest-thread, fault and HLE BIOS tests: the core at
// power-on with every guest PC interpreted, host-side exception handlers standing in for
// translated kernel code, a few instruction encoders, and a temporary working folder for the
// crash report.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/cpu_context.h"

// Power-on of the core and of everything the exception code owns; the CAUSE word bound to
// g_cpu; SR = 0; every environment switch of these tests read again.
void exc_test_power_on();

// A host function that runs in place of the guest's exception handler, reached through the
// vector at 0x80000080 (lui k0 / addiu k0 / jr k0 / nop to 0xBFC06000, a translated row).
using HostHandler = void (*)(CpuContext* cpu);
constexpr uint32_t HOST_HANDLER_PC = 0xBFC06000;
void exc_host_handler_install(HostHandler handler);
// What the end of a kernel exception handler does: cpu.pc = EPC, RFE (SR mode stack popped,
// the exception told).
void host_rfe(CpuContext* cpu);
// Installs the vector words lui k0, hi / addiu k0, k0, lo / jr k0 / nop for a handler address.
void exc_vector_install(uint32_t handler);

// Instruction encoders.
namespace mips {
constexpr uint32_t ZERO = 0, AT = 1, V0 = 2, V1 = 3, A0 = 4, A1 = 5, T0 = 8, T1 = 9, T2 = 10, S0 = 16, K0 = 26,
                   K1 = 27, SP = 29, RA = 31;
uint32_t lui(uint32_t rt, uint32_t imm);
uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm);
uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm);
uint32_t lw(uint32_t rt, int32_t off, uint32_t base);
uint32_t sw(uint32_t rt, int32_t off, uint32_t base);
uint32_t jr(uint32_t rs);
uint32_t j(uint32_t target);
uint32_t beq(uint32_t rs, uint32_t rt, int32_t words);   // offset in instructions after the delay slot
uint32_t mfc0(uint32_t rt, uint32_t rd);
uint32_t mtc0(uint32_t rt, uint32_t rd);
uint32_t rfe();
uint32_t syscall();
uint32_t brk(uint32_t code);
constexpr uint32_t NOP = 0;
}  // namespace mips

// Places words into RAM (KSEG0/KSEG1/KUSEG address) or ROM (0xBFC.. address).
void put_code(uint32_t address, const std::vector<uint32_t>& words);

// A fresh empty folder (under the test temp folder) for a death test to run in.
std::string exc_temp_dir(const char* name);
// The contents of a file, or "" when it cannot be read.
std::string exc_read_file(const std::string& path);
