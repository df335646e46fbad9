// The guest string hook: at a guest function entry, argument registers a0-a3 that point at a
// Shift-JIS string with a translation are pointed at the translated text, written as full-width
// Shift-JIS below the guest stack pointer. In capture mode it also records the Japanese strings
// it sees. It drives the periodic label, message and separator passes too.
#pragma once
#include <cstdint>

#include "runtime/translate/xlate_switches.h"

struct CpuContext;

// The hook's work once translation or capture is on.
void xlate_string_hook_run(CpuContext* cpu, uint32_t pc);

// Called at every guest function entry the dispatcher reaches and at the target of every
// interpreted call; with translation and capture off it costs two byte reads.
inline void xlate_string_hook(CpuContext* cpu, uint32_t pc) {
    if (!xlate_apply.load(std::memory_order_relaxed) && !xlate_capture.load(std::memory_order_relaxed)) return;
    xlate_string_hook_run(cpu, pc);
}

constexpr uint32_t XLATE_CAPTURE_LIMIT = 60000;   // distinct captured strings kept
constexpr uint32_t XLATE_SCRATCH_BELOW_SP = 2304; // write-back area below the stack pointer
constexpr uint32_t XLATE_SCRATCH_SLOT = 516;      // room of one translated argument

uint64_t xlate_hook_calls();   // hook calls made while apply or capture was on
uint64_t xlate_hook_hits();    // translations written back
void xlate_hook_reset();       // counters, recent writes and the cached switches back to start
