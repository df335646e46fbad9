/*
 * Checks what happens between a GP0 drawing command and the backend: size and clip tests,
 * widescreen squash and shifts, precise depths and positions, and the hand-off to frame generation
 * and the GL side. Tests either place words in the command buffer with set_command() and call one
 * preparation function, or send them through GP0 with gp0_from() and read the backend double's
 * log. Source addresses tie the parts together: word n of a command lies at SRC + 4 * n, and tags,
 * HUD ranges and precise vertices are found by address. The GPU, seams and display are global
 * state, so power_on() comes first, then the display setup.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "backend_double.h"
#include "common/widescreen_display.h"
#include "render/framegen/framegen_settings.h"
#include "render/threaded/gl_threaded.h"
#include "render/threaded/render_thread.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/memory_map.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_packet_tags.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_prepare.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/pgxp_gpu.h"
#include "runtime/gte/texcorr.h"
#include "runtime/gte/widescreen_engine.h"

namespace {

// Packs a vertex as GP0 takes it, y in the high half and x in the low half, both cut to 11 bits of
// two's complement. The range is thus -1024 to 1023, and a clamped vertex sits at one of these
// ends.
uint32_t xy(int32_t x, int32_t y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); }

constexpr uint32_t SRC = 0x80010000;

// The fake precise-vertex store: records by word address.
struct PreciseVertex {
    // x and y are 16.16 fixed point, so 10 * 65536 + 0x8000 is pixel 10.5; z is a plain depth.
    int32_t x, y, z;
};
std::map<uint32_t, PreciseVertex> precise;

int32_t fake_lookup(uint32_t address, uint32_t, int32_t* x, int32_t* y, int32_t* z) {
    auto it = precise.find(address);
    // On a miss the outputs stay untouched, so the caller has to go by the return value.
    if (it == precise.end()) return 0;
    *x = it->second.x;
    *y = it->second.y;
    *z = it->second.z;
    return 1;
}

int32_t fake_for_packet(uint32_t address, uint32_t word, int32_t, int32_t, int32_t* px, int32_t* py,
                        int32_t* z) {
    // Address 0xFFFFFFFF is a miss whatever the store holds.
    return address == 0xFFFFFFFF ? 0 : fake_lookup(address, word, px, py, z);
}

// The store is emptied because records left by an earlier test would answer for the same SRC
// addresses. cur_frame gets a fixed value so that the frame number in a triangle record can be
// compared with 500.
void power_on() {
    gpu_test_power_on();
    memory_map_reset();
    precise.clear();
    pgxp_seam.lookup_vertex = fake_lookup;
    pgxp_seam.vertex_for_packet = fake_for_packet;
    cur_frame = 500;
}

// The current command as intake leaves it: words and source address.
void set_command(const std::vector<uint32_t>& words, uint32_t source = SRC) {
    // The words bypass GP0 intake, so nothing is drawn and one preparation step can be tested
    // alone. Entries beyond the given words keep their old contents.
    for (size_t i = 0; i < words.size(); i++) gpu.gp0_cmd_buf[i] = words[i];
    gpu.gp0_cmd_source_addr = source;
}

// Native wide at 16:9 on a 320 x 240 picture: 53 extra pixels per side.
void native_wide() {
    // A 240-line picture at 16:9 is 426 pixels wide, and (426 - 320) / 2 gives the 53.
    ws_test_display(320, 240);
    ws_test_wide(2);
}

// Projection squash on a 320 x 240 picture: 3:4 at 16:9, none (N = D) at 4:3.
void projection(bool squash) {
    ws_test_display(320, 240);
    if (squash) ws_test_wide(1);
    else ws_set_display_aspect(4, 3, 0, 0, 1);
}

void gp0_from(uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); i++) {
        // The address is announced before the word it belongs to, and anew for each word, since
        // vertices are looked up by the address of their own word.
        gpu_set_next_source_addr(address + 4 * uint32_t(i));
        gpu_gp0_write(words[i]);
    }
}

std::string last_call(const char* prefix) {
    // Searches from the newest call backwards, because a test may issue several commands that log
    // the same setter.
    for (auto it = backend_double.calls.rbegin(); it != backend_double.calls.rend(); ++it)
        if (it->rfind(prefix, 0) == 0) return *it;
    return "";
}

}  // namespace

// Spans of 1023 across and 511 down still pass, 1024 and 512 are dropped. A span of 1024 survives
// on the GL backend if the precise values show that the end coordinate was clamped and agree with
// the packet's y.
TEST(GpuPrepare, SizeTestKeepsConsoleLimitsUnlessPreciseValuesConfirmTheClamp) {
    struct Case {
        const char* name;
        int32_t x[3], y[3];
        bool gl, confirm, y_agrees;
        int32_t expect;   // 1: dropped
    };
    const Case cases[] = {
        {"1023 wide", {0, 1023, 0}, {0, 0, 10}, false, false, true, 0},
        {"1024 wide", {-1024, 0, 0}, {0, 0, 10}, false, false, true, 1},
        {"511 tall", {0, 10, 0}, {0, 0, 511}, false, false, true, 0},
        {"512 tall", {0, 10, 0}, {-256, 0, 256}, false, false, true, 1},
        {"1024 wide, clamp confirmed on GL", {-1024, 0, 0}, {0, 0, 10}, true, true, true, 0},
        {"1024 wide, confirmed, software backend", {-1024, 0, 0}, {0, 0, 10}, false, true, true, 1},
        {"1024 wide, precise y disagrees", {-1024, 0, 0}, {0, 0, 10}, true, true, false, 1},
    };
    for (const Case& c : cases) {
        power_on();
        native_wide();
        gpu_set_projection_correction(1);
        g_render_type = c.gl ? 1 : 0;
        set_command({0x20000000, xy(c.x[0], c.y[0]), xy(c.x[1], c.y[1]), xy(c.x[2], c.y[2])});
        if (c.confirm) {
            // -0x4000000 is -1024 in 16.16, the very value x is pinned at. Moving y by 3 pixels
            // makes the record describe a point other than the packet's vertex, so it no longer
            // confirms the clamp.
            precise[SRC + 4] = {-0x4000000, (c.y[0] + (c.y_agrees ? 0 : 3)) * 65536, 100};
            // A quarter pixel away from the integer x still counts as agreement.
            precise[SRC + 8] = {c.x[1] * 65536 + 0x4000, c.y[1] * 65536, 100};
            precise[SRC + 12] = {c.x[2] * 65536, c.y[2] * 65536, 100};
        }
        EXPECT_EQ(gpu_primitive_span_ok(c.x, c.y, 0, 2), c.expect) << c.name;
    }
    // The render type outlives the test, so it goes back to the software value.
    g_render_type = 0;
}

// The squash keeps an anchor in place and scales distances from it by 3/4. About the left edge 40
// becomes 30; about 320, x 260 is 60 away and lands at 320 - 45 = 275; about 160, x 120 lands at
// 160 - 30 = 130. With N = D, in a native 4:3 frame or without a tag, the quad stays as it is.
TEST(GpuPrepare, ProjectionSquashRules) {
    struct Case {
        const char* name;
        int32_t num, den;
        bool native_43, hud_tag, sprite_tag;
        int8_t sign;
        int32_t x0, x1;        // quad from x0 to x1, y 100..110
        int32_t ex0, ex1;      // expected x after the squash
    };
    const Case cases[] = {
        {"N = D squashes nothing", 4, 4, false, true, false, -1, 40, 60, 40, 60},
        {"HUD sprite anchored left", 3, 4, false, true, false, -1, 40, 60, 30, 45},
        {"HUD sprite anchored right", 3, 4, false, true, false, 1, 260, 300, 275, 305},
        {"HUD sprite anchored at the middle", 3, 4, false, true, false, 0, 120, 200, 130, 190},
        {"native 4:3 frame", 3, 4, true, true, false, -1, 40, 60, 40, 60},
        {"sprite-tagged packet: its record's anchor", 3, 4, false, false, true, 0, 40, 60, 70, 85},
        {"untagged packet", 3, 4, false, false, false, 0, 40, 60, 40, 60},
    };
    for (const Case& c : cases) {
        power_on();
        projection(c.num != c.den);
        ws_test_native_43(c.native_43);
        const std::vector<uint32_t> words = {0x28FFFFFF, xy(c.x0, 100), xy(c.x1, 100), xy(c.x0, 110),
                                             xy(c.x1, 110)};
        // The tag is filed under 0x10000 while the command comes from 0x80010000. Both name the
        // same RAM word, without and with the segment bit, and the expected squash relies on the
        // lookup treating them as equal.
        if (c.hud_tag) gpu_packet_tag_put(GPU_TAG_HUD_SPRITE, 0x10000, words.data(), 5, c.sign, 0);
        if (c.sprite_tag) gpu_packet_tag_put(GPU_TAG_SPRITE, 0x10000, words.data(), 5, 0, 0);
        set_command(words);
        int32_t x[4] = {c.x0, c.x1, c.x0, c.x1}, y[4] = {100, 100, 110, 110};
        gpu_primitive_squash(x, y, 4);
        EXPECT_EQ(x[0], c.ex0) << c.name;
        EXPECT_EQ(x[1], c.ex1) << c.name;
        EXPECT_EQ(y[2], 110) << c.name;
    }
    // A sprite tag with an interval maps it onto its squashed image: [0, 100) about x 320 lands
    // on [80, 155), so 40..60 becomes 110..125; a rectangle tagged by the word before it too.
    power_on();
    projection(true);
    const std::vector<uint32_t> q = {0x28FFFFFF, xy(40, 100), xy(60, 100), xy(40, 110), xy(60, 110)};
    // The interval's ends are scaled about the anchor: 320 - 320 * 3/4 = 80 and 320 - 220 * 3/4 =
    // 155. A point inside keeps its relative place, so 40 goes to 80 + 40 * 3/4 = 110.
    gpu_sprite_tag_put(0x10000, q.data(), 5, 1, 0, 100, 0, 0);
    set_command(q);
    int32_t x[4] = {40, 60, 40, 60}, y[4] = {100, 100, 110, 110};
    gpu_primitive_squash(x, y, 4);
    EXPECT_EQ(x[0], 110);
    EXPECT_EQ(x[3], 125);
    const std::vector<uint32_t> r = {0x60FFFFFF, xy(40, 100), 0x000A0014};
    gpu_sprite_tag_put(0x10000 - 4, r.data(), 3, 1, 0, 100, 0, 0);
    set_command(r);
    int32_t rx = 40, ry = 100;
    // The new width is the return value, 20 * 3/4 = 15, while x is moved through the pointer.
    EXPECT_EQ(gpu_rect_squash(&rx, &ry, 20, 10), 15);
    EXPECT_EQ(rx, 110);
}

// With thirds on, an untagged rectangle is anchored by where it lies: x 280 goes to 320 - 40 * 3/4
// = 290. In the middle, 150 and 170 are 10 away from 160, and 7.5 rounds to 8 on both sides, so
// the edges land at 152 and 168 and the width is 16, not 15.
TEST(GpuPrepare, RectangleSquashByHudTagThirdsAndFullView) {
    struct Case {
        const char* name;
        bool thirds, hud_tag;
        int32_t x, w, h;
        int32_t ex, ew;
    };
    const Case cases[] = {
        {"untagged, no thirds", false, false, 280, 20, 10, 280, 20},
        {"thirds: right edge", true, false, 280, 20, 10, 290, 15},
        {"thirds: middle (halves round away)", true, false, 150, 20, 10, 152, 16},
        {"thirds: whole view left alone", true, false, 0, 320, 240, 0, 320},
        {"HUD sprite anchored left", false, true, 40, 20, 10, 30, 15},
    };
    for (const Case& c : cases) {
        power_on();
        projection(true);
        ws_state.thirds = c.thirds;
        const std::vector<uint32_t> words = {0x60FFFFFF, xy(c.x, 50), uint32_t(c.h) << 16 | uint32_t(c.w)};
        if (c.hud_tag) gpu_packet_tag_put(GPU_TAG_HUD_SPRITE, 0x10000, words.data(), 3, -1, 0);
        set_command(words);
        // The 240-high case starts at y 0 so that it spans the picture from top to bottom.
        int32_t x = c.x, y = c.h == 240 ? 0 : 50;
        EXPECT_EQ(gpu_rect_squash(&x, &y, c.w, c.h), c.ew) << c.name;
        EXPECT_EQ(x, c.ex) << c.name;
    }
}

// The third of the picture that holds the element's centre picks the direction: 90 + 10 = 100 is
// in the left third and moves by -53, 260 moves by +53, 160 stays. The packet must lie in the HUD
// range or the default must be on, but a mod anchor works without either.
TEST(GpuPrepare, HudShiftMovesEdgeElementsByTheSideExtra) {
    struct Case {
        const char* name;
        int32_t mode;
        bool in_range, default_on;
        int32_t source_side;   // mod anchor of the packet, 0 none
        int32_t x, w;
        int32_t shift;
    };
    const Case cases[] = {
        {"centred at 100 in the HUD range", 2, true, false, 0, 90, 20, -53},
        {"centred at 100 outside the range", 2, false, false, 0, 90, 20, 0},
        {"outside the range, shift by default", 2, false, true, 0, 90, 20, -53},
        {"right third", 2, true, false, 0, 250, 20, 53},
        {"middle third", 2, true, false, 0, 150, 20, 0},
        {"mod anchor right wins", 2, false, false, 1, 90, 20, 53},
        {"projection mode never shifts", 1, true, true, 0, 90, 20, 0},
    };
    for (const Case& c : cases) {
        power_on();
        native_wide();
        // Replaces the mode 2 that native_wide() has just set, so that the last case runs in mode
        // 1 on the same display.
        ws_test_wide(c.mode);
        if (c.in_range) gpu_set_left_hud_packet_range(SRC, SRC + 0x100);
        gpu_set_hud_shift_default(c.default_on);
        // The anchor is filed at the word in front of the packet's first command word, not at the
        // command itself.
        if (c.source_side) gpu_tag_source_anchor(SRC - 4, c.source_side);
        set_command({0x60FFFFFF, xy(c.x, 50), 0x000A0000 | uint32_t(c.w)});
        EXPECT_EQ(gpu_rect_hud_shift(c.x, c.w), c.shift) << c.name;
    }
    // The whole command path: the rectangle is drawn 53 pixels to the left.
    power_on();
    native_wide();
    gpu_set_left_hud_packet_range(SRC, SRC + 0x100);
    // Opens the drawing area from 0,0 to 319,239, with words from an address outside the HUD
    // range.
    gp0_from(0x80000100, {0xE3000000, 0xE4000000 | (239u << 10) | 319});
    gp0_from(SRC, {0x60FFFFFF, xy(90, 50), 0x000A0014});
    // 32767 is the white FFFFFF reduced to 5 bits per channel.
    EXPECT_EQ(backend_double_draws().back(), "rect_flat(37,50,20,10,32767)");
    // A polygon's x span takes the same rule.
    set_command({0x28FFFFFF, xy(90, 0), xy(110, 0), xy(90, 5), xy(110, 5)});
    // The span 90 to 110 has its centre at 100, so the corners move by the same -53 and the width
    // stays 20.
    int32_t x[4] = {90, 110, 90, 110};
    gpu_primitive_hud_shift(x, 4);
    EXPECT_EQ(x[0], 37);
    EXPECT_EQ(x[3], 57);
}

TEST(GpuPrepare, NativeWideClippingWideningStretchAndUnsquash) {
    power_on();
    native_wide();
    gpu.draw_area_left = 0;
    gpu.draw_area_right = 319;
    gpu.draw_area_bottom = 239;
    // Wholly left of the drawing area but within 53 pixels of it, so the verdict depends on
    // whether the side margin counts.
    const int32_t x[3] = {-40, -30, -35}, y[3] = {10, 10, 20};
    EXPECT_EQ(gpu_primitive_clip_reject(x, y, 3), 1);   // not a display buffer: no margins
    display_buffer_x[0] = 0;
    display_buffer_count = 1;
    EXPECT_EQ(gpu_native_wide_extra(), 53);
    EXPECT_EQ(gpu_primitive_clip_reject(x, y, 3), 0);
    // The rightmost x, -54, is one pixel beyond the margin's edge at -53.
    const int32_t far[3] = {-60, -54, -58};
    EXPECT_EQ(gpu_primitive_clip_reject(far, y, 3), 1);

    int32_t rx = 0, ry = 0, rw = 320, rh = 240;
    gpu_rect_widen_full(&rx, &ry, &rw, &rh);
    EXPECT_EQ(rx, -53);
    EXPECT_EQ(rw, 426);
    // The full-width rectangle grew by 53 on both sides, 320 + 106 = 426. Starting at 1 it no
    // longer covers the view from the left edge and is left alone.
    rx = 1, rw = 320;
    gpu_rect_widen_full(&rx, &ry, &rw, &rh);
    EXPECT_EQ(rx, 1);

    // A full-width backdrop quad reaches the edges of the wide picture.
    gpu_set_backdrop_edge_stretch(1);
    set_command({0x28FFFFFF, xy(0, 0), xy(320, 0), xy(0, 200), xy(320, 200)});
    int32_t qx[4] = {0, 320, 0, 320}, qy[4] = {0, 0, 200, 200};
    gpu_primitive_squash(qx, qy, 4);
    EXPECT_EQ(qx[0], -53);
    EXPECT_EQ(qx[1], 373);
    int32_t sx[4] = {0, 320, 0, 320}, sy[4] = {0, 0, 60, 60};   // too low to be a backdrop
    gpu_primitive_squash(sx, sy, 4);
    EXPECT_EQ(sx[0], 0);

    // An unsquash-tagged quad is scaled about the screen centre and skips the HUD shift.
    ws_set_margin_override(10);
    gpu_set_hud_shift_default(1);
    const std::vector<uint32_t> q = {0x28FFFFFF, xy(150, 110), xy(170, 110), xy(150, 130), xy(170, 130)};
    gpu_packet_tag_put(GPU_TAG_UNSQUASH, 0x10000, q.data(), 5, 0, 2.0f);
    set_command(q);
    // With factor 2 about (160, 120), x 150 is 10 left of the centre and goes to 140, and y 110
    // goes to 100. Unlike the projection squash, this scales both axes.
    int32_t ux[4] = {150, 170, 150, 170}, uy[4] = {110, 110, 130, 130};
    gpu_primitive_squash(ux, uy, 4);
    gpu_primitive_hud_shift(ux, 4);
    EXPECT_EQ(ux[0], 140);
    EXPECT_EQ(ux[1], 180);
    EXPECT_EQ(uy[0], 100);
    EXPECT_EQ(uy[2], 140);
}

TEST(GpuPrepare, PreciseDepthWeightsAndCounters) {
    power_on();
    gpu_texcorr = GpuTexcorrCounters{};
    set_command({0x24808080, xy(0, 0), 0, xy(10, 0), 0, xy(0, 10), 0});
    // 1, 3 and 5 are the vertex words of a textured triangle, with texture words between them, so
    // the depths are looked up at SRC + 4, + 12 and + 20.
    gpu_polygon_precise_depth(1, 3, 5);
    EXPECT_EQ(gpu_texcorr.no_correction, 1u);
    gpu_set_texture_correction(1);
    precise[SRC + 4] = {0, 0, 100};
    precise[SRC + 12] = {0, 0, 200};
    precise[SRC + 20] = {0, 0, 400};
    gpu_polygon_precise_depth(1, 3, 5);
    // Weights go as the inverse of depth: 100, 200 and 400 give 1000, 500 and 250.
    EXPECT_EQ(last_call("set_precise_depth"), "set_precise_depth(1,1000,500,250)");
    EXPECT_EQ(gpu_texcorr.armed, 1u);
    precise[SRC + 20].z = 0x10000;   // no 16-bit depth
    // One unusable depth turns the correction off for the whole triangle, and the backend is told
    // so with an explicit 0.
    gpu_polygon_precise_depth(1, 3, 5);
    EXPECT_EQ(last_call("set_precise_depth"), "set_precise_depth(0)");
    EXPECT_EQ(gpu_texcorr.no_depth, 1u);
    // This is the GP0 port, not RAM, so there is no address to look vertices up by.
    gpu.gp0_cmd_source_addr = 0x1F801810;
    gpu_polygon_precise_depth(1, 3, 5);
    EXPECT_EQ(gpu_texcorr.no_source, 1u);
    // The call made with correction off counts as an attempt too, which makes four.
    EXPECT_EQ(gpu_texcorr.attempts, 4u);
}

TEST(GpuPrepare, PrecisePositionsFollowTheOffsetOfTheIntegerVertex) {
    power_on();
    gp0_from(0x80000100, {0xE3000000, 0xE4000000 | (239u << 10) | 319, 0xE5000000 | 100});
    gp0_from(SRC, {0x20FFFFFF, xy(10, 20), xy(30, 20), xy(10, 40)});
    EXPECT_EQ(last_call("set_precise_xy"), "set_precise_xy(0)");   // correction off

    pgxp_seam.geometry_correction = true;
    // The hook captures nothing, so the vector it fills has to be static, and a static vector has
    // to be emptied before use.
    static std::vector<PgxpTriRecord> ring;
    ring.clear();
    pgxp_seam.tri_ring_push = [](const PgxpTriRecord& r) { ring.push_back(r); };
    // The vertex at (30, 20) gets no record and is expected as its integer value, 30 * 65536,
    // while the others keep their fractions. The drawing offset of 100 is added in 16.16 to the
    // three x values; y has no offset.
    precise[SRC + 4] = {10 * 65536 + 0x8000, 20 * 65536, 100};
    precise[SRC + 12] = {10 * 65536, 40 * 65536 + 0x4000, 100};
    gp0_from(SRC, {0x20FFFFFF, xy(10, 20), xy(30, 20), xy(10, 40)});
    const int32_t o = 100 * 65536;
    EXPECT_EQ(last_call("set_precise_xy"),
              "set_precise_xy(1," + std::to_string(10 * 65536 + 0x8000 + o) + "," +
                  std::to_string(20 * 65536) + "," + std::to_string(30 * 65536 + o) + "," +
                  std::to_string(20 * 65536) + "," + std::to_string(10 * 65536 + o) + "," +
                  std::to_string(40 * 65536 + 0x4000) + ")");
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].frame, 500u);
    EXPECT_EQ(ring[0].source, SRC);
    EXPECT_EQ(ring[0].opcode, 0x20);
    EXPECT_EQ(ring[0].x[0], 10 * 65536 + 0x8000 + o);
    // With no record for any of the three vertices, precise positions are switched off rather than
    // sent as plain integers.
    precise.clear();
    gp0_from(SRC, {0x20FFFFFF, xy(10, 20), xy(30, 20), xy(10, 40)});
    EXPECT_EQ(last_call("set_precise_xy"), "set_precise_xy(0)");
}

// A full circle is 4096. Widening scales the tangent by (160 + extra) / 160: 512 is 45 degrees
// with tangent 1, an extra of 160 doubles it, and the angle of tangent 2 is 63.4 degrees, or 722.
// Results stop at 1023, just short of a right angle, and a negative extra changes nothing.
TEST(GpuPrepare, AngleFunctions) {
    struct Case {
        int32_t a, extra, expect;
    };
    const Case cases[] = {
        {1024, 10, 1023}, {0, 10, 0}, {512, 0, 512}, {512, 160, 722}, {2000, 10, 1023}, {700, -5, 700},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ws_widen_angle(c.a, c.extra), c.expect) << c.a << "," << c.extra;

    EXPECT_EQ(ws_aspect_cone_visible(4096, 0, 0, 4096, 0, 0, 512, 0), 1);   // straight ahead
    EXPECT_EQ(ws_aspect_cone_visible(4096, 0, 0, 4096, 0, 0, 0, 0), 0);     // no field of view
    EXPECT_EQ(ws_aspect_cone_visible(4096, 0, 0, 4096, 0, 0, 512, -1), 0);
    EXPECT_EQ(ws_aspect_cone_visible(4096, 0, 0, 0, 0, 0, 512, 0), 0);      // no direction
    EXPECT_EQ(ws_aspect_cone_visible(-4096, 0, 0, 4096, 0, 0, 512, 0), 0);  // behind
    // Far to the side: outside the 4:3 cone, inside a cone widened by enough extra pixels.
    EXPECT_EQ(ws_aspect_cone_visible(100, 4096, 0, 4096, 0, 0, 512, 0), 0);
    EXPECT_EQ(ws_aspect_cone_visible(100, 4096, 0, 4096, 0, 0, 512, 3700), 1);
}

TEST(GpuPrepare, TiledSpriteRecordsDrawARowOfSquashedTiles) {
    auto draw_row = [](int32_t tile_w, int32_t texel_w) {
        power_on();
        projection(true);
        gp0_from(0x80000100, {0xE3000000, 0xE4000000 | (239u << 10) | 319});
        const std::vector<uint32_t> words = {0x64808080, xy(0, 50), 0x00000000, 0x00100020};
        gpu_sprite_tag_put(0x10000, words.data(), 4, 0, 0, 0, tile_w, texel_w);
        // Cleared after the setup words, so that the list holds just what this one sprite command
        // draws.
        backend_double.calls.clear();
        gp0_from(SRC, words);
        std::vector<std::string> out;
        for (const std::string& c : backend_double_draws())
            if (c.rfind("rect_textured", 0) == 0) out.push_back(c);
        return out;
    };
    // Tiles of 32 cover the view mapped back through the 3:4 squash about x 160 (-53 .. 373):
    // 14 tiles, each 24 wide on screen, the outer ones clipped with their texels.
    std::vector<std::string> tiles = draw_row(32, 0);
    ASSERT_EQ(tiles.size(), 14u);
    // The first tile starts at -64, which lands at 160 - 224 * 3/4 = -8, and ends at 16. Cutting 8
    // of its 24 screen pixels skips 8 * 32 / 24 = 10 texels, rounded down. The last tile runs from
    // 304 to 328, keeps 16 pixels and so ends at texel 21.
    EXPECT_EQ(tiles.front(), "rect_textured_ex(0,50,16,16,10,0,32,16,0,0,0)");
    EXPECT_EQ(tiles[1], "rect_textured_ex(16,50,24,16,0,0,32,16,0,0,0)");
    EXPECT_EQ(tiles.back(), "rect_textured_ex(304,50,16,16,0,0,21,16,0,0,0)");
    // More than 128 tiles: one rectangle of the record's texel width, squashed about x 160.
    tiles = draw_row(2, 24);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0], "rect_textured_ex(40,50,18,16,0,0,24,16,0,0,0)");
}

namespace {

struct Captured {
    std::vector<std::vector<float>> oversize;   // per triangle: x, y, w of each vertex, page, blend
};
Captured captured;

int32_t grid_lookup(uint32_t word, TexcorrRecord* out) {
    // Vertex words carry their records' batches: x 10 -> {7}, x 30 -> {3, 7}, x 10 y 40 -> {7}.
    // The key tells the records apart: 100 + x, plus 1 for the second candidate.
    const int32_t x = int32_t(word << 21) >> 21;
    // Shifting up and then arithmetically down cuts out the 11 bits and extends their sign, which
    // undoes xy().
    const int32_t y = int32_t(word << 5) >> 21;
    out[0] = TexcorrRecord{float(x), float(y), 100, x == 30 ? 3u : 7u, 50, uint32_t(100 + x)};
    if (x != 30) return 1;
    out[1] = TexcorrRecord{float(x), float(y), 100, 7u, 60, uint32_t(101 + x)};
    return 2;
}

// The render thread runs with an executor that only records what the GPU hands frame generation.
std::mutex ring_mutex;
std::vector<std::pair<int, std::vector<uint8_t>>> ring_records;
// Runs on the render thread while the test reads from its own, hence the mutex. The payload is
// copied so that it can be inspected after the command is done.
void record_ring(uint64_t, const RenderCommandHeader* h, const uint8_t* p) {
    std::lock_guard<std::mutex> g(ring_mutex);
    ring_records.push_back({h->opcode, std::vector<uint8_t>(p, p + h->payload_size)});
}
void no_context(uint64_t, int) {}
std::vector<std::pair<int, std::vector<uint8_t>>> drained() {
    // The drain comes before the lock, because record_ring() needs the same mutex to get through
    // the waiting commands.
    render_thread_drain();
    std::lock_guard<std::mutex> g(ring_mutex);
    return ring_records;
}

int32_t float_lookup(uint32_t, uint32_t word, float* f) {
    // Answers for any address, with the position taken from the vertex word and a fixed w of 2.
    f[0] = float(int32_t(word << 21) >> 21);
    f[1] = float(int32_t(word << 5) >> 21);
    f[2] = 10.0f;
    f[3] = 2.0f;
    return 1;
}

void oversize(const ProjectedVertex* v, int page, int, int, int blend, int, int) {
    // Keeps x, y and w of the first vertex but just x of the other two, then page and blend.
    captured.oversize.push_back({v[0].x, v[0].y, v[0].w, v[1].x, v[2].x, float(page), float(blend)});
}

}  // namespace

TEST(GpuPrepare, FrameGenerationCapturesTheViewOfEachTriangle) {
    power_on();
    framegen_settings_reset();
    gl_threaded_reset();
    ring_records.clear();
    g_render_type = 1;
    frame_generation(1);
    const RenderThreadConfig c{1u << 20, 2, record_ring, no_context, 0, nullptr};
    ASSERT_EQ(render_thread_start(&c), 1);
    gl_threaded.on = true;
    texcorr_seam.lookup = grid_lookup;
    set_command({0x20FFFFFF, xy(10, 20), xy(30, 20), xy(10, 40)});
    // These x values are 5 more than the packed ones, which tells the record's two sources apart:
    // sx takes the arguments, pos takes the grid records' 10, 30 and 10.
    const int32_t x[3] = {15, 35, 15}, y[3] = {20, 20, 40};
    gpu_polygon_prepare(1, 2, 3, x, y);
    EXPECT_TRUE(texcorr_grid_enabled());   // the grid follows frame generation
    auto recs = drained();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].first, RC_FRAMEGEN_HUGE_TRIANGLE);
    EXPECT_EQ(recs[1].first, RC_FRAMEGEN_VIEW);
    ASSERT_EQ(recs[1].second.size(), kFramegenViewPayloadBytes);
    FramegenViewCapture v{};
    framegen_view_unpack(recs[1].second.data(), &v);
    // The second vertex has two candidates; the one from the others' GTE command is taken.
    EXPECT_EQ(std::vector<uint32_t>(v.keys, v.keys + 3), (std::vector<uint32_t>{110, 131, 110}));
    EXPECT_EQ(std::vector<int32_t>(v.sx, v.sx + 3), (std::vector<int32_t>{15, 35, 15}));
    EXPECT_EQ(std::vector<int32_t>(v.pos, v.pos + 9), (std::vector<int32_t>{10, 20, 100, 30, 20, 100, 10, 40, 100}));
    EXPECT_EQ(std::vector<int32_t>(v.proj, v.proj + 3), (std::vector<int32_t>{50, 60, 50}));
    // Starts at 9 so that the expected 0 must have come from the payload.
    uint32_t huge = 9;
    std::memcpy(&huge, recs[0].second.data(), 4);
    EXPECT_EQ(huge, 0u);

    frame_generation(0);   // synchronises: the context comes here until it is handed back
    EXPECT_TRUE(render_thread_context_held());
    render_thread_release();
    gpu_polygon_prepare(1, 2, 3, x, y);
    EXPECT_FALSE(texcorr_grid_enabled());
    recs = drained();
    // ring_records keeps growing over the test, so a count of 1 is the first polygon's record and
    // shows that the second added none.
    EXPECT_EQ(std::count_if(recs.begin(), recs.end(), [](auto& r) { return r.first == RC_FRAMEGEN_VIEW; }), 1);

    // A triangle 1024 across is noted as huge only with projection correction in native wide.
    native_wide();
    gpu_set_projection_correction(1);
    set_command({0x20FFFFFF, xy(-1024, 0), xy(0, 0), xy(0, 10)});
    const int32_t hx[3] = {-1024, 0, 0}, hy[3] = {0, 0, 10};
    gpu_polygon_prepare(1, 2, 3, hx, hy);
    recs = drained();
    // No view record follows while frame generation is off, so the note is the last entry.
    ASSERT_EQ(recs.back().first, RC_FRAMEGEN_HUGE_TRIANGLE);
    std::memcpy(&huge, recs.back().second.data(), 4);
    EXPECT_EQ(huge, 1u);
    const size_t before = recs.size();
    g_render_type = 0;
    gpu_polygon_prepare(1, 2, 3, hx, hy);   // not on the GL side: nothing noted
    EXPECT_EQ(drained().size(), before);
    render_thread_stop();
    gl_threaded_reset();
    framegen_settings_reset();
}

TEST(GpuPrepare, ClampedTexturedPolygonsGoToTheGlSide) {
    auto setup = [] {
        power_on();
        captured = Captured{};
        native_wide();
        gpu_set_projection_correction(1);
        g_render_type = 1;
        gl_seam.native_wide = 1;
        gl_seam.projected_oversize = oversize;
        pgxp_seam.lookup_float_vertex = float_lookup;
        gp0_from(0x80000100, {0xE3000000, 0xE4000000 | (239u << 10) | 319, 0xE5000000 | 100});
        backend_double.calls.clear();
    };
    // A textured triangle pinned at x 1023: handed off with its page, not drawn here.
    setup();
    gp0_from(SRC, {0x26808080, xy(1023, 0), 0, xy(0, 0), 0x01950000, xy(0, 10), 0});
    ASSERT_EQ(captured.oversize.size(), 1u);
    // Positions arrive multiplied by w, with the drawing offset added first: (1023 + 100) * 2, and
    // (0 + 100) * 2 = 200. The page is the high half of the second texture word; 0x195 has 5 in
    // its low four bits and 3 in bits 7 and 8, and the GPU's page state follows it although
    // nothing is drawn here.
    EXPECT_EQ(captured.oversize[0], (std::vector<float>{(1023 + 100) * 2.0f, 0, 2, 200, 200, 0x195, 0}));
    EXPECT_EQ(gpu.texpage_x, 5u);
    EXPECT_EQ(gpu.texpage_colors, 3u);
    EXPECT_TRUE(backend_double_draws().empty());
    // A quad goes as both its triangles; one with no clamped vertex is drawn normally.
    setup();
    // Corners 0 and 2 are pinned at -1024. The triangles 0-1-2 and 1-2-3 share corner 2, so both
    // are handed off.
    gp0_from(SRC, {0x2C808080, xy(-1024, 0), 0, xy(10, 0), 0x00150000, xy(-1024, 10), 0, xy(10, 10), 0});
    EXPECT_EQ(captured.oversize.size(), 2u);
    setup();
    gp0_from(SRC, {0x24808080, xy(5, 0), 0, xy(0, 0), 0, xy(0, 10), 0});
    EXPECT_TRUE(captured.oversize.empty());
    EXPECT_FALSE(backend_double_draws().empty());
    g_render_type = 0;
}
