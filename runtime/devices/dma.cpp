// DMA controller. The timing model: the GPU block, SPU, PIO and OTC channels move every word
// inside the start call and only their completion waits (1 cycle per GPU word, 48 per SPU
// word, none for PIO and OTC); the MDEC and CD-ROM channels move words in dma_tick as the
// device and the cycle budget allow (1 cycle per word in, 14 per MDEC word out); the GPU
// linked list is walked by gpu_dma.cpp. DICR raises IRQ 3 only on a rising master flag.
#include "runtime/devices/dma.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "runtime/trace/event_ring.h"
#include "runtime/cdrom/cdrom_dma.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/audio_taps.h"
#include "runtime/devices/dma_context.h"
#include "runtime/devices/gpu_dma.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_ot_prescan.h"
#include "runtime/overlay/overlay_capture.h"

// Holds the channel registers and moves the data they describe. A CHCR write that sets the start
// bit reaches dma_channel_start, which sizes the transfer and hands it to the channel's start
// function. That function either moves the words at once or records a transfer that dma_tick
// carries on with. Transfers that run to their end meet in dma_channel_complete, which clears the
// start bit, sets the DICR flag and raises the interrupt. The scheduler asks dma_next_event,
// dma_next_irq and dma_next_tick how far it may run before calling dma_tick, and the state
// functions save and restore all of this as one blob.
DmaChannel dma_channels[DMA_CHANNELS];
uint32_t dma_dpcr = DMA_DPCR_POWER_ON;
uint32_t dma_dicr = 0;

// The initialiser is positional, so the entries must stay in the order in which DmaDeviceOps
// declares its members.
static constexpr DmaDeviceOps default_device_ops{
    gpu_set_next_source_addr, gpu_gp0_write,       gpu_gp0_busy_cycles,  gpu_read_gpuread,     gpu_ot_prescan,
    gpu_ot_header_check,      gpu_ot_packet_check, cdrom_dma_sector_words, cdrom_dma_word_ready,
    cdrom_dma_read_word,      cdrom_setloc_lba,    cdrom_debug_snapshot, spu_dma_write_word,
    spu_dma_read_word,        overlay_preserve_outgoing, capture_seed_add,
};
DmaDeviceOps dma_device_ops = default_device_ops;

void dma_device_ops_default() { dma_device_ops = default_device_ops; }

namespace {

// Serves both as the answer for no event due and as the ceiling of saturating sums, so a minimum
// search can start from it.
constexpr uint32_t NONE = 0xFFFFFFFFu;
constexpr uint32_t DICR_ADDR = 0x1F8010F4;
constexpr uint32_t DPCR_ADDR = 0x1F8010F0;
constexpr uint32_t CHANNEL_BASE = 0x1F801080;
constexpr uint32_t DICR_FORCE = 1u << 15;
constexpr uint32_t DICR_MASTER_ENABLE = 1u << 23;
constexpr uint32_t DICR_FLAGS = 0x7F000000;
// Bits 0-6, 15 and 16-23. The flags in bits 24-30 are left out because a write can only clear
// them, and bit 31 because it is computed on each read.
constexpr uint32_t DICR_WRITABLE = 0xFF807F;
constexpr uint32_t MDEC_OUT_WORD_CYCLES = 14;
constexpr uint32_t SPU_WORD_CYCLES = 48;
// The kernel's own buffers sit here; CD data landing there is neither captured nor logged.
constexpr uint32_t KERNEL_BUFFER_LO = 0x1C0000;
constexpr uint32_t KERNEL_BUFFER_HI = 0x1FFFFF;

enum : uint32_t { EV_KICK = 5, EV_DONE = 6, EV_SCHED = 8, EV_ENQ = 9, EV_DEQ = 10 };

// A channel that moves words on the cycle clock (the two MDEC channels, the CD-ROM channel).
struct DmaTransfer {
    uint8_t active;
    uint8_t started;     // MDEC: 1 once begun; CD-ROM: reserved
    uint32_t total;
    uint32_t remaining;
    uint32_t acc;        // accumulated cycles
    uint32_t extra;      // MDEC: reserved; CD-ROM: masked start address
};

// A deferred completion of an instant channel.
struct DmaPending {
    uint8_t active;
    uint32_t words;
    uint32_t cycles_left;
};

// Indexed by channel number, which works because the two MDEC channels are numbers 0 and 1.
DmaTransfer mdec_xfer[2];
DmaTransfer cd_xfer;
DmaPending pending[DMA_CHANNELS];
uint64_t bad_reads = 0;
uint64_t clamped = 0;

// Each channel owns four bits of DPCR and the top one enables it: channel 2 is tested at bit 11.
// The other three bits are not looked at.
inline bool channel_enabled(uint32_t ch) { return (dma_dpcr >> (4 * ch + 3)) & 1; }
inline uint32_t sync_mode(uint32_t chcr) { return (chcr >> DMA_CHCR_SYNC_SHIFT) & 3; }
inline bool from_ram(uint32_t chcr) { return chcr & DMA_CHCR_FROM_RAM; }
// Clears the two low bits as well, so a masked address is word-aligned. With a mirror mask of
// 0x1FFFFF the result is 0x1FFFFC, and address 0x80200006 becomes 4.
inline uint32_t ram_mask() { return ram_mirror_mask & 0x7FFFFC; }
// Stepping back adds 0xFFFFFFFC, which is -4 modulo 2^32. Callers mask the sum, so going below
// address 0 continues at the last word of RAM.
inline uint32_t addr_step(uint32_t chcr) { return (chcr & DMA_CHCR_STEP_BACK) ? 0xFFFFFFFCu : 4u; }
inline bool in_kernel_buffers(uint32_t a) { return a >= KERNEL_BUFFER_LO && a <= KERNEL_BUFFER_HI; }
inline uint32_t sat_add(uint32_t a, uint32_t b) { return a + b < a ? NONE : a + b; }
inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }
// Expects an address already masked into RAM; a larger one would make the subtraction wrap.
inline uint32_t bytes_to_ram_end(uint32_t a) { return (ram_mirror_mask + 1) - a; }
// Bytes of a transfer of `words` from a, cut at the end of RAM.
inline uint32_t byte_span(uint32_t a, uint32_t words) {
    // The product is taken in 64 bits so a large word count cannot wrap. With 2 MB of RAM, 8 words
    // from 0x1FFFF0 want 32 bytes but only 16 are left, so the result is 16.
    const uint64_t want = uint64_t(words) * 4;
    return want < bytes_to_ram_end(a) ? uint32_t(want) : bytes_to_ram_end(a);
}

// Computes the master flag, which is high when the force bit is set or when the master enable
// meets at least one channel flag. It is not kept in dma_dicr, so code that looks for a rising
// edge compares this result before and after a change.
bool master_flag(uint32_t dicr) {
    return (dicr & DICR_FORCE) || ((dicr & DICR_MASTER_ENABLE) && (dicr & DICR_FLAGS));
}

uint32_t dicr_as_read(uint32_t dicr) {
    return (dicr & 0x7FFFFFFFu) | (master_flag(dicr) ? 0x80000000u : 0);
}

void irq_dma(uint32_t dicr) { irq_raise(IRQ_DMA, (dicr >> 24) & 0x7F); }

// A channel number of DMA_CHANNELS leaves the channel fields alone; the DICR write uses that,
// since it belongs to no single channel. The before values are taken here, so this has to run
// ahead of the change being traced.
void trace_fill_channel(DmaTraceEntry* e, uint32_t ch) {
    if (ch < DMA_CHANNELS) {
        e->madr = dma_channels[ch].madr;
        e->bcr = dma_channels[ch].bcr;
        e->chcr = dma_channels[ch].chcr;
    }
    e->dpcr = dma_dpcr;
    e->dicr_before = dicr_as_read(dma_dicr);
    e->i_stat_before = i_stat;
}

void trace_finish(DmaTraceEntry* e) {
    e->dicr_after = dicr_as_read(dma_dicr);
    e->i_stat_after = i_stat;
}

// The transfer context around one channel's memory traffic; nests.
struct ContextScope {
    int32_t ch;
    uint32_t madr, bcr;
    // Saves the outer context in the members and loads the channel's registers into the globals.
    // The destructor puts the saved values back, so a transfer started from within another one
    // leaves the outer context as it was.
    explicit ContextScope(uint32_t channel) : ch(dma_ch), madr(dma_madr), bcr(dma_bcr) {
        ++dma_depth;
        dma_ch = int32_t(channel);
        dma_madr = dma_channels[channel].madr;
        dma_bcr = dma_channels[channel].bcr;
    }
    ~ContextScope() {
        dma_ch = ch;
        dma_madr = madr;
        dma_bcr = bcr;
        --dma_depth;
    }
};

// Schedules the completion of a channel whose words have already moved. The word count is kept for
// the debug snapshot and the state blob; the cycle count alone decides when dma_tick completes the
// channel.
void set_pending(uint32_t ch, uint32_t words, uint32_t cycles) {
    // Inside a render-pass window the countdowns are skipped: the channel completes at once.
    if (render_pass_window_active || cycles == 0) {
        // Clearing first drops a countdown left by an earlier start, which would otherwise
        // complete the channel a second time.
        pending[ch] = DmaPending{};
        dma_channel_complete(ch);
        return;
    }
    pending[ch] = DmaPending{1, words, cycles};
    event_ring_push(EV_SCHED, ch, int32_t(dma_channels[ch].chcr));
}

// Words of a transfer by the general rule; *from_controller is set when the CD-ROM controller
// sized it.
uint32_t transfer_words(uint32_t ch, bool* from_controller) {
    const DmaChannel& c = dma_channels[ch];
    *from_controller = false;
    // A block size of 0 on the CD-ROM channel leaves the length to the controller, whatever the
    // sync mode, so this test has to come before the rule that turns 0 into 0x10000.
    if (ch == DMA_CDROM && (c.bcr & 0xFFFF) == 0) {
        *from_controller = true;
        return dma_device_ops.cdrom_dma_sector_words();
    }
    const uint32_t size = (c.bcr & 0xFFFF) ? (c.bcr & 0xFFFF) : 0x10000;
    // The block count in the upper half matters in sync mode 1 only. There a BCR of 0x00200010
    // means 0x20 blocks of 0x10 words, 0x200 in all; in the other modes the same value means 0x10
    // words.
    if (sync_mode(c.chcr) != 1) return size;
    const uint32_t count = (c.bcr >> 16) ? (c.bcr >> 16) : 1;
    const uint64_t words = uint64_t(size) * count;
    return words > NONE ? NONE : uint32_t(words);
}

// A guest-programmed length above DMA_MAX_WORDS would overrun RAM many times over. The
// transfer is clamped to the longest the controller accepts (one pass over the largest RAM)
// and reported once, so the channel still completes and the guest is not left waiting.
uint32_t clamp_length(uint32_t ch, uint32_t words) {
    if (words <= DMA_MAX_WORDS) return words;
    if (clamped++ == 0) {
        const DmaChannel& c = dma_channels[ch];
        std::fprintf(stderr,
                     "tanvelisk: DMA ch%u insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X "
                     "CHCR=0x%08X); clamped to 0x%X words\n",
                     ch, words, c.madr, c.bcr, c.chcr, DMA_MAX_WORDS);
    }
    return DMA_MAX_WORDS;
}

void start_mdec(uint32_t ch, uint32_t words) {
    DmaTransfer& t = mdec_xfer[ch];
    // A start while the channel is still moving words keeps the running transfer and its counts.
    if (t.active) return;
    // Only the record is set up here; the words move in mdec_tick once the MDEC is ready.
    t = DmaTransfer{1, 1, words, words, 0, 0};
    const uint32_t a = dma_channels[ch].madr & ram_mask();
    if (ch == DMA_MDEC_IN) mdec_dma_in_started(a);
    else mdec_dma_out_started(a);
}

void start_gpu() {
    DmaChannel& c = dma_channels[DMA_GPU];
    const uint32_t sync = sync_mode(c.chcr);
    // Linked-list mode towards the GPU is handed over whole: the walker follows the chain during
    // later ticks, and neither the length in BCR nor a countdown applies.
    if (sync == 2 && from_ram(c.chcr)) {
        dma_gpu_walk_start();
        return;
    }
    const uint32_t lo = c.bcr & 0xFFFF;
    const uint32_t hi = c.bcr >> 16;
    const uint32_t step = addr_step(c.chcr);
    uint32_t words = 0;
    uint32_t a = c.madr & ram_mask();
    if (from_ram(c.chcr)) {
        // Sync mode 1 takes the block size times the count literally: 0 words complete at once.
        words = sync == 1 ? clamp_length(DMA_GPU, lo * hi) : (lo ? lo : 0x10000);
        for (uint32_t i = 0; i < words; ++i) {
            // The shared context follows the word being moved, so code reached through the bus or
            // the GPU port sees the current address and not the start of the block.
            dma_madr = a;
            const uint32_t w = bus_read32(a);
            // The source address must be announced before the word is written, because it
            // describes that word.
            dma_device_ops.gpu_set_next_source_addr(a);
            dma_device_ops.gpu_gp0_write(w);
            a = (a + step) & ram_mask();
        }
    } else if (sync == 1) {
        words = clamp_length(DMA_GPU, lo * hi);
        for (uint32_t i = 0; i < words; ++i) {
            dma_madr = a;
            bus_write32(a, dma_device_ops.gpu_read_gpuread());
            a = (a + step) & ram_mask();
        }
    }
    // Stores the masked address just past the last word. When no word moved, MADR still ends up in
    // its masked form.
    c.madr = a;
    // Reached with no words by a zero product in sync mode 1, and by a transfer into RAM in any
    // other sync mode, since neither loop above then runs.
    if (words == 0) {
        dma_channel_complete(DMA_GPU);
        return;
    }
    set_pending(DMA_GPU, words, words);
}

// Fills the start half or the end half of the current history record from the registers and the
// CD-ROM state. Without a current record it does nothing.
void history_snapshot(bool at_start) {
    CdDmaHistoryEntry* h = cd_dma_history_current();
    if (h == nullptr) return;
    CdromSnapshot s{};
    // Set before the call so that the LBA reads as -1 if the snapshot does not supply one.
    s.lba = -1;
    dma_device_ops.cdrom_debug_snapshot(&s);
    const DmaChannel& c = dma_channels[DMA_CDROM];
    if (at_start) {
        h->bcr = c.bcr;
        h->chcr = c.chcr;
        h->dpcr = dma_dpcr;
        h->dicr_start = dicr_as_read(dma_dicr);
        h->i_stat_start = i_stat;
        h->lba = s.lba;
        h->sector_size = s.sector_size;
        h->sector_read_pos_start = s.sector_read_pos;
        h->mode = s.mode;
        h->sector_available_start = s.sector_available;
    } else {
        h->dicr_end = dicr_as_read(dma_dicr);
        h->i_stat_end = i_stat;
        h->sector_read_pos_end = s.sector_read_pos;
        h->sector_available_end = s.sector_available;
    }
}

void history_close(bool completed) {
    // Lets dma_channel_stop call this on each stop, including when no CD-ROM transfer was running.
    if (!cd_dma_history_is_open()) return;
    history_snapshot(false);
    cd_dma_history_close(dma_channels[DMA_CDROM].madr, completed);
}

void start_cdrom(uint32_t words) {
    DmaChannel& c = dma_channels[DMA_CDROM];
    // A transfer from RAM to the CD-ROM is dropped: the start bits are cleared, but no word moves,
    // no flag is set and no interrupt follows.
    if (from_ram(c.chcr)) {
        c.chcr &= ~(DMA_CHCR_START | DMA_CHCR_TRIGGER);
        return;
    }
    if (cd_xfer.active) return;
    const uint32_t start = c.madr & ram_mask();
    // The masked start address is kept in extra because MADR moves on with each tick, while
    // cdrom_tick needs the start again for the overlay and capture ranges.
    cd_xfer = DmaTransfer{1, 0, words, words, 0, start};
    cd_dma_history_open(start, words);
    history_snapshot(true);
    // Only a length sized by the controller can be 0 here, since a size programmed in BCR is at
    // least 1. The channel then completes inside the start call.
    if (words == 0) {
        history_close(true);
        cd_xfer = DmaTransfer{};
        dma_channel_complete(DMA_CDROM);
    }
}

void start_spu(uint32_t words) {
    DmaChannel& c = dma_channels[DMA_SPU];
    const uint32_t step = addr_step(c.chcr);
    const uint32_t start = c.madr & ram_mask();
    uint32_t a = start;
    const bool to_spu = from_ram(c.chcr);
    for (uint32_t i = 0; i < words; ++i) {
        dma_madr = a;
        if (to_spu) dma_device_ops.spu_dma_write_word(bus_read32(a));
        else bus_write32(a, dma_device_ops.spu_dma_read_word());
        a = (a + step) & ram_mask();
    }
    c.madr = a;
    // The kinds are AUDIO_EV_DMA (8) for a write to the SPU and AUDIO_EV_DMA_READ (11) for a read.
    // The event carries the start address, as MADR already points past the block.
    audio_event_push(to_spu ? 8 : 11, int32_t(words), start);
    // 0x200 words give 24,576 cycles until completion. The product is formed in 64 bits and capped
    // before it is narrowed.
    const uint64_t cycles = uint64_t(words) * SPU_WORD_CYCLES;
    set_pending(DMA_SPU, words, cycles > NONE ? NONE : uint32_t(cycles));
}

void start_pio(uint32_t words) {
    DmaChannel& c = dma_channels[DMA_PIO];
    const uint32_t step = addr_step(c.chcr);
    uint32_t a = c.madr & ram_mask();
    for (uint32_t i = 0; i < words; ++i) {
        dma_madr = a;
        // No device sits behind this channel: words read from RAM are discarded and a transfer
        // into RAM stores zeros. The reads still go through the bus.
        if (from_ram(c.chcr)) (void)bus_read32(a);
        else bus_write32(a, 0);
        a = (a + step) & ram_mask();
    }
    c.madr = a;
    dma_channel_complete(DMA_PIO);
}

// Ordering-table clear: a chain of entries running downwards, each pointing at the one below,
// the lowest holding the end marker. Direction and step bits are ignored; MADR is kept.
void start_otc() {
    const DmaChannel& c = dma_channels[DMA_OTC];
    const uint32_t n = (c.bcr & 0xFFFF) ? (c.bcr & 0xFFFF) : 0x10000;
    uint32_t a = c.madr & ram_mask();
    // With MADR 0x100 and a count of 3, 0x100 receives 0xFC, 0xFC receives 0xF8, and 0xF8 receives
    // the end marker 0xFFFFFF.
    for (uint32_t i = 0; i < n; ++i) {
        dma_madr = a;
        // The stored link is cut to 24 bits, whereas the write address wraps by the RAM mask; at
        // address 0 the two differ.
        const uint32_t below = (a - 4) & 0xFFFFFF;
        bus_write32(a, i + 1 == n ? 0xFFFFFF : below);
        a = (a - 4) & ram_mask();
    }
    dma_channel_complete(DMA_OTC);
}

void finish_mdec(uint32_t ch) {
    DmaTransfer& t = mdec_xfer[ch];
    const uint32_t a = dma_channels[ch].madr & ram_mask();
    // Copied out first because t refers to the live record, which the next line clears. The record
    // must be idle before the completion runs, or a new start from there would be turned away by
    // start_mdec.
    const uint32_t total = t.total;
    t = DmaTransfer{};
    pending[ch] = DmaPending{};
    if (ch == DMA_MDEC_IN) mdec_dma_in_done(a, total);
    else mdec_dma_out_done(a, total);
    dma_channel_complete(ch);
}

bool mdec_ready(uint32_t ch) { return ch == DMA_MDEC_IN ? mdec_dma_in_ready() : mdec_dma_out_ready(); }
// Channel 0 has to read from RAM and channel 1 has to write to it.
bool mdec_wrong_direction(uint32_t ch) {
    const bool fr = from_ram(dma_channels[ch].chcr);
    return ch == DMA_MDEC_IN ? !fr : fr;
}

void mdec_tick(uint32_t ch, uint32_t n) {
    DmaTransfer& t = mdec_xfer[ch];
    DmaChannel& c = dma_channels[ch];
    // A channel disabled in DPCR is merely paused: its record keeps the position and the cycles,
    // and the transfer goes on once it is enabled again.
    if (!t.active || !(c.chcr & DMA_CHCR_START) || !channel_enabled(ch)) return;
    // With the direction bit against the channel no word can move, so the transfer ends at once
    // and the channel completes without touching RAM.
    if (mdec_wrong_direction(ch)) {
        finish_mdec(ch);
        return;
    }
    // Returns before the cycles are added, so time spent waiting for the MDEC does not build up
    // into a burst later.
    if (!mdec_ready(ch)) return;
    ContextScope scope(ch);
    t.acc = sat_add(t.acc, n);
    const uint32_t cost = ch == DMA_MDEC_IN ? 1 : MDEC_OUT_WORD_CYCLES;
    // Whole words the saved cycles pay for. On the output channel 30 cycles buy 2 words at 14
    // each, and the 2 left over stay in acc for the next tick.
    const uint32_t allowed = t.acc / cost;
    const uint32_t step = addr_step(c.chcr);
    uint32_t a = c.madr & ram_mask();
    uint32_t moved = 0;
    if (ch == DMA_MDEC_IN && step == 4) {
        // Whole runs straight out of RAM, up to the end of RAM at most.
        while (moved < allowed && t.remaining > 0 && mdec_dma_in_ready()) {
            // The block is read through a plain host pointer, which cannot wrap as a bus address
            // does. The run therefore stops at the end of RAM, and the next pass continues from
            // address 0.
            const uint32_t k =
                min_u32(min_u32(t.remaining, allowed - moved), bytes_to_ram_end(a) / 4);
            dma_madr = a;
            const uint32_t took = mdec_dma_write_block(reinterpret_cast<const uint32_t*>(guest_ram + a), k);
            // Without this exit, an MDEC that reports ready but takes nothing would keep the loop
            // running forever.
            if (took == 0) break;
            moved += took;
            t.remaining -= took;
            a = (a + 4 * took) & ram_mask();
        }
    } else {
        // Readiness is asked again before each word, since the word just moved can fill the input
        // or empty the output.
        while (moved < allowed && t.remaining > 0 && mdec_ready(ch)) {
            dma_madr = a;
            if (ch == DMA_MDEC_IN) mdec_dma_write_word(bus_read32(a));
            else bus_write32(a, mdec_dma_read_word());
            ++moved;
            --t.remaining;
            a = (a + step) & ram_mask();
        }
    }
    // Charges only for the words that moved; cycles not used because the MDEC stalled partway stay
    // in acc.
    t.acc -= moved * cost;
    // Must come before finish_mdec, which reads MADR to report the end address.
    c.madr = a;
    if (t.remaining == 0) finish_mdec(ch);
}

void cdrom_tick(uint32_t n) {
    DmaTransfer& t = cd_xfer;
    DmaChannel& c = dma_channels[DMA_CDROM];
    if (!t.active || !(c.chcr & DMA_CHCR_START) || from_ram(c.chcr) || !channel_enabled(DMA_CDROM))
        return;
    if (!dma_device_ops.cdrom_dma_word_ready()) return;
    ContextScope scope(DMA_CDROM);
    t.acc = sat_add(t.acc, n);
    const uint32_t start = t.extra;
    // True only until the first word moves, so this runs once per transfer, while the old contents
    // of the target range are still in RAM.
    if (t.remaining == t.total && !in_kernel_buffers(start))
        dma_device_ops.overlay_preserve_outgoing(start, byte_span(start, t.total));
    const uint32_t step = addr_step(c.chcr);
    uint32_t a = c.madr & ram_mask();
    uint32_t moved = 0;
    // One cycle pays for one word, so acc is compared with the word count directly.
    while (moved < t.acc && t.remaining > 0 && dma_device_ops.cdrom_dma_word_ready()) {
        dma_madr = a;
        const uint32_t w = dma_device_ops.cdrom_dma_read_word();
        bus_write32(a, w);
        ram_write_notify(a, 4);
        cd_dma_history_word(w);
        --t.remaining;
        ++moved;
        a = (a + step) & ram_mask();
    }
    t.acc -= moved;
    c.madr = a;
    if (t.remaining != 0) return;
    // Closed after MADR has been written back, because the history record takes its end address
    // from there.
    history_close(true);
    // A backwards transfer has its start at the top of the block, so a range running upwards from
    // start would not cover the words that arrived. Such a transfer is neither logged nor
    // captured.
    const bool decrementing = c.chcr & DMA_CHCR_STEP_BACK;
    if (t.total != 0 && !decrementing && !in_kernel_buffers(start)) {
        const uint32_t len = byte_span(start, t.total);
        // The read log keeps records with a real LBA only (no Setloc target: -1).
        const int32_t lba = dma_device_ops.cdrom_setloc_lba();
        if (lba >= 0) cd_read_log_add(lba, start, len);
        // Runs after the last word has arrived, since it is given the bytes as they now stand in
        // RAM.
        dma_device_ops.capture_seed_add(start, len, guest_ram + start);
    }
    t = DmaTransfer{};
    pending[DMA_CDROM] = DmaPending{};
    dma_channel_complete(DMA_CDROM);
}

// Cycles until a stepped transfer's remaining words could all have moved.
uint32_t stepped_event(const DmaTransfer& t) {
    if (!t.active || t.remaining == 0) return NONE;
    // Cycles saved from earlier ticks shorten the wait: 100 words remaining with 30 cycles in hand
    // give 70.
    return t.remaining > t.acc ? t.remaining - t.acc : 0;
}

// Needs both the master enable and the channel's own bit, 16 plus the channel number.
// dma_channel_complete uses the same test to decide whether a flag is set at all.
bool irq_enabled(uint32_t ch) {
    return (dma_dicr & DICR_MASTER_ENABLE) && (dma_dicr & (1u << (16 + ch)));
}

// Finds the nearest completion over the stepped transfers, the GPU list walker and the countdowns.
// With irq_only set, channels whose completion would set no DICR flag are passed over.
uint32_t next_event_filtered(bool irq_only) {
    uint32_t best = NONE;
    auto take = [&](uint32_t ch, uint32_t v) {
        if (irq_only && !irq_enabled(ch)) return;
        if (v < best) best = v;
    };
    take(DMA_MDEC_IN, stepped_event(mdec_xfer[0]));
    take(DMA_MDEC_OUT, stepped_event(mdec_xfer[1]));
    take(DMA_CDROM, stepped_event(cd_xfer));
    take(DMA_GPU, dma_ot_walk_next_event(&dma_gpu_walker));
    for (uint32_t ch = 0; ch < DMA_CHANNELS; ++ch)
        if (pending[ch].active) take(ch, pending[ch].cycles_left);
    return best;
}

// These two advance the caller's pointer, so the order of calls alone defines the blob layout.
// Writing field by field in little-endian order keeps struct padding and host byte order out of
// it.
void put32(uint8_t*& p, uint32_t v) { mem_write_le32(p, v); p += 4; }
uint32_t get32(const uint8_t*& p) { const uint32_t v = mem_read_le32(p); p += 4; return v; }

void put_transfer(uint8_t*& p, const DmaTransfer& t) {
    *p++ = t.active;
    *p++ = t.started;
    put32(p, t.total);
    put32(p, t.remaining);
    put32(p, t.acc);
    put32(p, t.extra);
}

// Why a stored MDEC or CD-ROM transfer record cannot come from a running machine, or null. A
// transfer never moves more than the controller accepts, and what remains is part of its total;
// anything else would have one tick move billions of words.
const char* transfer_fault(const DmaTransfer& t) {
    if (t.total > DMA_MAX_WORDS) return "a transfer is longer than the controller accepts";
    if (t.remaining > t.total) return "a transfer has more words remaining than in total";
    return nullptr;
}

// Must read the fields in the order put_transfer writes them, two single bytes and then four
// words.
DmaTransfer get_transfer(const uint8_t*& p) {
    DmaTransfer t;
    t.active = *p++;
    t.started = *p++;
    t.total = get32(p);
    t.remaining = get32(p);
    t.acc = get32(p);
    t.extra = get32(p);
    return t;
}

}  // namespace

// ---- registers ----

uint32_t dma_reg_read(uint32_t addr) {
    if (addr == DICR_ADDR) return dma_dicr_read();
    if (addr == DPCR_ADDR) return dma_dpcr;
    // Only word-aligned reads reach a channel register. Other addresses fall through, return 0 and
    // are counted as bad reads; the unused fourth word of a channel gives 0 uncounted.
    if (addr >= CHANNEL_BASE && addr < CHANNEL_BASE + 16 * DMA_CHANNELS && !(addr & 3)) {
        const uint32_t ch = (addr - CHANNEL_BASE) / 16;
        switch (addr & 0xC) {
        case 0: return dma_channels[ch].madr;
        case 4: return dma_channels[ch].bcr;
        case 8:
            // Tells the GPU list walker that the guest is looking at the channel's control
            // register.
            if (ch == DMA_GPU) dma_gpu_note_chcr_read();
            return dma_channels[ch].chcr;
        default: return 0;
        }
    }
    ++bad_reads;
    return 0;
}

void dma_reg_write(uint32_t addr, uint32_t value) { dma_reg_write_masked(addr, value, 0xFFFFFFFFu); }

// The mask marks the bits the guest's store covers, so a narrower store changes only its own part
// of the register. A full write passes all ones.
void dma_reg_write_masked(uint32_t addr, uint32_t value, uint32_t mask) {
    if (addr == DICR_ADDR) {
        DmaTraceEntry* e = dma_trace_push(DMA_TRACE_DICR, 0xFFFFFFFFu);
        trace_fill_channel(e, DMA_CHANNELS);
        e->reg_addr = DICR_ADDR;
        e->reg_value = value;
        e->reg_mask = mask;
        const uint32_t old = dma_dicr;
        const uint32_t wm = mask & DICR_WRITABLE;
        // Takes the ordinary bits from the value where the mask covers them and keeps the old ones
        // elsewhere, the flags included.
        uint32_t stored = (old & ~wm) | (value & wm);
        // With flags 0x05000000, writing 0x01000000 leaves 0x04000000. A 0 written to a flag bit
        // leaves that flag set.
        stored &= ~(value & mask & DICR_FLAGS);   // flags acknowledge on a written 1
        dma_dicr = stored;
        const bool forced = value & mask & DICR_FORCE;
        // Raises only when the master flag was low before and is high now. Acknowledging one of
        // two flags therefore raises nothing new while the other stays set.
        if (!master_flag(old) && (forced || ((stored & DICR_MASTER_ENABLE) && (stored & DICR_FLAGS))))
            irq_dma(stored);
        trace_finish(e);
        return;
    }
    if (addr == DPCR_ADDR) {
        dma_dpcr = (dma_dpcr & ~mask) | (value & mask);
        return;
    }
    if (addr < CHANNEL_BASE || addr >= CHANNEL_BASE + 16 * DMA_CHANNELS) return;
    const uint32_t ch = (addr - CHANNEL_BASE) / 16;
    DmaChannel& c = dma_channels[ch];
    switch (addr & 0xC) {
    case 0: c.madr = (c.madr & ~mask) | (value & mask); break;
    case 4: c.bcr = (c.bcr & ~mask) | (value & mask); break;
    case 8:
        c.chcr = (c.chcr & ~mask) | (value & mask);
        // A store that does not cover the start bit neither starts nor stops the channel. One that
        // covers it acts on the written value, even if the bit already had that value.
        if (mask & DMA_CHCR_START) {
            if (value & DMA_CHCR_START) dma_channel_start(ch);
            else dma_channel_stop(ch);
        }
        break;
    default: break;
    }
}

uint32_t dma_dicr_read() { return dicr_as_read(dma_dicr); }
uint32_t dma_dpcr_read() { return dma_dpcr; }
int dma_gpu_ot_active() { return dma_gpu_walker.active ? 1 : 0; }

// ---- channel operations ----

void dma_channel_start(uint32_t ch) {
    if (ch >= DMA_CHANNELS) return;
    DmaChannel& c = dma_channels[ch];
    if (!(c.chcr & DMA_CHCR_START) || !channel_enabled(ch)) return;
    // Only the trigger bit goes now; the start bit stays set until completion, so the guest can
    // poll it.
    c.chcr &= ~DMA_CHCR_TRIGGER;
    bool from_controller = false;
    uint32_t words = transfer_words(ch, &from_controller);
    // The GPU channel sizes its block transfers itself (and clamps them there).
    if (ch != DMA_GPU && (sync_mode(c.chcr) == 1 || from_controller)) words = clamp_length(ch, words);
    // The trace and the ENQ event carry the words that move.
    DmaTraceEntry* e = dma_trace_push(DMA_TRACE_START, ch);
    trace_fill_channel(e, ch);
    e->words = words;
    event_ring_push(EV_KICK, ch, int32_t(c.chcr));
    event_ring_push(EV_ENQ, ch + 1, int32_t(words));
    dma_start_pc[ch] = last_store_pc;
    {
        ContextScope scope(ch);
        switch (ch) {
        case DMA_MDEC_IN:
        case DMA_MDEC_OUT: start_mdec(ch, words); break;
        case DMA_GPU: start_gpu(); break;
        case DMA_CDROM: start_cdrom(words); break;
        case DMA_SPU: start_spu(words); break;
        case DMA_PIO: start_pio(words); break;
        case DMA_OTC: start_otc(); break;
        default: break;
        }
    }
    // Runs after the start function, so a channel that completes at once already shows its new
    // flag and interrupt status in the after fields.
    trace_finish(e);
}

// Abandons a transfer: no DICR flag, no interrupt, and the words already moved stay in place. CHCR
// is left to the caller; the register write has cleared the start bit before it gets here.
void dma_channel_stop(uint32_t ch) {
    if (ch >= DMA_CHANNELS) return;
    if (ch == DMA_MDEC_IN || ch == DMA_MDEC_OUT) mdec_xfer[ch] = DmaTransfer{};
    if (ch == DMA_CDROM) {
        // The history record is closed as incomplete while the transfer state still exists.
        history_close(false);
        cd_xfer = DmaTransfer{};
    }
    if (ch == DMA_GPU && dma_gpu_walker.active) dma_gpu_walk_cancel();
    pending[ch] = DmaPending{};
}

void dma_channel_complete(uint32_t ch) {
    if (ch >= DMA_CHANNELS) return;
    DmaChannel& c = dma_channels[ch];
    DmaTraceEntry* e = dma_trace_push(DMA_TRACE_COMPLETE, ch);
    trace_fill_channel(e, ch);
    // Cleared before the interrupt is raised, so a handler that looks at CHCR finds the channel
    // idle.
    c.chcr &= ~(DMA_CHCR_START | DMA_CHCR_TRIGGER);
    if (irq_enabled(ch)) {
        // If another channel's flag already holds the master flag high, this completion adds its
        // own flag but raises no second interrupt.
        const bool was = master_flag(dma_dicr);
        dma_dicr |= 1u << (24 + ch);
        if (!was && master_flag(dma_dicr)) irq_dma(dma_dicr);
    }
    // The channel fields were filled in before the start bits were cleared, so the entry gets the
    // final CHCR here.
    e->chcr = c.chcr;
    trace_finish(e);
    event_ring_push(EV_DONE, ch, int32_t(c.chcr));
    event_ring_push(EV_DEQ, ch + 1, int32_t(c.chcr));
}

// ---- the cycle clock ----

void dma_tick(uint32_t n) {
    // A step of 0 would let a ready transfer do its set-up work without moving a word.
    if (n == 0) return;
    ++dma_depth;
    mdec_tick(DMA_MDEC_IN, n);
    mdec_tick(DMA_MDEC_OUT, n);
    if (dma_gpu_walker.active && (dma_channels[DMA_GPU].chcr & DMA_CHCR_START) && channel_enabled(DMA_GPU))
        dma_gpu_walk_tick(n);
    cdrom_tick(n);
    for (uint32_t ch = 0; ch < DMA_CHANNELS; ++ch) {
        DmaPending& p = pending[ch];
        if (!p.active) continue;
        // A countdown equal to n is due in this tick. Cycles beyond it are dropped and not carried
        // into a later transfer.
        if (p.cycles_left > n) {
            p.cycles_left -= n;
        } else {
            // The slot is emptied before completion, so a countdown set up during the completion
            // is not wiped out.
            p = DmaPending{};
            dma_channel_complete(ch);
        }
    }
    --dma_depth;
}

uint32_t dma_next_event(uint32_t mask) {
    // A caller that does not listen to the DMA interrupt line gets no event, even while transfers
    // are running.
    if (!(mask & (1u << IRQ_DMA))) return NONE;
    return next_event_filtered(false);
}

uint32_t dma_next_irq(uint32_t mask) {
    if (!(mask & (1u << IRQ_DMA))) return NONE;
    return next_event_filtered(true);
}

// Cycles until dma_tick next has work. Unlike dma_next_event it answers for single words, and it
// counts a transfer only while its channel can move.
uint32_t dma_next_tick() {
    uint32_t best = NONE;
    auto take = [&](uint32_t v) { if (v < best) best = v; };
    for (uint32_t ch = DMA_MDEC_IN; ch <= DMA_MDEC_OUT; ++ch) {
        const DmaTransfer& t = mdec_xfer[ch];
        const DmaChannel& c = dma_channels[ch];
        if (!t.active || !t.started || !(c.chcr & DMA_CHCR_START) || !channel_enabled(ch)) continue;
        if (mdec_wrong_direction(ch)) {
            // The next tick ends such a transfer, so it must not wait for the MDEC to become
            // ready.
            take(1);
        } else if (ch == DMA_MDEC_IN) {
            if (t.remaining > 0 && mdec_dma_in_ready()) take(1);
        } else if (mdec_dma_out_ready()) {
            // Only while the MDEC has output: a stalled channel must not pin the scheduler
            // to one-cycle steps.
            take(t.acc >= MDEC_OUT_WORD_CYCLES ? 1 : MDEC_OUT_WORD_CYCLES - t.acc);
        }
    }
    if (cd_xfer.active && (dma_channels[DMA_CDROM].chcr & DMA_CHCR_START) &&
        !from_ram(dma_channels[DMA_CDROM].chcr) && channel_enabled(DMA_CDROM) &&
        dma_device_ops.cdrom_dma_word_ready())
        take(1);
    if ((dma_channels[DMA_GPU].chcr & DMA_CHCR_START) && channel_enabled(DMA_GPU))
        take(dma_ot_walk_next_event(&dma_gpu_walker));
    for (uint32_t ch = 0; ch < DMA_CHANNELS; ++ch)
        if (pending[ch].active) take(pending[ch].cycles_left ? pending[ch].cycles_left : 1);
    return best;
}

int dma_cdrom_pending() {
    const uint32_t chcr = dma_channels[DMA_CDROM].chcr;
    return cd_xfer.active && (chcr & DMA_CHCR_START) && !from_ram(chcr) && channel_enabled(DMA_CDROM);
}

// ---- injected CD blocks ----

int dma_cdrom_inject_block(uint32_t address, const uint8_t* data, uint32_t length, int32_t lba) {
    if ((address & 3) || (length & 3) || (length > 0 && data == nullptr)) return 0;
    const uint32_t pos = address & ram_mask();
    if (pos >= guest_ram_size) return 0;
    if (length == 0) return 1;
    // Comparing with the space left avoids the sum of pos and length, which could wrap. An
    // injected block has to fit and does not wrap round the end of RAM.
    if (length > guest_ram_size - pos) return 0;
    // Saved by hand because ContextScope would load MADR and BCR from the channel's registers, and
    // those do not describe this block.
    const int32_t saved_ch = dma_ch;
    const uint32_t saved_madr = dma_madr, saved_bcr = dma_bcr;
    ++dma_depth;
    dma_ch = int32_t(DMA_CDROM);
    dma_bcr = length / 4;
    const bool kernel = in_kernel_buffers(pos);
    // Must precede the copy, which overwrites the bytes it is meant to preserve.
    if (!kernel) dma_device_ops.overlay_preserve_outgoing(pos, length);
    for (uint32_t i = 0; i < length; i += 4) {
        dma_madr = pos + i;
        bus_write32(pos + i, mem_read_le32(data + i));
    }
    ram_write_notify(pos, length);
    if (!kernel) {
        if (lba >= 0) cd_read_log_add(lba, pos, length);
        dma_device_ops.capture_seed_add(pos, length, guest_ram + pos);
    }
    dma_ch = saved_ch;
    dma_madr = saved_madr;
    dma_bcr = saved_bcr;
    --dma_depth;
    return 1;
}

// ---- state ----

uint32_t dma_state_size() { return DMA_STATE_SIZE; }

// The buffer must have room for dma_state_size() bytes. dma_blob_parse reads the same sequence, so
// a field added here needs its counterpart there and a new DMA_STATE_SIZE.
void dma_state_save(uint8_t* out) {
    if (out == nullptr) return;
    uint8_t* p = out;
    for (const DmaChannel& c : dma_channels) {
        put32(p, c.madr);
        put32(p, c.bcr);
        put32(p, c.chcr);
    }
    put32(p, dma_dpcr);
    put32(p, dma_dicr);
    put_transfer(p, mdec_xfer[0]);
    put_transfer(p, mdec_xfer[1]);
    put_transfer(p, cd_xfer);
    const DmaOtWalker& w = dma_gpu_walker;
    *p++ = w.active;
    *p++ = w.phase;
    *p++ = w.deliver;
    *p++ = w.ended;
    for (uint32_t v : {w.start, w.node, w.next, w.packet_words, w.word_index, w.budget, w.nodes,
                       w.node_limit, w.steps, uint32_t(w.packet_index)})
        put32(p, v);
    for (const DmaPending& q : pending) {
        *p++ = q.active;
        put32(p, q.words);
        put32(p, q.cycles_left);
    }
}

namespace {

// One decoded state blob, held apart from the live engine until it has been checked.
struct DmaBlob {
    DmaChannel ch[DMA_CHANNELS];
    uint32_t dpcr, dicr;
    DmaTransfer m0, m1, cd;
    DmaOtWalker w;
    DmaPending pd[DMA_CHANNELS];
};

bool dma_blob_parse(const uint8_t* in, size_t size, DmaBlob* b) {
    // The exact size is checked up front because the reads that follow do no bounds checks of
    // their own.
    if (in == nullptr || size != DMA_STATE_SIZE) return false;
    const uint8_t* p = in;
    for (DmaChannel& c : b->ch) {
        c.madr = get32(p);
        c.bcr = get32(p);
        c.chcr = get32(p);
    }
    b->dpcr = get32(p);
    b->dicr = get32(p);
    b->m0 = get_transfer(p);
    b->m1 = get_transfer(p);
    b->cd = get_transfer(p);
    DmaOtWalker& w = b->w;
    // Gives walker members that the blob does not carry their default values.
    w = DmaOtWalker{};
    w.active = *p++;
    w.phase = *p++;
    w.deliver = *p++;
    w.ended = *p++;
    w.start = get32(p);
    w.node = get32(p);
    w.next = get32(p);
    w.packet_words = get32(p);
    w.word_index = get32(p);
    w.budget = get32(p);
    w.nodes = get32(p);
    w.node_limit = get32(p);
    w.steps = get32(p);
    // Saved as an unsigned word; the cast back restores a negative index.
    w.packet_index = int32_t(get32(p));
    for (DmaPending& q : b->pd) {
        q.active = *p++;
        q.words = get32(p);
        q.cycles_left = get32(p);
    }
    const char* why = nullptr;
    for (const DmaTransfer* t : {&b->m0, &b->m1, &b->cd})
        if (!why) why = transfer_fault(*t);
    if (!why && !dma_gpu_walker_valid(&w)) why = "the GPU list walker is inconsistent";
    if (why) {
        std::fprintf(stderr, "tanvelisk: DMA state refused: %s\n", why);
        return false;
    }
    return true;
}

}  // namespace

int dma_state_check(const uint8_t* in, size_t size) {
    DmaBlob b;
    return dma_blob_parse(in, size, &b) ? 1 : 0;
}

int dma_state_load(const uint8_t* in, size_t size) {
    // Everything is checked before anything is stored: a refused blob changes nothing.
    DmaBlob b;
    if (!dma_blob_parse(in, size, &b)) return 0;
    // Taken before the walker is overwritten, as the call at the end needs to know whether a walk
    // was running before the load.
    const bool was_active = dma_gpu_walker.active;
    std::memcpy(dma_channels, b.ch, sizeof b.ch);
    dma_dpcr = b.dpcr;
    dma_dicr = b.dicr;
    mdec_xfer[0] = b.m0;
    mdec_xfer[1] = b.m1;
    cd_xfer = b.cd;
    dma_gpu_walker = b.w;
    std::memcpy(pending, b.pd, sizeof b.pd);
    // Comes last, when the channels and the walker already hold the loaded state.
    dma_gpu_walk_after_load(was_active);
    return 1;
}

// ---- power-on and diagnostics ----

void dma_reset() {
    for (DmaChannel& c : dma_channels) c = DmaChannel{};
    dma_dpcr = DMA_DPCR_POWER_ON;
    dma_dicr = 0;
    mdec_xfer[0] = mdec_xfer[1] = cd_xfer = DmaTransfer{};
    for (DmaPending& q : pending) q = DmaPending{};
    dma_ot_walk_clear(&dma_gpu_walker);
    dma_trace_clear();
    dma_cdrom_history_clear();
}

uint64_t dma_clamped_transfers() { return clamped; }
uint64_t dma_bad_register_reads() { return bad_reads; }

void dma_debug_snapshot(DmaDebugSnapshot* out) {
    if (out == nullptr) return;
    out->dpcr = dma_dpcr;
    // Uses the read form, so bit 31 shows the master flag as the guest would see it.
    out->dicr = dma_dicr_read();
    for (uint32_t ch = 0; ch < DMA_CHANNELS; ++ch) {
        DmaDebugChannel& d = out->ch[ch];
        d = DmaDebugChannel{dma_channels[ch].madr, dma_channels[ch].bcr, dma_channels[ch].chcr, 0, 0, 0};
        const DmaTransfer* t = ch <= DMA_MDEC_OUT ? &mdec_xfer[ch] : ch == DMA_CDROM ? &cd_xfer : nullptr;
        if (t != nullptr && t->active) {
            d.active = 1;
            d.remaining = t->remaining;
            // For a stepped transfer this is the cycles saved so far, while for a countdown it is
            // the cycles still to go. A GPU list walk reports only that it is active.
            d.cycles = t->acc;
        } else if (pending[ch].active) {
            d.active = 1;
            d.remaining = pending[ch].words;
            d.cycles = pending[ch].cycles_left;
        } else if (ch == DMA_GPU && dma_gpu_walker.active) {
            d.active = 1;
        }
    }
}
