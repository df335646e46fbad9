// The GL half of a render pass. The begin backs up the pass rectangle (the high-resolution
// surface with its stencil, the raw 16-bit values and the CPU image rows) and opens the pass for
// the renderer's guard, which journals drawing outside the rectangle; the finish undoes the
// journal newest first, then puts the main backup back. A consecutive pass over the same
// rectangle at the same guest state reuses the main backup. Every entry point that touches GL
// state syncs with the render thread first, naming itself.
#include "render/passes/render_pass_gl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_cpu_writes.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_targets.h"
#include "render/threaded/gl_threaded.h"
#include "render/gl/gl_wide_queue.h"
#include "render/passes/pass_generations.h"
#include "render/present/present.h"
#include "render/present/present_interp.h"
#include "render/present/presentation.h"
#include "render/passes/render_pass_checkpoint.h"
#include "render/passes/render_pass_run.h"
#include "render/passes/render_pass_state.h"
#include "render/passes/stereo_diag.h"
#include "runtime/gpu/gpu_ports.h"

namespace {

// One set of backup targets, kept between passes and remade by ensure_target when the wanted size
// changes. The contents count only while valid is set, and then only for the rectangle, scales and
// wide surface recorded with them.
struct MainBackup {
    GLuint hr_texture, hr_renderbuffer, hr_fbo;
    // Size of the scaled target in its own pixels: a 320x240 rectangle at surface scale 4 needs
    // 1280x960.
    int32_t hr_w, hr_h;
    GLuint raw_texture, raw_fbo;
    // Size in guest pixels, without any scale, since the 16-bit surface holds one value per VRAM
    // position.
    int32_t raw_w, raw_h;
    // The rows of the native widescreen surface under the rectangle (full wide width).
    GLuint wide_texture, wide_renderbuffer, wide_fbo;
    int32_t wide_w, wide_h;
    uint16_t* cpu;
    // Counted in 16-bit values, not bytes. The buffer only grows, so a smaller rectangle reuses
    // it.
    size_t cpu_capacity;
    // The renderer's coherence state and the present path's memo as they were.
    VramRect queued[16];
    // Entries of queued in use, clamped to the 16 the array can hold.
    int32_t queued_count;
    VramRect pack_rect, drawn_rect, scaled_rect;
    bool drawn_pending;
    int32_t last_path, last_x, last_y, last_w, last_h, force_full;
    // One word per row of 16x16 tiles and one bit per column, so 32 words of 64 bits cover the
    // 1024x512 VRAM.
    uint64_t dirty_tiles[32];
    // The key: rectangle, scale and the wide surface under x (0 none).
    int32_t x, y, w, h, scale;
    GLuint wide_surface;
    // The internal scale at backup time. The restore multiplies the row by this value and not by
    // the current scale, so the rows land where they were read.
    int32_t wide_scale;
    bool valid;
};

// All state this side keeps between calls: the backup, the diagnostics of the last begin, the
// counters, the refusal switch and the buffers of the verify comparison.
struct GlSide {
    MainBackup backup;
    PassGlDiag diag;
    int32_t local_pass;
    uint64_t local_kept, reused;
    int32_t refuse;   // -1 unread, 0 off, 1 on
    // Starts at 1 and is rewritten only by a finish that keeps its drawing or by one that runs the
    // comparison, so it reads 1 when verify has never run.
    int32_t verify_result;
    uint8_t* before_rgba;
    uint16_t* before_raw;
    uint64_t before_digest;
    // The generation slot picked by the last capturing begin, -1 before the first. Later passes
    // without a capture, and pass_end, work on this same slot.
    int32_t capture_slot;
    uint64_t texture_creations, creations_at_begin;
};
// Positional initialiser: -1 marks the refusal switch as unread, the following 1 is the verify
// result, and the later -1 is the capture slot. render_pass_gl_power_on repeats the list, so a new
// or moved member has to be changed in both places.
GlSide g{{}, {}, 0, 0, 0, -1, 1, nullptr, nullptr, 0, -1, 0, 0};

// Waits only when a render thread exists and calls are being queued to it; otherwise the caller
// goes straight on.
void sync(const char* reason) {
    if (gl_render_thread_on() && gl_ring_queuing()) gl_sync(reason);
}

// The environment is read on the first call only. pass_force_refuse_set writes the same cached
// value, so a forced setting wins over the variable until power-on makes it unread again.
bool refuse_on() {
    if (g.refuse < 0) {
        const std::string v = env_string("PSX_RENDER_PASS_REFUSE");
        g.refuse = env_truth(v.c_str(), EnvRule::NonZero) ? 1 : 0;
        if (g.refuse) std::fprintf(stderr, "tanvelisk: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    }
    return g.refuse == 1;
}

// What every kind of pass needs before anything else is looked at: GL running, the scaled surface
// created and the CPU image present.
bool gl_vram_path() { return gl_state.gl_ready && gl_state.hr_fbo != 0 && gl_state.cpu_vram != nullptr; }

// Brings queued drawing and CPU writes onto the surfaces. Before a backup this puts earlier
// drawing into the copy; before a finish it makes the pass's own drawing land ahead of the
// restore, and not on top of it afterwards.
void flush_all() {
    if (!gl_state.gl_ready) return;
    gl_flush_untextured_at(SITE_PASS_GUARD);
    gl_flush_textured_at(SITE_PASS_GUARD);
    gl_flush_cpu_vram_writes();
    gl_flush_wide_queue();
}

// Source and destination have the same size, so this is a plain copy without scaling. The scissor
// test would clip a framebuffer blit and is therefore switched off. It stays off, and both
// framebuffer bindings are left at 0.
void blit(GLuint from, GLuint to, int sx, int sy, int sw, int sh, int dx, int dy, GLbitfield mask) {
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, from);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    glDisable(GL_SCISSOR_TEST);
    gl_fn.BlitFramebuffer(sx, sy, sx + sw, sy + sh, dx, dy, dx + sw, dy + sh, mask, GL_NEAREST);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Covers the whole 1024x512 image, not just the pass rectangle, so a change left anywhere in CPU
// VRAM shows. It folds in eight bytes at a time, 131,072 steps for 1,048,576 bytes, and memcpy
// keeps the 64-bit read free of aliasing trouble.
uint64_t cpu_vram_digest() {
    uint64_t h = 0x14650FB0739D0383ull;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(gl_state.cpu_vram);
    for (size_t i = 0; i < 1024 * 512 * 2; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        h ^= v;
        h *= 0x100000001B3ull;
    }
    return h;
}

// The rectangle read back: RGBA8 at the surface scale and the 16-bit values.
bool read_rect(int x, int y, int w, int h, uint8_t** rgba, uint16_t** raw) {
    const int S = gl_state.surface_scale;
    // For 320x240 at scale 2 this is 1,228,800 bytes of colour and 153,600 bytes of 16-bit values.
    const size_t rgba_bytes = size_t(w) * h * S * S * 4, raw_bytes = size_t(w) * h * 2;
    *rgba = static_cast<uint8_t*>(std::realloc(*rgba, rgba_bytes));
    *raw = static_cast<uint16_t*>(std::realloc(*raw, raw_bytes));
    if (*rgba == nullptr || *raw == nullptr) return false;
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_state.hr_fbo);
    // Rows are packed without padding. With GL's default alignment of 4, a 16-bit row of odd width
    // would take two extra bytes and overrun the computed size.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x * S, y * S, w * S, h * S, GL_RGBA, GL_UNSIGNED_BYTE, *rgba);
    // The integer surface is addressed in guest coordinates, so x and y are not multiplied here as
    // they are for the colour read.
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, gl_state.vram_u16_fbo);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, *raw);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return true;
}

// Leaves the reason for the failure record and returns 0, which also serves as false, so both the
// begin and take_backup can return its result directly.
int32_t refuse_begin(const char* reason, const char* resource = "") {
    std::snprintf(g.diag.reason, sizeof g.diag.reason, "%s", reason);
    std::snprintf(g.diag.resource, sizeof g.diag.resource, "%s", resource);
    return 0;
}

// A backup target at the wanted size; the framebuffer status and the GL errors around it go into
// the diagnostics, and a target made anew counts as a texture creation.
bool ensure_target(GLuint* texture, GLuint* renderbuffer, GLuint* fbo, int32_t* tw, int32_t* th, int w, int h,
                   GLenum internal_format, GLenum format, GLenum type) {
    // Has to be worked out before gl_ensure_fbo, which is handed pointers to the same names and
    // sizes.
    const bool kept = *fbo != 0 && *tw == w && *th == h;
    // Reading the error also clears it, so the value read after the call is not one left over from
    // earlier GL work.
    g.diag.gl_error_before = glGetError();
    const bool ok = gl_ensure_fbo(texture, renderbuffer, fbo, tw, th, w, h, internal_format, format, type);
    if (!kept) {
        g.diag.fbo_status = gl_state.last_fbo_status;
        pass_note_texture_creation();
    }
    g.diag.gl_error = glGetError();
    return ok;
}

// Runs after the begin has flushed, so it records the state that belongs to the copied pixels.
// restore_renderer_state is its mirror: a field added to one has to be added to the other.
void save_renderer_state(MainBackup& b) {
    b.queued_count = std::min(gl_cpu_writes_count(), 16);
    if (b.queued_count > 0) std::memcpy(b.queued, gl_cpu_writes(), sizeof(VramRect) * size_t(b.queued_count));
    b.pack_rect = gl_coh.vram_pack_rect;
    b.drawn_rect = gl_coh.gpu_drawn_rect;
    b.scaled_rect = gl_coh.scaled_drawn_rect;
    b.drawn_pending = gl_coh.gpu_drawn_pending;
    const PresenterState& p = presenter;
    b.last_path = p.last_path;
    b.last_x = p.last_x, b.last_y = p.last_y, b.last_w = p.last_w, b.last_h = p.last_h;
    b.force_full = p.force_full;
    std::memcpy(b.dirty_tiles, gl_state.dirty_tiles, sizeof b.dirty_tiles);
}

void restore_renderer_state(const MainBackup& b) {
    // Writes queued during the pass describe pixels that have just been put back, so they are
    // dropped before the saved ones are queued again.
    gl_cpu_writes_clear();
    for (int32_t i = 0; i < b.queued_count; ++i)
        if (b.queued[i].valid) gl_queue_cpu_vram_write(b.queued[i].x0, b.queued[i].y0, b.queued[i].x1, b.queued[i].y1);
    // Assigned after the queue has been refilled, so the saved rectangles are what remains even if
    // queuing touches them.
    gl_coh.vram_pack_rect = b.pack_rect;
    gl_coh.gpu_drawn_rect = b.drawn_rect;
    gl_coh.scaled_drawn_rect = b.scaled_rect;
    gl_coh.gpu_drawn_pending = b.drawn_pending;
    PresenterState& p = presenter;
    p.last_path = b.last_path;
    p.last_x = b.last_x, p.last_y = b.last_y, p.last_w = b.last_w, p.last_h = b.last_h;
    p.force_full = b.force_full;
    std::memcpy(gl_state.dirty_tiles, b.dirty_tiles, sizeof b.dirty_tiles);
}

// Step 8 of the begin: the main backup of the rectangle (and of the wide surface's rows under
// it), the CPU rows, the coherence state and the present memo.
bool take_backup(int x, int y, int w, int h, int S, GLuint wide_surface) {
    MainBackup& b = g.backup;
    // Cleared before any target is touched: a refusal part way through must not leave a
    // half-replaced backup that a later begin could reuse.
    b.valid = false;
    if (!ensure_target(&b.hr_texture, &b.hr_renderbuffer, &b.hr_fbo, &b.hr_w, &b.hr_h, w * S, h * S, GL_RGBA8,
                       GL_RGBA, GL_UNSIGNED_BYTE))
        return refuse_begin("backup_hr", "backup_hr");
    // No renderbuffer here: the 16-bit surface is copied by colour alone, while the scaled and
    // wide ones carry a stencil too.
    if (!ensure_target(&b.raw_texture, nullptr, &b.raw_fbo, &b.raw_w, &b.raw_h, w, h, GL_R16UI, GL_RED_INTEGER,
                       GL_UNSIGNED_SHORT))
        return refuse_begin("backup_raw", "backup_raw");
    // The wide surface uses the internal scale, not the surface scale S of the other copy, and is
    // saved across its full width because its columns do not correspond to the rectangle's x
    // range.
    const int I = gl_state.internal_scale;
    if (wide_surface != 0 &&
        !ensure_target(&b.wide_texture, &b.wide_renderbuffer, &b.wide_fbo, &b.wide_w, &b.wide_h,
                       gl_state.wide_width * I, h * I, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
        return refuse_begin("backup_wide", "backup_wide");
    const size_t need = size_t(w) * h;
    if (b.cpu_capacity < need) {
        // The result goes into a separate pointer first, so on failure b.cpu still owns the old
        // buffer and its capacity still holds.
        uint16_t* grown = static_cast<uint16_t*>(std::realloc(b.cpu, need * sizeof(uint16_t)));
        if (grown == nullptr) return refuse_begin("backup_cpu", "backup_cpu");
        b.cpu = grown;
        b.cpu_capacity = need;
    }
    // The rectangle moves to the origin of the backup: x = 320 at scale 2 is read from column 640
    // and written to column 0.
    blit(gl_state.hr_fbo, b.hr_fbo, x * S, y * S, w * S, h * S, 0, 0, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    blit(gl_state.vram_u16_fbo, b.raw_fbo, x, y, w, h, 0, 0, GL_COLOR_BUFFER_BIT);
    if (wide_surface != 0)
        blit(wide_surface, b.wide_fbo, 0, y * I, b.wide_w, b.wide_h, 0, 0, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Packs the rows tightly: the source steps 1024 values per row, the backup only w.
    for (int r = 0; r < h; ++r)
        std::memcpy(b.cpu + size_t(r) * w, gl_state.cpu_vram + size_t(y + r) * 1024 + x, size_t(w) * 2);
    save_renderer_state(b);
    b.x = x, b.y = y, b.w = w, b.h = h, b.scale = S;
    b.wide_surface = wide_surface;
    b.wide_scale = I;
    // Set last, once the pixels, the renderer state and the key all belong together.
    b.valid = true;
    return true;
}

// The kind used throughout: 0 is a frame pass, 1 a stereo pass and any other value a local view.
int32_t ops_unavailable(int32_t kind) {
    return kind == 0 ? pass_unavailable() : kind == 1 ? stereo_unavailable() : local_view_unavailable();
}
int32_t ops_begin(int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, int32_t capture, int32_t frames,
                  int32_t reuse) {
    return render_pass_gl_begin(x, y, w, h, capture, frames, reuse, kind);
}
int32_t ops_end(int32_t kind, uint32_t arg, int32_t ok) {
    // Here ok doubles as keep, so a failed local view is rolled back in full. The result is 1 only
    // if a local view was really open and ok was set.
    if (kind == 2) return local_view_end(ok ? 1 : 0) && ok;
    if (kind == 1) return stereo_end(int32_t(arg), ok);
    // pass_end returns nothing, so a frame pass reports 1 even if no pass was active.
    pass_end(arg, ok);
    return 1;
}

}  // namespace

// Returns 0 when a frame pass can run. The first failing group decides the code: 1 for a missing
// surface, interpolation or flip tracking, 2 for a mode or switch that rules passes out, 6 when no
// valid capture exists yet.
int32_t pass_unavailable() {
    sync("pass_unavailable");
    int flip_aware = 0, interval = 0;
    uint64_t captures = 0, no_flip = 0;
    interpolation_source_diag(&flip_aware, &interval, &captures, &no_flip);
    if (!gl_vram_path() || !interpolation_ready() || !flip_aware) return 1;
    if (gl_state.hd_texture_mode || (gl_state.cpu_auth_dual && !render_pass_netplay_allowed()) || refuse_on() ||
        gl_state.hires_window)
        return 2;
    InterpStats st{};
    interp_stats(&st);
    return st.valid_captures == 0 ? 6 : 0;
}

int32_t pass_ready() {
    sync("pass_ready");
    return pass_unavailable() == 0;
}

int32_t stereo_unavailable() {
    sync("stereo_unavailable");
    // The 24-bit display test is made only off the render thread; on it, the GL surfaces alone
    // decide.
    if (!gl_vram_path() || (!gl_on_render_thread() && gpu_display_is_24bit())) return 1;
    if (gl_state.wide_margin > 0 || refuse_on() || gl_state.hd_texture_mode || gl_state.cpu_auth_dual ||
        gl_state.hires_window)
        return 2;
    return 0;
}

int32_t local_view_unavailable() {
    if (!gl_vram_path() || gpu_display_is_24bit()) return 1;
    // Local views require cpu_auth_dual, while stereo passes are refused under it, so the two
    // kinds are never available together.
    if (refuse_on() || !gl_state.cpu_auth_dual || gl_state.hires_window) return 2;
    return 0;
}

// Logs only when refusal was not already on. Switching it off also overrides an environment
// variable that asked for refusal.
bool pass_force_refuse_set(bool on) {
    sync("pass_force_refuse");
    if (on && g.refuse != 1)
        std::fprintf(stderr, "tanvelisk: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    g.refuse = on ? 1 : 0;
    return on;
}
void pass_force_refuse(bool on) { pass_force_refuse_set(on); }

// Returns 1 with the pass open, or 0 with the reason in the diagnostics. All refusals come before
// render_pass_open, so a refused begin needs no finish; only a generation opened on the way has to
// be withdrawn.
int32_t render_pass_gl_begin(int32_t x, int32_t y, int32_t w, int32_t h, int32_t capture, int32_t frames,
                             int32_t reuse, int32_t kind) {
    sync(kind == 0 ? "pass_begin" : kind == 1 ? "stereo_begin" : "local_view_begin");
    GlRendererState& s = gl_state;
    const int S = s.surface_scale;
    InterpStats st{};
    interp_stats(&st);
    // Starts from an empty record so that no reason from an earlier begin survives a success.
    g.diag = PassGlDiag{};
    g.creations_at_begin = g.texture_creations;
    // Stored now but acted on only after the other fields are filled, so a refusal by status still
    // reports scales, capture size and generation.
    g.diag.status = uint32_t(ops_unavailable(kind));
    g.diag.active = render_pass_state.active;
    g.diag.hr_scale = S;
    g.diag.out_scale = s.internal_scale;
    g.diag.source_path = presenter.last_path;
    g.diag.capture_w = st.capture_w;
    g.diag.capture_h = st.capture_h;
    if (kind == 0 && capture) g.capture_slot = generation_choose_capture_slot();
    generation_fill_diag(g.capture_slot, &g.diag);
    if (g.diag.status != 0) return refuse_begin("gl_status");
    if (render_pass_state.active) return refuse_begin("gl_active");
    // Keeps the rectangle inside the 1024x512 VRAM without wrapping: x = 704 with w = 320 ends at
    // exactly 1024 and passes, x = 705 is refused.
    if (w < 1 || h < 1 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return refuse_begin("rect_range");
    flush_all();
    // The native widescreen surface under the rectangle, when the present shows wide surfaces.
    const GLuint wide_surface =
        presenter.last_path == PRESENT_PATH_WIDE && s.wide_margin > 0 ? gl_wide_surface_at(x) : 0;
    const int wide = wide_surface != 0;
    g.diag.wide = wide;
    // What the present shows of the rectangle: a frame pass crops to the display area of the last
    // VRAM-surface present, which has to lie inside the rectangle.
    int32_t source[4] = {x, y, w, h};
    const PresenterState& p = presenter;
    // The present offsets are relative to the rectangle. With the rectangle at 320,0 sized 320x240
    // and a crop of 320x224 at offset 0,8, the source becomes 320,8 sized 320x224. Wide presents
    // skip the crop.
    if (kind == 0 && p.offset_w >= 1 && p.offset_h >= 1 && !wide) {
        if (p.offset_x < 0 || p.offset_y < 0 || p.offset_x + p.offset_w > w || p.offset_y + p.offset_h > h)
            return refuse_begin("present_crop");
        source[0] = x + p.offset_x, source[1] = y + p.offset_y, source[2] = p.offset_w, source[3] = p.offset_h;
    }
    const int I = s.internal_scale;
    // The size in output pixels: the 320x224 source above at surface scale 4 asks for 1280x896. A
    // wide pass takes the full wide width at the internal scale instead.
    g.diag.requested_w = wide ? I * s.wide_width : S * source[2];
    g.diag.requested_h = (wide ? I : S) * source[3];
    if (kind == 0) {
        if (capture) {
            // The pass image has to match the existing captures pixel for pixel in size, so a
            // scale or display mode changed since the last capture refuses the pass.
            if (g.diag.requested_w != st.capture_w || g.diag.requested_h != st.capture_h)
                return refuse_begin("capture_size");
            const GenerationOpen open{{x, y, w, h},
                                      {source[0], source[1], source[2], source[3]},
                                      wide,
                                      g.diag.requested_w,
                                      g.diag.requested_h,
                                      frames};
            if (!generation_open(g.capture_slot, open)) {
                const char* stage = generation_reserve_stage();
                g.diag.gl_error = generation_reserve_gl_error();
                return refuse_begin("generation_reserve", stage ? stage : "generation_texture");
            }
            generation_fill_diag(g.capture_slot, &g.diag);
            g.diag.wide = wide;
        } else if (!generation_accepts_pass(g.capture_slot, x, y, w, h)) {
            // Without a capture the pass adds to the generation already in the slot, which must
            // still accept this rectangle.
            return refuse_begin("generation_state");
        }
    }
    if (kind == 1) stereo_stage_rect(x, y, w, h);
    const MainBackup& b = g.backup;
    // The caller vouches through reuse that the guest state is the same; only the key is checked
    // here. A discarded pass leaves the backup valid for this, a kept one invalidates it.
    if (reuse && b.valid && b.x == x && b.y == y && b.w == w && b.h == h && b.scale == S &&
        b.wide_surface == wide_surface) {
        g.reused++;
    } else if (!take_backup(x, y, w, h, S, wide_surface)) {
        // Nothing changed: the generation this capture opened goes again.
        if (kind == 0 && capture) generation_slots[g.capture_slot].valid = 0;
        return 0;
    }
    // From here the guard is active, so the backup has to be complete by now.
    render_pass_open(x, y, w, h);
    // The reference for the comparison in render_pass_gl_finish, taken before the pass draws
    // anything.
    if (render_pass_verify_enabled()) {
        g.before_digest = cpu_vram_digest();
        if (!read_rect(x, y, w, h, &g.before_rgba, &g.before_raw)) g.before_digest = 0;
    }
    g.local_pass = kind == 2;
    return 1;
}

int32_t pass_begin(int32_t x, int32_t y, int32_t w, int32_t h, int32_t capture, int32_t frames, int32_t reuse) {
    return render_pass_gl_begin(x, y, w, h, capture, frames, reuse, 0);
}
// Passes 0 for capture, frames and reuse, so a local view opens no generation and takes a fresh
// backup each time.
int32_t local_view_begin(int32_t x, int32_t y, int32_t w, int32_t h) {
    return render_pass_gl_begin(x, y, w, h, 0, 0, 0, 2);
}

void render_pass_gl_flush() { flush_all(); }
// Compares the running total with the value at the last begin, so backup targets made during the
// begin itself count as well.
int32_t render_pass_gl_textures_created_since_begin() { return g.texture_creations != g.creations_at_begin; }

// With keep 0 everything goes back. With keep set, the colour drawn on the scaled and wide
// surfaces stays, while stencil, 16-bit values, CPU rows and renderer state are still restored:
// the picture changes but the guest's data does not.
void render_pass_gl_finish(int32_t keep) {
    RenderPassState& p = render_pass_state;
    if (!p.active) return;
    GlRendererState& s = gl_state;
    MainBackup& b = g.backup;
    // The scale the backup was taken at, which fits the size of its target.
    const int S = b.scale;
    render_pass_guard_restore();
    if (s.gl_ready && b.valid) {
        const GLbitfield mask = keep ? GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
        blit(b.hr_fbo, s.hr_fbo, 0, 0, b.w * S, b.h * S, b.x * S, b.y * S, mask);
        blit(b.raw_fbo, s.vram_u16_fbo, 0, 0, b.w, b.h, b.x, b.y, GL_COLOR_BUFFER_BIT);
        // The wide surface's rows go back only to the surface they came from.
        const bool wide_back = b.wide_surface != 0 && gl_wide_surface_at(b.x) == b.wide_surface;
        if (wide_back) blit(b.wide_fbo, b.wide_surface, 0, 0, b.wide_w, b.wide_h, 0, b.y * b.wide_scale, mask);
        for (int r = 0; r < b.h; ++r)
            std::memcpy(s.cpu_vram + size_t(b.y + r) * 1024 + b.x, b.cpu + size_t(r) * b.w, size_t(b.w) * 2);
        // Also rewrites the dirty tiles, so the tile marks made further down, here and for keep,
        // have to come after it.
        restore_renderer_state(b);
        // The wide present looks at the rows' tiles: the restored rows count as changed.
        if (wide_back)
            for (int ty = b.y / 16; ty <= (b.y + b.h - 1) / 16 && ty < 32; ++ty) s.dirty_tiles[ty] = ~0ull;
    }
    // Copied before the close, because the rectangle is still needed for the tile marks and the
    // comparison.
    const int32_t x = p.x, y = p.y, w = p.w, h = p.h;
    render_pass_close();
    g.local_pass = 0;
    if (keep) {
        // The surface now shows the kept drawing, so this backup no longer describes it and must
        // not be reused.
        b.valid = false;
        // Marks each tile the rectangle touches so the kept picture is seen as changed. For 320,0
        // sized 320x240 that is columns 20 to 39 in rows 0 to 14.
        for (int ty = y / 16; ty <= (y + h - 1) / 16 && ty < 32; ++ty)
            for (int tx = x / 16; tx <= (x + w - 1) / 16 && tx < 64; ++tx) s.dirty_tiles[ty] |= 1ull << tx;
        // A kept pass differs from its starting picture by intent, so no comparison is made and
        // the result counts as good.
        g.verify_result = 1;
        return;
    }
    if (!render_pass_verify_enabled()) return;
    uint8_t* after_rgba = nullptr;
    uint16_t* after_raw = nullptr;
    const bool read = g.before_rgba && g.before_raw && read_rect(x, y, w, h, &after_rgba, &after_raw);
    // Three tests must all hold: the scaled colour, the 16-bit values of the rectangle, and the
    // digest of the whole CPU image. A failed readback counts as a mismatch.
    g.verify_result =
        read && std::memcmp(after_rgba, g.before_rgba, size_t(w) * h * S * S * 4) == 0 &&
        std::memcmp(after_raw, g.before_raw, size_t(w) * h * 2) == 0 && cpu_vram_digest() == g.before_digest;
    std::free(after_rgba);
    std::free(after_raw);
}

void pass_end(uint32_t position, int32_t ok) {
    sync("pass_end");
    if (!render_pass_state.active) return;
    flush_all();
    // The image has to be taken between the flush and the finish: earlier, drawing could still be
    // queued; later, the rectangle shows its old contents again. Position 0 means there is no
    // image to add.
    if (ok && position != 0) generation_add_pass_image(g.capture_slot, position);
    render_pass_gl_finish(0);
}

int32_t local_view_end(int32_t keep) {
    sync("local_view_end");
    // Returns 0 and leaves the pass untouched when the open one is of another kind.
    if (!render_pass_state.active || !g.local_pass) return 0;
    flush_all();
    render_pass_gl_finish(keep);
    if (keep) g.local_kept++;
    return 1;
}

void pass_begin_diag(PassGlDiag* out) {
    sync("pass_begin_diag");
    *out = g.diag;
}
uint64_t pass_leaks() {
    sync("pass_leaks");
    return render_pass_guard_counters.refusals;
}
uint64_t pass_journaled() {
    sync("pass_journaled");
    return render_pass_guard_counters.backups;
}
uint64_t pass_backups_reused() {
    sync("pass_backups_reused");
    return g.reused;
}
int32_t pass_verify_vram() {
    sync("pass_verify_vram");
    return g.verify_result;
}
uint64_t pass_local_views_kept() { return g.local_kept; }
void pass_note_texture_creation() { g.texture_creations++; }
uint64_t pass_texture_creations() { return g.texture_creations; }

void render_pass_gl_ops_default() {
    render_pass_gl_ops = RenderPassGlOps{ops_unavailable, ops_begin, ops_end,        pass_verify_vram,
                                         pass_leaks,      pass_begin_diag, pass_service_presents};
}

// Returns this side to its start values, closing an open pass without restoring it. It deletes no
// GL objects itself; the names are simply dropped, and deleting them is the part of
// render_pass_gl_release.
void render_pass_gl_power_on() {
    if (render_pass_state.active) render_pass_close();
    MainBackup& b = g.backup;
    std::free(b.cpu);
    b = MainBackup{};
    std::free(g.before_rgba);
    std::free(g.before_raw);
    // Sets the refusal switch back to unread, so a forced refusal ends here and the environment is
    // consulted again.
    g = GlSide{{}, {}, 0, 0, 0, -1, 1, nullptr, nullptr, 0, -1, 0, 0};
    render_pass_gl_ops_default();
}

// The controller's GL side is the real one unless a test installed another.
RenderPassGlOps render_pass_gl_ops{ops_unavailable, ops_begin,       ops_end,
                                   pass_verify_vram, pass_leaks,      pass_begin_diag,
                                   pass_service_presents};

// Deletes the GL objects but keeps the CPU row buffer, which does not depend on the context.
void render_pass_gl_release() {
    MainBackup& b = g.backup;
    if (b.hr_fbo) gl_fn.DeleteFramebuffers(1, &b.hr_fbo);
    if (b.hr_texture) glDeleteTextures(1, &b.hr_texture);
    if (b.hr_renderbuffer) gl_fn.DeleteRenderbuffers(1, &b.hr_renderbuffer);
    if (b.raw_fbo) gl_fn.DeleteFramebuffers(1, &b.raw_fbo);
    if (b.raw_texture) glDeleteTextures(1, &b.raw_texture);
    if (b.wide_fbo) gl_fn.DeleteFramebuffers(1, &b.wide_fbo);
    if (b.wide_texture) glDeleteTextures(1, &b.wide_texture);
    if (b.wide_renderbuffer) gl_fn.DeleteRenderbuffers(1, &b.wide_renderbuffer);
    // With the names and sizes at zero, ensure_target sees nothing to keep and builds new targets
    // at the next begin.
    b.hr_fbo = b.hr_texture = b.hr_renderbuffer = b.raw_fbo = b.raw_texture = 0;
    b.wide_fbo = b.wide_texture = b.wide_renderbuffer = 0;
    b.hr_w = b.hr_h = b.raw_w = b.raw_h = b.wide_w = b.wide_h = 0;
    // Otherwise a begin with reuse could match the old key and the finish would copy from deleted
    // framebuffers.
    b.valid = false;
    generations_release_gl();
    stereo_release_gl();
}
