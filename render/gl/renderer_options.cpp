/*
 * Holds the renderer's option values in gl_options, gl_draw and gl_state and carries each change
 * through to what depends on it. A setter waits for the render thread through sync, normalises its
 * argument and stores it, then recomputes a derived flag, pushes a uniform or drops presented
 * results as the option needs. The derived flags form a chain: bloom and the post slots decide the
 * mask flag, which in turn feeds precise_depth_wanted. The code also owns the bezel texture and
 * the bank textures, which must be released while the context still exists.
 */
#include "render/gl/renderer_options.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/env.h"
#include "platform/sdl_gl.h"
#include "render/gl/gl_batch.h"
#include "render/gl/gl_depth_epoch.h"
#include "render/gl/gl_diag.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_hd_cache.h"
#include "render/gl/gl_ready.h"
#include "render/gl/gl_resources.h"
#include "render/gl/gl_seams.h"
#include "render/threaded/present_thread.h"
#include "render/gl/gl_state.h"
#include "render/mod_services.h"
#include "render/post/post_slots.h"

GlOptions gl_options{};

namespace {

// Filled on a bank's first selection and kept until the banks are released or the options reset. A
// 0 also means not uploaded, so a failed upload is tried again at the next selection.
GLuint bank_slots[65536];   // index 0 means no bank

void sync(const char* reason) {
    // On the render thread itself the wait is skipped, as the thread would be waiting for itself.
    if (gl_render_thread_on() && !gl_on_render_thread()) gl_sync(reason);
}

bool have_context() { return gl_state.gl_context != nullptr; }

// The result has four inputs spread over two structs, so a function that changes one of them must
// call this afterwards.
void update_precise_depth_wanted() {
    const GlDrawState& d = gl_draw;
    gl_options.precise_depth_wanted =
        d.pgxp_depth || d.pgxp_color_perspective || d.pgxp_seam > 0 || gl_options.post_fx_mask_needed;
}

// Queued primitives keep the setting they were submitted under.
void flush_for_uniform() {
    gl_flush_batches_at(SITE_OPTIONS);
    gl_flush_wide_queue();
}

// Sets an int uniform in each program that has it, the bound program kept.
void push_uniform(GLuint prog_a, GLint loc_a, GLuint prog_b, GLint loc_b, int value) {
    const GlRendererState& s = gl_state;
    if (!s.gl_ready || s.textured_program == 0) return;
    GLint previous = 0;
    // Uniform1i writes to the program in use, so each target has to be bound before its value is
    // set.
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    // GL reports location -1 for a uniform that a program does not have; program 0 with -1 means
    // there is no such target.
    if (prog_a && loc_a >= 0) {
        gl_fn.UseProgram(prog_a);
        gl_fn.Uniform1i(loc_a, value);
    }
    if (prog_b && loc_b >= 0) {
        gl_fn.UseProgram(prog_b);
        gl_fn.Uniform1i(loc_b, value);
    }
    gl_fn.UseProgram(GLuint(previous));
}

// PSX_BLOOM as a decimal number, read once after power-on; NaN when unset, empty or not a number.
struct BloomEnv {
    bool read;
    float value;
} bloom_env;

float bloom_override() {
    if (!bloom_env.read) {
        // Set before parsing, so an unset or malformed variable is remembered as NaN too and the
        // environment is not asked again until the options are reset.
        bloom_env.read = true;
        const std::string v = env_string("PSX_BLOOM", "");
        char* end = nullptr;
        const float f = v.empty() ? 0.0f : std::strtof(v.c_str(), &end);
        // strtof leaves end at the start when it converted nothing, which tells "abc" (NaN, no
        // override) from "0" (bloom forced off). Trailing text is accepted: "0.5x" gives 0.5.
        bloom_env.value = v.empty() || end == v.c_str() ? NAN : f;
    }
    return bloom_env.value;
}

// A strength of 3.5 is stored as 2, and -1 or NaN as 0. The mask flag depends on the strength
// being above 0, so it is recomputed after each store.
void store_bloom(float strength) {
    gl_options.bloom_strength = std::isnan(strength) ? 0.0f : std::fmin(std::fmax(strength, 0.0f), 2.0f);
    gl_update_post_fx_mask();
}

}  // namespace

// Clearing the struct zeroes the other options, so just the non-zero defaults are listed. Options
// kept in gl_draw and gl_state are outside this reset.
void gl_options_reset() {
    gl_options = GlOptions{};
    GlOptions& o = gl_options;
    o.wide_fast = 1;
    o.bloom_threshold = 0.55f;
    o.aspect_w = 4;
    o.aspect_h = 3;
    o.scanline_strength = 0.5f;
    o.post_gamma = 1.0f;
    for (GLuint& b : bank_slots) b = 0;
    bloom_env = BloomEnv{};
}

void gl_update_post_fx_mask() {
    GlOptions& o = gl_options;
    bool needed = o.bloom_strength > 0.0f;
    if (!needed) {
        needed = post_slot_reads_mask(POST_SLOT_USER);
        // The slot number is the mode plus one: mode 1 asks slot 2, mode 2 asks slot 3.
        if (o.post_aa == 1 || o.post_aa == 2) needed = post_slot_reads_mask(o.post_aa + 1) || needed;
    }
    if (needed == o.post_fx_mask_needed) return;
    o.post_fx_mask_needed = needed;
    gl_draw.bloom = needed ? 1 : 0;
    update_precise_depth_wanted();
}

int post_aa(uint32_t mode) {
    sync("post_aa");
    gl_options.post_aa = mode < 3 ? int32_t(mode) : 0;
    return 1;
}

int set_wide_fast(int flag) {
    sync("set_wide_fast");
    gl_options.wide_fast = flag ? 1 : 0;
    return gl_options.wide_fast;
}

void set_pgxp_depth(bool flag) {
    sync("set_pgxp_depth");
    gl_draw.pgxp_depth = flag ? 1 : 0;
    // Depths written under the old setting do not fit the new one, so the buffer is marked
    // invalid, even when the flag repeats its old value.
    gl_depth.valid = false;
    gl_depth.reason = DEPTH_SET_PGXP;
    gl_draw.aux_valid = 0;
    update_precise_depth_wanted();
}

void set_pgxp_color_perspective(bool flag) {
    sync("set_pgxp_color_perspective");
    gl_draw.pgxp_color_perspective = flag ? 1 : 0;
    update_precise_depth_wanted();
}

void set_pgxp_seam(int mode) {
    sync("set_pgxp_seam");
    gl_draw.pgxp_seam = mode < 0 ? 0 : mode > 2 ? 2 : mode;
    update_precise_depth_wanted();
}

void set_pgxp_depth_threshold(float threshold) {
    sync("set_pgxp_depth_threshold");
    gl_draw.pgxp_depth_threshold = threshold;
}

void set_texture_window_batching(bool flag) {
    sync("set_texture_window_batching");
    gl_draw.texture_window_batching = flag ? 1 : 0;
}

void set_bloom(float strength) {
    sync("set_bloom");
    // The environment is consulted on each call, so PSX_BLOOM=0 keeps bloom off whatever strength
    // the caller passes.
    const float env = bloom_override();
    store_bloom(std::isnan(env) ? strength : env);
}

void bloom_debug(float strength, float threshold, BloomDebugInfo* out) {
    sync("bloom_debug");
    // Out-of-range values are ignored here, not clamped: strength -1 with threshold 0 changes
    // nothing and just fills the report. NaN fails the comparisons and is ignored as well.
    // PSX_BLOOM is not consulted.
    if (strength >= 0.0f && strength <= 2.0f) store_bloom(strength);
    if (threshold > 0.0f) gl_options.bloom_threshold = threshold;
    if (out) {
        *out = BloomDebugInfo{};
        out->strength = gl_options.bloom_strength;
        out->threshold = gl_options.bloom_threshold;
        out->bloom_runs = gl_diag.bloom_runs;
        out->reused_passes = gl_diag.reused_passes;
        out->mask_needed = gl_options.post_fx_mask_needed ? 1 : 0;
    }
}

void texture_lod(int on, int anisotropy) {
    sync("texture_lod");
    const int aniso = anisotropy < 1 ? 1 : anisotropy > 16 ? 16 : anisotropy;
    GlRendererState& s = gl_state;
    if (have_context()) flush_for_uniform();
    gl_options.texture_lod = on ? 1 : 0;
    s.aniso_level = aniso;
    if (have_context()) push_uniform(s.textured_program, s.u.tex_aniso, 0, -1, aniso);
}

void accurate_blending(bool flag) {
    sync("accurate_blending");
    GlRendererState& s = gl_state;
    if (have_context()) flush_for_uniform();
    // gl_runs_modulation scales its colours by this field at submission, so the field and the
    // uniform must change together, after the flush.
    s.accurate_blending = flag ? 1 : 0;
    if (have_context())
        push_uniform(s.textured_program, s.u.tex_accurate, s.flat_program, s.u.flat_accurate, s.accurate_blending);
}

void dithering(int mode) {
    sync("dithering");
    GlRendererState& s = gl_state;
    const int m = mode == 1 || mode == 2 ? mode : 0;
    // Returning before the flush keeps a repeated request from splitting the open batch.
    if (m == s.dither_mode) return;
    if (have_context()) flush_for_uniform();
    s.dither_mode = m;
    if (have_context()) push_uniform(s.textured_program, s.u.tex_dither, s.flat_program, s.u.flat_dither, m);
}

void fmv_chroma(bool flag) {
    sync("fmv_chroma");
    gl_options.fmv_chroma = flag ? 1 : 0;
}

void present_d24(bool flag) {
    sync("present_d24");
    gl_options.present_d24 = flag ? 1 : 0;
}

void set_fmv_filter(uint32_t filter) {
    sync("set_fmv_filter");
    if (filter <= 3) gl_options.fmv_filter = int32_t(filter);
}

int set_display_aspect(int w, int h) {
    sync("set_display_aspect");
    // One bad side discards both: 16 by 0 is stored as 4:3 and returns 4.
    if (w > 0 && h > 0) {
        gl_options.aspect_w = w;
        gl_options.aspect_h = h;
    } else {
        gl_options.aspect_w = 4;
        gl_options.aspect_h = 3;
    }
    return gl_options.aspect_w;
}

void set_scanlines(bool on, float strength) {
    sync("set_scanlines");
    gl_options.scanlines = on ? 1 : 0;
    gl_options.scanline_strength = std::isnan(strength) ? 0.0f : std::fmin(std::fmax(strength, 0.0f), 1.0f);
}

void set_post_gamma(float gamma) {
    sync("set_post_gamma");
    float g = std::isfinite(gamma) ? gamma : 1.0f;
    g = std::fmin(std::fmax(g, 0.5f), 3.0f);
    // Values close to neutral snap to exactly 1, so with 1 in force a request for 1.003 counts as
    // no change and the redraw below is skipped.
    if (std::fabs(g - 1.0f) <= 0.005f) g = 1.0f;
    if (g == gl_options.post_gamma) return;
    gl_options.post_gamma = g;
    // The next present redraws everything with the new gamma.
    for (uint64_t& row : gl_state.dirty_tiles) row = ~0ull;
    // Marking tiles is not enough: cached present results and the kept last frame would still show
    // the old gamma.
    present_reset_cached();
    gl_coh.present_state = 2;
    present_probe_state(2);
    present_drop_last_frame();
}

void set_swap_interval(int interval) {
    sync("set_swap_interval");
    GlRendererState& s = gl_state;
    s.swap_interval = interval;
    // Moves before the context check and also when the interval repeats, so each call is noticed.
    gl_options.swap_generation++;
    if (!have_context()) return;
    // A negative interval asks for adaptive vsync, which a driver may refuse; plain vsync then
    // replaces it in the record too. A refused interval of 0 or more stays recorded as requested.
    if (!sdl_gl_set_swap_interval(interval) && interval < 0) {
        sdl_gl_set_swap_interval(1);
        s.swap_interval = 1;
    }
}

void gl_set_swap_interval(int interval) { set_swap_interval(interval); }

int get_swap_interval() {
    sync("get_swap_interval");
    if (!have_context()) return -2;
    // SDL answers for the context current on the calling thread, so the recorded interval is used
    // while the present thread runs.
    if (present_thread_running()) return gl_state.swap_interval;
    int value = 0;
    return sdl_gl_get_swap_interval(&value) ? value : -2;
}

void set_ws_ablate(uint32_t mode) {
    sync("set_ws_ablate");
    gl_draw.wide_ablate = mode < 4 ? int32_t(mode) : 0;
}

int set_bezel(const uint8_t* rgba, int width, int height) {
    sync("set_bezel");
    GlOptions& o = gl_options;
    // The old artwork goes first, so a failed replacement leaves no bezel at all.
    if (o.bezel_texture != 0 && have_context()) glDeleteTextures(1, &o.bezel_texture);
    o.bezel_texture = 0;
    o.bezel_w = o.bezel_h = 0;
    // Null pixels or an empty size is the way to remove the bezel, and succeeds without a context.
    if (width <= 0 || height <= 0 || rgba == nullptr) return 1;
    if (!have_context() || !gl_state.gl_ready) return 0;
    GLuint tex = 0;
    gl_fn.ActiveTexture(GL_TEXTURE0);
    glGenTextures(1, &tex);
    if (tex == 0) return 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Only level 0 is uploaded; GL's default minifying filter expects mipmaps and would leave the
    // texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    o.bezel_texture = tex;
    o.bezel_w = width;
    o.bezel_h = height;
    return 1;
}

int select_texture_bank(int index) {
    sync("select_texture_bank");
    GlOptions& o = gl_options;
    const GlRendererState& s = gl_state;
    o.bank_live_palette = false;
    // Only the low 16 bits count: 0x10000 deselects just as 0 does, and -1 means bank 65535.
    const uint32_t slot = uint32_t(index) & 0xFFFF;
    if (slot == 0) {
        o.selected_bank = 0;
        return 1;
    }
    // Returning 0 from here on leaves selected_bank as it was, so callers must check the result.
    if (!s.gl_ready || s.hd_texture_mode) return 0;
    if (s.cpu_auth_dual && !render_mod.title_session_flags_textures()) return 0;
    // The pixels are looked up on first use only; later changes to them go unnoticed until the
    // bank is released.
    if (bank_slots[slot] == 0) {
        int w = 0, h = 0;
        const uint16_t* pixels = render_mod.texture_bank_lookup(slot, &w, &h);
        if (pixels == nullptr || w <= 0 || h <= 0) return 0;
        // Older errors are drained so that the glGetError below speaks for this upload alone.
        gl_drain_errors();
        gl_fn.ActiveTexture(GL_TEXTURE0);
        GLuint tex = gl_create_texture(GL_R16UI, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
        // Rows are packed 16-bit texels: at the default alignment of 4, a row 3 texels wide (6
        // bytes) would be read as 8.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, pixels);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &tex);
            bank_slots[slot] = 0;
            return 0;
        }
        bank_slots[slot] = tex;
    }
    o.selected_bank = bank_slots[slot];
    return 1;
}

int select_texture_bank_live_clut(int index) {
    const int ok = select_texture_bank(index);
    // Must follow the selection, which clears this flag on every call. Deselecting with 0 leaves
    // it false.
    if (ok) gl_options.bank_live_palette = (uint32_t(index) & 0xFFFF) != 0;
    return ok;
}

// Does not sync, unlike the setters. Without a context the handles are forgotten, not deleted.
void release_texture_banks() {
    for (GLuint& b : bank_slots)
        if (b != 0) {
            if (have_context()) glDeleteTextures(1, &b);
            b = 0;
        }
    gl_options.selected_bank = 0;
    gl_options.bank_live_palette = false;
    if (gl_options.bezel_texture != 0 && have_context()) glDeleteTextures(1, &gl_options.bezel_texture);
    gl_options.bezel_texture = 0;
}

// The texture stays in bank_slots, so selecting the same bank again needs no upload.
void drop_selected_texture_bank() {
    gl_options.selected_bank = 0;
    gl_options.bank_live_palette = false;
}

void clear_hd_texture_cache() {
    sync("clear_hd_texture_cache");
    if (gl_state.gl_ready) {
        // Queued primitives may still use cached textures, so they are drawn before the cache is
        // emptied.
        gl_flush_batches_at(SITE_HD_CACHE);
        gl_flush_wide_queue();
    }
    gl_hd_cache_clear(have_context());
    // GL may hand a deleted texture's name out again, so the remembered one must not survive the
    // clear.
    gl_textured.hd_texture = 0;
}

int get_post_aa() {
    sync("post_aa");
    return gl_options.post_aa;
}
int get_wide_fast() { return gl_options.wide_fast; }
int get_pgxp_depth() { return gl_draw.pgxp_depth; }
int get_pgxp_color_perspective() { return gl_draw.pgxp_color_perspective; }
int get_pgxp_seam() { return gl_draw.pgxp_seam; }
int gl_wants_precise_depth() { return gl_seam.wants_precise_depth || gl_options.precise_depth_wanted ? 1 : 0; }
int get_texture_window_batching() { return gl_draw.texture_window_batching; }
float get_bloom() { return gl_options.bloom_strength; }
int get_texture_lod() { return gl_options.texture_lod; }
int get_texture_lod_aniso() { return gl_state.aniso_level; }
int get_accurate_blending() { return gl_state.accurate_blending; }
int get_dithering() { return gl_state.dither_mode; }
int get_fmv_chroma() { return gl_options.fmv_chroma; }
int get_scanlines(float* strength) {
    if (strength) *strength = gl_options.scanline_strength;
    return gl_options.scanlines;
}
float get_post_gamma() { return gl_options.post_gamma; }
int get_ws_ablate() { return gl_draw.wide_ablate; }

int post_shader_loaded() {
    sync("post_shader");
    return post_user_preset_loaded() ? 1 : 0;
}

void gl_sync_reason(const char* reason) { sync(reason); }

namespace {
struct OptionsInit {
    // Runs during static initialisation, so the aspect and gamma defaults are in place before main
    // starts.
    OptionsInit() { gl_options_reset(); }
} options_init;
}  // namespace
