#include "runtime/gte/widescreen_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/core/host_frame.h"
#include "runtime/gpu/backend_double.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_setup.h"

namespace {

// Engine and GPU display registers at power-on, a 320-wide NTSC display.
void power_on() {
    memory_map_reset();
    cur_frame = 0;
    gpu_test_power_on();   // the engine and the GPU's evidence: nothing tagged, no overhang, no veto
    gpu = GpuState{};
    gpu.hres1 = 1;
    gpu.v_display_y1 = 16;
    gpu.v_display_y2 = 256;
    cur_frame = 1000;
}

TEST(WidescreenEngine, MarginAndNativeWideWidths) {
    struct Case {
        const char* name;
        int32_t num, den, mode, guard, override_margin;
        bool pass_only, pass_flag;
        int32_t margin, activation, side_extra, nw_extra, view_width;
    };
    const Case cases[] = {
        {"16:9 projection", 16, 9, 1, 0, -1, false, false, 53, 53, 0, 0, 320},
        {"16:9 projection, guard 7", 16, 9, 1, 7, -1, false, false, 60, 64, 0, 0, 320},
        {"16:9 native wide", 16, 9, 2, 0, -1, false, false, 53, 53, 53, 106, 426},
        {"4:3 projection", 4, 3, 1, 0, -1, false, false, 0, 0, 0, 0, 320},
        {"4:3 native wide", 4, 3, 2, 0, -1, false, false, 0, 0, 0, 0, 320},
        {"override 0", 16, 9, 1, 0, 0, false, false, 0, 0, 0, 0, 320},
        {"override -1", 16, 9, 1, 0, -1, false, false, 53, 53, 0, 0, 320},
        {"pass only outside a pass", 16, 9, 2, 0, -1, true, false, 0, 0, 53, 106, 426},
        {"pass only inside a pass", 16, 9, 1, 0, -1, true, true, 53, 53, 0, 0, 320},
    };
    for (const Case& c : cases) {
        power_on();
        ws_set_full_2d(true);   // every frame is game world
        ws_set_guard_pixels(c.guard);
        ws_set_activation_guard_pixels(4);
        ws_set_margin_override(c.override_margin);
        ws_set_pass_only(c.pass_only);
        ws_set_pass_flag(c.pass_flag);
        ws_set_display_aspect(c.num, c.den, 0, 0, c.mode);
        EXPECT_EQ(ws_x_margin(), c.margin) << c.name;
        EXPECT_EQ(ws_activation_margin(), c.margin > 0 ? c.margin + 4 : 0) << c.name;
        EXPECT_EQ(ws_nw_side_extra(), c.side_extra) << c.name;
        EXPECT_EQ(ws_nw_extra(), c.nw_extra) << c.name;
        EXPECT_EQ(ws_view_width(), c.view_width) << c.name;
        EXPECT_EQ(ws_base_view_width(), 320) << c.name;
    }
    power_on();
    ws_set_guard_pixels(999);
    EXPECT_EQ(ws_state.guard_pixels, 256);
    ws_set_activation_guard_pixels(-5);
    EXPECT_EQ(ws_state.activation_guard_pixels, 0);
}

TEST(WidescreenEngine, DisplayAspectReducesTheViewRatio) {
    power_on();
    ws_set_display_aspect(16, 9, 0x80012345, 1, 1);
    EXPECT_EQ(ws_state.view_ratio_num, 4);
    EXPECT_EQ(ws_state.view_ratio_den, 3);
    int32_t n, d;
    ws_squash_ratio(&n, &d);
    EXPECT_EQ(n * 4, d * 3);
    ws_set_display_aspect(0, -1, 0, 0, 1);   // 4:3: no squash
    EXPECT_EQ(ws_state.aspect_num, 4);
    EXPECT_EQ(ws_state.aspect_den, 3);
    EXPECT_EQ(ws_state.view_ratio_num, ws_state.view_ratio_den);
    ws_set_display_aspect(16, 9, 0, 0, 2);   // native wide keeps 1:1
    EXPECT_EQ(ws_state.view_ratio_num, 1);
}

TEST(WidescreenEngine, DisplayMetricsFromTheDisplayRegisters) {
    struct Case {
        const char* name;
        uint32_t hres1, x1, x2, pal, y1, y2, depth24, interlace;
        int32_t width, height, frame_height, visible_top, clipped_rows, offset_y;
    };
    const Case cases[] = {
        {"x 608..3168 at divisor 8", 1, 608, 3168, 0, 16, 256, 0, 0, 320, 240, 240, 0, 0, 0},
        {"x2 <= x1: default width", 2, 500, 500, 0, 16, 256, 0, 0, 512, 240, 240, 0, 0, 0},
        {"wider than 640", 3, 0, 4000, 0, 16, 256, 0, 0, 640, 240, 240, 0, 0, 0},
        {"PAL centred one line low", 1, 0, 0, 1, 20, 308, 0, 0, 320, 288, 288, 0, 0, 1},
        {"24-bit from line 0", 1, 0, 0, 0, 0, 256, 1, 0, 320, 240, 240, 0, 16, 0},
        {"invalid vertical range", 1, 0, 0, 0, 100, 100, 0, 0, 320, 240, 240, 0, 0, 0},
        {"interlaced", 1, 0, 0, 0, 20, 256, 0, 1, 320, 472, 472, 0, 0, 4},
    };
    for (const Case& c : cases) {
        power_on();
        gpu.hres1 = c.hres1;
        gpu.h_display_x1 = c.x1;
        gpu.h_display_x2 = c.x2;
        gpu.video_mode = c.pal;
        gpu.v_display_y1 = c.y1;
        gpu.v_display_y2 = c.y2;
        gpu.display_depth = c.depth24;
        gpu.vertical_interlace = c.interlace;
        gpu.display_area_x = 64;
        gpu.display_disabled = 1;
        DisplayGeometry g;
        ws_display_metrics(&g);
        EXPECT_EQ(g.width, c.width) << c.name;
        EXPECT_EQ(g.height, c.height) << c.name;
        EXPECT_EQ(g.frame_height, c.frame_height) << c.name;
        EXPECT_EQ(g.visible_top, c.visible_top) << c.name;
        EXPECT_EQ(g.clipped_rows, c.clipped_rows) << c.name;
        EXPECT_EQ(g.screen_offset_y, c.offset_y) << c.name;
        EXPECT_EQ(g.depth24, int32_t(c.depth24)) << c.name;
        EXPECT_EQ(g.display_x, 64) << c.name;
        EXPECT_EQ(g.disabled, 1u) << c.name;
    }
}

// One scripted frame: the evidence the GPU and GTE give, and the decision expected.
struct Frame {
    uint32_t f;
    bool tag, overhang;
    uint32_t gte_vertices;
    bool native;
};

// Four untagged flat triangles reaching 30 pixels past the left edge of the 4:3 picture, sent to
// the GPU in frame f as DMA would send them.
void draw_overhang(uint32_t f) {
    cur_frame = f;
    for (uint32_t i = 0; i < 4; i++) {
        const uint32_t words[4] = {0x20000000, 0x07E2, 10, 10u << 16};   // (-30, 0), (10, 0), (0, 10)
        for (uint32_t k = 0; k < 4; k++) {
            gpu_set_next_source_addr(0x80002000 + 16 * i + 4 * k);
            gpu_gp0_write(words[k]);
        }
    }
}

void play(const char* name, const Frame* frames, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const Frame& fr = frames[i];
        if (fr.overhang) {   // the GPU marks the second of two frames with overhanging polygons
            draw_overhang(fr.f - 1);
            draw_overhang(fr.f);
        }
        cur_frame = fr.f;
        if (fr.tag) gpu_evidence_note_tag(fr.f);
        if (fr.gte_vertices) ws_note_gte_vertices(fr.gte_vertices);
        EXPECT_EQ(ws_present_native_43(), fr.native) << name << " frame " << fr.f;
        EXPECT_EQ(ws_x_margin(), fr.native ? 0 : 53) << name << " frame " << fr.f;
    }
}

void projection_16_9() {
    power_on();
    ws_set_display_aspect(16, 9, 0, 0, 1);
}

TEST(WidescreenEngine, FourThreeDecisionHoldsTheWorldViewFrameByFrame) {
    // Overhang evidence in frame 100 starts the hold: widened through 112, native from 113.
    projection_16_9();
    std::vector<Frame> a = {{99, true, false, 0, true}, {100, true, true, 0, false}};
    for (uint32_t f = 101; f <= 112; f++) a.push_back({f, true, false, 0, false});
    a.push_back({113, true, false, 0, true});
    a.push_back({114, true, false, 0, true});
    play("overhang", a.data(), a.size());

    // With the hold running, busy GTE frames extend it: last busy frame 210, native from 219.
    projection_16_9();
    std::vector<Frame> b = {{200, true, true, 48, false}};
    for (uint32_t f = 201; f <= 210; f++) b.push_back({f, true, false, 48, false});
    for (uint32_t f = 211; f <= 218; f++) b.push_back({f, true, false, 0, false});
    b.push_back({219, true, false, 0, true});
    play("busy GTE", b.data(), b.size());

    // A frame counter that moves back (a state load) clears the hold.
    projection_16_9();
    const Frame c[] = {{300, true, true, 0, false}, {301, true, false, 0, false}, {250, true, false, 0, true},
                       {251, true, false, 0, true}};
    play("counter back", c, 4);

    // No game-world evidence at all: native.
    projection_16_9();
    const Frame d[] = {{400, false, true, 0, true}};
    play("no evidence", d, 1);
}

TEST(WidescreenEngine, MoviesForcedTwoDAndTheGameplayWord) {
    // Forced 2D widens every frame that is not a 24-bit display.
    projection_16_9();
    ws_set_full_2d(true);
    cur_frame = 500;
    EXPECT_FALSE(ws_present_native_43());
    gpu.display_depth = 1;
    cur_frame = 501;
    EXPECT_TRUE(ws_present_native_43());   // 24-bit inside gameplay: native
    gpu.display_depth = 0;
    cur_frame = 502;
    EXPECT_FALSE(ws_present_native_43());
    // A colour decode of the MDEC that ended within 0.30 s: a movie frame, native.
    mdec_reset();
    const uint64_t cycles_before = psx_cycle_count;
    psx_cycle_count = 1000000;
    mdec_command_write((1u << 29) | (3u << 27) | 1);   // decode, 15-bit, one parameter word
    mdec_command_write(0xFE00FE00);
    ASSERT_TRUE(mdec_active_within(30));
    cur_frame = 503;
    EXPECT_TRUE(ws_present_native_43());
    psx_cycle_count += 20000000;   // long after
    cur_frame = 504;
    EXPECT_FALSE(ws_present_native_43());
    mdec_reset();
    psx_cycle_count = cycles_before;

    // PSX_WS_FORCE_2D = "1" does the same as full_2d.
    setenv("PSX_WS_FORCE_2D", "1", 1);
    projection_16_9();
    cur_frame = 600;
    EXPECT_TRUE(ws_game_mode());
    EXPECT_FALSE(ws_present_native_43());
    unsetenv("PSX_WS_FORCE_2D");
    projection_16_9();
    EXPECT_FALSE(ws_game_mode());

    // A gameplay word that does not match: not game mode even with GTE activity.
    projection_16_9();
    ws_set_gte_game_mode(true);
    const uint32_t values[] = {1, 2};
    ws_set_gameplay_state(0x80040000, values, 2);
    guest_ram_base()[0x40000] = 5;
    cur_frame = 700;
    ws_note_gte_vertices(3);
    EXPECT_FALSE(ws_game_mode());
    EXPECT_TRUE(ws_present_native_43());
    guest_ram_base()[0x40000] = 2;
    EXPECT_TRUE(ws_game_mode());
    EXPECT_FALSE(ws_present_native_43());
    // Without a gameplay word the GTE activity of the last 46 frames is the evidence.
    ws_set_gameplay_state(0, nullptr, 0);
    cur_frame = 745;
    EXPECT_TRUE(ws_game_mode());
    cur_frame = 746;
    EXPECT_FALSE(ws_game_mode());
    // More than 16 gameplay values are cut to 16.
    uint32_t many[20] = {};
    ws_set_gameplay_state(0x80040000, many, 20);
    EXPECT_EQ(ws_state.gameplay_state_count, 16);
}

TEST(WidescreenEngine, GteVerticesCountPerFrame) {
    power_on();
    cur_frame = 10;
    ws_note_gte_vertices(30);
    ws_note_gte_vertices(30);
    EXPECT_EQ(ws_state.last_gte_busy_frame, 10u);
    cur_frame = 11;
    ws_note_gte_vertices(48);
    EXPECT_EQ(ws_state.gte_verts, 60u);              // the directly preceding frame's total
    EXPECT_EQ(ws_state.last_world3d_frame, 11u);     // two busy frames in a row
    cur_frame = 13;
    ws_note_gte_vertices(1);
    EXPECT_EQ(ws_state.gte_verts, 0u);               // a frame was skipped
}

}  // namespace
