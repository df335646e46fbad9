// The GL set-up every drawing path of the backend shares (see gl_batch.h).
#include <algorithm>

#include "render/gl/gl_batch.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_seams.h"
#include "render/gl/gl_state.h"

namespace {
bool stencil_stale = false;
}

bool gl_stencil_stale() { return stencil_stale; }
void gl_mark_stencil(bool stale) { stencil_stale = stale; }

void gl_bind_vram_target() {
    const GlRendererState& s = gl_state;
    const int S = s.surface_scale;
    int x0 = gl_draw.area_x0, y0 = gl_draw.area_y0, x1 = gl_draw.area_x1, y1 = gl_draw.area_y1;
    int px, py, pw, ph;
    // Inside a render pass the drawing area is narrowed to the pass rectangle. Both use inclusive
    // ends after the - 1: area 0..319 with a pass at 256, 128 wide, leaves 256..319, which is 64
    // columns.
    if (render_pass_rect(&px, &py, &pw, &ph)) {
        x0 = std::max(x0, px);
        y0 = std::max(y0, py);
        x1 = std::min(x1, px + pw - 1);
        y1 = std::min(y1, py + ph - 1);
    }
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    // If the two do not overlap the size would be negative, which glScissor rejects, leaving the
    // old box active; zero makes the draw touch nothing.
    glScissor(x0 * S, y0 * S, std::max(0, x1 - x0 + 1) * S, std::max(0, y1 - y0 + 1) * S);
}

// A negative mode means opaque. In every other mode the alpha factors are ONE and ZERO, so the
// target's alpha is replaced by the source's and never mixed.
void gl_apply_blend(int blend) {
    if (blend < 0) {
        glDisable(GL_BLEND);
        return;
    }
    const bool accurate = gl_state.accurate_blending != 0;
    glEnable(GL_BLEND);
    switch (blend) {
    case 0: {
        // Averages source and target. The accurate factor is 128/255, slightly above one half: 200
        // over 100 gives about 150.6 before rounding, against 150.
        const float c = accurate ? 128.0f / 255.0f : 0.5f;
        gl_fn.BlendColor(c, c, c, c);
        gl_fn.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        gl_fn.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
        break;
    }
    case 1:
        gl_fn.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        gl_fn.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    case 2:
        // Reverse subtract computes target minus source, for colour only; alpha keeps the additive
        // equation.
        gl_fn.BlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
        gl_fn.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    case 3: {
        const float c = accurate ? 64.0f / 255.0f : 0.25f;
        gl_fn.BlendColor(c, c, c, c);
        gl_fn.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        gl_fn.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
    default:
        gl_fn.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // The target's factor comes from the fragment shader's second output, so the bound program
        // has to write one.
        gl_fn.BlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        break;
    }
}

void gl_apply_mask_stencil(int set_mask) {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    // With the check on, only pixels whose bit 0 is clear pass. The reference is then 0, so
    // REPLACE could not set the bit; INVERT turns the known 0 into 1. The write mask of 1 protects
    // bit 1, which the bloom passes use.
    if (gl_draw.check_mask) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, set_mask ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, set_mask ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

// Gives the same state as gl_apply_mask_stencil with a non-zero argument: each pixel drawn gets
// its mask bit set.
void gl_apply_mask_stencil_set() {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (gl_draw.check_mask) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    } else {
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void gl_reset_gl_state() {
    glDisable(GL_BLEND);
    // Blend mode 2 leaves a subtracting equation behind, which would affect any later code that
    // merely enables blending.
    gl_fn.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glStencilMask(0xFF);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_fn.BindVertexArray(0);
    gl_fn.UseProgram(0);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Draws the geometry again with colour writes off, changing only stencil bit 1. It leaves blending
// disabled, the stencil test on and the write mask at 2, so callers must set their own state again
// before the next colour draw.
void gl_bloom_passes(GLuint program, int blend, int t, bool flat, void (*draw)(void*), void* ctx) {
    if (!gl_draw.bloom || gl_draw.rerender) return;
    const GlUniforms& u = gl_state.u;
    const GLint bcls = flat ? u.flat_bcls : u.tex_bcls;
    gl_fn.UseProgram(program);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    if (flat) gl_fn.Uniform1i(u.flat_badd, blend == 1 || blend == 3 ? 1 : 0);
    const bool opaque = blend == -1;
    // An opaque draw with t = 0 runs only this pass, which clears the bit, and with t = 1 only the
    // next, which sets it; other values run both, in this order. Blended draws run only the
    // setting pass.
    if (opaque && t != 1) {
        glStencilFunc(GL_ALWAYS, 0, 0xFF);
        gl_fn.Uniform1i(bcls, 2);
        draw(ctx);
    }
    if (!(opaque && t == 0)) {
        glStencilFunc(GL_ALWAYS, 2, 0xFF);
        gl_fn.Uniform1i(bcls, 1);
        draw(ctx);
    }
    // The class uniform goes back to 0 because it stays with the program and would otherwise alter
    // its next ordinary draw.
    gl_fn.Uniform1i(bcls, 0);
    if (flat) gl_fn.Uniform1i(u.flat_badd, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Enables the scissor test without setting a box, so the caller supplies one. The vertex buffer
// stays bound for gl_upload_copy_quad, which writes to whatever is bound.
void gl_begin_copy_draw(GLuint source, int maskset, int src_div, int off_x, int off_y) {
    const GlRendererState& s = gl_state;
    const int S = s.surface_scale;
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, s.hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    gl_fn.UseProgram(s.copy_program);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    gl_fn.Uniform1i(s.u.copy_src, 0);
    gl_fn.Uniform1i(s.u.copy_maskset, maskset);
    gl_fn.Uniform1i(s.u.copy_src_div, src_div);
    gl_fn.Uniform2i(s.u.copy_src_off, off_x, off_y);
    gl_fn.BindVertexArray(s.copy_vao);
    gl_fn.BindBuffer(GL_ARRAY_BUFFER, s.copy_vbo);
}

void gl_upload_copy_quad(int x0, int y0, int x1, int y1) {
    const float a = float(x0), b = float(y0), c = float(x1), d = float(y1);
    // Two triangles sharing a diagonal: corners 0,0 and 16,8 give (0,0) (16,0) (0,8) and (16,0)
    // (0,8) (16,8), six vertices to draw.
    const float quad[12] = {a, b, c, b, a, d, c, b, a, d, c, d};
    gl_fn.BufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STREAM_DRAW);
}
