// The GL side's answers to the GPU (runtime/gpu/renderer_hooks.h): readiness (the pipeline is up
// and neither HD-texture mode nor the CPU-authoritative dual mode keeps GL from owning VRAM) and
// native-wide drawing (a wide surface is current); the answers a test may turn on are the GPU's
// (gl_seam, runtime/gpu/renderer_hooks.h).
#pragma once

#include "runtime/gpu/renderer_hooks.h"

int gl_backend_ready();
int gl_native_wide_active();
