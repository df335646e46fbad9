/*
 * Gives each test a known rasterizer state over one static VRAM image. Resetting comes first, then
 * clearing and binding the image, and finally the scale; random filling must follow this, since
 * set-up zeroes the image.
 */
#include "soft_setup.h"

#include <cstddef>
#include <vector>

#include "runtime/devices/irq.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/vram_dirty.h"
#include "soft_reference.h"

namespace {
std::vector<uint16_t> test_vram(1024 * 512);
}

uint16_t* soft_test_vram() { return test_vram.data(); }

void soft_test_begin(int scale) {
    soft_raster_reset();
    gpu_vram_dirty_reset();
    std::fill(test_vram.begin(), test_vram.end(), uint16_t(0));
    soft_init(test_vram.data());
    soft_set_scale(scale);
}

// Reads through soft_state, so it needs a bound image and follows whichever one is bound;
// coordinates aren't checked.
uint16_t vram_px(int x, int y) { return soft_state.vram[y * 1024 + x]; }

uint16_t shadow_px(int x, int y) { return soft_state.shadow[std::size_t(y) * soft_state.shadow_width + x]; }

void fill_vram_random(uint64_t seed) {
    RefRandom r{seed};
    for (uint16_t& p : test_vram) p = uint16_t(r.next());
}

void soft_gpu_power_on() {
    soft_raster_reset();
    renderer_backend_reset();
    gpu_state_power_on();
    gpu_vram_dirty_reset();
    gpu_ports_reset();
    gpu_vblank_reset();
    irq_reset();
    g_render_ops = &soft_backend_ops;
    g_render_type = 0;
    gpu_reset(1);
}
