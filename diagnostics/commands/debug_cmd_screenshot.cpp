/*
 * Turns the current display, a stretch of VRAM, a recorded frame or the widescreen surface into an
 * image at a path the client names, then replies with the path and the picture's details. Most
 * handlers go the same way: check the display or ring entry, bring the pixels up to date, collect
 * them as packed RGB bytes, and let write_picture encode and store them. Syncing has to come
 * before sampling, or the picture may miss work the renderer has not handed back. The first
 * failing step sends an error reply and ends the command.
 */
#include "diagnostics/commands/debug_cmd_screenshot.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "diagnostics/capture_mark.h"
#include "runtime/trace/client_path.h"
#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/frame_history.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_diag.h"
#include "render/png_writer.h"
#include "render/gl/renderer_options.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/color_profile.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_gpu.h"

namespace {

// Upper bounds for display pictures before scaling. A larger display is cropped at the right and
// bottom, not shrunk, and the reply gives the cropped size.
constexpr int MAX_W = 640, MAX_H = 512;

// "path" (511 characters at most), else fallback; false when absent and there is no fallback.
bool path_field(const char* request, const char* fallback, std::string* out) {
    char path[512];
    if (json_get_field(request, "path", path, sizeof path)) *out = path;
    else if (fallback) *out = fallback;
    else return false;
    return true;
}

// Encodes and writes the picture; null on success, else the error text.
const char* write_picture(const std::string& path, const uint8_t* rgb, int w, int h) {
    std::string full;
    // Resolving first refuses a bad path before time is spent on encoding. The resolved name
    // serves only as a test; the write is given the client's own path.
    if (!debug_client_path_resolve(path, &full)) return DEBUG_CLIENT_PATH_ERROR;
    std::vector<uint8_t> png;
    if (!png_encode_rgb(rgb, w, h, png)) return "png encode failed";
    std::string error;
    // The detailed error is dropped in favour of a constant string, so the pointer returned stays
    // valid after the local std::string is gone.
    if (!debug_client_path_write(path, png.data(), png.size(), &error)) return "cannot open file";
    return nullptr;
}

// Callers test this before sizing a buffer, because a negative width or height converted to size_t
// would become enormous.
bool display_off(const DisplayGeometry& g) { return g.disabled || g.width <= 0 || g.height <= 0; }

// 0x00RRGGBB pixels to RGB bytes.
std::vector<uint8_t> rgb_of(const uint32_t* pixels, size_t count) {
    std::vector<uint8_t> rgb(count * 3);
    for (size_t i = 0; i < count; ++i) {
        // 0x00FF8000 becomes the bytes 255, 128, 0. The narrowing casts cut off higher bits, so
        // the top byte of the pixel is ignored.
        rgb[i * 3] = uint8_t(pixels[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(pixels[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(pixels[i]);
    }
    return rgb;
}

// The path comes from the request and goes back inside a JSON string, so it has to be escaped
// first.
std::string echoed(const std::string& path) { return json_escape_cut(path.c_str(), 2048); }

// The display-ring entry of "frame" after the shared checks; null after answering the refusal.
const DisplayRingSlot* ring_entry(int32_t id, const char* request, int* frame, std::string* path) {
    // Has to precede the lookup, so that the slot is read after the renderer has been synced.
    gl_sync_reason("display_ring");
    *frame = json_get_int(request, "frame", -1);
    // The comma expression sends the refusal and then yields the null that tells the caller a
    // reply has already gone out.
    if (*frame < 0) return reply_error(id, "missing frame"), nullptr;
    if (!path_field(request, nullptr, path)) return reply_error(id, "missing path"), nullptr;
    const DisplayRingSlot* slot = display_ring_slot(uint32_t(*frame));
    if (!slot->image) return reply_error(id, "display ring not started"), nullptr;
    // The slot found for a frame number may hold a different frame by now, so the number stored in
    // it must match as well.
    if (!slot->valid || slot->frame != uint32_t(*frame)) return reply_error(id, "frame not in display ring"), nullptr;
    return slot;
}

// Values below 2 count as 1, so the products that size the pixel buffers are never zero or
// negative because of the scale.
int scale_now() {
    const int s = renderer_get_scale();
    return s < 2 ? 1 : s;
}

}  // namespace

// Samples live VRAM through the given geometry, one pixel at a time, into rows without padding. It
// does not sync, so the caller must do that first, and w and h must not be negative.
std::vector<uint8_t> screenshot_sample_display(const DisplayGeometry& g, int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // In a picture 320 wide, pixel (1, 2) starts at byte (2 * 320 + 1) * 3 = 1923.
            uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            gpu_sample_display_rgb_vram(&g, x, y, p, p + 1, p + 2);
        }
    return rgb;
}

void cmd_screenshot(int32_t id, const char* request) {
    // The wide capture needs both a renderer with a wide display and extra width in use; otherwise
    // the ordinary display is written.
    if (renderer_has_wide_display() && ws_nw_extra() > 0) return cmd_wide_shot(id, request);
    cmd_screenshot_file(id, request);
}

void cmd_wide_shot(int32_t id, const char* request) {
    std::string path;
    path_field(request, "psx_wide.png", &path);
    const char* failure = nullptr;
    int w = 0, h = 0;
    // capture_wide_png writes the file itself, so it is given a temporary name instead of going
    // through write_picture. The lambda passes the error text and the size out by reference.
    const int result = write_through_temporary(path, [&](const char* temp) {
        failure = capture_wide_png(temp, &w, &h);
        return failure ? -1 : 0;
    });
    // -2 stands for a refused path and must be tested before the general negative case. There, a
    // null failure means the capture itself reported no error, so the file step is blamed.
    if (result == -2) return reply_error(id, DEBUG_CLIENT_PATH_ERROR);
    if (result < 0) return reply_error(id, failure ? failure : "cannot open file");
    reply_printf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, echoed(path).c_str(), w, h);
}

void cmd_screenshot_file(int32_t id, const char* request) {
    DisplayGeometry g{};
    ws_display_metrics(&g);
    if (display_off(g)) return reply_error(id, "display disabled");
    std::string path;
    path_field(request, "psx_screenshot.png", &path);
    // Sampling below reads the CPU side of VRAM, so rendered pixels are fetched first. A 24-bit
    // display is sampled without this step.
    if (!g.depth24) sync_cpu();
    const int w = std::min(g.width, MAX_W), h = std::min(g.height, MAX_H);
    const std::vector<uint8_t> rgb = screenshot_sample_display(g, w, h);
    if (const char* error = write_picture(path, rgb.data(), w, h)) return reply_error(id, error);
    reply_printf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, echoed(path).c_str(),
                 uint32_t(w), uint32_t(h));
}

void cmd_dump_buffer(int32_t id, const char* request) {
    sync_cpu();
    const int y = json_get_int(request, "y", 0);
    std::string path;
    path_field(request, "psx_buffer.png", &path);
    // A made-up geometry, 512 by 240 from column 0 of row y. The real display settings are not
    // consulted, so this also works while the display is off.
    DisplayGeometry g{};
    g.display_x = 0;
    g.display_y = y;
    g.width = 512;
    g.height = 240;
    const std::vector<uint8_t> rgb = screenshot_sample_display(g, 512, 240);
    if (const char* error = write_picture(path, rgb.data(), 512, 240)) return reply_error(id, error);
    reply_printf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, echoed(path).c_str(), y);
}

// Tries three sources in turn: a direct read of the scaled GL display, a scaled render, and
// finally a render at scale 1. The reply's scale tells which size was obtained.
void cmd_screenshot_hires(int32_t id, const char* request) {
    DisplayGeometry g{};
    ws_display_metrics(&g);
    if (display_off(g)) return reply_error(id, "display disabled");
    if (g.depth24) return reply_error(id, "24bpp scanout (unsupported)");
    std::string path;
    path_field(request, "psx_screenshot_hires.png", &path);
    int scale = scale_now();
    const int w = std::min(g.width, MAX_W), h = std::min(g.height, MAX_H);
    // Sized for the scaled picture, which also covers the fallback at scale 1. A 320 by 240
    // display at scale 4 needs 1280 * 960 = 1228800 pixels.
    std::vector<uint32_t> pixels(size_t(scale * w) * size_t(scale * h), 0);
    int out_w = 0, out_h = 0;
    bool have = false;
    if (renderer_active_type() == 1 && scale > 1) {
        // Accepted only if the size returned is exactly the expected one, since the rows are later
        // read back with a width of scale * w.
        have = read_display_hires(g.display_x, g.display_y, w, h, pixels.data(), int(pixels.size()), &out_w, &out_h) >= 1 &&
               out_w == scale * w && out_h == scale * h;
    }
    if (!have)
        have = renderer_render_display_hires(pixels.data(), scale * w * 4, g.display_x, g.display_y, w, h) >=
               scale * w * scale * h;
    if (!have) {
        // Reset before the fallback because the conversion, the encoder and the reply below
        // compute their sizes from scale.
        scale = 1;
        have = renderer_render_display(pixels.data(), w * 4, g.display_x, g.display_y, w, h) >= w * h;
    }
    if (!have) return reply_error(id, "no display surface");
    const std::vector<uint8_t> rgb = rgb_of(pixels.data(), size_t(scale * w) * size_t(scale * h));
    if (const char* error = write_picture(path, rgb.data(), scale * w, scale * h)) return reply_error(id, error);
    reply_printf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id,
                 echoed(path).c_str(), uint32_t(scale * w), uint32_t(scale * h), scale);
}

// ---- Display ring ----

void cmd_display_ring_get(int32_t id, const char* request) {
    int frame = 0;
    std::string path;
    const DisplayRingSlot* slot = ring_entry(id, request, &frame, &path);
    if (!slot) return;
    const DisplayGeometry& g = slot->geometry;
    // ring_entry does not look at the geometry, so a negative size is raised to 0 here before it
    // sizes the buffer.
    const int w = std::clamp(g.width, 0, MAX_W), h = std::clamp(g.height, 0, MAX_H);
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            // Reads the image and geometry saved with that frame, not live VRAM, so later drawing
            // does not alter the picture.
            gpu_sample_display_rgb(slot->image, &g, x, y, p, p + 1, p + 2);
        }
    if (const char* error = write_picture(path, rgb.data(), w, h)) return reply_error(id, error);
    reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"depth24\":%d}", id,
                 frame, echoed(path).c_str(), uint32_t(w), uint32_t(h), g.depth24 ? 1 : 0);
}

void cmd_display_ring_aux(int32_t id, const char* request) {
    int frame = 0;
    std::string path;
    const DisplayRingSlot* slot = ring_entry(id, request, &frame, &path);
    if (!slot) return;
    std::string error;
    // Writes the saved image as raw bytes, without PNG encoding. A word in the reply's vram_words
    // is two of these bytes.
    if (!debug_client_path_write(path, slot->image, DISPLAY_RING_IMAGE_BYTES, &error))
        return reply_error(id, error == DEBUG_CLIENT_PATH_ERROR ? DEBUG_CLIENT_PATH_ERROR : "cannot open file");
    reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", id, frame,
                 echoed(path).c_str(), DISPLAY_RING_IMAGE_BYTES / 2);
}

void cmd_display_ring_stats(int32_t id, const char*) {
    gl_sync_reason("display_ring");
    int valid = 0;
    uint32_t oldest = 0, newest = 0;
    for (uint32_t i = 0; i < DISPLAY_RING_SLOTS; ++i) {
        const DisplayRingSlot* s = display_ring_slot(i);
        if (!s->image || !s->valid) continue;
        // The valid == 0 test lets the first entry replace the initial zeros. Frames 7, 5, 9 give
        // oldest 5 and newest 9; with no entry both stay 0, and valid tells that apart from frame
        // 0.
        if (valid == 0 || s->frame < oldest) oldest = s->frame;
        if (valid == 0 || s->frame > newest) newest = s->frame;
        ++valid;
    }
    reply_printf("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
                 int(DISPLAY_RING_SLOTS), valid, oldest, newest);
}

// ---- Widescreen surfaces ----

void cmd_wide_full(int32_t id, const char* request) {
    sync_cpu();
    const int base_x = json_get_int(request, "base_x", 0);
    std::string path, full;
    path_field(request, "psx_wide_full.png", &path);
    // Checked up front so that a refused path costs neither the 16 MiB pixel buffer nor the dump;
    // write_picture checks it again later.
    if (!debug_client_path_resolve(path, &full)) return reply_error(id, DEBUG_CLIENT_PATH_ERROR);
    constexpr int CAPACITY = 4194304;
    std::vector<uint32_t> pixels;
    try {
        pixels.assign(CAPACITY, 0);
    } catch (const std::bad_alloc&) {
        return reply_error(id, "alloc failed");
    }
    int w = 0, h = 0;
    if (renderer_wide_dump_full(pixels.data(), CAPACITY, &w, &h, base_x) <= 0 || w <= 0 || h <= 0)
        return reply_error(id, "no wide surface (SW backend? native-wide engaged?)");
    const std::vector<uint8_t> rgb = rgb_of(pixels.data(), size_t(w) * size_t(h));
    if (const char* error = write_picture(path, rgb.data(), w, h)) return reply_error(id, error);
    reply_printf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, echoed(path).c_str(), w, h);
}

void cmd_screenshot_wide_hires(int32_t id, const char* request) {
    DisplayGeometry g{};
    ws_display_metrics(&g);
    if (display_off(g)) return reply_error(id, "display disabled");
    // Defaults to the display's left edge, whereas cmd_wide_full starts from 0.
    const int base_x = json_get_int(request, "base_x", g.display_x);
    std::string path, full;
    path_field(request, "psx_screenshot_wide_hires.png", &path);
    if (!debug_client_path_resolve(path, &full)) return reply_error(id, DEBUG_CLIENT_PATH_ERROR);
    const int scale = scale_now();
    // Counts rows from the top of the surface down to the display's lower edge, because the dump
    // covers the rows above the display too. Negative values are raised to 0 before the unsigned
    // multiplication.
    const uint64_t estimate = uint64_t(scale) * uint64_t(scale) * uint64_t(std::max(0, int(ws_view_width()))) *
                              uint64_t(std::max(0, g.display_y + g.height));
    // At least 67108864 pixels are reserved. Scale 16 with a width of 640 and 512 rows needs
    // 83886080, so the estimate is used; one above 0xFFFFFFF is dropped for the minimum, which
    // keeps the capacity within an int.
    const uint64_t capacity = estimate > 0x4000000 && estimate <= 0xFFFFFFF ? estimate : 0x4000000;
    std::vector<uint32_t> pixels;
    try {
        pixels.assign(size_t(capacity), 0);
    } catch (const std::bad_alloc&) {
        return reply_error(id, "alloc failed");
    }
    int w = 0, h = 0;
    if (renderer_wide_dump_full(pixels.data(), int(capacity), &w, &h, base_x) <= 0 || w <= 0 || h <= 0)
        return reply_error(id, "no wide surface (native-wide not engaged?)");
    const int top = std::max(0, scale * g.display_y);
    int band = scale * g.height;
    // Trims the band at the surface's end: with top 480, band 480 and a surface 900 high, 420 rows
    // remain.
    if (top + band > h) band = h - top;
    // A band starting at or below the surface's end leaves nothing to show and must be refused
    // before top is used as an offset into the pixels.
    if (band <= 0) return reply_error(id, "display band outside the surface");
    const std::vector<uint8_t> rgb = rgb_of(pixels.data() + size_t(top) * size_t(w), size_t(w) * size_t(band));
    if (const char* error = write_picture(path, rgb.data(), w, band)) return reply_error(id, error);
    reply_printf("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id,
                 echoed(path).c_str(), w, band, scale);
}
