// The render passes' guard on VRAM writes while a pass runs. A pass must leave VRAM exactly as it
// found it, so every fill, copy, poke or upload that may land outside the pass rectangle is
// backed up first (CPU values, the internal surface with its stencil and the raw 16-bit
// values), or dropped when no backup can be had.
#include "render/passes/render_pass_guard.h"

#include <cstdio>
#include <cstring>

#include "render/gl/gl_batch.h"
#include "render/gl/gl_cpu_writes.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_targets.h"
#include "render/gl/gl_wide_queue.h"
#include "render/passes/render_pass_gl.h"
#include "render/passes/render_pass_state.h"

// Decides whether a VRAM write made during a pass may go ahead, and saves what it would overwrite
// first. render_pass_refused clips the write and, when it touches ground not yet covered, fills
// the next backup slot: GL copies in `targets` and CPU values in the pass state's table, under the
// same index. render_pass_guard_restore plays the slots back and then frees the CPU values, so it
// has to run before render_pass_open or render_pass_close empties the table.
RenderPassGuardCounters render_pass_guard_counters{};

namespace {

// The GL copies of one backup slot: the surface at the surface scale with its stencil, and the
// exact 16-bit values at 1x.
struct BackupTargets {
    GLuint colour_texture, colour_renderbuffer, colour_fbo;
    int32_t colour_w, colour_h;
    GLuint raw_texture, raw_fbo;
    int32_t raw_w, raw_h;
};
// Slot i belongs to entries[i] of the pass's backup table. The table's count drops to 0 after a
// pass while these objects stay, so a later backup of the same size in the same slot needs no new
// textures.
BackupTargets targets[PASS_BACKUP_MAX];

// Returns 1, the "drop this write" answer, so that render_pass_refused can hand it straight back.
// The counter goes on after the eighth refusal; the message does not.
int refuse(const char* op, int x, int y, int w, int h) {
    RenderPassGuardCounters& c = render_pass_guard_counters;
    const RenderPassState& p = render_pass_state;
    if (c.refusals < 8)
        std::fprintf(stderr, "tanvelisk: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", op, x, y, w, h,
                     p.x, p.y, p.w, p.h);
    c.refusals++;
    return 1;
}

}  // namespace

// Returns 0 when the caller may write and 1 when it must drop the write. With no pass active every
// write is let through untouched.
int render_pass_refused(const char* op, int x, int y, int w, int h) {
    RenderPassState& p = render_pass_state;
    if (!p.active) return 0;
    // The rectangle comes back clipped to VRAM, or widened to all of VRAM for the last slot, so
    // everything below works on the adjusted values.
    const int decision = pass_backup_clip(p.x, p.y, p.w, p.h, 1024, 512, &p.backups, &x, &y, &w, &h);
    if (decision == 0) return 0;
    if (decision == 2) return refuse(op, x, y, w, h);
    GlRendererState& s = gl_state;
    // The count is the index the coming backup will get. The GL targets are picked by it before
    // the entry exists.
    const int n = p.backups.count;
    BackupTargets& t = targets[n];
    const int S = s.surface_scale;
    const bool gl = s.gl_ready;
    // Targets made anew count as texture creations for the pass cost estimate.
    if (gl && !(t.colour_fbo && t.colour_w == w * S && t.colour_h == h * S)) pass_note_texture_creation();
    if (gl && !(t.raw_fbo && t.raw_w == w && t.raw_h == h)) pass_note_texture_creation();
    // Storage is secured before the table changes: a failure here leaves the count as it was, and
    // the restore never meets an entry without its GL copies.
    if (gl && (!gl_ensure_fbo(&t.colour_texture, &t.colour_renderbuffer, &t.colour_fbo, &t.colour_w, &t.colour_h,
                              w * S, h * S, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE) ||
               !gl_ensure_fbo(&t.raw_texture, nullptr, &t.raw_fbo, &t.raw_w, &t.raw_h, w, h, GL_R16UI,
                              GL_RED_INTEGER, GL_UNSIGNED_SHORT)))
        return refuse(op, x, y, w, h);
    if (gl) {
        // Draws and CPU writes still queued came before the write being guarded, so they have to
        // land first or the copies would miss them.
        gl_flush_untextured_at(SITE_PASS_GUARD);
        gl_flush_textured_at(SITE_PASS_GUARD);
        gl_flush_cpu_vram_writes();
    }
    if (pass_backup_add(&p.backups, s.cpu_vram, 1024, x, y, w, h) != n) return refuse(op, x, y, w, h);
    if (gl) {
        gl_flush_wide_queue();
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, s.hr_fbo);
        gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, t.colour_fbo);
        // A scissor left on by earlier drawing would cut the blit short and leave part of the
        // backup unfilled.
        glDisable(GL_SCISSOR_TEST);
        // At scale 2 a 64x32 rectangle at 640,0 is read from 1280,0 to 1408,64 and stored at 0,0
        // to 128,64. Stencil can be blitted with GL_NEAREST only.
        gl_fn.BlitFramebuffer(x * S, y * S, (x + w) * S, (y + h) * S, 0, 0, w * S, h * S,
                              GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
        gl_flush_wide_queue();
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, s.vram_u16_fbo);
        gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, t.raw_fbo);
        gl_fn.BlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    }
    render_pass_guard_counters.backups++;
    return 0;
}

void render_pass_guard_restore() {
    RenderPassState& p = render_pass_state;
    GlRendererState& s = gl_state;
    const int S = s.surface_scale;
    if (s.gl_ready) {
        // Newest first, because backups may overlap. If slot 1 was taken after the pass had
        // already changed part of slot 0's area, it holds those changed pixels there; slot 0,
        // written last, puts the original ones back.
        for (int i = p.backups.count - 1; i >= 0; --i) {
            const PassBackup& b = p.backups.entries[i];
            const BackupTargets& t = targets[i];
            gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, t.colour_fbo);
            gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s.hr_fbo);
            glDisable(GL_SCISSOR_TEST);
            gl_fn.BlitFramebuffer(0, 0, b.w * S, b.h * S, b.x * S, b.y * S, (b.x + b.w) * S, (b.y + b.h) * S,
                                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
            gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, t.raw_fbo);
            gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s.vram_u16_fbo);
            gl_fn.BlitFramebuffer(0, 0, b.w, b.h, b.x, b.y, b.x + b.w, b.y + b.h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    }
    // The CPU copy is restored apart from GL, so it also works when GL is not ready. It goes
    // newest first for the same reason. A backup at 640,10 starts at value 10 * 1024 + 640 =
    // 10880.
    if (s.cpu_vram != nullptr)
        for (int i = p.backups.count - 1; i >= 0; --i) {
            const PassBackup& b = p.backups.entries[i];
            for (int32_t r = 0; r < b.h; ++r)
                std::memcpy(s.cpu_vram + size_t(b.y + r) * 1024 + b.x, b.values + size_t(r) * b.w,
                            size_t(b.w) * sizeof(uint16_t));
        }
    pass_backups_free(&p.backups);
}

// Deletes GL objects, so the context must be current. Each slot is zeroed afterwards, which makes
// a second call skip it.
void render_pass_guard_release_gl() {
    render_pass_gl_release();
    for (BackupTargets& t : targets) {
        if (t.colour_fbo) gl_fn.DeleteFramebuffers(1, &t.colour_fbo);
        if (t.colour_texture) glDeleteTextures(1, &t.colour_texture);
        if (t.colour_renderbuffer) gl_fn.DeleteRenderbuffers(1, &t.colour_renderbuffer);
        if (t.raw_fbo) gl_fn.DeleteFramebuffers(1, &t.raw_fbo);
        if (t.raw_texture) glDeleteTextures(1, &t.raw_texture);
        t = BackupTargets{};
    }
}

// Drops the GL names without any GL call, so it can run without a context; objects that still
// exist are not deleted by it.
void render_pass_guard_reset() {
    for (BackupTargets& t : targets) t = BackupTargets{};
    render_pass_guard_counters = RenderPassGuardCounters{};
}
