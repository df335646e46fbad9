// NOT YET BUILT: render passes are absent, so no pass ever needs to refuse a device read; the
// guard lets every read through until the render passes replace this body.
#include "render/render_pass_guard.h"

int32_t render_pass_device_guard(uint32_t, uint32_t) { return 1; }
