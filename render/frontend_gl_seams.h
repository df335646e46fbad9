// What frame presentation, the reports and the state-load resync ask of the OpenGL renderer's
// settings, diagnostics and CPU/GL VRAM coherence operations.
#pragma once
#include <cstdint>

void flush_cpu_uploads();                 // push pending CPU VRAM uploads to GL
void sync_cpu();                          // bring the CPU VRAM image up to date from GL
void set_fmv_filter(int mode);
void present_d24(int on);
void restage_vram_after_savestate();      // the whole CPU VRAM goes to GL again
void invalidate_present();                // the next present rebuilds its picture
void present_probe_reset();
// Since the last take: reused presents, presents, marked rectangles; and the refresh countdown.
void present_probe_take(uint64_t* reused, uint64_t* presents, uint64_t* marks, int* countdown);
int present_rect_dirty(int x, int y, int w, int h);   // 1 when a tile of the rectangle is dirty
// Render-thread totals in ns: producer waits (back-pressure, ring full, acquire) and busy time.
void render_thread_totals(uint64_t* producer_wait_ns, uint64_t* busy_ns);
