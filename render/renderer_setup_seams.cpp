// NOT YET BUILT: post-processing presets and frame interpolation. Until then no preset is
// loaded and interpolation stays off.
#include "render/renderer_setup_seams.h"

void post_shader(const char*) {}
void set_interpolation(bool, double, double, double, int) {}
