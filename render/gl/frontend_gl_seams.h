// What frame presentation, the reports and the state-load resync ask of the OpenGL renderer's
// settings, diagnostics and CPU/GL VRAM coherence operations.
#pragma once
#include <cstdint>

#include "render/gl/gl_coherence.h"   // flush_cpu_uploads, sync_cpu, restage, invalidate, dirty tiles
#include "render/gl/gl_diag.h"        // present_probe_reset, present_probe_take
#include "render/gl/renderer_options.h"   // set_fmv_filter, present_d24

// Render-thread totals in ns: producer waits (back-pressure, ring full, acquire) and busy time.
void render_thread_totals(uint64_t* producer_wait_ns, uint64_t* busy_ns);
