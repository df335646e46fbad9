// Upload tracker: recording uploads, cutting them by writes, the cell grid and the index,
// checked on fixed cases and against a per-pixel model of VRAM ownership.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/textures/upload_tracker.h"
#include "runtime/cdrom/hash.h"

namespace {

// Owns one tracker for a scope, so a test that leaves early on a failed assertion still destroys
// it. The tests record uploads and invalidate rectangles through it, then read the tracker's
// fields directly: uploads with their pieces, the grid of cells, the index by id and the overall
// bounds. These views describe the same uploads and have to agree after each change. The fixed
// cases spell out exact pieces and their order, while the random test derives ownership pixel by
// pixel and compares all the views with it.
struct TrackerHolder {
    UploadTracker* t = tracker_create();
    ~TrackerHolder() { tracker_destroy(t); }
};

// Pixels of a w x h upload; equal seeds give equal pixels.
std::vector<uint16_t> upload_pixels(uint32_t w, uint32_t h, uint32_t seed) {
    std::vector<uint16_t> px(size_t(w) * h);
    // The value depends on the position in the array and not on the width, and wraps at 16 bits.
    for (size_t i = 0; i < px.size(); i++) px[i] = uint16_t(seed * 0x9E37u + i * 31u);
    return px;
}

// The source offsets count as well: a piece at the right place in VRAM that refers to the wrong
// pixels of its upload is a mismatch.
bool same_piece(const UploadPiece& a, const UploadPiece& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.src_x == b.src_x && a.src_y == b.src_y;
}

std::string piece_text(const UploadPiece& p) {
    return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.w) + "," +
           std::to_string(p.h) + " src " + std::to_string(p.src_x) + "," + std::to_string(p.src_y) + ")";
}

}  // namespace

TEST(UploadTracker, PixelCrcIsTheCrcOfTheLittleEndianBytes) {
    const uint16_t px[] = {0x0061, 0x0062};
    // The low byte of each pixel goes first, so the expected value does not depend on the byte
    // order of the host.
    const uint8_t bytes[] = {0x61, 0x00, 0x62, 0x00};
    EXPECT_EQ(crc32_pixels(px, 2), crc32(bytes, 4));
    EXPECT_EQ(crc32_pixels(px, 2), 0xF515465Fu);  // zlib.crc32(b"a\0b\0")
    // A null pointer gives 0 even with a count of 2, so the pointer has to be checked before
    // anything is read.
    EXPECT_EQ(crc32_pixels(nullptr, 2), 0u);
    EXPECT_EQ(crc32_pixels(px, 0), 0u);
}

TEST(UploadTracker, EdgeCases) {
    enum Kind { Upload, Write, ShortUpload };
    struct Op {
        Kind kind;
        uint32_t x, y, w, h, seed;
    };
    // Pieces are compared by index, so their order is part of what is expected: top, bottom, left,
    // right after a cut, and left before right, upper before lower after a wrap.
    struct Expect {
        uint64_t id;
        uint32_t seed;  // the upload's pixels; its crc must be theirs
        std::vector<UploadPiece> pieces;
    };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        std::vector<Expect> uploads;
        uint64_t next_id;
    };
    // In the first case 1016 + 16 passes 1024 by 8 and 508 + 16 passes 512 by 12, so the quarters
    // are 8 wide and 4 or 12 high, and their source offsets start at 8 and 4. In the write that
    // wraps both edges, 4 x 6 pixels land at the origin and leave a lower band from row 6 and a
    // right strip from column 4. The wrapped upload's second piece starts at source column 8;
    // losing 4 columns moves it to 12.
    const Case cases[] = {
        {"16x16 at (1016,508) wraps both ways",
         {{Upload, 1016, 508, 16, 16, 1}},
         {{1, 1, {{1016, 508, 8, 4, 0, 0}, {0, 508, 8, 4, 8, 0}, {1016, 0, 8, 12, 0, 4}, {0, 0, 8, 12, 8, 4}}}},
         2},
        {"a write in the middle leaves top, bottom, left, right",
         {{Upload, 0, 0, 64, 64, 1}, {Write, 30, 30, 4, 4, 0}},
         {{1, 1, {{0, 0, 64, 30, 0, 0}, {0, 34, 64, 30, 0, 34}, {0, 30, 30, 4, 0, 30}, {34, 30, 30, 4, 34, 30}}}},
         2},
        {"an exact overwrite removes the upload and its id is not given again",
         {{Upload, 40, 40, 16, 16, 1}, {Write, 40, 40, 16, 16, 0}, {Upload, 0, 0, 8, 8, 2}},
         {{2, 2, {{0, 0, 8, 8, 0, 0}}}},
         3},
        {"writes touching the edges leave the upload alone",
         {{Upload, 100, 100, 16, 16, 1},
          {Write, 84, 100, 16, 16, 0},
          {Write, 116, 100, 4, 16, 0},
          {Write, 100, 84, 16, 16, 0},
          {Write, 100, 116, 16, 4, 0}},
         {{1, 1, {{100, 100, 16, 16, 0, 0}}}},
         2},
        {"identical pixels at two places are two uploads with one crc",
         {{Upload, 0, 0, 16, 16, 7}, {Upload, 512, 256, 16, 16, 7}},
         {{1, 7, {{0, 0, 16, 16, 0, 0}}}, {2, 7, {{512, 256, 16, 16, 0, 0}}}},
         3},
        {"a new upload cuts the older one it covers",
         {{Upload, 0, 0, 32, 32, 1}, {Upload, 16, 0, 32, 32, 2}},
         {{1, 1, {{0, 0, 16, 32, 0, 0}}}, {2, 2, {{16, 0, 32, 32, 0, 0}}}},
         3},
        {"a write wrapping both edges cuts an upload at the origin",
         {{Upload, 0, 0, 16, 16, 1}, {Write, 1020, 510, 8, 8, 0}},
         {{1, 1, {{0, 6, 16, 10, 0, 6}, {4, 0, 12, 6, 4, 0}}}},
         2},
        {"a write cuts a wrapped upload and keeps the source offsets",
         {{Upload, 1016, 0, 16, 8, 1}, {Write, 0, 0, 4, 8, 0}},
         {{1, 1, {{1016, 0, 8, 8, 0, 0}, {4, 0, 4, 8, 12, 0}}}},
         2},
        {"fewer pixels than w x h registers nothing",
         {{ShortUpload, 0, 0, 8, 8, 1}},
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tracker for each case, so ids start at 1 again.
        TrackerHolder h;
        for (const Op& op : c.ops) {
            if (op.kind == Write) {
                tracker_invalidate(h.t, op.x, op.y, op.w, op.h);
                continue;
            }
            const std::vector<uint16_t> px = upload_pixels(op.w, op.h, op.seed);
            // One pixel short of w x h is enough to be refused.
            const size_t n = op.kind == ShortUpload ? px.size() - 1 : px.size();
            // Preset to a non-zero value to show that a refused upload writes 0 to the output.
            uint32_t crc = 0xDEADBEEF;
            const int r = tracker_record_upload(h.t, op.x, op.y, op.w, op.h, px.data(), n, &crc);
            EXPECT_EQ(r, op.kind == ShortUpload ? 0 : 1);
            EXPECT_EQ(crc, op.kind == ShortUpload ? 0u : crc32_pixels(px.data(), px.size()));
        }
        // Shows that a refused upload uses up no id and that a removed one does not give its id
        // back.
        EXPECT_EQ(h.t->next_upload_id, c.next_id);
        ASSERT_EQ(h.t->uploads.size(), c.uploads.size());
        for (size_t i = 0; i < c.uploads.size(); i++) {
            const TrackedUpload& u = h.t->uploads[i];
            const Expect& e = c.uploads[i];
            EXPECT_EQ(u.id, e.id);
            // Rebuilt from the recorded size, not from the pieces: the crc stays that of the whole
            // upload, however much of it has been cut away.
            const std::vector<uint16_t> px = upload_pixels(u.width, u.height, e.seed);
            EXPECT_EQ(u.crc, crc32_pixels(px.data(), px.size())) << "upload " << u.id;
            ASSERT_EQ(u.pieces.size(), e.pieces.size()) << "upload " << u.id;
            for (size_t k = 0; k < e.pieces.size(); k++)
                EXPECT_TRUE(same_piece(u.pieces[k], e.pieces[k]))
                    << "upload " << u.id << " piece " << k << ": " << piece_text(u.pieces[k]) << " expected "
                    << piece_text(e.pieces[k]);
        }
    }
}

TEST(UploadTracker, RefusalsAndSplitLimits) {
    TrackerHolder h;
    // Large enough for each size tried below, so a refusal is due to the dimensions and not to
    // missing pixels.
    const std::vector<uint16_t> px(1024 * 512 + 1);
    struct Case {
        uint32_t w, h;
    };
    for (const Case& c : {Case{0, 4}, Case{4, 0}, Case{1025, 4}, Case{4, 513}}) {
        uint32_t crc = 1;
        EXPECT_EQ(tracker_record_upload(h.t, 0, 0, c.w, c.h, px.data(), px.size(), &crc), 0) << c.w << "x" << c.h;
        EXPECT_EQ(crc, 0u);
        // The splitting helper refuses the same sizes by returning no pieces.
        EXPECT_EQ(split_wrapped_rect(0, 0, c.w, c.h).count, 0u);
    }
    EXPECT_EQ(tracker_record_upload(nullptr, 0, 0, 4, 4, px.data(), px.size(), nullptr), 0);
    EXPECT_EQ(tracker_record_upload(h.t, 0, 0, 4, 4, nullptr, 16, nullptr), 0);
    EXPECT_EQ(tracker_upload_count(h.t), 0u);
    // A whole-VRAM upload at an unreduced position is one piece per wrapped quarter.
    ASSERT_EQ(tracker_record_upload(h.t, 1024 + 10, 512 + 3, 1024, 512, px.data(), px.size(), nullptr), 1);
    const TrackedUpload& u = h.t->uploads[0];
    ASSERT_EQ(u.pieces.size(), 4u);
    EXPECT_TRUE(same_piece(u.pieces[3], UploadPiece{0, 0, 10, 3, 1014, 509}));
    // The four pieces together reach every edge, so the bounds are the whole VRAM and the upload
    // is listed in all cells.
    EXPECT_EQ(u.bounds.w, 1024u);
    EXPECT_EQ(u.bounds.h, 512u);
    EXPECT_EQ(u.cells.size(), size_t(kTrackerCells));
}

TEST(UploadTracker, ClearAndCollect) {
    TrackerHolder h;
    const std::vector<uint16_t> px(64 * 64);
    // A cell is 32 x 32 pixels and a row has 32 cells. The last upload here lies in column 31 and
    // row 15, and 15 * 32 + 31 = 511.
    ASSERT_EQ(tracker_record_upload(h.t, 0, 0, 64, 64, px.data(), px.size(), nullptr), 1);      // cells 0,1,32,33
    ASSERT_EQ(tracker_record_upload(h.t, 40, 0, 8, 8, px.data(), px.size(), nullptr), 1);       // cell 1
    ASSERT_EQ(tracker_record_upload(h.t, 1000, 500, 8, 8, px.data(), px.size(), nullptr), 1);   // cell 511
    std::vector<uint64_t> ids;
    // The lookup goes by cell, not by pixel: the first rectangle does not touch the upload at
    // (1000, 500) but shares cell 511 with it, so id 3 is found. The second finds 1 and 2 in cell
    // 1, and the third finds 1 again.
    const UploadRect rects[] = {{1020, 508, 4, 4}, {33, 1, 2, 2}, {0, 0, 1, 1}};
    tracker_collect_ids(h.t, rects, 3, ids);
    // The ids come back sorted and without repeats, although 3 was met first and 1 twice.
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3}));
    // The vector still holds three ids, so the call has to replace its contents and not add to
    // them.
    tracker_collect_ids(h.t, rects + 2, 1, ids);
    EXPECT_EQ(ids, (std::vector<uint64_t>{1}));
    // Beyond VRAM lies no cell.
    const UploadRect outside{2000, 0, 4, 4};
    tracker_collect_ids(h.t, &outside, 1, ids);
    EXPECT_TRUE(ids.empty());

    tracker_clear_uploads(h.t);
    EXPECT_EQ(tracker_upload_count(h.t), 0u);
    EXPECT_TRUE(h.t->upload_index.empty());
    EXPECT_EQ(h.t->bounds.w, 0u);
    for (const auto& cell : h.t->cells) EXPECT_TRUE(cell.empty());
    // Clearing keeps the counter, so an id held from before the clear cannot come to mean a newer
    // upload.
    EXPECT_EQ(h.t->next_upload_id, 4u);
    ASSERT_EQ(tracker_record_upload(h.t, 0, 0, 8, 8, px.data(), px.size(), nullptr), 1);
    EXPECT_EQ(h.t->uploads[0].id, 4u);
    // Stopping a loader that never started is fine; so is a null tracker.
    tracker_destroy(nullptr);
    EXPECT_EQ(h.t->image_bytes_max, 0x4000000u);
}

// 10,000 random uploads and writes, many of them wrapping at the VRAM edges, against a model
// that records for every VRAM pixel which upload owns it and which of its pixels it holds.
TEST(UploadTracker, MatchesPixelOwnershipModel) {
    // An id of 0 means that no upload owns the pixel, which works because ids start at 1.
    struct Owner {
        uint64_t id = 0;
        uint32_t sx = 0, sy = 0;
    };
    std::vector<Owner> owner(1024 * 512);
    std::vector<uint32_t> stamp(1024 * 512, 0);
    // Pixels still owned, by upload id. An upload is expected to disappear from the tracker in the
    // step where its count reaches 0.
    std::unordered_map<uint64_t, uint64_t> owned;
    // The contents stay zero, because ownership is judged by position and source offset and not by
    // pixel values.
    std::vector<uint16_t> px(1024 * 512);
    // A fixed seed repeats the same sequence, so the step named in a failure can be reached again.
    std::mt19937 rng(12345);
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    auto coord = [&](uint32_t size) {
        // Half the rectangles start near the far edge so that they wrap.
        return pick(0, 1) ? pick(0, size - 1) : pick(size - 48, size - 1);
    };
    // Whole-VRAM sizes only for writes, which keeps the pixels to check per step modest.
    auto extent = [&](uint32_t limit, bool upload) {
        // Out of 100, about 2 writes may take any size up to the limit, the rest below 10 go up to
        // 160 and the others up to 40. Uploads drawn below 2 fall into the 160 range.
        const uint32_t r = pick(0, 99);
        if (r < 2 && !upload) return pick(1, limit);
        if (r < 10) return pick(1, 160);
        return pick(1, 40);
    };

    TrackerHolder h;
    uint64_t next_id = 1;
    uint32_t step_stamp = 0;
    std::unordered_map<uint64_t, std::vector<UploadPiece>> prev_pieces;
    std::vector<std::vector<uint64_t>> expect_cells(kTrackerCells);
    for (int step = 0; step < 10000; step++) {
        const bool upload = pick(0, 99) < 45;
        const uint32_t x = coord(1024), y = coord(512), w = extent(1024, upload), hgt = extent(512, upload);
        uint64_t id = 0;
        if (upload) {
            ASSERT_EQ(tracker_record_upload(h.t, x, y, w, hgt, px.data(), size_t(w) * hgt, nullptr), 1);
            // The model counts ids on its own; the comparison of live and tracked ids below would
            // expose any id skipped or given twice.
            id = next_id++;
        } else {
            tracker_invalidate(h.t, x, y, w, hgt);
        }
        std::unordered_set<uint64_t> touched;  // uploads whose pixels this step changes
        if (id) touched.insert(id);
        for (uint32_t j = 0; j < hgt; j++) {
            for (uint32_t i = 0; i < w; i++) {
                // The masks wrap the position as the tracker must, since 512 and 1024 are powers
                // of two.
                Owner& o = owner[((y + j) & 511) * 1024 + ((x + i) & 1023)];
                // The previous owner is noted before it is overwritten, because its remaining
                // pixels have to be checked again.
                if (o.id) touched.insert(o.id);
                if (o.id && --owned[o.id] == 0) {
                    owned.erase(o.id);
                    // Forgets the old pieces together with the count, so the map holds no uploads
                    // that are gone.
                    prev_pieces.erase(o.id);
                }
                // For a plain write the id is 0, which leaves the pixel without an owner.
                o = Owner{id, i, j};
                if (id) owned[id]++;
            }
        }

        SCOPED_TRACE("step " + std::to_string(step));
        const UploadTracker& t = *h.t;
        // The tracked uploads are exactly those that still own pixels, oldest first.
        std::vector<uint64_t> live;
        for (const auto& kv : owned) live.push_back(kv.first);
        std::sort(live.begin(), live.end());
        std::vector<uint64_t> tracked;
        for (const TrackedUpload& u : t.uploads) tracked.push_back(u.id);
        // Ids grow with age, so the sorted list of survivors is also the order in which the
        // tracker must keep its uploads.
        ASSERT_EQ(tracked, live);

        // Raising the number marks all pixels as unseen without clearing half a million stamps. It
        // is raised before use, since the stamps start at 0.
        step_stamp++;
        UploadRect all;
        for (std::vector<uint64_t>& cell : expect_cells) cell.clear();
        for (const TrackedUpload& u : t.uploads) {
            // An upload whose pixels the step left alone and whose pieces did not change was
            // checked pixel by pixel before; every other one is checked again now.
            std::vector<UploadPiece>& before = prev_pieces[u.id];
            // An upload seen for the first time has an empty list of old pieces, so it is always
            // checked. The comparison must be done before the old list is replaced.
            const bool recheck = touched.count(u.id) ||
                                 !std::equal(u.pieces.begin(), u.pieces.end(), before.begin(), before.end(), same_piece);
            before = u.pieces;
            uint64_t area = 0;
            // The minimum starts at the far edge and the maximum at 0, so the first piece sets all
            // four.
            uint32_t bx0 = 1024, by0 = 512, bx1 = 0, by1 = 0;
            for (const UploadPiece& p : u.pieces) {
                // A piece may touch an edge but not cross it; wrapped uploads must already be
                // stored in parts.
                ASSERT_TRUE(p.w > 0 && p.h > 0 && p.x + p.w <= 1024 && p.y + p.h <= 512) << piece_text(p);
                area += uint64_t(p.w) * p.h;
                bx0 = std::min(bx0, p.x), by0 = std::min(by0, p.y);
                bx1 = std::max(bx1, p.x + p.w), by1 = std::max(by1, p.y + p.h);
                if (!recheck) continue;
                // Plain tests in the pixel loop; an assertion per pixel would dominate the run.
                for (uint32_t j = 0; j < p.h; j++) {
                    for (uint32_t i = 0; i < p.w; i++) {
                        const size_t at = size_t(p.y + j) * 1024 + p.x + i;
                        const Owner& o = owner[at];
                        // The stamp detects a pixel claimed twice in this step, by this upload or
                        // another. The offsets detect a piece that was cut without moving its
                        // source origin.
                        if (stamp[at] == step_stamp || o.id != u.id || o.sx != p.src_x + i || o.sy != p.src_y + j)
                            FAIL() << "upload " << u.id << " piece " << piece_text(p) << " at " << p.x + i << ","
                                   << p.y + j << (stamp[at] == step_stamp ? ": pieces overlap" : ": wrong owner");
                        stamp[at] = step_stamp;
                    }
                }
            }
            // With no overlap and the right owner at each pixel, equal area means that the pieces
            // cover the owned pixels completely and leave none out.
            ASSERT_EQ(area, owned[u.id]) << "upload " << u.id;
            // The bounds must be tight, so they have to shrink when a cut removes the outermost
            // pixels.
            ASSERT_TRUE(u.bounds.x == bx0 && u.bounds.y == by0 && u.bounds.w == bx1 - bx0 && u.bounds.h == by1 - by0)
                << "bounds of upload " << u.id;
            // Listed in exactly the cells its bounds cover, and indexed.
            std::vector<uint16_t> cells;
            // The far edges are exclusive, hence the minus one: bounds ending at x 64 reach cell
            // column 1, not column 2. The list runs row by row, and the comparison below depends
            // on that order.
            for (uint32_t r = by0 / 32; r <= (by1 - 1) / 32; r++)
                for (uint32_t c = bx0 / 32; c <= (bx1 - 1) / 32; c++) {
                    cells.push_back(uint16_t(tracker_cell_index(c, r)));
                    expect_cells[tracker_cell_index(c, r)].push_back(u.id);
                }
            ASSERT_EQ(u.cells, cells) << "cells of upload " << u.id;
            auto it = t.upload_index.find(u.id);
            // The index must lead to the very element in the list, so any change that moves
            // uploads in memory has to refresh it.
            ASSERT_TRUE(it != t.upload_index.end() && it->second == &u) << "index of upload " << u.id;
            if (all.w == 0) all = u.bounds;
            else {
                // The new origin is kept apart until the sizes are worked out, because these still
                // need the old x and y.
                const uint32_t x0 = std::min(all.x, u.bounds.x), y0 = std::min(all.y, u.bounds.y);
                all.w = std::max(all.x + all.w, u.bounds.x + u.bounds.w) - x0;
                all.h = std::max(all.y + all.h, u.bounds.y + u.bounds.h) - y0;
                all.x = x0, all.y = y0;
            }
        }
        // Each upload was found in the index above, so equal sizes rule out leftover entries for
        // removed ones.
        ASSERT_EQ(t.upload_index.size(), t.uploads.size());
        for (uint32_t c = 0; c < kTrackerCells; c++) {
            // Sorts a copy, because the order of ids within a cell is not part of the contract; a
            // missing, repeated or stale id still shows.
            std::vector<uint64_t> got = t.cells[c];
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, expect_cells[c]) << "cell " << c;
        }
        // With no uploads left the union stays at its initial value, so the tracker's own bounds
        // have to return to that too.
        ASSERT_TRUE(t.bounds.x == all.x && t.bounds.y == all.y && t.bounds.w == all.w && t.bounds.h == all.h)
            << "tracker bounds " << t.bounds.x << "," << t.bounds.y << "," << t.bounds.w << "," << t.bounds.h;
    }
}
