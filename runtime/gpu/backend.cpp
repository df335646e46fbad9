// GPU-side renderer wrappers: each forwards to the active backend's slot, testing the optional
// ones. Without an active backend nothing is drawn and VRAM reads come from the bound image,
// which is what a backend drawing into that same image would answer.
#include "runtime/gpu/backend.h"

const RenderBackendOps* g_render_ops = nullptr;
int g_render_type = 0;

namespace {
uint16_t* bound_vram = nullptr;
}

int renderer_active_type() { return g_render_type; }

void renderer_backend_reset() {
    g_render_ops = nullptr;
    g_render_type = 0;
    bound_vram = nullptr;
}

void renderer_init(uint16_t* vram) {
    bound_vram = vram;
    if (g_render_ops) g_render_ops->init(vram);
}

void renderer_set_blend(int semi_transparent, int mode) {
    if (g_render_ops) g_render_ops->set_blend(semi_transparent, mode);
}
void renderer_set_mask_bits(int set_mask, int check_mask) {
    if (g_render_ops) g_render_ops->set_mask_bits(set_mask, check_mask);
}
void renderer_set_texture_window(uint32_t window) {
    if (g_render_ops) g_render_ops->set_texture_window(window);
}
void renderer_set_modulation_color(int r, int g, int b, int attr) {
    if (g_render_ops) g_render_ops->set_modulation_color(r, g, b, attr);
}
void renderer_set_precise_xy(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2) {
    if (g_render_ops && g_render_ops->set_precise_xy)
        g_render_ops->set_precise_xy(valid, x0, y0, x1, y1, x2, y2);
}
void renderer_set_precise_depth(int valid, float z0, float z1, float z2) {
    if (g_render_ops && g_render_ops->set_precise_depth)
        g_render_ops->set_precise_depth(valid, z0, z1, z2);
}
void renderer_set_precise_aux(int valid, float a, float b, float c) {
    if (g_render_ops && g_render_ops->set_precise_aux) g_render_ops->set_precise_aux(valid, a, b, c);
}
void renderer_set_dither(int on) {
    if (g_render_ops && g_render_ops->set_dither) g_render_ops->set_dither(on);
}
void renderer_fill(int x, int y, int w, int h, uint16_t color) {
    if (g_render_ops) g_render_ops->fill(x, y, w, h, color);
}
void renderer_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (g_render_ops) g_render_ops->copy(sx, sy, dx, dy, w, h);
}
void renderer_draw_triangle_flat(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color) {
    if (g_render_ops) g_render_ops->draw_triangle_flat(x0, y0, x1, y1, x2, y2, color);
}
void renderer_draw_triangle_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1,
                                    int x2, int y2, uint16_t c2) {
    if (g_render_ops) g_render_ops->draw_triangle_gouraud(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void renderer_draw_triangle_textured(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                     int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                                     int page) {
    if (g_render_ops)
        g_render_ops->draw_triangle_textured(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x,
                                             clut_y, page);
}
void renderer_draw_triangle_textured_gouraud(int x0, int y0, int u0, int v0, uint32_t c0, int x1,
                                             int y1, int u1, int v1, uint32_t c1, int x2, int y2,
                                             int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                             int page, int raw) {
    if (g_render_ops)
        g_render_ops->draw_triangle_textured_gouraud(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2,
                                                     u2, v2, c2, clut_x, clut_y, page, raw);
}
void renderer_draw_rect_flat(int x, int y, int w, int h, uint16_t color) {
    if (g_render_ops) g_render_ops->draw_rect_flat(x, y, w, h, color);
}
void renderer_draw_rect_textured(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                                 int page) {
    if (g_render_ops) g_render_ops->draw_rect_textured(x, y, w, h, u, v, clut_x, clut_y, page);
}
void renderer_draw_rect_textured_ex(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                    int clut_x, int clut_y, int page) {
    if (g_render_ops)
        g_render_ops->draw_rect_textured_ex(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
}
void renderer_draw_line_flat(int x0, int y0, int x1, int y1, uint16_t color) {
    if (g_render_ops) g_render_ops->draw_line_flat(x0, y0, x1, y1, color);
}
void renderer_draw_line_gouraud(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    if (g_render_ops) g_render_ops->draw_line_gouraud(x0, y0, c0, x1, y1, c1);
}
int renderer_render_display(uint32_t* dst, int stride_bytes, int x, int y, int w, int h) {
    return g_render_ops ? g_render_ops->render_display(dst, stride_bytes, x, y, w, h) : 0;
}
void renderer_poke(int x, int y, uint16_t pixel) {
    if (g_render_ops) g_render_ops->poke(x, y, pixel);
}
uint16_t renderer_vram_read(int x, int y) {
    if (g_render_ops) return g_render_ops->vram_read(x, y);
    if (!bound_vram) return 0;
    return bound_vram[(y & 0x1FF) * 1024 + (x & 0x3FF)];
}
void renderer_begin_vram_write(int, int, int, int) {
    if (g_render_ops && g_render_ops->hd_upload) g_render_ops->hd_upload(1);
}
void renderer_upload(int x, int y, int w, int h, const uint16_t* pixels) {
    if (!g_render_ops) return;
    g_render_ops->upload(x, y, w, h, pixels);
    if (g_render_ops->hd_upload) g_render_ops->hd_upload(0);
}
void renderer_hd_upload(int begin) {
    if (g_render_ops && g_render_ops->hd_upload) g_render_ops->hd_upload(begin != 0);
}
void renderer_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    if (g_render_ops) g_render_ops->vram_transfer_out(x, y, w, h, dst);
}
void renderer_upload_snapshot(int x, int y, int w, int h, const uint16_t* pixels) {
    renderer_begin_vram_write(x, y, w, h);
    renderer_upload(x, y, w, h, pixels);
}
void renderer_set_draw_area(int x1, int y1, int x2, int y2) {
    if (g_render_ops) g_render_ops->set_draw_area(x1, y1, x2, y2);
}
void renderer_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (g_render_ops) {
        g_render_ops->get_draw_area(x1, y1, x2, y2);
        return;
    }
    *x1 = *y1 = *x2 = *y2 = 0;
}
void renderer_set_draw_offset(int x, int y) {
    if (g_render_ops) g_render_ops->set_draw_offset(x, y);
}
void renderer_set_wide_mode(int width, int margin) {
    if (g_render_ops && g_render_ops->set_wide_mode) g_render_ops->set_wide_mode(width, margin);
}
void renderer_set_wide_display(int on, int shift, int left_inset, int right_inset) {
    if (g_render_ops && g_render_ops->set_wide_display)
        g_render_ops->set_wide_display(on, shift, left_inset, right_inset);
}
void renderer_add_wide_surface(int x) {
    if (g_render_ops && g_render_ops->add_wide_surface) g_render_ops->add_wide_surface(x);
}
void renderer_wide_reset() {
    if (g_render_ops && g_render_ops->wide_reset) g_render_ops->wide_reset();
}
void renderer_wide_fill(int x, int y, int rows, uint16_t color) {
    if (g_render_ops && g_render_ops->wide_fill) g_render_ops->wide_fill(x, y, rows, color);
}
void renderer_wide_clear_margins(int x, int y, int rows, uint16_t color, int sides) {
    if (g_render_ops && g_render_ops->wide_clear_margins)
        g_render_ops->wide_clear_margins(x, y, rows, color, sides);
}
int renderer_has_wide_display() {
    return g_render_ops && g_render_ops->render_wide_display ? 1 : 0;
}
