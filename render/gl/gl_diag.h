// The OpenGL renderer's diagnostics: the coherence event ring (every reconciliation of the CPU
// and GL copies of VRAM), the counters the drawing paths keep, and the named queries that copy
// them out. Each query first syncs with the render thread under its own name, so its answer
// covers all work submitted so far. The debug commands turn the copies into text.
#pragma once
#include <cstdint>

// One VRAM reconciliation step.
enum CoherenceKind : uint8_t {
    COH_FLUSH = 1,     // CPU write rectangles pushed to GL
    COH_FILL,          // a VRAM fill
    COH_COPY_SRC,      // the source of a VRAM-to-VRAM copy
    COH_COPY,          // its destination
    COH_DRAW,          // the bounds of drawn primitives
    COH_PACK,          // the 16-bit texture brought up to date
    COH_ENSURE,        // GPU-drawn pixels read back into the CPU image
    COH_PRESENT,       // a present read the surface
    COH_UPLOAD,        // a CPU-to-VRAM upload received
    COH_PEEK,          // fbo_peek
    COH_DIFF,          // vram_diff
};

struct CoherenceEvent {
    uint32_t frame;    // low 32 bits of the host frame counter
    uint8_t kind;      // CoherenceKind
    int16_t x0, y0, x1, y1;   // inclusive VRAM rectangle
};

constexpr uint64_t COH_RING_SIZE = 65536;

// Written on the thread holding the GL context.
void coherence_event(int kind, int x0, int y0, int x1, int y1);
const char* coh_kind_name(int kind);   // "flush" .. "diff", "?" for anything else

uint64_t coh_total();
int coh_get(uint64_t index, CoherenceEvent* out);   // 1 when the record is still in the ring

// Counters kept by parts of the renderer that have no record of their own.
struct GlDiagCounters {
    uint64_t textured_draws;          // textured batch flushes drawn
    uint64_t precise_reprojections;   // projected primitives re-projected and submitted
    uint64_t wide_triangle_recoveries;   // oversize triangles noted while a wide surface was current
    uint64_t post_aa_runs, bloom_runs, reused_passes;   // post-processing runs
};
extern GlDiagCounters gl_diag;
void batch_diag_textured_draw();

// Queries.
void pgxp_depth_clear_reasons(uint64_t out[5]);
void pgxp_render_stats(uint64_t* triangles, uint64_t* clears, uint64_t* reprojections);
uint64_t batch_diag(uint64_t out[9]);   // textured draws, then the eight break counters
// table non-zero: untextured flushes, 0: textured. Non-empty slots in slot order, at most capacity.
int batch_sites(int table, int32_t* sites, uint64_t* counts, int capacity);
uint64_t post_aa_stats();
struct PostAaTiming {
    double gpu_us;   // not measured: always 0.0
};
PostAaTiming post_aa_zero_stats();
uint64_t wide_triangle_recovery_count();
// Drawn-bounds records; *split = textured submits per record (0.0 when there are none).
uint64_t perf_prim_split(double* split);
struct PerfAggregate {
    uint64_t words[16];
};
int perf_aggregate(int ignored, PerfAggregate* out);   // zero-filled, 0: nothing is aggregated

struct DisplayScaleInfo {
    int32_t requested_scale, effective_scale, gl_max_scale, gl_max_dim, gl_clamp_reason,
        gl_alloc_retries, gl_budget_mib, fbo_w, fbo_h, drawable_w, drawable_h, hr_scale, windowed,
        hires_window_x, hires_window_w, hires_fbo_w, hires_fbo_h, hires_window_grows,
        hires_window_tiles, hires_window_mib, dynres_levels;
};
static_assert(sizeof(DisplayScaleInfo) == 21 * 4);
int scale_info(DisplayScaleInfo* out);   // 0 without a record, else whether the pipeline is ready
// The largest internal scale the GPU limit and budget allow (0 limit: unknown, 0 budget: none).
int32_t gl_largest_reachable_scale(int32_t max_dim, uint64_t budget_bytes);

int read_display_hires(int x, int y, int w, int h, uint32_t* dst, int64_t capacity, int* out_w, int* out_h);
void present_probe_reset();
// Since the last take: reused presents, presents, marked rectangles (each zeroed); and the
// refresh countdown (only read).
void present_probe_take(uint64_t* reused, uint64_t* presents, uint64_t* marks, int* countdown);

// Compares the GL 16-bit VRAM with the CPU image. samples: up to 8 pairs (x, y) and 8 pairs
// (GL value, CPU value). Returns 0 when it could not run, else the number of samples + 1.
int vram_diff(uint32_t* mismatches, int32_t box[4], int32_t* sample_xy, uint16_t* sample_values);
// The GPU-drawn flag, {count, x0, y0, x1, y1} of the queued CPU writes, {valid, x0, y0, x1, y1}
// of the pending pack rectangle.
void diag(int32_t* drawn_pending, int32_t pending[5], int32_t pack[5]);

void gl_diag_reset();   // ring and counters empty (tests and power-on)
