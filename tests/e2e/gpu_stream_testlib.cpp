/*
 * Captures rendering calls as data and plays them back on a chosen backend. During a recording
 * g_render_ops points at a table whose entries log a slot number, integer arguments and any
 * uploaded pixels, then forward to the software backend, so the demo still draws. The log is one
 * list of calls per frame, and the hand-written fixture frames use the same form. Slot numbers and
 * argument order are a contract between recorder, fixture and replay, so a change to one must be
 * made in all three. Recording goes through file-level pointers, so only one can run at a time.
 */
#include "gpu_stream_testlib.h"

#include <cstring>

#include "rom_demo_testlib.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/soft_raster_state.h"

namespace {

// Must point at a list with at least one frame while the recorder is installed, because put()
// appends to back() unconditionally.
std::vector<GpuFrame>* rec = nullptr;
const RenderBackendOps* target = &soft_backend_ops;

// Appends one call to the newest frame. Arguments not supplied stay zero; the longest call, slot
// 17, needs 19 of them.
void put(uint8_t slot, std::initializer_list<int32_t> args, std::vector<uint16_t> pixels = {}) {
    GpuCall c{slot, {}, std::move(pixels)};
    int i = 0;
    for (int32_t v : args) c.a[i++] = v;
    rec->back().push_back(std::move(c));
}

// Carries a float's bit pattern in an integer argument, so replay gets exactly the same value:
// 1.0f travels as 0x3F800000. A numeric cast would lose the fraction.
int32_t fb(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}
// Inverse of fb(), used by replay for slots 10 and 40.
float bf(int32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Starts from a copy of the software table, so an entry not replaced below still works but leaves
// no trace in the recording. The lambdas capture nothing, which lets them become plain function
// pointers.
RenderBackendOps build_recorder() {
    RenderBackendOps o = soft_backend_ops;
    o.name = "recorder";
    o.set_blend = [](int a, int b) { put(5, {a, b}), target->set_blend(a, b); };
    o.set_mask_bits = [](int a, int b) { put(6, {a, b}), target->set_mask_bits(a, b); };
    o.set_texture_window = [](uint32_t v) { put(7, {int32_t(v)}), target->set_texture_window(v); };
    o.set_modulation_color = [](int r, int g, int b, int a) {
        put(8, {r, g, b, a}), target->set_modulation_color(r, g, b, a);
    };
    o.set_precise_xy = [](int v, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
        put(9, {v, a, b, c, d, e, f});
        // The backend may leave this entry null. The call is logged first either way, so a replay
        // on a backend that has the entry still receives it.
        if (target->set_precise_xy) target->set_precise_xy(v, a, b, c, d, e, f);
    };
    o.set_precise_depth = [](int v, float a, float b, float c) {
        put(10, {v, fb(a), fb(b), fb(c)});
        if (target->set_precise_depth) target->set_precise_depth(v, a, b, c);
    };
    o.set_dither = [](int on) {
        put(11, {on});
        if (target->set_dither) target->set_dither(on);
    };
    o.fill = [](int x, int y, int w, int h, uint16_t c) { put(12, {x, y, w, h, c}), target->fill(x, y, w, h, c); };
    o.copy = [](int a, int b, int c, int d, int w, int h) { put(13, {a, b, c, d, w, h}), target->copy(a, b, c, d, w, h); };
    o.draw_triangle_flat = [](int a, int b, int c, int d, int e, int f, uint16_t k) {
        put(14, {a, b, c, d, e, f, k}), target->draw_triangle_flat(a, b, c, d, e, f, k);
    };
    o.draw_triangle_gouraud = [](int a, int b, uint16_t c, int d, int e, uint16_t f, int g, int h, uint16_t i) {
        put(15, {a, b, c, d, e, f, g, h, i}), target->draw_triangle_gouraud(a, b, c, d, e, f, g, h, i);
    };
    o.draw_triangle_textured = [](int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l,
                                  int m, int n, int p) {
        put(16, {a, b, c, d, e, f, g, h, i, j, k, l, m, n, p});
        target->draw_triangle_textured(a, b, c, d, e, f, g, h, i, j, k, l, m, n, p);
    };
    o.draw_triangle_textured_gouraud = [](int a, int b, int c, int d, uint32_t e, int f, int g, int h, int i,
                                          uint32_t j, int k, int l, int m, int n, uint32_t p, int q, int r, int s,
                                          int t) {
        // The three packed colours are unsigned; the casts are needed because a braced int32_t
        // list rejects narrowing. Replay casts them back with the same bits.
        put(17, {a, b, c, d, int32_t(e), f, g, h, i, int32_t(j), k, l, m, n, int32_t(p), q, r, s, t});
        target->draw_triangle_textured_gouraud(a, b, c, d, e, f, g, h, i, j, k, l, m, n, p, q, r, s, t);
    };
    o.draw_rect_flat = [](int x, int y, int w, int h, uint16_t c) { put(18, {x, y, w, h, c}), target->draw_rect_flat(x, y, w, h, c); };
    o.draw_rect_textured = [](int a, int b, int c, int d, int e, int f, int g, int h, int i) {
        put(19, {a, b, c, d, e, f, g, h, i}), target->draw_rect_textured(a, b, c, d, e, f, g, h, i);
    };
    o.draw_rect_textured_ex = [](int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k) {
        put(20, {a, b, c, d, e, f, g, h, i, j, k}), target->draw_rect_textured_ex(a, b, c, d, e, f, g, h, i, j, k);
    };
    o.draw_line_flat = [](int a, int b, int c, int d, uint16_t k) { put(21, {a, b, c, d, k}), target->draw_line_flat(a, b, c, d, k); };
    o.draw_line_gouraud = [](int a, int b, uint16_t c, int d, int e, uint16_t f) {
        put(22, {a, b, c, d, e, f}), target->draw_line_gouraud(a, b, c, d, e, f);
    };
    o.poke = [](int x, int y, uint16_t v) { put(25, {x, y, v}), target->poke(x, y, v); };
    o.upload = [](int x, int y, int w, int h, const uint16_t* p) {
        // A zero or negative side gives no pixels, rather than a huge count from converting a
        // negative int to size_t. The pixels are copied because the recording outlives the
        // caller's buffer.
        const size_t n = w > 0 && h > 0 ? size_t(w) * size_t(h) : 0;
        put(27, {x, y, w, h}, std::vector<uint16_t>(p, p + n));
        target->upload(x, y, w, h, p);
    };
    o.set_draw_area = [](int a, int b, int c, int d) { put(29, {a, b, c, d}), target->set_draw_area(a, b, c, d); };
    o.set_draw_offset = [](int x, int y) { put(31, {x, y}), target->set_draw_offset(x, y); };
    o.set_precise_aux = [](int v, float a, float b, float c) {
        put(40, {v, fb(a), fb(b), fb(c)});
        if (target->set_precise_aux) target->set_precise_aux(v, a, b, c);
    };
    return o;
}

// The frame hook in gpu_stream_record_demo captures nothing, so it finds the output list and frame
// count here.
std::vector<GpuFrame>* demo_frames = nullptr;
uint32_t demo_total = 0;

}  // namespace

std::vector<GpuFrame> gpu_stream_record_demo(uint32_t frames) {
    // Static because g_render_ops holds its address during the run; it is built once and reused by
    // later recordings.
    static const RenderBackendOps recorder = build_recorder();
    std::vector<GpuFrame> out(1);
    // Power-on comes before the recorder is installed, so drawing calls made during start-up are
    // not part of the result.
    rom_demo_power_on(false);
    rec = &out;
    demo_frames = &out;
    demo_total = frames;
    const RenderBackendOps* before = g_render_ops;
    g_render_ops = &recorder;
    rom_demo_run(frames, [](uint32_t f) {
        // Opens the list for the next frame, except at the end: with 3 frames requested, hook
        // value 2 adds a list and 3 does not, which avoids an empty one at the tail.
        if (f < demo_total) demo_frames->emplace_back();
    });
    // The old table goes back before rec is cleared, since a recorded call with rec null would
    // dereference it.
    g_render_ops = before;
    rec = nullptr;
    return out;
}

// Builds three frames without running a guest. They must be replayed in order: frame 2 samples the
// texture and CLUT that frame 0 uploads.
std::vector<GpuFrame> gpu_stream_fixture_frames() {
    std::vector<GpuFrame> out(3);
    const auto add = [&out](size_t frame, uint8_t slot, std::initializer_list<int32_t> args,
                            std::vector<uint16_t> px = {}) {
        GpuCall c{slot, {}, std::move(px)};
        int i = 0;
        for (int32_t v : args) c.a[i++] = v;
        out[frame].push_back(std::move(c));
    };
    // Frame 0: a texture page with a CLUT, then textured primitives from it.
    std::vector<uint16_t> texels(64 * 64), clut(16);
    // A fixed pattern, cut to 16 bits, that is the same on every run: texel 8 is 0x9AB8 ^ 1 =
    // 0x9AB9.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint16_t((i * 0x1357u) ^ (i >> 3));
    // A grey ramp with bit 15 set, two steps per 5-bit channel: entry 1 is 0x8842 and entry 15 is
    // 0xFBDE. Entry 0 is 0x8000, not the 0x0000 that the console treats as transparent.
    for (size_t i = 0; i < clut.size(); ++i) clut[i] = uint16_t(0x8000 | (i * 0x0842u));
    add(0, 29, {0, 0, 1023, 511});
    add(0, 31, {0, 0});
    add(0, 27, {640, 0, 64, 64}, texels);
    add(0, 27, {0, 480, 16, 1}, clut);
    add(0, 12, {0, 0, 320, 240, 0x2108});
    add(0, 8, {128, 128, 128, 0});
    add(0, 5, {0, 0});
    // Page 10 starts at x = 10 * 64 = 640, where the texels were uploaded. Depth 0 in bits 7-8
    // reads them as 4-bit indices into the CLUT at (0, 480).
    add(0, 16, {10, 10, 0, 0, 150, 20, 63, 0, 40, 200, 0, 63, 0, 480, 10 | (0 << 7)});
    // Depth 2 reads the same words as direct 15-bit colours, so the CLUT position is not used for
    // lookup.
    add(0, 17, {160, 20, 0, 0, 0xFF0000, 300, 40, 63, 0, 0x00FF00, 200, 220, 20, 63, 0x0000FF, 0, 480, 10 | (2 << 7), 0});
    add(0, 19, {20, 100, 32, 32, 0, 0, 0, 480, 10 | (2 << 7)});
    add(0, 20, {60, 100, 32, 32, 31, 0, 0, 31, 0, 480, 10 | (2 << 7)});
    // Frame 1: semi-transparency, shading, lines, mask bits, a copy and pokes.
    add(1, 5, {1, 0});
    add(1, 15, {30, 30, 0x001F, 290, 60, 0x03E0, 120, 230, 0x7C00});
    add(1, 5, {1, 2});
    add(1, 18, {40, 40, 100, 60, 0x7FFF});
    add(1, 5, {0, 0});
    add(1, 21, {0, 0, 319, 239, 0x7FE0});
    add(1, 22, {0, 239, 0x001F, 319, 0, 0x7C1F});
    add(1, 6, {1, 0});
    add(1, 18, {200, 150, 40, 40, 0x03FF});
    add(1, 6, {0, 1});
    // Overlaps the rectangle just drawn under the other mask setting, so the result depends on the
    // order of these calls.
    add(1, 14, {190, 140, 260, 150, 230, 210, 0x5555});
    add(1, 6, {0, 0});
    add(1, 13, {0, 0, 100, 250, 120, 80});
    add(1, 25, {5, 5, 0x7FFF});
    add(1, 25, {6, 5, 0x0000});
    // Frame 2: a smaller drawing area with an offset, dithered shading and a texture window.
    add(2, 29, {32, 32, 287, 207});
    add(2, 31, {16, 8});
    add(2, 11, {1});
    // The vertex at (0, 0), or (16, 8) once offset, lies outside the area's (32, 32) corner, so
    // this shape also exercises clipping.
    add(2, 15, {0, 0, 0x1234, 300, 10, 0x4321, 150, 220, 0x2222});
    add(2, 11, {0});
    // Both 5-bit window masks are full and the offsets zero, so coordinates repeat every 8 texels:
    // u = 63 samples column 7.
    add(2, 7, {int32_t(0x1F | (0x1F << 5))});
    add(2, 16, {0, 0, 0, 0, 200, 0, 63, 0, 0, 200, 0, 63, 0, 480, 10});
    // Window, area and offset return to neutral values, so they do not carry over into a later
    // replay.
    add(2, 7, {0});
    add(2, 29, {0, 0, 1023, 511});
    add(2, 31, {0, 0});
    return out;
}

// Turns each slot back into its backend call. gpu_image must hold 1024 x 512 words; only uploads
// are written to it here.
void gpu_stream_replay(const GpuFrame& frame, const RenderBackendOps* o, uint16_t* gpu_image) {
    for (const GpuCall& c : frame) {
        const int32_t* a = c.a;
        switch (c.slot) {
        case 5: o->set_blend(a[0], a[1]); break;
        case 6: o->set_mask_bits(a[0], a[1]); break;
        case 7: o->set_texture_window(uint32_t(a[0])); break;
        case 8: o->set_modulation_color(a[0], a[1], a[2], a[3]); break;
        case 9: if (o->set_precise_xy) o->set_precise_xy(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); break;
        case 10: if (o->set_precise_depth) o->set_precise_depth(a[0], bf(a[1]), bf(a[2]), bf(a[3])); break;
        case 11: if (o->set_dither) o->set_dither(a[0]); break;
        case 12: o->fill(a[0], a[1], a[2], a[3], uint16_t(a[4])); break;
        case 13: o->copy(a[0], a[1], a[2], a[3], a[4], a[5]); break;
        case 14: o->draw_triangle_flat(a[0], a[1], a[2], a[3], a[4], a[5], uint16_t(a[6])); break;
        case 15:
            o->draw_triangle_gouraud(a[0], a[1], uint16_t(a[2]), a[3], a[4], uint16_t(a[5]), a[6], a[7], uint16_t(a[8]));
            break;
        case 16:
            o->draw_triangle_textured(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                                      a[13], a[14]);
            break;
        case 17:
            o->draw_triangle_textured_gouraud(a[0], a[1], a[2], a[3], uint32_t(a[4]), a[5], a[6], a[7], a[8],
                                              uint32_t(a[9]), a[10], a[11], a[12], a[13], uint32_t(a[14]), a[15],
                                              a[16], a[17], a[18]);
            break;
        case 18: o->draw_rect_flat(a[0], a[1], a[2], a[3], uint16_t(a[4])); break;
        case 19: o->draw_rect_textured(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]); break;
        case 20: o->draw_rect_textured_ex(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]); break;
        case 21: o->draw_line_flat(a[0], a[1], a[2], a[3], uint16_t(a[4])); break;
        case 22: o->draw_line_gouraud(a[0], a[1], uint16_t(a[2]), a[3], a[4], uint16_t(a[5])); break;
        case 25: o->poke(a[0], a[1], uint16_t(a[2])); break;
        case 27:
            for (int j = 0; j < a[3]; ++j)
                for (int i = 0; i < a[2]; ++i)
                    gpu_image[((a[1] + j) & 511) * 1024 + ((a[0] + i) & 1023)] = c.pixels[size_t(j) * a[2] + i];
            o->upload(a[0], a[1], a[2], a[3], c.pixels.data());
            break;
        case 29: o->set_draw_area(a[0], a[1], a[2], a[3]); break;
        case 31: o->set_draw_offset(a[0], a[1]); break;
        case 40: if (o->set_precise_aux) o->set_precise_aux(a[0], bf(a[1]), bf(a[2]), bf(a[3])); break;
        // An unknown slot is skipped silently, so a newly recorded slot needs its own case above
        // to be replayed.
        default: break;
        }
    }
}
