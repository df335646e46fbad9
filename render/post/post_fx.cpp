/*
 * Runs the enabled post effects over the picture already drawn in the window's framebuffer.
 * post_fx_present fills post_mask_request and calls post_fx_run, which clips the rectangle, saves
 * GL state and sends each usable slot through run_slot and run_pass. Inner passes draw into their
 * own textures and the last one draws back on the window, so a later slot sees the result of an
 * earlier one. Programs and textures are made on first use and kept, per pass in the slot's gl
 * array and shared ones in fx. post_fx_release_gl deletes them, while post_fx_reset only forgets
 * them.
 */
#include "render/post/post_fx.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sdl_gl.h"
#include "render/gl/gl_diag.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_state.h"
#include "render/present/present_oversize.h"
#include "render/gl/renderer_options.h"

// A one-shot request: post_fx_run clears pending on every way out, so a request cannot be drawn
// again in a later run.
PostMaskRequest post_mask_request{};
PostFxCounters post_fx_counters{};

namespace {

// One triangle over the viewport; u_uv_rect (0, 1, 1, 0) runs v_uv from (0, 0) bottom left to
// (1, 1) top right.
const char kVertex[] = R"(#version 330
out vec2 v_uv;
uniform vec4 u_uv_rect;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
}
)";

const char kMaskClear[] = R"(#version 330
in vec2 v_uv; out vec4 o;
uniform float u_v;
void main() { o = vec4(u_v); }
)";

// Nearest resample of the source rectangle u_src (x0, y0, x1, y1) onto a destination of origin
// x u_dst.x, width u_dst.y and height u_dst.z, upside down (surfaces are stored top-down). A
// displayed area that runs past the surface's edge reads 0 there.
const char kMaskResample[] = R"(#version 330
in vec2 v_uv; out vec4 o;
uniform sampler2D u_s;
uniform vec4 u_src;
uniform vec4 u_dst;
void main() {
    vec2 f = gl_FragCoord.xy;
    float sx = u_src.x + floor((f.x - u_dst.x) * (u_src.z - u_src.x) / u_dst.y);
    float sy = u_src.y + floor((u_dst.z - f.y) * (u_src.w - u_src.y) / u_dst.z);
    ivec2 t = ivec2(sx, sy);
    bool inside = all(greaterThanEqual(t, ivec2(0))) && all(lessThan(t, textureSize(u_s, 0)));
    o = vec4(inside ? texelFetch(u_s, t, 0).r : 0.0);
}
)";

// Goes in front of the sampler declarations because #version must come before any other statement.
// The mask shaders carry their own header and do not use it.
const char kFragmentHeader[] =
    "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n";

// Cached mark texture of one surface. The renderbuffer belongs to whoever drew the surface and is
// only attached here; the texture and framebuffer are owned. Renderbuffer and size together tell
// whether the cache still fits.
struct MaskRegionGl {
    GLuint renderbuffer, texture, fbo;
    int32_t width, height;
};

// A zero object name means not made yet, so a zeroed structure is a valid starting state. Uniform
// locations have meaning only once their program exists.
struct PostFxState {
    GLuint source_texture;
    int32_t source_w, source_h;
    GLuint mask_clear_program, mask_resample_program;
    GLint clear_uv_rect, clear_v;
    GLint resample_uv_rect, resample_s, resample_src, resample_dst;
    GLuint mask_texture, mask_fbo;
    int32_t mask_w, mask_h;
    // True while mask_texture holds a drawn mask. It outlives a run, which lets runs without a new
    // request use the last mask.
    bool mask_ready;
    MaskRegionGl regions[2];
};
PostFxState fx{};

// What one run shares between slots.
struct RunState {
    // The clipped target in window pixels, counted from the bottom left; W and H are at least 8 by
    // the time a slot runs.
    int x0, y0, W, H;
    bool real_frame, mask_allowed;
    // The mask is attempted once per run, and later slots take the stored answer, including a
    // failure.
    bool mask_tried, mask_ok;
};

// The name is zeroed through the reference, so deleting twice does nothing and the next use makes
// a new object.
void delete_texture(GLuint& t) {
    if (t) glDeleteTextures(1, &t);
    t = 0;
}
void delete_fbo(GLuint& f) {
    if (f) gl_fn.DeleteFramebuffers(1, &f);
    f = 0;
}
void delete_program(GLuint& p) {
    if (p && gl_fn.DeleteProgram) gl_fn.DeleteProgram(p);
    p = 0;
}

// Pass 0 as depth_stencil for a plain colour target; only the region masks attach a surface's
// stencil.
GLuint make_fbo(GLuint texture, GLuint depth_stencil) {
    GLuint fbo = 0;
    post_fx_counters.objects_made++;
    gl_create_fbo(&fbo, texture, depth_stencil);
    return fbo;
}

GLuint build_program(const char* fragment) {
    post_fx_counters.objects_made++;
    return gl_compile_program(kVertex, fragment, 0);
}

// The vertices come from gl_VertexID alone: p is (0, 0), (2, 0) and (0, 2), which lands at (-1,
// -1), (3, -1) and (-1, 3) and covers the whole viewport. The core profile still wants a vertex
// array bound, hence the empty one.
void draw_triangle() {
    gl_fn.BindVertexArray(gl_state.empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

// These conditions are repeated in post_fx_active. One added only here would not start the effects
// from post_fx_present by itself. The two FXAA slots exclude each other, as both test post_aa.
bool slot_switched_on(int slot) {
    const GlOptions& o = gl_options;
    switch (slot) {
    case POST_SLOT_BLOOM: return o.bloom_strength > 0.0f;
    case POST_SLOT_USER: return post_setting.post_shader_path[0] != '\0';
    case POST_SLOT_FXAA: return o.post_aa == 1;
    default: return o.post_aa == 2;
    }
}

// ---- Mask ---------------------------------------------------------------------------------

bool build_mask_programs() {
    // Testing one program is enough, because both are stored together or not at all.
    if (fx.mask_clear_program != 0) return true;
    const GLuint clear = build_program(kMaskClear);
    const GLuint resample = clear ? build_program(kMaskResample) : 0;
    if (clear == 0 || resample == 0) {
        // Only the clear program can exist here, since the resample program is built after it.
        // Nothing is stored, so the next run tries again.
        GLuint c = clear;
        delete_program(c);
        return false;
    }
    fx.mask_clear_program = clear;
    fx.mask_resample_program = resample;
    fx.clear_uv_rect = gl_fn.GetUniformLocation(clear, "u_uv_rect");
    fx.clear_v = gl_fn.GetUniformLocation(clear, "u_v");
    fx.resample_uv_rect = gl_fn.GetUniformLocation(resample, "u_uv_rect");
    fx.resample_s = gl_fn.GetUniformLocation(resample, "u_s");
    fx.resample_src = gl_fn.GetUniformLocation(resample, "u_src");
    fx.resample_dst = gl_fn.GetUniformLocation(resample, "u_dst");
    return true;
}

// A region the presentation described needs a surface and a rectangle that overlaps it (a
// display may run past the surface's right or bottom edge; that part has no mark).
bool region_valid(const PostMaskRegion& r) {
    // For a surface 640 wide, a rectangle from 600 to 700 is accepted for its 40 visible columns,
    // while one starting at 640 is refused.
    return r.renderbuffer != 0 && r.width > 0 && r.height > 0 && r.x0 < r.x1 && r.y0 < r.y1 && r.x0 < r.width &&
           r.y0 < r.height && r.x1 > 0 && r.y1 > 0;
}

void clear_draw(float v) {
    if (fx.clear_v >= 0) gl_fn.Uniform1f(fx.clear_v, v);
    draw_triangle();
}

}  // namespace

// Region k's R8 texture gets 1 where stencil bit 1 of the surface is set inside the rectangle
// and 0 elsewhere in it.
void post_mask_region_prepare(int index, const PostMaskRegion& r) {
    // Needs the mask programs built and a region that passed region_valid; otherwise the viewport
    // size below could be negative.
    MaskRegionGl& g = fx.regions[index & 1];
    if (g.renderbuffer != r.renderbuffer || g.width != r.width || g.height != r.height || g.fbo == 0) {
        if (g.texture == 0) post_fx_counters.objects_made++;
        post_fx_make_texture(&g.texture, r.width, r.height, -1, 1);
        // The framebuffer is rebuilt, not just kept, because it has the surface's renderbuffer
        // attached and that may have changed.
        delete_fbo(g.fbo);
        g.fbo = make_fbo(g.texture, r.renderbuffer);
        g.renderbuffer = r.renderbuffer;
        g.width = r.width;
        g.height = r.height;
    }
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, g.fbo);
    // Clips to the surface: -8 to 648 on a width of 640 becomes a viewport from 0 to 640.
    const int x0 = std::max(r.x0, 0), y0 = std::max(r.y0, 0);
    glViewport(x0, y0, std::min(r.x1, r.width) - x0, std::min(r.y1, r.height) - y0);
    gl_fn.UseProgram(fx.mask_clear_program);
    if (fx.clear_uv_rect >= 0) gl_fn.Uniform4f(fx.clear_uv_rect, 0, 1, 1, 0);
    // Zeroes the rectangle with the stencil test still off, so old marks vanish before the new
    // ones are drawn.
    clear_draw(0.0f);
    glEnable(GL_STENCIL_TEST);
    // Only bit 1 is compared: a stencil value of 3 passes and a value of 1 does not. The keep
    // operations leave the surface's stencil as it was.
    glStencilFunc(GL_EQUAL, 2, 2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    clear_draw(1.0f);
    // Switched off again so that the zeroing draw of a second region reaches all its pixels.
    glDisable(GL_STENCIL_TEST);
}

namespace {

// The caller has bound the target and set the viewport to the same band. The shader works from
// window coordinates, so dst_x must equal the viewport's left edge. Going from 320 columns to 640,
// the pixel at 101.5 reads column 50; from 240 rows to 480, the bottom line at 0.5 reads row 239.
void resample_region(int index, const PostMaskRegion& r, int dst_x, int dst_w, int H) {
    gl_fn.UseProgram(fx.mask_resample_program);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, fx.regions[index].texture);
    if (fx.resample_s >= 0) gl_fn.Uniform1i(fx.resample_s, 0);
    if (fx.resample_uv_rect >= 0) gl_fn.Uniform4f(fx.resample_uv_rect, 0, 1, 1, 0);
    if (fx.resample_src >= 0) gl_fn.Uniform4f(fx.resample_src, float(r.x0), float(r.y0), float(r.x1), float(r.y1));
    if (fx.resample_dst >= 0) gl_fn.Uniform4f(fx.resample_dst, float(dst_x), float(dst_w), float(H), 0.0f);
    draw_triangle();
}

// The mask for this run: a new one from a pending request when allowed, else the last one
// while it is still ready. False: slots that read the mask are skipped.
bool prepare_mask(RunState& run) {
    if (run.mask_tried) return run.mask_ok;
    run.mask_tried = true;
    run.mask_ok = false;
    if (!build_mask_programs()) return false;
    const int W = run.W, H = run.H;
    if (fx.mask_texture == 0 || fx.mask_w != W || fx.mask_h != H) {
        if (fx.mask_texture == 0) post_fx_counters.objects_made++;
        post_fx_make_texture(&fx.mask_texture, W, H, -1, 1);
        // The framebuffer survives a resize because post_fx_make_texture keeps the texture's name.
        if (fx.mask_fbo == 0) fx.mask_fbo = make_fbo(fx.mask_texture, 0);
        fx.mask_w = W;
        fx.mask_h = H;
        // Reallocation discards the contents, so the old mask may not be used any more.
        fx.mask_ready = false;
    }
    const PostMaskRequest& rq = post_mask_request;
    // When this is false the previous mask stays in use, provided it is still ready.
    if (run.mask_allowed && rq.pending && region_valid(rq.first)) {
        const bool second = rq.second_pending && region_valid(rq.second);
        post_mask_region_prepare(0, rq.first);
        if (second) post_mask_region_prepare(1, rq.second);
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, fx.mask_fbo);
        glViewport(0, 0, W, H);
        resample_region(0, rq.first, 0, W, H);
        if (second) {
            // The band is given as fractions of the width: 0.25 to 0.75 of 640 covers pixels 160
            // to 480. It is drawn after the first region and replaces it there.
            const int xa = int(std::lround(double(rq.second_from) * W));
            const int xb = int(std::lround(double(rq.second_to) * W));
            // A band that rounds to nothing is skipped, since a viewport cannot have a negative
            // width.
            if (xb > xa) {
                glViewport(xa, 0, xb - xa, H);
                resample_region(1, rq.second, xa, xb - xa, H);
            }
        }
        fx.mask_ready = true;
    }
    run.mask_ok = fx.mask_ready;
    return run.mask_ok;
}

// ---- Passes -------------------------------------------------------------------------------

bool compile_pass(const PostPreset& preset, const PostPresetPass& pass, PostPassGl& g) {
    // Counts attempts, including those that fail to compile.
    post_fx_counters.programs_built++;
    // The order is header, one sampler per input, then the body, so that the body can use each
    // name the preset gives.
    std::string text = kFragmentHeader;
    for (int j = 0; j < pass.input_count; j++) {
        text += "uniform sampler2D ";
        text += pass.inputs[j].sampler;
        text += ";\n";
    }
    text += pass.shader ? pass.shader : "";
    const GLuint program = build_program(text.c_str());
    if (program == 0) {
        std::printf("tanvelisk: post effect '%s' pass '%s' did not compile; effect off\n", preset.name, pass.name);
        std::fflush(stdout);
        return false;
    }
    g.program = program;
    g.loc_rcp = gl_fn.GetUniformLocation(program, "u_rcp");
    g.loc_size = gl_fn.GetUniformLocation(program, "u_size");
    g.loc_org = gl_fn.GetUniformLocation(program, "u_org");
    g.loc_uv_rect = gl_fn.GetUniformLocation(program, "u_uv_rect");
    // Unused entries, and uniforms the linker dropped, hold -1; run_pass tests for that before it
    // sets a value.
    for (int j = 0; j < PFX_MAX_INPUTS; j++)
        g.loc_inputs[j] = j < pass.input_count ? gl_fn.GetUniformLocation(program, pass.inputs[j].sampler) : -1;
    for (int j = 0; j < PFX_MAX_UNIFORMS; j++)
        g.loc_uniforms[j] = j < pass.uniform_count ? gl_fn.GetUniformLocation(program, pass.uniforms[j].name) : -1;
    return true;
}

void ensure_output(const PostPresetPass& pass, PostPassGl& g, int tw, int th) {
    // Format and filter are looked at only when the texture is made or resized, so a changed
    // preset at the same size needs post_fx_delete_slot_gl first.
    if (g.out_w == tw && g.out_h == th && g.out_fbo != 0) return;
    if (g.out_texture == 0) post_fx_counters.objects_made++;
    post_fx_make_texture(&g.out_texture, tw, th, pass.format == 1 ? 1 : 0, pass.filter == 1 ? 1 : 0);
    if (g.out_fbo == 0) g.out_fbo = make_fbo(g.out_texture, 0);
    g.out_w = tw;
    g.out_h = th;
}

void copy_source(const RunState& run) {
    gl_fn.ActiveTexture(GL_TEXTURE0);
    if (fx.source_texture == 0 || fx.source_w != run.W || fx.source_h != run.H) {
        if (fx.source_texture == 0) post_fx_counters.objects_made++;
        post_fx_make_texture(&fx.source_texture, run.W, run.H, 0, 0);
        fx.source_w = run.W;
        fx.source_h = run.H;
    }
    glBindTexture(GL_TEXTURE_2D, fx.source_texture);
    // The copy reads from the current read framebuffer, so the window has to be bound. The
    // rectangle lands at (0, 0) in the texture, which lets passes address it from 0 to 1.
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, run.x0, run.y0, run.W, run.H);
}

// The reduced copy belongs to the pass and not to fx, because its size is that pass's target size.
// The blit scales directly from the window, and obeys the scissor test, which post_fx_run has
// turned off.
void copy_source_down(const RunState& run, PostPassGl& g, int tw, int th) {
    if (g.down_texture == 0 || g.down_w != tw || g.down_h != th) {
        if (g.down_texture == 0) post_fx_counters.objects_made++;
        post_fx_make_texture(&g.down_texture, tw, th, 0, 0);
        if (g.down_fbo == 0) g.down_fbo = make_fbo(g.down_texture, 0);
        g.down_w = tw;
        g.down_h = th;
    }
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, g.down_fbo);
    gl_fn.BlitFramebuffer(run.x0, run.y0, run.x0 + run.W, run.y0 + run.H, 0, 0, tw, th, GL_COLOR_BUFFER_BIT,
                          GL_LINEAR);
}

// Runs pass i of the slot; false when it could not be compiled.
bool run_pass(PostPresetSlot& slot, int i, RunState& run, bool& source_copied) {
    const PostPreset& preset = slot.preset;
    const PostPresetPass& pass = preset.passes[i];
    PostPassGl& g = slot.gl[i];
    // Compiled on first use; a failure is passed up so that run_slot can mark the slot.
    if (g.program == 0 && !compile_pass(preset, pass, g)) return false;
    const bool last = i == preset.pass_count - 1;
    int tw = 0, th = 0;
    post_pass_target_size(pass.scale, last, run.W, run.H, &tw, &th);
    // On a generated frame an inner pass marked for reuse keeps its earlier output, provided that
    // exists at the right size. The last pass is excluded because its result lives in the window,
    // which holds a new picture.
    if (!run.real_frame && !last && pass.generated == 1 && g.out_fbo != 0 && g.out_w == tw && g.out_h == th) {
        gl_diag.reused_passes++;
        return true;
    }
    if (!last) ensure_output(pass, g, tw, th);
    // Copies come before the target is bound, because they change the framebuffer bindings. The
    // full-size copy is made once per slot and shared by its passes.
    for (int j = 0; j < pass.input_count; j++) {
        const int32_t src = pass.inputs[j].source;
        if (src == PFX_SOURCE && !source_copied) {
            copy_source(run);
            source_copied = true;
        } else if (src == PFX_SOURCE_DOWN) {
            copy_source_down(run, g, tw, th);
        }
    }
    if (last) {
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(run.x0, run.y0, run.W, run.H);
    } else {
        gl_fn.BindFramebuffer(GL_FRAMEBUFFER, g.out_fbo);
        glViewport(0, 0, tw, th);
    }
    gl_fn.UseProgram(g.program);
    for (int j = 0; j < pass.input_count; j++) {
        // A source from 0 up is the index of an earlier pass. A pass cannot read itself or a later
        // one; such an index binds texture 0.
        const int32_t src = pass.inputs[j].source;
        GLuint tex = 0;
        if (src == PFX_SOURCE) tex = fx.source_texture;
        else if (src == PFX_MASK) tex = fx.mask_texture;
        else if (src == PFX_SOURCE_DOWN) tex = g.down_texture;
        else if (src >= 0 && src < i) tex = slot.gl[src].out_texture;
        gl_fn.ActiveTexture(GLenum(GL_TEXTURE0 + j));
        glBindTexture(GL_TEXTURE_2D, tex);
        if (g.loc_inputs[j] >= 0) gl_fn.Uniform1i(g.loc_inputs[j], j);
    }
    // Leaves unit 0 active, which texture calls elsewhere in these helpers count on.
    gl_fn.ActiveTexture(GL_TEXTURE0);
    if (g.loc_rcp >= 0) gl_fn.Uniform2f(g.loc_rcp, 1.0f / float(tw), 1.0f / float(th));
    if (g.loc_size >= 0) gl_fn.Uniform2f(g.loc_size, float(tw), float(th));
    // Only the last pass draws at an offset. Subtracting u_org from gl_FragCoord gives a pixel
    // position inside the target, which is how the bloom composite finds its mask texel.
    if (g.loc_org >= 0) gl_fn.Uniform2i(g.loc_org, last ? run.x0 : 0, last ? run.y0 : 0);
    for (int j = 0; j < pass.uniform_count; j++) {
        const GLint loc = g.loc_uniforms[j];
        const PostPassUniform& u = pass.uniforms[j];
        if (loc < 0) continue;
        const float* v = u.values;
        // A count outside 1 to 4 sends nothing, and the uniform keeps its former value.
        switch (u.count) {
        case 1: gl_fn.Uniform1f(loc, v[0]); break;
        case 2: gl_fn.Uniform2f(loc, v[0], v[1]); break;
        case 3: gl_fn.Uniform3f(loc, v[0], v[1], v[2]); break;
        case 4: gl_fn.Uniform4f(loc, v[0], v[1], v[2], v[3]); break;
        default: break;
        }
    }
    const bool screen = last && pass.blend == 1;
    if (screen) {
        glEnable(GL_BLEND);
        gl_fn.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // Screen blending: 0.5 over 0.5 gives 0.5 + 0.5 * (1 - 0.5) = 0.75, so light adds up
        // without passing 1. The alpha factors keep the window's alpha.
        gl_fn.BlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
    }
    if (g.loc_uv_rect >= 0) gl_fn.Uniform4f(g.loc_uv_rect, 0, 1, 1, 0);
    draw_triangle();
    // Blending is off for the other passes, which must replace their target.
    if (screen) glDisable(GL_BLEND);
    return true;
}

// The bloom slot takes its strength and threshold from the renderer's options.
void bloom_overrides(PostPreset& p) {
    for (int i = 0; i < p.pass_count; i++) {
        PostPresetPass& pass = p.passes[i];
        for (int k = 0; k < pass.uniform_count; k++) {
            PostPassUniform& u = pass.uniforms[k];
            if (std::strcmp(u.name, "u_strength") == 0) {
                u.count = 1;
                u.values[0] = gl_options.bloom_strength;
            } else if (std::strcmp(u.name, "u_thr") == 0) {
                u.count = 1;
                u.values[0] = gl_options.bloom_threshold;
            }
        }
    }
}

void run_slot(int index, RunState& run) {
    PostPresetSlot& slot = post_slots[index];
    // A mask that is not there skips the slot for this run only; the failed mark is not set.
    if (slot.preset.reads_mask && !prepare_mask(run)) return;
    if (index == POST_SLOT_BLOOM) bloom_overrides(slot.preset);
    // Reset for each slot, so a second slot copies the window anew and picks up what the first one
    // drew.
    bool source_copied = false, complete = true;
    for (int i = 0; i < slot.preset.pass_count && i < PFX_MAX_PASSES; i++) {
        if (!run_pass(slot, i, run, source_copied)) {
            // A slot that stops here has not touched the window, because only its last pass draws
            // there.
            slot.failed = 1;
            complete = false;
            break;
        }
    }
    if (complete) {
        if (index == POST_SLOT_BLOOM) gl_diag.bloom_runs++;
        if (index == POST_SLOT_FXAA || index == POST_SLOT_FXAA_HQ) gl_diag.post_aa_runs++;
    }
    // Counts down so that unit 0 is the active one at the end.
    for (int u = 3; u >= 0; u--) {
        gl_fn.ActiveTexture(GLenum(GL_TEXTURE0 + u));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    gl_fn.BindVertexArray(0);
    gl_fn.UseProgram(0);
}

}  // namespace

// The name is generated once and kept on later calls, so framebuffers that hold the texture stay
// valid. The contents are undefined afterwards, and the texture remains bound on the active unit.
void post_fx_make_texture(GLuint* texture, int width, int height, int format, int nearest) {
    if (*texture == 0) glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    // Format -1 is the one-channel mask, 1 is half-float colour that can hold values above 1, and
    // the rest is 8-bit colour.
    if (format == -1)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    else if (format == 1)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Keeps blur and edge samples that fall outside the picture on its border texels instead of
    // wrapping to the opposite side.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The minifying filter must be set, because the default one expects mipmaps and these textures
    // have none.
    const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

// The last pass ignores scale and takes the full size. Others truncate, so 0.25 of 641 is 160, and
// never fall below 1, which keeps the texture valid and the reciprocal size finite.
void post_pass_target_size(float scale, bool last, int width, int height, int* tw, int* th) {
    if (last) {
        *tw = width;
        *th = height;
        return;
    }
    *tw = std::max(1, int(scale * float(width)));
    *th = std::max(1, int(scale * float(height)));
}

bool post_fx_active() {
    return gl_options.bloom_strength > 0.0f || post_setting.post_shader_path[0] != '\0' || gl_options.post_aa == 1 ||
           gl_options.post_aa == 2;
}

int post_fx_run(int mask_allowed, int real_frame, int x, int y, int width, int height) {
    PostMaskRequest& rq = post_mask_request;
    // Without a context no GL call may be made, but the request is still dropped.
    if (gl_state.gl_context == nullptr) {
        rq.pending = 0;
        return 0;
    }
    int ww = 0, wh = 0;
    sdl_gl_drawable_size(gl_state.gl_window, &ww, &wh);
    RunState run{};
    run.x0 = std::max(x, 0);
    run.y0 = std::max(y, 0);
    // A negative origin shortens the size: x -10 with width 700 leaves 690 from column 0, which a
    // 640-pixel window then cuts to 640.
    run.W = width + std::min(x, 0);
    if (run.x0 + run.W > ww) run.W = ww - run.x0;
    run.H = height + std::min(y, 0);
    if (run.y0 + run.H > wh) run.H = wh - run.y0;
    // Also catches rectangles wholly outside the window, whose clipped size is zero or negative.
    if (run.W < 8 || run.H < 8) {
        rq.pending = 0;
        return 0;
    }
    run.real_frame = real_frame != 0;
    run.mask_allowed = mask_allowed != 0;
    // Only these four switches and the viewport are put back at the end. The framebuffer binding
    // and active texture unit are left at fixed values instead.
    const GLboolean blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), stencil = glIsEnabled(GL_STENCIL_TEST);
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Passes assume all four are off, and turn on blending or the stencil test just around the
    // draws that need them.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    for (int slot = 0; slot < POST_SLOT_COUNT; slot++) {
        if (!slot_switched_on(slot)) continue;
        // Depends on the slot numbering: whatever sits at POST_SLOT_FXAA or above runs on real
        // frames only.
        if (!run.real_frame && slot >= POST_SLOT_FXAA) continue;
        if (!post_preset_ensure_loaded(slot)) continue;
        run_slot(slot, run);
    }
    // Cleared after the loop, since the first slot that needs the mask reads the request during
    // it.
    rq.pending = 0;
    rq.second_pending = 0;
    auto restore = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
    restore(GL_BLEND, blend);
    restore(GL_DEPTH_TEST, depth);
    restore(GL_SCISSOR_TEST, scissor);
    restore(GL_STENCIL_TEST, stencil);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // Inner passes leave their own framebuffers bound, so the window is selected again for the
    // code that follows.
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    return 0;
}

// Other path values leave the picture alone. Path 4 forbids a new mask, so slots that read one
// fall back on the last mask or are skipped.
void post_fx_present(int path, int x, int y, int width, int height) {
    if (path != 0 && path != 1 && path != 4) return;
    if (!post_fx_active()) return;
    PostMaskRequest& rq = post_mask_request;
    // Starts from an empty request, so a second region from an earlier frame cannot linger.
    rq = PostMaskRequest{};
    const PostFxMaskSource& m = post_fx_mask_source;
    if (gl_options.post_fx_mask_needed && m.valid) {
        rq.first = PostMaskRegion{m.renderbuffer, m.tex_w, m.tex_h, m.x0, m.y0, m.x1, m.y1};
        rq.pending = 1;
        // The centre region counts only together with a valid main one, as it is drawn over part
        // of it.
        const PostFxMaskSource& c = post_fx_centre_mask;
        if (c.valid) {
            rq.second = PostMaskRegion{c.renderbuffer, c.tex_w, c.tex_h, c.x0, c.y0, c.x1, c.y1};
            rq.second_from = c.band_left;
            rq.second_to = c.band_right;
            rq.second_pending = 1;
        }
    }
    post_fx_run(path != 4, 1, x, y, width, height);
}

// Clearing each record also zeroes sizes and locations, so the next run compiles and allocates
// again from the preset as it then stands.
void post_fx_delete_slot_gl(PostPresetSlot& slot) {
    for (PostPassGl& g : slot.gl) {
        delete_program(g.program);
        delete_texture(g.out_texture);
        delete_fbo(g.out_fbo);
        delete_texture(g.down_texture);
        delete_fbo(g.down_fbo);
        g = PostPassGl{};
    }
}

// Must run while the GL context that made the objects is current. The surfaces' renderbuffers are
// not deleted, as they belong to their creator.
void post_fx_release_gl() {
    for (PostPresetSlot& slot : post_slots) post_fx_delete_slot_gl(slot);
    delete_texture(fx.source_texture);
    delete_program(fx.mask_clear_program);
    delete_program(fx.mask_resample_program);
    delete_texture(fx.mask_texture);
    delete_fbo(fx.mask_fbo);
    for (MaskRegionGl& r : fx.regions) {
        delete_texture(r.texture);
        delete_fbo(r.fbo);
    }
    // Also drops mask_ready and the cached sizes, which would otherwise vouch for deleted
    // textures.
    fx = PostFxState{};
}

// Makes no GL call, so it suits a moment when the old names have already gone with their context.
// Used while the objects still exist, it would leak them; call post_fx_release_gl first in that
// case.
void post_fx_reset() {
    fx = PostFxState{};
    post_mask_request = PostMaskRequest{};
    post_fx_counters = PostFxCounters{};
    for (PostPresetSlot& slot : post_slots)
        for (PostPassGl& g : slot.gl) g = PostPassGl{};
}
