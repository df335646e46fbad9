/*
 * Helpers that create and resize GL objects, copy and read back framebuffers, and track touched
 * VRAM tiles. Creation reports failure through a 0 result and a printed message, and sizes kept
 * beside the names decide whether storage can be reused. Once the bind hook is installed, binding
 * framebuffer 0 through gl_fn while present_redirect is set lands in the producer's present slot,
 * which is rebuilt when the window size changes. This applies to the closing binds of 0 in these
 * helpers as well.
 */
#include "render/gl/gl_resources.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/sdl_gl.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_seams.h"

namespace {

void print_log(const char* what, const char* log) { std::printf("tanvelisk: GL %s: %s\n", what, log); }

// Returns 0 after printing the log, with the failed shader already deleted, so the caller only has
// to clean up shaders that compiled.
GLuint compile_shader(GLenum kind, const char* src) {
    const GLuint shader = gl_fn.CreateShader(kind);
    if (shader == 0) return 0;
    gl_fn.ShaderSource(shader, 1, &src, nullptr);
    gl_fn.CompileShader(shader);
    GLint ok = 0;
    gl_fn.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    char log[1024] = {};
    gl_fn.GetShaderInfoLog(shader, sizeof(log), nullptr, log);
    print_log("shader compile failed", log);
    gl_fn.DeleteShader(shader);
    return 0;
}

void delete_program(GLuint program) {
    if (program != 0 && gl_fn.DeleteProgram) gl_fn.DeleteProgram(program);
}

}  // namespace

void gl_drain_errors() {
    // The count is bounded because glGetError can go on reporting errors, for instance without a
    // usable context, and the loop would never end.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
    }
}

// Leaves the new texture bound on the active unit, with undefined contents. Callers such as upload
// rely on that binding to fill it.
GLuint gl_create_texture(GLenum internal_format, int width, int height, GLenum format, GLenum type) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // GL's default minifying filter expects mipmaps; with only level 0 defined the texture would
    // be incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), width, height, 0, format, type, nullptr);
    return tex;
}

// Pass 0 as depth_stencil for a colour-only framebuffer. When the result is 0 the framebuffer name
// is still in *fbo, and the caller owns it.
int gl_create_fbo(GLuint* fbo, GLuint color_texture, GLuint depth_stencil) {
    gl_fn.GenFramebuffers(1, fbo);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, *fbo);
    gl_fn.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_texture, 0);
    if (depth_stencil != 0)
        gl_fn.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                      depth_stencil);
    const GLenum status = gl_fn.CheckFramebufferStatus(GL_FRAMEBUFFER);
    gl_state.last_fbo_status = status;
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status == GL_FRAMEBUFFER_COMPLETE) return 1;
    std::printf("tanvelisk: GL FBO incomplete (0x%X)\n", unsigned(status));
    return 0;
}

GLuint gl_compile_program(const char* vertex_src, const char* fragment_src, int dual_source) {
    const GLuint vs = compile_shader(GL_VERTEX_SHADER, vertex_src);
    const GLuint fs = compile_shader(GL_FRAGMENT_SHADER, fragment_src);
    // Both stages are compiled before this test, so one run prints the errors of both; whichever
    // succeeded is deleted here.
    if (vs == 0 || fs == 0) {
        if (vs) gl_fn.DeleteShader(vs);
        if (fs) gl_fn.DeleteShader(fs);
        return 0;
    }
    const GLuint program = gl_fn.CreateProgram();
    if (program == 0) {
        gl_fn.DeleteShader(vs);
        gl_fn.DeleteShader(fs);
        return 0;
    }
    gl_fn.AttachShader(program, vs);
    gl_fn.AttachShader(program, fs);
    // The two outputs share colour number 0 with indices 0 and 1, which lets blending use
    // blend_factor as a second source. The binding must come before the link to count.
    if (dual_source) {
        gl_fn.BindFragDataLocationIndexed(program, 0, 0, "frag");
        gl_fn.BindFragDataLocationIndexed(program, 0, 1, "blend_factor");
    }
    gl_fn.LinkProgram(program);
    // Attached shaders are only flagged for deletion and go away with the program, so this is
    // right for both link results.
    gl_fn.DeleteShader(vs);
    gl_fn.DeleteShader(fs);
    GLint ok = 0;
    gl_fn.GetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    char log[1024] = {};
    gl_fn.GetProgramInfoLog(program, sizeof(log), nullptr, log);
    print_log("program link failed", log);
    delete_program(program);
    return 0;
}

// Grows a scratch texture and never shrinks it; each side grows on its own, so 256x64 asked for
// 128x100 becomes 256x100. Growing discards the contents. Returns 1 when the texture is large
// enough, and on 0 the recorded size is unchanged.
int gl_ensure_scratch_texture(GLuint* texture, int32_t* width, int32_t* height, int needed_w,
                              int needed_h, const char* label, int32_t* reported) {
    const int32_t old_w = *width, old_h = *height;
    if (old_w >= needed_w && old_h >= needed_h) return 1;
    const int32_t nw = std::max(old_w, int32_t(needed_w)), nh = std::max(old_h, int32_t(needed_h));
    const int32_t limit = gl_state.gpu_max_dim;
    // A limit of 0 or less means no limit is applied.
    const bool allowed = nw > 0 && nh > 0 && (limit <= 0 || (nw <= limit && nh <= limit));
    if (allowed) {
        // Clears old errors so that the check after glTexImage2D sees only this allocation.
        gl_drain_errors();
        gl_fn.ActiveTexture(GL_TEXTURE0);
        if (*texture == 0) glGenTextures(1, texture);
        glBindTexture(GL_TEXTURE_2D, *texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (glGetError() == GL_NO_ERROR) {
            *width = nw;
            *height = nh;
            return 1;
        }
        // The refused call may have left the texture without usable storage, so it is allocated
        // again at the size still recorded in *width and *height.
        if (old_w > 0 && old_h > 0)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, old_w, old_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl_drain_errors();
    }
    // The caller keeps this flag, so a request repeated each frame prints one message.
    if (!*reported) {
        *reported = 1;
        std::printf("tanvelisk: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, nw, nh,
                    limit, old_w, old_h);
    }
    return 0;
}

// Unlike the scratch textures, this target takes exactly the requested size, with at least 1x1,
// and is reallocated when it shrinks too.
void gl_ensure_readback_target(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    GlRendererState& s = gl_state;
    if (s.readback_texture == 0) glGenTextures(1, &s.readback_texture);
    if (s.readback_fbo == 0) gl_fn.GenFramebuffers(1, &s.readback_fbo);
    // A matching size skips the set-up, so readback_w and readback_h have to be reset whenever the
    // texture or framebuffer name is.
    if (s.readback_w == width && s.readback_h == height) return;
    glBindTexture(GL_TEXTURE_2D, s.readback_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, s.readback_fbo);
    gl_fn.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.readback_texture, 0);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    s.readback_w = width;
    s.readback_h = height;
}

// Copies w x h pixels one to one, without scaling. On return the scissor test is off and both
// framebuffer targets have been bound to 0, so a caller in the middle of drawing must set them
// again.
void gl_blit_framebuffer(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h,
                         GLbitfield mask) {
    gl_flush_wide_queue();
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, src);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
    // The scissor box would otherwise clip the blit in the destination.
    glDisable(GL_SCISSOR_TEST);
    gl_fn.BlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

namespace {

// Frees and reallocates a buffer that is smaller than needed; false when it cannot hold `need`.
template <typename T>
bool fit_buffer(T** buf, size_t* cap, size_t need) {
    // Capacities are in bytes, for the uint16_t buffer too.
    if (*cap >= need && *buf != nullptr) return true;
    // The old block goes before the new one is requested, so its contents are not kept; on failure
    // the buffer is null and the capacity 0.
    std::free(*buf);
    *buf = static_cast<T*>(std::malloc(need));
    *cap = *buf != nullptr ? need : 0;
    return *buf != nullptr;
}

}  // namespace

// Reads the pass rectangle twice: from the scaled colour surface as RGBA8 and from the 16-bit VRAM
// at native size. Both buffers come from malloc, belong to the caller and are reused between
// calls. Without a pass rectangle they stay untouched.
void gl_read_pass_region(uint8_t** rgba, size_t* rgba_cap, uint16_t** u16, size_t* u16_cap) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (!render_pass_rect(&x, &y, &w, &h) || w <= 0 || h <= 0) return;
    gl_flush_wide_queue();
    const GlRendererState& s = gl_state;
    const size_t sc = size_t(s.surface_scale);
    // At scale 4 a 320x240 rectangle takes 16 x 76800 x 4 = 4915200 bytes.
    if (fit_buffer(rgba, rgba_cap, sc * sc * size_t(w) * size_t(h) * 4)) {
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, s.hr_fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(GLint(sc) * x, GLint(sc) * y, GLsizei(sc) * w, GLsizei(sc) * h, GL_RGBA,
                     GL_UNSIGNED_BYTE, *rgba);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    if (fit_buffer(u16, u16_cap, size_t(w) * size_t(h) * 2)) {
        gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, s.vram_u16_fbo);
        // With the default alignment of 4, rows of odd width would be padded: 3 pixels take 6
        // bytes but would advance by 8, running past a buffer sized w x h x 2.
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, *u16);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// The match is on the exact vram_x; a position inside a surface does not find it.
GLuint gl_wide_surface_at(int vram_x) {
    if (gl_state.wide_width <= 0) return 0;
    for (const GlWideSlot& w : gl_state.wide_slots)
        if (w.fbo != 0 && w.vram_x == vram_x) return w.fbo;
    return 0;
}

GLuint present_slot_fbo() {
    GlPresentSlot* slot = present_producer_slot();
    if (slot == nullptr) return 0;
    int w = 0, h = 0;
    sdl_gl_drawable_size(gl_state.gl_window, &w, &h);
    // A window without drawable area still gets a 1x1 target.
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (slot->fbo != 0 && slot->width == w && slot->height == h) return slot->fbo;
    // A rebuild can happen inside any bind of framebuffer 0, where the caller does not expect its
    // texture or renderbuffer binding to change; both are put back below.
    GLint old_tex = 0, old_rb = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_tex);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &old_rb);
    if (slot->fbo) gl_fn.DeleteFramebuffers(1, &slot->fbo);
    if (slot->renderbuffer) gl_fn.DeleteRenderbuffers(1, &slot->renderbuffer);
    if (slot->texture) glDeleteTextures(1, &slot->texture);
    const bool rgba = slot->format != GL_RGB8;
    slot->texture = gl_create_texture(rgba ? GL_RGBA8 : GL_RGB8, w, h, rgba ? GL_RGBA : GL_RGB,
                                      GL_UNSIGNED_BYTE);
    gl_fn.GenRenderbuffers(1, &slot->renderbuffer);
    gl_fn.BindRenderbuffer(GL_RENDERBUFFER, slot->renderbuffer);
    gl_fn.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    // Uses the driver's function directly, since the hook is what calls this one; before the hook
    // is installed the pointer is null and gl_fn still holds the original.
    PFNGLBINDFRAMEBUFFERPROC bind = gl_state.real_bind_framebuffer ? gl_state.real_bind_framebuffer
                                                                   : gl_fn.BindFramebuffer;
    gl_fn.GenFramebuffers(1, &slot->fbo);
    bind(GL_FRAMEBUFFER, slot->fbo);
    gl_fn.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, slot->texture, 0);
    gl_fn.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  slot->renderbuffer);
    if (gl_fn.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        std::printf("tanvelisk: present thread: slot FBO incomplete\n");
    glBindTexture(GL_TEXTURE_2D, GLuint(old_tex));
    gl_fn.BindRenderbuffer(GL_RENDERBUFFER, GLuint(old_rb));
    slot->width = w;
    slot->height = h;
    slot->rebuilds++;
    return slot->fbo;
}

void GLAPIENTRY gl_bind_framebuffer_hook(GLenum target, GLuint framebuffer) {
    // Without a producer slot this yields 0 again, so the bind reaches the window's framebuffer.
    if (framebuffer == 0 && gl_state.present_redirect) framebuffer = present_slot_fbo();
    gl_state.real_bind_framebuffer(target, framebuffer);
}

void gl_install_bind_framebuffer_hook() {
    // A second install would save the hook as the real function, and it would then call itself
    // without end.
    if (gl_fn.BindFramebuffer == gl_bind_framebuffer_hook) return;
    gl_state.real_bind_framebuffer = gl_fn.BindFramebuffer;
    gl_fn.BindFramebuffer = gl_bind_framebuffer_hook;
}

// Corners are inclusive. Each tile is 16x16 pixels, one bit per column in a 64-bit word per row,
// and a tile that the rectangle only touches counts as a whole, for setting and clearing alike.
void gl_mark_vram_tiles(int x0, int y0, int x1, int y1, int set) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    const int c0 = x0 / 16, c1 = x1 / 16;
    // x from 20 to 50 gives columns 1 to 3, so three bits shifted by one: 0xE. The full width is a
    // separate case because shifting a 64-bit value by 64 is undefined.
    const uint64_t mask = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
    for (int r = y0 / 16; r <= y1 / 16; r++) {
        if (set) gl_state.dirty_tiles[r] |= mask;
        else gl_state.dirty_tiles[r] &= ~mask;
    }
    if (set) gl_state.tile_set_calls++;
}
