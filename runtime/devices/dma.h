// DMA controller: seven channels at 0x1F801080..0x1F8010FF (MADR, BCR, CHCR per channel,
// DPCR at 0x1F8010F0, DICR at 0x1F8010F4). Channel 0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM,
// 4 SPU, 5 PIO, 6 ordering-table clear. The GPU block, SPU, PIO and OTC channels move their
// data at the start and complete later (or at once); the MDEC and CD-ROM channels move word by
// word on the cycle clock; the GPU linked list is walked by gpu_dma.h.
#pragma once
#include <cstddef>
#include <cstdint>

struct CdromSnapshot;

enum : uint32_t {
    DMA_MDEC_IN = 0, DMA_MDEC_OUT = 1, DMA_GPU = 2, DMA_CDROM = 3, DMA_SPU = 4, DMA_PIO = 5, DMA_OTC = 6,
};
constexpr uint32_t DMA_CHANNELS = 7;

// CHCR bits.
enum : uint32_t {
    DMA_CHCR_FROM_RAM = 1u << 0,
    DMA_CHCR_STEP_BACK = 1u << 1,
    DMA_CHCR_SYNC_SHIFT = 9,
    DMA_CHCR_START = 1u << 24,
    DMA_CHCR_TRIGGER = 1u << 28,
};
constexpr uint32_t DMA_DPCR_POWER_ON = 0x07654321;
constexpr uint32_t DMA_MAX_WORDS = 0x80000;       // longest transfer the controller accepts
constexpr uint32_t DMA_STATE_SIZE = 253;          // snapshot section 12

// The guest-visible registers of one channel.
struct DmaChannel {
    uint32_t madr;
    uint32_t bcr;    // low half block size (0 = 0x10000), high half block count
    uint32_t chcr;
};
extern DmaChannel dma_channels[DMA_CHANNELS];
extern uint32_t dma_dpcr;
extern uint32_t dma_dicr;        // as stored (bit 31 is computed on reads)

// The device ends of the channels. Production holds the devices' own functions; tests may
// install fakes and put the real ones back with dma_device_ops_default.
struct DmaDeviceOps {
    void (*gpu_set_next_source_addr)(uint32_t addr);
    void (*gpu_gp0_write)(uint32_t word);
    uint32_t (*gpu_gp0_busy_cycles)();   // the GPU's busy time after the last GP0 word
    uint32_t (*gpu_read_gpuread)();
    void (*gpu_ot_prescan)(uint32_t start);
    void (*gpu_ot_header_check)(uint32_t node, uint32_t header);
    void (*gpu_ot_packet_check)(uint32_t node, uint32_t words);
    uint32_t (*cdrom_dma_sector_words)();
    bool (*cdrom_dma_word_ready)();
    uint32_t (*cdrom_dma_read_word)();
    int32_t (*cdrom_setloc_lba)();
    void (*cdrom_debug_snapshot)(CdromSnapshot* out);
    void (*spu_dma_write_word)(uint32_t word);
    uint32_t (*spu_dma_read_word)();
    void (*overlay_preserve_outgoing)(uint32_t offset, uint32_t length);
    void (*capture_seed_add)(uint32_t offset, uint32_t length, const uint8_t* bytes);
};
extern DmaDeviceOps dma_device_ops;
void dma_device_ops_default();

void     dma_reset();                                         // power-on state
uint32_t dma_reg_read(uint32_t addr);                         // word-aligned register read
void     dma_reg_write(uint32_t addr, uint32_t value);        // dma_reg_write_masked with all lanes
void     dma_reg_write_masked(uint32_t addr, uint32_t value, uint32_t lane_mask);
uint32_t dma_next_tick();                  // cycles until dma_tick has useful work (scheduler deadline)
uint32_t dma_next_event(uint32_t mask);    // cycles to the next DMA event if mask has bit 3, else 0xFFFFFFFF
uint32_t dma_next_irq(uint32_t mask);      // like dma_next_event, counting only interrupt-enabled channels
void     dma_tick(uint32_t cycles);        // advance running transfers and pending completions

// Channel operations (the register writes call them; the GPU walker completes channel 2).
void dma_channel_start(uint32_t ch);       // CHCR start bit written 1
void dma_channel_stop(uint32_t ch);        // CHCR start bit written 0: no flag, no interrupt
void dma_channel_complete(uint32_t ch);    // busy bits cleared, DICR flag and IRQ 3 by the edge rule

// Queries.
int      dma_cdrom_pending();              // 1 while channel 3 waits for CD-ROM data
uint32_t dma_dicr_read();                  // DICR as the guest reads it
uint32_t dma_dpcr_read();
int      dma_gpu_ot_active();              // 1 while a linked-list walk runs

// A host block written into guest RAM as if channel 3 had delivered it; 1 done, 0 refused.
int dma_cdrom_inject_block(uint32_t address, const uint8_t* data, uint32_t length, int32_t lba);

// Snapshot section 12.
uint32_t dma_state_size();                               // 253
void     dma_state_save(uint8_t* out);                   // writes DMA_STATE_SIZE bytes
int      dma_state_load(const uint8_t* in, size_t size); // 1 loaded, 0 refused (nothing changed)
int      dma_state_check(const uint8_t* in, size_t size); // 1 when the blob would load

// Transfers whose guest-given length exceeds DMA_MAX_WORDS are clamped to it (reported once).
uint64_t dma_clamped_transfers();

struct DmaDebugChannel {
    uint32_t madr, bcr, chcr;
    uint32_t active;       // a stepped transfer or a pending completion runs
    uint32_t remaining;    // words still to move (stepped) or words of the pending completion
    uint32_t cycles;       // accumulated cycles (stepped) or cycles left (pending)
};
struct DmaDebugSnapshot {
    uint32_t dpcr;
    uint32_t dicr;         // as read
    DmaDebugChannel ch[DMA_CHANNELS];
};
void dma_debug_snapshot(DmaDebugSnapshot* out);   // null-safe
uint64_t dma_bad_register_reads();                // reads of addresses that hold no register
