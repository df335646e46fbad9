// Snapshot writer. Sections go out in a fixed order; device blobs are produced into a buffer of
// exactly the size their owner reports and compressed with zlib level 1 when 256 bytes or more.
#include "runtime/savestate/snapshot_writer.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "platform/fs.h"
#include "runtime/cdrom/cdrom_state_blob.h"
#include "runtime/core/arenas.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/icache.h"
#include "runtime/core/interlocks.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/overclock.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio_state.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_mix.h"
#include "runtime/devices/spu_state.h"
#include "runtime/devices/timers.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_state_blob.h"
#include "runtime/gpu/vram_dirty.h"
#include "runtime/savestate/snapshot_format.h"
#include "runtime/savestate/snapshot_identity.h"
#include "runtime/savestate/vram_mirror.h"

namespace {

// Starting sizes for the two heap writers, not limits: append doubles a buffer that runs out.
constexpr size_t BLOB_CAPACITY = 0x200000;
constexpr size_t RAW_BLOB_CAPACITY = 0xC00000;
constexpr size_t FIRST_GROWTH = 0x40000;

// Appends n bytes to the sink: one write for a file, growth by doubling for a buffer.
bool append(SnapshotSink* sink, const void* data, size_t n) {
    // Zero bytes is a success, which lets an empty section pass a null data pointer without
    // reaching memcpy.
    if (n == 0) return true;
    if (sink->file != nullptr) {
        if (!fs_replace_write(sink->file, data, n)) return false;
        sink->used += n;
        return true;
    }
    // The sum is tested for wraparound first, since a wrapped total would look as if it fitted the
    // current capacity.
    if (sink->used + n < sink->used) return false;
    if (sink->used + n > sink->capacity) {
        // With capacity 0x200000, 0x1F0000 used and 0x100000 more to add, 0x2F0000 is needed, so
        // one doubling to 0x400000 is enough.
        size_t cap = sink->capacity == 0 ? FIRST_GROWTH : sink->capacity * 2;
        while (cap < sink->used + n) {
            // Stops before the doubling could wrap to a small value and keep the loop from ending.
            if (cap > SIZE_MAX / 2) return false;
            cap *= 2;
        }
        // When realloc fails the old block stays valid and still belongs to the sink, so the sink
        // fields change only after success and the caller can free the buffer as usual.
        void* grown = std::realloc(sink->buffer, cap);
        if (grown == nullptr) return false;
        sink->buffer = static_cast<uint8_t*>(grown);
        sink->capacity = cap;
    }
    std::memcpy(sink->buffer + sink->used, data, n);
    sink->used += n;
    return true;
}

// A device's blob: its size and a writer that fills exactly that many bytes.
struct DeviceBlob {
    uint32_t id;
    uint32_t (*size)();
    bool (*save)(uint8_t* out);
};

// Asks for the size once and uses it for both the allocation and the section length, so save must
// fill exactly that many bytes.
int put_device(SnapshotSink* sink, const DeviceBlob& blob) {
    const uint32_t size = blob.size();
    // malloc(0) may return null, which would read as out of memory; one byte keeps an empty blob a
    // valid section that has a header and no payload.
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (buffer == nullptr) return 0;
    const bool saved = blob.save(buffer);
    const int ok = saved && snapshot_put_section(sink, blob.id, buffer, size);
    std::free(buffer);
    return ok;
}

// The lambdas adapt savers that return nothing to the bool signature, so those blobs report
// success every time. SIO is the one whose saver can refuse, and a refusal ends the whole
// snapshot.
const DeviceBlob GPU_BLOB = {SECTION_GPU, gpu_state_size, [](uint8_t* b) { gpu_state_save(b); return true; }};
const DeviceBlob SPU_BLOB = {SECTION_SPU, spu_state_size, [](uint8_t* b) { spu_state_save(b); return true; }};
const DeviceBlob CDROM_BLOB = {SECTION_CDROM, cdrom_state_size, [](uint8_t* b) { cdrom_state_save(b); return true; }};
const DeviceBlob DMA_BLOB = {SECTION_DMA, dma_state_size, [](uint8_t* b) { dma_state_save(b); return true; }};
const DeviceBlob SIO_BLOB = {SECTION_SIO, sio_state_size, [](uint8_t* b) { return sio_state_save(b) != 0; }};
const DeviceBlob MDEC_BLOB = {SECTION_MDEC, [] { return uint32_t(mdec_state_size()); },
                              [](uint8_t* b) { mdec_state_save(b); return true; }};
const DeviceBlob CD_AUDIO_BLOB = {SECTION_CD_AUDIO, cd_audio_state_size,
                                  [](uint8_t* b) { cd_audio_state_save(b); return true; }};
const DeviceBlob ENHANCEMENT_BLOB = {SECTION_ENHANCEMENT_MEMORY, enhancement_memory_state_size,
                                     [](uint8_t* b) { enhancement_memory_state_save(b); return true; }};

int put_cpu(SnapshotSink* sink, const CpuContext* ctx) {
    uint8_t regs[SNAPSHOT_CPU_BYTES];
    // Takes the leading SNAPSHOT_CPU_BYTES of the context as they lie in memory, so moving or
    // resizing a field in that range changes the stored format. The edit below touches the copy
    // and leaves ctx as it was.
    std::memcpy(regs, ctx, sizeof regs);
    // LZCR is derived from LZCS, never copied: a stale value would not survive a reload anyway.
    mem_write_le32(regs + offsetof(CpuContext, gte_data) + 31 * 4, snapshot_lzcr(ctx->gte_data[30]));
    return snapshot_put_section(sink, SECTION_CPU, regs, sizeof regs);
}

int put_irq(SnapshotSink* sink) {
    uint8_t b[SNAPSHOT_IRQ_BYTES];
    mem_write_le32(b + 0, i_stat);
    mem_write_le32(b + 4, i_mask);
    mem_write_le32(b + 8, vblank_cycle_accum_get());
    return snapshot_put_raw(sink, SECTION_IRQ, SNAPSHOT_ENCODING_RAW, b, sizeof b);
}

// The section is as long as the bitmap in use, which must not exceed the RAM_PAGE_BITMAP_WORDS the
// local buffer holds.
int put_page_bitmap(SnapshotSink* sink) {
    const uint32_t words = dirty_bitmap_words();
    uint8_t b[RAM_PAGE_BITMAP_WORDS * 4];
    for (uint32_t i = 0; i < words; ++i) mem_write_le32(b + 4 * i, dirty_bitmap_word(i));
    return snapshot_put_section(sink, SECTION_PAGE_BITMAP, b, size_t(words) * 4);
}

int put_u32_raw(SnapshotSink* sink, uint32_t id, uint32_t value) {
    uint8_t b[4];
    mem_write_le32(b, value);
    return snapshot_put_raw(sink, id, SNAPSHOT_ENCODING_RAW, b, sizeof b);
}

// Emits 19 sections, plus one for enhancement memory and one for the overclock when they apply.
// snapshot_write_body has already stored that count in the header, so adding, dropping or making a
// section conditional here means changing the sum there as well.
int write_sections(SnapshotSink* sink, CpuContext* ctx) {
    if (!put_cpu(sink, ctx)) return 0;
    if (!snapshot_put_section(sink, SECTION_RAM, guest_ram_base(), guest_ram_size)) return 0;
    if (!snapshot_put_section(sink, SECTION_SCRATCHPAD, guest_scratchpad_base(), SCRATCHPAD_SIZE)) return 0;
    // Must stay the same test as with_enhancement in snapshot_write_body, or the header's section
    // count would be off by one.
    if (enhancement_memory_state_size() != 0 && !put_device(sink, ENHANCEMENT_BLOB)) return 0;
    if (!put_irq(sink) || !snapshot_put_timers(sink)) return 0;
    // The stored counter is the final one: commit what the running block counted since step 2.
    flush_deferred_cycles();
    uint8_t cycles[8];
    std::memcpy(cycles, &psx_cycle_count, 8);
    if (!snapshot_put_raw(sink, SECTION_CYCLES, SNAPSHOT_ENCODING_RAW, cycles, sizeof cycles)) return 0;
    if (!put_device(sink, GPU_BLOB)) return 0;
    // Raw snapshots can take VRAM from the mirror, which copies just the changed lines. Without
    // dirty tracking a raw sink uses the full read too, and still stores it uncompressed because
    // snapshot_put_section checks sink->raw.
    if (sink->raw && gpu_vram_dirty_tracking_on()) {
        vram_mirror_refresh();
        if (!snapshot_put_section(sink, SECTION_VRAM, vram_mirror_data(), SNAPSHOT_VRAM_BYTES)) return 0;
    } else if (!snapshot_put_vram(sink)) {
        return 0;
    }
    if (!put_device(sink, SPU_BLOB)) return 0;
    if (!snapshot_put_section(sink, SECTION_SPU_RAM, spu_ram(), spu_ram_size())) return 0;
    if (!put_device(sink, CDROM_BLOB) || !put_device(sink, DMA_BLOB) || !put_device(sink, SIO_BLOB) ||
        !put_device(sink, MDEC_BLOB))
        return 0;
    uint8_t tags[ICACHE_STATE_BYTES];
    icache_state_save(tags);
    if (!snapshot_put_section(sink, SECTION_ICACHE, tags, sizeof tags)) return 0;
    if (!put_page_bitmap(sink)) return 0;
    if (!put_u32_raw(sink, SECTION_GAME_STARTED, game_started() ? 1 : 0)) return 0;
    if (!put_device(sink, CD_AUDIO_BLOB)) return 0;
    uint8_t timing[CPU_TIMING_STATE_SIZE];
    cpu_timing_state_save(ctx, timing);
    if (!snapshot_put_raw(sink, SECTION_CPU_TIMING, SNAPSHOT_ENCODING_RAW, timing, sizeof timing)) return 0;
    // A multiplier of 1 is stored as the absence of this section; the test pairs with with_clock
    // in snapshot_write_body.
    if (overclock_multiplier_get() != 1) {
        uint8_t clock[OVERCLOCK_STATE_SIZE];
        overclock_state_save(clock);
        if (!snapshot_put_raw(sink, SECTION_OVERCLOCK, SNAPSHOT_ENCODING_RAW, clock, sizeof clock)) return 0;
    }
    return 1;
}

int write_blob(CpuContext* ctx, uint32_t bios, uint32_t entry, uint8_t** out_data, size_t* out_len, size_t capacity,
               int raw) {
    // Both outputs are cleared before anything can fail, so a caller sees null and 0 on each later
    // failure.
    if (out_data == nullptr || out_len == nullptr) return 0;
    *out_data = nullptr;
    *out_len = 0;
    SnapshotSink sink{nullptr, static_cast<uint8_t*>(std::malloc(capacity)), 0, capacity, raw};
    if (sink.buffer == nullptr) return 0;
    // Frees sink.buffer rather than a saved copy of the first pointer, because append may have
    // moved the block. On success the ownership passes to the caller.
    if (!snapshot_write_body(&sink, ctx, bios, entry)) {
        std::free(sink.buffer);
        return 0;
    }
    *out_data = sink.buffer;
    *out_len = sink.used;
    return 1;
}

}  // namespace

uint32_t snapshot_profile_tag(bool ram_8mb) {
    // Terms are combined by XOR, so changing ram_8mb flips exactly the bits of
    // SNAPSHOT_RAM_MODE_TERM in the tag.
    return enhancement_memory_layout_hash() ^ (ram_8mb ? SNAPSHOT_RAM_MODE_TERM : 0) ^ SNAPSHOT_PROFILE_TERM;
}

uint32_t snapshot_lzcr(uint32_t lzcs) {
    // Negative values are inverted so that one loop counting leading zeros serves both signs:
    // 0xFFFF0000 becomes 0x0000FFFF and gives 16. Both 0 and 0xFFFFFFFF end up as 0 and give 32,
    // where the n < 32 test also prevents a shift by 32.
    const uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
    uint32_t n = 0;
    while (n < 32 && !(v & (0x80000000u >> n))) ++n;
    return n;
}

int snapshot_put_raw(SnapshotSink* sink, uint32_t id, uint32_t encoding, const void* data, size_t len) {
    if (len > 0 && data == nullptr) return 0;
    // The header goes out as its in-memory bytes, so the struct layout is the format. len counts
    // the stored payload, which for a zlib section is the packed size.
    const SnapshotSectionHeader h{id, encoding, uint64_t(len)};
    return append(sink, &h, sizeof h) && append(sink, data, len) ? 1 : 0;
}

int snapshot_put_section(SnapshotSink* sink, uint32_t id, const void* data, size_t len) {
    if (data == nullptr && len != 0) return 0;
    // The upper bound exists because the unpacked length is stored in 32 bits ahead of the zlib
    // stream.
    if (!sink->raw && len >= SNAPSHOT_COMPRESS_MIN && len < 0x100000000ull) {
        // compressBound gives the worst-case output size, so compress2 cannot run out of room; the
        // extra 4 bytes hold the length prefix.
        const uLong bound = compressBound(uLong(len));
        uint8_t* packed = static_cast<uint8_t*>(std::malloc(size_t(bound) + 4));
        if (packed != nullptr) {
            uLongf out = bound;
            // 1024 bytes that pack to 300 become a payload of 304: the little-endian value 1024,
            // then the stream.
            mem_write_le32(packed, uint32_t(len));
            if (compress2(packed + 4, &out, static_cast<const Bytef*>(data), uLong(len), 1) == Z_OK) {
                // A failed write is returned as it is, with no raw retry, since part of this
                // section may already be in the sink.
                const int ok = snapshot_put_raw(sink, id, SNAPSHOT_ENCODING_ZLIB, packed, size_t(out) + 4);
                std::free(packed);
                return ok;
            }
            // Compression trouble is not a write failure: here, and when packed could not be
            // allocated, the data falls through to a raw section.
            std::free(packed);
        }
    }
    return snapshot_put_raw(sink, id, SNAPSHOT_ENCODING_RAW, data, len);
}

int snapshot_put_timers(SnapshotSink* sink) {
    uint8_t b[TIMERS_STATE_SIZE];
    timers_state_save(b);
    return snapshot_put_raw(sink, SECTION_TIMERS, SNAPSHOT_ENCODING_RAW, b, sizeof b);
}

int snapshot_put_vram(SnapshotSink* sink) {
    uint16_t* vram = static_cast<uint16_t*>(std::malloc(SNAPSHOT_VRAM_BYTES));
    if (vram == nullptr) return 0;
    // Zeroed first: with no renderer bound nothing is read back, and the section is still whole.
    std::memset(vram, 0, SNAPSHOT_VRAM_BYTES);
    renderer_vram_transfer_out(0, 0, 1024, 512, vram);
    // Updates the mirror's row statistics only; its pixels and the GPU's dirty lines stay as they
    // were, so a later raw snapshot still sees what changed.
    vram_mirror_note_full_read();
    const int ok = snapshot_put_section(sink, SECTION_VRAM, vram, SNAPSHOT_VRAM_BYTES);
    std::free(vram);
    return ok;
}

// Writes the header and then the sections back to back. A failure can leave a partly filled sink,
// which the caller has to discard.
int snapshot_write_body(SnapshotSink* sink, CpuContext* ctx, uint32_t bios, uint32_t entry) {
    if (sink == nullptr || ctx == nullptr) return 0;
    // Decided before the header is built because the sink is append-only and the count cannot be
    // patched later. With both options on, the count is 21.
    const bool with_enhancement = enhancement_memory_state_size() != 0;
    const bool with_clock = overclock_multiplier_get() != 1;
    const SnapshotHeader h{SNAPSHOT_MAGIC,
                           SNAPSHOT_VERSION,
                           bios,
                           entry,
                           SNAPSHOT_CODEGEN_HASH,
                           SNAPSHOT_ABI_TAG,
                           SNAPSHOT_CODEGEN_VERSION,
                           18u + 1u + (with_enhancement ? 1u : 0u) + (with_clock ? 1u : 0u),
                           snapshot_profile_tag(guest_ram_is_8mb())};
    // Every device's state must refer to the same cycle.
    flush_deferred_cycles();
    // Devices are brought up to date before the first section is written, because the sections are
    // read from their live state.
    scheduler_catch_up();
    spu_run_to_now();
    if (!append(sink, &h, sizeof h)) return 0;
    return write_sections(sink, ctx);
}

int snapshot_write_file(CpuContext* ctx, uint32_t bios, uint32_t entry, const char* path) {
    if (ctx == nullptr || path == nullptr) return 0;
    FsReplaceFile file;
    if (!fs_replace_begin(&file, path)) return 0;
    // With file set, append never uses the buffer fields, so they stay null and zero.
    SnapshotSink sink{&file, nullptr, 0, 0, 0};
    // The target is replaced only by the commit below, after every section was written; any
    // earlier failure drops the replacement.
    if (!snapshot_write_body(&sink, ctx, bios, entry)) {
        fs_replace_abort(&file);
        return 0;
    }
    return fs_replace_commit(&file) ? 1 : 0;
}

int snapshot_write_blob(CpuContext* ctx, uint32_t bios, uint32_t entry, uint8_t** out_data, size_t* out_len) {
    return write_blob(ctx, bios, entry, out_data, out_len, BLOB_CAPACITY, 0);
}

int snapshot_write_raw_blob(CpuContext* ctx, uint32_t bios, uint32_t entry, uint8_t** out_data, size_t* out_len) {
    return write_blob(ctx, bios, entry, out_data, out_len, RAW_BLOB_CAPACITY, 1);
}
