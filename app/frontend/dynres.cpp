/*
 * Connects both governors to the settings, the performance counter and the OpenGL rescale.
 * setup_dynamic_resolution clears all state, works out the level range and hands it to
 * dynres_start; from then on dynres_apply_level carries a chosen level out, times it and leaves
 * the step for dynres_take_step. Host-side state sits in dh, while the governors keep the level
 * and its limits.
 */
#include "app/frontend/dynres.h"

#include <cstdlib>

#include "app/frontend/host_frame.h"
#include "app/frontend/resolution.h"
#include "app/startup/runtime_settings.h"
#include "platform/clock.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_dynres.h"

namespace {

struct DynresHost {
    bool enabled;
    std::FILE* trace;
    double trace_start_s;
    double switch_total_s;
    DynresStep step;
    bool step_flag;
    double last_interval_ms;
};
DynresHost dh{};

bool requested() {
    const RuntimeSettings& s = runtime_settings;
    // A negative request leaves the choice to the setting; 1 means on, and 0 or anything above 1
    // means off.
    return s.dynres_request >= 0 ? s.dynres_request == 1 : s.dynamic_resolution;
}

// The lowest level: the minimum resolution's lines over the title's reference lines.
int floor_level(int ceiling) {
    const RuntimeSettings& s = runtime_settings;
    int32_t target = s.env_dynres_min != 0 ? s.env_dynres_min : s.dynamic_resolution_min;
    // -1 means no fixed minimum: the internal resolution target is used if there is one, else the
    // display height.
    if (target == -1 && internal_resolution_target() != 0) target = internal_resolution_target();
    if (target == -1) target = display_height_pixels(nullptr);
    if (target < 2) return 1;
    const int32_t ref = s.resolution_reference_lines < 1 ? 240 : s.resolution_reference_lines;
    // Rounds up so that the level covers the lines asked for: 1080 over 240 gives 1319 / 240 = 5,
    // and 5 x 240 = 1200. A ceiling of 4 would cut that to 4, leaving no range to move in.
    const int32_t floor = (target + ref - 1) / ref;
    return floor < 1 ? 1 : floor > ceiling ? ceiling : floor;
}

void close_trace() {
    if (dh.trace) std::fclose(dh.trace);
    dh.trace = nullptr;
}

}  // namespace

bool dynres_enabled() { return dh.enabled; }

double dynres_now_s() { return double(perf_counter()) / double(perf_frequency()); }

void setup_dynamic_resolution() {
    // Must come before dh is cleared, which would lose the pointer to the open file.
    close_trace();
    dh = DynresHost{};
    dynres_gov = DynresGovernor{};
    rt_dynres_gov = RtDynresGovernor{};
    host_frame_accounting_reset();
    if (!gl_context_exists()) return;
    const int ceiling = dynres_max_scale();
    if (ceiling <= 1) {
        if (requested())
            std::printf("tanvelisk: dynamic resolution off: the internal scale is fixed here (1x, the "
                        "high-resolution window, or dual raster)\n");
        return;
    }
    const int floor = floor_level(ceiling);
    dynres_start(floor, ceiling);
    const char* trace = std::getenv("PSX_DYNRES_TRACE");
    if (trace && *trace) {
        dh.trace = std::fopen(trace, "w");
        if (dh.trace) std::fputs("t_s,level,load,late,vblank_hz,decision\n", dh.trace);
        dh.trace_start_s = dynres_now_s();
    }
    const int ref = runtime_settings.resolution_reference_lines < 1 ? 240 : runtime_settings.resolution_reference_lines;
    std::printf("tanvelisk: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                dynres_gov.floor < dynres_gov.ceiling ? "on" : "inert (floor = ceiling)", dynres_gov.floor, dynres_gov.ceiling,
                dynres_gov.floor * ref, dynres_gov.ceiling * ref);
    std::fflush(stdout);
}

void dynres_start(int floor, int ceiling) {
    dynres_governor_init(&dynres_gov, nullptr, floor, ceiling, ceiling);
    rt_dynres_init(&rt_dynres_gov, nullptr, floor, ceiling, ceiling);
    dh.enabled = dynres_gov.floor < dynres_gov.ceiling;
    int32_t force = 0;
    if (env_int_override("PSX_DYNRES_FORCE", &force) && force > 0) {
        dh.enabled = true;
        dynres_force_legacy(&dynres_gov, force);
        // Goes straight to the renderer, so a forced level is not timed or recorded as a step the
        // way dynres_apply_level does it.
        dynres_request_scale(dynres_force(&rt_dynres_gov, force));
    }
}

void dynres_apply_level(int level) {
    if (level < 1) return;
    RenderScaleState st{};
    dynres_scale_state(&st);
    if (uint32_t(level) == st.scale) return;
    const uint64_t t0 = perf_counter();
    const int ok = dynres_request_scale(level);
    const uint64_t ticks = perf_counter() - t0;
    // A refused rescale leaves the cost, the totals and the last step untouched.
    if (!ok) return;
    const double seconds = double(ticks) / double(perf_frequency());
    // dynres_gov wants this much idle time in a frame before it steps up.
    dynres_cost_smooth(&dynres_gov, seconds);
    dh.switch_total_s += seconds;
    host_frame_level_switch_ticks += ticks;
    dh.step = DynresStep{int32_t(st.scale), level, seconds * 1000.0};
    // One slot: a second step before dynres_take_step replaces the first.
    dh.step_flag = true;
}

double dynres_long_frame_factor() { return dynres_gov.p.late_factor; }

bool dynres_take_step(DynresStep* out) {
    if (!dh.step_flag) return false;
    dh.step_flag = false;
    *out = dh.step;
    return true;
}

std::FILE* dynres_trace_file() { return dh.trace; }
double dynres_trace_start_s() { return dh.trace_start_s; }
double dynres_switch_total_s() { return dh.switch_total_s; }
double dynres_last_interval_ms() { return dh.last_interval_ms; }
void dynres_set_last_interval_ms(double ms) { dh.last_interval_ms = ms; }

void dynres_reset() {
    close_trace();
    dh = DynresHost{};
    dynres_gov = DynresGovernor{};
    rt_dynres_gov = RtDynresGovernor{};
}
