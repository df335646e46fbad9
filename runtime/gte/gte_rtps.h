// The GTE perspective transform (RTPS/RTPT) with its additions: field of view, the render-pass
// view, the widescreen squash and dome, and the precise outputs of the precision engine.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/gte/gte_regs.h"

// Render-pass view: a camera-space rotation and offset placed before the projection, and an
// optional pass projection. 4.12 fixed point for the matrix.
struct GtePassView {
    int32_t enable;
    int32_t m11, m12, m13, m21, m22, m23, m31, m32, m33;
    int32_t off_x, off_y, off_z;
    int32_t proj_enable;
    int32_t proj_div;
    int32_t proj_sx, proj_sy;
    int32_t proj_bx, proj_by;
};
static_assert(sizeof(GtePassView) == 76);

struct GteDomeProbeEntry {
    uint32_t ra;
    uint32_t n;
    int32_t max_sz;
};

constexpr int GTE_DOME_SITES_MAX = 32;
constexpr int GTE_DOME_PROBE_ENTRIES = 48;

// Widescreen perspective settings the transform reads; the widescreen setters write them.
struct GtePerspective {
    uint32_t squash_num, squash_den;     // X squash, e.g. 3:4 for a 16:9 display
    bool dome_on;
    uint32_t dome_num, dome_den;         // ratio for far geometry
    uint32_t dome_sites[GTE_DOME_SITES_MAX];  // call addresses, 29 bits
    uint32_t dome_site_count;
    int32_t far_threshold;               // SZ3 from which geometry counts as far
    bool far_gate;
    int32_t sz_min, sz_max;              // far statistics
    uint32_t sz_n, sz_far;
    bool probe_on;
    int32_t probe_min_sz;
    GteDomeProbeEntry probe[GTE_DOME_PROBE_ENTRIES];
};

extern GtePerspective g_gte_perspective;

// One vertex (0..2) of RTPS/RTPT on the working registers; last = 1 for RTPS and the third
// vertex of RTPT (only it writes MAC0/IR0). site = the guest return address AND 0x1FFFFFFF.
void gte_rtps(GteRegs& r, int vertex, bool last, uint32_t command, uint32_t site);

// Field-of-view ratio applied to H; non-positive terms store 1:1. Returns 1.
int gte_set_fov_ratio(int32_t num, int32_t den);
// H after the field-of-view ratio (H = low 16 bits of the H register), with the netplay rule.
uint32_t gte_fov_distance(uint32_t h);

void gte_pass_view_save(GtePassView* out);
void gte_pass_view_load(const GtePassView* view);
void gte_pass_offset_get(int32_t* x, int32_t* y, int32_t* z);
void gte_pass_offset_set(int32_t x, int32_t y, int32_t z);

// Diagnostics sources of the GTE debug commands: nothing to report.
int gte_ring_total_stub();
int gte_latch_total_stub();
int gte_intpl_total_stub();
int gte_ring_format_stub(char* buffer, size_t capacity, ...);
int gte_latch_format_stub(char* buffer, size_t capacity, ...);
int gte_intpl_format_stub(char* buffer, size_t capacity, ...);
int gte_frame_stats_stub(char* buffer, size_t capacity, ...);

// Fresh-process state of the ratios, the pass view and the perspective settings.
void gte_perspective_reset();
