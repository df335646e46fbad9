// NOT YET BUILT: the streamed 2D background check; its layout setter only reports its call.
// Every other start-up setter of widescreen_setup.h lives with the engine part it configures
// (widescreen_engine.cpp, widescreen_sites.cpp, widescreen_cull.cpp).
#include "runtime/gte/widescreen_setup.h"

#include "runtime/core/seam_log.h"

void ws_set_bg2d_layout(const WsBg2dLayout&) { seam_note("ws_set_bg2d_layout"); }
