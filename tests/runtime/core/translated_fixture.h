// A few hand-written translated functions that keep the translated-function contract (entry,
// resume labels, per-instruction hooks, block ends, exits), with tiny dispatch tables over them,
// and the power-on set-up of everything the dispatchers touch.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/core/dispatch.h"
#include "runtime/overlay/bios_backend.h"

namespace fx {
// BIOS ROM (KSEG1 form, as the code uses it).
constexpr uint32_t REC = 0xBFC01000;        // recursive function: call, return, resume label
constexpr uint32_t REC_RET = 0xBFC01018;    // its resume label (return point of its JAL)
constexpr uint32_t MISSING = 0xBFC02000;    // a target the recompiler could not translate
constexpr uint32_t HOSTCALL = 0xBFC03000;   // calls guest code from the host through the call slot
constexpr uint32_t STOPPER = 0xBFC03100;    // stops without a continuation
constexpr uint32_t LEAF = 0xBFC03200;       // v0 += 1, returns
constexpr uint32_t NO_ROW = 0xBFC04000;     // ROM code without a row: interpreted
// Kernel code copied to RAM 0x500-0x4B9F (rows keyed by RAM address).
constexpr uint32_t KFUNC = 0x600;           // v0 += 1, returns
constexpr uint32_t KLABEL = 0x610;          // resume label: v1 += 1, returns
constexpr uint32_t KERNEL_ROM_FORM = 0xBFC1E4D4;   // ROM form of RAM 0x500
// Shell code copied to RAM 0x30000-0x43D43 (rows keyed by the ROM source form).
constexpr uint32_t SHELL_RAM = 0x30010;     // v0 += 1, returns (interpreted copy: v0 += 2)
constexpr uint32_t SHELL_KEY = 0x1FC0A510;
// Game executable (physical).
constexpr uint32_t GAME_A = 0x12E1C;        // falls through into GAME_B
constexpr uint32_t GAME_B = 0x12E24;
constexpr uint32_t MULTI_E1 = 0x12E40;      // multi-entry function: entries E1, E2, label L1
constexpr uint32_t MULTI_L1 = 0x12E4C;
constexpr uint32_t MULTI_E2 = 0x12E50;
}  // namespace fx

// Physical entry PCs in the order the fixture functions were entered (entries and resumes).
extern std::vector<uint32_t> fixture_entries;
// Set by the host-call function before it runs guest code: (pc, stop PC) of its nested call.
extern uint32_t fixture_hostcall_pc, fixture_hostcall_stop;

const BiosDispatchTable* fixture_bios_table();
const GameDispatchTable* fixture_game_table();   // the Part's game index window 0x12E1C-0x9B4C8
extern const BiosBackend fixture_backend;        // kernel window 0x500-0x4BA0, labels of KFUNC

// Everything the dispatchers touch at power-on, the fixture tables installed, the fixture
// backend active, g_cpu initialised with the bus callbacks and sp = 0x801FFF00.
void dispatch_test_power_on();
// Game code A, B and the multi-entry function in RAM and as the armed text image.
void fixture_load_game_text();
// Kernel code into ROM (at its source offset) and RAM, and the shell's interpreted copy in RAM.
void fixture_load_bios_copies();
// Places a little-endian word into ROM at a physical ROM address.
void fixture_rom_word(uint32_t phys, uint32_t word);
