#include "render/gl/gl_work.h"

#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>

#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/gl/renderer_options.h"

namespace {

#ifndef GL_FRAGMENT_SHADER_INVOCATIONS_ARB
#define GL_FRAGMENT_SHADER_INVOCATIONS_ARB 0x82F4
#endif

// Queries in flight: an answer is read once the driver says it is there, so the ring only has
// to outlast the driver's lag of a few frames; a frame whose query slot comes round again
// before its answer is dropped.
constexpr int QUERY_RING = 8;

struct WorkState {
    GlWorkCounts total;
    GlWorkCounts at_frame_start;
    GlWorkCounts last;
    uint64_t frames;
    GLuint vao;   // the vertex array bound now
    // Fragment-shader invocation queries: query[i] counts frame frame_of[i] (1-based, 0: free).
    bool queries;
    void* context;   // the context the queries belong to
    GLuint query[QUERY_RING];
    uint64_t frame_of[QUERY_RING];
    int open;   // the slot counting the open frame, -1 none
    uint64_t fragments_frame, fragments_last, fragments_total;
};

WorkState w;

PFNGLUSEPROGRAMPROC real_use_program;
PFNGLBINDVERTEXARRAYPROC real_bind_vertex_array;

// libepoxy's dispatch pointers start at a resolver that rewrites the pointer to the driver's
// entry only while the pointer still names the resolver. The first call of a wrapper therefore
// puts the saved value back, calls through the pointer (which resolves it), then keeps what the
// pointer holds as its entry and puts itself back.
#define WORK_WRAP(name, params, args, count)                                                  \
    decltype(epoxy_##name) real_##name;                                                         \
    bool resolved_##name;                                                                       \
    void GLAPIENTRY wrap_##name params {                                                        \
        count;                                                                                  \
        if (resolved_##name) return real_##name args;                                           \
        epoxy_##name = real_##name;                                                             \
        epoxy_##name args;                                                                      \
        real_##name = epoxy_##name;                                                             \
        epoxy_##name = wrap_##name;                                                             \
        resolved_##name = true;                                                                 \
    }

bool full_target_triangle(GLenum mode, GLint first, GLsizei count) {
    return mode == GL_TRIANGLES && first == 0 && count == 3 && w.vao != 0 &&
           (w.vao == gl_state.empty_vao || w.vao == gl_state.present_vao);
}

GLint bound(GLenum binding) {
    GLint b = 0;
    glGetIntegerv(binding, &b);
    return b;
}

void count_upload(GLsizei width, GLsizei height, GLenum format, GLenum type, const void* pixels) {
    // A null pointer with no unpack buffer only sizes the texture.
    if (pixels == nullptr && bound(GL_PIXEL_UNPACK_BUFFER_BINDING) == 0) return;
    w.total.uploads++;
    w.total.upload_bytes += uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0) *
                            gl_pixel_bytes(format, type);
}

void count_readback(uint64_t pixels, GLenum format, GLenum type) {
    w.total.readbacks++;
    w.total.readback_bytes += pixels * gl_pixel_bytes(format, type);
    // Into a pack buffer the copy is queued; into client memory the call waits for the GPU.
    if (bound(GL_PIXEL_PACK_BUFFER_BINDING) == 0) w.total.readback_stalls++;
}

uint64_t tex_level_pixels(GLenum target, GLint level) {
    GLint tw = 0, th = 0;
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &th);
    return uint64_t(tw > 0 ? tw : 0) * uint64_t(th > 0 ? th : 0);
}

WORK_WRAP(glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count),
          (w.total.draw_calls++, w.total.full_passes += full_target_triangle(mode, first, count)))
WORK_WRAP(glDrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices),
          (mode, count, type, indices), w.total.draw_calls++)
WORK_WRAP(glTexImage2D,
          (GLenum target, GLint level, GLint internal, GLsizei width, GLsizei height, GLint border, GLenum format,
           GLenum type, const void* pixels),
          (target, level, internal, width, height, border, format, type, pixels),
          count_upload(width, height, format, type, pixels))
WORK_WRAP(glTexSubImage2D,
          (GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
           const void* pixels),
          (target, level, x, y, width, height, format, type, pixels), count_upload(width, height, format, type, pixels))
WORK_WRAP(glReadPixels,
          (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels),
          (x, y, width, height, format, type, pixels),
          count_readback(uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0), format, type))
WORK_WRAP(glGetTexImage, (GLenum target, GLint level, GLenum format, GLenum type, void* pixels),
          (target, level, format, type, pixels), count_readback(tex_level_pixels(target, level), format, type))

void count_copy(GLint width, GLint height) {
    w.total.copies++;
    w.total.copy_pixels += uint64_t(width < 0 ? -int64_t(width) : width) * uint64_t(height < 0 ? -int64_t(height) : height);
}

WORK_WRAP(glCopyTexSubImage2D,
          (GLenum target, GLint level, GLint xo, GLint yo, GLint x, GLint y, GLsizei width, GLsizei height),
          (target, level, xo, yo, x, y, width, height), count_copy(width, height))
WORK_WRAP(glCopyTexImage2D,
          (GLenum target, GLint level, GLenum internal, GLint x, GLint y, GLsizei width, GLsizei height, GLint border),
          (target, level, internal, x, y, width, height, border), count_copy(width, height))

// Blits reach the driver through the loaded table.
PFNGLBLITFRAMEBUFFERPROC real_blit_framebuffer;
void GLAPIENTRY wrap_blit_framebuffer(GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0, GLint dx1,
                                      GLint dy1, GLbitfield mask, GLenum filter) {
    count_copy(dx1 - dx0, dy1 - dy0);
    real_blit_framebuffer(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, mask, filter);
}

void GLAPIENTRY wrap_use_program(GLuint program) {
    if (program != 0) w.total.programs_bound++;
    real_use_program(program);
}

void GLAPIENTRY wrap_bind_vertex_array(GLuint vao) {
    w.vao = vao;
    real_bind_vertex_array(vao);
}

template <typename T>
void wrap_pointer(T& pointer, T& real, T wrapper) {
    if (pointer == wrapper) return;
    real = pointer;
    pointer = wrapper;
}

// Answers that have come back, oldest frame first; a slot is freed when read.
void collect_answers() {
    for (;;) {
        int oldest = -1;
        for (int i = 0; i < QUERY_RING; ++i)
            if (i != w.open && w.frame_of[i] != 0 && (oldest < 0 || w.frame_of[i] < w.frame_of[oldest])) oldest = i;
        if (oldest < 0) return;
        GLint ready = 0;
        gl_fn.GetQueryObjectiv(w.query[oldest], GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready) return;
        GLuint64 n = 0;
        gl_fn.GetQueryObjectui64v(w.query[oldest], GL_QUERY_RESULT, &n);
        w.fragments_frame = w.frame_of[oldest];
        w.fragments_last = n;
        w.fragments_total += n;
        w.frame_of[oldest] = 0;
    }
}

void open_query() {
    if (!w.queries) return;
    int slot = -1;
    for (int i = 0; i < QUERY_RING && slot < 0; ++i)
        if (w.frame_of[i] == 0) slot = i;
    if (slot < 0) {
        // Every slot still waits for its answer: the oldest is given up.
        slot = 0;
        for (int i = 1; i < QUERY_RING; ++i)
            if (w.frame_of[i] < w.frame_of[slot]) slot = i;
    }
    w.open = slot;
    w.frame_of[slot] = w.frames + 1;
    gl_fn.BeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB, w.query[slot]);
}

// The queries still belong to the current context and its entry points: a context replaced
// or an entry table cleared behind the record's back (tests do both) drops them unused.
bool queries_live() {
    if (!w.queries) return false;
    if (gl_state.gl_context == w.context && gl_fn.BeginQuery != nullptr && gl_fn.EndQuery != nullptr &&
        gl_fn.GetQueryObjectiv != nullptr && gl_fn.GetQueryObjectui64v != nullptr)
        return true;
    gl_work_context_lost();
    return false;
}

GlWorkCounts minus(const GlWorkCounts& a, const GlWorkCounts& b) {
    GlWorkCounts d;
    d.draw_calls = a.draw_calls - b.draw_calls;
    d.programs_bound = a.programs_bound - b.programs_bound;
    d.full_passes = a.full_passes - b.full_passes;
    d.uploads = a.uploads - b.uploads;
    d.upload_bytes = a.upload_bytes - b.upload_bytes;
    d.readbacks = a.readbacks - b.readbacks;
    d.readback_bytes = a.readback_bytes - b.readback_bytes;
    d.readback_stalls = a.readback_stalls - b.readback_stalls;
    d.copies = a.copies - b.copies;
    d.copy_pixels = a.copy_pixels - b.copy_pixels;
    return d;
}

}  // namespace

uint32_t gl_pixel_bytes(uint32_t format, uint32_t type) {
    switch (type) {
    case GL_UNSIGNED_SHORT_5_6_5: case GL_UNSIGNED_SHORT_5_6_5_REV: case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV: case GL_UNSIGNED_SHORT_5_5_5_1: case GL_UNSIGNED_SHORT_1_5_5_5_REV:
        return 2;
    case GL_UNSIGNED_INT_8_8_8_8: case GL_UNSIGNED_INT_8_8_8_8_REV: case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV: case GL_UNSIGNED_INT_24_8: case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_5_9_9_9_REV:
        return 4;
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return 8;
    default: break;
    }
    uint32_t size = 0;
    switch (type) {
    case GL_UNSIGNED_BYTE: case GL_BYTE: size = 1; break;
    case GL_UNSIGNED_SHORT: case GL_SHORT: case GL_HALF_FLOAT: size = 2; break;
    case GL_UNSIGNED_INT: case GL_INT: case GL_FLOAT: size = 4; break;
    default: return 0;
    }
    uint32_t components = 0;
    switch (format) {
    case GL_RED: case GL_GREEN: case GL_BLUE: case GL_RED_INTEGER: case GL_GREEN_INTEGER: case GL_BLUE_INTEGER:
    case GL_DEPTH_COMPONENT: case GL_STENCIL_INDEX: components = 1; break;
    case GL_RG: case GL_RG_INTEGER: components = 2; break;
    case GL_RGB: case GL_BGR: case GL_RGB_INTEGER: case GL_BGR_INTEGER: components = 3; break;
    case GL_RGBA: case GL_BGRA: case GL_RGBA_INTEGER: case GL_BGRA_INTEGER: components = 4; break;
    default: return 0;
    }
    return size * components;
}

void gl_work_install() {
    wrap_pointer(epoxy_glDrawArrays, real_glDrawArrays, wrap_glDrawArrays);
    wrap_pointer(epoxy_glDrawElements, real_glDrawElements, wrap_glDrawElements);
    wrap_pointer(epoxy_glTexImage2D, real_glTexImage2D, wrap_glTexImage2D);
    wrap_pointer(epoxy_glTexSubImage2D, real_glTexSubImage2D, wrap_glTexSubImage2D);
    wrap_pointer(epoxy_glReadPixels, real_glReadPixels, wrap_glReadPixels);
    wrap_pointer(epoxy_glGetTexImage, real_glGetTexImage, wrap_glGetTexImage);
    wrap_pointer(gl_fn.UseProgram, real_use_program, wrap_use_program);
    wrap_pointer(gl_fn.BindVertexArray, real_bind_vertex_array, wrap_bind_vertex_array);
    wrap_pointer(epoxy_glCopyTexSubImage2D, real_glCopyTexSubImage2D, wrap_glCopyTexSubImage2D);
    wrap_pointer(epoxy_glCopyTexImage2D, real_glCopyTexImage2D, wrap_glCopyTexImage2D);
    if (gl_fn.BlitFramebuffer != nullptr)
        wrap_pointer(gl_fn.BlitFramebuffer, real_blit_framebuffer, wrap_blit_framebuffer);
    w.vao = 0;
    if (w.queries && w.context == gl_state.gl_context) return;
    gl_work_context_lost();
    w.queries = gl_fn.GenQueries != nullptr && gl_fn.BeginQuery != nullptr && gl_fn.EndQuery != nullptr &&
                gl_fn.GetQueryObjectiv != nullptr && gl_fn.GetQueryObjectui64v != nullptr &&
                epoxy_has_gl_extension("GL_ARB_pipeline_statistics_query");
    if (!w.queries) return;
    w.context = gl_state.gl_context;
    gl_fn.GenQueries(QUERY_RING, w.query);
    open_query();
}

void gl_work_context_lost() {
    // Called while the context is still current: the open query is ended and the objects go
    // before the context does (a context torn down with a query running corrupts llvmpipe's heap).
    if (w.queries && w.context != nullptr && gl_state.gl_context == w.context && gl_fn.EndQuery != nullptr) {
        if (w.open >= 0) gl_fn.EndQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
        if (gl_fn.DeleteQueries != nullptr) gl_fn.DeleteQueries(QUERY_RING, w.query);
    }
    w.queries = false;
    w.context = nullptr;
    w.open = -1;
    std::memset(w.frame_of, 0, sizeof w.frame_of);
    std::memset(w.query, 0, sizeof w.query);
}

void gl_work_frame_end() {
    w.last = minus(w.total, w.at_frame_start);
    w.at_frame_start = w.total;
    const bool live = queries_live();
    if (live && w.open >= 0) {
        gl_fn.EndQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
        w.open = -1;
    }
    w.frames++;
    if (live) {
        collect_answers();
        open_query();
    }
}

void gl_work_report(GlWorkReport* out) {
    gl_sync_reason("gl_work");
    *out = GlWorkReport{};
    out->frames = w.frames;
    out->last = w.last;
    out->total = w.total;
    out->fragments_counted = w.queries;
    out->fragments_frame = w.fragments_frame;
    out->fragments_last = w.fragments_last;
    out->fragments_total = w.fragments_total;
}

void gl_work_reset() {
    w.total = w.at_frame_start = w.last = GlWorkCounts{};
    w.fragments_frame = w.fragments_last = w.fragments_total = 0;
    // Answers still to come belong to frames before the reset: they are dropped.
    for (int i = 0; i < QUERY_RING; ++i)
        if (i != w.open) w.frame_of[i] = 0;
    if (w.open >= 0) w.frame_of[w.open] = 1;
    w.frames = 0;
}
