// The guest bus: the one path by which guest code, the interpreter, DMA, the host and mods
// touch guest memory and devices. Folds segment addresses to physical, routes each access to
// its backing store or device, and keeps the code-integrity and tracking machinery informed
// on every store.
#pragma once
#include <cstdint>

struct CpuContext;

// The six bus callbacks that start-up stores into the CpuContext. The narrow reads return the
// value in the low bits; the narrow writes use the low bits of value.
uint32_t bus_read32(uint32_t address);
uint16_t bus_read16(uint32_t address);
uint8_t bus_read8(uint32_t address);
void bus_write32(uint32_t address, uint32_t value);
void bus_write16(uint32_t address, uint16_t value);
void bus_write8(uint32_t address, uint8_t value);

// Writes made by devices and host code (exception delivery, frontend, widescreen, mods, the
// "write_ram" command): the bus writes with host_write_depth raised, so cache isolation does
// not apply and the precision shadow of the word is invalidated.
void host_write32(uint32_t address, uint32_t value);
void host_write16(uint32_t address, uint16_t value);
void host_write8(uint32_t address, uint8_t value);

// The address decode alone, without lockstep recording or capture reports.
uint32_t bus_decode_read32(uint32_t address);
uint16_t bus_decode_read16(uint32_t address);
uint8_t bus_decode_read8(uint32_t address);

// Load hooks of generated code and native modules: load bookkeeping, then the read.
uint32_t guest_load_u32(CpuContext* cpu, uint32_t address, uint32_t dest, uint32_t mask);
uint32_t guest_load_u16(CpuContext* cpu, uint32_t address, uint32_t dest, uint32_t mask);
uint32_t guest_load_u8(CpuContext* cpu, uint32_t address, uint32_t dest, uint32_t mask);
uint32_t guest_load_u32_lwc2(CpuContext* cpu, uint32_t address);
// The bookkeeping of a word load without the read.
void load_delay_account(CpuContext* cpu, uint32_t address, uint32_t dest, uint32_t mask);

// Binds the SR word of the running context; its bit 16 (isolate cache) diverts CPU stores to
// the instruction-cache model. bus_bound_status_word is the SR value, 0 while unbound.
void bus_bind_status_word(uint32_t* sr);
uint32_t bus_bound_status_word();
extern uint32_t* bus_status_word_ptr;   // the bound word; null while unbound

// Called before every bus write when set (the native overlay dispatcher installs it).
using BusWriteObserver = void (*)(uint32_t address, uint32_t value);
extern BusWriteObserver bus_write_observer;

// Told of every CPU load (address and width in bytes) before it reads, while set; the RAM fast
// paths step aside for it. Host, debugger and DMA reads are not reported. Null when nothing
// watches, which costs the loads one test.
using GuestReadWatch = void (*)(uint32_t address, uint32_t width);
extern GuestReadWatch guest_read_watch;

// Nonzero while anything makes CPU reads leave their fast paths: lockstep recording or replay, a
// data-shard capture or a read watch. One byte, so that the fast paths test one thing;
// bus_read_hooks_refresh sets it again after any of the three changes.
extern uint8_t bus_read_hooked;
void bus_read_hooks_refresh();

extern int32_t host_write_depth;    // above 0 inside host_write32/16/8
extern uint8_t bus_record_guard;    // set while a lockstep-recorded access is carried out
extern uint64_t guest_store_count;  // every call of a store path, whatever its target
extern uint64_t kseg2_read_count;
extern uint64_t kseg2_write_count;

// Guest stores that hit RAM offset 0x79D44, newest at (d44_write_total - 1) % 32.
struct D44WriteRecord {
    uint64_t seq;
    uint32_t new_word;
    uint32_t old_word;
    uint32_t store_pc;     // last_store_pc
    int32_t dma_depth;
    int32_t dma_ch;
    uint32_t dma_madr;
    uint32_t dma_bcr;      // DMA word count
    uint64_t frame;        // host frame number
};
constexpr uint32_t D44_RING_SIZE = 32;
constexpr uint32_t D44_WATCH_OFFSET = 0x79D44;
extern D44WriteRecord d44_write_ring[D44_RING_SIZE];
extern uint64_t d44_write_total;

// What the render-pass write check sees of guest memory.
struct GuestMemoryView {
    uint8_t* ram;
    uint32_t ram_size;
    uint8_t* scratchpad;
    uint32_t scratchpad_size;
    uint8_t isolated;      // cache isolation applies: the write goes to the cache only
    void (*io_write)(uint32_t address, uint32_t value, uint32_t width);
};

// A write while a render-pass window is open: arena writes are journaled so the pass can be
// undone; everything else goes through the attached render-pass check (render_pass_hooks.h).
// width is 1, 2 or 4.
void bus_write_journaled(uint32_t address, uint32_t value, uint32_t width);
// Refusals of the render-pass check by reason 0-5; the render passes read and clear them.
extern uint64_t render_pass_write_refusals[6];

// Power-on state of the bus (observer, depth, counters, rings, status word binding).
void bus_reset();
