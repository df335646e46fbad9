// NOT YET BUILT: dynamic resolution and frame interpolation. Until then the scale stays fixed
// and interpolation stays off.
#include "render/renderer_setup_seams.h"

void set_dynamic_resolution(bool, bool) {}
void set_interpolation(bool, double, double, double, int) {}
