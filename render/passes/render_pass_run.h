// The render-pass controller: whether a pass of a kind may run now, and the runners that re-run
// guest work from a checkpoint so that the GPU draws one extra image into a VRAM rectangle, then
// put back everything the re-run changed. Kinds: 0 frame pass, 1 stereo eye, 2 local view.
// Nothing in the system calls the runners; they are the interface for a caller that supplies
// the pass callback.
#pragma once
#include <cstdint>

#include "render/passes/render_pass_diag.h"

struct CpuContext;

struct RenderPassRequest {
    uint32_t size;       // at least 16
    uint32_t position;   // 16.16 fraction of the guest frame (frame passes: 1..65535)
    uint16_t x, y, w, h; // the VRAM rectangle the pass may draw into
};
static_assert(sizeof(RenderPassRequest) == 16);

// Runs the pass's guest work; nonzero when it completed. arg: the position for frame passes, the
// eye for stereo eyes, 0 for local views.
using RenderPassCallback = int32_t (*)(CpuContext* cpu, void* data, uint32_t arg);

// Kind selectors of render_pass_run.
constexpr int32_t PASS_SELECT_FRAME = -1;
constexpr int32_t PASS_SELECT_LOCAL = -2;

// 0 available, 1 backend not ready, 2 backend refuses in its mode, 3 disabled for the session,
// 4 blocked by the run mode, 5 busy, 6 not at a safe point.
int32_t render_pass_availability(int32_t kind);
int32_t render_pass_run(CpuContext* cpu, const RenderPassRequest* request, RenderPassCallback callback, void* data,
                        int32_t selector);
int32_t frame_pass_run(CpuContext* cpu, const RenderPassRequest* request, RenderPassCallback callback, void* data);
int32_t local_view_run(CpuContext* cpu, const RenderPassRequest* request, RenderPassCallback callback, void* data);

// The host frame's fast-forward flag, mirrored here by the frontend (render passes wait while
// fast forward runs).
extern int32_t render_pass_fast_forward;

// At launch: statistics, write-refusal counters, switches and flags cleared, flip-shown 0.
void render_pass_reset();

// 1 from the opening of a local view's watchdog window until its restore.
extern uint8_t render_pass_active_flag;
int32_t render_pass_set_netplay_allowed(int32_t on);
int32_t render_pass_netplay_allowed();

// Tools for a pass callback: each does nothing and returns 0 outside a pass window.
int32_t pass_set_view_offset(int32_t x, int32_t y, int32_t z);
struct PassViewRecord {
    uint32_t size;           // 76
    int32_t rotation[9];     // row-major 3 x 3, 4.12
    int32_t translation[3];
    uint32_t enable, flags;
    int32_t proj_scale_x, proj_scale_y, proj_offset_x, proj_offset_y;   // 16.16
};
static_assert(sizeof(PassViewRecord) == 76);
int32_t pass_set_view(const PassViewRecord* record);
int32_t pass_run_guest_range(CpuContext* cpu, uint32_t start_pc, uint32_t stop_pc);

// The rollback report of a pass that failed its checks (counts a fault, may disable passes).
void render_pass_rollback_report(const char* reason);
// Called by the scheduler when the watchdog budget is used up.
void render_pass_watchdog_fire(uint64_t budget);

// Frame-pass plan bookkeeping: a plan that chose positions sets the new-plan flag and the
// present periods per guest frame the next capture spans.
void render_pass_plan_opened(int32_t frames);
// A stereo pair counts in the plan sequence too (its eyes may reuse each other's backup).
void render_pass_plan_sequence_next();
void render_pass_new_plan_clear();
// A frame-pass plan's counts: wanted candidates, planned positions (none planned of some wanted
// counts a refusal).
void render_pass_plan_note(uint32_t wanted, uint32_t planned);
