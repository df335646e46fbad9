// DMA transfer context and the DMA controller's diagnostic records. The rings are written by
// the emulation thread only and read by the debug commands at safe points; clearing a ring
// restarts its sequence, so stale slots are never reported.
#include "runtime/devices/dma_context.h"

#include <cstring>

#include "runtime/core/bios_dispatch.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch_trace.h"

int32_t dma_depth = 0;
int32_t dma_ch = -1;
uint32_t dma_madr = 0;
uint32_t dma_bcr = 0;
uint32_t dma_start_pc[7] = {};

namespace {

// Each ring here is indexed by the low bits of a 64-bit sequence that counts every record since
// the last clear. The sizes must stay powers of two for the mask to work: record 0x4000 masks to
// slot 0 and replaces the oldest.
DmaTraceEntry trace_ring[DMA_TRACE_SIZE];
uint64_t trace_seq = 0;

CdDmaHistoryEntry history_ring[CD_DMA_HISTORY_SIZE];
uint64_t history_seq = 0;
// Points into history_ring while a transfer is recorded; null makes the word and close calls do
// nothing.
CdDmaHistoryEntry* history_open = nullptr;

struct CdReadLogEntry {
    int32_t lba;
    uint32_t address;
    uint32_t bytes;
};
CdReadLogEntry read_log[CD_READ_LOG_SIZE];
uint64_t read_log_seq = 0;
uint64_t read_log_total_bytes = 0;

}  // namespace

// The returned pointer is a live ring slot, zeroed before stamping, so fields the caller leaves
// alone read as 0. Fill it before later pushes wrap round to it.
DmaTraceEntry* dma_trace_push(uint32_t kind, uint32_t channel) {
    DmaTraceEntry* e = &trace_ring[trace_seq & (DMA_TRACE_SIZE - 1)];
    *e = DmaTraceEntry{};
    e->seq = trace_seq++;
    e->frame = current_frame();
    e->kind = kind;
    e->channel = channel;
    e->current_func = current_func;
    e->last_store_pc = last_store_pc;
    return e;
}

const DmaTraceEntry* dma_trace_ring(uint64_t* count) {
    if (count) *count = trace_seq;
    return trace_ring;
}

// The old entries stay in memory, so readers must go by the count.
void dma_trace_clear() { trace_seq = 0; }

void cd_dma_history_open(uint32_t start_addr, uint32_t words) {
    CdDmaHistoryEntry* e = &history_ring[history_seq & (CD_DMA_HISTORY_SIZE - 1)];
    *e = CdDmaHistoryEntry{};
    e->seq = history_seq++;
    e->frame_start = current_frame();
    e->start_addr = start_addr;
    // Gives a record that is never closed a usable address; its completed field stays 0 as well.
    e->final_addr = start_addr;
    e->requested_words = words;
    e->func = current_func;
    e->pc = last_store_pc;
    history_open = e;
}

void cd_dma_history_close(uint32_t final_addr, bool completed) {
    CdDmaHistoryEntry* e = history_open;
    if (e == nullptr) return;
    e->frame_end = current_frame();
    e->final_addr = final_addr;
    e->completed = completed ? 1 : 0;
    history_open = nullptr;
}

void cd_dma_history_word(uint32_t word) {
    CdDmaHistoryEntry* e = history_open;
    if (e == nullptr) return;
    // Keeps the first 16 words and the latest 16. After 20 words, first_words holds words 0 to 15,
    // last_words slots 0 to 3 hold words 16 to 19, and last_head is 4, the oldest slot.
    if (e->moved_words < 16) e->first_words[e->moved_words] = word;
    e->last_words[e->last_head & 15] = word;
    e->last_head = (e->last_head + 1) & 15;
    ++e->moved_words;
}

bool cd_dma_history_is_open() { return history_open != nullptr; }

// The record being filled, for the controller fields the DMA side copies in (dma.cpp).
CdDmaHistoryEntry* cd_dma_history_current() { return history_open; }

const CdDmaHistoryEntry* dma_cdrom_history_ring(uint64_t* count) {
    if (count) *count = history_seq;
    return history_ring;
}

void dma_cdrom_history_clear() {
    history_seq = 0;
    // Without this, a later word or close would still write into a record the clear has dropped.
    history_open = nullptr;
}

void cd_read_log_add(int32_t lba, uint32_t address, uint32_t bytes) {
    read_log[read_log_seq & (CD_READ_LOG_SIZE - 1)] = CdReadLogEntry{lba, address, bytes};
    ++read_log_seq;
    read_log_total_bytes += bytes;
}

uint64_t cd_read_log_count() { return read_log_seq; }
uint64_t cd_read_log_bytes() { return read_log_total_bytes; }

uint64_t cd_read_log_entry(uint64_t seq, int32_t* lba, uint32_t* address, uint32_t* bytes) {
    // With 65541 records written, the oldest still held is 5. On an empty log, asking for record 0
    // also returns 0, so only the -1 in lba marks the miss.
    const uint64_t oldest = read_log_seq > CD_READ_LOG_SIZE ? read_log_seq - CD_READ_LOG_SIZE : 0;
    if (seq < oldest || seq >= read_log_seq) {
        if (lba) *lba = -1;
        if (address) *address = 0;
        if (bytes) *bytes = 0;
        return oldest;
    }
    const CdReadLogEntry& e = read_log[seq & (CD_READ_LOG_SIZE - 1)];
    if (lba) *lba = e.lba;
    if (address) *address = e.address;
    if (bytes) *bytes = e.bytes;
    return seq;
}

void cd_read_log_clear() {
    read_log_seq = 0;
    read_log_total_bytes = 0;
}

void dma_context_reset() {
    dma_depth = 0;
    dma_ch = -1;
    dma_madr = 0;
    dma_bcr = 0;
    std::memset(dma_start_pc, 0, sizeof dma_start_pc);
    dma_trace_clear();
    dma_cdrom_history_clear();
    cd_read_log_clear();
}
