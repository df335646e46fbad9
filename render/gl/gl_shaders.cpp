#include "render/gl/gl_shaders.h"

#include "render/gl/gl_entry.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_row_table.h"
#include "render/gl/gl_state.h"

// The id is used as an index without a check, so it must be below GL_PROGRAM_COUNT.
GLuint gl_build_program(GlProgramId id) {
    const GlProgramSource& s = gl_program_sources[id];
    return gl_compile_program(s.vertex, s.fragment, s.dual_source);
}

// Both programs are built even when the first fails; the result is 1 only if neither is 0.
int gl_build_present_programs() {
    GlRendererState& s = gl_state;
    s.present_program = gl_build_program(GL_PROG_PRESENT);
    s.blend_program = gl_build_program(GL_PROG_BLEND);
    return s.present_program != 0 && s.blend_program != 0;
}

int gl_build_drawing_programs() {
    GlRendererState& s = gl_state;
    // Entry i receives program GL_PROG_FLAT + i, so this order must follow the enum's consecutive
    // values.
    GLuint* const targets[] = {&s.flat_program, &s.textured_program, &s.copy_program,
                               &s.window_copy_program, &s.decimate_program, &s.mask_tile_program};
    for (int i = 0; i < 6; i++) {
        *targets[i] = gl_build_program(GlProgramId(GL_PROG_FLAT + i));
        // Stops at the first failure; programs already built stay in the state and later slots
        // keep their old values.
        if (*targets[i] == 0) return 0;
    }
    s.textured_nearest_program = gl_build_program(GL_PROG_TEXTURED_NEAREST);   // the textured one serves without it
    return 1;
}

namespace {

// Gives -1 for a name that is not active in the linked program; setting a uniform at -1 is
// silently ignored.
GLint loc(GLuint program, const char* name) { return gl_fn.GetUniformLocation(program, name); }

// N comes from the name list, and out must have room for that many locations.
template <size_t N>
void lookup_all(GLuint program, const char* const (&names)[N], GLint* out) {
    for (size_t i = 0; i < N; i++) out[i] = loc(program, names[i]);
}

}  // namespace

namespace {

// Holds member pointers instead of values, so a row reads whatever program name the state contains
// at the time of use.
struct UniformRow {
    GLuint GlRendererState::*program;
    const char* name;
    GLint GlUniforms::*slot;
};

// The textured rows also drive the swap: a textured uniform without a row here is neither looked
// up nor carried over to the nearest program.
const UniformRow uniform_rows[] = {
    {&GlRendererState::textured_program, "u_vram", &GlUniforms::tex_vram},
    {&GlRendererState::textured_program, "u_palette", &GlUniforms::tex_palette},
    {&GlRendererState::textured_program, "u_semipass", &GlUniforms::tex_semipass},
    {&GlRendererState::textured_program, "u_semimode", &GlUniforms::tex_semimode},
    {&GlRendererState::textured_program, "u_maskset", &GlUniforms::tex_maskset},
    {&GlRendererState::textured_program, "u_aniso", &GlUniforms::tex_aniso},
    {&GlRendererState::textured_program, "u_accurate", &GlUniforms::tex_accurate},
    {&GlRendererState::textured_program, "u_hd_texture", &GlUniforms::tex_hd_texture},
    {&GlRendererState::textured_program, "u_bcls", &GlUniforms::tex_bcls},
    {&GlRendererState::textured_program, "u_xoff", &GlUniforms::tex_xoff},
    {&GlRendererState::textured_program, "u_xhalf", &GlUniforms::tex_xhalf},
    {&GlRendererState::textured_program, "u_xscale", &GlUniforms::tex_xscale},
    {&GlRendererState::textured_program, "u_xcenter", &GlUniforms::tex_xcenter},
    {&GlRendererState::textured_program, "u_shift", &GlUniforms::tex_shift},
    {&GlRendererState::textured_program, "u_zbias", &GlUniforms::tex_zbias},
    {&GlRendererState::textured_program, "u_dither", &GlUniforms::tex_dither},
    {&GlRendererState::textured_program, "u_rows", &GlUniforms::tex_rows},
    {&GlRendererState::flat_program, "u_bcls", &GlUniforms::flat_bcls},
    {&GlRendererState::flat_program, "u_badd", &GlUniforms::flat_badd},
    {&GlRendererState::flat_program, "u_xoff", &GlUniforms::flat_xoff},
    {&GlRendererState::flat_program, "u_xhalf", &GlUniforms::flat_xhalf},
    {&GlRendererState::flat_program, "u_xscale", &GlUniforms::flat_xscale},
    {&GlRendererState::flat_program, "u_xcenter", &GlUniforms::flat_xcenter},
    {&GlRendererState::flat_program, "u_shift", &GlUniforms::flat_shift},
    {&GlRendererState::flat_program, "u_zbias", &GlUniforms::flat_zbias},
    {&GlRendererState::flat_program, "u_accurate", &GlUniforms::flat_accurate},
    {&GlRendererState::flat_program, "u_dither", &GlUniforms::flat_dither},
    {&GlRendererState::flat_program, "u_rows", &GlUniforms::flat_rows},
    {&GlRendererState::copy_program, "u_src", &GlUniforms::copy_src},
    {&GlRendererState::copy_program, "u_stp_pass", &GlUniforms::copy_stp_pass},
    {&GlRendererState::copy_program, "u_maskset", &GlUniforms::copy_maskset},
    {&GlRendererState::copy_program, "u_src_div", &GlUniforms::copy_src_div},
    {&GlRendererState::copy_program, "u_src_off", &GlUniforms::copy_src_off},
    {&GlRendererState::window_copy_program, "u_src", &GlUniforms::wcopy_src},
    {&GlRendererState::window_copy_program, "u_stp_pass", &GlUniforms::wcopy_stp_pass},
    {&GlRendererState::window_copy_program, "u_maskset", &GlUniforms::wcopy_maskset},
    {&GlRendererState::window_copy_program, "u_src_div", &GlUniforms::wcopy_src_div},
    {&GlRendererState::window_copy_program, "u_src_off", &GlUniforms::wcopy_src_off},
    {&GlRendererState::window_copy_program, "u_shift", &GlUniforms::wcopy_shift},
    {&GlRendererState::window_copy_program, "u_xoff", &GlUniforms::wcopy_xoff},
    {&GlRendererState::window_copy_program, "u_xhalf", &GlUniforms::wcopy_xhalf},
    {&GlRendererState::decimate_program, "u_hr", &GlUniforms::dec_hr},
    {&GlRendererState::decimate_program, "u_scale", &GlUniforms::dec_scale},
    {&GlRendererState::mask_tile_program, "u_src", &GlUniforms::mask_src},
    {&GlRendererState::mask_tile_program, "u_off", &GlUniforms::mask_off},
};

}  // namespace

// Call this while the full program is in textured_program; during a swap the textured rows would
// look up the nearest program instead.
void gl_lookup_uniforms() {
    GlRendererState& s = gl_state;
    GlUniforms& u = s.u;
    // The position in this list is the index into u.present, so u_gamma is entry 5 here but entry
    // 9 of u.blend. Reordering the names moves the locations.
    static const char* const present_names[] = {
        "u_tex", "u_uv_rect", "u_tex_size", "u_sharp_scale", "u_sharp", "u_gamma", "u_chroma",
        "u_scanline", "u_scanline_strength", "u_scanline_lines", "u_scanline_scale"};
    static const char* const blend_names[] = {
        "u_scanline", "u_scanline_strength", "u_scanline_lines", "u_scanline_scale", "u_prev",
        "u_curr", "u_alpha", "u_uv_rect", "u_blend_mode", "u_gamma"};
    lookup_all(s.present_program, present_names, u.present);
    lookup_all(s.blend_program, blend_names, u.blend);
    for (const UniformRow& r : uniform_rows) u.*r.slot = loc(s.*r.program, r.name);
    // The full copy gives the second set valid locations for the other programs; the loop then
    // replaces just the textured ones, with -1 if there is no nearest program.
    s.u_nearest = u;
    for (const UniformRow& r : uniform_rows)
        if (r.program == &GlRendererState::textured_program)
            s.u_nearest.*r.slot = s.textured_nearest_program ? loc(s.textured_nearest_program, r.name) : -1;
}

namespace {

// Names the textured uniforms declared float in GLSL; the rest are integers or samplers. A new
// float uniform must be added here, because GL rejects a setter of the wrong type.
bool float_uniform(GLint GlUniforms::*slot) {
    return slot == &GlUniforms::tex_xoff || slot == &GlUniforms::tex_xhalf || slot == &GlUniforms::tex_xscale ||
           slot == &GlUniforms::tex_xcenter || slot == &GlUniforms::tex_shift || slot == &GlUniforms::tex_zbias;
}

// The tex_ locations of from into to.
void copy_textured_slots(const GlUniforms& from, GlUniforms& to) {
    // Slots of other programs are left alone, since their locations do not change in a swap.
    for (const UniformRow& r : uniform_rows)
        if (r.program == &GlRendererState::textured_program) to.*r.slot = from.*r.slot;
}

}  // namespace

// Puts the nearest program in place of the full one and leaves it bound. Each uniform value is
// carried over first, because GL keeps values per program.
bool gl_textured_nearest_begin() {
    GlRendererState& s = gl_state;
    // A second call while swapped must do nothing, or the nearest program would be saved as the
    // full one.
    if (s.textured_nearest_program == 0 || s.textured_full_program != 0) return false;
    gl_fn.UseProgram(s.textured_nearest_program);
    for (const UniformRow& r : uniform_rows) {
        if (r.program != &GlRendererState::textured_program) continue;
        const GLint from = s.u.*r.slot, to = s.u_nearest.*r.slot;
        // Uniforms used only by the filters can be inactive in the nearest build, which leaves
        // them at -1.
        if (from < 0 || to < 0) continue;
        if (float_uniform(r.slot)) {
            GLfloat f = 0.0f;
            glGetUniformfv(s.textured_program, from, &f);
            gl_fn.Uniform1f(to, f);
        } else {
            GLint i = 0;
            glGetUniformiv(s.textured_program, from, &i);
            gl_fn.Uniform1i(to, i);
        }
    }
    s.textured_full_program = s.textured_program;
    s.textured_program = s.textured_nearest_program;
    // The copy is needed because the next call overwrites the full program's locations in s.u.
    GlUniforms full = s.u;
    copy_textured_slots(s.u_nearest, s.u);
    copy_textured_slots(full, s.u_nearest);   // kept for the way back
    return true;
}

// Reverses the exchange of name and locations, and does nothing without an active swap. It copies
// no uniform values back and does not bind the full program, so a caller must bind that before
// setting its uniforms.
void gl_textured_nearest_end() {
    GlRendererState& s = gl_state;
    if (s.textured_full_program == 0) return;
    s.textured_program = s.textured_full_program;
    s.textured_full_program = 0;
    GlUniforms nearest = s.u;
    copy_textured_slots(s.u_nearest, s.u);
    copy_textured_slots(nearest, s.u_nearest);
}

void gl_set_initial_uniforms() {
    GlRendererState& s = gl_state;
    const GlUniforms& u = s.u;
    GLint previous = 0;
    // Uniform1i and Uniform1f act on the bound program, so each block binds its own and the
    // caller's binding is restored at the end.
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);

    gl_fn.UseProgram(s.textured_program);
    // Sampler uniforms take texture unit numbers, not texture names.
    gl_fn.Uniform1i(u.tex_vram, 0);
    gl_fn.Uniform1i(u.tex_palette, 1);
    gl_fn.Uniform1i(u.tex_hd_texture, 2);
    gl_fn.Uniform1i(u.tex_aniso, s.aniso_level);
    gl_fn.Uniform1i(u.tex_accurate, s.accurate_blending);
    gl_fn.Uniform1i(u.tex_dither, s.dither_mode);
    gl_fn.Uniform1i(u.tex_rows, GL_ROW_TABLE_UNIT);
    // Scale 1 around centre 0 makes widescreen_x return x unchanged; with offset 0 and half width
    // 512 the full 1024 native columns are covered.
    gl_fn.Uniform1f(u.tex_xscale, 1.0f);
    gl_fn.Uniform1f(u.tex_xcenter, 0.0f);
    gl_fn.Uniform1f(u.tex_shift, s.surface_sample_shift);
    gl_fn.Uniform1f(u.tex_xoff, 0.0f);
    gl_fn.Uniform1f(u.tex_xhalf, 512.0f);

    gl_fn.UseProgram(s.flat_program);
    gl_fn.Uniform1i(u.flat_accurate, s.accurate_blending);
    gl_fn.Uniform1i(u.flat_dither, s.dither_mode);
    gl_fn.Uniform1i(u.flat_rows, GL_ROW_TABLE_UNIT);
    gl_fn.Uniform1f(u.flat_xscale, 1.0f);
    gl_fn.Uniform1f(u.flat_xcenter, 0.0f);
    gl_fn.Uniform1f(u.flat_shift, s.surface_sample_shift);
    gl_fn.Uniform1f(u.flat_xoff, 0.0f);
    gl_fn.Uniform1f(u.flat_xhalf, 512.0f);

    gl_fn.UseProgram(s.copy_program);
    // This uniform has no row in uniform_rows, so its location is looked up on the spot.
    gl_fn.Uniform1f(loc(s.copy_program, "u_shift"), s.surface_sample_shift);

    gl_fn.UseProgram(GLuint(previous));
}
