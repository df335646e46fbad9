// Interrupt and exception diagnostics: one record per delivered exception in a 4,096-entry ring
// (which interrupt was taken where, how long its handler ran, how it ended), per-source
// statistics, and the readers of the check's counters.
#pragma once
#include <cstdint>

#include "runtime/core/cpu_context.h"

// Field names are the keys of the "irqctx_ring" command.
struct IrqContextRecord {
    uint64_t seq;
    uint64_t cycle;         // scheduler_now at entry
    uint32_t frame;         // host frame counter
    uint32_t istat, imask, sr;   // before the entry
    uint32_t d44;           // guest word at 0x80079D44
    uint32_t cdrom_active;  // dma_cdrom_pending
    uint32_t vblank;        // line 0 pending and enabled
    int32_t dma_depth;
    uint32_t take_pc;       // candidate EPC (0 none)
    uint32_t real_epc;      // EPC used
    uint32_t exit_pc;
    uint32_t exit_reason;
    uint32_t same_thread;
    uint32_t restored;
    uint32_t v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
    uint32_t redirects;     // resumptions by exit code 2
    uint32_t entry_sp;
    uint32_t pump_site;     // safe_point_site at entry
    uint64_t exit_cycle;
};

constexpr uint32_t IRQ_CONTEXT_RING_SIZE = 4096;
constexpr uint32_t IRQ_SOURCE_COUNT = 12;   // lines 0..10, then software interrupts

struct IrqSourceStats {
    uint64_t n;
    uint64_t cyc;
};

// What the exception's end hands to the record.
struct IrqContextExit {
    uint32_t exit_reason;
    uint32_t same_thread;
    uint32_t restored;
    uint32_t v0_saved, v1_saved, ra_saved;   // r2, r3, r31 of the entry copy
};

void irq_context_open(CpuContext* cpu);                                    // at exception entry
void irq_context_set_epc(CpuContext* cpu, uint32_t candidate, uint32_t epc);
void irq_context_note_redirect();
void irq_context_close(CpuContext* cpu, const IrqContextExit* exit);
void irq_context_ring_print(const char* label);   // newest retained record with line 0 pending

// Readers (null out-parameters are skipped).
uint64_t irq_context_total();                                // records written (deliveries)
bool irq_context_entry(uint64_t seq, IrqContextRecord* out); // while the ring still holds seq
const char* irq_source_name(uint32_t index);                 // "vblank" .. "lightpen", "sw"
void irq_source_stats(IrqSourceStats* out);                  // IRQ_SOURCE_COUNT entries
uint64_t irq_exception_exits();
uint64_t irq_exception_cycles();
void exception_stats(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exception,
                     uint64_t* cooldown_left, uint64_t* exception_entries, uint64_t* reentry_blocks);
void irq_need_stats(uint64_t* defer, uint64_t* delivery, uint64_t* skip_none, uint64_t* skip_sr,
                    uint64_t* skip_cooldown, uint64_t* skip_nested);
void irq_check_counters(uint64_t* entered, uint64_t* sr_blocked, uint64_t* idle, uint64_t* total_checks,
                        uint64_t* evaluated, uint64_t* deliveries);

void exception_diag_reset();   // power-on: empty ring, zero statistics
