// NOT YET BUILT: post-processing presets. Until then no preset is loaded.
#include "render/renderer_setup_seams.h"

void post_shader(const char*) {}
