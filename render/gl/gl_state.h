// The OpenGL renderer's one process-wide record: the context, the scale it settled on, the GL
// objects every drawing path shares, and the bookkeeping of the resource helpers. Context
// creation fills it; every GL operation tests gl_ready first.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

struct SDL_Window;

// A scratch texture grown on demand up to the GPU limit (see gl_ensure_scratch_texture).
struct GlScratch {
    GLuint texture;
    GLuint fbo;
    int32_t width, height;
    int32_t reported;   // the refusal line was printed
};

// One native-widescreen surface slot (made and used by gl_wide.cpp).
struct GlWideSlot {
    GLuint fbo;         // 0: the slot is free
    int32_t vram_x;     // -1 free
    GLuint texture, renderbuffer;
    int32_t scale;      // internal scale at creation
};

// An end-exclusive rectangle of a wide surface at 1x, empty when x0 >= x1 or y0 >= y1.
struct GlStencilRect {
    int32_t x0, x1, y0, y1;
};

// Uniform locations the drawing code sets (-1 when a program lacks one).
struct GlUniforms {
    GLint tex_vram, tex_palette, tex_semipass, tex_semimode, tex_maskset, tex_aniso, tex_accurate,
        tex_hd_texture, tex_bcls, tex_xoff, tex_xhalf, tex_xscale, tex_xcenter, tex_shift, tex_zbias,
        tex_dither, tex_rows;
    GLint flat_bcls, flat_badd, flat_xoff, flat_xhalf, flat_xscale, flat_xcenter, flat_shift,
        flat_zbias, flat_accurate, flat_dither, flat_rows;
    GLint copy_src, copy_stp_pass, copy_maskset, copy_src_div, copy_src_off;
    GLint wcopy_src, wcopy_stp_pass, wcopy_maskset, wcopy_src_div, wcopy_src_off, wcopy_shift,
        wcopy_xoff, wcopy_xhalf;
    GLint dec_hr, dec_scale;
    GLint mask_src, mask_off;
    GLint present[11];   // u_tex, u_uv_rect, u_tex_size, u_sharp_scale, u_sharp, u_gamma, u_chroma,
                         // u_scanline, u_scanline_strength, u_scanline_lines, u_scanline_scale
    GLint blend[10];     // u_scanline, u_scanline_strength, u_scanline_lines, u_scanline_scale,
                         // u_prev, u_curr, u_alpha, u_uv_rect, u_blend_mode, u_gamma
};

struct GlRendererState {
    SDL_Window* gl_window;
    void* gl_context;           // null when no context exists
    bool gl_ready;
    int32_t requested_scale;
    int32_t surface_scale;      // 1..32
    int32_t internal_scale;     // 1..32
    uint32_t scale_limit_reasons;   // bit 0 texture limit, 1 memory budget, 2 ceiling
    int32_t gpu_max_dim;        // 0 unknown
    uint64_t vram_budget_bytes; // 0 no budget
    int32_t surface_level;
    int32_t surface_retries;
    bool hires_window;
    int32_t dynres_levels;
    int32_t swap_interval;
    bool hd_texture_mode, cpu_auth_dual;
    uint16_t* cpu_vram;         // the GPU's VRAM image, 1024 x 512
    uint8_t* rgba_staging;      // 1024 x 512 RGBA8
    float surface_sample_shift, display_sample_shift;
    // Settings pushed into the drawing programs at creation.
    int32_t aniso_level;        // 1..16
    int32_t accurate_blending;
    int32_t dither_mode;        // 0 off, 1 native grid, 2 surface grid
    int32_t texture_filter;     // 0..3, the direct instance's stored mode

    GLuint present_texture, history_textures[3];
    GLuint vram_rgba_texture, vram_u16_texture, vram_u16_fbo;
    GLuint hr_color_texture, hr_depth_stencil, hr_fbo;
    GLuint copy_scratch_texture, copy_scratch_fbo;
    int32_t copy_scratch_w, copy_scratch_h;
    GLuint window_scratch_texture, window_scratch_fbo;
    GLuint hd_default_texture;  // 1 x 1 stand-in when a textured batch has no replacement
    GLuint row_buffer, row_texture;   // the row table's buffer texture (gl_row_table.h), made on first use
    GLuint present_vao, flat_vao, flat_vbo, textured_vao, textured_vbo, copy_vao, copy_vbo, empty_vao;
    GLuint present_program, blend_program, flat_program, textured_program, copy_program,
        window_copy_program, decimate_program, mask_tile_program, textured_nearest_program;
    GlUniforms u;
    GlUniforms u_nearest;       // the tex_ locations in textured_nearest_program
    GLuint textured_full_program;   // textured_program while the nearest one stands in for it

    // Resource helpers.
    uint64_t dirty_tiles[32];   // bit c of row r: the 16 x 16 tile at (16c, 16r)
    uint64_t tile_set_calls;
    GlScratch stencil_scratch;  // "copy/stencil scratch"
    GlScratch hires_scratch;    // "high-resolution copy scratch"
    GLuint readback_texture, readback_fbo;
    int32_t readback_w, readback_h;
    bool present_redirect;
    PFNGLBINDFRAMEBUFFERPROC real_bind_framebuffer;   // the loaded entry the hook calls
    GLenum last_fbo_status;
    GlWideSlot wide_slots[4];
    int32_t wide_width, wide_margin, wide_current;    // current: slot index, -1 none
    GlStencilRect wide_pending[4];
    uint64_t stamps_made, stamped_area, centre_kept;

    // Test hook: surface allocations at this level or above fail as if GL refused them (0 off).
    int32_t fail_surface_from;
};

extern GlRendererState gl_state;

// Power-on values of the record (no GL calls; the context must already be gone).
void gl_state_reset();
