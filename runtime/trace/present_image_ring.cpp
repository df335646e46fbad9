/*
 * Turns presented images into RGB565 thumbnails in a ring over one block of pixel memory. Both
 * push functions first ask present_image_ring_ensure, which allocates the block when it is first
 * needed, then take the next slot and write the pixels packed at the thumbnail's own width. The
 * fetch functions search the slots by frame or sequence and widen the pixels into a new buffer.
 * The state has no lock of its own, so callers must keep pushes and fetches from overlapping.
 */
#include "runtime/trace/present_image_ring.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/env.h"

namespace {

// Each slot has room for the widest thumbnail; a narrower one uses only the front of it.
constexpr size_t SLOT_PIXELS = size_t(PRESENT_IMAGE_MAX_WIDTH) * PRESENT_IMAGE_HEIGHT;

struct PresentImageSlot {
    uint32_t frame;
    uint32_t sequence;   // 1-based push number
    uint16_t width;
    uint8_t valid;
    uint16_t* pixels;
};

struct RingState {
    PresentImageSlot slots[PRESENT_IMAGE_RING_SLOTS];
    int cursor;
    uint32_t sequence;
    bool paused;
    bool unread;          // no debug server: no client can fetch a thumbnail
    bool failed;          // the allocation failed: off for the rest of the run
    uint16_t* memory;     // 600 x 720 x 120 RGB565, zero-filled, never freed
} ring{};

EnvSwitch ring_switch{"PSX_PRESENT_IMAGE_RING", EnvRule::DefaultOn};

// Keeps the top 5, 6 and 5 bits of each channel: (8, 4, 8) gives 0x0821.
uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }

// The next slot, filled in except for its pixels.
PresentImageSlot& take_slot(uint32_t frame, int width) {
    PresentImageSlot& s = ring.slots[ring.cursor];
    ring.cursor = (ring.cursor + 1) % PRESENT_IMAGE_RING_SLOTS;
    s.frame = frame;
    s.sequence = ++ring.sequence;
    s.width = uint16_t(width);
    s.valid = 1;
    return s;
}

uint8_t* to_rgb(const PresentImageSlot& s, int* width, int* height) {
    const size_t n = size_t(s.width) * PRESENT_IMAGE_HEIGHT;
    // A failed allocation gives null instead of an exception, which the fetch functions report as
    // 0.
    uint8_t* out = new (std::nothrow) uint8_t[n * 3];
    if (!out) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = s.pixels[i];
        // The shifts move each field to the top of its byte and the masks remove its neighbours.
        // The lost low bits stay zero, so white comes back as 248, 252, 248.
        out[i * 3] = uint8_t((p >> 8) & 0xF8);
        out[i * 3 + 1] = uint8_t((p >> 3) & 0xFC);
        out[i * 3 + 2] = uint8_t((p << 3) & 0xF8);
    }
    *width = s.width;
    *height = PRESENT_IMAGE_HEIGHT;
    return out;
}

}  // namespace

int present_image_ring_ensure() {
    if (ring.paused || ring.unread || ring.failed || !env_switch(ring_switch)) return 0;
    if (!ring.memory) {
        ring.memory = static_cast<uint16_t*>(std::calloc(SLOT_PIXELS * PRESENT_IMAGE_RING_SLOTS, sizeof(uint16_t)));
        if (!ring.memory) {
            ring.failed = true;
            return 0;
        }
        for (int i = 0; i < PRESENT_IMAGE_RING_SLOTS; ++i) ring.slots[i].pixels = ring.memory + SLOT_PIXELS * size_t(i);
    }
    return 1;
}

int present_image_thumb_width(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    // Half the height is added to round to the nearest column: 640 x 480 gives (76,800 + 240) /
    // 480 = 160. The 64-bit product cannot overflow.
    const int64_t scaled = int64_t(width) * PRESENT_IMAGE_HEIGHT + height / 2;
    // A very tall image still gets one column: 1 x 1000 gives 620, less than the height.
    if (scaled < height) return 1;
    const int64_t w = scaled / height;
    return w > PRESENT_IMAGE_MAX_WIDTH ? PRESENT_IMAGE_MAX_WIDTH : int(w);
}

void present_image_ring_push_rgba(uint32_t frame, const uint8_t* pixels, int width, int stride_bytes, int flip) {
    // Refusals come before take_slot, so a refused image uses up neither a slot nor a sequence
    // number.
    if (!pixels || width < 1 || width > PRESENT_IMAGE_MAX_WIDTH || !present_image_ring_ensure()) return;
    PresentImageSlot& s = take_slot(frame, width);
    for (int y = 0; y < PRESENT_IMAGE_HEIGHT; ++y) {
        // With flip, output row 0 is read from source row 119. The offset is signed, so a negative
        // stride steps backwards.
        const uint8_t* src = pixels + ptrdiff_t(flip ? PRESENT_IMAGE_HEIGHT - 1 - y : y) * stride_bytes;
        uint16_t* dst = s.pixels + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) dst[x] = rgb565(src[x * 4], src[x * 4 + 1], src[x * 4 + 2]);
    }
}

void present_image_ring_push_bgra_scaled(uint32_t frame, const uint32_t* pixels, int width, int height,
                                         int stride_pixels) {
    if (!pixels || width <= 0 || height <= 0 || !present_image_ring_ensure()) return;
    const int w = present_image_thumb_width(width, height);
    PresentImageSlot& s = take_slot(frame, w);
    // The column box of every output column, decided once per image.
    int x0[PRESENT_IMAGE_MAX_WIDTH], x1[PRESENT_IMAGE_MAX_WIDTH];
    for (int j = 0; j < w; ++j) {
        const int a = int(int64_t(width) * j / w);
        // Neighbouring boxes meet without gaps when shrinking. When enlarging, a box could be
        // empty and is widened to one pixel: a 100 x 60 image becomes 200 columns, and column 0
        // goes from [0, 0) to [0, 1).
        int b = int(int64_t(width) * (j + 1) / w);
        if (b < a + 1) b = a + 1;
        x0[j] = a;
        x1[j] = b > width ? width : b;
    }
    // Totals for a whole output row are held at once, so the source is read row by row instead of
    // box by box.
    uint32_t sum[PRESENT_IMAGE_MAX_WIDTH][3];
    for (int i = 0; i < PRESENT_IMAGE_HEIGHT; ++i) {
        const int y0 = int(int64_t(height) * i / PRESENT_IMAGE_HEIGHT);
        int y1 = int(int64_t(height) * (i + 1) / PRESENT_IMAGE_HEIGHT);
        // The same rule for rows: at height 60, output rows 0 and 1 both read source row 0.
        if (y1 < y0 + 1) y1 = y0 + 1;
        if (y1 > height) y1 = height;
        std::memset(sum, 0, sizeof(uint32_t) * 3 * size_t(w));
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = reinterpret_cast<const uint8_t*>(pixels + ptrdiff_t(y) * stride_pixels);
            for (int j = 0; j < w; ++j) {
                uint32_t r = 0, g = 0, b = 0;
                for (int x = x0[j]; x < x1[j]; ++x) {
                    b += row[x * 4];
                    g += row[x * 4 + 1];
                    r += row[x * 4 + 2];
                }
                sum[j][0] += r;
                sum[j][1] += g;
                sum[j][2] += b;
            }
        }
        uint16_t* dst = s.pixels + size_t(i) * size_t(w);
        for (int j = 0; j < w; ++j) {
            // The number of source pixels in the box, which turns the sums into averages.
            int64_t n = int64_t(y1 - y0) * (x1[j] - x0[j]);
            if (n <= 0) n = 1;
            dst[j] = rgb565(uint32_t(sum[j][0] / n), uint32_t(sum[j][1] / n), uint32_t(sum[j][2] / n));
        }
    }
}

void present_image_ring_set_paused(int flag) { ring.paused = flag != 0; }
int present_image_ring_paused() { return ring.paused ? 1 : 0; }
void present_image_ring_set_unread(int flag) { ring.unread = flag != 0; }

void present_image_ring_frame_range(uint32_t* oldest, uint32_t* newest, int* count) {
    uint32_t lo = 0, hi = 0;
    int n = 0;
    // Scans every slot because the tags come from the caller and need not rise with the cursor.
    for (const PresentImageSlot& s : ring.slots) {
        if (!s.valid) continue;
        if (n == 0 || s.frame < lo) lo = s.frame;
        if (n == 0 || s.frame > hi) hi = s.frame;
        ++n;
    }
    if (oldest) *oldest = lo;
    if (newest) *newest = hi;
    if (count) *count = n;
}

void present_image_ring_sequence_range(uint32_t* oldest, uint32_t* newest) {
    uint32_t lo = 0, hi = 0;
    bool any = false;
    for (const PresentImageSlot& s : ring.slots) {
        if (!s.valid) continue;
        if (!any || s.sequence < lo) lo = s.sequence;
        if (!any || s.sequence > hi) hi = s.sequence;
        any = true;
    }
    if (oldest) *oldest = lo;
    if (newest) *newest = hi;
}

int present_image_ring_fetch(uint32_t frame, uint8_t** rgb, int* width, int* height) {
    if (!ring.memory || !rgb || !width || !height) return 0;
    for (const PresentImageSlot& s : ring.slots) {
        if (!s.valid || s.frame != frame) continue;
        *rgb = to_rgb(s, width, height);
        return *rgb ? 1 : 0;
    }
    return 0;
}

// Sequence numbers rise with each push, so this can tell apart two images that share a frame tag.
// The frame is written only on success.
int present_image_ring_fetch_by_sequence(uint32_t sequence, uint8_t** rgb, int* width, int* height, uint32_t* frame) {
    if (!ring.memory || !rgb || !width || !height) return 0;
    for (const PresentImageSlot& s : ring.slots) {
        if (!s.valid || s.sequence != sequence) continue;
        *rgb = to_rgb(s, width, height);
        if (*rgb && frame) *frame = s.frame;
        return *rgb ? 1 : 0;
    }
    return 0;
}

void present_image_ring_reset() {
    // The block is carried over the clear so that it is neither lost nor allocated again. The slot
    // pointers must be rebuilt here, since present_image_ring_ensure sets them only when it
    // allocates.
    uint16_t* memory = ring.memory;
    ring = RingState{};
    ring.memory = memory;
    if (memory)
        for (int i = 0; i < PRESENT_IMAGE_RING_SLOTS; ++i) ring.slots[i].pixels = memory + SLOT_PIXELS * size_t(i);
    env_switch_forget(ring_switch);
}
