// GPU diagnostics: the precision-correction switches, the histories of CPU-to-VRAM uploads and
// VRAM-to-CPU reads with the guest context that issued them, GP0 counters, the quad capture,
// the sprite census and small read-outs for the debug commands. The GPU core writes the records
// through the *_open / *_word / *_record entries; everything runs on the main thread.
#pragma once
#include <cstdint>
#include <string>

// ---- correction switches ----
void    gpu_set_projection_correction(int32_t on);   // also zeroes the projected-vertex count
int32_t gpu_projection_correction();
int32_t gpu_projection_correction_status(uint64_t* vertex_count);   // count pointer may be null
void    gpu_correction_noop();
void    gpu_set_texture_correction(int32_t on);
int32_t gpu_texture_correction();
int32_t gpu_perspective_triangle_count();             // the software rasterizer's count

// Written by primitive preparation.
extern uint64_t gpu_projected_vertex_count;
struct GpuTexcorrCounters {
    uint64_t attempts;        // textured polygons considered
    uint64_t armed;           // perspective weights handed to the renderer
    uint64_t no_correction;   // texture correction off
    uint64_t no_source;       // no packet source address
    uint64_t no_depth;        // no weights could be formed
};
extern GpuTexcorrCounters gpu_texcorr;
void gpu_texcorr_counters(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction,
                          uint64_t* no_source, uint64_t* no_depth);   // each may be null

// ---- quad capture: up to 32 quads, vertices with the drawing offset, 24-bit colours ----
constexpr int GPU_QUAD_CAPTURE_MAX = 32;
struct GpuCapturedQuad {
    int32_t x[4];
    int32_t y[4];
    uint32_t color[4];
};
static_assert(sizeof(GpuCapturedQuad) == 48, "captured quad is 48 bytes");
void    gpu_quad_capture_arm();                                  // capture on, count 0
int32_t gpu_quad_capture_take(GpuCapturedQuad* out);             // capture off; returns the count
void    gpu_quad_capture_push(const int32_t* x, const int32_t* y, const uint32_t* color);

// ---- CPU-to-VRAM upload history: the first 128 GP0 A0 commands, never wrapped ----
constexpr int GPU_A0_HISTORY_MAX = 128;
struct UploadHistoryEntry {
    uint16_t x, y, w, h;
    uint32_t first_words[4];
    int32_t words;
    uint32_t func;
    uint32_t sp, ra;
    uint32_t s1, s2;
    uint32_t a0, a1;
    uint32_t frame;
    uint32_t stack[10];      // guest words at sp, sp + 4, ... (0 beyond guest RAM)
};
static_assert(sizeof(UploadHistoryEntry) == 100, "upload history entry is 100 bytes");
void    gpu_a0_history_open();            // at GP0 A0, after the rectangle is decoded
void    gpu_a0_history_word(uint32_t word);   // every data word of the transfer
int32_t gpu_a0_history_count();
int32_t gpu_a0_history_get(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h,
                           uint32_t* fw0, uint32_t* fw1, int32_t* words);
int32_t gpu_a0_history_regs(int32_t i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                            uint8_t* stack_block);   // the block receives 40 bytes
int32_t gpu_a0_history_extra(int32_t i, uint32_t* words4);   // s2, a0, a1, frame

// ---- VRAM-to-CPU read history: a ring of the last 256 GP0 C0 commands ----
constexpr int GPU_C0_HISTORY_SIZE = 256;
struct VramReadEntry {
    uint16_t x, y, w, h;
    uint32_t func;
    uint32_t sp;
    uint32_t s1;
    uint32_t first_words[4];
    int32_t reads;
    uint32_t frame;
};
static_assert(sizeof(VramReadEntry) == 44, "VRAM read entry is 44 bytes");
void     gpu_c0_history_open();                          // at GP0 C0, after the rectangle is decoded
void     gpu_c0_history_word(uint32_t word, int32_t ended);   // every GPUREAD word of the transfer
uint64_t gpu_c0_history_total();
int32_t  gpu_c0_history_count();                         // min(total, 256)
int32_t  gpu_c0_history_get(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h,
                            uint32_t* func, uint32_t* sp, uint32_t* s1, uint32_t* fw0,
                            uint32_t* fw1, int32_t* reads);   // i = 0 is the oldest kept
uint32_t gpu_c0_history_frame(int32_t i);

// ---- counters ----
uint32_t gpu_opcode_count(uint32_t opcode);              // index taken modulo 256
uint64_t gpu_gp0_writes();                               // GP0 words written
void gpu_gp0_class_counts(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env,
                          uint64_t* copy);               // each may be null

struct GpuDrawArea {
    int32_t left, top, right, bottom;
    int32_t offset_x, offset_y;
};
void     gpu_draw_area_get(GpuDrawArea* out);
uint16_t gpu_vram_peek(int32_t x, int32_t y);            // through the backend; 0 outside VRAM

// No packet ring or frame dump exists: these answer empty.
void     gpu_noop_hook(int32_t unused);
uint64_t gpu_ring_total();                               // 0
uint32_t gpu_ring_capacity();                            // 0
uint32_t gpu_ring_max_words();                           // 12
int32_t  gpu_frame_dump(uint32_t first, uint32_t last, void* out);   // 0 entries
void     gpu_ring_frame_range(uint32_t* oldest, uint32_t* newest);    // both 0

// ---- sprite census: one row per drawing command while on (on from the start) ----
constexpr uint32_t GPU_CENSUS_ROWS = 2097152;
struct CensusRow {
    uint32_t frame;
    uint32_t src_addr;
    int16_t cam_x, cam_y;     // guest halfwords at 0x1F800176 and 0x1F800186
    int16_t x, y;             // first vertex
    int16_t xmin, xmax;       // horizontal extent of the command
    int16_t base_x;           // drawing-area left
    uint8_t opcode;
    uint8_t tagged;           // the widescreen side tagged the packet
};
static_assert(sizeof(CensusRow) == 24, "census row is 24 bytes");
int32_t  gpu_census_enable(int32_t on);                  // returns the flag
int32_t  gpu_census_on();
uint64_t gpu_census_rows();                              // rows ever recorded
// Appends one row for the current command (frame, source, camera words and drawing-area left
// are taken here). The ring is allocated on the first row; when that fails the census turns off.
void gpu_census_record(uint8_t opcode, int16_t x, int16_t y, int16_t xmin, int16_t xmax,
                       uint8_t tagged);
// Writes the rows of frames first..last as CSV to the plain file name `name` in the diagnostics
// output folder, atomically. Returns the rows written; 0 without a file when nothing was ever
// recorded; -1 (with a message) for a name that is not a plain file name or a failed write.
int32_t gpu_census_write_csv(uint32_t first, uint32_t last, const char* name);
// The same CSV text (header line, then the rows of frames first..last, oldest first) into *text;
// the rows, or -1 with no text while nothing was ever recorded.
int32_t gpu_census_csv(uint32_t first, uint32_t last, std::string* text);

// Power-on state: switches off, counters zero, histories empty, census on with no ring (tests).
void gpu_diag_reset();
