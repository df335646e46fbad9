/*
 * Records coherence events and answers diagnostic queries about the OpenGL renderer. Drawing code
 * adds to the ring and the counters, while a query first syncs and then copies values out of the
 * shared renderer, coherence, depth and presenter state. Most output pointers may be null, in
 * which case that value is skipped. The VRAM comparison is the exception to plain copying: it
 * pushes pending writes and repacks the 16-bit texture before it reads back.
 */
#include "render/gl/gl_diag.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/sdl_gl.h"
#include "render/diag_ring.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_cpu_writes.h"
#include "render/gl/gl_depth_epoch.h"
#include "render/gl/gl_display_capture.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_textured.h"
#include "render/present/present.h"
#include "render/gl/renderer_options.h"
#include "runtime/core/host_frame.h"

GlDiagCounters gl_diag{};

namespace {

DiagRing<CoherenceEvent, COH_RING_SIZE> coh_ring;

// The present probe counts from these marks; a take moves them up.
struct ProbeMarks {
    uint64_t reused, presents, marks;
};
ProbeMarks probe_marks{};

const char* const kKindNames[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                  "pack", "ensure", "present", "upload",   "peek", "diff"};

// Event coordinates are stored in 16 bits; 40000 becomes 32767 instead of turning negative.
int16_t clamp16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

}  // namespace

void coherence_event(int kind, int x0, int y0, int x1, int y1) {
    // The record is filled in place and becomes part of the ring with publish, so every field must
    // be set before that call.
    CoherenceEvent& e = coh_ring.begin_write();
    e.frame = uint32_t(cur_frame);
    e.kind = uint8_t(kind);
    e.x0 = clamp16(x0);
    e.y0 = clamp16(y0);
    e.x1 = clamp16(x1);
    e.y1 = clamp16(y1);
    coh_ring.publish();
}

const char* coh_kind_name(int kind) { return kind >= 1 && kind <= 11 ? kKindNames[kind] : kKindNames[0]; }

uint64_t coh_total() {
    gl_sync_reason("coh_total");
    return coh_ring.count();
}

int coh_get(uint64_t index, CoherenceEvent* out) {
    gl_sync_reason("coh_get");
    return coh_ring.get(index, out);
}

void batch_diag_textured_draw() { gl_diag.textured_draws++; }

void pgxp_depth_clear_reasons(uint64_t out[5]) {
    gl_sync_reason("pgxp_depth_clear_reasons");
    if (out) std::copy(gl_depth.clears_by, gl_depth.clears_by + 5, out);
}

void pgxp_render_stats(uint64_t* triangles, uint64_t* clears, uint64_t* reprojections) {
    gl_sync_reason("pgxp_render_stats");
    if (triangles) *triangles = gl_depth.tested;
    if (clears) *clears = gl_depth.clears;
    if (reprojections) *reprojections = gl_diag.precise_reprojections;
}

uint64_t batch_diag(uint64_t out[9]) {
    gl_sync_reason("batch_diag");
    if (out) {
        // Slot 0 holds the draw count and slots 1 to 8 the break counters, which is why the caller
        // needs room for nine values.
        out[0] = gl_diag.textured_draws;
        std::copy(gl_textured_counters.breaks, gl_textured_counters.breaks + 8, out + 1);
    }
    return gl_diag.textured_draws;
}

int batch_sites(int table, int32_t* sites, uint64_t* counts, int capacity) {
    gl_sync_reason("batch_sites");
    const BatchSiteCounter* t = table ? gl_untextured_sites : gl_textured_sites;
    int n = 0;
    for (int i = 0; i < 128 && n < capacity; i++) {
        // Site 0 marks an empty slot. It does not use up capacity, so the output is packed even
        // when the table has gaps.
        if (t[i].site == 0) continue;
        if (sites) sites[n] = int32_t(t[i].site);
        if (counts) counts[n] = t[i].count;
        n++;
    }
    return n;
}

uint64_t post_aa_stats() {
    gl_sync_reason("post_aa_stats");
    return gl_diag.post_aa_runs;
}

PostAaTiming post_aa_zero_stats() { return PostAaTiming{0.0}; }

uint64_t wide_triangle_recovery_count() {
    gl_sync_reason("wide_triangle_recovery_count");
    return gl_diag.wide_triangle_recoveries;
}

uint64_t perf_prim_split(double* split) {
    gl_sync_reason("perf_prim_split");
    const uint64_t records = gl_coh.drawn_records;
    // The guard avoids a division by zero before anything has been recorded.
    if (split) *split = records ? double(gl_textured_counters.submits) / double(records) : 0.0;
    return records;
}

int perf_aggregate(int, PerfAggregate* out) {
    gl_sync_reason("perf_aggregate");
    if (out) *out = PerfAggregate{};
    return 0;
}

int32_t gl_largest_reachable_scale(int32_t max_dim, uint64_t budget) {
    constexpr uint64_t kMiB = 1024ull * 1024ull;
    // The cost grows with the square of the scale: 8 needs 8 * 8 * 4 = 256 MiB. A budget of 0
    // accepts every scale.
    auto in_budget = [&](int32_t n) { return budget == 0 || uint64_t(n) * uint64_t(n) * 4 * kMiB <= budget; };
    if (max_dim > 0) {
        int32_t n = 1;
        for (int32_t k = 32; k >= 1; k--)
            if (int64_t(k) * 1024 <= max_dim && in_budget(k)) {
                n = k;
                break;
            }
        const int32_t window = max_dim / 512;
        return window > n ? std::min(window, 32) : n;
    }
    // Scale 32 costs 32 * 32 * 4 = 4096 MiB, so a budget of that size or more needs no search.
    if (budget == 0 || budget >= 4096 * kMiB) return 32;
    for (int32_t k = 32; k >= 1; k--)
        if (in_budget(k)) return k;
    return 1;
}

int scale_info(DisplayScaleInfo* out) {
    gl_sync_reason("scale_info");
    if (out == nullptr) return 0;
    const GlRendererState& s = gl_state;
    const bool ready = s.gl_ready;
    // The record is built in a zeroed local and copied out whole, so fields that do not apply,
    // such as the window sizes without tiles, read as 0.
    DisplayScaleInfo i{};
    i.requested_scale = s.requested_scale;
    i.effective_scale = ready ? s.internal_scale : 0;
    i.gl_max_scale = gl_largest_reachable_scale(s.gpu_max_dim, s.vram_budget_bytes);
    i.gl_max_dim = s.gpu_max_dim;
    i.gl_clamp_reason = int32_t(s.scale_limit_reasons);
    i.gl_alloc_retries = s.surface_retries;
    i.gl_budget_mib = int32_t(s.vram_budget_bytes >> 20);
    i.fbo_w = ready ? s.surface_level * 1024 : 0;
    i.fbo_h = ready ? s.surface_level * 512 : 0;
    if (s.gl_context != nullptr && s.gl_window != nullptr) sdl_gl_drawable_size(s.gl_window, &i.drawable_w, &i.drawable_h);
    i.hr_scale = ready ? s.surface_scale : 0;
    i.windowed = s.hires_window ? 1 : 0;
    HiresWindow windows[4];
    const int tiles = hires_window_tiles(windows);
    if (tiles > 0) {
        // Reports the tile whose half-open column range holds the last presented x; tile 0 stands
        // in when none does.
        int pick = 0;
        const int dx = presenter.last_x;
        for (int k = 0; k < tiles; k++)
            if (dx >= windows[k].x0 && dx < windows[k].x1) {
                pick = k;
                break;
            }
        const int sc = std::max(s.internal_scale, 1);
        i.hires_window_x = windows[pick].x0;
        i.hires_window_w = windows[pick].x1 - windows[pick].x0;
        i.hires_fbo_w = i.hires_window_w * s.internal_scale;
        i.hires_fbo_h = 512 * s.internal_scale;
        uint64_t bytes = 0;
        // The sum covers all tiles, not just the picked one. A tile 512 columns wide at scale 4
        // adds 512 * 16 * 4096 bytes, which is 32 MiB. Shifting after the loop rounds down once
        // for the total.
        for (int k = 0; k < tiles; k++) bytes += uint64_t(windows[k].x1 - windows[k].x0) * sc * sc * 4096;
        i.hires_window_mib = int32_t(bytes >> 20);
    }
    i.hires_window_grows = int32_t(hires_window_grow_count());
    i.hires_window_tiles = tiles;
    i.dynres_levels = ready ? s.dynres_levels : 0;
    *out = i;
    return ready ? 1 : 0;
}

int read_display_hires(int x, int y, int w, int h, uint32_t* dst, int64_t capacity, int* out_w, int* out_h) {
    gl_sync_reason("read_display_hires");
    // Computed in 64 bits so that a large width cannot overflow before the range check. Width 640
    // at scale 4 gives 10240 bytes; a zero width or scale gives 0 and is refused.
    const int64_t stride = int64_t(w) * gl_state.internal_scale * 4;
    if (stride <= 0 || stride > INT32_MAX) return 0;
    return gl_read_display_hires(x, y, w, h, dst, int(stride), capacity, out_w, out_h);
}

void present_probe_reset() {
    gl_sync_reason("present_probe_reset");
    probe_marks = ProbeMarks{presenter.skipped, presenter.presents, gl_state.tile_set_calls};
}

void present_probe_take(uint64_t* reused, uint64_t* presents, uint64_t* marks, int* countdown) {
    gl_sync_reason("present_probe_take");
    const ProbeMarks now{presenter.skipped, presenter.presents, gl_state.tile_set_calls};
    if (reused) *reused = now.reused - probe_marks.reused;
    if (presents) *presents = now.presents - probe_marks.presents;
    if (marks) *marks = now.marks - probe_marks.marks;
    if (countdown) *countdown = std::max(presenter.force_full, 0);
    // The marks move even when the output pointers are null, so a take with no outputs still
    // starts a new interval.
    probe_marks = now;
}

int vram_diff(uint32_t* mismatches, int32_t box[4], int32_t* sample_xy, uint16_t* sample_values) {
    gl_sync_reason("vram_diff");
    const GlRendererState& s = gl_state;
    if (!s.gl_ready || s.cpu_vram == nullptr) return 0;
    // The copy takes 1 MiB on the heap; a failed allocation is reported as "could not run" instead
    // of throwing.
    std::unique_ptr<uint16_t[]> gl_copy(new (std::nothrow) uint16_t[1024 * 512]);
    if (!gl_copy) return 0;
    // Queued CPU writes are newer than the GL textures and would show up as differences, so they
    // are pushed before the pack. The pack rectangle is then set to all of VRAM, so the 16-bit
    // texture is refreshed everywhere and not just where drawing was noted.
    gl_flush_cpu_vram_writes();
    gl_coh.vram_pack_rect = VramRect{0, 0, 1023, 511, 1};
    gl_pack_vram_rect();
    coherence_event(COH_DIFF, 0, 0, 1023, 511);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, s.vram_u16_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gl_copy.get());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    uint32_t n = 0;
    // Starts inverted so that the first difference sets all four sides. With no difference the
    // caller receives 1024, 512, -1, -1, which marks an empty box.
    int32_t b[4] = {1024, 512, -1, -1};
    int samples = 0;
    for (int y = 0; y < 512; y++) {
        const uint16_t* g = gl_copy.get() + size_t(y) * 1024;
        const uint16_t* c = s.cpu_vram + size_t(y) * 1024;
        // Rows that match as a whole, 2048 bytes each, skip the per-pixel loop.
        if (std::memcmp(g, c, 2048) == 0) continue;
        for (int x = 0; x < 1024; x++) {
            if (g[x] == c[x]) continue;
            n++;
            b[0] = std::min(b[0], x);
            b[1] = std::min(b[1], y);
            b[2] = std::max(b[2], x);
            b[3] = std::max(b[3], y);
            // Samples are spread out: differences 1, 978, 1955 and so on are taken, up to the
            // eighth at 6840. Counting and the box continue after that.
            if (n % 977 == 1 && samples < 8) {
                if (sample_xy) {
                    sample_xy[2 * samples] = x;
                    sample_xy[2 * samples + 1] = y;
                }
                if (sample_values) {
                    sample_values[2 * samples] = g[x];
                    sample_values[2 * samples + 1] = c[x];
                }
                samples++;
            }
        }
    }
    if (mismatches) *mismatches = n;
    if (box) std::copy(b, b + 4, box);
    // The extra 1 separates a run without differences, which returns 1, from a comparison that
    // could not run, which returns 0.
    return samples + 1;
}

void diag(int32_t* drawn_pending, int32_t pending[5], int32_t pack[5]) {
    gl_sync_reason("diag");
    if (drawn_pending) *drawn_pending = gl_coh.gpu_drawn_pending ? 1 : 0;
    if (pending) {
        const int count = gl_cpu_writes_count();
        const VramRect* r = gl_cpu_writes();
        // The box is the union of all queued rectangles, so it may enclose pixels that no single
        // write covers. An empty queue leaves all five values at 0.
        int32_t p[5] = {count, 0, 0, 0, 0};
        for (int k = 0; k < count; k++) {
            if (k == 0) {
                p[1] = r[k].x0, p[2] = r[k].y0, p[3] = r[k].x1, p[4] = r[k].y1;
                continue;
            }
            p[1] = std::min(p[1], r[k].x0);
            p[2] = std::min(p[2], r[k].y0);
            p[3] = std::max(p[3], r[k].x1);
            p[4] = std::max(p[4], r[k].y1);
        }
        std::copy(p, p + 5, pending);
    }
    if (pack) {
        const VramRect& r = gl_coh.vram_pack_rect;
        // The coordinates are copied even when the valid flag is 0; a reader must look at the flag
        // first.
        const int32_t p[5] = {r.valid ? 1 : 0, r.x0, r.y0, r.x1, r.y1};
        std::copy(p, p + 5, pack);
    }
}

void gl_diag_reset() {
    coh_ring.clear();
    gl_diag = GlDiagCounters{};
    // Zero marks make the next take report the full counter values unless a probe reset comes
    // first.
    probe_marks = ProbeMarks{};
}
