// Interrupt request lines. CAUSE bit 10 is a level recomputed on every change of I_STAT or
// I_MASK, never a latch, so the guest sees IP2 exactly while a line is pending and enabled.
#include "runtime/devices/irq.h"

#include "runtime/trace/devtrace.h"

uint32_t i_stat = 0;
uint32_t i_mask = 0;

static uint32_t* cause_word = nullptr;

static void refresh_cause() {
    if (cause_word == nullptr) return;
    if (i_stat & i_mask & IRQ_LINE_MASK) {
        *cause_word |= 1u << 10;
    } else {
        *cause_word &= ~(1u << 10);
    }
}

void irq_raise(uint32_t line, uint32_t source) {
    i_stat |= 1u << (line & 31);
    refresh_cause();
    devtrace_record(line, source);
}

void irq_sync_cause() { refresh_cause(); }

void irq_bind_cause_word(uint32_t* word) {
    cause_word = word;
    refresh_cause();
}

uint32_t* irq_bound_cause_word() { return cause_word; }

void irq_reset() {
    i_stat = 0;
    i_mask = 0;
}
