// GP0 intake: the word-by-word state machine that collects commands, streams CPU-to-VRAM pixel
// data into VRAM and draws polylines of any length.
#include <cstdio>

#include "runtime/gpu/backend.h"
#include "runtime/gpu/gp0_execute.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/vram_dirty.h"
#include "runtime/trace/event_ring.h"
#include "runtime/trace/fatal.h"
#include "runtime/translate/xlate_vram.h"

namespace {

// A polyline ends on a word with 5 in the top nibble of both halves.
bool polyline_terminator(uint32_t word) { return (word & 0xF000F000) == 0x50005000; }

// The console drops line segments longer than 1023 across or 511 down.
bool segment_drawable(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t dx = x1 - x0, dy = y1 - y0;
    return dx >= -1023 && dx <= 1023 && dy >= -511 && dy <= 511;
}

// The length from gpu_command_length picks the route: 0 halts, a negative value starts a polyline,
// 1 runs at once, and a larger n waits in GP0_COLLECTING for n - 1 more words.
void start_command(uint32_t word) {
    uint8_t op = uint8_t(word >> 24);
    int32_t n = gpu_command_length(op);
    if (n == 0) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "GPU GP0 unknown command 0x%02X (word 0x%08X)", op, word);
        fatal_halt(msg);
    }
    if (n < 0) {   // polyline: its words are drawn as they come, never collected
        gpu.polyline_semi_trans = (word >> 25) & 1;
        gpu.polyline_color = gpu.polyline_prev_c = gpu_color15(word);
        gpu.polyline_has_prev = 0;
        renderer_set_blend(int(gpu.polyline_semi_trans), int(gpu.semi_transparency));
        gpu.gp0_state = (word & (1u << 28)) ? GP0_POLYLINE_SHADED : GP0_POLYLINE_FLAT;
        // Counted here because polyline words never pass through gpu_gp0_dispatch_command, which
        // counts the other commands.
        gpu_draw_command_count++;
        gpu_opcode_counts[op]++;
        return;
    }
    gpu.gp0_cmd_buf[0] = word;
    gpu.gp0_cmd_source_addr = gpu.gp0_next_source_addr;
    gpu.gp0_words_collected = 1;
    gpu.gp0_words_needed = uint32_t(n);
    if (n == 1) {
        gpu_gp0_dispatch_command();
    } else {
        gpu.gp0_state = GP0_COLLECTING;
    }
}

void collect_word(uint32_t word) {
    // Words past the sixteenth are counted but not stored, so the command still completes without
    // writing outside the buffer.
    if (gpu.gp0_words_collected >= 0 && gpu.gp0_words_collected < 16)
        gpu.gp0_cmd_buf[gpu.gp0_words_collected] = word;
    gpu.gp0_words_collected++;
    if (uint32_t(gpu.gp0_words_collected) >= gpu.gp0_words_needed) {
        // Idle must be set before the dispatch: a CPU-to-VRAM command moves the state on to
        // GP0_VRAM_WRITE, and resetting it afterwards would send the pixel data to start_command.
        gpu.gp0_state = GP0_IDLE;
        gpu_gp0_dispatch_command();
    }
}

// One data pixel of a CPU-to-VRAM transfer; returns true when the rectangle is complete.
bool store_pixel(uint16_t pixel, uint16_t* vram) {
    // The rectangle wraps at the VRAM edges: with vram_write_x 1020 and column 6, x is 1026 &
    // 0x3FF = 2.
    uint32_t x = (gpu.vram_write_x + gpu.vram_write_col) & 0x3FF;
    uint32_t y = (gpu.vram_write_y + gpu.vram_write_row) & 0x1FF;
    if (!(gpu.check_mask_bit && (renderer_vram_read(int(x), int(y)) & 0x8000))) {
        vram[y * VRAM_WIDTH + x] = gpu.set_mask_bit ? uint16_t(pixel | 0x8000) : pixel;
        if (gpu_vram_dirty_tracking_on()) gpu_vram_dirty_mark_line(int(y));
    }
    // The position advances even when the mask check kept the old pixel, so the later data stays
    // aligned.
    if (++gpu.vram_write_col >= gpu.vram_write_w) {
        gpu.vram_write_col = 0;
        if (++gpu.vram_write_row >= gpu.vram_write_h) return true;
    }
    return false;
}

void vram_data_word(uint32_t word) {
    gpu_a0_history_word(word);
    uint16_t* vram = gpu_vram_image();
    // The low half is the left pixel. If it completes the rectangle, the high half is padding and
    // is skipped: a 3x1 transfer takes two words and ignores the last half.
    if (store_pixel(uint16_t(word), vram) || store_pixel(uint16_t(word >> 16), vram)) {
        gpu_vram_write_finish();
        return;
    }
    // Testing for zero before the decrement keeps an exhausted count from wrapping.
    if (gpu.vram_write_remaining == 0 || --gpu.vram_write_remaining == 0) gpu_vram_write_finish();
}

void polyline_vertex(uint32_t word, int32_t* x, int32_t* y) {
    *x = gpu_vertex_x(word) + gpu.draw_offset_x;
    *y = gpu_vertex_y(word) + gpu.draw_offset_y;
}

void polyline_flat_word(uint32_t word) {
    // The terminator is looked for only after two vertices; before that a matching word is taken
    // as a coordinate.
    if (gpu.polyline_has_prev >= 2 && polyline_terminator(word)) {
        gpu.gp0_state = GP0_IDLE;
        return;
    }
    int32_t x, y;
    polyline_vertex(word, &x, &y);
    if (gpu.polyline_has_prev != 0 && segment_drawable(gpu.polyline_prev_x, gpu.polyline_prev_y, x, y))
        renderer_draw_line_flat(gpu.polyline_prev_x, gpu.polyline_prev_y, x, y, gpu.polyline_color);
    // Updated even when the segment was dropped, so the next one starts from this vertex.
    gpu.polyline_prev_x = x;
    gpu.polyline_prev_y = y;
    if (gpu.polyline_has_prev < 2) gpu.polyline_has_prev++;
}

// Phases: 0 first vertex (colour from the command word), 1 and 3 a colour word, 2 a vertex.
void polyline_shaded_word(uint32_t word) {
    int32_t x, y;
    switch (gpu.polyline_has_prev) {
    case 0:
    case 2:
        // A vertex: after the first, the segment from the previous one is drawn.
        polyline_vertex(word, &x, &y);
        if (gpu.polyline_has_prev == 2 && segment_drawable(gpu.polyline_prev_x, gpu.polyline_prev_y, x, y))
            renderer_draw_line_gouraud(gpu.polyline_prev_x, gpu.polyline_prev_y, gpu.polyline_prev_c,
                                       x, y, gpu.polyline_color);
        gpu.polyline_prev_x = x;
        gpu.polyline_prev_y = y;
        // The end colour of this segment becomes the start colour of the next one.
        gpu.polyline_prev_c = gpu.polyline_color;
        gpu.polyline_has_prev++;
        break;
    case 3:
        // Tested in phase 3 only, so a matching colour word in phase 1 does not end the line
        // before its second vertex.
        if (polyline_terminator(word)) {
            gpu.gp0_state = GP0_IDLE;
            return;
        }
        [[fallthrough]];
    default:
        gpu.polyline_color = gpu_color15(word);
        gpu.polyline_has_prev = 2;
        break;
    }
}

}  // namespace

// start_command latches this address with a command's first word, so it has to be set before that
// word is written.
void gpu_set_next_source_addr(uint32_t addr) { gpu.gp0_next_source_addr = addr; }

void gpu_gp0_write(uint32_t word) {
    gpu_gp0_write_count++;
    // Cleared for each word, so afterwards it holds just the work of a command that this word
    // completed.
    gpu_gp0_busy_pixels = 0;
    uint32_t saved_mode = exec_mode;
    exec_mode = 4;
    switch (gpu.gp0_state) {
    case GP0_IDLE: start_command(word); break;
    case GP0_COLLECTING: collect_word(word); break;
    case GP0_VRAM_WRITE: vram_data_word(word); break;
    case GP0_POLYLINE_FLAT: polyline_flat_word(word); break;
    case GP0_POLYLINE_SHADED: polyline_shaded_word(word); break;
    default: gpu.gp0_state = GP0_IDLE; break;
    }
    exec_mode = saved_mode;
}

uint32_t gpu_gp0_busy_cycles() {
    // Rounds up, so a single pixel costs one cycle and no pixels cost none.
    return (gpu_gp0_busy_pixels + GPU_PIXELS_PER_BUSY_CYCLE - 1) / GPU_PIXELS_PER_BUSY_CYCLE;
}

void gpu_vram_write_finish() {
    int x = gpu.vram_write_x, y = gpu.vram_write_y, w = gpu.vram_write_w, h = gpu.vram_write_h;
    const uint16_t* vram = gpu_vram_image();
    uint16_t* staging = gpu_vram_staging();
    // Gathers the rectangle into a tightly packed w by h block, undoing the wrap at the VRAM edges
    // before the upload.
    for (int j = 0; j < h; j++) {
        const uint16_t* line = vram + ((y + j) & 0x1FF) * VRAM_WIDTH;
        for (int i = 0; i < w; i++) staging[j * w + i] = line[(x + i) & 0x3FF];
    }
    renderer_upload(x, y, w, h, staging);
    if (gpu.display_depth == 1 && w >= 256 && gpu.display24_settle_frames <= 0) {
        // The right edge is clamped to the VRAM width and only ever raised here.
        uint32_t right = uint32_t(x + w < VRAM_WIDTH ? x + w : VRAM_WIDTH);
        if (right > gpu.display24_upload_right) gpu.display24_upload_right = right;
    }
    gpu.gp0_state = GP0_IDLE;
    gpu.vram_write_remaining = 0;
    xlate_vram_upload_hook(x, y, w, h);
}
