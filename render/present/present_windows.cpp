// High-resolution windows, the centre band copied into the native-wide surfaces at present time,
// and the window side of fills, copies and CPU uploads.
#include "render/present/present_windows.h"

#include <algorithm>
#include <cstdio>

#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_wide.h"
#include "render/gl/gl_wide_queue.h"
#include "render/gl/gl_wide_stencil.h"
#include "render/gl/renderer_options.h"

namespace {

constexpr int kMaxWindows = 4;
constexpr uint64_t kMiB = 1ull << 20;

// The first count entries of w are live and packed, and an entry's index is its bit in
// replace_mask. The warned flag holds back repeated failure messages until the table is reset.
struct WindowTable {
    HiresWindow w[kMaxWindows];
    int count;
    bool warned;
    uint64_t created;
};
WindowTable table{};

int display_scale() { return std::max(gl_state.internal_scale, 1); }

// Zero names are skipped and the entry is zeroed afterwards, so a half-built window can be passed
// in and a second call deletes nothing.
void delete_window(HiresWindow& w) {
    if (w.fbo) gl_fn.DeleteFramebuffers(1, &w.fbo);
    if (w.texture) glDeleteTextures(1, &w.texture);
    if (w.renderbuffer) gl_fn.DeleteRenderbuffers(1, &w.renderbuffer);
    w = HiresWindow{};
}

// A framebuffer blit between rectangles of different sizes.
void blit(GLuint src, GLuint dst, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh, GLbitfield mask,
          GLenum filter = GL_NEAREST) {
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, src);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
    // The scissor test clips blits too, so one left on by earlier drawing would cut the copy. It
    // stays off afterwards, and both framebuffer bindings end at 0.
    glDisable(GL_SCISSOR_TEST);
    gl_fn.BlitFramebuffer(sx, sy, sx + sw, sy + sh, dx, dy, dx + dw, dy + dh, mask, filter);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// VRAM columns [c0, c1) of every window that overlaps them, over all 512 rows, into the
// destination whose column 0 is VRAM column dst_x0 (both at the display scale).
void overlay_windows(GLuint dst, int dst_x0, int c0, int c1, GLbitfield mask, const HiresWindow* skip) {
    const int S = display_scale();
    for (int k = 0; k < table.count; k++) {
        const HiresWindow& w = table.w[k];
        if (&w == skip) continue;
        // Clips to the shared columns. With a window [128,512), a request for [256,640), dst_x0
        // 256 and S 4, a is 256 and b is 512: 1024 pixels are read from x 512 and written at x 0.
        // Where windows overlap, the later entry ends on top.
        const int a = std::max(c0, w.x0), b = std::min(c1, w.x1);
        if (a >= b) continue;
        blit(w.fbo, dst, (a - w.x0) * S, 0, (b - a) * S, 512 * S, (a - dst_x0) * S, 0, (b - a) * S, 512 * S, mask);
    }
}

// Both ranges are half-open, so neighbours that only touch, such as [0,64) and [64,128), do not
// overlap.
bool overlaps(const HiresWindow& w, int c, int l) { return w.x0 < l && w.x1 > c; }

}  // namespace

uint64_t hires_window_estimate(int columns, int scale) {
    // A column has 512 rows of 4 colour and 4 depth-stencil bytes, 4096 bytes at 1x, and the scale
    // counts once per axis. For 320 columns at 4x that is 320 * 4096 * 16 bytes, or 20 MiB.
    return uint64_t(std::max(columns, 0)) * 4096ull * uint64_t(scale) * uint64_t(scale);
}

// The old windows stay in the table until the new one is complete and filled, so every null return
// leaves them as they were.
const HiresWindow* hires_window_alloc(int x0, int x1, uint32_t replace_mask) {
    GlRendererState& s = gl_state;
    const int S = display_scale();
    // 1-2. The count, the GPU limit and the budget, before any allocation.
    uint64_t total = hires_window_estimate(x1 - x0, S);
    int kept = 0;
    for (int k = 0; k < table.count; k++)
        if (!(replace_mask & (1u << k))) {
            total += hires_window_estimate(table.w[k].x1 - table.w[k].x0, S);
            kept++;
        }
    // At most three windows may remain beside the new one, which keeps next.w within its four
    // entries.
    if (kept > kMaxWindows - 1 || x0 >= x1) return nullptr;
    const int m = (x1 - x0) * S, o = 512 * S;
    // The limit applies to both sides: at 16x the height alone is 8192. A gpu_max_dim below 1
    // turns this check off, as a budget of 0 does for the next one.
    if (s.gpu_max_dim >= 1 && (m > s.gpu_max_dim || o > s.gpu_max_dim)) return nullptr;
    if (s.vram_budget_bytes > 0 && total > s.vram_budget_bytes) return nullptr;
    // 3. The colour texture, the depth-stencil and the framebuffer.
    gl_drain_errors();
    HiresWindow w{x0, x1, 0, 0, 0};
    w.texture = gl_create_texture(GL_RGBA8, m, o, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.GenRenderbuffers(1, &w.renderbuffer);
    gl_fn.BindRenderbuffer(GL_RENDERBUFFER, w.renderbuffer);
    gl_fn.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, m, o);
    gl_fn.BindRenderbuffer(GL_RENDERBUFFER, 0);
    // The error flags were drained before the allocations, so an error seen here comes from them.
    // A positive fail_surface_from makes every scale from that value up count as failed.
    bool ok = glGetError() == GL_NO_ERROR && !(s.fail_surface_from > 0 && S >= s.fail_surface_from);
    if (ok) {
        gl_create_fbo(&w.fbo, w.texture, w.renderbuffer);
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, w.fbo);
        const GLenum status = gl_fn.CheckFramebufferStatus(GL_FRAMEBUFFER);
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
        s.last_fbo_status = status;
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            std::printf("tanvelisk: GL FBO incomplete (0x%X)\n", unsigned(status));
            delete_window(w);
            return nullptr;
        }
    } else {
        delete_window(w);
        if (!table.warned) {
            std::printf("tanvelisk: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n",
                        m, o);
            table.warned = true;
        }
        return nullptr;
    }
    // 4. Fill: VRAM columns at the VRAM scale, then what the old windows already hold at full scale.
    const int V = std::max(s.surface_scale, 1);
    gl_flush_wide_queue();
    // VRAM goes in first, enlarged from V to S, and the windows are drawn over it. The other way
    // round, the coarser VRAM pixels would cover their detail.
    blit(s.hr_fbo, w.fbo, x0 * V, 0, (x1 - x0) * V, 512 * V, 0, 0, m, o, GL_COLOR_BUFFER_BIT);
    overlay_windows(w.fbo, x0, x0, x1, GL_COLOR_BUFFER_BIT, nullptr);
    // 5. The replaced windows go; the others keep their order; the new one comes last.
    WindowTable next{};
    next.warned = table.warned;
    next.created = table.created + 1;
    // Deletion waits until here because the fill above still reads the replaced windows. Kept
    // entries move down to close the gaps, so indices and replace masks from before this call no
    // longer apply.
    for (int k = 0; k < table.count; k++) {
        if (replace_mask & (1u << k))
            delete_window(table.w[k]);
        else
            next.w[next.count++] = table.w[k];
    }
    next.w[next.count++] = w;
    table = next;
    // 6. The new window's stencil bit 0 from its colour.
    gl_copy_stencil_scratch(w.fbo, m, o, 0, 0, m, o);
    const uint64_t mib = hires_window_estimate(x1 - x0, S) / kMiB;
    std::printf("tanvelisk: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, S, m,
                o, static_cast<unsigned long long>(mib), table.count, table.count == 1 ? "" : "s");
    // The pointer leads into the table itself, so a later allocation or reset can change the
    // window behind it.
    return &table.w[table.count - 1];
}

// Tries the widest merge first, then narrower ones. With windows [0,320) and [640,960) and a
// request for [256,576), it tries [0,960) replacing both, then [0,576) replacing the first, then
// [256,576) beside them.
const HiresWindow* hires_window_for(int x0, int x1) {
    const GlRendererState& s = gl_state;
    if (!s.hires_window || s.hr_fbo == 0) return nullptr;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, 1024);
    if (x0 >= x1) return nullptr;
    gl_flush_wide_queue();
    for (int k = 0; k < table.count; k++)
        if (table.w[k].x0 <= x0 && table.w[k].x1 >= x1) return &table.w[k];
    // Start rounds down and end rounds up to 64 columns, so [70,390) becomes [64,448).
    const int c = x0 / 64 * 64, l = std::min((x1 + 63) / 64 * 64, 1024);
    int e = c, g = l, f = c, h = l;
    uint32_t all = 0, over = 0;
    for (int k = 0; k < table.count; k++) {
        const HiresWindow& w = table.w[k];
        e = std::min(e, w.x0), g = std::max(g, w.x1);
        all |= 1u << k;
        if (overlaps(w, c, l)) {
            over |= 1u << k;
            f = std::min(f, w.x0), h = std::max(h, w.x1);
        }
    }
    if (const HiresWindow* w = hires_window_alloc(e, g, all)) return w;
    // With no overlap this range would equal the last attempt's, and with all windows overlapping
    // it would equal the one that just failed.
    if (over != 0 && over != all)
        if (const HiresWindow* w = hires_window_alloc(f, h, over)) return w;
    // With an empty table the first attempt already asked for exactly [c,l). A window gained here
    // may overlap older ones, which is why clears, copies and stamps visit every window.
    if (table.count > 0)
        if (const HiresWindow* w = hires_window_alloc(c, l, 0)) return w;
    if (!table.warned) {
        std::printf("tanvelisk: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit "
                    "%d, %llu MiB budget); that display presents at 1x\n",
                    c, l, display_scale(), table.count, table.count == 1 ? "" : "s", s.gpu_max_dim,
                    static_cast<unsigned long long>(s.vram_budget_bytes / kMiB));
        table.warned = true;
    }
    return nullptr;
}

// Context creation forgets the list (its objects went with the old context); shutdown deletes
// them while the context still exists.
void present_reset_hires_windows() { table = WindowTable{}; }

void present_release_hires_windows() {
    // Without a context there is nothing to delete from, so the names are only forgotten.
    if (gl_state.gl_context != nullptr)
        for (int k = 0; k < table.count; k++) delete_window(table.w[k]);
    table = WindowTable{};
}

bool present_window_surfaces() { return table.count > 0; }

// The caller's array needs room for up to four entries. The copies carry the GL names but the
// table still owns the objects.
int hires_window_tiles(HiresWindow* out) {
    for (int k = 0; k < table.count; k++) out[k] = table.w[k];
    return table.count;
}

uint64_t hires_window_grow_count() { return table.created; }

void present_wide_tiles(GLuint fbo, int display_x) {
    GlRendererState& s = gl_state;
    const int Ww = s.wide_width, M = s.wide_margin;
    // Margins that use up the whole width leave no centre band to copy.
    if (!gl_wide_fast_band_only() || Ww <= 0 || 2 * M >= Ww || s.hr_fbo == 0) return;
    // 1. The band's columns become pending on that surface's stencil.
    for (int i = 0; i < 4; i++)
        if (fbo != 0 && s.wide_slots[i].fbo == fbo) gl_wide_stencil_pending_add(i, std::max(M, 0), 0, std::min(Ww - M, Ww), 512);
    if (fbo == 0) return;
    // The band is the width without its two margins: Ww 426 and M 53 give 320 columns, written
    // from column 53 of the wide surface.
    const int m = display_x + Ww - 2 * M;
    const int S = display_scale(), V = std::max(s.surface_scale, 1);
    GLbitfield mask = GL_COLOR_BUFFER_BIT;
    if (s.hires_window && gl_options.post_fx_mask_needed) mask |= GL_STENCIL_BUFFER_BIT;
    gl_flush_wide_queue();
    const int band = Ww - 2 * M;
    if (s.hires_window) {
        if (const HiresWindow* w = hires_window_for(display_x, m)) {
            // Windows end at column 1024, but the band may not: display_x 800 with a band of 320
            // reaches 1120, and only columns 800 to 1023 are copied.
            const int a = std::max(display_x, w->x0), b = std::min(m, w->x1);
            if (a < b)
                blit(w->fbo, fbo, (a - w->x0) * S, 0, (b - a) * S, 512 * S, (a - display_x + M) * S, 0, (b - a) * S,
                     512 * S, mask);
            return;
        }
        blit(s.hr_fbo, fbo, display_x * V, 0, band * V, 512 * V, M * S, 0, band * S, 512 * S, mask);
        // Column 0 of the wide surface stands for VRAM column display_x - M, so display_x lands
        // just after the left margin.
        overlay_windows(fbo, display_x - M, display_x, m, mask, nullptr);
        return;
    }
    blit(s.hr_fbo, fbo, display_x * S, 0, band * S, 512 * S, M * S, 0, band * S, 512 * S, GL_COLOR_BUFFER_BIT);
}

void gl_clear_window_surfaces(int x, int y, int w, int h, float r, float g, float b) {
    const int S = display_scale();
    for (int k = 0; k < table.count; k++) {
        const HiresWindow& win = table.w[k];
        const int a = std::max(x, win.x0), e = std::min(x + w, win.x1);
        if (a >= e || h <= 0) continue;
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, win.fbo);
        glEnable(GL_SCISSOR_TEST);
        glScissor((a - win.x0) * S, y * S, (e - a) * S, h * S);
        // glClear obeys the colour and stencil masks as well as the scissor box, so masks left by
        // earlier drawing would keep old pixels or stencil bits.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glStencilMask(0xFF);
        glClearColor(r, g, b, 0.0f);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Goes through a scratch texture because the source can span several windows and may overlap the
// destination, and a blit between overlapping areas of one framebuffer is undefined.
void gl_copy_window_surfaces(int sx, int sy, int dx, int dy, int w, int h) {
    GlRendererState& s = gl_state;
    if (table.count == 0 || w <= 0 || h <= 0) return;
    const int S = display_scale(), V = std::max(s.surface_scale, 1);
    // The source rectangle at full detail: VRAM at its scale, then the windows' parts over it.
    GlScratch& sc = s.hires_scratch;
    if (!gl_ensure_scratch_texture(&sc.texture, &sc.width, &sc.height, w * S, 512 * S, "high-resolution copy scratch",
                                   &sc.reported))
        return;
    if (sc.fbo == 0) gl_create_fbo(&sc.fbo, sc.texture, 0);
    blit(s.hr_fbo, sc.fbo, sx * V, 0, w * V, 512 * V, 0, 0, w * S, 512 * S, GL_COLOR_BUFFER_BIT);
    overlay_windows(sc.fbo, sx, sx, sx + w, GL_COLOR_BUFFER_BIT, nullptr);
    for (int k = 0; k < table.count; k++) {
        const HiresWindow& win = table.w[k];
        const int a = std::max(dx, win.x0), e = std::min(dx + w, win.x1);
        if (a >= e) continue;
        // Scratch column 0 matches both sx and dx. With dx 512, w 128 and a window [576,960), a is
        // 576 and e is 640: the read starts 64 columns into the scratch, the write at the window's
        // left edge.
        blit(sc.fbo, win.fbo, (a - dx) * S, sy * S, (e - a) * S, h * S, (a - win.x0) * S, dy * S, (e - a) * S, h * S,
             GL_COLOR_BUFFER_BIT);
        const int W = (win.x1 - win.x0) * S;
        // The blit moved colour only, so the stencil of the same area is rebuilt from it.
        gl_copy_stencil_scratch(win.fbo, W, 512 * S, (a - win.x0) * S, dy * S, (e - a) * S, h * S);
    }
}

// Reads the VRAM surface, so that must already hold the new pixels when this is called.
void gl_stamp_window_surfaces(const VramRect* rects, int count) {
    GlRendererState& s = gl_state;
    const int S = display_scale(), V = std::max(s.surface_scale, 1);
    for (int i = 0; i < count; i++) {
        const VramRect& r = rects[i];
        for (int k = 0; k < table.count; k++) {
            const HiresWindow& win = table.w[k];
            // Rectangle ends are inclusive, hence the + 1: x0 64 and x1 127 cover 64 columns.
            const int a = std::max(r.x0, win.x0), e = std::min(r.x1 + 1, win.x1);
            const int h = r.y1 - r.y0 + 1;
            if (a >= e || h <= 0) continue;
            blit(s.hr_fbo, win.fbo, a * V, r.y0 * V, (e - a) * V, h * V, (a - win.x0) * S, r.y0 * S, (e - a) * S,
                 h * S, GL_COLOR_BUFFER_BIT);
            gl_copy_stencil_scratch(win.fbo, (win.x1 - win.x0) * S, 512 * S, (a - win.x0) * S, r.y0 * S, (e - a) * S,
                                    h * S);
        }
    }
}
