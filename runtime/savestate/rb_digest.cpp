/*
 * Reduces the machine state to CRC-32 values, one per part, and names the parts in which two sets
 * differ. Device state is serialized through size and save functions into reusable buffers and
 * hashed there, while RAM, clock and timers are read directly. Combined digests chain the finished
 * part digests as words instead of hashing the data again. Several devices share one buffer, so a
 * blob must be hashed before the next is produced, and calls must not overlap.
 */
#include "runtime/savestate/rb_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/env.h"
#include "runtime/cdrom/cdrom_state_blob.h"
#include "runtime/cdrom/hash.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/icache.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio_state.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_state.h"
#include "runtime/devices/timers.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_state_blob.h"
#include "runtime/savestate/session_hooks.h"

namespace {

// A heap buffer grown (never shrunk) to the largest blob it has held.
struct Scratch {
    uint8_t* data = nullptr;
    size_t capacity = 0;
};

// The shared buffer serves the SPU, MDEC, DMA and whole-SIO digests in turn. Its content is valid
// only until the next of them runs, so callers keep the CRC and never the pointer.
Scratch g_cd_buf, g_gpu_buf, g_sio_buf, g_shared_buf;
EnvSwitch g_regs_only{"PSX_RB_SPU_DIG_REGS_ONLY", EnvRule::Exactly1};
bool g_regs_only_told = false;

bool grow(Scratch* s, size_t size) {
    if (size <= s->capacity) return true;
    // The blob is written afresh after every grow, so the old contents need not move.
    uint8_t* p = new (std::nothrow) uint8_t[size];
    // The old buffer is freed only after the new one exists, so a failed allocation leaves data
    // and capacity matching and still usable.
    if (!p) return false;
    delete[] s->data;
    s->data = p;
    s->capacity = size;
    return true;
}

void release(Scratch* s) {
    delete[] s->data;
    *s = Scratch{};
}

// Takes and returns the running CRC, not a finished one: a chain starts at 0xFFFFFFFF and is
// inverted once at its end. Writing the value as little-endian bytes keeps the result independent
// of the host's byte order.
uint32_t run_u32(uint32_t crc, uint32_t v) {
    uint8_t b[4];
    mem_write_le32(b, v);
    return crc32_update(crc, b, 4);
}

uint32_t run_words(uint32_t crc, const uint32_t* words, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) crc = run_u32(crc, words[i]);
    return crc;
}

// The blob of one device in its scratch buffer; false when it cannot be held.
template <typename SizeFn, typename SaveFn>
bool produce(Scratch* s, SizeFn size_fn, SaveFn save_fn, size_t* size) {
    *size = size_fn();
    // An empty blob counts as success without touching the buffer, whose data may still be null,
    // so callers have to look at the size before reading.
    if (*size == 0) return true;
    if (!grow(s, *size)) return false;
    save_fn(s->data);
    return true;
}

// CRC of a device blob: 0 for an empty blob or one whose buffer cannot be grown.
template <typename SizeFn, typename SaveFn>
uint32_t blob_crc(Scratch* s, SizeFn size_fn, SaveFn save_fn) {
    size_t size = 0;
    if (!produce(s, size_fn, save_fn, &size) || size == 0) return 0;
    return crc32(s->data, size);
}

bool spu_regs_only() {
    const bool on = env_switch(g_regs_only);
    if (on && !g_regs_only_told) {
        // Set before printing, so the notice appears once until the reset, however often the
        // digest is taken.
        g_regs_only_told = true;
        std::fputs("tanvelisk: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU RAM in spu/aux)\n",
                   stderr);
        std::fflush(stderr);
    }
    return on;
}

}  // namespace

// The order and width of what is hashed define each digest. Adding, dropping or moving a field
// changes the values, so they no longer compare with ones recorded before.
void rb_digest_core(const CpuContext* c, RbCoreDigest* out) {
    uint32_t crc = 0xFFFFFFFFu;
    crc = run_words(crc, c->gpr, 32);
    crc = run_u32(crc, c->pc);
    crc = run_u32(crc, c->hi);
    crc = run_u32(crc, c->lo);
    // Takes entries 12, 13 and 14, in MIPS numbering the status, cause and exception PC registers.
    // Differences in other cop0 entries do not show up in this digest.
    crc = run_words(crc, c->cop0 + 12, 3);
    crc = run_words(crc, c->gte_data, 32);
    crc = run_words(crc, c->gte_ctrl, 32);
    out->cpu = ~crc;

    uint8_t cycles[8];
    std::memcpy(cycles, &psx_cycle_count, 8);
    crc = crc32_update(0xFFFFFFFFu, cycles, 8);
    crc = run_u32(crc, i_stat);
    crc = run_u32(crc, i_mask);
    crc = run_u32(crc, vblank_cycle_accum_get());
    uint8_t tags[ICACHE_STATE_BYTES];
    icache_state_save(tags);
    // Continues the chain begun with the cycle count, so clk covers cycles, interrupt state,
    // vblank accumulator and instruction cache tags together.
    out->clk = ~crc32_update(crc, tags, sizeof tags);

    uint16_t counters[3], targets[3];
    uint32_t modes[3], toggles[3], remainders[3];
    timers_state_get(counters, modes, targets, toggles, remainders);
    crc = crc32_update(0xFFFFFFFFu, counters, sizeof counters);
    crc = crc32_update(crc, modes, sizeof modes);
    crc = crc32_update(crc, targets, sizeof targets);
    crc = crc32_update(crc, toggles, sizeof toggles);
    out->tim = ~crc32_update(crc, remainders, sizeof remainders);

    // Without mapped RAM the digest is 0 and the null base is never read.
    out->ram = (guest_ram_base() && guest_ram_size) ? crc32(guest_ram_base(), guest_ram_size) : 0;

    const uint32_t words = dirty_bitmap_words();
    out->dirty = 0;
    if (words) {
        crc = 0xFFFFFFFFu;
        for (uint32_t i = 0; i < words; ++i) crc = run_u32(crc, dirty_bitmap_word(i));
        out->dirty = ~crc;
    }

    // The total is a CRC over the five part digests, so it must come after all of them. A part
    // that could not be read still takes part with its 0.
    crc = 0xFFFFFFFFu;
    crc = run_u32(crc, out->cpu);
    crc = run_u32(crc, out->clk);
    crc = run_u32(crc, out->tim);
    crc = run_u32(crc, out->ram);
    crc = run_u32(crc, out->dirty);
    out->title = 0;
    // The title value enters the chain only when a hook is present. A hook that returns 0
    // therefore still adds a word, and its total is built differently from one without a hook.
    if (session_hook_ops.sim_hook_present()) {
        out->title = session_hook_ops.sim_hook_call();
        crc = run_u32(crc, out->title);
    }
    out->total = ~crc;
}

uint32_t rb_digest_core_total(const CpuContext* cpu_copy) {
    RbCoreDigest d;
    rb_digest_core(cpu_copy, &d);
    return d.total;
}

uint32_t rb_digest_av() {
    size_t size = 0;
    // If the blob cannot be held the result is 0 and VRAM is not hashed either; an empty blob, by
    // contrast, goes on to VRAM.
    if (!produce(&g_gpu_buf, gpu_state_size, gpu_state_save, &size)) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    if (size > 0) {
        // The last three words are display timing that differs between otherwise identical runs.
        if (size > 11) std::memset(g_gpu_buf.data + size - 12, 0, 12);
        crc = crc32_update(crc, g_gpu_buf.data, size);
    }
    if (const uint16_t* vram = gpu_vram_image()) crc = crc32_update(crc, vram, gpu_vram_image_size());
    return ~crc;
}

uint32_t rb_digest_spu_blob() { return blob_crc(&g_shared_buf, spu_state_size, spu_state_save); }

uint32_t rb_digest_mdec_blob() { return blob_crc(&g_shared_buf, mdec_state_size, mdec_state_save); }

uint32_t rb_digest_spu() {
    // The blob enters as its finished CRC, one word, so this digest differs from the blob CRC even
    // when SPU RAM is left out. Two runs compare only if both used the same switch setting.
    uint32_t crc = run_u32(0xFFFFFFFFu, rb_digest_spu_blob());
    if (!spu_regs_only() && spu_ram()) crc = crc32_update(crc, spu_ram(), spu_ram_size());
    return ~crc;
}

uint32_t rb_digest_aux() {
    // The SPU part is already reduced to a word here, so the MDEC blob may overwrite the shared
    // buffer in the next step.
    uint32_t crc = run_u32(0xFFFFFFFFu, rb_digest_spu());
    return ~run_u32(crc, rb_digest_mdec_blob());
}

uint32_t rb_digest_cd() { return blob_crc(&g_cd_buf, cdrom_state_size, cdrom_state_save); }

uint32_t rb_digest_spad() {
    const uint8_t* pad = guest_scratchpad_base();
    return pad ? crc32(pad, SCRATCHPAD_SIZE) : 0;
}

uint32_t rb_digest_dma() { return blob_crc(&g_shared_buf, dma_state_size, dma_state_save); }

namespace {

// The SIO blob in buf with its part ends; false when it cannot be produced.
bool sio_blob(Scratch* buf, size_t* size, uint32_t ends[5]) {
    if (!produce(buf, sio_state_size, [](uint8_t* b) { sio_state_save(b); }, size)) return false;
    // Fills in the cumulative end offset of each part, so part i runs from ends[i - 1], or 0 for
    // the first, up to ends[i].
    sio_state_layout(ends);
    return true;
}

// Rising ends that finish exactly at the blob size keep the length subtractions in the split from
// wrapping and every part inside the buffer. Equal neighbours are allowed and mean an empty part.
bool layout_consistent(const uint32_t e[5], size_t size) {
    return e[4] == size && e[0] <= e[1] && e[1] <= e[2] && e[2] <= e[3] && e[3] <= e[4];
}

}  // namespace

void rb_digest_sio(RbSioDigest* out) {
    *out = RbSioDigest{};
    size_t size = 0;
    uint32_t e[5];
    // Any failure returns with the zeroes set above, so two failed digests compare as equal.
    if (!sio_blob(&g_sio_buf, &size, e) || size == 0 || !layout_consistent(e, size)) return;
    const uint8_t* b = g_sio_buf.data;
    // With ends 8, 40, 200, 232 and 264, regs is bytes 0 to 7, pads the next 32, cards 160, timing
    // 32 and the tail the last 32.
    out->regs = crc32(b, e[0]);
    out->pads = crc32(b + e[0], e[1] - e[0]);
    out->cards = crc32(b + e[1], e[2] - e[1]);
    out->timing = crc32(b + e[2], e[3] - e[2]);
    out->tail = crc32(b + e[3], e[4] - e[3]);
}

uint32_t rb_digest_sio_whole() {
    size_t size = 0;
    uint32_t e[5];
    if (!sio_blob(&g_shared_buf, &size, e) || size == 0) return 0;
    // Leaves out the tail: with ends 8, 40, 200, 232 and 264 only the first 232 bytes count. An
    // inconsistent layout hashes the whole blob, where the split digest reports zeroes.
    return crc32(g_shared_buf.data, layout_consistent(e, size) ? e[3] : size);
}

// Chains five finished digests in a fixed order. Four of the underlying blobs pass through the
// shared buffer one after another, which works because each call returns a plain number.
uint32_t rb_digest_device() {
    uint32_t crc = 0xFFFFFFFFu;
    crc = run_u32(crc, rb_digest_aux());
    crc = run_u32(crc, rb_digest_cd());
    crc = run_u32(crc, rb_digest_spad());
    crc = run_u32(crc, rb_digest_dma());
    crc = run_u32(crc, rb_digest_sio_whole());
    return ~crc;
}

// Combines only the core total and the CD blob, so differences in video, sound or SIO state do not
// change it.
uint32_t rb_digest_core_cd(const CpuContext* cpu_copy) {
    uint32_t crc = run_u32(0xFFFFFFFFu, rb_digest_core_total(cpu_copy));
    return ~run_u32(crc, rb_digest_cd());
}

// The parts are read one after another, so the machine must stand still for the whole call or they
// describe different moments.
void rb_digest_frame(const CpuContext* cpu_copy, RbFrameDigest* out) {
    rb_digest_core(cpu_copy, &out->core);
    out->av = rb_digest_av();
    out->aux = rb_digest_aux();
    out->cd = rb_digest_cd();
    out->spad = rb_digest_spad();
    out->dma = rb_digest_dma();
    rb_digest_sio(&out->sio);
}

bool rb_digest_frame_diff(const RbFrameDigest& a, const RbFrameDigest& b, char out[128]) {
    // The row order sets the order of names in the output. A part added to the frame digest goes
    // unreported until it has a row here.
    const struct {
        const char* name;
        uint32_t x, y;
    } parts[] = {{"cpu", a.core.cpu, b.core.cpu},     {"clk", a.core.clk, b.core.clk},
                 {"tim", a.core.tim, b.core.tim},     {"ram", a.core.ram, b.core.ram},
                 {"dirty", a.core.dirty, b.core.dirty}, {"av", a.av, b.av},
                 {"aux", a.aux, b.aux},               {"cd", a.cd, b.cd},
                 {"spad", a.spad, b.spad},            {"dma", a.dma, b.dma},
                 {"sioR", a.sio.regs, b.sio.regs},    {"sioP", a.sio.pads, b.sio.pads},
                 {"sioM", a.sio.cards, b.sio.cards},  {"sioT", a.sio.timing, b.sio.timing}};
    size_t used = 0;
    out[0] = 0;
    for (const auto& p : parts) {
        if (p.x == p.y) continue;
        // The comma depends on text already written: if ram and sioP differ, "ram" brings used to
        // 3 and ",sioP" brings it to 8.
        const int w = std::snprintf(out + used, 128 - used, "%s%s", used ? "," : "", p.name);
        // snprintf returns the length it wanted, so reaching the remaining space means the name
        // was cut. All fourteen names with their commas take 60 characters, so the present table
        // fits.
        if (w < 0 || size_t(w) >= 128 - used) break;   // the list is cut at 127 characters
        used += size_t(w);
    }
    return used != 0;
}

// The next digest allocates its buffers anew and reads the switch again, with its notice free to
// print once more.
void rb_digest_reset() {
    release(&g_cd_buf);
    release(&g_gpu_buf);
    release(&g_sio_buf);
    release(&g_shared_buf);
    env_switch_forget(g_regs_only);
    g_regs_only_told = false;
}
