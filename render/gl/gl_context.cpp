/*
 * Brings the OpenGL renderer up and takes it down, with its handles, limits and flags kept in the
 * shared gl_state. Creation follows a fixed order, because each stage uses what the one before
 * left there: context, entry points, limits, scale, programs, textures, surface, uniforms, vertex
 * arrays, and last a reset that queues all of VRAM for upload. A fatal failure on the way drops
 * the context and hands over to the software renderer. The scale is first chosen by arithmetic
 * alone and can still be lowered when the surface is really allocated. Shutdown fetches VRAM from
 * GL while the context lives, then resets gl_state but carries the user's settings across.
 */
#include "render/gl/gl_context.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/env.h"
#include "platform/sdl_gl.h"
#include "render/backend_select.h"
#include "render/gl/gl_cpu_writes.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_direct_ops.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_hd_cache.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_shaders.h"
#include "render/gl/gl_state.h"
#include "render/gl/gl_work.h"
#include "render/threaded/gl_threaded.h"
#include "render/post/post_fx.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;
// With this budget the n x n x 4 MiB rule admits level 22 (1936 MiB) and refuses level 23 (2116
// MiB).
constexpr uint64_t kDefaultBudget = 2048 * kMiB;

// The 4 MiB per 1x level is 1024 x 512 pixels at 4 bytes, once for RGBA8 colour and once for
// depth-stencil. Level 8 thus needs a limit of 8192 and 256 MiB. The products are widened to 64
// bits before multiplying.
bool level_fits(int32_t n, int32_t max_dim, uint64_t budget) {
    if (max_dim > 0 && int64_t(n) * 1024 > max_dim) return false;
    if (budget > 0 && uint64_t(n) * uint64_t(n) * 4 * kMiB > budget) return false;
    return true;
}

// ---- Internal surface -------------------------------------------------------------------

void delete_surface() {
    GlRendererState& s = gl_state;
    // This also runs after a half-finished try_surface, so each handle is tested: those not
    // reached yet are still 0.
    if (s.hr_fbo) gl_fn.DeleteFramebuffers(1, &s.hr_fbo);
    if (s.copy_scratch_fbo) gl_fn.DeleteFramebuffers(1, &s.copy_scratch_fbo);
    if (s.hr_depth_stencil) gl_fn.DeleteRenderbuffers(1, &s.hr_depth_stencil);
    if (s.hr_color_texture) glDeleteTextures(1, &s.hr_color_texture);
    if (s.copy_scratch_texture) glDeleteTextures(1, &s.copy_scratch_texture);
    // Zeroing the names keeps a later failed attempt from deleting them a second time.
    s.hr_fbo = s.copy_scratch_fbo = s.hr_depth_stencil = s.hr_color_texture = s.copy_scratch_texture = 0;
    s.copy_scratch_w = s.copy_scratch_h = 0;
}

// Builds all objects of one level and stops at the first failure, leaving what it made in gl_state
// for delete_surface. Old errors are drained first so that glGetError below speaks for this
// attempt alone.
bool try_surface(int32_t level) {
    GlRendererState& s = gl_state;
    gl_drain_errors();
    // A positive fail_surface_from makes that level and those above it fail without touching GL:
    // with 3, a request for 4 steps through 4 and 3 and really allocates 2.
    if (s.fail_surface_from > 0 && level >= s.fail_surface_from) return false;
    const int w = level * 1024, h = level * 512;
    s.hr_color_texture = gl_create_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    // The scratch follows the surface up to 2048 x 1536 at level 3, except that its width stops at
    // 2048. From level 4 on it stays 2048 x 2048, so its colour storage never exceeds 16 MiB.
    s.copy_scratch_w = level < 3 ? w : 2048;
    s.copy_scratch_h = (level < 3 || h <= 1536) ? h : 2048;
    s.copy_scratch_texture = gl_create_texture(GL_RGBA8, s.copy_scratch_w, s.copy_scratch_h, GL_RGBA,
                                               GL_UNSIGNED_BYTE);
    gl_fn.GenRenderbuffers(1, &s.hr_depth_stencil);
    gl_fn.BindRenderbuffer(GL_RENDERBUFFER, s.hr_depth_stencil);
    gl_fn.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    gl_fn.BindRenderbuffer(GL_RENDERBUFFER, 0);
    // Storage that does not fit shows up as a GL error and not as a return value, so it is checked
    // before framebuffers are built on it.
    if (glGetError() != GL_NO_ERROR) return false;
    if (!gl_create_fbo(&s.hr_fbo, s.hr_color_texture, s.hr_depth_stencil)) return false;
    if (!gl_create_fbo(&s.copy_scratch_fbo, s.copy_scratch_texture, 0)) return false;
    return glGetError() == GL_NO_ERROR;
}

// Steps down one level at a time until the surface fits; false when even 1x failed.
bool allocate_surface() {
    GlRendererState& s = gl_state;
    for (;;) {
        const int32_t level = s.surface_scale;
        if (try_surface(level)) {
            s.surface_level = level;
            return true;
        }
        delete_surface();
        // In high-resolution window mode surface_scale is already 1, so a failure ends here and
        // the larger internal_scale is not overwritten below.
        if (level < 2) return false;
        std::printf("tanvelisk: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n",
                    level * 1024, level * 512, level, level - 1);
        s.surface_scale = s.internal_scale = level - 1;
        s.surface_retries++;
    }
}

// The presentation layer's textures: clamp-to-edge only; it sizes them and picks their filter.
GLuint clamped_texture() {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return tex;
}

// ---- Vertex arrays ------------------------------------------------------------------------

void attrib(GLuint index, GLint floats, GLsizei stride, size_t offset) {
    gl_fn.EnableVertexAttribArray(index);
    // The pointer call records the buffer bound to GL_ARRAY_BUFFER in the vertex array bound now,
    // so callers bind both before coming here.
    gl_fn.VertexAttribPointer(index, floats, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(offset));
}

void create_vertex_arrays() {
    GlRendererState& s = gl_state;
    gl_fn.GenVertexArrays(1, &s.flat_vao);
    gl_fn.GenBuffers(1, &s.flat_vbo);
    gl_fn.BindVertexArray(s.flat_vao);
    gl_fn.BindBuffer(GL_ARRAY_BUFFER, s.flat_vbo);
    // The offsets here and in the table below are literal bytes: a change to GeoVertex or
    // TexVertex must be repeated in them.
    attrib(0, 2, sizeof(GeoVertex), 0);
    attrib(1, 4, sizeof(GeoVertex), 8);

    gl_fn.GenVertexArrays(1, &s.textured_vao);
    gl_fn.GenBuffers(1, &s.textured_vbo);
    gl_fn.BindVertexArray(s.textured_vao);
    gl_fn.BindBuffer(GL_ARRAY_BUFFER, s.textured_vbo);
    // The row number is the attribute location. The rows follow each other without gaps, from byte
    // 0 to the last float at 104, which ends at 108.
    static const struct {
        GLint floats;
        size_t offset;
    } tex_attribs[14] = {{2, 0},  {2, 8},  {4, 16}, {2, 32}, {2, 40}, {1, 48},  {1, 52},
                         {4, 56}, {1, 72}, {1, 76}, {1, 80}, {4, 84}, {1, 100}, {1, 104}};
    for (GLuint i = 0; i < 14; i++) attrib(i, tex_attribs[i].floats, sizeof(TexVertex), tex_attribs[i].offset);

    gl_fn.GenVertexArrays(1, &s.copy_vao);
    gl_fn.GenBuffers(1, &s.copy_vbo);
    gl_fn.BindVertexArray(s.copy_vao);
    gl_fn.BindBuffer(GL_ARRAY_BUFFER, s.copy_vbo);
    attrib(0, 2, 8, 0);

    gl_fn.GenVertexArrays(1, &s.empty_vao);
    gl_fn.BindVertexArray(0);
    gl_fn.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// ---- Creation steps ------------------------------------------------------------------------

int32_t query_max_dim() {
    // Everything starts at 0, so a query that GL rejects leaves a 0 for the loop to skip.
    GLint tex = 0, rb = 0, vp[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    gl_drain_errors();
    int32_t m = 0;
    // Takes the smallest positive answer: 16384, 16384, 32768 and 32768 give 16384. If none
    // answered the result is 0, which turns the dimension checks off.
    for (GLint v : {tex, rb, vp[0], vp[1]})
        if (v > 0 && (m == 0 || v < m)) m = v;
    return m;
}

// Read once per creation; an empty value means the same as an unset one for all three.
std::string env_value(const char* name) { return env_string(name, ""); }

void reset_renderer_state() {
    GlRendererState& s = gl_state;
    gl_drawing_reset();
    // The queue is emptied before the full rectangle goes in, so the first flush handles exactly
    // one rectangle.
    gl_cpu_writes_clear();
    gl_queue_cpu_vram_write(0, 0, 1023, 511);
    for (uint64_t& row : s.dirty_tiles) row = ~0ull;
    for (GlWideSlot& w : s.wide_slots) w = GlWideSlot{0, -1, 0, 0, 0};
    s.wide_current = -1;
    s.wide_width = s.wide_margin = 0;
    // Set only once every resource exists, because gl_flush_cpu_vram_writes does nothing until
    // this flag is true.
    s.gl_ready = true;
    s.dynres_levels = 0;
}

// No context is left; the software renderer takes over at once (start-up selects it too when
// creation answers 0, so a failure never leaves the OpenGL table active without a context).
int drop_context() {
    GlRendererState& s = gl_state;
    gl_work_context_lost();
    sdl_gl_delete_context(s.gl_context);
    s.gl_context = nullptr;
    s.gl_ready = false;
    if (renderer_active_type() == 1) renderer_select(0);
    return 0;
}

// For failures after the context became current. The GL objects made so far are not deleted one by
// one: they go with the context.
int fail_creation() {
    std::printf("tanvelisk: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    return drop_context();
}

}  // namespace

GlScaleChoice gl_choose_surface_scale(int32_t requested, int32_t max_dim, uint64_t budget) {
    // The ceiling bit comes from the raw request, since the clamp on the next line hides that it
    // was above 32.
    GlScaleChoice out{1, requested > 32 ? 4u : 0u};
    const int32_t c = std::clamp(requested, 1, 32);
    // Level 1 is never tested against the limits; zero and negative requests end here as 1 too.
    if (requested < 2) {
        out.scale = c;
        return out;
    }
    // Reasons collect over all rejected levels. A request of 8 with a limit of 4096 and no budget
    // rejects 8 to 5 on width, then accepts 4 with reasons 1.
    for (int32_t n = c; n >= 2; n--) {
        if (level_fits(n, max_dim, budget)) {
            out.scale = n;
            return out;
        }
        if (max_dim > 0 && int64_t(n) * 1024 > max_dim) out.reasons |= 1;
        if (budget > 0 && uint64_t(n) * uint64_t(n) * 4 * kMiB > budget) out.reasons |= 2;
    }
    return out;
}

int32_t gl_choose_window_level(int32_t requested, int32_t max_dim, uint64_t budget) {
    const int32_t c = std::clamp(requested, 1, 32);
    for (int32_t n = c; n >= 2; n--) {
        if (max_dim > 0 && int64_t(n) * 512 > max_dim) continue;
        // Both sides are multiplied by 4 to keep the 1.25 MiB factor in integers: level 8 compares
        // 320 MiB with four times the budget, so it needs 80 MiB.
        if (budget > 0 && uint64_t(n) * uint64_t(n) * 5 * kMiB > budget * 4) continue;
        return n;
    }
    // Also the answer for requests below 2, for which the loop does not run.
    return 0;
}

void gl_settle_scale(const char* hires_pref) {
    GlRendererState& s = gl_state;
    const int32_t r = s.requested_scale, m = s.gpu_max_dim;
    const uint64_t b = s.vram_budget_bytes;
    const GlScaleChoice choice = gl_choose_surface_scale(r, m, b);
    s.surface_scale = s.internal_scale = choice.scale;
    s.scale_limit_reasons = choice.reasons;
    s.hires_window = false;
    const int32_t w = gl_choose_window_level(r, m, b);
    // Only the first character counts. Anything but 0 or 1, including an empty value, leaves the
    // choice to the levels.
    const bool force = hires_pref != nullptr && hires_pref[0] == '1';
    const bool never = hires_pref != nullptr && hires_pref[0] == '0';
    // The window normally has to beat the full surface. With a limit of 4096, no budget and a
    // request of 8, the surface stops at 4 while the window reaches 8, so the window wins. A
    // forced window is also taken when both levels are equal.
    if (w >= 2 && !never && (force || w > choice.scale)) {
        std::printf("tanvelisk: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max "
                    "texture %d, budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx "
                    "(high-resolution window)\n",
                    r, choice.scale, m, static_cast<unsigned long long>(b / kMiB), w);
        s.hires_window = true;
        // From here the two scales differ: VRAM is stored at 1x while internal_scale carries the
        // window's level. Code that sizes or samples the surface must use surface_scale.
        s.internal_scale = w;
        s.surface_scale = 1;
        // The reasons of the full surface no longer apply. Bit 0 now says that the window stayed
        // below the request, whichever limit caused it.
        s.scale_limit_reasons = w < r ? 1u : 0u;
        return;
    }
    if (choice.scale != r) {
        std::printf("tanvelisk: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget "
                    "%llu MiB)\n",
                    r, choice.scale, (choice.reasons & 1) ? "texture limit " : "",
                    (choice.reasons & 2) ? "memory budget " : "", (choice.reasons & 4) ? "ceiling " : "",
                    m, static_cast<unsigned long long>(b / kMiB));
    }
}

uint64_t gl_parse_vram_budget(const char* value) {
    if (value == nullptr || value[0] == '\0') return kDefaultBudget;
    uint64_t v = 0;
    for (const char* p = value; *p != '\0'; p++) {
        // One character that is not a digit, even a sign or a space, discards the whole value:
        // "512" gives 512 MiB, "512MB" the default.
        if (*p < '0' || *p > '9') return kDefaultBudget;
        v = v * 10 + uint64_t(*p - '0');
        // Stops before another digit could join a value already above 16777216. The number
        // therefore stays below 2^28 and its product with kMiB far inside 64 bits.
        if (v > 16777216 && p[1] != '\0') return kDefaultBudget;
    }
    return v * kMiB;
}

int32_t gl_apply_max_dim(int32_t gpu_limit, const char* value) {
    if (value == nullptr) return gpu_limit;
    char* end = nullptr;
    const long v = std::strtol(value, &end, 10);
    // Text after the number is tolerated, so "4096px" reads as 4096, while empty, zero and
    // negative values keep the GPU's limit. The upper bound matters where long has 64 bits, as the
    // result is cast to 32.
    if (end == value || v <= 0 || v > 0x7FFFFFFF) return gpu_limit;
    // The variable can only lower a known limit: against 16384, "4096" gives 4096 and "32768"
    // changes nothing. With an unknown limit the value is taken as it is.
    if (gpu_limit <= 0 || v < gpu_limit) return int32_t(v);
    return gpu_limit;
}

int gl_create_context(SDL_Window* window) {
    GlRendererState& s = gl_state;
    // 1. The context, current on this thread.
    s.gl_window = window;
    sdl_gl_request_buffers();
    s.gl_context = sdl_gl_create_context(window);
    if (s.gl_context == nullptr) {
        std::printf("tanvelisk: GL context creation failed (%s)\n", sdl_gl_error());
        return drop_context();
    }
    if (!sdl_gl_make_current(window, s.gl_context)) {
        std::printf("tanvelisk: MakeCurrent failed (%s)\n", sdl_gl_error());
        return drop_context();
    }
    // 2-3. Swap interval; no depth test or culling.
    if (!sdl_gl_set_swap_interval(s.swap_interval) && s.swap_interval < 0) {
        // A negative interval asks for adaptive vsync, which not every driver offers. Plain vsync
        // replaces it and is stored, so the setting matches what was requested last.
        sdl_gl_set_swap_interval(1);
        s.swap_interval = 1;
    }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    const GLubyte* version = glGetString(GL_VERSION);
    std::printf("tanvelisk: OpenGL context created (%s)\n",
                version != nullptr ? reinterpret_cast<const char*>(version) : "?");
    // Mesa's CPU rasterisers draw every pixel of the internal surface on the host's cores, far
    // slower than the software renderer's 15-bit VRAM: tell the player there is a faster choice.
    const GLubyte* renderer_name = glGetString(GL_RENDERER);
    // A null name becomes an empty string because strstr needs a valid one to search.
    const char* renderer = renderer_name != nullptr ? reinterpret_cast<const char*>(renderer_name) : "";
    if (std::strstr(renderer, "llvmpipe") != nullptr || std::strstr(renderer, "softpipe") != nullptr ||
        std::strstr(renderer, "swrast") != nullptr) {
        std::printf("tanvelisk: OpenGL runs on a software rasteriser (%s); --renderer software is faster here\n",
                    renderer);
    }
    // 4-6. Entry points (a missing required one fails before the framebuffer hook could hide it),
    // the hook, then the present objects.
    const bool complete = gl_load_entry_points();
    if (!complete) return fail_creation();
    gl_install_bind_framebuffer_hook();
    gl_work_install();
    s.present_texture = clamped_texture();
    if (!gl_build_present_programs()) return fail_creation();
    gl_fn.GenVertexArrays(1, &s.present_vao);
    // 7. History textures (the presentation layer sizes them).
    for (GLuint& h : s.history_textures) h = clamped_texture();
    glBindTexture(GL_TEXTURE_2D, 0);
    // 8-9. Limits, budget and scale.
    s.gpu_max_dim = gl_apply_max_dim(query_max_dim(), env_value("PSX_GL_MAX_DIM").c_str());
    s.vram_budget_bytes = gl_parse_vram_budget(env_value("PSX_GL_VRAM_BUDGET_MB").c_str());
    present_reset_hires_windows();
    dynres_context_reset();
    s.dynres_levels = 0;
    gl_settle_scale(env_value("PSX_GL_HIRES_WINDOW").c_str());
    // 10. The drawing programs.
    if (!gl_build_drawing_programs()) return fail_creation();
    // 11. Staging and the 1x VRAM textures.
    if (s.rgba_staging == nullptr) s.rgba_staging = static_cast<uint8_t*>(std::calloc(1024 * 512, 4));
    if (s.rgba_staging == nullptr) return fail_creation();
    const uint8_t zero4[4] = {0, 0, 0, 0};
    const uint16_t zero1 = 0;
    s.vram_rgba_texture = gl_create_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, zero4);
    s.vram_u16_texture = gl_create_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    // Rows of 16-bit pixels need only 2-byte alignment. GL's default of 4 is put back for the
    // uploads that follow.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();
    // 12. The internal surface, the 16-bit target and the window scratch.
    if (!allocate_surface()) return fail_creation();
    if (!gl_create_fbo(&s.vram_u16_fbo, s.vram_u16_texture, 0)) return fail_creation();
    if (s.hires_window) {
        s.window_scratch_texture = gl_create_texture(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (!gl_create_fbo(&s.window_scratch_fbo, s.window_scratch_texture, 0)) {
            // Not fatal: the window path copies without it.
        }
    }
    // Computed after allocate_surface because that may have lowered the scales. The shift is half
    // an internal pixel less 1/64: 0.484375 at 1x, 0.234375 at 2x, 0.109375 at 4x.
    s.surface_sample_shift = 0.5f / float(s.surface_scale) - 1.0f / 64.0f;
    s.display_sample_shift = 0.5f / float(s.internal_scale) - 1.0f / 64.0f;
    // 13-14. Uniforms.
    gl_lookup_uniforms();
    gl_set_initial_uniforms();
    // 15. Vertex arrays.
    create_vertex_arrays();
    // 16. Clear the surface and its stencil.
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    // Scissor and stencil mask restrict glClear as well, so both are opened to reach the whole
    // surface.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // 17. The first flush uploads the whole of VRAM.
    reset_renderer_state();
    // 18. Dynamic resolution.
    if (present_dynres_requested() && !s.hires_window && !s.cpu_auth_dual && s.surface_scale > 1) {
        // Needs more than one level to move between, and a failure here is not fatal: the scale
        // just stays fixed. It comes after reset_renderer_state, which would set dynres_levels
        // back to 0.
        if (present_dynres_build_steps()) {
            s.dynres_levels = s.surface_scale;
            std::printf("tanvelisk: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, "
                        "ceiling %dx)\n",
                        s.surface_scale, s.surface_scale);
        } else {
            std::printf("tanvelisk: GL dynamic resolution unavailable (step resources failed); the scale "
                        "stays %dx\n",
                        s.surface_scale);
        }
    }
    // 19.
    const char* windowed = s.hires_window ? " windowed" : "";
    if (s.cpu_auth_dual)
        std::printf("tanvelisk: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, "
                    "no FBO readback)\n",
                    s.internal_scale, windowed);
    else
        std::printf("tanvelisk: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture "
                    "window, GPU copy/upload)\n",
                    s.internal_scale, windowed);
    std::printf("tanvelisk: GL textured batching = %s\n", gl_textured_batching_name());
    return 1;
}

void gl_leave_threaded_mode() { gl_threaded_leave(); }

void gl_shutdown() {
    GlRendererState& s = gl_state;
    // Threaded mode ends first, since a context can be current on only one thread at a time and
    // this one takes it below.
    gl_leave_threaded_mode();
    present_release_gl_objects();
    release_texture_banks();
    if (s.gl_context != nullptr) {
        sdl_gl_make_current(s.gl_window, s.gl_context);
        // The last chance to bring back pixels that only GL holds. It needs the live context and
        // must precede the deletions below.
        gl_ensure_cpu_vram();
        gl_wide_destroy_surfaces();
        dynres_release_gl();
        gl_wide_queue_reset();
        render_pass_guard_release_gl();
        post_fx_release_gl();
        gl_hd_cache_clear(true);
        gl_work_context_lost();
        sdl_gl_delete_context(s.gl_context);
    }
    // Outside the context test, because a failed creation can leave the buffer without a context.
    std::free(s.rgba_staging);
    post_presets_clear_slots();
    // Every handle and flag goes back to its power-on value; the GL objects went with the context.
    const int32_t requested = s.requested_scale, swap = s.swap_interval;
    const int32_t aniso = s.aniso_level, accurate = s.accurate_blending, dither = s.dither_mode;
    const int32_t filter = s.texture_filter, fail_from = s.fail_surface_from;
    uint16_t* const vram = s.cpu_vram;
    const bool dual = s.cpu_auth_dual;
    gl_state_reset();
    // The write queue lives outside gl_state, so the reset above does not empty it.
    gl_cpu_writes_clear();
    s.requested_scale = requested;
    s.swap_interval = swap;
    s.aniso_level = aniso;
    s.accurate_blending = accurate;
    s.dither_mode = dither;
    s.texture_filter = filter;
    s.fail_surface_from = fail_from;
    s.cpu_vram = vram;
    s.cpu_auth_dual = dual;
    // The pointers belonged to the deleted context; the next creation loads them again.
    gl_fn = GlEntryPoints{};
}
