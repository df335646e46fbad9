// Upload tracker: recording uploads, cutting them by later writes, and the cell grid.
#include "render/textures/upload_tracker.h"

#include <algorithm>
#include <bit>

#include "runtime/cdrom/hash.h"

namespace {

// Pixels go into the CRC low byte first, which is their memory order on this host.
static_assert(std::endian::native == std::endian::little);

constexpr uint32_t kVramWidth = 1024;
constexpr uint32_t kVramHeight = 512;

bool rect_empty(const UploadRect& r) { return r.w == 0 || r.h == 0; }

// Half-open overlap; empty rectangles overlap nothing and touching edges do not overlap.
bool overlaps(uint32_t ax, uint32_t ay, uint32_t aw, uint32_t ah, uint32_t bx, uint32_t by, uint32_t bw,
              uint32_t bh) {
    if (aw == 0 || ah == 0 || bw == 0 || bh == 0) return false;
    return uint64_t(ax) < uint64_t(bx) + bw && uint64_t(bx) < uint64_t(ax) + aw && uint64_t(ay) < uint64_t(by) + bh &&
           uint64_t(by) < uint64_t(ay) + ah;
}
bool overlaps(const UploadPiece& a, const UploadPiece& b) { return overlaps(a.x, a.y, a.w, a.h, b.x, b.y, b.w, b.h); }
bool overlaps(const UploadPiece& a, const UploadRect& b) { return overlaps(a.x, a.y, a.w, a.h, b.x, b.y, b.w, b.h); }

// Union of two rectangles; an empty one adds nothing.
UploadRect unite(const UploadRect& acc, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (w == 0 || h == 0) return acc;
    if (rect_empty(acc)) return UploadRect{x, y, w, h};
    UploadRect r;
    r.x = std::min(acc.x, x);
    r.y = std::min(acc.y, y);
    r.w = std::max(acc.x + acc.w, x + w) - r.x;
    r.h = std::max(acc.y + acc.h, y + h) - r.y;
    return r;
}

UploadRect pieces_bounds(const std::vector<UploadPiece>& pieces) {
    UploadRect b;
    for (const UploadPiece& p : pieces) b = unite(b, p.x, p.y, p.w, p.h);
    return b;
}

// Calls f with every cell number the area covers, row by row, column by column.
template <typename F>
void for_each_cell(const UploadRect& r, F&& f) {
    if (rect_empty(r)) return;
    const uint64_t c0 = r.x / kTrackerCellSize, r0 = r.y / kTrackerCellSize;
    const uint64_t c1 = std::min<uint64_t>((uint64_t(r.x) + r.w - 1) / kTrackerCellSize, kTrackerCellColumns - 1);
    const uint64_t r1 = std::min<uint64_t>((uint64_t(r.y) + r.h - 1) / kTrackerCellSize, kTrackerCellRows - 1);
    for (uint64_t row = r0; row <= r1; row++)
        for (uint64_t col = c0; col <= c1; col++) f(tracker_cell_index(uint32_t(col), uint32_t(row)));
}

void tracker_index_upload(UploadTracker* t, TrackedUpload& u) {
    if (u.pieces.empty() || rect_empty(u.bounds)) return;
    t->upload_index[u.id] = &u;
    for_each_cell(u.bounds, [&](uint32_t cell) {
        t->cells[cell].push_back(u.id);
        u.cells.push_back(uint16_t(cell));
    });
}

void tracker_unindex_upload(UploadTracker* t, TrackedUpload& u) {
    for (uint16_t cell : u.cells) std::erase(t->cells[cell], u.id);
    u.cells.clear();
    t->upload_index.erase(u.id);
}

// The written rectangle cut at the VRAM edges, as plain rectangles.
WrappedPieces tracker_write_pieces(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    WrappedPieces out = split_wrapped_rect(x, y, w, h);
    for (uint32_t i = 0; i < out.count; i++) out.piece[i].src_x = out.piece[i].src_y = 0;
    return out;
}

// Scratch lists of the write path, kept so that a write among tracked uploads allocates
// nothing once they have grown.
thread_local std::vector<uint64_t> t_ids;
thread_local std::vector<UploadPiece> t_pieces;

void invalidate_pieces(UploadTracker* t, const WrappedPieces& written) {
    UploadRect rects[4];
    for (uint32_t i = 0; i < written.count; i++)
        rects[i] = UploadRect{written.piece[i].x, written.piece[i].y, written.piece[i].w, written.piece[i].h};
    tracker_collect_ids(t, rects, written.count, t_ids);

    bool changed = false, emptied = false;
    for (uint64_t id : t_ids) {
        auto it = t->upload_index.find(id);
        if (it == t->upload_index.end()) continue;
        TrackedUpload& u = *it->second;
        for (uint32_t i = 0; i < written.count; i++) {
            const UploadPiece& wr = written.piece[i];
            if (!overlaps(wr, u.bounds)) continue;
            t_pieces.clear();
            for (const UploadPiece& p : u.pieces) {
                if (overlaps(p, wr)) piece_subtract(p, wr, t_pieces);
                else t_pieces.push_back(p);
            }
            u.pieces.swap(t_pieces);
            changed = true;
            tracker_unindex_upload(t, u);
            if (u.pieces.empty()) {
                u.bounds = UploadRect{};
                emptied = true;
            } else {
                u.bounds = pieces_bounds(u.pieces);
                tracker_index_upload(t, u);
            }
        }
    }
    if (emptied) {
        std::erase_if(t->uploads, [](const TrackedUpload& u) { return u.pieces.empty(); });
        tracker_rebuild_index(t);
    } else if (changed) {
        // Cut uploads may have shrunk the union; keep it exact so that later writes beside
        // them take the fast exit.
        t->bounds = UploadRect{};
        for (const TrackedUpload& u : t->uploads)
            t->bounds = unite(t->bounds, u.bounds.x, u.bounds.y, u.bounds.w, u.bounds.h);
    }
}

// Kept out of line so that the fast exit of tracker_invalidate does not set up this path's frame.
[[gnu::noinline]] void invalidate_slow(UploadTracker* t, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    try {
        invalidate_pieces(t, tracker_write_pieces(x, y, w, h));
    } catch (...) {
        tracker_clear_uploads(t);
    }
}

}  // namespace

uint32_t crc32_pixels(const uint16_t* pixels, size_t count) {
    if (!pixels) return 0;
    return crc32(pixels, count * sizeof(uint16_t));
}

UploadTracker* tracker_create() {
    UploadTracker* t = new UploadTracker;
    t->images.max_load_factor(1.0f);
    t->known_upload_crcs.max_load_factor(1.0f);
    t->upload_index.max_load_factor(1.0f);
    t->image_cache.max_load_factor(1.0f);
    return t;
}

void tracker_destroy(UploadTracker* t) {
    if (!t) return;
    {
        std::lock_guard<std::mutex> lock(t->image_mutex);
        t->loader_stop = true;
    }
    t->image_wake.notify_all();
    if (t->loader_started && t->loader_thread.joinable()) t->loader_thread.join();
    delete t;
}

WrappedPieces split_wrapped_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    WrappedPieces out;
    if (w < 1 || w > kVramWidth || h < 1 || h > kVramHeight) return out;
    x &= kVramWidth - 1;
    y &= kVramHeight - 1;
    const uint32_t w1 = std::min(w, kVramWidth - x), w2 = w - w1;
    const uint32_t h1 = std::min(h, kVramHeight - y), h2 = h - h1;
    auto add = [&](uint32_t px, uint32_t py, uint32_t pw, uint32_t ph, uint32_t sx, uint32_t sy) {
        if (pw != 0 && ph != 0) out.piece[out.count++] = UploadPiece{px, py, pw, ph, sx, sy};
    };
    add(x, y, w1, h1, 0, 0);
    add(0, y, w2, h1, w1, 0);
    add(x, 0, w1, h2, 0, h1);
    add(0, 0, w2, h2, w1, h1);
    return out;
}

void piece_subtract(const UploadPiece& a, const UploadPiece& b, std::vector<UploadPiece>& out) {
    if (!overlaps(a, b)) {
        out.push_back(a);
        return;
    }
    const uint32_t ox0 = std::max(a.x, b.x), ox1 = std::min(a.x + a.w, b.x + b.w);
    const uint32_t oy0 = std::max(a.y, b.y), oy1 = std::min(a.y + a.h, b.y + b.h);
    auto add = [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        if (w == 0 || h == 0) return;
        out.push_back(UploadPiece{x, y, w, h, a.src_x + (x - a.x), a.src_y + (y - a.y)});
    };
    add(a.x, a.y, a.w, oy0 - a.y);                // top
    add(a.x, oy1, a.w, a.y + a.h - oy1);          // bottom
    add(a.x, oy0, ox0 - a.x, oy1 - oy0);          // left
    add(ox1, oy0, a.x + a.w - ox1, oy1 - oy0);    // right
}

int tracker_record_upload(UploadTracker* t, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                          const uint16_t* pixels, size_t pixel_count, uint32_t* out_crc) {
    if (out_crc) *out_crc = 0;
    if (!t || !pixels || w < 1 || w > kVramWidth || h < 1 || h > kVramHeight) return 0;
    if (pixel_count < size_t(w) * h) return 0;
    const uint32_t crc = crc32_pixels(pixels, size_t(w) * h);
    tracker_invalidate(t, x, y, w, h);
    try {
        TrackedUpload u;
        u.id = t->next_upload_id++;
        u.crc = crc;
        u.width = uint16_t(w);
        u.height = uint16_t(h);
        const WrappedPieces split = split_wrapped_rect(x, y, w, h);
        u.pieces.assign(split.piece, split.piece + split.count);
        u.bounds = pieces_bounds(u.pieces);
        t->bounds = unite(t->bounds, u.bounds.x, u.bounds.y, u.bounds.w, u.bounds.h);
        t->uploads.push_back(std::move(u));
        tracker_rebuild_index(t);
    } catch (...) {
        // Out of memory: forget the uploads rather than keep an index into moved records.
        tracker_clear_uploads(t);
        return 0;
    }
    if (out_crc) *out_crc = crc;
    return 1;
}

void tracker_invalidate(UploadTracker* t, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (!t || w - 1u >= kVramWidth || h - 1u >= kVramHeight) return;
    // The common case, a drawn primitive beside every tracked upload, in one test of the union
    // bounds (without branches: the side it misses on varies from draw to draw). Empty bounds
    // are kept all zero, which every rectangle misses, so an empty tracker needs no test of its
    // own here. A rectangle that wraps at the VRAM edges never takes this exit.
    const UploadRect b = t->bounds;
    const bool inside = (x <= kVramWidth - w) & (y <= kVramHeight - h);
    const bool miss = (x + w <= b.x) | (b.x + b.w <= x) | (y + h <= b.y) | (b.y + b.h <= y);
    if (inside & miss) return;
    if (rect_empty(b)) return;
    invalidate_slow(t, x, y, w, h);
}

void tracker_clear_index(UploadTracker* t) {
    if (!t) return;
    for (std::vector<uint64_t>& cell : t->cells) cell.clear();
    t->upload_index.clear();
    for (TrackedUpload& u : t->uploads) u.cells.clear();
}

void tracker_rebuild_index(UploadTracker* t) {
    if (!t) return;
    tracker_clear_index(t);
    t->bounds = UploadRect{};
    for (TrackedUpload& u : t->uploads) {
        tracker_index_upload(t, u);
        t->bounds = unite(t->bounds, u.bounds.x, u.bounds.y, u.bounds.w, u.bounds.h);
    }
}

void tracker_clear_uploads(UploadTracker* t) {
    if (!t) return;
    t->uploads.clear();
    for (std::vector<uint64_t>& cell : t->cells) cell.clear();
    t->upload_index.clear();
    t->bounds = UploadRect{};
}

int tracker_knows_upload_crc(const UploadTracker* t, uint32_t crc) {
    return t && t->known_upload_crcs.count(crc) ? 1 : 0;
}

uint32_t tracker_identity(const UploadTracker* t) { return t ? t->pack_identity : 0; }

size_t tracker_upload_count(const UploadTracker* t) { return t ? t->uploads.size() : 0; }

void tracker_stats(const UploadTracker* t, TrackerStats* out) {
    if (!out) return;
    *out = TrackerStats{};
    if (!t) return;
    out->root = t->root.c_str();
    out->replacement_dir = t->replacement_dir.c_str();
    out->files_seen = t->files_seen;
    out->ambiguous = t->ambiguous;
    out->replacements = t->images.size() - std::min<uint64_t>(t->ambiguous, t->images.size());
    out->ini_entries = t->ini_entries;
}

void tracker_collect_ids(const UploadTracker* t, const UploadRect* rects, size_t rect_count, std::vector<uint64_t>& out) {
    out.clear();
    if (!t || !rects) return;
    for (size_t i = 0; i < rect_count; i++)
        for_each_cell(rects[i], [&](uint32_t cell) { out.insert(out.end(), t->cells[cell].begin(), t->cells[cell].end()); });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}
