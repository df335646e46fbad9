/*
 * Writes GPU display registers and widescreen engine settings directly, so a test gets a chosen
 * picture without running a guest.
 */
#include "common/widescreen_display.h"

#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"

void ws_test_display(int32_t w, int32_t h, int32_t x, int32_t y) {
    gpu.display_area_x = uint32_t(x);
    gpu.display_area_y = uint32_t(y);
    gpu.hres1 = 1;   // dot clock divisor 8
    gpu.hres2 = 0;
    gpu.h_display_x1 = 0x200;
    // For w 320 this spans 8 * 318 = 2,544 clocks, or 318 dots.
    gpu.h_display_x2 = 0x200 + 8 * uint32_t(w - 2);
    gpu.video_mode = 0;
    gpu.display_depth = 0;
    gpu.display_disabled = 0;
    gpu.vertical_interlace = h > 240;
    // An interlaced picture takes two fields: h 480 gives 240 lines, 16 to 256.
    const int32_t lines = h > 240 ? h / 2 : h;
    gpu.v_display_y1 = h == 0 ? 300 : 16;   // a range below the last scan line shows nothing
    gpu.v_display_y2 = h == 0 ? 310 : uint32_t(16 + lines);
}

void ws_test_wide(int32_t mode) {
    ws_set_display_aspect(16, 9, 0, 0, mode);
    ws_set_full_2d(true);
}

void ws_test_native_43(bool on) {
    ws_set_native_43_callback(on ? +[]() { return 1; } : nullptr);
}
