// NOT YET BUILT: post-processing presets, dynamic resolution and frame interpolation. Until
// then no preset is loaded, the scale stays fixed and interpolation stays off.
#include "render/renderer_setup_seams.h"

void post_shader(const char*) {}
void set_dynamic_resolution(bool, bool) {}
void set_interpolation(bool, double, double, double, int) {}
