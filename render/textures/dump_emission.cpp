// Dump emission: for each palette record of a Source, the dump filters, the key and name, the
// RGBA8 image decoded through the record's palette, and the bounded hand-over to the worker.
#include "render/textures/dump_emission.h"

#include <algorithm>

#include "render/textures/dump_history.h"
#include "render/textures/dump_key.h"
#include "render/textures/pack_worker.h"
#include "render/textures/texhash.h"
#include "render/textures/texture_pack.h"

namespace {

// Together these bound the decoded images waiting for the worker. The largest key that
// dump_key_valid accepts covers 4096 x 512 texels, 8 MiB as RGBA8, so a single image fits the byte
// limit and the wait in queue_job can end once the queue drains.
constexpr size_t kDumpQueueJobsMax = 8;
constexpr uint64_t kDumpQueueBytesMax = 32ull << 20;

// A rectangle inside Source::pixels: x and w count 16-bit words, not texels, y and h count lines.
// Multiply x and w by the texels per word (4, 2 or 1) before comparing them with key fields.
struct Area {
    uint32_t x, y, w, h;
};

// Scales a 5-bit channel to 8 bits, rounded to nearest: 0 gives 0, 16 gives 4095 / 31 = 132, 31
// gives 255.
uint32_t widen(uint32_t k) { return (k * 255 + 15) / 31; }

std::shared_ptr<Image> build_image(const Source& s, const PaletteRecord& r, const Area& a, uint32_t t, uint32_t shift,
                                   bool semi, bool force_alpha) {
    auto img = std::make_shared<Image>();
    img->width = a.w * t;
    img->height = a.h;
    img->rgba.assign(size_t(img->width) * img->height, 0);
    const uint32_t bits = r.mode == 0 ? 4 : 8, mask = r.mode == 0 ? 15 : 255;
    for (uint32_t v = 0; v < img->height; v++)
        for (uint32_t u = 0; u < img->width; u++) {
            // In P4 (t 4, shift 2), u = 5 reads word 1 of the row and then its bits 4 to 7,
            // because the leftmost texel sits in the lowest bits. In C16 the word is already the
            // colour and the palette is not touched.
            const uint16_t w = s.pixels[size_t(a.y + v) * s.width + a.x + (u >> shift)];
            const uint16_t c = r.mode == 2 ? w : r.palette[(w >> ((u & (t - 1)) * bits)) & mask];
            // The order of the tests matters: forced alpha makes even colour 0 opaque, otherwise 0
            // is fully transparent, and bit 15 gives 0x8F only for a semi-transparent record.
            const uint32_t alpha = force_alpha ? 255 : c == 0 ? 0 : ((c & 0x8000) && semi) ? 0x8F : 255;
            const uint32_t px = widen(c & 31) | widen((c >> 5) & 31) << 8 | widen((c >> 10) & 31) << 16 | alpha << 24;
            // Stored as the bytes R, G, B, A whatever the host order.
            uint8_t* out = reinterpret_cast<uint8_t*>(&img->rgba[size_t(v) * img->width + u]);
            out[0] = uint8_t(px), out[1] = uint8_t(px >> 8), out[2] = uint8_t(px >> 16), out[3] = uint8_t(px >> 24);
        }
    return img;
}

// Step 10: false when the worker has failed (its text copied into dump_error).
bool queue_job(TexturePack* pack, const std::string& name, std::shared_ptr<Image> image) {
    const uint64_t bytes = uint64_t(image->width) * image->height * 4;
    std::unique_lock<std::mutex> lock(pack->worker_mutex);
    // Must come before the wait, which relies on the worker to drain a full queue or report an
    // error.
    texpack_start_worker(*pack);
    pack->worker_wake.wait(lock, [&] {
        return !pack->worker_error.empty() ||
               (pack->dump_queue.size() < kDumpQueueJobsMax && pack->dump_queue_bytes + bytes <= kDumpQueueBytesMax);
    });
    if (!pack->worker_error.empty()) {
        // Copied while worker_mutex is still held, as worker_error is shared with the worker.
        pack->dump_error = pack->worker_error;
        return false;
    }
    dump_history_add(*pack->dump_history, name);
    pack->dump_queue_bytes += bytes;
    pack->dump_queue.push_back(DumpJob{pack->dumps_dir / (name + ".png"), std::move(image)});
    pack->dumps_queued++;
    // Released first so that the woken thread does not block at once on the mutex.
    lock.unlock();
    pack->worker_wake.notify_one();
    return true;
}

}  // namespace

// Runs on the caller's thread and can block in queue_job while the queue is full. A null pack or a
// Source owned by another pack counts as success, with nothing touched.
bool source_dump(TexturePack* pack, Source& s, bool keep_records) {
    if (pack == nullptr || s.owner != pack) return true;
    if (!pack->dump_history) pack->dump_history = dump_history_create();
    const TexturePackOptions& o = pack->options;
    bool ok = true;
    for (const PaletteRecord& r : s.palette_records) {
        if (r.mode > 2) continue;
        // t is the texels per word and shift its base-2 logarithm: 4 and 2 for P4, 2 and 1 for P8,
        // 1 and 0 for C16. The mode check above keeps 2u - r.mode from wrapping.
        const uint32_t t = 4u >> r.mode, shift = 2u - r.mode;
        Area a = s.is_page && o.DumpFullTexturePages ? Area{0, 0, s.width, s.height}
                                                     : Area{uint32_t(r.x), uint32_t(r.y), uint32_t(r.width), uint32_t(r.height)};
        if (a.x + a.w > s.width || a.y + a.h > s.height) continue;  // a record always lies inside its Source
        // The width threshold is in texels: a P4 area 16 words wide counts as 64.
        if ((r.mode == 2 && !o.DumpC16Textures) || a.w * t < o.DumpTextureWidthThreshold ||
            a.h < o.DumpTextureHeightThreshold)
            continue;
        // With forced alpha the image holds no semi-transparent texels, so the name loses its ST
        // marker too.
        const bool semi = r.semi_transparent && !o.DumpTextureForceAlphaChannel;
        DumpKey key;
        // A page is hashed over the chosen area only, stepping by the full row width; an upload
        // uses the hash of the whole Source, whichever part was sampled.
        key.texture_hash = s.is_page ? texhash_rows(s.pixels.data() + size_t(a.y) * s.width + a.x, s.width, a.w, a.h) : s.hash;
        key.palette_hash = r.palette_hash;
        key.width = uint16_t(s.width);
        key.height = uint16_t(s.height);
        key.x = uint16_t(a.x * t);
        key.y = uint16_t(a.y);
        key.region_width = uint16_t(a.w * t);
        key.region_height = uint16_t(a.h);
        key.is_page = s.is_page;
        key.mode = r.mode;
        key.semi_transparent = semi;
        if (r.mode < 2) {
            const uint32_t n = r.mode == 0 ? 16 : 256;
            if (!o.ReducePaletteRange) {
                key.palette_min = 0;
                key.palette_max = uint8_t(n - 1);
            } else {
                // Starts with an inverted range, so that the first index met replaces both ends.
                int lo = int(n) - 1, hi = 0;
                const uint32_t bits = r.mode == 0 ? 4 : 8;
                for (uint32_t y = 0; y < a.h; y++)
                    for (uint32_t x = 0; x < a.w; x++) {
                        const uint16_t w = s.pixels[size_t(a.y + y) * s.width + a.x + x];
                        for (uint32_t j = 0; j < t; j++) {
                            const int idx = int((w >> (j * bits)) & (n - 1));
                            lo = std::min(lo, idx);
                            hi = std::max(hi, idx);
                        }
                    }
                const int cap = int(r.palette_size) - 1;
                lo = std::min(lo, cap);
                hi = std::min(hi, cap);
                key.palette_min = uint8_t(std::max(lo, 0));
                key.palette_max = uint8_t(std::max(hi, 0));
                key.palette_hash = hi < lo ? 0 : texhash_halfwords(r.palette, uint64_t(hi - lo + 1));
            }
        }
        char name[192];
        if (!dump_key_format(&key, name, sizeof name)) continue;
        const std::string text(name);
        // Checked before build_image, so a repeated name costs no decoding. This also drops
        // records of one Source that share a key.
        if (dump_history_has(*pack->dump_history, text)) continue;
        // A failure does not end the loop. The Source then stays dirty and keeps its records, and
        // on a later call the names already in the history are skipped.
        if (!queue_job(pack, text, build_image(s, r, a, t, shift, semi, o.DumpTextureForceAlphaChannel))) ok = false;
    }
    if (ok) {
        s.dirty = false;
        if (!keep_records) {
            // The clamp keeps the unsigned counter from wrapping below zero.
            pack->pending_palette_records -= std::min<uint64_t>(pack->pending_palette_records, s.palette_records.size());
            s.palette_records.clear();
        }
    }
    return ok;
}
