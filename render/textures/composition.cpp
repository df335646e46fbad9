// Composition building and its cache. Only the drawing thread touches it.
#include "render/textures/composition.h"

#include <algorithm>
#include <cmath>

#include "render/textures/texhash.h"
#include "render/textures/texture_pack.h"

namespace {

// Builds an RGBA picture of a sampled region with replacement images laid over the original
// texels, and keeps recent results in the session. The caller first builds a key and a palette
// from the region and its candidates, may look for a finished picture, and otherwise passes the
// same key and palette to texpack_compose. That function looks again with the mask of images
// present, makes room by dropping the least recently used pictures, draws the original texels and
// then the images in candidate order. Key and drawing must stay in step, or a cached picture would
// be returned for different input.
uint64_t g_composition_serial = 0;

// Scales a 5-bit channel to 0..255 in fixed point with rounding: 0 gives 0, 16 gives 132 and 31
// gives 255.
uint8_t widen_round(uint32_t k) { return uint8_t((k * 4312815 + 253695) >> 19); }

std::shared_ptr<Composition> find(TexturePackSession* s, const SampleKey& key, uint64_t mask) {
    // The mask is compared besides the key, so a picture built while an image was still absent is
    // not reused once that image is there.
    for (const auto& c : s->compositions)
        if (c->present_mask == mask && c->key.size() == key.size() && c->key == key) {
            s->stats.composition_hits++;
            c->last_use = ++s->composition_clock;
            return c;
        }
    return nullptr;
}

// Alpha class of a replacement texel: 0 transparent, 128 or 255.
int alpha_class(const uint8_t* p, bool st) {
    if (st) {
        // With st set, a zero alpha alone does not hide a texel: (10,0,0,0) is class 128, while
        // (0,0,0,255) is class 0 because opaque black counts as transparent.
        if (p[3] == 0 && p[0] == 0 && p[1] == 0 && p[2] == 0) return 0;
        if (p[3] > 242) return (p[0] | p[1] | p[2]) ? 255 : 0;
        return 128;
    }
    return p[3] < 128 ? 0 : 255;
}

}  // namespace

void texpack_composition_key(const SampledRegion& r, const ReplacementCandidate* cand, size_t count, SampleKey& key,
                             uint16_t palette[256]) {
    std::fill(palette, palette + 256, 0);
    const uint32_t n = r.mode == 0 ? 16 : r.mode == 1 ? 256 : 0;
    for (uint32_t i = 0; i < n && r.vram != nullptr; i++)
        palette[i] = r.vram[size_t(r.clut_y & 0x1FF) * 1024 + ((r.clut_x + i) & 0x3FF)];
    const uint32_t s = 2u - r.mode;
    key.clear();
    // Five fixed values and ten for each candidate.
    key.reserve(5 + count * 10);
    key.push_back(uint64_t(r.mode) << 32 | r.page_x | uint64_t(r.page_y) << 16);
    key.push_back(uint64_t(r.u_min) | uint64_t(r.v_min) << 8 | uint64_t(r.u_max) << 16 | uint64_t(r.v_max) << 24);
    // The texel words themselves are hashed, so new VRAM contents under the same coordinates give
    // a different key.
    key.push_back(texhash_vram_rect(r.vram, r.vram_pixels, r.page_x + (uint32_t(r.u_min) >> s), r.page_y + r.v_min,
                                    (uint32_t(r.u_max) >> s) - (uint32_t(r.u_min) >> s) + 1,
                                    uint32_t(r.v_max) - r.v_min + 1));
    key.push_back(texhash_halfwords(palette, n));
    // The filter setting changes the drawn pixels and therefore belongs in the key.
    key.push_back(g_texpack_session && texpack_linear_filter(g_texpack_session->pack) ? 1 : 0);
    for (size_t i = 0; i < count; i++) {
        // Every candidate field that texpack_compose reads is included. A field it newly uses must
        // be added here as well.
        const ReplacementCandidate& c = cand[i];
        for (uint64_t v : {c.entry, uint64_t(uint32_t(c.origin_u)), uint64_t(uint32_t(c.origin_v)), uint64_t(c.cover_w),
                           uint64_t(c.cover_h), uint64_t(uint32_t(c.clip_u)), uint64_t(uint32_t(c.clip_v)),
                           uint64_t(c.clip_w), uint64_t(c.clip_h), uint64_t(c.semi_transparent)})
            key.push_back(v);
    }
}

std::shared_ptr<Composition> texpack_find_composition(const SampleKey& key, uint64_t mask) {
    return g_texpack_session ? find(g_texpack_session, key, mask) : nullptr;
}

std::shared_ptr<Composition> texpack_compose(const SampledRegion& r, const ReplacementCandidate* cand,
                                             const ImageRef* images, size_t count, SampleKey&& key,
                                             const uint16_t palette[256]) {
    TexturePackSession* session = g_texpack_session;
    if (session == nullptr || r.vram == nullptr || r.vram_pixels < kSampledVramPixels) return nullptr;
    const uint32_t s = 2u - r.mode;
    // Drawing below indexes VRAM without wrapping, so a region that crosses the right or bottom
    // edge is refused.
    if (r.page_x + (uint32_t(r.u_max) >> s) > 1023 || r.page_y + uint32_t(r.v_max) > 511) return nullptr;
    double sx = 1.0, sy = 1.0;
    uint64_t mask = 0;
    // The mask has one bit per candidate, so candidates after the first 64 are ignored here and in
    // the drawing loop.
    for (size_t i = 0; i < count && i < 64; i++) {
        if (images[i].pixels == nullptr) continue;
        mask |= uint64_t(1) << i;
        // The sharpest image sets the scale for the whole picture, never below 1. An image 128
        // pixels wide covering 32 texels asks for 4, which makes a region of 64 texels 256 pixels
        // wide.
        sx = std::max(sx, double(images[i].width) / cand[i].cover_w);
        sy = std::max(sy, double(images[i].height) / cand[i].cover_h);
    }
    if (auto hit = find(session, key, mask)) return hit;
    const uint32_t W = uint32_t(r.u_max) - r.u_min + 1, H = uint32_t(r.v_max) - r.v_min + 1;
    const double wd = std::ceil(sx * W), hd = std::ceil(sy * H);
    // Compared as doubles, before the conversion to integers, so a huge scale cannot overflow. The
    // byte test also ensures that the picture fits once the cache is empty.
    if (wd > 8192 || hd > 8192 || wd * hd * 4 > double(kCompositionBytesMax)) return nullptr;
    const uint32_t width = uint32_t(wd), height = uint32_t(hd);
    const uint64_t bytes = uint64_t(width) * height * 4;
    auto& cache = session->compositions;
    while (!cache.empty() && (cache.size() > kCompositionsMax - 1 || session->composition_bytes + bytes > kCompositionBytesMax)) {
        auto oldest = std::min_element(cache.begin(), cache.end(),
                                       [](const auto& a, const auto& b) { return a->last_use < b->last_use; });
        // Subtracts what was added on insertion, so rgba must keep its size while it is cached.
        // Users holding the shared pointer keep an evicted picture alive.
        session->composition_bytes -= (*oldest)->rgba.size();
        cache.erase(oldest);
    }
    auto c = std::make_shared<Composition>();
    c->key = std::move(key);
    c->width = width, c->height = height, c->present_mask = mask;
    c->rgba.assign(bytes, 0);
    session->stats.composition_builds++;
    session->stats.composition_pixels += uint64_t(width) * height;

    for (uint32_t y = 0; y < height; y++) {
        // Picks the texel under the centre of the output pixel. With H 64 and height 256, rows 0
        // to 3 show texel row 0 and row 4 shows row 1.
        const uint32_t v = r.v_min + uint32_t((uint64_t(2 * y + 1) * H) / (2ull * height));
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t u = r.u_min + uint32_t((uint64_t(2 * x + 1) * W) / (2ull * width));
            uint16_t c16 = r.vram[size_t(r.page_y + v) * 1024 + r.page_x + (u >> s)];
            // The lowest bits hold the leftmost texel: in mode 0, u 6 reads bits 8 to 11 of its
            // word.
            if (r.mode == 0) c16 = palette[(c16 >> ((u & 3) * 4)) & 0xF];
            else if (r.mode == 1) c16 = palette[(c16 >> ((u & 1) * 8)) & 0xFF];
            uint8_t* out = &c->rgba[(size_t(y) * width + x) * 4];
            out[0] = widen_round(c16 & 31), out[1] = widen_round((c16 >> 5) & 31), out[2] = widen_round((c16 >> 10) & 31);
            // A zero word is transparent, and bit 15 marks the half class 128, which keeps the
            // base on the same three alpha values as alpha_class.
            out[3] = c16 == 0 ? 0 : (c16 & 0x8000) ? 128 : 255;
        }
    }
    const bool linear = texpack_linear_filter(session->pack);
    for (size_t i = 0; i < count && i < 64; i++) {
        const ImageRef& img = images[i];
        if (img.pixels == nullptr) continue;
        const ReplacementCandidate& k = cand[i];
        const bool st = k.semi_transparent != 0;
        // Clamping comes before the cast, since converting a negative double to an unsigned
        // integer is undefined.
        const auto clampi = [](double v, uint32_t hi) { return uint32_t(std::clamp(v, 0.0, double(hi))); };
        const double dx = double(k.clip_u) - r.u_min, dy = double(k.clip_v) - r.v_min;
        // The bounds are rounded outwards to limit the loop; the tests on pixel centres inside it
        // decide exactly.
        const uint32_t x0 = clampi(std::floor(dx * width / W), width), x1 = clampi(std::ceil((dx + k.clip_w) * width / W), width);
        const uint32_t y0 = clampi(std::floor(dy * height / H), height), y1 = clampi(std::ceil((dy + k.clip_h) * height / H), height);
        const auto texel = [&](int32_t tx, int32_t ty) {
            tx = std::clamp<int32_t>(tx, 0, int32_t(img.width) - 1), ty = std::clamp<int32_t>(ty, 0, int32_t(img.height) - 1);
            return img.pixels + size_t(ty) * img.stride + size_t(tx) * 4;
        };
        for (uint32_t y = y0; y < y1; y++) {
            const double tv = r.v_min + (y + 0.5) * H / height;
            if (tv < k.clip_v || tv >= double(k.clip_v) + k.clip_h) continue;
            // Measured from the origin and not from the clip, so a clipped candidate still shows
            // the right part of its image. At 4.5 texels below the origin, with 128 image rows
            // over 32 texels, this gives 18.
            const double iy = double(img.height) * (tv - k.origin_v) / k.cover_h;
            for (uint32_t x = x0; x < x1; x++) {
                const double tu = (x + 0.5) * W / width + r.u_min;
                if (tu < k.clip_u || tu >= double(k.clip_u) + k.clip_w) continue;
                const double ix = double(img.width) * (tu - k.origin_u) / k.cover_w;
                const uint8_t* p = texel(int32_t(std::floor(ix)), int32_t(std::floor(iy)));
                uint8_t* out = &c->rgba[(size_t(y) * width + x) * 4];
                // The nearest texel alone decides the alpha, even with linear filtering, so alpha
                // is never blended to a value between the classes.
                const int cls = alpha_class(p, st);
                if (cls == 0) {
                    // A transparent image texel also erases the original texel drawn below it.
                    out[0] = out[1] = out[2] = out[3] = 0;
                    continue;
                }
                out[3] = uint8_t(cls);
                if (!linear) {
                    out[0] = p[0], out[1] = p[1], out[2] = p[2];
                    continue;
                }
                // Texel centres lie at half positions: ix 10.75 gives fx 10.25, so column 10
                // weighs 0.75 and column 11 weighs 0.25.
                const double fx = ix - 0.5, fy = iy - 0.5;
                const int32_t bx = int32_t(std::floor(fx)), by = int32_t(std::floor(fy));
                const double ax = fx - bx, ay = fy - by;
                double sum[3] = {0, 0, 0}, wsum = 0;
                for (int j = 0; j < 4; j++) {
                    const uint8_t* q = texel(bx + (j & 1), by + (j >> 1));
                    // Neighbours of another class are left out, which keeps hidden colours from
                    // bleeding into edges. Dividing by wsum later makes up for their missing
                    // weight.
                    if ((q[0] | q[1] | q[2] | q[3]) == 0 || alpha_class(q, st) != cls) continue;
                    const double w = ((j & 1) ? ax : 1 - ax) * ((j >> 1) ? ay : 1 - ay);
                    for (int ch = 0; ch < 3; ch++) sum[ch] += w * q[ch];
                    wsum += w;
                }
                for (int ch = 0; ch < 3; ch++)
                    out[ch] = wsum > 0 ? uint8_t(std::clamp(sum[ch] / wsum + 0.5, 0.0, 255.0)) : p[ch];
            }
        }
    }
    // The serial number keeps ids distinct between pictures, and the top bit separates them from
    // ids below 2^63.
    c->id = ++g_composition_serial | (uint64_t(1) << 63);
    c->last_use = ++session->composition_clock;
    cache.push_back(c);
    session->composition_bytes += bytes;
    return c;
}
