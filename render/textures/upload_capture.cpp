// Upload capture. Whether a pending Source is still referred to by a snapshot or a page
// reference is answered by its reference count: the pending list holds exactly one reference,
// so a count above one means some snapshot or page reference holds it. Write notifications
// arrive for every drawn primitive, so a write that touches nothing costs one pass over the
// snapshots and nothing else.
#include "render/textures/upload_capture.h"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "render/textures/dump_emission.h"
#include "render/textures/dump_history.h"
#include "render/textures/texhash.h"

namespace {

// Follows VRAM as it changes and keeps a copy of the uploaded pixels until they are dumped. Each
// Source sits in pending_sources, while snapshots and page references mark where its pixels still
// hold. Uploads, copies and plain writes all pass through texpack_capture_write, which cuts or
// drops those holders; texpack_flush_released then dumps Sources left with none. source_capture
// adds new Sources within a byte and count budget, and evicts the oldest to make room. Copies need
// begin before the VRAM changes and end after it.
bool held(const std::shared_ptr<Source>& s) { return s.use_count() > 1; }

// A page reference depends on its pixels and on the palettes its draws used, so a write to either
// removes it. Palettes count only for modes 0 and 1, as one row of palette_size pixels.
void drop_palette_run_pages(TexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    auto& refs = pack->page_sources;
    refs.erase(std::remove_if(refs.begin(), refs.end(),
                              [&](const PageSourceRef& r) {
                                  const Source& s = *r.source;
                                  if (area_overlaps(s.x, s.y, s.width, s.height, x, y, w, h)) return true;
                                  for (const PaletteRecord& p : s.palette_records)
                                      if (p.mode < 2 && area_overlaps(p.clut_x, p.clut_y, p.palette_size, 1, x, y, w, h))
                                          return true;
                                  return false;
                              }),
               refs.end());
}

void drop_caches(TexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    auto& hc = pack->hash_cache;
    hc.erase(std::remove_if(hc.begin(), hc.end(),
                            [&](const HashCacheEntry& e) {
                                return area_overlaps(uint32_t(e.x), uint32_t(e.y), uint32_t(e.width),
                                                     uint32_t(e.height), x, y, w, h);
                            }),
             hc.end());
    auto& qc = pack->page_query_cache;
    qc.erase(std::remove_if(qc.begin(), qc.end(),
                            [&](const PageQueryCacheEntry& e) {
                                // Page width in VRAM pixels: four texels share a 16-bit pixel in
                                // mode 0 and two in mode 1, so 256 texels take 64, 128 or 256
                                // pixels.
                                const uint32_t pw = e.mode == 0 ? 64 : e.mode == 1 ? 128 : 256;
                                if (area_overlaps(e.page_x, e.page_y, pw, 256, x, y, w, h)) return true;
                                if (e.mode < 2) {
                                    // Palette length, cut at the right VRAM edge: mode 1 at clut_x
                                    // 960 gives min(256, 64) = 64. The inner min keeps the
                                    // subtraction from wrapping below zero when clut_x is above
                                    // 1024.
                                    const uint32_t n = std::min<uint32_t>(e.mode == 0 ? 16 : 256, 1024 - std::min<uint32_t>(e.clut_x, 1024));
                                    if (area_overlaps(e.clut_x, e.clut_y, n, 1, x, y, w, h)) return true;
                                }
                                return false;
                            }),
             qc.end());
}

// Steps a to d for one piece inside VRAM. True when a snapshot or page reference went away.
bool write_piece(TexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    auto& snaps = pack->upload_snapshots;
    bool any = false;
    for (const UploadSnapshot& s : snaps)
        if (area_overlaps(s.x, s.y, s.width, s.height, x, y, w, h)) {
            any = true;
            break;
        }
    bool dropped = false;
    // The list is rebuilt only when the write hits a snapshot or the list is over its limit;
    // otherwise the scan above is the whole cost for snapshots.
    if (any || snaps.size() > kUploadSnapshotsMax) {
        std::vector<UploadSnapshot> next;
        next.reserve(snaps.size() + 4);
        const uint32_t split_max = pack->options.MaxVRAMWriteSplits;
        for (UploadSnapshot& s : snaps) {
            if (!area_overlaps(s.x, s.y, s.width, s.height, x, y, w, h)) {
                if (next.size() < kUploadSnapshotsMax) next.push_back(std::move(s));
                else dropped = true;
                continue;
            }
            // Set even when pieces survive below. The flush this triggers then finds the Source
            // still held and leaves it pending.
            dropped = true;
            // A hit snapshot is given up when it has been cut split_max times, when the write
            // covers it whole, or when four more pieces might not fit under the limit. With
            // split_max 0, any overlap drops it.
            if (s.splits >= split_max || area_contains(x, y, w, h, s.x, s.y, s.width, s.height) ||
                next.size() > kUploadSnapshotsMax - 4)
                continue;
            const uint32_t ox0 = std::max(s.x, x), oy0 = std::max(s.y, y);
            const uint32_t ox1 = std::min(s.x + s.width, x + w), oy1 = std::min(s.y + s.height, y + h);
            // What remains around the overlap becomes up to four disjoint pieces: full-width
            // strips above and below, then left and right. A 64x64 snapshot at (0, 0) hit by a
            // 16x16 write at (16, 16) leaves 64x16 at (0, 0), 64x32 at (0, 32), 16x16 at (0, 16)
            // and 32x16 at (32, 16). All share the same Source, which stays held until the last
            // piece goes.
            const auto piece = [&](uint32_t px, uint32_t py, uint32_t pw, uint32_t ph) {
                if (pw != 0 && ph != 0) next.push_back(UploadSnapshot{s.source, px, py, pw, ph, s.splits + 1});
            };
            if (s.y < y) piece(s.x, s.y, s.width, oy0 - s.y);
            piece(s.x, oy1, s.width, s.y + s.height - oy1);
            if (s.x < x) piece(s.x, oy0, ox0 - s.x, oy1 - oy0);
            piece(ox1, oy0, s.x + s.width - ox1, oy1 - oy0);
        }
        snaps = std::move(next);
    }
    const size_t pages = pack->page_sources.size();
    if (pages != 0) drop_palette_run_pages(pack, x, y, w, h);
    if (!pack->hash_cache.empty() || !pack->page_query_cache.empty()) drop_caches(pack, x, y, w, h);
    return dropped || pack->page_sources.size() != pages;
}

// Must run before a Source that is still held leaves the pending list; otherwise snapshots would
// keep pointing to a Source that no longer counts toward the budget.
void remove_holders(TexturePack* pack, const Source* e) {
    auto& snaps = pack->upload_snapshots;
    snaps.erase(std::remove_if(snaps.begin(), snaps.end(), [&](const UploadSnapshot& s) { return s.source.get() == e; }),
                snaps.end());
    auto& refs = pack->page_sources;
    refs.erase(std::remove_if(refs.begin(), refs.end(), [&](const PageSourceRef& r) { return r.source.get() == e; }),
               refs.end());
}

// Two bytes per 16-bit pixel. This has to match the amount source_capture adds, or
// pending_source_bytes drifts.
uint64_t source_bytes(const Source& s) { return uint64_t(s.width) * s.height * 2; }

}  // namespace

void texpack_flush_released(TexturePack* pack) {
    if (pack == nullptr) return;
    auto& list = pack->pending_sources;
    // The index advances only past Sources that stay; after an erase the next one has moved into
    // position i.
    for (size_t i = 0; i < list.size();) {
        if (held(list[i])) {
            i++;
            continue;
        }
        bool ok = false;
        try {
            ok = source_dump(pack, *list[i], false);
        } catch (...) {
            ok = false;
        }
        // A failed dump keeps its Source pending, so a later flush tries again. Only the first
        // error text is kept.
        if (!ok) {
            if (pack->dump_error.empty()) pack->dump_error = "texture dump could not be finalized";
            i++;
            continue;
        }
        // The size is read before the erase, which may destroy the Source.
        pack->pending_source_bytes -= source_bytes(*list[i]);
        list.erase(list.begin() + ptrdiff_t(i));
    }
}

void texpack_capture_write(TexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (pack == nullptr || w == 0 || h == 0) return;
    // A rectangle larger than VRAM cannot be split into four pieces, so all tracking starts over.
    if (w > 1024 || h > 512) {
        texpack_capture_reset(pack);
        return;
    }
    x &= 0x3FF, y &= 0x1FF;
    // Sizes up to the edges; the rest wraps to column or row 0. For x 1000, w 48, w0 is 24 and the
    // other 24 columns start at x 0. Since w and h are at most 1024 and 512, each axis wraps at
    // most once.
    const uint32_t w0 = std::min(1024 - x, w), h0 = std::min(512 - y, h);
    const uint32_t pieces[4][4] = {{x, y, w0, h0}, {0, y, w - w0, h0}, {x, 0, w0, h - h0}, {0, 0, w - w0, h - h0}};
    pack->capture_generation++;
    bool released = false;
    try {
        for (const auto& p : pieces)
            if (p[2] != 0 && p[3] != 0) released |= write_piece(pack, p[0], p[1], p[2], p[3]);
    } catch (...) {
        // Allocation failure while cutting: nothing can be followed any more.
        texpack_capture_reset(pack);
        return;
    }
    // Flushing waits until every wrapped piece is applied, so the snapshot list is not walked
    // while Sources are being dumped.
    if (released) texpack_flush_released(pack);
}

// The result is held by the pending list and the caller alone. The caller must store it in a
// snapshot or page reference before the next flush, which would otherwise treat it as released.
std::shared_ptr<Source> source_capture(TexturePack* pack, const VramArea& a, const uint16_t* vram, uint8_t is_page) {
    const uint64_t bytes = uint64_t(a.w) * a.h * 2;
    // An area that exceeds the whole budget is refused first; the loop below would evict every
    // other Source and still not fit it.
    if (bytes > pack->hash_cache_bytes_max) {
        pack->dump_error = "upload snapshot exceeds bounded authoring budget";
        return nullptr;
    }
    // Each turn either returns or removes the oldest pending Source, so the loop ends.
    for (;;) {
        if (pack->pending_source_bytes + bytes <= pack->hash_cache_bytes_max &&
            pack->upload_snapshots.size() < kUploadSnapshotsMax && pack->pending_sources.size() < kPendingSourcesMax) {
            auto s = std::make_shared<Source>();
            s->x = a.x, s->y = a.y, s->width = a.w, s->height = a.h;
            s->owner = pack;
            s->is_page = is_page;
            s->pixels.resize(size_t(a.w) * a.h);
            // Rows are packed tightly: row r comes from VRAM offset (a.y + r) * 1024 + a.x and
            // lands at r * a.w.
            for (uint32_t r = 0; r < a.h; r++)
                std::copy_n(vram + size_t(a.y + r) * 1024 + a.x, a.w, s->pixels.begin() + ptrdiff_t(size_t(r) * a.w));
            s->hash = texhash_vram_rect(vram, 0x80000, a.x, a.y, a.w, a.h);
            pack->pending_source_bytes += bytes;
            pack->pending_sources.push_back(s);
            return s;
        }
        if (pack->pending_sources.empty()) return nullptr;
        // This extra reference keeps the Source alive until its size has been subtracted and its
        // holders are gone.
        std::shared_ptr<Source> e = pack->pending_sources.front();
        // If the dump fails, nothing is evicted and the new area is not captured, so the old
        // pixels are not lost.
        if (!source_dump(pack, *e, false)) return nullptr;
        remove_holders(pack, e.get());
        pack->pending_source_bytes -= source_bytes(*e);
        pack->pending_sources.pop_front();
        pack->page_query_cache.clear();
    }
}

int texpack_capture_upload(TexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t* vram,
                           uint64_t vram_pixels) {
    if (pack == nullptr) return 0;
    // Runs before the checks below, so older snapshots are cut even when this upload is not
    // captured, as when it crosses a VRAM edge.
    texpack_capture_write(pack, x, y, w, h);
    if (vram == nullptr || vram_pixels < 0x80000 || w == 0 || h == 0 || x + w > 1024 || y + h > 512) return 0;
    try {
        VramArea area{x, y, w, h};
        auto& snaps = pack->upload_snapshots;
        if (!snaps.empty()) {
            const UploadSnapshot& n = snaps.back();
            const Source& s = *n.source;
            const TexturePackOptions& o = pack->options;
            // Uploads that arrive in strips are joined into one Source. A 16x256 strip at x 656
            // after one at x 640 gives an area at x 640, 32 wide, if the width limit allows 16.
            const bool right = y == s.y && h == s.height && w <= o.MaxVRAMWriteCoalesceWidth && x == s.x + s.width;
            const bool below = x == s.x && w == s.width && h <= o.MaxVRAMWriteCoalesceHeight && y == s.y + s.height;
            // Only the newest snapshot can grow, and only while it is uncut and its Source
            // unsampled.
            if (n.splits == 0 && !s.sampled && (right || below)) {
                if (s.width != 0 && s.height != 0) {
                    const uint32_t x0 = std::min(s.x, x), y0 = std::min(s.y, y);
                    area = {x0, y0, std::max(s.x + s.width, x + w) - x0, std::max(s.y + s.height, y + h) - y0};
                }
                // The joined area is already computed, since n refers to the entry removed here
                // and s may be freed by the flush. The new capture reads both strips from VRAM.
                snaps.pop_back();
                texpack_flush_released(pack);
            }
        }
        std::shared_ptr<Source> src = source_capture(pack, area, vram, 0);
        if (!src) return 0;
        snaps.push_back(UploadSnapshot{src, area.x, area.y, area.w, area.h, 0});
        pack->page_query_cache.clear();
        return 1;
    } catch (...) {
        return 0;
    }
}

int texpack_capture_copy_begin(TexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x, uint32_t dst_y,
                               uint32_t w, uint32_t h, const uint16_t* vram, uint64_t vram_pixels) {
    if (pack == nullptr || vram == nullptr || vram_pixels < 0x80000) return 0;
    // Clears what an earlier copy left behind if its end was not called.
    pack->copy_recaptures.clear();
    pack->copy_recapture_pending = false;
    if (dst_x + w > 1024 || dst_y + h > 512 || src_x + w > 1024 || src_y + h > 512 || w == 0 || h == 0) {
        texpack_capture_write(pack, dst_x, dst_y, w, h);
        return 0;
    }
    if (pack->options.ConvertCopiesToWrites) {
        try {
            auto& snaps = pack->upload_snapshots;
            for (size_t i = 0; i < snaps.size(); i++) {
                const UploadSnapshot& s = snaps[i];
                if (!area_overlaps(s.x, s.y, s.width, s.height, dst_x, dst_y, w, h)) continue;
                // The pixels are dumped while they still match VRAM. On failure no snapshot has
                // been removed yet, and returning 0 leaves the write to the caller.
                if (!source_dump(pack, *s.source, false)) return 0;
                // Only a snapshot that contains the whole destination is captured again; one
                // partly hit is cut by the write below.
                if (area_contains(s.x, s.y, s.width, s.height, dst_x, dst_y, w, h)) {
                    const Source& src = *s.source;
                    // Both rectangles are kept: the Source is captured again over its full area,
                    // while the snapshot may cover only a piece of it.
                    pack->copy_recaptures.push_back(
                        CopyRecapture{src.x, src.y, src.width, src.height, s.x, s.y, s.width, s.height, s.splits});
                }
            }
            // Removed before the write so that it does not cut them; texpack_capture_copy_end puts
            // them back at full size.
            snaps.erase(std::remove_if(snaps.begin(), snaps.end(),
                                       [&](const UploadSnapshot& s) {
                                           return area_contains(s.x, s.y, s.width, s.height, dst_x, dst_y, w, h);
                                       }),
                        snaps.end());
        } catch (...) {
            pack->copy_recaptures.clear();
            return 0;
        }
    }
    texpack_capture_write(pack, dst_x, dst_y, w, h);
    pack->copy_dest[0] = dst_x, pack->copy_dest[1] = dst_y, pack->copy_dest[2] = w, pack->copy_dest[3] = h;
    pack->copy_recapture_pending = true;
    return 1;
}

int texpack_capture_copy_end(TexturePack* pack, const uint16_t* vram, uint64_t vram_pixels) {
    if (pack == nullptr || vram == nullptr || vram_pixels < 0x80000 || !pack->copy_recapture_pending) return 0;
    pack->copy_recapture_pending = false;
    try {
        for (const CopyRecapture& c : pack->copy_recaptures) {
            auto src = source_capture(pack, VramArea{c.source_x, c.source_y, c.source_width, c.source_height}, vram, 0);
            if (!src) {
                pack->copy_recaptures.clear();
                return 0;
            }
            // The old rectangle and split count return with the new Source, so a copy does not
            // renew the allowance of cuts.
            pack->upload_snapshots.push_back(UploadSnapshot{src, c.x, c.y, c.width, c.height, c.splits});
        }
    } catch (...) {
        pack->copy_recaptures.clear();
        return 0;
    }
    pack->copy_recaptures.clear();
    pack->page_query_cache.clear();
    pack->capture_generation++;
    return 1;
}

void texpack_capture_reset(TexturePack* pack) {
    if (pack == nullptr) return;
    // Dumps run before the holders are cleared. If they fail, the pending Sources and their totals
    // stay, and a later flush can retry them.
    const int r = texpack_finish_dumps(pack, nullptr, 0);
    pack->upload_snapshots.clear();
    pack->page_sources.clear();
    pack->copy_recaptures.clear();
    pack->copy_recapture_pending = false;
    if (r >= 0) {
        pack->pending_sources.clear();
        pack->pending_source_bytes = 0;
        pack->pending_palette_records = 0;
    }
    pack->hash_cache.clear();
    pack->page_query_cache.clear();
    pack->capture_generation++;
}

int texpack_carry_capture(TexturePack* to, TexturePack* from) {
    if (to == nullptr || from == nullptr) return 0;
    if (to == from) return 1;
    try {
        // The new state is built in locals, so running out of memory while cloning leaves both
        // packs' capture lists as they were. Sources without a holder are not cloned.
        std::vector<UploadSnapshot> snaps = from->upload_snapshots;
        std::vector<PageSourceRef> refs = from->page_sources;
        std::unordered_map<const Source*, std::shared_ptr<Source>> clones;
        std::deque<std::shared_ptr<Source>> pending;
        uint64_t bytes = 0, records = 0;
        const bool new_root = to->root != from->root;
        // Holders that shared a Source must share its clone. Looking it up by the old pointer
        // keeps it from being pending, and counted, twice.
        const auto clone = [&](std::shared_ptr<Source>& ref) {
            auto it = clones.find(ref.get());
            if (it == clones.end()) {
                auto c = std::make_shared<Source>(*ref);
                c->owner = to;
                if (new_root && !c->palette_records.empty()) c->dirty = true;
                bytes += source_bytes(*c);
                records += c->palette_records.size();
                pending.push_back(c);
                it = clones.emplace(ref.get(), c).first;
            }
            ref = it->second;
        };
        for (UploadSnapshot& s : snaps) clone(s.source);
        for (PageSourceRef& r : refs) clone(r.source);
        if (bytes > to->hash_cache_bytes_max || texpack_finish_dumps(to, nullptr, 0) < 0) return 0;
        // Drops the map's references, so that use counts again show only the pending list and real
        // holders.
        clones.clear();
        to->upload_snapshots = std::move(snaps);
        to->page_sources = std::move(refs);
        to->pending_sources = std::move(pending);
        to->pending_source_bytes = bytes;
        to->pending_palette_records = records;
        // With the same root, both packs share one history object, so names already dumped stay
        // known.
        if (!new_root) to->dump_history = from->dump_history;
    } catch (...) {
        return 0;
    }
    to->copy_recaptures.clear();
    to->copy_recapture_pending = false;
    to->hash_cache.clear();
    to->page_query_cache.clear();
    to->capture_generation++;
    return 1;
}
