// DMA transfer context: set while DMA moves words, so that the bus tells a DMA write from a
// CPU store and the diagnostics can stamp what the transfer was doing. Beside it, the DMA
// controller's diagnostic records: the trace of starts, completions and DICR writes, the
// history of CD-ROM transfers and the log of CD sectors that reached RAM.
#pragma once
#include <cstdint>

extern int32_t dma_depth;          // nesting of DMA transfers and ticks; above 0 while DMA runs
extern int32_t dma_ch;             // channel being served, -1 when none
extern uint32_t dma_madr;          // guest address of the word being moved
extern uint32_t dma_bcr;           // the channel's BCR, or the word count of an injected block
extern uint32_t dma_start_pc[7];   // per channel: last_store_pc of the store that started it

// ---- DMA trace: one record per channel start, completion and DICR write ----
enum : uint32_t { DMA_TRACE_START = 83, DMA_TRACE_COMPLETE = 67, DMA_TRACE_DICR = 87 };
constexpr uint32_t DMA_TRACE_SIZE = 0x4000;

struct DmaTraceEntry {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;          // DMA_TRACE_*
    uint32_t channel;       // 0xFFFFFFFF for DICR writes
    uint32_t words;
    uint32_t reg_addr;      // DICR writes: 0x1F8010F4, the value and the lane mask; else 0
    uint32_t reg_value;
    uint32_t reg_mask;
    uint32_t madr, bcr, chcr;
    uint32_t dpcr;
    uint32_t dicr_before;   // both as the guest reads them
    uint32_t dicr_after;
    uint32_t i_stat_before;
    uint32_t i_stat_after;
    uint32_t current_func;
    uint32_t last_store_pc;
    uint32_t reserved;
};
static_assert(sizeof(DmaTraceEntry) == 80, "DMA trace record is 80 bytes");

// Appends one record (seq and frame stamped here). Returns it so the caller can fill the
// "after" fields once the operation is done.
DmaTraceEntry* dma_trace_push(uint32_t kind, uint32_t channel);
// Ring base and the count of records ever written (slot = seq AND (DMA_TRACE_SIZE - 1)).
const DmaTraceEntry* dma_trace_ring(uint64_t* count);
void dma_trace_clear();

// ---- CD-ROM DMA history: one record per channel 3 transfer ----
constexpr uint32_t CD_DMA_HISTORY_SIZE = 0x2000;

struct CdDmaHistoryEntry {
    uint64_t seq;
    uint32_t frame_start, frame_end;
    uint32_t start_addr, final_addr;
    uint32_t requested_words, moved_words;
    uint32_t bcr, chcr, dpcr;
    uint32_t dicr_start, dicr_end;
    uint32_t i_stat_start, i_stat_end;
    uint32_t func, pc;
    int32_t lba;
    uint32_t sector_size;
    uint32_t sector_read_pos_start, sector_read_pos_end;
    uint8_t mode;
    uint8_t sector_available_start, sector_available_end;
    uint8_t completed;        // 1 ran to its end, 0 stopped
    uint32_t first_words[16];
    uint32_t last_words[16];  // ring: the newest word sits at (last_head - 1) mod 16
    uint32_t last_head;
    uint32_t reserved;
};
static_assert(sizeof(CdDmaHistoryEntry) == 224, "CD DMA history record is 224 bytes");

// Opens a record for a transfer starting now; closes it (completed or stopped); notes one moved word.
void cd_dma_history_open(uint32_t start_addr, uint32_t words);
void cd_dma_history_close(uint32_t final_addr, bool completed);
void cd_dma_history_word(uint32_t word);
bool cd_dma_history_is_open();
CdDmaHistoryEntry* cd_dma_history_current();   // the open record, or null
const CdDmaHistoryEntry* dma_cdrom_history_ring(uint64_t* count);
void dma_cdrom_history_clear();

// ---- CD read log: the sectors that landed in RAM ----
constexpr uint32_t CD_READ_LOG_SIZE = 0x10000;
void cd_read_log_add(int32_t lba, uint32_t address, uint32_t bytes);
uint64_t cd_read_log_count();                // records ever written
uint64_t cd_read_log_bytes();                // running total of bytes logged
// Record seq: returns seq when it is in the ring; otherwise *lba = -1 and the oldest sequence
// still held is returned. Each output may be null.
uint64_t cd_read_log_entry(uint64_t seq, int32_t* lba, uint32_t* address, uint32_t* bytes);
void cd_read_log_clear();

// Idle transfer context, every ring and log empty.
void dma_context_reset();
