/*
 * Keeps a ring of per-exception records with running totals, and copies both out to readers. A
 * delivery fills its record in stages: irq_context_open claims the next slot, irq_context_set_epc
 * adds the return address, irq_context_note_redirect counts resumptions, and irq_context_close
 * adds the exit state and updates the totals. The later stages find their record through newest(),
 * so the open has to come first. The stats readers near the end copy counters that the interrupt
 * check owns.
 */
#include "runtime/core/exception_diag.h"

#include <cstdio>
#include <cstring>

#include "runtime/core/host_frame.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/dma_context.h"
#include "runtime/devices/irq.h"

namespace {

// deliveries is both the record count and the next sequence number. A slot is the sequence number
// masked with size - 1, which needs a power-of-two size: record 4096 lands in slot 0 and replaces
// record 0.
struct ExceptionDiag {
    IrqContextRecord ring[IRQ_CONTEXT_RING_SIZE];
    uint64_t deliveries;    // records written
    uint64_t exits;
    uint64_t exc_cycles;
    IrqSourceStats sources[IRQ_SOURCE_COUNT];
};
ExceptionDiag diag{};

const char* const source_names[IRQ_SOURCE_COUNT] = {
    "vblank", "gpu", "cdrom", "dma", "tmr0", "tmr1", "tmr2", "sio0", "sio1", "spu", "lightpen", "sw",
};

IrqContextRecord* newest() {
    // Without this test 0 - 1 would wrap and pick slot 4095, which holds no record yet.
    if (diag.deliveries == 0) return nullptr;
    return &diag.ring[(diag.deliveries - 1) & (IRQ_CONTEXT_RING_SIZE - 1)];
}

}  // namespace

void irq_context_open(CpuContext* cpu) {
    IrqContextRecord& r = diag.ring[diag.deliveries & (IRQ_CONTEXT_RING_SIZE - 1)];
    // The slot may still hold the record from 4,096 deliveries ago, so it is blanked first.
    r = IrqContextRecord{};
    r.seq = diag.deliveries;
    r.cycle = scheduler_now();
    r.frame = uint32_t(cur_frame);
    r.istat = i_stat;
    r.imask = i_mask;
    r.sr = cpu->cop0[COP0_SR];
    r.d44 = cpu->read32(0x80079D44);
    r.cdrom_active = uint32_t(dma_cdrom_pending());
    r.vblank = i_stat & i_mask & 1;
    r.dma_depth = dma_depth;
    // Counted last: seq and the slot index above use the old value, and from here on newest()
    // finds this record.
    diag.deliveries += 1;
}

void irq_context_set_epc(CpuContext* cpu, uint32_t candidate, uint32_t epc) {
    IrqContextRecord* r = newest();
    if (r == nullptr) return;
    r->take_pc = candidate;
    r->real_epc = epc;
    r->entry_sp = cpu->gpr[29];
    r->pump_site = safe_point_site;
    r->exit_pc = r->exit_reason = r->same_thread = r->restored = 0;
    r->v0_exit = r->v0_saved = r->v1_exit = r->v1_saved = r->ra_exit = r->ra_saved = 0;
    r->redirects = 0;
    r->exit_cycle = 0;
}

void irq_context_note_redirect() {
    if (IrqContextRecord* r = newest()) r->redirects += 1;
}

// Reads the registers as the handler left them, so it has to run before deliver() copies the entry
// registers back.
void irq_context_close(CpuContext* cpu, const IrqContextExit* exit) {
    IrqContextRecord* r = newest();
    if (r == nullptr || exit == nullptr) return;
    r->exit_pc = cpu->pc;
    r->exit_reason = exit->exit_reason;
    r->same_thread = exit->same_thread;
    r->restored = exit->restored;
    r->v0_exit = cpu->gpr[2];
    r->v1_exit = cpu->gpr[3];
    r->ra_exit = cpu->gpr[31];
    r->v0_saved = exit->v0_saved;
    r->v1_saved = exit->v1_saved;
    r->ra_saved = exit->ra_saved;
    r->exit_cycle = scheduler_now();
    const uint64_t duration = r->exit_cycle - r->cycle;
    diag.exc_cycles += duration;
    diag.exits += 1;
    // Taken from the entry snapshot, since the handler may have acknowledged the lines by now. No
    // line at all is booked as a software interrupt in the last slot.
    const uint32_t lines = r->istat & r->imask & IRQ_LINE_MASK;
    if (lines == 0) {
        diag.sources[IRQ_SOURCE_COUNT - 1].n += 1;
        diag.sources[IRQ_SOURCE_COUNT - 1].cyc += duration;
        return;
    }
    // Each line gets the full duration: with istat 0x5 and imask 0x5, vblank and cdrom both gain
    // one count and all the cycles, so the sources can add up to more than exc_cycles.
    for (uint32_t b = 0; b < IRQ_SOURCE_COUNT - 1; ++b) {
        if (!(lines & (1u << b))) continue;
        diag.sources[b].n += 1;
        diag.sources[b].cyc += duration;
    }
}

void irq_context_ring_print(const char* label) {
    const uint64_t total = diag.deliveries;
    const uint64_t span = total < IRQ_CONTEXT_RING_SIZE ? total : IRQ_CONTEXT_RING_SIZE;
    // Walks back from the newest record and stops at the first with vblank set; prints nothing if
    // none has it.
    for (uint64_t i = 0; i < span; ++i) {
        const IrqContextRecord& r = diag.ring[(total - 1 - i) & (IRQ_CONTEXT_RING_SIZE - 1)];
        if (r.vblank == 0) continue;
        std::fprintf(stderr,
                     "tanvelisk: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     label ? label : "?", static_cast<unsigned long long>(r.seq),
                     static_cast<unsigned long long>(r.cycle), r.restored, r.same_thread, r.exit_reason, r.exit_pc,
                     r.real_epc, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved);
        std::fflush(stderr);
        return;
    }
}

uint64_t irq_context_total() { return diag.deliveries; }

bool irq_context_entry(uint64_t seq, IrqContextRecord* out) {
    // After 5,000 deliveries, seq 904 to 4999 can be read: 5000 - 904 is 4096, still within the
    // ring. A null out only tests for presence.
    if (seq >= diag.deliveries || diag.deliveries - seq > IRQ_CONTEXT_RING_SIZE) return false;
    if (out) *out = diag.ring[seq & (IRQ_CONTEXT_RING_SIZE - 1)];
    return true;
}

const char* irq_source_name(uint32_t index) { return index < IRQ_SOURCE_COUNT ? source_names[index] : "?"; }

void irq_source_stats(IrqSourceStats* out) {
    if (out == nullptr) return;
    for (uint32_t i = 0; i < IRQ_SOURCE_COUNT; ++i) out[i] = diag.sources[i];
}

uint64_t irq_exception_exits() { return diag.exits; }
uint64_t irq_exception_cycles() { return diag.exc_cycles; }

void exception_stats(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exc, uint64_t* cooldown_left,
                     uint64_t* exception_entries, uint64_t* reentry_blocks) {
    if (total_checks) *total_checks = irq_counters.total_checks;
    if (dispatch_count) *dispatch_count = irq_counters.dispatch_count;
    if (in_exc) *in_exc = in_exception() ? 1 : 0;
    if (cooldown_left) {
        // Both values are unsigned, so an expired cooldown is reported as 0 instead of a wrapped
        // difference.
        const uint64_t until = cooldown_until_get(), now = scheduler_now();
        *cooldown_left = until > now ? until - now : 0;
    }
    if (exception_entries) *exception_entries = irq_counters.exception_entries;
    if (reentry_blocks) *reentry_blocks = irq_counters.exception_reentry_blocks;
}

void irq_need_stats(uint64_t* defer, uint64_t* delivery, uint64_t* skip_none, uint64_t* skip_sr,
                    uint64_t* skip_cooldown, uint64_t* skip_nested) {
    if (defer) *defer = irq_counters.irq_need_defer;
    if (delivery) *delivery = irq_counters.irq_need_delivery;
    if (skip_none) *skip_none = irq_counters.irq_skip_none;
    if (skip_sr) *skip_sr = irq_counters.irq_skip_sr;
    if (skip_cooldown) *skip_cooldown = irq_counters.irq_skip_cooldown;
    if (skip_nested) *skip_nested = irq_counters.irq_skip_nested;
}

void irq_check_counters(uint64_t* entered, uint64_t* sr_blocked, uint64_t* idle, uint64_t* total_checks,
                        uint64_t* evaluated, uint64_t* deliveries) {
    if (entered) *entered = irq_counters.checks_entered;
    if (sr_blocked) *sr_blocked = irq_counters.checks_sr_blocked;
    if (idle) *idle = irq_counters.checks_idle;
    if (total_checks) *total_checks = irq_counters.total_checks;
    if (evaluated) *evaluated = irq_counters.checks_evaluated;
    if (deliveries) *deliveries = irq_counters.irq_deliveries;
}

// Sequence numbers start at 0 again. irq_counters is not touched here; exception_state_reset
// clears it.
void exception_diag_reset() { std::memset(&diag, 0, sizeof diag); }
