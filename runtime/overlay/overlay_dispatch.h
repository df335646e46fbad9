// Native overlay dispatch: for one guest PC without a static translation, runs a validated
// native candidate (proving it first by a shadow comparison when diff mode asks for it) or
// tells the caller to interpret. Dynamic dispatch offers every such PC; the interpreter offers
// the targets of its calls through the call hook. Also the native call ring, the hot-function
// table, the memo of PCs without a candidate (miss stamps) and the dispatcher's counters.
#pragma once
#include <cstdint>

#include "runtime/overlay/overlay_fp_log.h"
#include "runtime/overlay/overlay_runtime.h"

struct CpuContext;

bool overlay_native_dispatch(CpuContext* cpu, uint32_t pc);   // true: handled, cpu.pc holds where to go on
bool overlay_interp_hook_run(CpuContext* cpu, uint32_t target);
// The interpreter's hook at the target of a JAL and of a JALR that links into ra.
inline bool overlay_interp_hook(CpuContext* cpu, uint32_t target) {
    return overlay_hook_armed && overlay_interp_hook_run(cpu, target);
}
bool overlay_pc_executed(uint32_t pc);        // a shard names a function entry at pc
int overlay_is_native_entry(uint32_t pc);     // the same, only with the runtime initialised
// CRC of the candidate entered at pc as its last validation found it: the expected CRC, *ok 1
// while the candidate is valid (0 and *ok 0 when there is none). Costs no CRC computation.
uint32_t overlay_last_range_crc(uint32_t pc, uint32_t* ok);
// An overlay address: kernel RAM, at or above the region floor, or code the text guard hands to
// the interpreter. Other addresses belong to the static image.
bool overlay_address(uint32_t pc);

// Runs candidate ci natively (entry form when interior_pc is 0, else resumed at interior_pc):
// the call protocol with its record, region stack, flush functions and post pump. True when
// handled; false (counted as a fallback) when the function bailed out.
bool overlay_native_call(CpuContext* cpu, int ci, uint32_t interior_pc);
// The flush function of the module whose code runs now (null outside native code).
using OverlayFlushFn = void (*)(void);
OverlayFlushFn overlay_current_flush();
void overlay_current_flush_set(OverlayFlushFn fn);

struct OverlayDispatchStats {
    uint64_t dispatch_native;
    uint64_t dispatch_interp_fallback;
    uint64_t segment_native;
    uint64_t segment_alias_interp;
    uint64_t would_run;
    uint64_t calls_total;
    uint64_t interior_gated;
    uint64_t irq_skip_cooldown;
    uint32_t last_write_pc, last_write_addr, last_write_size;   // the last self-modifying write
    uint64_t selfmod_blacklisted;
};
OverlayDispatchStats& overlay_dispatch_stats();

// Native call ring: one record per native call, newest at the running counter.
struct NativeCallRecord {
    uint32_t addr;
    uint32_t crc;
    uint32_t frame;
    uint64_t seq;
    uint32_t returned;
};
constexpr uint32_t NATIVE_CALL_RING = 16384;
const NativeCallRecord* overlay_native_ring();
uint64_t overlay_native_calls_made();         // call sequence of the newest record

// Hottest entry of the hot-function table (perf diagnostics only); the read resets every count.
void overlay_hot_function_get(uint32_t* addr, uint64_t* count);

// Forgets the dispatcher's remembered entry candidates: a native page was written, a candidate
// created, the miss epoch bumped, or the candidate table reset or its validations aged.
void overlay_entry_cache_invalidate();

void overlay_dispatch_reset();
