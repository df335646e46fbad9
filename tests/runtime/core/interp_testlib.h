// Shared set-up for the interpreter, dynamic-dispatch and call-out tests: everything at power-on
// with the build's own (empty) dispatch tables, and helpers to place and run guest programs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/cpu_context.h"

constexpr uint32_t INTERP_RESULTS = 0x80020000;   // where the fixture programs write their results

// Power-on of the whole core; no translated code; g_cpu ready with sp = 0x801FFF00, SR = 0.
void interp_test_power_on();
// The bytes of a guest program built by the fixtures (GUEST_DIR/<file>); empty when missing.
std::vector<uint8_t> guest_file(const std::string& file);
// Copies a built program into RAM (phys below 8 MB) or ROM (phys 0x1FC00000..).
void load_guest(const std::string& file, uint32_t phys);
// Places one word into RAM or ROM.
void put_word(uint32_t phys, uint32_t word);
uint32_t ram_word(uint32_t address);
// Runs guest code from pc through the BIOS dispatcher until it stops.
void run_guest(uint32_t pc);
// Cycles counted so far, with the deferred ones folded in.
uint64_t cycles_now();
