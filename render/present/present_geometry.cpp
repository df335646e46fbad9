/*
 * Turns the window size and the display settings into the rectangle the picture is drawn in.
 * present_image_rect picks an aspect, output_rect_fit lets the live switches override it, and
 * output_rect_rule does the arithmetic. Nothing is cached, so a changed switch counts from the
 * next call.
 */
#include "render/present/present_geometry.h"

#include <cstdint>
#include <string>

#include "platform/env.h"
#include "render/gl/renderer_options.h"

OutputSwitches output_switches_read() {
    OutputSwitches s{false, 0, 0};
    const std::string fill = env_live_get("PS1_VELMORA_FILL_SCREEN");
    s.fill = !fill.empty() && fill[0] == '1';
    const std::string aspect = env_live_get("PS1_VELMORA_OUTPUT_ASPECT");
    if (aspect == "16:9") s.aspect_w = 16, s.aspect_h = 9;
    else if (aspect == "21:9") s.aspect_w = 21, s.aspect_h = 9;
    return s;
}

PresentRect output_rect_rule(int win_w, int win_h, bool fill, int aspect_w, int aspect_h) {
    if (fill || aspect_w < 1 || aspect_h < 1) return PresentRect{0, 0, win_w, win_h};
    int64_t w = win_w, h = int64_t(win_w) * aspect_h / aspect_w;
    // Full width is tried first, and full height when that is too tall: 1920x1080 at 4:3 gives h =
    // 1440, so h = 1080, w = 1440 and x = 240.
    if (h > win_h) {
        h = win_h;
        w = int64_t(win_h) * aspect_w / aspect_h;
    }
    return PresentRect{int((win_w - w) / 2), int((win_h - h) / 2), int(w), int(h)};
}

PresentRect output_rect_fit(int win_w, int win_h, int aspect_w, int aspect_h) {
    const OutputSwitches s = output_switches_read();
    if (s.aspect_w > 0) aspect_w = s.aspect_w, aspect_h = s.aspect_h;
    return output_rect_rule(win_w, win_h, s.fill, aspect_w, aspect_h);
}

PresentRect present_image_rect(int win_w, int win_h, int aspect_source) {
    int a = 4, b = 3;
    if (!aspect_source && gl_options.aspect_w > 0 && gl_options.aspect_h > 0) {
        a = gl_options.aspect_w;
        b = gl_options.aspect_h;
    }
    return output_rect_fit(win_w, win_h, a, b);
}
