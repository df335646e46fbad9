/*
 * Carries the host overlay images along with a queued present and draws them over the picture.
 * present_encode takes a snapshot from the providers and copies its pixels into the ring record,
 * so the providers may change their images afterwards. While a decoded snapshot is exposed,
 * overlay_menu_open and overlays_composite use it in place of the providers and thus see the state
 * at queuing time.
 */
#include "render/present/present_record.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "render/gl/gl_direct_ops.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "render/present/present.h"

OverlayProviders overlay_providers{};

namespace {

// Borrowed, not copied: the snapshot, and the payload its images point into, must stay alive until
// another pointer or null is exposed.
const OverlaySnapshot* exposed = nullptr;
std::atomic<uint64_t> present_records{0};   // present records queued for the render thread

// The index is shared with flag bit 1 << i, images[i] and overlay_place, so the order must change
// in all of them together. Returning the slot's address means a provider registered later is still
// found.
bool (*const* provider_slot(int i))(OverlayImage*) {
    switch (i) {
    case 0: return &overlay_providers.osd;
    case 1: return &overlay_providers.side_panel;
    case 2: return &overlay_providers.bottom_bar;
    default: return &overlay_providers.menu;
    }
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    // Lowest byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01, which
    // get32 reverses.
    for (int i = 0; i < 4; i++) out[at + i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

int overlay_menu_open() {
    if (exposed) return int(exposed->menu_open);
    return overlay_providers.menu_open ? overlay_providers.menu_open() : 0;
}

OverlaySnapshot overlay_snapshot_take() {
    OverlaySnapshot s{};
    s.menu_open = overlay_providers.menu_open ? uint32_t(overlay_providers.menu_open() != 0) : 0u;
    for (int i = 0; i < 4; i++) {
        bool (*get)(OverlayImage*) = *provider_slot(i);
        OverlayImage img{nullptr, 0, 0};
        if (get && get(&img) && img.pixels && img.width > 0 && img.height > 0) {
            // Only the pointer is kept. The pixels stay the provider's and must remain valid until
            // the snapshot is packed or drawn.
            s.images[i] = img;
            s.flags |= 1u << i;
        }
    }
    s.reveal = overlay_providers.bottom_bar_reveal ? std::clamp(overlay_providers.bottom_bar_reveal(), 0.0f, 1.0f) : 0;
    return s;
}

// Header layout in bytes: menu state at 0, flags at 4, four widths from 8, four heights from 24,
// reveal at 40, eight argument words from 44, their count at 76, pixels from 80.
// present_record_decode reads the same offsets, so the two change together. The opcode is not
// stored here; present_encode gives it to the ring.
std::vector<uint8_t> present_record_build(int16_t, int word_count, const uint32_t* words, const OverlaySnapshot& snap) {
    size_t pixels = 0;
    for (int i = 0; i < 4; i++)
        if (snap.flags & (1u << i)) pixels += size_t(snap.images[i].width) * size_t(snap.images[i].height);
    // A 100 x 20 OSD and a 640 x 480 menu take 80 + 4 x 309200 = 1236880 bytes. Header fields not
    // written below stay zero.
    std::vector<uint8_t> out(PRESENT_RECORD_HEADER + 4 * pixels, 0);
    put32(out, 0, snap.menu_open);
    put32(out, 4, snap.flags);
    for (int i = 0; i < 4; i++) {
        const bool on = snap.flags & (1u << i);
        put32(out, 8 + 4 * i, on ? uint32_t(snap.images[i].width) : 0);
        put32(out, 24 + 4 * i, on ? uint32_t(snap.images[i].height) : 0);
    }
    uint32_t reveal = 0;
    // The float travels as its bit pattern, so no precision is lost.
    std::memcpy(&reveal, &snap.reveal, 4);
    put32(out, 40, reveal);
    // Words beyond the eighth are dropped, since the header has room for eight.
    const int n = std::clamp(word_count, 0, 8);
    for (int i = 0; i < n; i++) put32(out, 44 + 4 * i, words[i]);
    put32(out, 76, uint32_t(n));
    size_t at = PRESENT_RECORD_HEADER;
    for (int i = 0; i < 4; i++) {
        if (!(snap.flags & (1u << i))) continue;
        const size_t bytes = size_t(snap.images[i].width) * size_t(snap.images[i].height) * 4;
        std::memcpy(out.data() + at, snap.images[i].pixels, bytes);
        at += bytes;
    }
    return out;
}

bool present_record_decode(const uint8_t* p, size_t size, OverlaySnapshot* snap, uint32_t words[8],
                           uint32_t* word_count) {
    if (!p || size < size_t(PRESENT_RECORD_HEADER)) return false;
    OverlaySnapshot s{};
    s.menu_open = get32(p);
    s.flags = get32(p + 4) & 15u;
    uint32_t reveal = get32(p + 40);
    std::memcpy(&s.reveal, &reveal, 4);
    const uint32_t n = get32(p + 76);
    if (n > 8) return false;
    size_t at = PRESENT_RECORD_HEADER;
    for (int i = 0; i < 4; i++) {
        if (!(s.flags & (1u << i))) continue;
        const int32_t w = int32_t(get32(p + 8 + 4 * i)), h = int32_t(get32(p + 24 + 4 * i));
        if (w <= 0 || h <= 0) return false;
        // 64-bit arithmetic holds the product of two positive 32-bit sizes times 4 without
        // overflow. As at never passes size, the subtraction below cannot wrap.
        const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
        if (bytes > size - at) return false;
        // No pixels are copied, so the payload must outlive the snapshot. The 80-byte header keeps
        // them 4-byte aligned when the payload itself is.
        s.images[i] = OverlayImage{reinterpret_cast<const uint32_t*>(p + at), w, h};
        at += size_t(bytes);
    }
    // The outputs are written only after the checks have passed; a refused payload leaves them
    // untouched.
    for (uint32_t i = 0; i < 8; i++) words[i] = i < n ? get32(p + 44 + 4 * i) : 0;
    *word_count = n;
    *snap = s;
    return true;
}

int present_encode(int16_t opcode, int word_count, const uint32_t* words) {
    if (!gl_should_queue()) return 0;
    const std::vector<uint8_t> rec = present_record_build(opcode, word_count, words, overlay_snapshot_take());
    // The record is counted only once the ring has accepted it.
    if (!gl_ring_put_bytes(opcode, 0, rec.data(), rec.size())) return 0;
    present_records.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

uint64_t present_records_queued() { return present_records.load(std::memory_order_relaxed); }

void overlay_snapshot_expose(const OverlaySnapshot* snap) { exposed = snap; }

// Integer division: a height of 1080 gives 2, and 300 gives 0, raised to 1.
int overlay_scale(int win_h) { return std::clamp(win_h / 480, 1, 8); }

OverlayPlacement overlay_place(int which, const OverlayImage& img, float reveal, int win_w, int win_h) {
    const int n = overlay_scale(win_h), m = 8 * n;
    switch (which) {
    case 0: return OverlayPlacement{m, m, n * img.width, n * img.height};
    case 1: {
        const int w = n * img.width, h = n * img.height;
        // Right-aligned and centred vertically, or held at the margin when too large. In a 1920 x
        // 1080 window a 200 x 300 panel becomes 400 x 600 at x = 1504, y = 240.
        return OverlayPlacement{w + m < win_w ? win_w - w - m : m, h < win_h ? (win_h - h) / 2 : m, w, h};
    }
    case 2: {
        int l = img.height;
        // The bar scales with height / 480 unless that gives under 8 pixels, when its own height
        // stays. 40 rows at height 1080 become 90; reveal 0.5 lifts it by 45, to y = 1035.
        if (int64_t(win_h) * img.height >= 3840) l = int(int64_t(win_h) * img.height / 480);
        const int rise = int(std::floor(double(std::clamp(reveal, 0.0f, 1.0f)) * l + 0.5));
        return OverlayPlacement{0, win_h - rise, win_w, l};
    }
    default: return OverlayPlacement{0, 0, win_w, win_h};
    }
}

void overlay_image_draw(const uint32_t* pixels, int img_w, int img_h, int dst_w, int dst_h, int x, int y, int win_w,
                        int win_h) {
    if (win_w <= 0 || win_h <= 0 || !pixels || img_w <= 0 || img_h <= 0 || dst_w <= 0 || dst_h <= 0) return;
    if (gl_state.present_program == 0) return;
    PresenterState& p = presenter;
    presenter_upload(&p.overlay_texture, &p.overlay_w, &p.overlay_h, pixels, img_w, img_h);
    // Clipped at the right and bottom edges; the whole image is squeezed into what is visible.
    if (y + dst_h > win_h) dst_h = win_h - y;
    if (x + dst_w > win_w) dst_w = win_w - x;
    // Clipping can leave nothing: a bar with reveal 0 starts at y = win_h and ends here.
    if (dst_w <= 0 || dst_h <= 0) return;
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    // GL counts from the bottom: y = 16 and dst_h = 40 in a window 1080 high start at 1024.
    glViewport(x, win_h - y - dst_h, dst_w, dst_h);
    const GLint* u = gl_state.u.present;
    gl_fn.UseProgram(gl_state.present_program);
    if (u[0] >= 0) gl_fn.Uniform1i(u[0], 0);
    if (u[1] >= 0) gl_fn.Uniform4f(u[1], 0, 0, 1, 1);
    if (u[4] >= 0) gl_fn.Uniform1i(u[4], 0);
    if (u[5] >= 0) gl_fn.Uniform1f(u[5], 1.0f);
    if (u[6] >= 0) gl_fn.Uniform1i(u[6], 0);
    if (u[7] >= 0) gl_fn.Uniform1i(u[7], 0);
    gl_fn.BindVertexArray(gl_state.present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    gl_fn.BindVertexArray(0);
    gl_fn.UseProgram(0);
}

void overlays_composite() {
    int W = 0, H = 0;
    presenter_window_size(&W, &H);
    if (gl_state.present_program == 0 || !presenter_up() || W <= 0 || H <= 0) return;
    const OverlaySnapshot snap = exposed ? *exposed : overlay_snapshot_take();
    // Index order is drawing order, so the menu goes over the other images.
    for (int i = 0; i < 4; i++) {
        if (!(snap.flags & (1u << i))) continue;
        const OverlayImage& img = snap.images[i];
        const OverlayPlacement pl = overlay_place(i, img, snap.reveal, W, H);
        overlay_image_draw(img.pixels, img.width, img.height, pl.w, pl.h, pl.x, pl.y, W, H);
    }
}
