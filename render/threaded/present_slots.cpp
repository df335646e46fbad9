/*
 * Moves buffer swaps onto a second thread with its own OpenGL context, while the renderer keeps
 * drawing into slot textures. Starting gives the game window to the shared context and parks the
 * renderer's context on a hidden window; stopping reverses both steps. Per frame, the submit call
 * fences the finished slot, the present callback waits on that fence, blits and swaps, and its own
 * fence returns to the renderer when it takes that slot again. Fences cross the threads as plain
 * 64-bit values, with 0 meaning none, and whoever receives one waits on it and deletes it.
 */
#include "render/threaded/present_slots.h"

#include <cstdio>

#include "platform/sdl_gl.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/threaded/gl_threaded.h"
#include "render/present/present_log.h"
#include "render/threaded/present_thread.h"

namespace {

struct PresentSlots {
    bool active;
    SdlGlContext shared;
    GlPresentSlot slots[4];
    GLenum format;
    GLuint read_fbo[4];        // the present context's own framebuffers (they are not shared)
    uint64_t submitted;
    // While the present thread owns the window's surface the renderer's context is current on
    // this hidden 1 x 1 window (EGL lets a window surface be current on one thread only). It
    // draws only into the slot framebuffers meanwhile.
    SDL_Window* render_surface;
};
PresentSlots ps{};

GLsync as_sync(uint64_t v) { return reinterpret_cast<GLsync>(uintptr_t(v)); }

// Framebuffer 0 is redirected to the current slot while presenting is on, so code that means the
// window's real framebuffer 0 has to bind through this pointer.
PFNGLBINDFRAMEBUFFERPROC raw_bind() {
    return gl_state.real_bind_framebuffer ? gl_state.real_bind_framebuffer : gl_fn.BindFramebuffer;
}

// Present thread: take the shared context with the window, or release it at the end.
int cb_make_current(uint64_t, int take) {
    if (take) return sdl_gl_make_current(gl_state.gl_window, ps.shared) ? 1 : 0;
    // Framebuffer names belong to the context that made them, so they are deleted here, while the
    // shared context is still current. Zeroing them makes a later start generate new ones.
    if (gl_fn.DeleteFramebuffers) gl_fn.DeleteFramebuffers(4, ps.read_fbo);
    for (GLuint& f : ps.read_fbo) f = 0;
    glFinish();
    sdl_gl_make_current(gl_state.gl_window, nullptr);
    return 1;
}

// Present thread: wait for the producer's fence, blit the slot to the window, swap, and leave a
// fence for the producer to wait on before it draws into the slot again.
uint64_t cb_present(uint64_t, int slot, uint64_t value) {
    if (value) {
        // WaitSync holds back the GPU and not this thread. The fence can be deleted right away
        // because GL keeps a sync object until pending waits on it are done.
        gl_fn.WaitSync(as_sync(value), 0, GL_TIMEOUT_IGNORED);
        gl_fn.DeleteSync(as_sync(value));
    }
    const GlPresentSlot& s = ps.slots[slot];
    PFNGLBINDFRAMEBUFFERPROC bind = raw_bind();
    // A slot that has no texture yet skips the blit but still swaps and returns a fence, so the
    // producer sees the same hand-over either way.
    if (s.texture != 0) {
        if (ps.read_fbo[slot] == 0) gl_fn.GenFramebuffers(1, &ps.read_fbo[slot]);
        bind(GL_READ_FRAMEBUFFER, ps.read_fbo[slot]);
        // Attached again on each present, so a texture the renderer has since replaced in this
        // slot is picked up.
        gl_fn.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.texture, 0);
        bind(GL_DRAW_FRAMEBUFFER, 0);
        // The scissor box also clips blits, so leaving it on could cut off part of the frame.
        glDisable(GL_SCISSOR_TEST);
        gl_fn.BlitFramebuffer(0, 0, s.width, s.height, 0, 0, s.width, s.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        bind(GL_READ_FRAMEBUFFER, 0);
    }
    sdl_gl_swap_window(gl_state.gl_window);
    GLsync done = gl_fn.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Without the flush the fence might stay in this context's command queue, and the renderer's
    // wait on it from the other context might not end.
    glFlush();
    return uint64_t(reinterpret_cast<uintptr_t>(done));
}

void cb_release(uint64_t, uint64_t value) {
    if (value) gl_fn.DeleteSync(as_sync(value));
}

// Needs the renderer's context current, since the slot framebuffers are not shared, and the
// present thread stopped, since it reads these slots. The format survives the reset.
void delete_slot_objects() {
    for (GlPresentSlot& s : ps.slots) {
        if (s.fbo) gl_fn.DeleteFramebuffers(1, &s.fbo);
        if (s.renderbuffer) gl_fn.DeleteRenderbuffers(1, &s.renderbuffer);
        if (s.texture) glDeleteTextures(1, &s.texture);
        s = GlPresentSlot{};
        s.format = ps.format;
    }
}

}  // namespace

bool present_slots_active() { return ps.active; }
SDL_Window* gl_render_surface() { return ps.active && ps.render_surface ? ps.render_surface : gl_state.gl_window; }
bool present_thread_active() { return ps.active; }
uint64_t present_slots_submitted() { return ps.submitted; }

// The slot changes with each submit, so callers must ask again after one and not keep the pointer.
GlPresentSlot* present_producer_slot() {
    if (!ps.active) return nullptr;
    const int slot = present_thread_current_slot();
    return slot >= 0 ? &ps.slots[slot] : nullptr;
}

bool present_slots_start(int slots) {
    GlRendererState& s = gl_state;
    if (!gl_fn.FenceSync || !gl_fn.WaitSync || !gl_fn.DeleteSync) {
        std::printf("tanvelisk: present thread: no sync objects; swaps stay on the render thread\n");
        return false;
    }
    // The alpha query below must see the window's own framebuffer, and old errors are drained so
    // that a failure there can be told from an earlier one.
    raw_bind()(GL_FRAMEBUFFER, 0);
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint alpha = 8;
    auto query = reinterpret_cast<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>(
        sdl_gl_get_proc_address("glGetFramebufferAttachmentParameteriv"));
    if (query) {
        query(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
        if (glGetError() != GL_NO_ERROR) alpha = 8;
    }
    ps.format = alpha > 0 ? GL_RGBA8 : GL_RGB8;
    ps.shared = sdl_gl_create_shared_context(s.gl_window);
    if (ps.shared == nullptr) {
        std::printf("tanvelisk: present thread: shared context failed (%s); swaps stay on the render thread\n",
                    sdl_gl_error());
        sdl_gl_make_current(s.gl_window, s.gl_context);
        return false;
    }
    if (ps.render_surface == nullptr) ps.render_surface = sdl_gl_hidden_window("tanvelisk render surface", 1, 1);
    // The window has to be let go here before the present thread can make it current with the
    // shared context.
    sdl_gl_make_current(s.gl_window, nullptr);
    if (ps.render_surface == nullptr || !sdl_gl_make_current(ps.render_surface, s.gl_context)) {
        std::printf("tanvelisk: present thread: no render surface (%s); swaps stay on the render thread\n",
                    sdl_gl_error());
        sdl_gl_delete_context(ps.shared);
        ps.shared = nullptr;
        sdl_gl_make_current(s.gl_window, s.gl_context);
        return false;
    }
    for (GlPresentSlot& slot : ps.slots) slot = GlPresentSlot{0, 0, 0, 0, 0, 0, ps.format};
    const PresentThreadConfig cfg{slots, 0, cb_make_current, cb_present, cb_release, 0};
    // Returns only after cb_make_current has run on the new thread, so a context that can't be
    // taken there also ends in this branch.
    if (!present_thread_start(&cfg)) {
        std::printf("tanvelisk: present thread: start failed; swaps stay on the render thread\n");
        sdl_gl_make_current(ps.render_surface, nullptr);
        sdl_gl_delete_context(ps.shared);
        ps.shared = nullptr;
        sdl_gl_make_current(s.gl_window, s.gl_context);
        return false;
    }
    ps.active = true;
    s.present_redirect = true;
    std::printf("tanvelisk: present thread on (%d slots)\n", slots);
    return true;
}

bool present_slots_submit() {
    if (!ps.active || !present_thread_running()) return false;
    GLsync fence = gl_fn.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Pushes the fence to the GPU so that the present context can wait on it.
    glFlush();
    uint64_t result = 0;
    present_thread_submit(uint64_t(reinterpret_cast<uintptr_t>(fence)), &result, nullptr);
    // A slot that was never presented carries 0. Otherwise this fence keeps new drawing from
    // overtaking the last blit out of the same texture.
    if (result) {
        gl_fn.WaitSync(as_sync(result), 0, GL_TIMEOUT_IGNORED);
        gl_fn.DeleteSync(as_sync(result));
    }
    ps.submitted++;
    return true;
}

void gl_stop_present_thread() {
    GlRendererState& s = gl_state;
    if (!ps.active) return;
    glFlush();
    // Joins the thread after its last callback, so from here on the window and the shared context
    // are free to be taken back and deleted.
    present_thread_stop();
    ps.active = false;
    s.present_redirect = false;
    delete_slot_objects();
    sdl_gl_delete_context(ps.shared);
    ps.shared = nullptr;
    sdl_gl_make_current(s.gl_window, s.gl_context);
    raw_bind()(GL_FRAMEBUFFER, 0);
}

// Writes a bare member without outer braces, for embedding in a larger object. The result is
// snprintf's, so a value of size or more means the text was cut. Nanoseconds become milliseconds:
// 50000000 ns over 10 presents gives an average of 5.000.
int present_thread_stats_json(char* buf, size_t size) {
    PresentThreadStats st{};
    present_thread_stats(&st);
    return std::snprintf(buf, size,
                         "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                         "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,"
                         "\"queued_high\":%d}",
                         ps.active ? 1 : 0, st.slots, (unsigned long long)st.submits, (unsigned long long)st.presents,
                         (unsigned long long)st.waits, st.wait_ns / 1e6,
                         st.presents ? double(st.swap_ns_total) / double(st.presents) / 1e6 : 0.0,
                         st.swap_ns_max / 1e6, st.queued_high);
}
