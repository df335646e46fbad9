// GPU diagnostics: correction switches, transfer histories, counters, quad capture and the
// sprite census with its CSV export.
#include "runtime/gpu/gpu_diag.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/memory_map.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/soft_raster_state.h"
#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/pgxp_gpu.h"
#include "runtime/gte/widescreen_gpu.h"
#include "runtime/trace/diag_output.h"

// Records GPU activity for later inspection and holds the switches of the projection and texture
// corrections. A transfer opens a history entry and then reports its words, quads are pushed while
// a capture is armed, and command analysis adds census rows; the getters read the same buffers
// back by index. Uploads and captured quads stop when their buffer is full and so keep the
// earliest, while VRAM reads and census rows overwrite the oldest. The history getters return 0
// for an index out of range and leave the outputs untouched.
uint64_t gpu_projected_vertex_count = 0;
GpuTexcorrCounters gpu_texcorr = {};

namespace {

int32_t projection_correction = 0;
int32_t texture_correction = 0;

bool quad_capture_on = false;
int32_t quad_count = 0;
GpuCapturedQuad quads[GPU_QUAD_CAPTURE_MAX];

UploadHistoryEntry a0_history[GPU_A0_HISTORY_MAX];
int32_t a0_count = 0;
bool a0_open = false;   // the last entry belongs to the running upload

// Written at c0_total & 0xFF, so the ring size has to agree with a wrap at 256 entries.
VramReadEntry c0_ring[GPU_C0_HISTORY_SIZE];
uint64_t c0_total = 0;
VramReadEntry* c0_open = nullptr;   // entry of the running VRAM-to-CPU transfer

bool census_on = true;
CensusRow* census_ring = nullptr;   // allocated on the first row
uint64_t census_total = 0;

// PGXP stays on while any correction or precise NCLIP needs it.
void pgxp_reevaluate() { pgxp_update_enable(); }

// Guest word at a RAM address, 0 outside the RAM in use.
uint32_t ram_word(uint32_t address) {
    // Drops the segment bits and the two low bits, so an unaligned address reads the word that
    // contains it. The bounds check matters because the stack pointer recorded with an upload can
    // hold any value.
    uint32_t physical = address & 0x1FFFFFFC;
    if (physical + 4 > guest_ram_size) return 0;
    return mem_read_le32(guest_ram + physical);
}

const VramReadEntry* c0_entry(int32_t i) {
    if (i < 0 || i >= gpu_c0_history_count()) return nullptr;
    // Index 0 is the oldest entry held. After 300 reads, index 0 gives slot 44, the next to be
    // overwritten, and index 255 gives slot 43, the newest.
    uint64_t slot = c0_total <= GPU_C0_HISTORY_SIZE ? uint64_t(i) : (c0_total + uint64_t(i)) & 0xFF;
    return &c0_ring[slot];
}

const UploadHistoryEntry* a0_entry(int32_t i) {
    return i >= 0 && i < a0_count ? &a0_history[i] : nullptr;
}

}  // namespace

// ---- correction switches ----

void gpu_set_projection_correction(int32_t on) {
    projection_correction = on != 0;
    // Restarts the count on every call, even one that does not change the switch, so the status
    // covers the time since the last call.
    gpu_projected_vertex_count = 0;
    pgxp_set_float_projection(projection_correction);
    pgxp_reevaluate();
}

int32_t gpu_projection_correction() { return projection_correction; }

int32_t gpu_projection_correction_status(uint64_t* vertex_count) {
    if (vertex_count) *vertex_count = gpu_projected_vertex_count;
    return projection_correction;
}

void gpu_correction_noop() {}

void gpu_set_texture_correction(int32_t on) {
    texture_correction = on != 0;
    // Switching on enables PGXP directly; switching off only asks for a new decision, because
    // another correction may still need it.
    if (texture_correction) pgxp_enable(1);
    else pgxp_reevaluate();
}

int32_t gpu_texture_correction() { return texture_correction; }

int32_t gpu_perspective_triangle_count() { return soft_state.perspective_triangles; }

void gpu_texcorr_counters(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction,
                          uint64_t* no_source, uint64_t* no_depth) {
    if (attempts) *attempts = gpu_texcorr.attempts;
    if (armed) *armed = gpu_texcorr.armed;
    if (no_correction) *no_correction = gpu_texcorr.no_correction;
    if (no_source) *no_source = gpu_texcorr.no_source;
    if (no_depth) *no_depth = gpu_texcorr.no_depth;
}

// ---- quad capture ----

void gpu_quad_capture_arm() {
    quad_capture_on = true;
    quad_count = 0;
}

int32_t gpu_quad_capture_take(GpuCapturedQuad* out) {
    // Taking the quads ends the capture but keeps the count, so a second call returns the same
    // quads until the next arming. The caller's array needs room for GPU_QUAD_CAPTURE_MAX entries;
    // with null only the count comes back.
    quad_capture_on = false;
    if (out) std::memcpy(out, quads, sizeof(GpuCapturedQuad) * size_t(quad_count));
    return quad_count;
}

void gpu_quad_capture_push(const int32_t* x, const int32_t* y, const uint32_t* color) {
    if (!quad_capture_on || quad_count >= GPU_QUAD_CAPTURE_MAX) return;
    GpuCapturedQuad& q = quads[quad_count++];
    for (int i = 0; i < 4; i++) {
        q.x[i] = x[i];
        q.y[i] = y[i];
        // Keeps the 24 colour bits; the top byte of a GP0 colour word can hold the opcode.
        q.color[i] = color[i] & 0xFFFFFF;
    }
}

// ---- upload history ----

void gpu_a0_history_open() {
    // With the history full this stays false, so the words of further uploads are not added to the
    // last entry.
    a0_open = a0_count < GPU_A0_HISTORY_MAX;
    if (!a0_open) return;
    UploadHistoryEntry& e = a0_history[a0_count++];
    e = UploadHistoryEntry{};
    // The transfer registers must already hold the new upload when this is called, as they are
    // copied here.
    e.x = gpu.vram_write_x;
    e.y = gpu.vram_write_y;
    e.w = gpu.vram_write_w;
    e.h = gpu.vram_write_h;
    e.func = current_func;
    // Guest registers at the moment of the upload: stack pointer, return address, two saved
    // registers and the first two arguments. With the ten stack words below they help to find the
    // guest code that started it.
    e.sp = g_cpu.gpr[29];
    e.ra = g_cpu.gpr[31];
    e.s1 = g_cpu.gpr[17];
    e.s2 = g_cpu.gpr[18];
    e.a0 = g_cpu.gpr[4];
    e.a1 = g_cpu.gpr[5];
    e.frame = current_frame();
    for (uint32_t k = 0; k < 10; k++) e.stack[k] = ram_word(e.sp + 4 * k);
}

void gpu_a0_history_word(uint32_t word) {
    if (!a0_open) return;
    UploadHistoryEntry& e = a0_history[a0_count - 1];
    // Only the first four words are kept, but the count goes on. An upload of two words leaves the
    // other two at 0, since the entry was cleared on opening.
    if (e.words < 4) e.first_words[e.words] = word;
    e.words++;
}

int32_t gpu_a0_history_count() { return a0_count; }

int32_t gpu_a0_history_get(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h,
                           uint32_t* fw0, uint32_t* fw1, int32_t* words) {
    const UploadHistoryEntry* e = a0_entry(i);
    if (e == nullptr) return 0;
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (w) *w = e->w;
    if (h) *h = e->h;
    if (fw0) *fw0 = e->first_words[0];
    if (fw1) *fw1 = e->first_words[1];
    if (words) *words = e->words;
    return 1;
}

int32_t gpu_a0_history_regs(int32_t i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                            uint8_t* stack_block) {
    const UploadHistoryEntry* e = a0_entry(i);
    if (e == nullptr) return 0;
    if (func) *func = e->func;
    if (sp) *sp = e->sp;
    if (ra) *ra = e->ra;
    if (s1) *s1 = e->s1;
    // Copies the whole saved stack array, so the caller's block must be at least that large.
    if (stack_block) std::memcpy(stack_block, e->stack, sizeof e->stack);
    return 1;
}

int32_t gpu_a0_history_extra(int32_t i, uint32_t* words4) {
    const UploadHistoryEntry* e = a0_entry(i);
    // Here the output pointer is required, unlike the optional ones of the other getters, and must
    // have room for four words.
    if (e == nullptr || words4 == nullptr) return 0;
    words4[0] = e->s2;
    words4[1] = e->a0;
    words4[2] = e->a1;
    words4[3] = e->frame;
    return 1;
}

// ---- VRAM read history ----

void gpu_c0_history_open() {
    // c0_total grows without wrapping and the mask picks the slot. Opening a new read while
    // another is still running moves c0_open on, and the earlier entry keeps the words it had.
    VramReadEntry& e = c0_ring[c0_total & 0xFF];
    c0_total++;
    e = VramReadEntry{};
    e.x = gpu.vram_read_x;
    e.y = gpu.vram_read_y;
    e.w = gpu.vram_read_w;
    e.h = gpu.vram_read_h;
    e.func = current_func;
    e.sp = g_cpu.gpr[29];
    e.s1 = g_cpu.gpr[17];
    e.frame = current_frame();
    c0_open = &e;
}

void gpu_c0_history_word(uint32_t word, int32_t ended) {
    if (c0_open == nullptr) return;
    if (c0_open->reads < 4) c0_open->first_words[c0_open->reads] = word;
    c0_open->reads++;
    // The word that ends the transfer is still counted; words after it are ignored until the next
    // read is opened.
    if (ended) c0_open = nullptr;
}

uint64_t gpu_c0_history_total() { return c0_total; }

int32_t gpu_c0_history_count() {
    return int32_t(c0_total < GPU_C0_HISTORY_SIZE ? c0_total : GPU_C0_HISTORY_SIZE);
}

int32_t gpu_c0_history_get(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h,
                           uint32_t* func, uint32_t* sp, uint32_t* s1, uint32_t* fw0,
                           uint32_t* fw1, int32_t* reads) {
    const VramReadEntry* e = c0_entry(i);
    if (e == nullptr) return 0;
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (w) *w = e->w;
    if (h) *h = e->h;
    if (func) *func = e->func;
    if (sp) *sp = e->sp;
    if (s1) *s1 = e->s1;
    if (fw0) *fw0 = e->first_words[0];
    if (fw1) *fw1 = e->first_words[1];
    if (reads) *reads = e->reads;
    return 1;
}

uint32_t gpu_c0_history_frame(int32_t i) {
    const VramReadEntry* e = c0_entry(i);
    // 0 stands for a missing entry as well as for frame 0; check the index against
    // gpu_c0_history_count to tell them apart.
    return e ? e->frame : 0;
}

// ---- counters and read-outs ----

uint32_t gpu_opcode_count(uint32_t opcode) { return gpu_opcode_counts[opcode & 0xFF]; }

uint64_t gpu_gp0_writes() { return gpu_gp0_write_count; }

void gpu_gp0_class_counts(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env,
                          uint64_t* copy) {
    if (nop) *nop = gpu_nop_command_count;
    if (fill) *fill = gpu_fill_command_count;
    if (draw) *draw = gpu_draw_command_count;
    if (env) *env = gpu_env_command_count;
    if (copy) *copy = gpu_transfer_command_count;
}

void gpu_draw_area_get(GpuDrawArea* out) {
    if (out == nullptr) return;
    *out = GpuDrawArea{gpu.draw_area_left, gpu.draw_area_top,  gpu.draw_area_right,
                       gpu.draw_area_bottom, gpu.draw_offset_x, gpu.draw_offset_y};
}

uint16_t gpu_vram_peek(int32_t x, int32_t y) {
    // Coordinates do not wrap here: a position outside VRAM reads as 0, the same value as a black
    // pixel.
    if (x < 0 || x >= VRAM_WIDTH || y < 0 || y >= VRAM_HEIGHT) return 0;
    return renderer_vram_read(x, y);
}

void gpu_noop_hook(int32_t) {}
uint64_t gpu_ring_total() { return 0; }
uint32_t gpu_ring_capacity() { return 0; }
uint32_t gpu_ring_max_words() { return 12; }
int32_t gpu_frame_dump(uint32_t, uint32_t, void*) { return 0; }

void gpu_ring_frame_range(uint32_t* oldest, uint32_t* newest) {
    if (oldest) *oldest = 0;
    if (newest) *newest = 0;
}

// ---- sprite census ----

int32_t gpu_census_enable(int32_t on) {
    census_on = on != 0;
    return census_on ? 1 : 0;
}

int32_t gpu_census_on() { return census_on ? 1 : 0; }

uint64_t gpu_census_rows() { return census_total; }

void gpu_census_record(uint8_t opcode, int16_t x, int16_t y, int16_t xmin, int16_t xmax,
                       uint8_t tagged) {
    if (!census_on) return;
    if (census_ring == nullptr) {
        census_ring = static_cast<CensusRow*>(std::calloc(GPU_CENSUS_ROWS, sizeof(CensusRow)));
        if (census_ring == nullptr) {
            // A failed allocation switches the census off, so it is not tried again for every
            // later command.
            census_on = false;
            return;
        }
    }
    // The mask works as a wrap only while GPU_CENSUS_ROWS is a power of two. census_total counts
    // overwritten rows too.
    CensusRow& r = census_ring[census_total & (GPU_CENSUS_ROWS - 1)];
    census_total++;
    r.frame = current_frame();
    r.src_addr = gpu.gp0_cmd_source_addr;
    // Two scratchpad halfwords, read as they stand when the command is analysed.
    r.cam_x = int16_t(bus_read16(0x1F800176));
    r.cam_y = int16_t(bus_read16(0x1F800186));
    r.x = x;
    r.y = y;
    r.xmin = xmin;
    r.xmax = xmax;
    r.base_x = int16_t(gpu.draw_area_left);
    r.opcode = opcode;
    r.tagged = tagged;
}

int32_t gpu_census_csv(uint32_t first, uint32_t last, std::string* text) {
    text->clear();
    // -1 means that no row buffer exists; a range without matching rows gives the heading alone
    // and 0.
    if (census_ring == nullptr) return -1;
    *text = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
    uint64_t held = census_total < GPU_CENSUS_ROWS ? census_total : GPU_CENSUS_ROWS;
    int32_t rows = 0;
    char line[128];
    // Walks from the oldest row held to the newest. With five rows more than the ring holds, k
    // starts at 5, because rows 0 to 4 have been overwritten.
    for (uint64_t k = census_total - held; k < census_total; k++) {
        const CensusRow& r = census_ring[k & (GPU_CENSUS_ROWS - 1)];
        if (r.frame < first || r.frame > last) continue;
        int n = std::snprintf(line, sizeof line, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n",
                              r.frame, r.src_addr, r.cam_x, r.cam_y, r.x, r.y, r.xmin, r.xmax,
                              r.base_x, unsigned(r.opcode), unsigned(r.tagged));
        // snprintf returns the length the full line would need, so a line has to stay below the
        // buffer's 128 characters. With 16-bit coordinates the longest is 80.
        text->append(line, size_t(n));
        rows++;
    }
    return rows;
}

int32_t gpu_census_write_csv(uint32_t first, uint32_t last, const char* name) {
    // Returns before the name is checked, so without a row buffer no file is written and the
    // result is 0, not an error. It also means that gpu_census_csv cannot return -1 below.
    if (census_ring == nullptr) return 0;
    std::string file = name ? name : "";
    if (!diag_plain_file_name(file)) {
        std::fprintf(stderr, "tanvelisk: census CSV refused: \"%s\" is not a plain file name\n",
                     file.c_str());
        return -1;
    }
    std::string text;
    const int32_t rows = gpu_census_csv(first, last, &text);
    std::string error;
    if (!diag_output_write(file, text.data(), text.size(), &error)) {
        std::fprintf(stderr, "tanvelisk: census CSV not written: %s\n", error.c_str());
        return -1;
    }
    return rows;
}

// Old history entries and quads stay in memory but are out of reach once their counts are 0. The
// GP0 command counters read out above are not touched.
void gpu_diag_reset() {
    projection_correction = texture_correction = 0;
    gpu_projected_vertex_count = 0;
    gpu_texcorr = GpuTexcorrCounters{};
    quad_capture_on = false;
    quad_count = 0;
    a0_count = 0;
    a0_open = false;
    c0_total = 0;
    c0_open = nullptr;
    census_on = true;
    // The next recorded row allocates a cleared ring, which also gives the census a new chance
    // after a failed allocation.
    std::free(census_ring);
    census_ring = nullptr;
    census_total = 0;
}
