// Not built yet: the renderer settings operations (swap interval, post-processing, bloom,
// dynamic resolution), frame interpolation and the replacement-texture sessions. Until then the
// settings are not kept, interpolation stays off and no texture pack opens.
#include "render/renderer_setup_seams.h"

#include <cstdio>

void set_swap_interval(int) {}
void post_aa(int) {}
void set_bloom(float) {}
void post_shader(const char*) {}
void set_dynamic_resolution(bool, bool) {}
void set_interpolation(bool, double, double, double, int) {}
bool texpack_open_session(const char*, bool, bool, char* error, size_t error_size) {
    if (error_size > 0) std::snprintf(error, error_size, "%s", "texture packs are not available in this build");
    return false;
}
void hd_diag() {}
