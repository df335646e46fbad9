/*
 * Keeps g_render_ops and g_render_type in step, the table of operations in use and the number it
 * goes by. A request whose table is null ends in the software backend.
 */
#include "render/backend_select.h"

#include <cstdio>

#include "render/gl/gl_backend.h"
#include "runtime/gpu/soft_raster_state.h"

namespace {

void activate_software() {
    g_render_ops = &soft_backend_ops;
    g_render_type = 0;
}

}  // namespace

const RenderBackendOps* vk_backend_ops() { return nullptr; }

void renderer_select(int type) {
    if (type != 1 && type != 2) {
        activate_software();
        return;
    }
    const RenderBackendOps* ops = type == 1 ? gl_backend_ops() : vk_backend_ops();
    const char* name = type == 1 ? "opengl" : "vulkan";
    if (ops == nullptr) {
        std::printf("tanvelisk: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n", name);
        activate_software();
        return;
    }
    g_render_ops = ops;
    g_render_type = type;
    std::printf("tanvelisk: renderer = %s (%s)\n", name, ops->name);
}

void renderer_refresh_gl_ops() {
    if (g_render_type != 1) return;
    // A null answer keeps the table already in use.
    if (const RenderBackendOps* ops = gl_backend_ops()) g_render_ops = ops;
}

// Kind 1 without check mask gives 4, and override_applies 0 adds bit 32: 0x100000004. A negative
// kind ignores the other two arguments.
uint64_t gl_sample_mode_pack(int kind, int check_mask, int override_applies) {
    if (kind < 0) return 0xFFFFFFFFull;
    const uint32_t low = (check_mask || kind == 2) ? uint32_t(kind) : 4u;
    return uint64_t(low) | (override_applies ? 0ull : 1ull << 32);
}

const char* gl_textured_batching_name() { return "LLE"; }
