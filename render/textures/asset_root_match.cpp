// Asset-root match of a sampled region against the tracked uploads.
#include "render/textures/asset_root_match.h"

#include <vector>

#include "render/textures/asset_root.h"

namespace {

// Finds the one tracked upload that covers everything a draw samples and has an image for its
// palette. The texel range is split into spans where it wraps around the page, turned into
// rectangles of VRAM words and split again at the VRAM edges. Uploads collected for those
// rectangles are then tested by image key and by coverage, and a second success makes the result
// ambiguous. asset_root_match_region only unpacks plain values into a SampledRegion and passes
// them to asset_root_match_sample. The scratch lists are reused by each lookup on a thread.
struct Span {
    uint32_t lo, hi;
};

// At most two spans on each axis, each split into at most four pieces at the VRAM edges.
constexpr size_t kMaxSampleRects = 2 * 2 * 4;

// Working lists of the lookups, kept between calls so that a draw allocates nothing once they
// have grown: lookups run on the drawing thread, one at a time.
struct MatchScratch {
    std::vector<uint64_t> ids;
    std::vector<UploadPiece> open, next;
};
thread_local MatchScratch scratch;

// The inclusive texel span, or its two halves when it wraps around the page.
uint32_t texel_spans(uint32_t lo, uint32_t hi, Span out[2]) {
    if (hi >= lo) {
        out[0] = Span{lo, hi};
        return 1;
    }
    // A range from 250 to 5 becomes 250..255 and 0..5.
    out[0] = Span{lo, 255};
    out[1] = Span{0, hi};
    return 2;
}

// True when the pieces leave nothing of the rectangle uncovered.
bool pieces_cover(const std::vector<UploadPiece>& pieces, const UploadPiece& rect, std::vector<UploadPiece>& open,
                  std::vector<UploadPiece>& next) {
    // Starts with the whole rectangle and lets each piece cut away its share, so pieces may cover
    // it jointly: two adjoining pieces 32 words wide cover a rectangle of 64.
    open.assign(1, rect);
    for (const UploadPiece& p : pieces) {
        next.clear();
        for (const UploadPiece& r : open) piece_subtract(r, p, next);
        open.swap(next);
        if (open.empty()) return true;
    }
    return false;
}

}  // namespace

int asset_root_match_sample(const UploadTracker* t, const SampledRegion* region, AssetMatch* out) {
    if (out) *out = AssetMatch{};
    if (!t || !region || region->mode > 2 || !region->vram || region->vram_pixels < kSampledVramPixels) return -1;
    const SampledRegion& r = *region;
    // Texels per word as a shift: 4 in mode 0, 2 in mode 1, 1 in mode 2. The mode check above
    // keeps the subtraction from going below zero.
    const uint32_t s = 2u - r.mode;

    Span us[2], vs[2];
    const uint32_t nu = texel_spans(r.u_min, r.u_max, us), nv = texel_spans(r.v_min, r.v_max, vs);
    UploadPiece rects[kMaxSampleRects];
    size_t rect_count = 0;
    for (uint32_t j = 0; j < nv; j++) {
        for (uint32_t i = 0; i < nu; i++) {
            const uint32_t x = r.page_x + (us[i].lo >> s);
            // Both ends are shifted before subtracting, so partly used words count in full. In
            // mode 0, texels 5..12 lie in words 1..3 and give a width of 3.
            const uint32_t w = (us[i].hi >> s) - (us[i].lo >> s) + 1;
            const WrappedPieces split = split_wrapped_rect(x, r.page_y + vs[j].lo, w, vs[j].hi - vs[j].lo + 1);
            for (uint32_t k = 0; k < split.count; k++) rects[rect_count++] = split.piece[k];
        }
    }
    if (rect_count == 0) return -1;

    const uint32_t palette_crc = palette_crc32(r.vram, r.vram_pixels, r.clut_x, r.clut_y, r.mode);

    UploadRect areas[kMaxSampleRects];
    for (size_t k = 0; k < rect_count; k++) areas[k] = UploadRect{rects[k].x, rects[k].y, rects[k].w, rects[k].h};
    std::vector<uint64_t>& ids = scratch.ids;
    // The ids are only candidates, and each is checked below. An upload listed twice would be
    // taken for a second match.
    tracker_collect_ids(t, areas, rect_count, ids);

    const TrackedUpload* match = nullptr;
    const ReplacementFile* file = nullptr;
    for (uint64_t id : ids) {
        auto up = t->upload_index.find(id);
        if (up == t->upload_index.end()) continue;
        const TrackedUpload& u = *up->second;
        // Tested before coverage, so an upload without an image for this palette cannot make the
        // match ambiguous. In mode 2 the palette half is 0.
        auto img = t->images.find((uint64_t(u.crc) << 32) | palette_crc);
        if (img == t->images.end()) continue;
        bool covered = !u.pieces.empty();
        for (size_t k = 0; covered && k < rect_count; k++)
            covered = pieces_cover(u.pieces, rects[k], scratch.open, scratch.next);
        if (!covered) continue;
        // Two covering uploads conflict even if they lead to the same image; out is still zeroed
        // at this point.
        if (img->second.ambiguous || match) return 2;
        match = &u;
        file = &img->second;
    }
    if (!match) return 0;
    if (out) {
        out->upload_crc = file->upload_crc;
        out->palette_crc = file->palette_crc;
        out->image_path = file->image_path.c_str();
        out->ini_path = file->ini_path.c_str();
        out->upload_id = match->id;
        out->upload_width = match->width;
        out->upload_height = match->height;
        const uint32_t wx = ((uint32_t(r.u_min) >> s) + r.page_x) & 0x3FF;
        const uint32_t wy = (uint32_t(r.v_min) + r.page_y) & 0x1FF;
        for (const UploadPiece& p : match->pieces) {
            if (wx >= p.x && wx < p.x + p.w && wy >= p.y && wy < p.y + p.h) {
                // Moves from VRAM to upload coordinates through the piece's source offset: word
                // 110 in a piece at x 100 with src_x 8 is upload column 18.
                out->x_in_upload = uint16_t(wx + p.src_x - p.x);
                out->y_in_upload = uint16_t(wy + p.src_y - p.y);
                break;
            }
        }
    }
    return 1;
}

int asset_root_match_region(const UploadTracker* t, uint32_t texpage, uint32_t clut_x, uint32_t clut_y, uint32_t u_min,
                            uint32_t u_max, uint32_t v_min, uint32_t v_max, const uint16_t* vram, uint32_t vram_pixels,
                            AssetMatch* out) {
    if (out) *out = AssetMatch{};
    const uint32_t mode = (texpage >> 7) & 3;
    // Texel coordinates of a page are 0..255; anything larger names no texel.
    if (mode == 3 || u_min > 255 || u_max > 255 || v_min > 255 || v_max > 255) return -1;
    SampledRegion r;
    r.page_x = uint16_t((texpage & 0xF) * 64);
    r.page_y = uint16_t(((texpage >> 4) & 1) * 256);
    r.mode = uint8_t(mode);
    r.u_min = uint8_t(u_min);
    r.u_max = uint8_t(u_max);
    r.v_min = uint8_t(v_min);
    r.v_max = uint8_t(v_max);
    // Cutting to 16 bits does no harm, as palette_crc32 uses only the low 10 bits of the column
    // and 9 of the line.
    r.clut_x = uint16_t(clut_x);
    r.clut_y = uint16_t(clut_y);
    r.vram = vram;
    r.vram_pixels = vram_pixels;
    return asset_root_match_sample(t, &r, out);
}
