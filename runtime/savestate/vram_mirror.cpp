/*
 * Keeps a static copy of VRAM current, by dirty lines when tracking allows it and by a full copy
 * otherwise. A refresh prefers the GPU's own image and reads through the renderer when there is
 * none. The valid flag says whether the copy can serve as a base for an incremental update, and
 * clearing the dirty lines after a copy ties the two together.
 */
#include "runtime/savestate/vram_mirror.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/vram_dirty.h"

namespace {

constexpr uint32_t LINES = 512;
constexpr uint32_t LINE_BYTES = 2048;

uint16_t mirror[VRAM_BYTES / 2];
bool valid = false;
uint32_t dirty_rows = LINES;
bool incremental = false;

void read_all_through_renderer(uint16_t* dst) { renderer_vram_transfer_out(0, 0, 1024, 512, dst); }

void mark_full() {
    valid = true;
    dirty_rows = LINES;
    incremental = false;
}

// The diagnostic cross-check: the mirror must equal VRAM read back from the renderer.
void verify_against_renderer() {
    uint16_t* fresh = static_cast<uint16_t*>(std::malloc(VRAM_BYTES));
    if (fresh == nullptr) return;
    read_all_through_renderer(fresh);
    if (std::memcmp(fresh, mirror, VRAM_BYTES) != 0) {
        std::fprintf(stderr, "tanvelisk: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d \xE2\x80\x94 forcing full mirror\n",
                     dirty_rows, incremental ? 1 : 0);
        std::fflush(stderr);
        // Adopts the renderer's pixels, so the snapshot being taken uses them, and reports the
        // refresh as a full one.
        std::memcpy(mirror, fresh, VRAM_BYTES);
        incremental = false;
        dirty_rows = LINES;
    }
    std::free(fresh);
}

}  // namespace

const uint8_t* vram_mirror_data() { return reinterpret_cast<const uint8_t*>(mirror); }

void vram_mirror_refresh() {
    const uint16_t* src = gpu_vram_image();
    if (!gpu_vram_dirty_tracking_on()) {
        if (src != nullptr) std::memcpy(mirror, src, VRAM_BYTES);
        else read_all_through_renderer(mirror);
        mark_full();
        return;
    }
    const uint32_t rows = gpu_vram_dirty_count();
    dirty_rows = rows;
    if (src == nullptr) {
        read_all_through_renderer(mirror);
        mark_full();
        gpu_vram_dirty_clear();
        return;
    }
    // Copying dirty lines is correct only on top of a valid mirror; after a reset everything is
    // copied, whatever the dirty count.
    incremental = rows < LINES && valid;
    if (incremental) {
        if (rows > 0) {
            const uint64_t* bits = gpu_vram_dirty_bitmap();
            for (uint32_t i = 0; i < LINES; ++i) {
                if ((bits[i / 64] >> (i % 64)) & 1)
                    std::memcpy(mirror + i * (LINE_BYTES / 2), src + i * (LINE_BYTES / 2), LINE_BYTES);
            }
        }
    } else {
        std::memcpy(mirror, src, VRAM_BYTES);
        valid = true;
    }
    if (gpu_vram_dirty_verify_enabled()) verify_against_renderer();
    // Cleared last, once the mirror holds those lines; clearing earlier would lose them for this
    // refresh.
    gpu_vram_dirty_clear();
}

void vram_mirror_reset() {
    valid = false;
    dirty_rows = LINES;
    incremental = false;
}

uint32_t vram_mirror_dirty_rows() { return dirty_rows; }
int vram_mirror_incremental() { return incremental ? 1 : 0; }

void vram_mirror_note_full_read() {
    dirty_rows = LINES;
    incremental = false;
}

void vram_mirror_after_load(const uint8_t* vram) {
    if (gpu_vram_dirty_tracking_on()) {
        std::memcpy(mirror, vram, VRAM_BYTES);
        valid = true;
        gpu_vram_dirty_clear();
    } else {
        // Forces a full copy on the first tracked refresh after this load.
        valid = false;
    }
}
