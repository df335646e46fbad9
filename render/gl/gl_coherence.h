// CPU/GL VRAM coherence. VRAM lives in the CPU image (cpu_vram), the 1x colour and 16-bit
// textures and the internal surface. CPU writes are queued (gl_cpu_writes.h) and pushed to GL
// before GL reads VRAM; what GL drew is packed back into the 16-bit texture before it is sampled
// and read back into the CPU image only when the CPU side needs it.
#pragma once
#include <cstdint>

#include "render/gl/gl_cpu_writes.h"

struct GlCoherence {
    VramRect vram_pack_rect;     // surface newer than the 16-bit texture
    VramRect gpu_drawn_rect;     // the GPU drew here since the last read-back (not valid: all VRAM)
    bool gpu_drawn_pending;
    VramRect scaled_drawn_rect;  // the drawn bounds while the internal scale is 2 or more
    VramRect display24_rect;
    bool display24_active;
    bool hd_mode_pending;
    bool drawing_redirected;     // frame generation draws into its own targets: no packing meanwhile
    int32_t present_state;       // reported by the present probe
    uint64_t drawn_records, drawn_period, tile_marks, present_marks;
};
extern GlCoherence gl_coh;

struct GlUploadCounters {
    uint64_t calls, rects, pixels, convert_ticks, upload_ticks, stamp_ticks;
};
extern GlUploadCounters gl_upload_counters;

void gl_coherence_reset();
// Grows r by the inclusive rectangle, clamped to VRAM; empty results are ignored.
void vram_rect_accumulate(VramRect* r, int x0, int y0, int x1, int y1);
// A drawn primitive's bounds (n vertices): pack, scaled and GPU-drawn regions, event, tiles.
void gl_note_drawn_bounds(const int32_t* x, const int32_t* y, int n);
// While a primitive is submitted as runs of pixels each run's bounds are noted, but the primitive
// counts as one drawn record (noted once more, whole, when its runs are done).
void gl_drawn_records_hold(bool hold);
// The GPU-drawn region and its flag, unless an authority mode keeps GL out of the CPU image.
void gl_note_gpu_drawn(int x0, int y0, int x1, int y1);

void gl_pack_vram_rect();
void gl_ensure_cpu_vram();
void sync_cpu();
void flush_cpu_uploads();
int fbo_peek(int x, int y, int w, int h, uint16_t* dst);        // 1 read, 0 refused
int gl_queue_fbo_peek(int x, int y, int w, int h, uint16_t* dst);
int present_rect_dirty(int x, int y, int w, int h);
void invalidate_present();
void restage_vram_after_savestate();
int set_cpu_auth_dual(int on);
int gl_cpu_auth_dual();
void set_hd_texture_mode(int on);
void gl_note_display24_rect();
