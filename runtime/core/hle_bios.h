// HLE BIOS call layer: the dispatcher's BIOS call hook. It logs the calls through the A0, B0 and
// C0 kernel vectors, serves the event functions 7, 8, 9, 11, 12 and 13 of the B0 table on the
// host when HLE is on, and with boot skip armed makes the shell's entry return at once.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"

// Fields are the keys of the "hle_dump" command.
struct HleCallRecord {
    uint64_t seq;
    uint64_t cycle;
    uint64_t cycle_last;
    uint32_t vec;      // 0xA0, 0xB0, 0xC0, or the shell entry for the boot skip
    uint32_t fn;       // r9 at the call (0 for the boot skip)
    uint32_t a0, a1, a2, a3;
    uint32_t ra;
    uint32_t v0;       // result of a served call, else 0
    uint32_t repeat;
    uint32_t tcb;      // current TCB
    uint8_t route;     // 0 logged only, 1 served, 2 boot skip
    uint8_t exc;       // in_exception
};
constexpr uint32_t HLE_DUMP_RING_SIZE = 16384;

void hle_bios_configure(bool hle, bool boot_skip);
int hle_bios_call_hook(CpuContext* cpu, uint32_t phys_pc);   // 1 served, 0 run the translated code
bool hle_bios_enabled();
bool hle_boot_skip_enabled();
bool hle_boot_turbo_active();
const char* bios_mode_name();
void hle_dump_record(uint32_t vec, uint32_t fn, CpuContext* cpu, uint32_t v0, uint8_t route);
uint64_t hle_dump_total();
bool hle_dump_entry(uint64_t seq, HleCallRecord* out);
void hle_event_set_status(CpuContext* cpu, uint32_t table, uint32_t status);   // functions 12, 13 on the handle in a0

void hle_bios_reset();   // power-on: off, ring empty, hook removed when it was ours
