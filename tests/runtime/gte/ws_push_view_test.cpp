// Which surface the renderer widens on: the view the engine pushes for each drawing area and
// display geometry, on a renderer double that records the four wide-surface operations, and the
// GPU's pushes on GP0 E3/E4 and after a state load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/core/host_frame.h"
#include "runtime/core/memory_map.h"
#include "runtime/gpu/backend_double.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_state_blob.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"

namespace {

std::vector<std::string> wide_calls;

void note(const std::string& s) { wide_calls.push_back(s); }

RenderBackendOps wide_double;

void install_wide_double() {
    wide_double = backend_double_ops;
    wide_double.set_wide_mode = [](int w, int m) {
        note("set_wide_mode(" + std::to_string(w) + "," + std::to_string(m) + ")");
    };
    wide_double.set_wide_display = [](int on, int shift, int l, int r) {
        note("set_wide_display(" + std::to_string(on) + "," + std::to_string(shift) + "," + std::to_string(l) +
             "," + std::to_string(r) + ")");
    };
    wide_double.add_wide_surface = [](int x) { note("add_wide_surface(" + std::to_string(x) + ")"); };
    wide_double.wide_reset = [] { note("wide_reset()"); };
    g_render_ops = &wide_double;
    wide_calls.clear();
}

// A 320x240 15-bit NTSC display at (display_x, 0), every frame game world, the double active.
void power_on(uint32_t display_x) {
    memory_map_reset();
    cur_frame = 0;
    gpu_test_power_on();
    gpu = GpuState{};
    gpu.hres1 = 1;
    gpu.v_display_y1 = 16;
    gpu.v_display_y2 = 256;
    gpu.display_area_x = display_x;
    gpu.display_disabled = 0;
    cur_frame = 1000;
    ws_set_full_2d(true);
    install_wide_double();
}

void draw_area(int32_t l, int32_t t, int32_t r, int32_t b) {
    gpu.draw_area_left = l, gpu.draw_area_top = t, gpu.draw_area_right = r, gpu.draw_area_bottom = b;
}

const std::vector<std::string> kFlat = {"set_wide_display(0,0,0,0)", "wide_reset()"};

TEST(WsPushView, SurfaceForEachDrawAreaAndDisplay) {
    struct Case {
        const char* name;
        int32_t num, den, mode;
        uint32_t display_x, depth24, disabled;
        int32_t l, t, r, b;
        std::vector<uint32_t> buffers;   // display buffer x positions the GPU has seen
        std::vector<std::string> expect;
    };
    const std::string mode426 = "set_wide_mode(426,53)";
    const Case cases[] = {
        {"no widescreen", 4, 3, 0, 0, 0, 0, 0, 0, 319, 239, {0}, kFlat},
        {"projection squash draws flat", 16, 9, 1, 0, 0, 0, 0, 0, 319, 239, {0}, kFlat},
        {"24-bit display stays 4:3", 16, 9, 2, 0, 1, 0, 0, 0, 319, 239, {0}, kFlat},
        {"draw area on the display", 16, 9, 2, 0, 0, 0, 0, 0, 319, 239, {}, {mode426, "add_wide_surface(0)"}},
        {"second buffer on display", 16, 9, 2, 320, 0, 0, 320, 0, 639, 239, {}, {mode426, "add_wide_surface(320)"}},
        {"area touching the display's last column", 16, 9, 2, 320, 0, 0, 0, 0, 320, 239, {},
         {mode426, "add_wide_surface(320)"}},
        {"area ending left of the display", 16, 9, 2, 320, 0, 0, 0, 0, 319, 239, {},
         {mode426, "wide_reset()"}},
        {"back buffer off the display", 16, 9, 2, 0, 0, 0, 320, 0, 639, 239, {0, 320},
         {mode426, "add_wide_surface(320)"}},
        {"unknown area off the display", 16, 9, 2, 0, 0, 0, 640, 0, 959, 239, {0, 320}, {mode426, "wide_reset()"}},
        {"area below the displayed rows", 16, 9, 2, 0, 0, 0, 0, 240, 319, 479, {}, {mode426, "wide_reset()"}},
        {"area below the rows at a buffer", 16, 9, 2, 0, 0, 0, 0, 240, 319, 479, {0},
         {mode426, "add_wide_surface(0)"}},
        {"display off, area at a buffer", 16, 9, 2, 0, 0, 1, 0, 0, 319, 239, {0}, {mode426, "add_wide_surface(0)"}},
        {"display off, no buffer", 16, 9, 2, 0, 0, 1, 0, 0, 319, 239, {320}, {mode426, "wide_reset()"}},
    };
    for (const Case& c : cases) {
        power_on(c.display_x);
        gpu.display_depth = c.depth24;
        gpu.display_disabled = c.disabled;
        display_buffer_count = 0;
        for (uint32_t x : c.buffers) display_buffer_x[display_buffer_count++] = x;
        draw_area(c.l, c.t, c.r, c.b);
        ws_set_display_aspect(c.num, c.den, 0, 0, c.mode);   // pushes once itself
        wide_calls.clear();
        ws_push_view();
        EXPECT_EQ(wide_calls, c.expect) << c.name;
    }
}

// Both halves of a vertically split 320-wide screen drawn this frame.
void split_screen_frame() {
    draw_area(0, 0, 159, 239);
    gpu_split_detect();
    draw_area(160, 0, 319, 239);
    gpu_split_detect();
    gpu_split_vblank();
}

TEST(WsPushView, LocalViewportWidensOnlyItsOwnHalf) {
    struct Case {
        const char* name;
        bool split;
        int side;
        int32_t l, r;
        std::string mode, last;
    };
    // With a split seen the view is one half (160) widened by its own extra per side: 426 wide
    // from 133 each side; without one the whole display's 53 per side.
    const std::string half = "set_wide_mode(426,133)", whole = "set_wide_mode(426,53)";
    const Case cases[] = {
        {"right half drawn, right viewport", true, 1, 160, 319, half, "add_wide_surface(160)"},
        {"left half drawn, left viewport", true, 0, 0, 159, half, "add_wide_surface(0)"},
        {"right half drawn, left viewport", true, 0, 160, 319, half, "wide_reset()"},
        {"no split seen", false, 1, 160, 319, whole, "wide_reset()"},
        {"no split seen, full area", false, 0, 0, 319, whole, "wide_reset()"},
    };
    for (const Case& c : cases) {
        power_on(0);
        ws_set_display_aspect(16, 9, 0, 0, 2);
        if (c.split) split_screen_frame();
        ws_set_local_viewport_active(true, c.side);
        draw_area(c.l, 0, c.r, 239);
        wide_calls.clear();
        ws_push_view();
        ASSERT_EQ(wide_calls.size(), 2u) << c.name;
        EXPECT_EQ(wide_calls[0], c.mode) << c.name;
        EXPECT_EQ(wide_calls[1], c.last) << c.name;
    }
}

TEST(WsPushView, GpuPushesOnDrawAreaCommandsAndAfterAStateLoad) {
    power_on(0);
    ws_set_display_aspect(16, 9, 0, 0, 2);
    display_buffer_count = 0;
    display_buffer_x[display_buffer_count++] = 0;
    display_buffer_x[display_buffer_count++] = 320;

    // E3 moves the area's top-left to the back buffer; E4 then closes it there.
    wide_calls.clear();
    gp0_words({0xE3000000u | 320u});
    ASSERT_FALSE(wide_calls.empty());
    EXPECT_EQ(wide_calls.back(), "add_wide_surface(320)");
    wide_calls.clear();
    gp0_words({0xE4000000u | (239u << 10) | 639u});
    ASSERT_FALSE(wide_calls.empty());
    EXPECT_EQ(wide_calls.back(), "add_wide_surface(320)");

    // An area at no buffer stops the widening.
    wide_calls.clear();
    gp0_words({0xE3000000u | 700u});
    ASSERT_FALSE(wide_calls.empty());
    EXPECT_EQ(wide_calls.back(), "wide_reset()");

    // A state saved with the area on the visible buffer brings that surface back on load.
    gp0_words({0xE3000000u, 0xE4000000u | (239u << 10) | 319u});
    std::vector<uint8_t> blob(gpu_state_size());
    ASSERT_EQ(gpu_state_save_checked(blob.data()), 1);
    gp0_words({0xE3000000u | 700u});
    wide_calls.clear();
    ASSERT_EQ(gpu_state_load(blob.data(), uint32_t(blob.size())), 1) << gpu_state_error();
    ASSERT_FALSE(wide_calls.empty());
    EXPECT_EQ(wide_calls.back(), "add_wide_surface(0)");
}

}  // namespace
