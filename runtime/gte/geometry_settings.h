// The precision options start-up decides once: environment switches, a mod's request and the
// title's and player's settings, applied to the precision engine, the geometry-correction cache
// and the GPU's perspective-texturing switch.
#pragma once
#include <cstdint>

struct PrecisionRequest {
    int32_t geometry_correction, perspective_texturing, cpu_mode;
    float tolerance;
    int32_t position_fallback, has_tolerance, has_position_fallback, preserve_projection;
    int32_t game_requests_off;   // non-zero: the first three requests do not count
    int32_t culling_off;         // non-zero: culling stays off
};

struct PrecisionDecision {
    int32_t geometry_correction, perspective_texturing, cpu_mode, culling;
};

// What diagnostics see of the decision's inputs.
struct PrecisionDiagnostics {
    int32_t request_geometry, request_perspective, request_cpu_mode;   // 0/1
    int32_t env_geometry, env_perspective, env_cpu_mode, env_culling;  // -1 unset, 0 off, 1 on
    int32_t mod_pending, mod_cpu_mode, mod_culling;
};

void geometry_settings_apply(PrecisionDecision* decision, const PrecisionRequest& request,
                             PrecisionDiagnostics* diagnostics);
