// The guest bus. Reads and writes fold the segment address to physical and pick the backing
// store by a fixed sequence of mask tests (RAM first, the rest out of line). Lockstep and
// data-shard capture hooks sit in front of the decode only while those features are active,
// so the common access costs two flag tests before the decode.
#include "runtime/core/bus.h"

#include "runtime/core/host_frame.h"
#include "runtime/trace/memcard_capture.h"
#include "runtime/trace/parity_trace.h"
#include "runtime/trace/record_frame.h"
#include "platform/env.h"
#include "runtime/core/arenas.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/data_shard_hooks.h"
#include "runtime/core/data_shards.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/icache.h"
#include "runtime/core/interlocks.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/lockstep_hooks.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/render_pass_hooks.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma_context.h"
#include "runtime/gte/pgxp_memory.h"
#include "runtime/overlay/bios_backend.h"

#include <cstring>

BusWriteObserver bus_write_observer;
GuestReadWatch guest_read_watch;
uint8_t bus_read_hooked;
uint32_t* bus_status_word_ptr;
int32_t host_write_depth;
uint8_t bus_record_guard;
uint64_t guest_store_count;
uint64_t kseg2_read_count;
uint64_t kseg2_write_count;
D44WriteRecord d44_write_ring[D44_RING_SIZE];
uint64_t d44_write_total;
uint64_t render_pass_write_refusals[6];

namespace {


constexpr uint32_t SR_ISOLATE_CACHE = 1u << 16;
constexpr uint32_t SCPH1001_CRC32 = 0x37157331;

// Off unless the environment enables it; evcb_store_dropped consults it only after its cheaper
// tests on value and PC have passed.
EnvSwitch evcb_protect_switch{"PSX_VARN_CARD_EVCB_PROTECT", EnvRule::FirstChar1};

inline bool dma_running() { return dma_depth > 0; }
inline bool non_cpu_write() { return host_write_depth > 0 || dma_running(); }

// Cache isolation (SR bit 16) applies to CPU stores only.
inline bool store_isolated() {
    // With no status word bound no store counts as isolated. DMA and host writes are excluded
    // because isolation belongs to the CPU, so they still reach memory while the guest has the bit
    // set.
    return bus_status_word_ptr && (*bus_status_word_ptr & SR_ISOLATE_CACHE) && !dma_running() && host_write_depth == 0;
}

// Little-endian access of width bytes at offset of a store whose size is mask + 1. The common
// case lies wholly inside; an unaligned access running past the end wraps within the store.
template <uint32_t W>
inline uint32_t load_le(const uint8_t* base, uint32_t offset, uint32_t mask) {
    // Requires a power-of-two store and an offset no larger than mask. With mask 0x3FF a word at
    // 0x3FC is the last that fits; one at 0x3FD takes bytes 0x3FD, 0x3FE, 0x3FF and then 0x000.
    if (offset <= mask - (W - 1)) {
        if constexpr (W == 4) return mem_read_le32(base + offset);
        if constexpr (W == 2) return mem_read_le16(base + offset);
        return base[offset];
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < W; ++i) v |= uint32_t(base[(offset + i) & mask]) << (8 * i);
    return v;
}

template <uint32_t W>
inline void store_le(uint8_t* base, uint32_t offset, uint32_t mask, uint32_t value) {
    if (offset <= mask - (W - 1)) {
        if constexpr (W == 4) mem_write_le32(base + offset, value);
        else if constexpr (W == 2) mem_write_le16(base + offset, uint16_t(value));
        else base[offset] = uint8_t(value);
        return;
    }
    // Mirrors the wrap in load_le, so an unaligned value written across the end reads back
    // unchanged from the same offset.
    for (uint32_t i = 0; i < W; ++i) base[(offset + i) & mask] = uint8_t(value >> (8 * i));
}

constexpr uint32_t all_ones(uint32_t w) { return w == 4 ? 0xFFFFFFFFu : w == 2 ? 0xFFFFu : 0xFFu; }

// Everything above RAM: arenas, expansion region 1, scratchpad, I/O, ROM.
template <uint32_t W>
__attribute__((noinline)) uint32_t decode_read_high(uint32_t offset) {
    // The window is 0x00800000 to 0x00FFFFFF. An access must lie wholly inside the used part of
    // the arena; one that reaches past it matches none of the later ranges and reads 0.
    if ((offset & 0x1F800000) == 0x00800000 && private_used <= PRIVATE_ARENA_CAPACITY &&
        offset - 0x800000 + W <= private_used)
        return load_le<W>(private_arena, offset - 0x800000, PRIVATE_ARENA_CAPACITY - 1);
    // Tested before the region as a whole, so an access wholly inside the used part gets arena
    // data, while the rest of 0x1F000000 to 0x1F7FFFFF reads as all ones in the width of the
    // access.
    if (offset >= 0x1F000000 && uint64_t(offset - 0x1F000000) + W <= expansion_used)
        return load_le<W>(expansion_arena, offset - 0x1F000000, EXPANSION_ARENA_CAPACITY - 1);
    if ((offset & 0x1F800000) == 0x1F000000) return all_ones(W);
    if ((offset & 0x1FFFFC00) == 0x1F800000)
        return load_le<W>(guest_scratchpad, offset & 0x3FF, SCRATCHPAD_SIZE - 1);
    if (offset >= 0x1F801000 && offset <= 0x1F803FFF) {
        if constexpr (W == 4) return io_read32_dispatch(offset);
        if constexpr (W == 2) return io_read16_dispatch(offset) & 0xFFFF;
        return io_read8_dispatch(offset) & 0xFF;
    }
    // The mask selects the 512 KB from 0x1FC00000 to 0x1FC7FFFF. Addresses that match no range
    // here read as 0 rather than raising an error.
    if ((offset & 0x1FF80000) == 0x1FC00000)
        return load_le<W>(bios_rom, offset - 0x1FC00000, BIOS_ROM_SIZE - 1);
    return 0;
}

template <uint32_t W>
inline uint32_t decode_read(uint32_t address) {
    // This has to come before the fold: masking 0xC0000000 with 0x1FFFFFFF gives 0, which would
    // turn the access into a RAM read. Only a word read of the cache control register returns a
    // value; the others are counted and read 0.
    if (address >= 0xC0000000u) {
        if (W == 4 && address == CACHE_CONTROL_ADDR) return cache_control;
        ++kseg2_read_count;
        return 0;
    }
    uint32_t phys = address & 0x1FFFFFFF;
    if (phys < GUEST_RAM_CAPACITY) {
        // The mask folds the mirrors of RAM onto one copy. With a mask of 0x1FFFFF, physical
        // 0x00200010 and 0x00000010 both reach offset 0x10.
        uint32_t offset = phys & ram_mirror_mask;
        uint32_t v = load_le<W>(guest_ram, offset, ram_mirror_mask);
        if constexpr (W == 4) {
            if (record_frame_active) record_frame_note_read(offset, v);
        }
        return v;
    }
    return decode_read_high<W>(phys);
}

// Lockstep replay and recording, and data-shard read reports.
template <uint32_t W>
__attribute__((noinline)) uint32_t read_hooked(uint32_t address) {
    // Debugger, host and DMA reads are filtered out here, so the watch hears only of CPU loads. It
    // runs before the replay test, so replayed loads are reported to it as well.
    if (guest_read_watch && debug_access_depth == 0 && host_write_depth == 0 && !dma_running())
        guest_read_watch(address, W);
    // During replay the hook supplies the value and the decode is skipped, so a replayed load does
    // not reach a device register a second time through this path.
    if (lockstep_state == 2) return lockstep_read_hook(address, W, 0);
    // Byte accesses are reported too: a routine whose result rests on a byte it read, or that
    // stores bytes, would otherwise be replayed with stale inputs or missing outputs.
    if (shard_recording && !dma_running() && !in_exception()) data_shard_note_read(address, W);
    // Recording reads first because the hook needs the value. The guard is up during the decode,
    // so bus accesses made by a device handler on the way are not recorded as the guest's own.
    // Inside an exception the read still happens but goes unrecorded.
    if (lockstep_state == 1 && !bus_record_guard && debug_access_depth == 0 && !dma_running()) {
        bus_record_guard = 1;
        uint32_t v = decode_read<W>(address);
        bus_record_guard = 0;
        if (!in_exception()) lockstep_read_hook(address, W, v);
        return v;
    }
    return decode_read<W>(address);
}

// One byte stands for every read hook, so an ordinary load pays a single test. The byte is only as
// current as the last bus_read_hooks_refresh.
template <uint32_t W>
inline uint32_t bus_read(uint32_t address) {
    if (!bus_read_hooked) return decode_read<W>(address);
    return read_hooked<W>(address);
}

// The PC-matched store rules below are tied to code addresses of one particular BIOS image, so
// most of them ask this first.
bool bios_is_scph1001() { return psx_bios_image.crc32 == SCPH1001_CRC32; }

// The code at ram_offset is still the BIOS code copied from rom_offset.
bool code_intact(uint32_t ram_offset, uint32_t rom_offset) {
    return mem_read_le32(guest_ram + ram_offset) == mem_read_le32(bios_rom + rom_offset);
}

// Word stores that would break the game or BIOS on this runtime, matched on the store's PC and
// the folded target offset. A suppressed store changes nothing.
bool store_suppressed(uint32_t offset) {
    // The match rests on last_store_pc, so it must already name the current store. PC 0xF00 may
    // hit any byte offset from 0 to 0xF; every other PC counts only at offset 0.
    uint32_t pc = last_store_pc;
    if (pc == 0x00000F00) return offset <= 0xF && bios_is_scph1001() && code_intact(0xF00, 0x10A00);
    if (offset != 0) return false;
    switch (pc) {
    case 0x80012434: case 0x800125AC: case 0xBFC04E90:
    case 0xBFC04EF0: case 0xBFC05164: case 0xBFC0D634:
        return true;
    // RAM at these PCs can hold different code, so the word there must still equal its ROM source:
    // 0x80056EB4 is RAM offset 0x56EB4 and is compared with ROM offset 0x3EEB4.
    case 0x80056EB4: return bios_is_scph1001() && code_intact(0x56EB4, 0x3EEB4);
    case 0x800585E4: return bios_is_scph1001() && code_intact(0x585E4, 0x405E4);
    case 0x80058788: return bios_is_scph1001() && code_intact(0x58788, 0x40788);
    case 0x80059C50: return bios_is_scph1001() && code_intact(0x59C50, 0x41C50);
    default: return false;
    }
}

// The memory-card event-callback guard: drops the BIOS store that would arm a card event
// callback over a live event control block. The neighbouring words must lie inside RAM.
bool evcb_store_dropped(uint32_t offset, uint32_t value) {
    // The cheapest tests come first, as this runs for every word store of 0x2000 to RAM. The PC
    // and the code comparison tie the rule to a single store instruction.
    if (value != 0x2000 || last_store_pc != 0x00001CE4) return false;
    if (!env_switch(evcb_protect_switch) || !game_started() || !bios_is_scph1001()) return false;
    if (!code_intact(0x1CE4, 0x117E4)) return false;
    // The words examined run from offset - 4 to offset + 11, hence the lower bound of 4 and the
    // upper bound of capacity minus 12.
    if (offset < 4 || offset > GUEST_RAM_CAPACITY - 12) return false;
    const uint8_t* p = guest_ram + offset;
    // The word being replaced must still be 0x4000, with the expected words on either side. All of
    // it is read before the store, so a block in any other state is written normally.
    if (mem_read_le32(p) != 0x4000 || mem_read_le32(p - 4) != 0xF0000011 || mem_read_le32(p + 8) != 0x2000)
        return false;
    uint32_t kind = mem_read_le32(p + 4);
    return kind == 4 || kind == 0x100 || kind == 0x200 || kind == 0x2000 || kind == 0x8000;
}

void d44_ring_append(uint32_t old_word, uint32_t new_word) {
    // The ring overwrites its oldest entry: with 32 slots, entry 33 lands in slot 1 over entry 1.
    // The total is raised only at the end, so seq is the entry's zero-based number and matches its
    // slot.
    D44WriteRecord& r = d44_write_ring[d44_write_total % D44_RING_SIZE];
    r.seq = d44_write_total;
    r.new_word = new_word;
    r.old_word = old_word;
    r.store_pc = last_store_pc;
    r.dma_depth = dma_depth;
    r.dma_ch = dma_ch;
    r.dma_madr = dma_madr;
    r.dma_bcr = dma_bcr;
    r.frame = cur_frame;
    ++d44_write_total;
}

// The cache-only half of an isolated store: the instruction-cache model, and the scratchpad
// when the cache control register maps it there.
template <uint32_t W>
void isolated_store(uint32_t address, uint32_t value) {
    if (lockstep_state == 1) latch_error_flag();
    icache_isolated_store(cache_control, address, value);
    // Bit 7 must be set and bit 0 clear. Only the low ten bits of the address count here, so an
    // isolated store to 0x1404 lands at scratchpad offset 0x004. Guest RAM keeps its contents.
    if ((cache_control & 0x81) == 0x80) store_le<W>(guest_scratchpad, address & 0x3FF, SCRATCHPAD_SIZE - 1, value);
}

// Takes the ranges in the same order as decode_read_high, so a store lands where a read of that
// address looks. Stores outside the used part of an arena are dropped, and so are those that match
// no branch, ROM included.
template <uint32_t W>
__attribute__((noinline)) void store_high(uint32_t offset, uint32_t value) {
    if ((offset & 0x1F800000) == 0x00800000) {
        if (private_used <= PRIVATE_ARENA_CAPACITY && offset - 0x800000 + W <= private_used)
            store_le<W>(private_arena, offset - 0x800000, PRIVATE_ARENA_CAPACITY - 1, value);
        return;
    }
    if (offset >= 0x1F000000 && uint64_t(offset - 0x1F000000) + W <= expansion_used) {
        store_le<W>(expansion_arena, offset - 0x1F000000, EXPANSION_ARENA_CAPACITY - 1, value);
        return;
    }
    if ((offset & 0x1F800000) == 0x1F000000) return;
    if ((offset & 0x1FFFFC00) == 0x1F800000) {
        // The precision shadow describes what the CPU last put in the word; a DMA or host write
        // replaces the word behind its back, so the shadow has to go.
        if (non_cpu_write()) pgxp_invalidate_word(offset);
        store_le<W>(guest_scratchpad, offset & 0x3FF, SCRATCHPAD_SIZE - 1, value);
        return;
    }
    if (offset >= 0x1F801000 && offset <= 0x1F803FFF) {
        if constexpr (W == 4) io_write32_dispatch(offset, value);
        else if constexpr (W == 2) io_write16_dispatch(offset, value & 0xFFFF);
        else io_write8_dispatch(offset, value & 0xFF);
    }
}

// The order matters: isolation is decided before any address is looked at, the upper segment
// before the fold, and suppression before any tracking, so a dropped store leaves no trace beyond
// the store count.
template <uint32_t W>
void bus_store(uint32_t address, uint32_t value) {
    ++guest_store_count;
    if (store_isolated()) {
        isolated_store<W>(address, value);
        return;
    }
    // As in decode_read, this precedes the fold so that such addresses do not alias RAM. Only a
    // word store changes the cache control register; narrower ones are just counted.
    if (address >= 0xC0000000u) {
        if (W == 4 && address == CACHE_CONTROL_ADDR) cache_control = value;
        else ++kseg2_write_count;
        return;
    }
    uint32_t phys = address & 0x1FFFFFFF;
    if (phys >= GUEST_RAM_CAPACITY) {   // the store suppressions only match low RAM offsets
        store_high<W>(phys, value);
        return;
    }
    uint32_t offset = phys & ram_mirror_mask;
    if constexpr (W == 4) {
        // The offset test keeps the PC comparisons away from almost all stores, and both rules
        // cover word stores alone.
        if (offset <= 0xF && game_started() && store_suppressed(offset)) return;
        if (value == 0x2000 && evcb_store_dropped(offset, value)) return;
        // The old word is fetched here, while RAM still holds it. Byte and halfword stores to the
        // watched offset are not logged.
        if (offset == D44_WATCH_OFFSET) d44_ring_append(mem_read_le32(guest_ram + offset), value);
    }
    // The store watches of the diagnostics: one test while neither is armed.
    if (__builtin_expect(parity_watch_live | memcard_capture_armed, 0)) {
        uint32_t tag = last_store_pc;
        // A DMA write is attributed to the code that started the transfer, since last_store_pc may
        // by then name an unrelated store. Without a valid channel or a recorded start PC the tag
        // stays last_store_pc.
        if (dma_running() && dma_ch >= 0 && dma_ch < 7 && dma_start_pc[dma_ch] != 0) tag = dma_start_pc[dma_ch];
        parity_watch_write(offset, W, tag);
        memcard_write_capture(address, value, W);
    }
    // These notifications run before the bytes change, so whatever they read from RAM is the old
    // content. A new path that writes guest RAM directly must make them itself or prove, as
    // bus_ram_store_inline does, that they are not needed.
    if (offset < 0x10000) ram_store_note_low(offset);
    text_store_check(offset, value, W);
    native_page_write_notify(offset, W);
    if (non_cpu_write()) pgxp_invalidate_word(offset);
    store_le<W>(guest_ram, offset, ram_mirror_mask, value);
}

// Write entry: observer, render-pass journal, lockstep replay check, data-shard reports,
// lockstep recording, then the store path.
template <uint32_t W>
__attribute__((noinline)) void write_hooked(uint32_t address, uint32_t value) {
    // In replay the store goes to the hook alone; this path leaves memory and devices untouched.
    if (lockstep_state == 2) {
        lockstep_write_hook(address, W, value);
        return;
    }
    if (shard_recording) {
        // A shard capture cannot describe memory that DMA changes, so such a write is passed on as
        // poison instead of being noted as an output of the routine.
        if (dma_running()) data_shard_poison_dma();
        else if (!in_exception()) data_shard_note_write(address, W);
    }
    // The hook sees the store before it takes effect, and the guard then keeps stores that it
    // triggers, for example from a device handler, out of the recording.
    if (lockstep_state == 1 && !bus_record_guard && debug_access_depth == 0 && !dma_running()) {
        if (!in_exception()) lockstep_write_hook(address, W, value);
        bus_record_guard = 1;
        bus_store<W>(address, value);
        bus_record_guard = 0;
        return;
    }
    bus_store<W>(address, value);
}

// The observer hears of each write first, even one that is later isolated or suppressed. An open
// render-pass window takes the write next, which bypasses the lockstep and shard hooks altogether.
template <uint32_t W>
inline void bus_write(uint32_t address, uint32_t value) {
    if (bus_write_observer) bus_write_observer(address, value);
    if (render_pass_window_active) {
        bus_write_journaled(address, value, W);
        return;
    }
    if (lockstep_state == 0 && !shard_recording) {
        bus_store<W>(address, value);
        return;
    }
    write_hooked<W>(address, value);
}

// Journals the arena pages [first, last] of an access at arena offset off (bit base: 0 for the
// expansion arena, 256 for the private arena).
bool journal_arena_access(uint8_t* arena, uint32_t off, uint32_t width, uint32_t bit_base) {
    // An unaligned access can touch two pages: with 4096-byte pages, a word at offset 4094 ends at
    // 4097 and needs pages 0 and 1. If either page cannot be journaled the result is false and the
    // caller must not write.
    uint32_t first = off / ARENA_PAGE_SIZE, last = (off + width - 1) / ARENA_PAGE_SIZE;
    for (uint32_t p = first; p <= last; ++p)
        if (!enhancement_memory_journal_page(arena + p * ARENA_PAGE_SIZE, bit_base + p)) return false;
    return true;
}

// Works for a width known only at run time. It does not wrap, so the caller must have checked that
// the whole access fits.
void write_bytes(uint8_t* base, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) base[i] = uint8_t(value >> (8 * i));
}

}  // namespace

void bus_read_hooks_refresh() {
    bus_read_hooked = lockstep_state != 0 || shard_recording || guest_read_watch != nullptr ? 1 : 0;
}

uint32_t bus_read32(uint32_t address) { return bus_read<4>(address); }
uint16_t bus_read16(uint32_t address) { return uint16_t(bus_read<2>(address)); }
uint8_t bus_read8(uint32_t address) { return uint8_t(bus_read<1>(address)); }
void bus_write32(uint32_t address, uint32_t value) { bus_write<4>(address, value); }
void bus_write16(uint32_t address, uint16_t value) { bus_write<2>(address, value); }
void bus_write8(uint32_t address, uint8_t value) { bus_write<1>(address, value); }

void host_write32(uint32_t address, uint32_t value) {
    // A depth rather than a flag, so a host write issued from within another one leaves the outer
    // write still marked when it returns.
    ++host_write_depth;
    bus_write32(address, value);
    --host_write_depth;
}

void host_write16(uint32_t address, uint16_t value) {
    ++host_write_depth;
    bus_write16(address, value);
    --host_write_depth;
}

void host_write8(uint32_t address, uint8_t value) {
    ++host_write_depth;
    bus_write8(address, value);
    --host_write_depth;
}

uint32_t bus_decode_read32(uint32_t address) { return decode_read<4>(address); }
uint16_t bus_decode_read16(uint32_t address) { return uint16_t(decode_read<2>(address)); }
uint8_t bus_decode_read8(uint32_t address) { return uint8_t(decode_read<1>(address)); }

void bus_write_journaled(uint32_t address, uint32_t value, uint32_t width) {
    // Any width other than 1 or 2 is handled as a word.
    if (width != 1 && width != 2) width = 4;
    uint32_t phys = address & 0x1FFFFFFF;
    // Only addresses beyond RAM can belong to an arena; RAM, scratchpad, I/O and the upper segment
    // go on to the render-pass check below.
    if (address < 0xC0000000u && phys >= GUEST_RAM_CAPACITY && phys >= guest_ram_size) {
        if ((phys & 0x1F800000) == 0x00800000 && private_used <= PRIVATE_ARENA_CAPACITY &&
            phys - 0x800000 + width <= private_used) {
            uint32_t off = phys - 0x800000;
            // The page is journaled before it changes, since undoing the pass needs the old bytes.
            // If that fails the write is dropped, and it is not counted among the refusals.
            if (journal_arena_access(private_arena, off, width, EXPANSION_ARENA_CAPACITY / ARENA_PAGE_SIZE))
                write_bytes(private_arena + off, value, width);
            return;
        }
        if (phys >= 0x1F000000 && uint64_t(phys - 0x1F000000) + width <= expansion_used) {
            uint32_t off = phys - 0x1F000000;
            if (journal_arena_access(expansion_arena, off, width, 0)) write_bytes(expansion_arena + off, value, width);
            return;
        }
    }
    GuestMemoryView view{guest_ram, guest_ram_size, guest_scratchpad, SCRATCHPAD_SIZE, 0, io_write_by_width};
    // The cache-side effect is carried out here, and the flag tells the check that memory itself
    // is not the target.
    if (store_isolated()) {
        view.isolated = 1;
        if (width == 4) isolated_store<4>(address, value);
        else if (width == 2) isolated_store<2>(address, value);
        else isolated_store<1>(address, value);
    }
    int32_t r = render_pass_hook_check_write(view, address, value, width);
    // Results from 0 to 5 index the refusal counters; any other result is not counted.
    if (r >= 0 && r < 6) ++render_pass_write_refusals[r];
}

uint32_t guest_load_u32(CpuContext* cpu, uint32_t address, uint32_t dest, uint32_t mask) {
    load_delay_step(cpu, address, 4, dest, mask);
    return bus_read32(address);
}

uint32_t guest_load_u16(CpuContext* cpu, uint32_t address, uint32_t dest, uint32_t mask) {
    load_delay_step(cpu, address, 2, dest, mask);
    return bus_read16(address);
}

// The direct RAM path of the byte and LWC2 loads: nothing records, captures or moves by DMA.
static inline bool direct_ram_ok(uint32_t address) {
    // The upper segment is excluded before folding, as it would alias RAM. The remaining tests
    // cover everything that must see the load on the bus, so a new read hook has to show up in one
    // of these flags.
    return address < 0xC0000000u && (address & 0x1FFFFFFF) < GUEST_RAM_CAPACITY && !lockstep_stepping &&
           !bus_read_hooked && !record_frame_active && !dma_running();
}

uint32_t guest_load_u8(CpuContext* cpu, uint32_t address, uint32_t dest, uint32_t mask) {
    load_delay_step(cpu, address, 1, dest, mask);
    // A single byte cannot run past the end of RAM, so no wrap test is needed. The mirror mask
    // also strips the segment bits: with 0x1FFFFF, 0x80001234 becomes 0x1234.
    if (direct_ram_ok(address)) return guest_ram[address & ram_mirror_mask];
    return bus_read8(address);
}

uint32_t guest_load_u32_lwc2(CpuContext* cpu, uint32_t address) {
    // LWC2 loads into a coprocessor register, so there is no CPU destination register to track;
    // only the wait of the access itself is accounted.
    mmio_wait_step(cpu, address & 0x1FFFFFFF, 4, 1, LOAD_REG_NONE);
    if (direct_ram_ok(address)) {
        uint32_t offset = address & ram_mirror_mask;
        // A word starting in the last three bytes of RAM falls through to the bus, whose load_le
        // wraps it to the start.
        if (offset <= ram_mirror_mask - 3) return mem_read_le32(guest_ram + offset);
    }
    return bus_read32(address);
}

void load_delay_account(CpuContext* cpu, uint32_t address, uint32_t dest, uint32_t mask) {
    load_delay_step(cpu, address, 4, dest, mask);
}

// The bus keeps the pointer, not the value, so guest changes to SR take effect on the next store.
// The word must outlive the binding.
void bus_bind_status_word(uint32_t* sr) { bus_status_word_ptr = sr; }
uint32_t bus_bound_status_word() { return bus_status_word_ptr ? *bus_status_word_ptr : 0; }

// After this the status word is unbound, so stores are not isolated until bus_bind_status_word is
// called again.
void bus_reset() {
    bus_status_word_ptr = nullptr;
    bus_write_observer = nullptr;
    host_write_depth = 0;
    bus_record_guard = 0;
    guest_store_count = 0;
    kseg2_read_count = 0;
    kseg2_write_count = 0;
    std::memset(d44_write_ring, 0, sizeof d44_write_ring);
    d44_write_total = 0;
    std::memset(render_pass_write_refusals, 0, sizeof render_pass_write_refusals);
    env_switch_forget(evcb_protect_switch);
}
