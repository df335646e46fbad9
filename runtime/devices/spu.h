// Sound processor (SPU): registers at 0x1F801C00..0x1F801DFF with the current-volume mirror at
// 0x1F801E00..0x1F801E5F, 512 KiB of sound RAM, 24 ADPCM voices, the IRQ address watch (line 9),
// the data transfer port (FIFO and DMA channel 4), 24 replacement voices that mods start, and the
// per-sample events that wake the scheduler at 768-cycle sample boundaries. Mixing, reverb, CD
// audio and the output queue are in spu_mix.h; the state blob in spu_state.h.
#pragma once
#include <cstdint>

constexpr uint32_t SPU_RAM_SIZE = 0x80000;
constexpr uint32_t SPU_CYCLES_PER_SAMPLE = 768;   // 33,868,800 / 44,100

void     spu_reset();                                    // power-on state
uint32_t spu_reg_read(uint32_t addr);                    // 16-bit register value
void     spu_reg_write(uint32_t addr, uint32_t value);   // low 16 bits used

// DMA channel 4. Each word runs the SPU to now, passes the IRQ watch over its 4 bytes and steps
// the transfer address by 4 (wrapping); words above 0x7FFFC are dropped (reads give 0).
void     spu_dma_write_word(uint32_t word);
uint32_t spu_dma_read_word();

uint8_t* spu_ram();                 // the sound RAM (snapshot section 10)
uint32_t spu_ram_size();            // 0x80000
// Copies min(len, 0x80000 - addr) bytes; 0 for an address above 0x7FFFF or no destination.
uint32_t spu_ram_read(uint32_t addr, void* dst, uint32_t len);
uint16_t spu_get_ctrl();            // SPUCNT

// Replacement voices (24 + voice), driven by mods.
struct SpuReplaceParams {   // a voice register block image
    uint16_t vol_l, vol_r, pitch, start, adsr1, adsr2, env_level, repeat;
};
static_assert(sizeof(SpuReplaceParams) == 16);
bool spu_replace_register_sample(uint32_t slot, const uint8_t* bytes, uint32_t length);   // slots 1..31
bool spu_replace_bind(uint32_t voice, uint32_t slot);   // a hardware voice's next key-on reads the slot
bool spu_replace_key_on(uint32_t voice, uint32_t slot, const SpuReplaceParams* params, uint32_t flags);
void spu_replace_key_off(uint32_t mask);                // bits 0..23: replacement voices 24..47
bool spu_replace_set_volume(uint32_t voice, uint16_t left, uint16_t right);
uint32_t spu_replace_active_mask();                     // bit v: replacement voice 24 + v plays

// Sample events for the scheduler. The callback runs the SPU up to the boundary (start-up
// registers one that calls the host audio pump); its two arguments carry no meaning to it.
using SpuSampleCallback = void (*)(uint64_t, uint64_t);
void     spu_sample_set_callback(SpuSampleCallback callback);
SpuSampleCallback spu_sample_callback();   // the registered callback, null when none
uint32_t spu_sample_next_event();   // cycles to the next sample boundary while sample events run, else 0xFFFFFFFF
void     spu_sample_tick();         // the scheduler's step at each catch-up step

struct SpuSampleStats {
    uint64_t next_calls;            // spu_sample_next_event calls
    uint64_t refused_disabled;      // ... answered none: PSX_SPU_SAMPLE_EVENTS is "0"
    uint64_t refused_no_callback;   // ... answered none: no callback registered
    uint64_t refused_irq_off;       // ... answered none: SPUCNT bit 6 clear
    uint64_t ticks;                 // spu_sample_tick calls
    uint64_t boundary_hits;         // ticks on a sample boundary (callback called)
};
void spu_sample_stats_get(SpuSampleStats* out);   // null-safe
bool spu_sample_events_enabled();                 // PSX_SPU_SAMPLE_EVENTS is not exactly "0" (read once)
void spu_sample_events_env_forget();              // tests: read the variable again

// SPU event ring for the diagnostics.
enum : uint8_t {
    SPU_EV_KEYON = 1,      // addr = start byte address
    SPU_EV_KEYOFF = 2,     // addr = current address
    SPU_EV_END_STOP = 3,   // end of a sample without repeat; addr = loop address jumped to
    SPU_EV_END_LOOP = 4,   // loop; addr = loop address jumped to
    SPU_EV_IRQ = 5,        // v = 0xFF, addr = the watched unit's byte address
};
constexpr uint32_t SPU_EVENT_RING_SIZE = 0x100000;

struct SpuEventEntry {
    uint64_t seq;
    uint32_t frame;     // host frame counter
    uint8_t kind;
    uint8_t v;          // voice 0..47, 0xFF none
    uint16_t pitch;
    uint32_t addr;
    uint16_t adsr_lo, adsr_hi;
    uint16_t vol_l, vol_r;
    uint32_t zero;
};
static_assert(sizeof(SpuEventEntry) == 32);

uint64_t spu_event_total();
// Copies the newest min(max, total, ring size) records, oldest first; returns the count.
uint32_t spu_event_read(SpuEventEntry* out, uint32_t max);
void spu_event_reset();                                  // clears the ring and its position
const char* spu_event_name(uint32_t kind);               // "KEYON", ... ; "?" for others
