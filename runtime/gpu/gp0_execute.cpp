// GP0 command execution: decodes the collected command words, applies the drawing offset,
// drops what the console would not draw and calls the renderer backend.
#include "runtime/gpu/gp0_execute.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_hooks.h"
#include "runtime/gpu/gpu_ignored.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_prepare.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/renderer_hooks.h"
#include "runtime/gte/pgxp_gpu.h"
#include "runtime/gte/widescreen_gpu.h"
#include "runtime/trace/fatal.h"
#include "runtime/trace/gpu_timeline.h"

namespace {

// Points at the buffer that start_command and collect_word fill. The functions below read it
// directly, so they are valid only while a complete command is being dispatched.
const uint32_t* const cmd = gpu.gp0_cmd_buf;

// Source address of a command whose words have no known place in guest memory.
constexpr uint32_t NO_SOURCE = 0xFFFFFFFF;

int semi_flag() { return int((cmd[0] >> 25) & 1); }
int raw_flag() { return int((cmd[0] >> 24) & 1); }
int tex_u(uint32_t w) { return int(w & 0xFF); }
int tex_v(uint32_t w) { return int((w >> 8) & 0xFF); }
// The palette position sits in the high half of the word, with x in steps of 16 pixels. A high
// half of 0x4002 gives x = 2 * 16 = 32 and y = 0x4002 >> 6 = 256.
int clut_x(uint32_t w) { return int(((w >> 16) & 0x3F) * 16); }
int clut_y(uint32_t w) { return int((w >> 22) & 0x1FF); }
int page_attr(uint32_t w) { return int((w >> 16) & 0x1FF); }

// The texture page value rectangles carry, from the current E1 state.
int texpage_value() {
    // Packs the fields in the layout that apply_page unpacks: page x 5, page y 1, blend mode 2 and
    // colour mode 1 give 5 + 16 + 64 + 128 = 0xD5.
    return int(gpu.texpage_x | gpu.texpage_y << 4 | gpu.semi_transparency << 5 |
               gpu.texpage_colors << 7);
}

// A textured polygon's page attribute updates the draw-mode registers.
void apply_page(int page) {
    // These registers outlast the polygon. Rectangles carry no page attribute of their own and
    // pick the values up through texpage_value.
    gpu.texpage_x = uint32_t(page) & 0xF;
    gpu.texpage_y = (uint32_t(page) >> 4) & 1;
    gpu.semi_transparency = (uint32_t(page) >> 5) & 3;
    gpu.texpage_colors = (uint32_t(page) >> 7) & 3;
}

// Start of a textured polygon: one already handed to the renderer by the projection enhancement
// is not drawn here; otherwise the page attribute in command word `word` updates the draw mode.
bool textured_begin(int word, int* page) {
    if (gpu_projected_oversize_submit()) return false;
    *page = page_attr(cmd[word]);
    // Done before the size and area tests, so a polygon that is dropped later still changes the
    // draw mode. It also has to come before set_blend, which reads the blend mode from the
    // registers.
    apply_page(*page);
    return true;
}

void set_modulation() {
    // The components lie low byte first: red in bits 0-7, green in 8-15, blue in 16-23. The raw
    // flag asks for texels without this modulation.
    renderer_set_modulation_color(int(cmd[0] & 0xFF), int((cmd[0] >> 8) & 0xFF),
                                  int((cmd[0] >> 16) & 0xFF), raw_flag());
}

void set_blend() { renderer_set_blend(semi_flag(), int(gpu.semi_transparency)); }

void decode_vertices(int32_t* x, int32_t* y, const int* index, int count) {
    // index[] names the command word of each vertex, since colour and texture words may lie
    // between them.
    for (int i = 0; i < count; i++) {
        x[i] = gpu_vertex_x(cmd[index[i]]);
        y[i] = gpu_vertex_y(cmd[index[i]]);
    }
}

void apply_offset(int32_t* x, int32_t* y, int count) {
    for (int i = 0; i < count; i++) {
        x[i] += gpu.draw_offset_x;
        y[i] += gpu.draw_offset_y;
    }
}

// Size test, enhancement adjustments, offset and drawing-area rejection of one triangle.
bool triangle_steps(int32_t* x, int32_t* y) {
    // Despite its name, a nonzero result from this call rejects the triangle. It sees the
    // coordinates as sent, before the adjustments and the offset change them.
    if (gpu_primitive_span_ok(x, y, 0, 2)) return false;
    gpu_primitive_squash(x, y, 3);
    gpu_primitive_hud_shift(x, 3);
    apply_offset(x, y, 3);
    // The drawing area is in VRAM coordinates, so this test has to follow the offset.
    return !gpu_primitive_clip_reject(x, y, 3);
}

// A quad's screen vertices and which of its two triangles may be drawn.
struct Quad {
    // Vertices 0 and 1 form one edge and 2 and 3 the opposite one. half_ok follows the order of
    // QUAD_HALF, and x and y stay without the drawing offset until quad_place runs.
    int32_t x[4], y[4];
    bool half_ok[2];
};

// Decodes the vertices at command words idx[]; both halves get the size test and the quad is
// dropped (false) when both fail. Then the enhancement adjustments.
bool quad_decode(Quad& q, const int* idx) {
    decode_vertices(q.x, q.y, idx, 4);
    // As in triangle_steps, zero is the passing result. Each half is judged alone, so one
    // oversized half does not remove the other.
    q.half_ok[0] = gpu_primitive_span_ok(q.x, q.y, 0, 2) == 0;
    q.half_ok[1] = gpu_primitive_span_ok(q.x, q.y, 2, 3) == 0;
    if (!q.half_ok[0] && !q.half_ok[1]) return false;
    gpu_primitive_squash(q.x, q.y, 4);
    gpu_primitive_hud_shift(q.x, 4);
    return true;
}

// Drawing offset and drawing-area rejection; false when the quad is dropped.
bool quad_place(Quad& q) {
    // Adds the offset in place, so it must run exactly once per quad and after quad_decode.
    apply_offset(q.x, q.y, 4);
    return !gpu_primitive_clip_reject(q.x, q.y, 4);
}

// The quad vertices of its two triangles.
constexpr int QUAD_HALF[2][3] = {{0, 1, 2}, {2, 1, 3}};

// Draws each half that passed its size test: prepares it from the vertices' command words
// idx[], then draw(x, y, k) draws the half at x/y, made of quad vertices k[0..2].
template <typename Draw>
void draw_quad_halves(const Quad& q, const int* idx, bool precise_depth, Draw draw) {
    for (int h = 0; h < 2; h++) {
        if (!q.half_ok[h]) continue;
        const int* k = QUAD_HALF[h];
        // Each half works on its own copy of the coordinates, so a change made while preparing one
        // cannot reach the vertices it shares with the other.
        int32_t x[3] = {q.x[k[0]], q.x[k[1]], q.x[k[2]]};
        int32_t y[3] = {q.y[k[0]], q.y[k[1]], q.y[k[2]]};
        // k numbers the quad's vertices and idx turns them into command words: with idx {1, 3, 5,
        // 7} the second half {2, 1, 3} is prepared from words 5, 3 and 7.
        gpu_polygon_prepare(idx[k[0]], idx[k[1]], idx[k[2]], x, y);
        if (precise_depth) gpu_polygon_precise_depth(idx[k[0]], idx[k[1]], idx[k[2]]);
        draw(x, y, k);
    }
}

// Texture coordinates of a textured quad: in the word after each vertex word.
void quad_texcoords(int* u, int* v, const int* idx) {
    for (int i = 0; i < 4; i++) {
        // For the shaded textured quad, whose vertices are words 1, 4, 7 and 10, this reads words
        // 2, 5, 8 and 11.
        u[i] = tex_u(cmd[idx[i] + 1]);
        v[i] = tex_v(cmd[idx[i] + 1]);
    }
}

bool quad_axis_aligned(const int32_t* x, const int32_t* y) {
    // Expects the vertex order top pair 0, 1 and bottom pair 2, 3. Mirrored quads pass as well,
    // because no direction is checked.
    return x[0] == x[2] && x[1] == x[3] && y[0] == y[1] && y[2] == y[3];
}

// Screen size the full-screen rules compare with: base view width and displayed height.
void screen_size(int32_t* w, int32_t* h) {
    // A display height that is not positive falls back to 240 lines.
    DisplayGeometry g;
    ws_display_metrics(&g);
    *w = ws_base_view_width();
    *h = g.height > 0 ? g.height : 240;
}

// An axis-aligned flat quad that covers the whole screen is drawn as one rectangle.
bool fullscreen_flat_quad(const int32_t* x, const int32_t* y) {
    // The comparison uses coordinates without the drawing offset, so it has to run before
    // quad_place. On a 320x240 screen, corners (0,0), (320,0), (0,240) and (320,240) pass; a
    // mirrored quad does not, since vertex 0 must be at the top left.
    if (!quad_axis_aligned(x, y)) return false;
    int32_t sw, sh;
    screen_size(&sw, &sh);
    return x[0] <= 0 && x[1] >= sw && y[0] <= 0 && y[2] >= sh;
}

bool rect_rejected(int32_t x, int32_t y, int32_t w, int32_t h) {
    // The area is extended by the same amount on the left and right. Its right and bottom edges
    // are inclusive, while x + w is one past the rectangle: with an area of 0 to 319 and no
    // extension, x = 319 is kept, x = 320 is dropped, and so is x = -16 with w = 16.
    int32_t e = gpu_native_wide_extra();
    int32_t left = gpu.draw_area_left - e, right = gpu.draw_area_right + e;
    return x + w <= left || x > right || y + h <= gpu.draw_area_top || y > gpu.draw_area_bottom;
}

// Takes coordinates without the drawing offset and adds it itself, so a caller must not have
// placed them already.
void flat_rect_draw(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t color) {
    apply_offset(&x, &y, 1);
    if (rect_rejected(x, y, w, h)) return;
    set_blend();
    renderer_draw_rect_flat(x, y, w, h, color);
}

void exec_flat_triangle() {
    static const int idx[3] = {1, 2, 3};
    int32_t x[3], y[3];
    decode_vertices(x, y, idx, 3);
    if (!triangle_steps(x, y)) return;
    set_blend();
    // Prepared from the final coordinates, once the triangle is known to be drawn; 1, 2 and 3 are
    // its vertex words.
    gpu_polygon_prepare(1, 2, 3, x, y);
    renderer_draw_triangle_flat(x[0], y[0], x[1], y[1], x[2], y[2], gpu_color15(cmd[0]));
}

// Vertices are words 1, 3 and 5, each followed by its texture word. The first texture word also
// carries the palette position and the second, word 4, the page attribute.
void exec_textured_triangle() {
    static const int idx[3] = {1, 3, 5};
    int page;
    if (!textured_begin(4, &page)) return;
    int32_t x[3], y[3];
    decode_vertices(x, y, idx, 3);
    if (!triangle_steps(x, y)) return;
    set_modulation();
    set_blend();
    gpu_polygon_prepare(1, 3, 5, x, y);
    gpu_polygon_precise_depth(1, 3, 5);
    renderer_draw_triangle_textured(x[0], y[0], tex_u(cmd[2]), tex_v(cmd[2]), x[1], y[1],
                                    tex_u(cmd[4]), tex_v(cmd[4]), x[2], y[2], tex_u(cmd[6]),
                                    tex_v(cmd[6]), clut_x(cmd[2]), clut_y(cmd[2]), page);
}

// The colour of the first vertex shares word 0 with the opcode; the other two are in words 2 and
// 4, ahead of their vertices.
void exec_shaded_triangle() {
    static const int idx[3] = {1, 3, 5};
    int32_t x[3], y[3];
    decode_vertices(x, y, idx, 3);
    if (!triangle_steps(x, y)) return;
    set_blend();
    gpu_polygon_prepare(1, 3, 5, x, y);
    renderer_draw_triangle_gouraud(x[0], y[0], gpu_color15(cmd[0]), x[1], y[1], gpu_color15(cmd[2]),
                                   x[2], y[2], gpu_color15(cmd[4]));
}

// Nine words in three groups of colour, vertex and texture coordinates. The palette comes from
// word 2 and the page from word 5.
void exec_shaded_textured_triangle() {
    static const int idx[3] = {1, 4, 7};
    int page;
    if (!textured_begin(5, &page)) return;
    // Packets from guest ranges a mod registered draw with the mod's replacement bank and
    // hint positions; they are drawn only where the bank can be selected (OpenGL).
    const uint16_t tag = uint16_t(gpu_mod_packet_tag(gpu.gp0_cmd_source_addr, cmd, 9));
    // The bank is requested only when the renderer type is 1. Once this line is passed with a
    // nonzero tag the bank stays selected, so each later exit has to put bank 0 back.
    if (tag != 0 && (renderer_active_type() != 1 || !gpu_select_texture_bank(tag))) return;
    int32_t x[3], y[3];
    decode_vertices(x, y, idx, 3);
    if (!triangle_steps(x, y)) {
        // Without this, a rejected triangle would leave the replacement bank selected for the
        // primitives that follow.
        if (tag != 0) gpu_select_texture_bank(0);
        return;
    }
    set_blend();
    gpu_polygon_prepare(1, 4, 7, x, y);
    gpu_polygon_precise_depth(1, 4, 7);
    if (tag != 0) {
        float depth[3], coords[6];
        if (gpu_hook_ops.hint_read(gpu.gp0_cmd_source_addr, depth, coords)) {
            // Positions are passed in 16.16 fixed point, so x = 100 becomes 6553600. This comes
            // after the prepare calls, making the hint's values the last ones set before the draw.
            renderer_set_precise_xy(1, x[0] * 65536, y[0] * 65536, x[1] * 65536, y[1] * 65536,
                                    x[2] * 65536, y[2] * 65536);
            renderer_set_precise_depth(1, depth[0], depth[1], depth[2]);
        }
    }
    // No set_modulation here: the full 24-bit colour of each vertex and the raw flag go along with
    // the call.
    renderer_draw_triangle_textured_gouraud(
        x[0], y[0], tex_u(cmd[2]), tex_v(cmd[2]), cmd[0] & 0xFFFFFF, x[1], y[1], tex_u(cmd[5]),
        tex_v(cmd[5]), cmd[3] & 0xFFFFFF, x[2], y[2], tex_u(cmd[8]), tex_v(cmd[8]),
        cmd[6] & 0xFFFFFF, clut_x(cmd[2]), clut_y(cmd[2]), page, raw_flag());
    if (tag != 0) gpu_select_texture_bank(0);
}

// Takes one of three routes: a single rectangle for a full-screen quad, a single rectangle for a
// semi-transparent axis-aligned one, or up to two triangles.
void exec_flat_quad() {
    static const int idx[4] = {1, 2, 3, 4};
    Quad q;
    if (!quad_decode(q, idx)) return;
    uint16_t color = gpu_color15(cmd[0]);
    if (fullscreen_flat_quad(q.x, q.y)) {
        int32_t rx = q.x[0], ry = q.y[0], rw = q.x[1] - q.x[0], rh = q.y[2] - q.y[0];
        gpu_rect_widen_full(&rx, &ry, &rw, &rh);
        // The quad has not been placed yet; flat_rect_draw adds the offset, rejects and sets the
        // blend mode. Calling quad_place first would apply the offset twice.
        flat_rect_draw(rx, ry, rw, rh, color);
        return;
    }
    if (!quad_place(q)) return;
    set_blend();
    // Drawn as two triangles a semi-transparent rectangle would blend its diagonal twice.
    if (semi_flag() && q.half_ok[0] && q.half_ok[1] && gpu_quad_is_axis_rect(q.x, q.y)) {
        // The corners may come in any order, so the extent is taken from the least and greatest
        // coordinates rather than from fixed vertices.
        int32_t x0 = *std::min_element(q.x, q.x + 4), x1 = *std::max_element(q.x, q.x + 4);
        int32_t y0 = *std::min_element(q.y, q.y + 4), y1 = *std::max_element(q.y, q.y + 4);
        renderer_draw_rect_flat(x0, y0, x1 - x0, y1 - y0, color);
        return;
    }
    draw_quad_halves(q, idx, false, [&](const int32_t* x, const int32_t* y, const int*) {
        renderer_draw_triangle_flat(x[0], y[0], x[1], y[1], x[2], y[2], color);
    });
}

// Textured quad drawn as an axis-aligned sprite: at its least x and y, with the texel corners
// of those edges so that flipped and scaled sprites keep their exact texels.
void draw_quad_sprite(const int32_t* x, const int32_t* y, const int* u, const int* v, int cx, int cy) {
    int32_t rx = std::min(x[0], x[1]), ry = std::min(y[0], y[2]);
    int32_t rw = std::abs(x[1] - x[0]), rh = std::abs(y[2] - y[0]);
    // A quad with no width or height covers no pixels.
    if (rw == 0 || rh == 0) return;
    // Equal signed differences mean one texel per pixel in the same direction. Going from x 10 to
    // 26 with u 0 to 16 qualifies, and so does 26 to 10 with u 16 to 0, which is why the least u
    // and v are the right start.
    if (x[1] - x[0] == u[1] - u[0] && y[2] - y[0] == v[2] - v[0]) {
        renderer_draw_rect_textured(rx, ry, rw, rh, std::min(u[0], u[1]), std::min(v[0], v[2]), cx,
                                    cy, texpage_value());
        return;
    }
    // Finds which vertex lies on the left and top edges, then passes that vertex's texel first.
    // With x 42 to 10 and u 0 to 16, the left edge is vertex 1, so u runs from 16 to 0 and the
    // sprite is mirrored.
    bool left_is_0 = x[0] <= x[1], top_is_0 = y[0] <= y[2];
    renderer_draw_rect_textured_ex(rx, ry, rw, rh, left_is_0 ? u[0] : u[1], top_is_0 ? v[0] : v[2],
                                   left_is_0 ? u[1] : u[0], top_is_0 ? v[2] : v[0], cx, cy,
                                   texpage_value());
}

// With precise geometry in use, a sprite whose four vertices all have precise positions is
// drawn as triangles so that those positions apply.
bool sprite_has_precise_vertices() {
    if (!(geometry_correction_enabled() || gpu_texture_correction())) return false;
    uint32_t src = gpu.gp0_cmd_source_addr;
    // Precise positions are looked up by guest address, so a command without one cannot have any.
    if (src == NO_SOURCE) return false;
    static const int idx[4] = {1, 3, 5, 7};
    int found = 0;
    for (int i : idx) {
        uint32_t w = cmd[i];
        // Word i lies 4 * i bytes after the command word, which puts the vertices at offsets 4,
        // 12, 20 and 28. Only a result of 2 counts as a precise position.
        if (pgxp_vertex_available(src + 4u * uint32_t(i), w, gpu_vertex_x(w), gpu_vertex_y(w)) == 2)
            found++;
    }
    // All four are required. A partial match is tallied separately and the quad stays a sprite;
    // with no match nothing is tallied.
    if (found == 4) {
        pgxp_count_rect(1);
        return true;
    }
    if (found > 0) pgxp_count_rect(0);
    return false;
}

void exec_textured_quad() {
    static const int idx[4] = {1, 3, 5, 7};
    int page;
    if (!textured_begin(4, &page)) return;
    Quad q;
    if (!quad_decode(q, idx) || !quad_place(q)) return;
    set_modulation();
    set_blend();
    int u[4], v[4];
    quad_texcoords(u, v, idx);
    int cx = clut_x(cmd[2]), cy = clut_y(cmd[2]);
    // A sprite needs both halves drawable and texture coordinates that follow the same axes as the
    // positions: v constant along the top and bottom edges, u constant along the left and right
    // ones. A rotated texture fails this and is drawn as triangles.
    bool sprite = q.half_ok[0] && q.half_ok[1] && quad_axis_aligned(q.x, q.y) && v[0] == v[1] &&
                  v[2] == v[3] && u[0] == u[2] && u[1] == u[3];
    if (sprite && !sprite_has_precise_vertices()) {
        draw_quad_sprite(q.x, q.y, u, v, cx, cy);
        return;
    }
    draw_quad_halves(q, idx, true, [&](const int32_t* x, const int32_t* y, const int* k) {
        renderer_draw_triangle_textured(x[0], y[0], u[k[0]], v[k[0]], x[1], y[1], u[k[1]], v[k[1]],
                                        x[2], y[2], u[k[2]], v[k[2]], cx, cy, page);
    });
}

void exec_shaded_quad() {
    static const int idx[4] = {1, 3, 5, 7};
    Quad q;
    if (!quad_decode(q, idx) || !quad_place(q)) return;
    set_blend();
    // Colours are in words 0, 2, 4 and 6, so c[] is numbered like the quad's vertices and k can
    // index it directly.
    uint16_t c[4] = {gpu_color15(cmd[0]), gpu_color15(cmd[2]), gpu_color15(cmd[4]), gpu_color15(cmd[6])};
    draw_quad_halves(q, idx, false, [&](const int32_t* x, const int32_t* y, const int* k) {
        renderer_draw_triangle_gouraud(x[0], y[0], c[k[0]], x[1], y[1], c[k[1]], x[2], y[2], c[k[2]]);
    });
}

// Twelve words, four groups of colour, vertex and texture coordinates. Modulation travels with the
// vertex colours, so set_modulation is not called.
void exec_shaded_textured_quad() {
    static const int idx[4] = {1, 4, 7, 10};
    int page;
    if (!textured_begin(5, &page)) return;
    Quad q;
    if (!quad_decode(q, idx) || !quad_place(q)) return;
    set_blend();
    int u[4], v[4];
    quad_texcoords(u, v, idx);
    uint32_t c[4] = {cmd[0] & 0xFFFFFF, cmd[3] & 0xFFFFFF, cmd[6] & 0xFFFFFF, cmd[9] & 0xFFFFFF};
    int cx = clut_x(cmd[2]), cy = clut_y(cmd[2]), raw = raw_flag();
    draw_quad_halves(q, idx, true, [&](const int32_t* x, const int32_t* y, const int* k) {
        renderer_draw_triangle_textured_gouraud(x[0], y[0], u[k[0]], v[k[0]], c[k[0]], x[1], y[1],
                                                u[k[1]], v[k[1]], c[k[1]], x[2], y[2], u[k[2]],
                                                v[k[2]], c[k[2]], cx, cy, page, raw);
    });
}

// Lines: dropped when longer than 1023 across or 511 down.
bool line_steps(int32_t* x, int32_t* y) {
    // Measured on the endpoints as sent: a difference of 1023 across is kept and 1024 is dropped.
    // Unlike polygons, lines get no squash step.
    if (std::abs(x[1] - x[0]) > 1023 || std::abs(y[1] - y[0]) > 511) return false;
    gpu_primitive_hud_shift(x, 2);
    apply_offset(x, y, 2);
    return !gpu_primitive_clip_reject(x, y, 2);
}

void exec_flat_line() {
    static const int idx[2] = {1, 2};
    int32_t x[2], y[2];
    decode_vertices(x, y, idx, 2);
    if (!line_steps(x, y)) return;
    set_blend();
    renderer_draw_line_flat(x[0], y[0], x[1], y[1], gpu_color15(cmd[0]));
}

// The second colour, word 2, comes between the two vertices in words 1 and 3.
void exec_shaded_line() {
    static const int idx[2] = {1, 3};
    int32_t x[2], y[2];
    decode_vertices(x, y, idx, 2);
    if (!line_steps(x, y)) return;
    set_blend();
    renderer_draw_line_gouraud(x[0], y[0], gpu_color15(cmd[0]), x[1], y[1], gpu_color15(cmd[2]));
}

// Rectangles 60-7F: bits 3-4 give the size (variable, 1x1, 8x8, 16x16), bit 2 texturing.
void exec_rectangle(uint8_t op) {
    // Entry 0 is a filler that is never read, because size code 0 takes its size from the packet.
    // Opcode 0x74 has size code 2 and bit 2 set, so it is a textured 8x8 rectangle.
    static const int32_t fixed[4] = {0, 1, 8, 16};
    bool textured = (op & 0x04) != 0;
    int size_code = (op >> 3) & 3;
    int32_t w, h;
    if (size_code == 0) {
        // A textured rectangle has its texture word at 2, which moves the size to word 3.
        uint32_t size = cmd[textured ? 3 : 2];
        if (textured) {
            w = int32_t(size & 0x3FF);
            h = int32_t((size >> 16) & 0x1FF);
        } else {
            // The untextured size is clamped where the textured one is masked: a width of 1024
            // becomes 1023 here but 0 above, and a zero size is dropped further down.
            w = int32_t(std::min<uint32_t>(size & 0xFFFF, 1023));
            h = int32_t(std::min<uint32_t>(size >> 16, 511));
        }
    } else {
        w = h = fixed[size_code];
    }
    int32_t x = gpu_vertex_x(cmd[1]), y = gpu_vertex_y(cmd[1]);
    if (textured && size_code == 0) {
        // A tiled sprite-tag record redraws the rectangle as a row of squashed tiles.
        const int32_t tiles = gpu_sprite_tiles_draw(x, y, w, h, texpage_value());
        // Zero means there is nothing left to draw. A positive result replaces the width for the
        // rest of this function, and a negative one leaves the rectangle as it was.
        if (tiles == 0) return;
        if (tiles > 0) w = tiles;
    }
    int32_t new_w = gpu_rect_squash(&x, &y, w, h);
    // The shift is worked out from the squashed width but added only at the end, so
    // gpu_rect_widen_full sees the position without it.
    int32_t shift = gpu_rect_hud_shift(x, new_w);
    if (new_w < 1 || h < 1) return;
    if (!textured && size_code == 0) gpu_rect_widen_full(&x, &y, &new_w, &h);
    x += shift + gpu.draw_offset_x;
    y += gpu.draw_offset_y;
    if (rect_rejected(x, y, new_w, h)) return;
    if (!textured) {
        set_blend();
        renderer_draw_rect_flat(x, y, new_w, h, gpu_color15(cmd[0]));
        return;
    }
    int u = tex_u(cmd[2]), v = tex_v(cmd[2]), cx = clut_x(cmd[2]), cy = clut_y(cmd[2]);
    set_modulation();
    set_blend();
    // A changed width needs the stretching call, which still covers the original w texels: a
    // 16-wide sprite squashed to 12 shows u to u + 16 across 12 pixels.
    if (new_w == w)
        renderer_draw_rect_textured(x, y, w, h, u, v, cx, cy, texpage_value());
    else
        renderer_draw_rect_textured_ex(x, y, new_w, h, u, v, u + w, v + h, cx, cy, texpage_value());
}

void exec_vram_copy() {
    // A zero width or height stands for the full 1024 or 512, since neither fits in its field.
    // Source is word 1, destination word 2.
    uint32_t w = cmd[3] & 0x3FF, h = (cmd[3] >> 16) & 0x1FF;
    renderer_copy(int(cmd[1] & 0x3FF), int((cmd[1] >> 16) & 0x1FF), int(cmd[2] & 0x3FF),
                  int((cmd[2] >> 16) & 0x1FF), w ? int(w) : 1024, h ? int(h) : 512);
}

void exec_vram_write_setup() {
    uint32_t w = cmd[2] & 0x3FF, h = (cmd[2] >> 16) & 0x1FF;
    gpu.vram_write_x = uint16_t(cmd[1] & 0x3FF);
    gpu.vram_write_y = uint16_t((cmd[1] >> 16) & 0x1FF);
    gpu.vram_write_w = uint16_t(w ? w : 1024);
    gpu.vram_write_h = uint16_t(h ? h : 512);
    renderer_begin_vram_write(gpu.vram_write_x, gpu.vram_write_y, gpu.vram_write_w, gpu.vram_write_h);
    gpu_a0_history_open();
    gpu.vram_write_col = gpu.vram_write_row = 0;
    // Two pixels per word, rounded up: a 3x3 rectangle has 9 pixels and needs 5 words.
    gpu.vram_write_remaining = (uint32_t(gpu.vram_write_w) * gpu.vram_write_h + 1) >> 1;
    // From here on, words given to gpu_gp0_write are pixel data, until gpu_vram_write_finish
    // returns the state to idle.
    gpu.gp0_state = GP0_VRAM_WRITE;
}

void exec_vram_read_setup() {
    uint32_t w = cmd[2] & 0x3FF, h = (cmd[2] >> 16) & 0x1FF;
    gpu.vram_read_x = uint16_t(cmd[1] & 0x3FF);
    gpu.vram_read_y = uint16_t((cmd[1] >> 16) & 0x1FF);
    gpu.vram_read_w = uint16_t(w ? w : 1024);
    gpu.vram_read_h = uint16_t(h ? h : 512);
    gpu_c0_history_open();
    gpu.vram_read_col = gpu.vram_read_row = 0;
    // Marks the read rectangle as active but leaves gp0_state alone, so GP0 words are still taken
    // as commands.
    gpu.vram_read_active = 1;
}

[[noreturn]] void unimplemented(uint8_t op) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", op, cmd[0]);
    fatal_halt(msg);
}

// The pixels a fill or a VRAM copy writes, sized as the executing code sizes them.
uint32_t pixel_work(uint8_t op) {
    // The fill width is rounded up to a multiple of 16, so 17 counts as 32. A zero height gives no
    // work, whereas a zero in a copy's size means the full extent.
    if (op == 0x02) return (((cmd[2] & 0x3FF) + 15) & ~15u) * ((cmd[2] >> 16) & 0x1FF);
    // Only opcodes 80-9F, the VRAM copies, pass this test; the remaining commands report no
    // pixels.
    if ((op >> 5) != 4) return 0;
    const uint32_t w = cmd[3] & 0x3FF, h = (cmd[3] >> 16) & 0x1FF;
    return (w ? w : 1024) * (h ? h : 512);
}

}  // namespace

uint32_t gpu_gp0_busy_pixels = 0;

// Runs the complete command in the buffer. Counting and analysis happen here and drawing in
// gpu_gp0_execute, so a command that is drawn twice is still counted once.
void gpu_gp0_dispatch_command() {
    uint8_t op = uint8_t(cmd[0] >> 24);
    gpu_gp0_busy_pixels = pixel_work(op);   // a split-screen second pass is not charged again
    gpu_opcode_counts[op]++;
    gpu_dispatch_analysis(op);
    if (op <= 0x01) gpu_nop_command_count++;
    else if (op == 0x02) gpu_fill_command_count++;
    else if (op >= 0x80 && op <= 0xDF) gpu_transfer_command_count++;
    else if (op >= 0xE1 && op <= 0xE6) gpu_env_command_count++;
    if (op >= 0x20 && op < 0x80) gpu_draw_command_count++;
    if (gpu_repeat_pass_wanted(op)) {
        // Split screen: the element is drawn once into each half.
        gpu_repeat_pass = 0;
        gpu_gp0_execute(op);
        gpu_repeat_pass = 1;
        gpu_gp0_execute(op);
        // Back to -1, the value outside a repeated command. Both passes read the same command
        // words, so the buffer must stay unchanged between them.
        gpu_repeat_pass = -1;
        return;
    }
    gpu_gp0_execute(op);
}

void gpu_gp0_execute(uint8_t op) {
    // Polylines are drawn word by word from start_command. Halting here keeps these opcodes from
    // being drawn as single lines by the case for 40-5F.
    if ((op >= 0x48 && op <= 0x4F) || (op >= 0x58 && op <= 0x5F)) unimplemented(op);
    switch (op >> 5) {
    case 0:   // 00-1F
        if (op == 0x02) gpu_fill_rect();
        else if (op == 0x1F) gpu_interrupt_request();
        return;
    case 1:   // 20-3F polygons
        // Bit 2 of the opcode means textured, bit 3 four vertices and bit 4 shaded: 0x2C gives
        // (0x2C >> 2) & 7 = 3, the textured quad.
        switch ((op >> 2) & 7) {
        case 0: exec_flat_triangle(); return;
        case 1: exec_textured_triangle(); return;
        case 2: exec_flat_quad(); return;
        case 3: exec_textured_quad(); return;
        case 4: exec_shaded_triangle(); return;
        case 5: exec_shaded_textured_triangle(); return;
        case 6: exec_shaded_quad(); return;
        default: exec_shaded_textured_quad(); return;
        }
    case 2:   // 40-5F lines
        if (op < 0x50) exec_flat_line();
        else exec_shaded_line();
        return;
    case 3: exec_rectangle(op); return;
    case 4: exec_vram_copy(); return;
    case 5: exec_vram_write_setup(); return;
    case 6: exec_vram_read_setup(); return;
    // Only E0-FF gets past this switch, and those opcodes are told apart one by one below.
    default: break;
    }
    switch (op) {
    case 0xE1: gpu_set_draw_mode(cmd[0]); return;
    case 0xE2:
        gpu.texture_window_value = cmd[0] & 0xFFFFF;
        renderer_set_texture_window(gpu.texture_window_value);
        return;
    case 0xE3: gpu_set_draw_area_top_left(cmd[0]); return;
    case 0xE4: gpu_set_draw_area_bottom_right(cmd[0]); return;
    case 0xE5: gpu_set_draw_offset(cmd[0]); return;
    case 0xE6:
        // The renderer needs these flags for its own drawing, while store_pixel reads them from
        // gpu for CPU-to-VRAM data.
        gpu.set_mask_bit = cmd[0] & 1;
        gpu.check_mask_bit = (cmd[0] >> 1) & 1;
        renderer_set_mask_bits(int(gpu.set_mask_bit), int(gpu.check_mask_bit));
        return;
    default:
        // E0, E7-EF and FF are no-operation words; F0-FE are undefined and ignored likewise.
        if (op >= 0xF0 && op <= 0xFE) gpu_note_ignored_gp0(op, cmd[0]);
        return;
    }
}

void gpu_fill_rect() {
    // x is rounded down and the width up to multiples of 16: x 19 with width 17 fills 32 pixels
    // from x 16. Neither the drawing offset nor the drawing area is applied, and zero sizes are
    // passed on as zero.
    uint32_t x = cmd[1] & 0x3F0, y = (cmd[1] >> 16) & 0x1FF;
    uint32_t w = ((cmd[2] & 0x3FF) + 15) & ~15u, h = (cmd[2] >> 16) & 0x1FF;
    uint16_t color = gpu_color15(cmd[0]);
    renderer_fill(int(x), int(y), int(w), int(h), color);
    gpu_timeline_push(9, cmd[1] & 0x1FF03F0, (cmd[2] & 0x1FF0000) | w);
    if (!ws_nw_active()) return;
    bool wide = false;
    // The fill counts as wide when it starts at the x of a display buffer. Otherwise it must start
    // at the left edge of the local viewport while the drawing area overlaps that viewport.
    for (uint32_t i = 0; i < display_buffer_count && !wide; i++) wide = display_buffer_x[i] == x;
    int32_t left, half;
    // left and half are read only after the layout call succeeds, as they have no value before it.
    if (!wide && ws_local_viewport_layout(&left, &half, nullptr, nullptr))
        wide = int32_t(x) == left && gpu.draw_area_right >= left && gpu.draw_area_left < left + half;
    if (wide) renderer_wide_fill(int(x), int(y), int(h), color);
}

// Sets the same four fields as apply_page and, in addition, the dither, draw-to-display and
// texture-disable bits, which a polygon's page attribute leaves alone.
void gpu_set_draw_mode(uint32_t word) {
    gpu.texpage_x = word & 0xF;
    gpu.texpage_y = (word >> 4) & 1;
    gpu.semi_transparency = (word >> 5) & 3;
    gpu.texpage_colors = (word >> 7) & 3;
    gpu.dither_enabled = (word >> 9) & 1;
    renderer_set_dither(int(gpu.dither_enabled));
    gpu.draw_to_display = (word >> 10) & 1;
    gpu.texture_disable = (word >> 11) & 1;
}

void gpu_set_draw_area_top_left(uint32_t word) {
    gpu.draw_area_left = int32_t(word & 0x3FF);
    gpu.draw_area_top = int32_t((word >> 10) & 0x3FF);
    gpu_split_detect();
    // Each corner command sends all four edges, so between the two commands the renderer holds the
    // new corner together with the old opposite one.
    renderer_set_draw_area(gpu.draw_area_left, gpu.draw_area_top, gpu.draw_area_right,
                           gpu.draw_area_bottom);
    ws_push_view();
    gpu_timeline_push(3, uint32_t(gpu.draw_area_left), uint32_t(gpu.draw_area_top));
}

void gpu_set_draw_area_bottom_right(uint32_t word) {
    gpu.draw_area_right = int32_t(word & 0x3FF);
    gpu.draw_area_bottom = int32_t((word >> 10) & 0x3FF);
    // As with the top-left corner, split detection sees the updated registers before the renderer
    // and the view are told.
    gpu_split_detect();
    renderer_set_draw_area(gpu.draw_area_left, gpu.draw_area_top, gpu.draw_area_right,
                           gpu.draw_area_bottom);
    ws_push_view();
}

void gpu_set_draw_offset(uint32_t word) {
    // Each offset is a signed 11-bit field; shifting it to the top and back extends the sign, so
    // an x field of 0x7F0 becomes -16. The y field starts at bit 11, hence the shorter left shift.
    gpu.draw_offset_x = int32_t(word << 21) >> 21;
    gpu.draw_offset_y = int32_t(word << 10) >> 21;
    gpu_note_draw_offset_y(gpu.draw_offset_y);
    renderer_set_draw_offset(gpu.draw_offset_x, gpu.draw_offset_y);
}
