// Renderer backend table: the one interface through which the GPU draws. A backend (software
// rasterizer, OpenGL) fills in a RenderBackendOps; the GPU never calls a slot itself but the
// renderer_* wrapper of that slot, which tests optional slots so callers never see a null one.
#pragma once
#include <cstdint>

struct RenderBackendOps {
    const char* name;
    void (*init)(uint16_t* vram);                                   // 0: bind the 1 MiB VRAM image
    int (*set_scale)(int scale);                                    // 1
    int (*get_scale)();                                             // 2
    int (*texture_filter)(int mode);                                // 3
    int (*get_texture_filter)();                                    // 4
    void (*set_blend)(int semi_transparent, int mode);              // 5
    void (*set_mask_bits)(int set_mask, int check_mask);            // 6
    void (*set_texture_window)(uint32_t window);                    // 7
    void (*set_modulation_color)(int r, int g, int b, int attr);    // 8
    void (*set_precise_xy)(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                           int32_t y2);                             // 9 (optional): 16.16
    void (*set_precise_depth)(int valid, float z0, float z1, float z2);  // 10 (optional)
    void (*set_dither)(int on);                                     // 11 (optional)
    void (*fill)(int x, int y, int w, int h, uint16_t color);       // 12
    void (*copy)(int sx, int sy, int dx, int dy, int w, int h);     // 13
    void (*draw_triangle_flat)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);  // 14
    void (*draw_triangle_gouraud)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                                  int y2, uint16_t c2);             // 15
    void (*draw_triangle_textured)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                   int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                                   int page);                       // 16
    void (*draw_triangle_textured_gouraud)(int x0, int y0, int u0, int v0, uint32_t c0, int x1,
                                           int y1, int u1, int v1, uint32_t c1, int x2, int y2,
                                           int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                           int page, int raw);      // 17: 24-bit colours
    void (*draw_rect_flat)(int x, int y, int w, int h, uint16_t color);  // 18
    void (*draw_rect_textured)(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                               int page);                           // 19
    void (*draw_rect_textured_ex)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  int clut_x, int clut_y, int page);  // 20
    void (*draw_line_flat)(int x0, int y0, int x1, int y1, uint16_t color);  // 21
    void (*draw_line_gouraud)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);  // 22
    int (*render_display)(uint32_t* dst, int stride_bytes, int x, int y, int w, int h);  // 23
    int (*render_display_hires)(uint32_t* dst, int stride_bytes, int x, int y, int w, int h);  // 24
    void (*poke)(int x, int y, uint16_t pixel);                     // 25
    uint16_t (*vram_read)(int x, int y);                            // 26
    void (*upload)(int x, int y, int w, int h, const uint16_t* pixels);  // 27
    void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* dst);  // 28
    void (*set_draw_area)(int x1, int y1, int x2, int y2);          // 29: inclusive
    void (*get_draw_area)(int* x1, int* y1, int* x2, int* y2);      // 30
    void (*set_draw_offset)(int x, int y);                          // 31
    void (*set_wide_mode)(int width, int margin);                   // 32 (optional)
    void (*set_wide_display)(int on, int shift, int left_inset, int right_inset);  // 33 (optional)
    void (*add_wide_surface)(int x);                                // 34 (optional)
    void (*wide_reset)();                                           // 35 (optional)
    void (*wide_fill)(int x, int y, int rows, uint16_t color);      // 36 (optional)
    void (*wide_clear_margins)(int x, int y, int rows, uint16_t color, int sides);  // 37 (optional)
    int (*render_wide_display)(uint32_t* dst, int stride_bytes, int x, int y, int rows);  // 38 (optional)
    int (*wide_dump_full)(uint32_t* dst, int capacity, int* out_w, int* out_h, int x);  // 39 (optional)
    void (*set_precise_aux)(int valid, float a, float b, float c);  // 40 (optional)
    void (*hd_texture_event)(int kind, int a, int b, int c, int d, int e, int f);  // 41 (optional)
    void (*hd_upload)(int begin);                                   // 42 (optional)
};

// The active instance and its type (0 software, 1 OpenGL). Both start as the software
// instance; renderer_select (render/backend_select.h) changes them.
extern const RenderBackendOps* g_render_ops;
extern int g_render_type;
int renderer_active_type();

// The GL side's readiness (context up, no HD-texture or CPU-authoritative dual mode).
int gl_backend_ready();

// What primitive preparation asks of the GL side and of frame generation. The GL side answers
// precise depth (its options) and native-wide drawing (a wide surface is current), or what
// `gl_seam` says when a test turns them on (power-on: off).
struct TexcorrRecord;
struct ProjectedVertex {
    float x, y, w;         // position with the drawing offset, scaled by w; the recorded w
    float u, v;
    float r, g, b;         // modulation colour, 0..1
};
struct GlSeamAnswers {
    int wants_precise_depth;
    int native_wide;
    void (*projected_oversize)(const ProjectedVertex* v, int page, int clut_x, int clut_y,
                               int blend, int raw, int perspective);
};
extern GlSeamAnswers gl_seam;
void gl_seam_reset();
int gl_wants_precise_depth();
int gl_native_wide_active();
// One clamped triangle (three vertices) for the GL side to draw from its float vertices.
void projected_oversize(const ProjectedVertex* v, int page, int clut_x, int clut_y, int blend, int raw,
                        int perspective);
int framegen_is_enabled();
void framegen_note_huge_triangle(int huge);
// The texture-correction records and screen positions of one triangle's three vertices.
void framegen_capture_view(const TexcorrRecord* records, const int32_t* x, const int32_t* y);

// Wrappers, one per slot: the GPU, the snapshot loader and the debug commands call these, never
// a slot. Besides calling the active instance they tell texture replacement (texpack_ops.h)
// what was overwritten, uploaded or sampled, whatever backend draws.
void renderer_init(uint16_t* vram);   // also clears the wrapper-side draw state
int renderer_set_scale(int scale);
int renderer_get_scale();
int renderer_set_texture_filter(int mode);
int renderer_get_texture_filter();
void renderer_set_blend(int semi_transparent, int mode);
void renderer_set_mask_bits(int set_mask, int check_mask);
void renderer_set_texture_window(uint32_t window);
void renderer_set_modulation_color(int r, int g, int b, int attr);
void renderer_set_precise_xy(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2);
void renderer_set_precise_depth(int valid, float z0, float z1, float z2);
void renderer_set_precise_aux(int valid, float a, float b, float c);
void renderer_set_dither(int on);
void renderer_fill(int x, int y, int w, int h, uint16_t color);
void renderer_copy(int sx, int sy, int dx, int dy, int w, int h);
void renderer_draw_triangle_flat(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);
void renderer_draw_triangle_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1,
                                    int x2, int y2, uint16_t c2);
void renderer_draw_triangle_textured(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                     int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                                     int page);
void renderer_draw_triangle_textured_gouraud(int x0, int y0, int u0, int v0, uint32_t c0, int x1,
                                             int y1, int u1, int v1, uint32_t c1, int x2, int y2,
                                             int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                             int page, int raw);
void renderer_draw_rect_flat(int x, int y, int w, int h, uint16_t color);
void renderer_draw_rect_textured(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                                 int page);
void renderer_draw_rect_textured_ex(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                    int clut_x, int clut_y, int page);
void renderer_draw_line_flat(int x0, int y0, int x1, int y1, uint16_t color);
void renderer_draw_line_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int renderer_render_display(uint32_t* dst, int stride_bytes, int x, int y, int w, int h);
int renderer_render_display_hires(uint32_t* dst, int stride_bytes, int x, int y, int w, int h);
void renderer_poke(int x, int y, uint16_t pixel);
uint16_t renderer_vram_read(int x, int y);
void renderer_begin_vram_write(int x, int y, int w, int h);   // opens the transfer bracket
void renderer_upload(int x, int y, int w, int h, const uint16_t* pixels);  // closes it
// A snapshot load restoring the whole VRAM: the upload and its report, no bracket.
void renderer_upload_snapshot(int x, int y, int w, int h, const uint16_t* pixels);
void renderer_hd_upload(int begin);
void renderer_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void renderer_set_draw_area(int x1, int y1, int x2, int y2);
void renderer_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void renderer_set_draw_offset(int x, int y);
void renderer_set_wide_mode(int width, int margin);
void renderer_set_wide_display(int on, int shift, int left_inset, int right_inset);
void renderer_add_wide_surface(int x);
void renderer_wide_reset();
void renderer_wide_fill(int x, int y, int rows, uint16_t color);
void renderer_wide_clear_margins(int x, int y, int rows, uint16_t color, int sides);
int renderer_has_wide_display();
int renderer_render_wide_display(uint32_t* dst, int stride_bytes, int x, int y, int rows);
int renderer_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int x);

// Replacement-texture bank for the next textured primitive (0 deselects); 0 when refused.
int select_texture_bank(int bank);
int select_texture_bank_live_clut(int bank);

// Power-on for tests: the software instance active with type 0, wrapper-side state cleared.
void renderer_backend_reset();
