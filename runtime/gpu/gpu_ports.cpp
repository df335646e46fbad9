// GP1 control port, GPUSTAT, GPUREAD, the reset sequence, the video standard and the 24-bit
// display tracking.
#include "runtime/gpu/gpu_ports.h"

#include <cstdio>
#include <cstring>

#include "runtime/core/host_frame.h"
#include "runtime/trace/event_ring.h"
#include "runtime/trace/gpu_timeline.h"
#include "platform/env.h"
#include "runtime/devices/irq.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_ignored.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/vram_dirty.h"
#include "runtime/gte/widescreen_gpu.h"

// Turns GP1 command words into fields of the shared gpu state and serves the two read ports from
// that state. Status is assembled afresh on every read, while GPUREAD returns either the next two
// pixels of a running VRAM transfer or the latched result of the last query. Changes of depth or
// height also maintain the 24-bit extent and settle counter, which the functions near the end
// report. A reset puts all of this back to its starting values, after which the default video
// standard can be applied on top.
uint32_t gpustat_read_count = 0;
uint64_t pollhack_raise = 0;

namespace {

// Kept outside the gpu state because gpu_reset sets video_mode to 0; gpu_reset_with_video_mode
// puts this value back afterwards.
uint32_t default_video_mode = 0;
EnvSwitch pollhack_switch{"PSX_POLLHACK_VBLANK", EnvRule::FirstChar1};

// Remembers up to four distinct x positions in the order they were first seen. A known x does not
// move to the end, so a fifth one drops the earliest: 0, 320, 512, 640 followed by 256 becomes
// 320, 512, 640, 256.
void display_buffer_note(uint32_t x) {
    for (uint32_t i = 0; i < display_buffer_count; i++)
        if (display_buffer_x[i] == x) return;
    if (display_buffer_count < 4) {
        display_buffer_x[display_buffer_count++] = x;
        return;
    }
    std::memmove(display_buffer_x, display_buffer_x + 1, 3 * sizeof display_buffer_x[0]);
    display_buffer_x[3] = x;
}

void set_display_disabled(uint32_t word) {
    uint32_t off = word & 1;
    // Turning the display off in native-wide mode: clear the side margins of every known
    // display buffer so that stale columns do not show when it comes back.
    if (off && !gpu.display_disabled && ws_clear_reveal() && ws_mode() == 2 && display_buffer_count > 0) {
        for (uint32_t i = 0; i < display_buffer_count; i++)
            renderer_wide_clear_margins(int(display_buffer_x[i]), 0, 512, 0, 3);
    }
    // Stored last, because the test above needs the previous state to recognise the change from on
    // to off; repeated off commands clear nothing.
    gpu.display_disabled = off;
}

void set_vertical_range(uint32_t word) {
    uint32_t y1 = word & 0x3FF, y2 = (word >> 10) & 0x3FF;
    // An inverted or empty range counts as height 0 instead of wrapping. The range 0x10 to 0x100
    // gives 240.
    uint32_t height = y2 < y1 ? 0 : y2 - y1;
    // A new picture height in 24-bit mode makes the recorded upload edge meaningless, so it is
    // forgotten and three settle frames start. A stored height of 0 means none is known yet, and
    // the first range is not taken as a change.
    if (gpu.display_depth == 1 && gpu.display24_height != 0 && height != gpu.display24_height) {
        gpu.display24_upload_right = 0;
        gpu.display24_settle_frames = 3;
    }
    gpu.v_display_y1 = y1;
    gpu.v_display_y2 = y2;
    // Recorded in 15-bit mode as well, so there is a height to compare with once 24-bit mode
    // starts. An empty range keeps the last real height.
    if (y2 > y1) gpu.display24_height = height;
}

void set_display_mode(uint32_t word) {
    gpu.hres1 = word & 3;
    gpu.vres = (word >> 2) & 1;
    gpu.video_mode = (word >> 3) & 1;
    set_video_standard(gpu.video_mode != 0);
    uint32_t depth = (word >> 4) & 1;
    // Must compare before the new depth is stored. The edge is measured in halfwords of the old
    // format, so it is dropped on a switch in either direction.
    if (depth != gpu.display_depth) gpu.display24_upload_right = 0;
    gpu.display_depth = depth;
    gpu.vertical_interlace = (word >> 5) & 1;
    if (!gpu.vertical_interlace) gpu.interlace_field = 0;
    gpu.hres2 = (word >> 6) & 1;
    gpu.reverse_flag = (word >> 7) & 1;
}

// Only fills the latch; the value reaches the game through gpu_read_gpuread once no VRAM transfer
// is running. Unlisted queries leave the previous latch value in place.
void info_request(uint32_t word) {
    switch (word & 0xF) {
    case 2: gpu.gpuread_latch = gpu.texture_window_value; break;
    // Ten bits for x with y above them: top 16 and left 8 give 0x4008.
    case 3: gpu.gpuread_latch = uint32_t(gpu.draw_area_top) << 10 | uint32_t(gpu.draw_area_left); break;
    case 4: gpu.gpuread_latch = uint32_t(gpu.draw_area_bottom) << 10 | uint32_t(gpu.draw_area_right); break;
    case 5:
        // Both offsets are signed and are packed as 11-bit two's complement, so -1 in x becomes
        // 0x7FF and -1 in y becomes 0x3FF800.
        gpu.gpuread_latch = ((uint32_t(gpu.draw_offset_y) << 11) & 0x3FF800) |
                            (uint32_t(gpu.draw_offset_x) & 0x7FF);
        break;
    case 7: gpu.gpuread_latch = 2; break;   // GPU version
    case 8: gpu.gpuread_latch = 0; break;
    default: break;
    }
}

// One pixel of the running VRAM-to-CPU transfer; returns true when the rectangle is complete.
bool read_pixel(uint16_t* out) {
    *out = renderer_vram_read((gpu.vram_read_x + gpu.vram_read_col) & 0x3FF,
                              (gpu.vram_read_y + gpu.vram_read_row) & 0x1FF);
    // The counters are relative to the rectangle, and only the sum with its origin wraps at the
    // VRAM edges. The transfer therefore ends after exactly w times h pixels even when it crosses
    // an edge.
    if (++gpu.vram_read_col >= gpu.vram_read_w) {
        gpu.vram_read_col = 0;
        if (++gpu.vram_read_row >= gpu.vram_read_h) {
            gpu.vram_read_active = 0;
            return true;
        }
    }
    return false;
}

}  // namespace

void gpu_gp1_write(uint32_t word) {
    // Only six bits are decoded, so 0x45 acts like 0x05.
    uint32_t command = (word >> 24) & 0x3F;
    switch (command) {
    case 0x00: gpu_reset(0); return;
    case 0x01:
        // The renderer call has to come before the state is set to idle, since afterwards an
        // interrupted upload could no longer be recognised.
        if (gpu.gp0_state == GP0_VRAM_WRITE) renderer_hd_upload(0);
        gpu.gp0_state = GP0_IDLE;
        gpu.gp0_words_collected = 0;
        gpu.gp0_words_needed = 0;
        gpu.vram_write_remaining = 0;
        return;
    // Lowering the flag is what lets gpu_interrupt_request raise the next interrupt.
    case 0x02: gpu.irq1_flag = 0; return;
    case 0x03: set_display_disabled(word); return;
    case 0x04: gpu.dma_direction = word & 3; return;
    case 0x05:
        gpu.display_area_x = word & 0x3FF;
        gpu.display_area_y = (word >> 10) & 0x1FF;
        display_buffer_note(gpu.display_area_x);
        gpu_timeline_push(2, gpu.display_area_x, gpu.display_area_y);
        return;
    case 0x06:
        gpu.h_display_x1 = word & 0xFFF;
        gpu.h_display_x2 = (word >> 12) & 0xFFF;
        return;
    case 0x07: set_vertical_range(word); return;
    case 0x08: set_display_mode(word); return;
    default: break;
    }
    if (command >= 0x10 && command <= 0x1F) {
        info_request(word);
        return;
    }
    // 09-0F and 20-3F are undefined (or VRAM-size settings of other GPU revisions): ignored.
    gpu_note_ignored_gp1(uint8_t(command), word);
}

void gpu_interrupt_request() {
    if (gpu.irq1_flag) return;   // the line is already up: no new edge
    gpu.irq1_flag = 1;
    irq_raise(IRQ_GPU, 0);
}

uint32_t gpu_read_gpustat() {
    if (++gpustat_read_count >= 1000) {
        gpustat_read_count = 0;
        // Games that spin on GPUSTAT waiting for the field to change get a VBlank of their own.
        if (env_switch(pollhack_switch)) {
            pollhack_raise++;
            // Flipped before the status word is built, so this same read already returns the
            // changed bit 31.
            gpu.lcf ^= 1;
            irq_raise(IRQ_VBLANK, 0);
            event_ring_push(10, 16, -1);
        }
    }
    // Each field is masked to its width so that a wider value cannot spill into neighbouring bits.
    // After gpu_reset(0) the word is 0x14800000: bits 28 and 26 for ready and bit 23 for display
    // off.
    uint32_t s = 0;
    s |= gpu.texpage_x & 0xF;
    s |= (gpu.texpage_y & 1) << 4;
    s |= (gpu.semi_transparency & 3) << 5;
    s |= (gpu.texpage_colors & 3) << 7;
    s |= (gpu.dither_enabled & 1) << 9;
    s |= (gpu.draw_to_display & 1) << 10;
    s |= (gpu.set_mask_bit & 1) << 11;
    s |= (gpu.check_mask_bit & 1) << 12;
    s |= (gpu.interlace_field & 1) << 13;
    s |= (gpu.reverse_flag & 1) << 14;
    s |= (gpu.texture_disable & 1) << 15;
    s |= (gpu.hres2 & 1) << 16;
    s |= (gpu.hres1 & 3) << 17;
    s |= (gpu.vres & 1) << 19;
    s |= (gpu.video_mode & 1) << 20;
    s |= (gpu.display_depth & 1) << 21;
    s |= (gpu.vertical_interlace & 1) << 22;
    s |= (gpu.display_disabled & 1) << 23;
    s |= (gpu.irq1_flag & 1) << 24;
    if ((gpu.dma_direction & 3) != 0) s |= 1u << 25;   // requests are always ready
    s |= 1u << 26;                                     // ready for a command word
    s |= (gpu.vram_read_active & 1) << 27;
    s |= 1u << 28;                                     // ready for DMA blocks
    s |= (gpu.dma_direction & 3) << 29;
    s |= (gpu.lcf & 1) << 31;
    return s;
}

uint32_t gpu_read_gpuread() {
    if (!gpu.vram_read_active) return gpu.gpuread_latch;
    uint16_t lo = 0, hi = 0;
    uint32_t word;
    // With an odd pixel count the last pixel travels alone, with a zero upper half. A second
    // read_pixel would fetch from beyond the finished rectangle.
    if (read_pixel(&lo)) {
        word = lo;
    } else {
        read_pixel(&hi);
        word = uint32_t(lo) | uint32_t(hi) << 16;
    }
    // The active flag is read after the pixels were fetched, so the second argument is 1 just for
    // the word that completes the transfer.
    gpu_c0_history_word(word, gpu.vram_read_active ? 0 : 1);
    // Keeps the last word in the latch, so reads after the end repeat it until a query or reset
    // replaces it.
    gpu.gpuread_latch = word;
    return word;
}

// The GP1 reset command passes 0 and keeps the VRAM contents; gpu_reset_with_video_mode passes 1.
// The clearing comes before renderer_init, so the renderer is handed the emptied image.
void gpu_reset(int32_t clear_vram) {
    gpu_analysis_reset();
    if (clear_vram) {
        std::memset(gpu_vram_image(), 0, VRAM_BYTES);
        gpu_vram_dirty_mark_all();
    }
    renderer_init(gpu_vram_image());
    gpu.gp0_state = GP0_IDLE;
    gpu.gp0_words_collected = 0;
    gpu.gp0_words_needed = 0;
    std::memset(gpu.gp0_cmd_buf, 0, sizeof gpu.gp0_cmd_buf);
    // All ones means an unknown source, for which gpu_source_known returns false and the packet
    // tag lookups find nothing.
    gpu.gp0_next_source_addr = 0xFFFFFFFF;
    gpu.gp0_cmd_source_addr = 0xFFFFFFFF;
    gpu.polyline_color = gpu.polyline_prev_c = 0;
    gpu.polyline_prev_x = gpu.polyline_prev_y = 0;
    gpu.polyline_semi_trans = gpu.polyline_has_prev = 0;
    gpu.vram_write_x = gpu.vram_write_y = gpu.vram_write_w = gpu.vram_write_h = 0;
    gpu.vram_write_col = gpu.vram_write_row = 0;
    gpu.vram_write_remaining = 0;
    gpu.vram_read_active = 0;
    gpu.vram_read_x = gpu.vram_read_y = gpu.vram_read_w = gpu.vram_read_h = 0;
    gpu.vram_read_col = gpu.vram_read_row = 0;
    gpu.texpage_x = gpu.texpage_y = gpu.semi_transparency = gpu.texpage_colors = 0;
    gpu.dither_enabled = 0;
    renderer_set_dither(0);
    gpu.draw_to_display = gpu.set_mask_bit = gpu.check_mask_bit = 0;
    gpu.interlace_field = gpu.reverse_flag = gpu.texture_disable = 0;
    gpu.draw_area_left = gpu.draw_area_top = gpu.draw_area_right = gpu.draw_area_bottom = 0;
    gpu_split_reset();
    gpu.draw_offset_x = gpu.draw_offset_y = 0;
    gpu.texture_window_value = 0;
    gpu.hres2 = gpu.hres1 = gpu.vres = gpu.video_mode = 0;
    set_video_standard(false);
    gpu.display_depth = gpu.vertical_interlace = 0;
    gpu.display_disabled = 1;
    gpu.irq1_flag = gpu.dma_direction = gpu.lcf = 0;
    gpu.display_area_x = gpu.display_area_y = 0;
    gpu.h_display_x1 = 0x200;
    gpu.h_display_x2 = 0xC00;
    gpu.v_display_y1 = 0x10;
    gpu.v_display_y2 = 0x100;
    gpu.gpuread_latch = 0;
    gpustat_read_count = 0;
    gpu.display24_upload_right = 0;
    gpu.display24_settle_frames = 0;
    gpu.display24_height = 0;
}

void gpu_reset_with_video_mode() {
    gpu_reset(1);
    gpu.video_mode = default_video_mode;
    set_video_standard(gpu.video_mode != 0);
}

// Takes effect at once and again on each gpu_reset_with_video_mode. A plain gpu_reset still falls
// back to mode 0.
void gpu_set_pal_default(int32_t flag) {
    default_video_mode = flag != 0;
    gpu.video_mode = default_video_mode;
    set_video_standard(gpu.video_mode != 0);
}

int32_t gpu_display_is_24bit() { return int32_t(gpu.display_depth & 1); }

// Callers may pass null for values they do not need.
void gpu_display_ranges(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1,
                        uint32_t* hres2) {
    if (x1) *x1 = gpu.h_display_x1;
    if (x2) *x2 = gpu.h_display_x2;
    if (y1) *y1 = gpu.v_display_y1;
    if (y2) *y2 = gpu.v_display_y2;
    if (hres1) *hres1 = gpu.hres1;
    if (hres2) *hres2 = gpu.hres2;
}

// A 24-bit line holds 2/3 as many display pixels as halfwords; games often upload their
// picture narrower than the configured width, and only the uploaded part is worth showing.
uint32_t gpu_display24_visible_width(uint32_t x, uint32_t width) {
    if (width == 0 || !(gpu.display_depth & 1)) return width;
    uint32_t r = gpu.display24_upload_right;
    uint32_t left = x & 0x3FF;
    // Returns 0, not the full width, when nothing was uploaded to the right of x, so callers can
    // tell an empty picture from a narrow one.
    if (r == 0 || r <= left) return 0;
    // One pixel takes 1.5 halfwords. An edge 360 halfwords right of x gives 720 / 3 = 240 pixels,
    // and the result never exceeds the configured width.
    uint32_t d = 2 * (r - left);
    if (d < 3) return 0;
    return d / 3 < width ? d / 3 : width;
}

void gpu_display24_reset_extent() { gpu.display24_upload_right = 0; }

// Each call uses up one settle frame, so after a height change three calls return 1 and the fourth
// returns 0. It should be called once per frame.
int32_t gpu_display24_settle_tick() {
    if (gpu.display24_settle_frames > 0) {
        gpu.display24_settle_frames--;
        return 1;
    }
    return 0;
}

void gpu_display24_settle_clear() { gpu.display24_settle_frames = 0; }

void gpu_ports_reset() {
    gpustat_read_count = 0;
    pollhack_raise = 0;
    default_video_mode = 0;
    env_switch_forget(pollhack_switch);
}
