/*
 * Steps the interpreter one instruction at a time until the stop address, a failed fetch or 100000
 * steps, and leaves the PC it reached in cpu->pc.
 */
#include "lockstep_testlib.h"

#include "interp_testlib.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/lockstep.h"

void routines_power_on() {
    interp_test_power_on();
    lockstep_reset();
    data_shards_reset();
    // The mask turns 0x80030000 into the physical load address 0x30000.
    load_guest("lockstep_routines.bin", routine::BASE & 0x1FFFFFFF);
    g_cpu.gpr[31] = 0;
}

uint32_t interp_until(CpuContext* cpu, uint32_t pc, uint32_t stop) {
    uint32_t steps = 0;
    while (pc != stop && steps < 100000) {
        uint32_t word;
        if (!interp_fetch(pc, &word)) break;
        uint32_t next = pc + 4;
        const int32_t r = mips_interp_step(cpu, pc, word, &next);
        pc = r == 0 ? next : cpu->pc;
        ++steps;
    }
    cpu->pc = pc;
    return steps;
}
