/*
 * Marks a moment for diagnosis: it saves the wide display as a PNG, then freezes the display ring,
 * the present-image ring and the GPU timeline. capture_mark takes the picture before it freezes
 * anything and then ignores further marks until a release or a reset. The file-local mark record
 * carries that state between calls. capture_wide_png does not touch the record and can be called
 * by itself.
 */
#include "diagnostics/capture_mark.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "diagnostics/frame_history.h"
#include "render/gl/gl_coherence.h"
#include "render/gl/gl_seams.h"
#include "render/png_writer.h"
#include "runtime/core/host_frame.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_gpu.h"
#include "runtime/trace/gpu_timeline.h"
#include "runtime/trace/present_image_ring.h"

namespace {

CaptureMarkState mark{};

// capture_mark sets the same four switches itself, with gl_sync among them, so a new switch has to
// be added in both places.
void set_paused(bool on) {
    display_ring_set_frozen(on);
    gpu_noop_hook(on ? 1 : 0);
    present_image_ring_set_paused(on);
    gpu_timeline_set_paused(on);
}

}  // namespace

// Returns nullptr on success, otherwise a string literal with the reason, which the caller must
// not free. The output sizes are written only on success.
const char* capture_wide_png(const char* path, int* out_width, int* out_height) {
    sync_cpu();
    if (!renderer_has_wide_display()) return "active backend has no wide compositor";
    const int32_t extra = ws_nw_extra();
    if (extra < 1) return "native-wide not engaged (extra=0; need a wide game frame)";
    DisplayGeometry g{};
    ws_display_metrics(&g);
    if (g.disabled || g.width <= 0 || g.height <= 0) return "display disabled";

    int scale = renderer_get_scale();
    if (scale < 1) scale = 1;
    const int32_t viewport_width = ws_local_viewport_wide_width();
    // A local viewport brings its own width and left edge; otherwise the display is widened by
    // extra. With width 320, extra 106 and scale 2 the picture is 852 pixels wide. source_x below
    // has to follow the same choice.
    const int64_t width = int64_t(scale) * (viewport_width >= 1 ? viewport_width : g.width + extra);
    const int64_t height = int64_t(scale) * g.height;
    const int source_x = viewport_width >= 1 ? ws_local_viewport_left() : g.display_x;
    // The cap of 2^28 pixels also keeps width * 4, the row pitch, within int.
    if (width <= 0 || height <= 0 || width * height > (int64_t(1) << 28)) return "alloc failed";

    // The trailing parentheses zero the buffer, so pixels the renderer leaves alone come out
    // black.
    std::unique_ptr<uint32_t[]> pixels(new (std::nothrow) uint32_t[size_t(width * height)]());
    if (!pixels) return "alloc failed";
    if (renderer_render_wide_display(pixels.get(), int(width * 4), source_x, g.display_y, g.height) <= 0)
        return "no wide surface for displayed buffer";
    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[size_t(width * height * 3)]);
    if (!rgb) return "alloc failed";
    for (int64_t i = 0; i < width * height; ++i) {
        const uint32_t p = pixels[size_t(i)];
        // Red sits in bits 16 to 23 and the top byte is dropped: 0x00123456 becomes 12, 34, 56 in
        // hex.
        rgb[size_t(i * 3)] = uint8_t(p >> 16);
        rgb[size_t(i * 3 + 1)] = uint8_t(p >> 8);
        rgb[size_t(i * 3 + 2)] = uint8_t(p);
    }
    // Opened only once the picture is ready, so an earlier failure leaves an existing file
    // untouched.
    std::FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) return "cannot open file";
    const int ok = png_write_rgb(f, rgb.get(), int(width), int(height));
    // Closed even when encoding failed; a failed close counts as an error because buffered data
    // may not have been written.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) return "png encode failed";
    if (out_width) *out_width = int(width);
    if (out_height) *out_height = int(height);
    return nullptr;
}

void capture_mark() {
    if (mark.frozen) return;
    mark.mark_frame = cur_frame;
    mark.mark_count += 1;
    std::snprintf(mark.path, sizeof mark.path, "capture_mark_%llu_wide.png",
                  static_cast<unsigned long long>(mark.mark_frame));
    // A failed picture only clears saved; the freeze below still happens.
    mark.saved = capture_wide_png(mark.path, nullptr, nullptr) == nullptr;
    mark.frozen = true;
    display_ring_set_frozen(true);
    gpu_noop_hook(1);
    gl_sync("capture_mark");
    present_image_ring_set_paused(1);
    gpu_timeline_set_paused(1);
}

void capture_mark_release() {
    // The frame, count and path stay readable after a release; a reset clears them too.
    mark.frozen = false;
    set_paused(false);
}

const CaptureMarkState& capture_mark_state() { return mark; }

void capture_mark_reset() {
    mark = CaptureMarkState{};
    set_paused(false);
}
