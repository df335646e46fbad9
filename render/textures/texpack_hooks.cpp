// VRAM change hooks: the table the GPU wrappers report VRAM changes and sampled regions through,
// installed while a session exists. Every change goes to the asset-root tracker and to the pack's
// upload capture; what cannot be followed (rectangles larger than VRAM, a full-VRAM upload, a
// failed allocation) resets all tracking.
#include <algorithm>
#include <vector>

#include "render/textures/texpack_gl_lookup.h"
#include "render/textures/texpack_session.h"
#include "render/textures/upload_capture.h"
#include "runtime/gpu/texpack_ops.h"
#include "runtime/savestate/hd_residency.h"

namespace {

// Keeps the session's picture of VRAM in step with what the game writes. Coordinates are first
// wrapped into the 1024 x 512 image, then the change goes to the tracker, if the session has one,
// and to the pack's capture. Copies take two calls, linked by copy_pending in the session. Uploads
// whose CRC the tracker knows are also kept as packed rectangles in recent_uploads, and the
// restage after a snapshot load replays that list against the restored VRAM.
constexpr size_t kRecentUploadsMax = 256;
// Equals 1024 * 512, so the remembered rectangles together cover at most one VRAM's worth of
// pixels, unless a single entry remains.
constexpr uint64_t kRecentPixelsMax = 524288;

// One field per 16 bits with x lowest, so equal rectangles give equal numbers and a plain find
// detects duplicates. Readers shift by 16, 32 and 48 to get y, w and h back.
uint64_t pack_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return uint64_t(x & 0xFFFF) | uint64_t(y & 0xFFFF) << 16 | uint64_t(w & 0xFFFF) << 32 | uint64_t(h & 0xFFFF) << 48;
}

// w x h pixels of the VRAM image from (x, y), wrapping at the edges.
void read_wrapped(const uint16_t* vram, uint32_t x, uint32_t y, uint32_t w, uint32_t h, std::vector<uint16_t>& out) {
    out.resize(size_t(w) * h);
    // Each coordinate wraps separately: x = 1020 with w = 8 reads columns 1020 to 1023, then 0 to
    // 3 of the same row.
    for (uint32_t r = 0; r < h; r++)
        for (uint32_t c = 0; c < w; c++) out[size_t(r) * w + c] = vram[((y + r) & 511) * 1024 + ((x + c) & 1023)];
}

void note_write(int x, int y, int w, int h) {
    TexturePackSession* s = g_texpack_session;
    if (s == nullptr || w <= 0 || h <= 0) return;
    if (w > 1024 || h > 512) {
        texpack_reset_all_tracking(s);
        return;
    }
    // The mask also folds negative coordinates: -1 becomes 1023 for x and 511 for y.
    const uint32_t rx = uint32_t(x) & 1023, ry = uint32_t(y) & 511;
    try {
        if (s->tracker != nullptr) tracker_invalidate(s->tracker, rx, ry, w, h);
    } catch (...) {
        // After a throw the tracker may still list texels that were overwritten, so all tracking
        // is dropped rather than left half updated.
        texpack_reset_all_tracking(s);
        return;
    }
    texpack_capture_write(s->pack, rx, ry, uint32_t(w), uint32_t(h));
}

void remember_upload(TexturePackSession* s, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const uint64_t rect = pack_rect(x, y, w, h);
    std::vector<uint64_t>& list = s->recent_uploads;
    // A repeated rectangle keeps its old place in the list, so it is not renewed against eviction.
    if (std::find(list.begin(), list.end(), rect) != list.end()) return;
    list.push_back(rect);
    uint64_t pixels = 0;
    for (uint64_t r : list) pixels += (r >> 32 & 0xFFFF) * (r >> 48);
    // Drops the oldest entries first and leaves at least one. Two 512 x 512 entries plus a 256 x
    // 256 one make 589824 pixels, over the limit, so the first goes and 327680 remain.
    while (list.size() >= 2 && (list.size() > kRecentUploadsMax || pixels > kRecentPixelsMax)) {
        pixels -= (list.front() >> 32 & 0xFFFF) * (list.front() >> 48);
        list.erase(list.begin());
    }
}

// Null pixels mean that the data is already in VRAM and is read from there, as the queued upload
// events do.
void note_upload(int x, int y, int w, int h, const uint16_t* pixels) {
    TexturePackSession* s = g_texpack_session;
    if (s == nullptr || w < 1 || h < 1 || w > 1024 || h > 512) return;
    if (pixels == nullptr && g_texpack_vram == nullptr) return;
    if (w == 1024 && h == 512) {
        texpack_reset_all_tracking(s);
        return;
    }
    const uint32_t ux = uint32_t(x) & 1023, uy = uint32_t(y) & 511;
    if (s->tracker != nullptr) {
        std::vector<uint16_t> copy;
        try {
            if (pixels == nullptr) {
                read_wrapped(g_texpack_vram, ux, uy, w, h, copy);
                // This points into copy, which ends with the block; the capture call below takes
                // the VRAM image instead.
                pixels = copy.data();
            }
            uint32_t crc = 0;
            // The order matters: recording fills crc, which the second test then looks up.
            if (tracker_record_upload(s->tracker, ux, uy, w, h, pixels, size_t(w) * h, &crc) &&
                tracker_knows_upload_crc(s->tracker, crc))
                remember_upload(s, ux, uy, w, h);
        } catch (...) {
            texpack_reset_all_tracking(s);
            return;
        }
    }
    texpack_capture_upload(s->pack, ux, uy, uint32_t(w), uint32_t(h), g_texpack_vram, 0x80000);
}

void note_copy_begin(int sx, int sy, int dx, int dy, int w, int h) {
    TexturePackSession* s = g_texpack_session;
    if (s == nullptr || g_texpack_vram == nullptr) return;
    // Discards a pending copy whose end was not reported, so its end cannot be matched to this
    // copy.
    s->copy_pending = 0;
    if (w < 1 || w > 1024 || h < 1 || h > 512) {
        texpack_reset_all_tracking(s);
        return;
    }
    const uint32_t rdx = uint32_t(dx) & 1023, rdy = uint32_t(dy) & 511;
    try {
        if (s->tracker != nullptr) tracker_invalidate(s->tracker, rdx, rdy, w, h);
    } catch (...) {
        texpack_reset_all_tracking(s);
        return;
    }
    const int answer = texpack_capture_copy_begin(s->pack, uint32_t(sx) & 1023, uint32_t(sy) & 511, rdx, rdy,
                                                  uint32_t(w), uint32_t(h), g_texpack_vram, 0x80000);
    // Only a positive answer arms note_copy_end. Otherwise the destination is reported as an
    // ordinary write and the later end call does nothing.
    s->copy_pending = answer > 0;
    if (answer <= 0) texpack_capture_write(s->pack, rdx, rdy, uint32_t(w), uint32_t(h));
}

void note_copy_end() {
    TexturePackSession* s = g_texpack_session;
    if (s == nullptr || s->copy_pending != 1) return;
    s->copy_pending = 0;
    texpack_capture_copy_end(s->pack, g_texpack_vram, 0x80000);
}

void note_sampled(int page, int clut_x, int clut_y, TexelRect rect, uint32_t window, int semi_transparent) {
    texpack_note_sampled_region(uint32_t(page), uint32_t(clut_x), uint32_t(clut_y), &rect, window, semi_transparent);
}

// Filled by position, so the order must follow the members of TexpackOps; note_write serves two
// neighbouring slots.
const TexpackOps session_ops{texpack_tracking_on_session, texpack_dumps_on_session, texpack_bind_vram, note_write,
                             note_write, note_upload, note_copy_begin, note_copy_end, note_sampled};

}  // namespace

void texpack_texture_event(int kind, int a, int b, int c, int d, int e, int f) {
    switch (kind) {
    case 1: note_upload(a, b, c, d, nullptr); break;
    case 2: note_write(a, b, c, d); break;
    case 3: note_copy_begin(e, f, a, b, c, d); break;  // the record holds the destination first
    case 4: note_copy_end(); break;
    default: note_write(a, b, c, d); break;
    }
}

void texpack_install_hooks(bool on) { g_texpack_ops = on ? &session_ops : nullptr; }

void texpack_attach_runtime_hooks() {
    texpack_bind_vram_attach(texpack_bind_vram);
    hd_residency_hooks_set(HdResidencyHooks{texpack_save_tracking, texpack_load_tracking});
}

void texpack_restage_after_snapshot() {
    TexturePackSession* s = g_texpack_session;
    if (s == nullptr) return;
    // The reset leaves recent_uploads alone, which is what makes the replay below possible.
    texpack_reset_all_tracking(s);
    if (s->tracker == nullptr || g_texpack_vram == nullptr) return;
    std::vector<uint16_t> pixels;
    for (uint64_t r : std::vector<uint64_t>(s->recent_uploads)) {
        const uint32_t x = r & 0xFFFF, y = r >> 16 & 0xFFFF, w = r >> 32 & 0xFFFF, h = r >> 48;
        read_wrapped(g_texpack_vram, x, y, w, h, pixels);
        // A snapshot may hold other pixels in this rectangle; it is tracked again only if its
        // present content still has a known CRC.
        if (!tracker_knows_upload_crc(s->tracker, crc32_pixels(pixels.data(), pixels.size()))) continue;
        try {
            tracker_record_upload(s->tracker, x, y, w, h, pixels.data(), pixels.size(), nullptr);
        } catch (...) {
            return;
        }
    }
}

// The renderer's restage after a snapshot load (declared with the renderer's seams).
void texpack_reread_tracked();
void texpack_reread_tracked() { texpack_restage_after_snapshot(); }
