// GPU linked-list DMA (channel 2, sync mode 2, from RAM): walks the ordering table in guest RAM
// one header or packet word per cycle (plus the time the GPU stays busy with a word's pixel
// work), hands every packet word to the GPU with its guest address, and holds the CPU while the walk runs so that the transfer takes guest time before
// the guest's next instruction. The walker is written against a table of six operations; the
// GPU binding is one such table.
#pragma once
#include <cstdint>

// The walker state; also bytes 146..189 of the DMA state blob, in this order.
struct DmaOtWalker {
    uint8_t active;         // a walk runs
    uint8_t phase;          // 1 read a header, 2 start a packet, 3 deliver packet words
    uint8_t deliver;        // the current packet's words go to the device
    uint8_t ended;          // stopped at the node limit or in a bad phase
    uint32_t start;         // RAM offset of the first node
    uint32_t node;          // RAM offset of the current node
    uint32_t next;          // next-node field of the current header (0xFFFFFF = end)
    uint32_t packet_words;
    uint32_t word_index;    // next packet word to deliver
    uint32_t budget;        // cycles owed before the next step may run
    uint32_t nodes;         // headers read so far
    uint32_t node_limit;
    uint32_t steps;         // headers plus words processed
    int32_t packet_index;   // -1 at the start, +1 per empty packet
};
static_assert(sizeof(DmaOtWalker) == 44, "walker state is 44 bytes");
constexpr uint32_t DMA_OT_NODE_LIMIT = 0x40000;
constexpr uint32_t DMA_OT_END = 0xFFFFFF;
constexpr uint32_t DMA_OT_RUN_TO_END = 0xFFFFFFFF;   // step cycles that run the whole walk

// The six operations; each takes the context pointer first. translate, header, packet and
// word may be null (translate keeps the address, deliver defaults to 1); without read_word the
// walker does not walk. word answers the cycles the device stays busy with the word beyond the
// word's own cycle (a GPU fill's pixel work); the walker's next step waits for them.
struct DmaOtWalkOps {
    uint32_t (*translate)(void* ctx, uint32_t address);
    uint32_t (*read_word)(void* ctx, uint32_t address);
    void (*header)(void* ctx, uint32_t node, uint32_t header);
    int (*packet)(void* ctx, uint32_t node, uint32_t words);   // non-zero: deliver the words
    uint32_t (*word)(void* ctx, uint32_t address, uint32_t word);   // busy cycles after the word
    void (*done)(void* ctx, int ended);
};

void dma_ot_walk_init(DmaOtWalker* w, uint32_t start, uint32_t node_limit);
void dma_ot_walk_clear(DmaOtWalker* w);
uint32_t dma_ot_walk_next_event(const DmaOtWalker* w);   // 0xFFFFFFFF when idle, else the budget (min 1)
void dma_ot_walk_step(DmaOtWalker* w, uint32_t cycles, const DmaOtWalkOps* ops, void* ctx);

// ---- The GPU binding, run on DMA channel 2 ----
extern DmaOtWalker dma_gpu_walker;
extern const DmaOtWalkOps dma_gpu_walk_ops;

uint32_t dma_gpu_translate(void* ctx, uint32_t address);
uint32_t dma_gpu_read_word(void* ctx, uint32_t address);
void dma_gpu_header_check(void* ctx, uint32_t node, uint32_t header);
int dma_gpu_packet(void* ctx, uint32_t node, uint32_t words);
uint32_t dma_gpu_deliver_word(void* ctx, uint32_t address, uint32_t word);
void dma_gpu_walk_done(void* ctx, int ended);

// Channel 2 linked-list start request (transfer context already set by the caller).
void dma_gpu_walk_start();
// Channel 2 stop while a walk runs: the walk is dropped and the channel does not complete.
void dma_gpu_walk_cancel();
// dma_tick's share: step the walk by n cycles.
void dma_gpu_walk_tick(uint32_t cycles);
// After a state load: the GPU re-scans the list and takes the packet index from the blob.
void dma_gpu_walk_after_load(bool was_active);
// Consistency check of a walker taken from a state blob.
bool dma_gpu_walker_valid(const DmaOtWalker* w);
// A guest read of channel 2's CHCR (counted, separately while a walk runs).
void dma_gpu_note_chcr_read();

// Statistics of the "dma_state" diagnostic command.
struct DmaGpuOtCancel {
    uint32_t last_store_pc;
    uint32_t chcr;
    uint32_t nodes;
    uint32_t steps;
    uint32_t cycles;        // saturated
    uint32_t chcr_reads;    // CHCR reads during the walk
};
struct DmaGpuOtStats {
    uint64_t walks_started;
    uint64_t starts_while_active;
    uint64_t walks_completed;
    uint64_t walks_cancelled;
    uint32_t last_nodes, max_nodes;
    uint32_t last_steps, max_steps;
    uint64_t last_cycles, max_cycles;
    uint32_t active;
    uint32_t reserved;
    uint64_t chcr_reads;
    uint64_t chcr_reads_during_walk;
    uint32_t start_pc;      // dma_start_pc of channel 2
    uint32_t cancel_index;  // next slot of the cancel ring
    DmaGpuOtCancel cancels[8];
};
static_assert(sizeof(DmaGpuOtStats) == 288, "linked-list statistics are 288 bytes");
void dma_gpu_ot_stats_get(DmaGpuOtStats* out);   // null-safe

constexpr uint32_t DMA_HOLD_RING_SIZE = 0x1000;
struct DmaHoldRecord {
    uint64_t seq;
    uint64_t start_cycle;
    uint32_t cycles_held;
    uint32_t steps;
    uint32_t iterations;
    uint32_t host_us;        // saturated
    uint32_t frame;
    uint32_t last_store_pc;
    uint32_t madr;           // channel 2 MADR after the hold
    uint8_t in_exception;
    uint8_t still_active;
    uint8_t reserved[2];
};
static_assert(sizeof(DmaHoldRecord) == 48, "hold record is 48 bytes");
struct DmaHoldStats {
    uint64_t holds;
    uint64_t cycles;
    uint64_t host_us;
    uint64_t steps;
    uint64_t iterations;
    uint64_t exc_holds;      // holds begun inside the guest exception handler
    uint64_t exc_cycles;
    uint64_t exc_host_us;
};
void dma_hold_stats_get(DmaHoldStats* out);                  // null-safe
const DmaHoldRecord* dma_hold_ring(uint64_t* count);         // ring base and records ever written

// Walker idle, statistics and hold records zeroed.
void dma_gpu_reset();
