// Sampled-region capture and the dump checkpoint.
#include "render/textures/sample_capture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "render/textures/dump_emission.h"
#include "render/textures/texhash.h"

namespace {

// Records which parts of captured Sources textured draws read, and through which palettes.
// texpack_capture_sample is the entry for a draw: it has sampled_vram_area turn the region into a
// VRAM rectangle, then passes the rectangle to source_add_palette_record, for one whole-page
// Source or for each upload it overlaps. Records gather in the Source and count against a budget
// in the pack, while the dirty flag tells texpack_dump_checkpoint which Sources to write. A dump
// failure is left in pack->dump_error, which the capture reads after adding records.
int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
int64_t (*g_clock)() = steady_ns;

// Compares the whole array, including what lies beyond palette_size, so two short palettes match
// only if their unfilled tails are equal too.
bool palette_equal(const PaletteRecord& a, const PaletteRecord& b) {
    return std::memcmp(a.palette, b.palette, sizeof a.palette) == 0;
}

}  // namespace

int64_t texpack_clock_ns() { return g_clock(); }
void texpack_set_clock_for_test(int64_t (*clock)()) { g_clock = clock ? clock : steady_ns; }

bool sampled_vram_area(const SampledRegion& r, VramArea* out) {
    if (r.vram == nullptr || r.vram_pixels < kSampledVramPixels || r.mode > 2 || r.u_min > r.u_max ||
        r.v_min > r.v_max)
        return false;
    // With page_y limited to 0 or 256 and v_min at most 255, the bitwise OR below equals an
    // addition.
    if (r.page_x % 64 != 0 || r.page_x >= 1024 || (r.page_y != 0 && r.page_y != 256)) return false;
    const uint32_t page_w = r.mode == 0 ? 64 : r.mode == 1 ? 128 : 256;
    // The whole page must fit, not just the sampled part: an 8-bit page at x 960 would end at 1088
    // and is refused.
    if (r.page_x + page_w > 1024) return false;
    // A VRAM pixel holds 4, 2 or 1 texels in modes 0, 1 and 2, hence shifts of 2, 1 and 0. In mode
    // 0, u 5..14 on page_x 64 gives x = 64 + 1 = 65 and w = 3 - 1 + 1 = 3.
    const uint32_t s = 2u - r.mode;
    const VramArea a{r.page_x + (uint32_t(r.u_min) >> s), uint32_t(r.page_y) | r.v_min,
                     (uint32_t(r.u_max) >> s) - (uint32_t(r.u_min) >> s) + 1, uint32_t(r.v_max) - r.v_min + 1};
    if (a.w == 0 || a.h == 0 || a.x + a.w > 1024 || a.y + a.h > 512) return false;
    *out = a;
    return true;
}

// Merges the sample into a record with the same mode and palette, or appends a new one. False
// means either that nothing changed or that the sample failed; only pack->dump_error tells a
// failed dump or exhausted budget apart.
bool source_add_palette_record(TexturePack* pack, Source& s, const VramArea& a, const SampledRegion& region,
                               bool semi) {
    s.sampled = true;
    PaletteRecord r;
    // Records are relative to the Source's corner, not to VRAM.
    r.x = int32_t(a.x - s.x), r.y = int32_t(a.y - s.y), r.width = int32_t(a.w), r.height = int32_t(a.h);
    r.clut_x = region.clut_x, r.clut_y = region.clut_y, r.page_x = region.page_x, r.page_y = region.page_y;
    r.mode = region.mode;
    r.semi_transparent = semi;
    if (region.mode < 2) {
        if (region.clut_x % 16 != 0 || region.clut_x >= 1024 || region.clut_y >= 512) return false;
        // A palette near the right edge is cut off, not wrapped: a 256-entry one at clut_x 800
        // keeps 1024 - 800 = 224 entries.
        r.palette_size = uint16_t(std::min<uint32_t>(region.mode == 0 ? 16 : 256, 1024u - region.clut_x));
        std::copy_n(region.vram + size_t(region.clut_y) * 1024 + region.clut_x, r.palette_size, r.palette);
        r.palette_hash = texhash_halfwords(r.palette, r.palette_size);
    }
    for (PaletteRecord& e : s.palette_records) {
        // The hash rejects most mismatches cheaply; the full comparison keeps a hash collision
        // from merging different palettes.
        if (e.mode != r.mode || e.palette_hash != r.palette_hash || !palette_equal(e, r)) continue;
        // Equal colours at another palette position keep their own record. Direct-colour samples
        // ignore the position.
        if (r.mode < 2 && (e.clut_x != r.clut_x || e.clut_y != r.clut_y)) continue;
        int32_t x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
        // The record becomes the bounding box of both areas, gaps included: x 0 width 8 joined
        // with x 12 width 4 gives x 0 width 16. An empty record adds nothing to the box.
        if (e.width != 0 && e.height != 0) {
            x0 = std::min(x0, e.x), y0 = std::min(y0, e.y);
            x1 = std::max(x1, e.x + e.width), y1 = std::max(y1, e.y + e.height);
        }
        const bool grew = x0 != e.x || y0 != e.y || x1 - x0 != e.width || y1 - y0 != e.height;
        e.x = x0, e.y = y0, e.width = x1 - x0, e.height = y1 - y0;
        // Semi-transparency only ever switches on, so an opaque sample inside a known area leaves
        // the Source's dirty flag as it was.
        const bool answer = grew || (semi && !e.semi_transparent);
        e.semi_transparent |= uint8_t(semi);
        s.dirty |= answer;
        return answer;
    }
    // At the budget, Sources of this pack that hold records are dumped until the count drops below
    // the limit. Size and count are read again on each pass because a dump can change both.
    if (pack->pending_palette_records >= kPaletteRecordsMax) {
        for (size_t i = 0; i < pack->pending_sources.size() && pack->pending_palette_records >= kPaletteRecordsMax; i++) {
            Source& o = *pack->pending_sources[i];
            if (o.owner != pack || o.palette_records.empty()) continue;
            if (!source_dump(pack, o, false)) return false;
        }
        if (pack->pending_palette_records >= kPaletteRecordsMax) {
            pack->dump_error = "palette record budget exhausted";
            return false;
        }
    }
    s.palette_records.push_back(r);
    pack->pending_palette_records++;
    s.dirty = true;
    return true;
}

// One failed Source does not stop the others from being tried, and the error is reported at the
// end. The range loop relies on source_dump leaving pending_sources unchanged when its last
// argument is true.
int texpack_dump_checkpoint(TexturePack* pack, char* msg, uint64_t msg_size) {
    if (pack == nullptr) return -1;
    try {
        bool ok = true;
        for (const std::shared_ptr<Source>& s : pack->pending_sources)
            if (s->dirty && !source_dump(pack, *s, true)) ok = false;
        if (ok) return 1;
        write_error_text(msg, size_t(msg_size), pack->dump_error.c_str());
    } catch (const std::bad_alloc&) {
        write_error_text(msg, size_t(msg_size), "texture dump checkpoint allocation failed");
    } catch (const std::exception& e) {
        write_error_text(msg, size_t(msg_size), e.what());
    } catch (...) {
        write_error_text(msg, size_t(msg_size), "texture dump checkpoint allocation failed");
    }
    return -1;
}

int texpack_capture_sample(TexturePack* pack, const SampledRegion* region, int semi_transparent, char* msg,
                           size_t msg_size) {
    if (pack == nullptr || region == nullptr) return -1;
    VramArea a;
    if (!sampled_vram_area(*region, &a)) return 0;
    try {
        {
            // The worker's error text is shared with another thread, so it is read under the
            // mutex, which is released before the capture work starts.
            std::lock_guard<std::mutex> lock(pack->worker_mutex);
            if (!pack->worker_error.empty()) {
                write_error_text(msg, msg_size, pack->worker_error.c_str());
                return -1;
            }
        }
        // Uploads are marked as sampled before the direct-colour check below, so 15-bit draws mark
        // them even when they are not dumped.
        for (UploadSnapshot& s : pack->upload_snapshots)
            if (area_overlaps(s.x, s.y, s.width, s.height, a.x, a.y, a.w, a.h)) s.source->sampled = true;
        if (region->mode == 2 && !pack->options.DumpC16Textures) return 0;
        const bool semi = semi_transparent != 0;
        bool result = false;
        if (pack->options.DumpTexturePages) {
            std::shared_ptr<Source> page;
            // A page Source is reused only for the same page, mode and, for paletted modes,
            // palette position; otherwise a new one is captured.
            for (const PageSourceRef& r : pack->page_sources) {
                const Source& s = *r.source;
                if (s.x != region->page_x || s.y != region->page_y || r.mode != region->mode) continue;
                if (region->mode < 2 && (r.clut_x != region->clut_x || r.clut_y != region->clut_y)) continue;
                page = r.source;
                break;
            }
            if (!page) {
                const uint32_t pw = region->mode == 0 ? 64 : region->mode == 1 ? 128 : 256;
                page = source_capture(pack, VramArea{region->page_x, region->page_y, pw, 256}, region->vram, 1);
                if (page) pack->page_sources.push_back(PageSourceRef{page, region->mode, region->clut_x, region->clut_y});
            }
            if (page) result = source_add_palette_record(pack, *page, a, *region, semi);
        } else {
            // A draw can straddle several uploads, and each gets only its own overlap: an upload
            // at x 0 width 64 and an area at x 60 width 8 share x 60 width 4.
            for (size_t i = 0; i < pack->upload_snapshots.size(); i++) {
                const UploadSnapshot& s = pack->upload_snapshots[i];
                const uint32_t x0 = std::max(s.x, a.x), y0 = std::max(s.y, a.y);
                const uint32_t x1 = std::min(s.x + s.width, a.x + a.w), y1 = std::min(s.y + s.height, a.y + a.h);
                if (x0 >= x1 || y0 >= y1) continue;
                std::shared_ptr<Source> src = s.source;  // a budget dump may reshape the list
                result |= source_add_palette_record(pack, *src, VramArea{x0, y0, x1 - x0, y1 - y0}, *region, semi);
            }
        }
        // Checked here because a false result from source_add_palette_record does not reveal a
        // failed dump.
        if (!pack->dump_error.empty()) {
            write_error_text(msg, msg_size, pack->dump_error.c_str());
            return -1;
        }
        pack->sample_calls++;
        // The clock is read only on every 256th call to keep draws cheap. The next checkpoint is
        // due one second after this reading, and a failed one leaves the due time unchanged.
        if ((pack->sample_calls & 0xFF) == 0) {
            const int64_t now = g_clock();
            if (now >= pack->next_checkpoint_ns) {
                if (texpack_dump_checkpoint(pack, msg, msg_size) < 0) return -1;
                pack->next_checkpoint_ns = now + 1000000000;
            }
        }
        return result ? 1 : 0;
    } catch (const std::bad_alloc&) {
        write_error_text(msg, msg_size, "texture dump allocation failed");
    } catch (const std::exception& e) {
        write_error_text(msg, msg_size, e.what());
    } catch (...) {
        write_error_text(msg, msg_size, "texture dump allocation failed");
    }
    return -1;
}
