// Replacement lookup for textured draws: folds the sampled texels through the texture window,
// offers them to the dump capture, then finds the replacement image of the session's mode.
#include "render/textures/texpack_gl_lookup.h"

#include <new>

#include "render/textures/asset_image_cache.h"
#include "render/textures/asset_root_match.h"
#include "render/textures/pack_image_cache.h"
#include "render/textures/composition.h"
#include "render/textures/page_candidates.h"
#include "render/textures/sample_capture.h"
#include "render/textures/texpack_session.h"

namespace {

// What one successful lookup holds until the renderer releases it.
struct ReplacementHold {
    // At most one of these three members is filled per lookup, and the lookup's pixels point into
    // it, so the hold must outlive their use. A GL cache hit fills none.
    ImageRef asset_image;
    ImageRef pack_image;
    std::shared_ptr<Composition> composition;
};

// Accepts null. Both image references are released whether or not they were filled, so the two
// release functions must cope with an untouched ImageRef.
void release_hold(ReplacementHold* hold) {
    if (hold == nullptr) return;
    asset_image_ref_release(hold->asset_image);
    texpack_image_ref_release(hold->pack_image);
    hold->composition.reset();
    delete hold;
}

// Smallest and largest value of first..last after the window's mask and offset (in 8-texel units).
void fold_axis(int32_t first, int32_t last, uint32_t mask, uint32_t offset, uint8_t* lo, uint8_t* hi) {
    uint32_t mn = 255, mx = 0;
    // The window replaces the masked bits with those of the offset: mask 1 and offset 1 turn texel
    // 3 into 11.
    const uint32_t clear = ~(mask * 8), set = (offset & mask) * 8;
    // Folding only the two ends would not do, because the range can wrap inside the window. With
    // mask 1 and offset 0, texels 6..9 become 6, 7, 0, 1: the bounds are 0 and 7, while the ends
    // alone give 6 and 1.
    for (int32_t u = first; u <= last; u++) {
        const uint32_t f = (uint32_t(u) & clear) | set;
        mn = f < mn ? f : mn;
        mx = f > mx ? f : mx;
    }
    *lo = uint8_t(mn);
    *hi = uint8_t(mx);
}

// Steps 3 to 6: the region and the dump capture. False when the draw is refused.
bool sample_region(TexturePackSession* s, uint32_t texpage, uint32_t clut_x, uint32_t clut_y, const TexelRect* rect,
                   uint32_t window, int semi_transparent, SampledRegion* region) {
    // Refusing mode 3 here keeps it out of every later shift and table that depends on the mode.
    if (g_texpack_vram == nullptr || rect == nullptr || ((texpage >> 7) & 3) == 3) return false;
    if (rect->u0 < 0 || rect->v0 < 0 || rect->u1 > 255 || rect->v1 > 255 || rect->u1 < rect->u0 || rect->v1 < rect->v0)
        return false;
    // The window word packs four 5-bit fields: u mask, v mask, u offset and v offset, from the
    // lowest bit up.
    fold_axis(rect->u0, rect->u1, window & 0x1F, (window >> 10) & 0x1F, &region->u_min, &region->u_max);
    fold_axis(rect->v0, rect->v1, (window >> 5) & 0x1F, (window >> 15) & 0x1F, &region->v_min, &region->v_max);
    region->page_x = uint16_t((texpage & 0xF) * 64);
    region->page_y = uint16_t(((texpage >> 4) & 1) * 256);
    region->mode = uint8_t((texpage >> 7) & 3);
    region->clut_x = uint16_t(clut_x);
    region->clut_y = uint16_t(clut_y);
    region->vram = g_texpack_vram;
    region->vram_pixels = kSampledVramPixels;
    // A capture failure does not refuse the draw. It sets dump_failed, which stops later captures,
    // and the replacement lookup goes on.
    if (s->dumps_on == 1 && s->dump_failed == 0 && !g_texpack_replay) {
        char msg[256] = "";
        const int r = texpack_capture_sample(s->pack, region, semi_transparent, msg, sizeof msg);
        if (r == 1) {
            s->stats.dumped_textures++;
        } else if (r < 0) {
            s->dump_failed = 1;
            // Copying the message may itself run out of memory; the text is then lost, but the
            // flag above already stands.
            try {
                s->last_error = msg;
            } catch (...) {
            }
        }
    }
    return true;
}

bool asset_root_lookup(TexturePackSession* s, const SampledRegion& region, ReplacementHold* hold, TexpackLookup* out) {
    AssetMatch m;
    if (asset_root_match_sample(s->tracker, &region, &m) != 1) return false;
    // Counted before the image is fetched, so matched_draws can exceed ready_draws while images
    // are unavailable.
    s->stats.matched_draws++;
    asset_root_request_image(s->tracker, m.upload_crc, m.palette_crc);
    if (asset_root_fetch_image(s->tracker, m.upload_crc, m.palette_crc, hold->asset_image) != 1) return false;
    // Texels per VRAM pixel: 4, 2 or 1. It converts the upload's width and offset from VRAM pixels
    // to texels.
    const int32_t per_word = 4 >> region.mode;
    out->native_w = per_word * m.upload_width;
    out->native_h = m.upload_height;
    // The page u of the upload's left edge. In mode 0, u_min 10 rounds down to 8, the start of its
    // VRAM pixel, and x_in_upload 1 takes off 4, giving 4. The result is negative when the upload
    // starts left of the page.
    out->source_x = int32_t(region.u_min / per_word * per_word) - per_word * int32_t(m.x_in_upload);
    out->source_y = int32_t(region.v_min) - int32_t(m.y_in_upload);
    out->pixels = hold->asset_image.pixels;
    out->width = int32_t(hold->asset_image.width);
    out->height = int32_t(hold->asset_image.height);
    out->stride = int32_t(hold->asset_image.stride);
    out->key = uint64_t(m.upload_crc) << 32 | m.palette_crc;
    out->mode = 1;
    return true;
}

// Pack mode: one covering candidate is served from the GL cache or the pack's image cache;
// anything else is composed over the sampled rectangle.
bool pack_lookup(TexturePackSession* s, const SampledRegion& region, int semi_transparent, bool gl_probe,
                 ReplacementHold* hold, TexpackLookup* out) {
    ReplacementCandidate list[kCandidatesMax];
    uint64_t count = 0;
    // An ambiguous candidate (2) or an error (-1) ends the lookup just as no candidate does.
    if (texpack_page_candidates(s->pack, &region, semi_transparent, list, kCandidatesMax, &count) != 1 || count == 0)
        return false;
    s->stats.matched_draws++;
    const ReplacementCandidate& c = list[0];
    // u_max and v_max are inclusive, so the clip's end must lie beyond them: a clip at 0 of width
    // 64 covers u_max 63 but not 64.
    if (count == 1 && c.clip_u <= region.u_min && c.clip_v <= region.v_min && c.clip_u + c.clip_w > region.u_max &&
        c.clip_v + c.clip_h > region.v_max) {
        int w = 0, h = 0;
        // On a hit the renderer already has the texture, so only its size is returned: no pixels
        // are set and no image is held.
        if (gl_probe && g_texpack_renderer.gl_lookup != nullptr &&
            g_texpack_renderer.gl_lookup(c.entry, texpack_generation, &w, &h)) {
            out->width = w, out->height = h, out->stride = w * 4;
        } else {
            texpack_request_image(s->pack, c.entry);
            if (texpack_fetch_image(s->pack, c.entry, hold->pack_image) != 1) return false;
            out->pixels = hold->pack_image.pixels;
            out->width = int32_t(hold->pack_image.width);
            out->height = int32_t(hold->pack_image.height);
            out->stride = int32_t(hold->pack_image.stride);
        }
        out->source_x = c.origin_u, out->source_y = c.origin_v;
        out->native_w = c.cover_w, out->native_h = c.cover_h;
        out->key = c.entry;
        // The mode tells the caller where the image came from: 1 asset root, 2 or 3 a single pack
        // entry (3 when semi-transparent), 4 a composition.
        out->mode = c.semi_transparent ? 3 : 2;
        return true;
    }
    SampleKey key;
    uint16_t palette[256];
    texpack_composition_key(region, list, size_t(count), key, palette);
    // One bit per candidate: 3 candidates give binary 111. A count of 64 is handled apart because
    // shifting a 64-bit value by 64 is undefined.
    const uint64_t all = count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    std::shared_ptr<Composition> comp = texpack_find_composition(key, all);
    if (!comp) {
        ImageRef images[kCandidatesMax];
        bool any = false;
        for (uint64_t i = 0; i < count; i++) {
            texpack_request_image(s->pack, list[i].entry);
            // The |= does not short-circuit, so every image is requested and fetched. One
            // available image is enough to compose.
            any |= texpack_fetch_image(s->pack, list[i].entry, images[i]) == 1;
        }
        // Exceptions are caught here rather than left to resolve_sample, so that the loop below
        // still releases every image reference.
        try {
            if (any) comp = texpack_compose(region, list, images, size_t(count), std::move(key), palette);
        } catch (...) {
            comp.reset();
        }
        for (uint64_t i = 0; i < count; i++) texpack_image_ref_release(images[i]);
    }
    if (!comp) return false;
    // Shared ownership keeps the pixels alive for the renderer even if the composition is dropped
    // elsewhere.
    hold->composition = comp;
    out->pixels = comp->rgba.data();
    out->width = int32_t(comp->width), out->height = int32_t(comp->height), out->stride = int32_t(comp->width) * 4;
    out->key = comp->id;
    // A composition covers just the sampled rectangle, so its origin is the region's corner and
    // its native size the inclusive span: u 8..15 is 8 wide.
    out->source_x = region.u_min, out->source_y = region.v_min;
    out->native_w = int32_t(region.u_max) - region.u_min + 1, out->native_h = int32_t(region.v_max) - region.v_min + 1;
    out->mode = 4;
    return true;
}

// Common path of both lookups. Sampling runs before the replacements_on test so that a session
// that only dumps still captures its draws. On success the hold passes to the caller through
// out->owner and must be given back with texpack_release_lookup.
int resolve_sample(uint32_t texpage, uint32_t clut_x, uint32_t clut_y, const TexelRect* rect, uint32_t window,
                   int semi_transparent, TexpackLookup* out, bool gl_probe) {
    if (out == nullptr) return 0;
    *out = TexpackLookup{};
    TexturePackSession* s = g_texpack_session;
    if (s == nullptr) return 0;
    s->stats.draw_queries++;
    SampledRegion region;
    if (!sample_region(s, texpage, clut_x, clut_y, rect, window, semi_transparent, &region)) return 0;
    if (s->replacements_on != 1) return 0;
    ReplacementHold* hold = new (std::nothrow) ReplacementHold();
    if (hold == nullptr) return 0;
    bool found = false;
    try {
        found = s->tracker != nullptr ? asset_root_lookup(s, region, hold, out)
                                      : pack_lookup(s, region, semi_transparent, gl_probe, hold, out);
    } catch (...) {
        found = false;
    }
    // The mode's lookup may have filled part of the hold or of out before failing, so both are
    // discarded.
    if (!found) {
        release_hold(hold);
        *out = TexpackLookup{};
        return 0;
    }
    out->generation = texpack_generation;
    out->owner = hold;
    s->stats.ready_draws++;
    return 1;
}

}  // namespace

// May succeed without pixels when the GL cache already holds the entry; the caller then has to use
// the cached texture.
int texpack_find_replacement(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const TexelRect& rect,
                             uint32_t window, int semi_transparent, TexpackLookup* out) {
    return resolve_sample(texpage, clut_x, clut_y, &rect, window, semi_transparent, out, true);
}

// Skips the GL cache probe, so a successful single-entry lookup brings its pixels along.
int texpack_find_replacement_no_gl(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const TexelRect& rect,
                                   uint32_t window, int semi_transparent, TexpackLookup* out) {
    return resolve_sample(texpage, clut_x, clut_y, &rect, window, semi_transparent, out, false);
}

// Ends the life of the lookup's pixels. Resetting the record afterwards keeps no pointer into the
// deleted hold.
void texpack_release_lookup(TexpackLookup* lookup) {
    if (lookup == nullptr) return;
    release_hold(static_cast<ReplacementHold*>(lookup->owner));
    *lookup = TexpackLookup{};
}

// Runs only the capture half of a lookup, with no replacement search and nothing to release. The
// early tests keep draw_queries from counting draws that cannot be captured.
void texpack_note_sampled_region(uint32_t texpage, uint32_t clut_x, uint32_t clut_y, const TexelRect* rect,
                                 uint32_t window, int semi_transparent) {
    TexturePackSession* s = g_texpack_session;
    if (s == nullptr || s->dumps_on != 1 || s->dump_failed != 0) return;
    if (g_texpack_vram == nullptr || rect == nullptr || ((texpage >> 7) & 3) == 3) return;
    s->stats.draw_queries++;
    SampledRegion region;
    sample_region(s, texpage, clut_x, clut_y, rect, window, semi_transparent, &region);
}

void texpack_count_gl_texture() {
    if (g_texpack_session) g_texpack_session->stats.applied_draws++;
}

// Nonzero counts an eviction, zero an upload.
void texpack_count_gl_cache_event(int eviction) {
    if (TexturePackSession* s = g_texpack_session) (eviction ? s->stats.gl_evictions : s->stats.gl_uploads)++;
}
