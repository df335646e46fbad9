// GPU register and transfer state, the 1 MiB VRAM image and the word decoders the GP0 side
// shares. One global instance; gpu_reset (gpu_ports.h) puts it back to power-on.
#pragma once
#include <cstdint>

constexpr int VRAM_WIDTH = 1024;                 // pixels per line
constexpr int VRAM_HEIGHT = 512;                 // lines
constexpr uint32_t VRAM_BYTES = 0x100000;

// GP0 port states.
enum : uint32_t {
    GP0_IDLE = 0, GP0_COLLECTING = 1, GP0_VRAM_WRITE = 2, GP0_POLYLINE_FLAT = 3,
    GP0_POLYLINE_SHADED = 4,
};

struct GpuState {
    uint32_t texpage_x;             // E1 bits 0-3 (units of 64 pixels)
    uint32_t texpage_y;             // E1 bit 4
    uint32_t semi_transparency;     // E1 bits 5-6
    uint32_t texpage_colors;        // E1 bits 7-8
    uint32_t dither_enabled;        // E1 bit 9
    uint32_t draw_to_display;       // E1 bit 10
    uint32_t texture_disable;       // E1 bit 11
    uint32_t texture_window_value;  // E2, 20 bits
    uint32_t set_mask_bit;          // E6 bit 0
    uint32_t check_mask_bit;        // E6 bit 1
    uint32_t interlace_field;       // GPUSTAT bit 13
    uint32_t reverse_flag;          // GP1 08 bit 7
    int32_t draw_area_left;         // E3
    int32_t draw_area_top;
    int32_t draw_area_right;        // E4
    int32_t draw_area_bottom;
    int32_t draw_offset_x;          // E5, 11-bit signed
    int32_t draw_offset_y;
    uint32_t hres1;                 // GP1 08 bits 0-1
    uint32_t hres2;                 // GP1 08 bit 6 (368-pixel mode)
    uint32_t vres;                  // GP1 08 bit 2
    uint32_t video_mode;            // 0 NTSC, 1 PAL
    uint32_t display_depth;         // 1 = 24-bit display
    uint32_t vertical_interlace;    // GP1 08 bit 5
    uint32_t display_disabled;      // GP1 03 bit 0
    uint32_t irq1_flag;             // GPUSTAT bit 24
    uint32_t dma_direction;         // GP1 04
    uint32_t lcf;                   // GPUSTAT bit 31, toggled at every VBlank
    uint32_t display_area_x;        // GP1 05
    uint32_t display_area_y;
    uint32_t h_display_x1;          // GP1 06
    uint32_t h_display_x2;
    uint32_t v_display_y1;          // GP1 07
    uint32_t v_display_y2;
    uint32_t gpuread_latch;         // GPUREAD when no VRAM read is active
    uint32_t gp0_state;             // GP0_IDLE ..
    uint32_t gp0_cmd_buf[16];
    int32_t gp0_words_collected;
    uint32_t gp0_words_needed;
    uint32_t gp0_next_source_addr;  // guest address of the next GP0 word (0xFFFFFFFF none)
    uint32_t gp0_cmd_source_addr;   // guest address of the current command's first word
    uint16_t polyline_color;
    int32_t polyline_prev_x;
    int32_t polyline_prev_y;
    uint16_t polyline_prev_c;
    uint32_t polyline_semi_trans;
    uint32_t polyline_has_prev;     // polyline phase counter
    uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    uint32_t vram_write_remaining;  // data words still expected
    uint32_t vram_read_active;
    uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
    uint32_t display24_upload_right;   // right edge of the widest 24-bit upload, 0 unknown
    int32_t display24_settle_frames;   // frames during which no edge is learnt
    uint32_t display24_height;         // last vertical display height seen while 24-bit
};

extern GpuState gpu;

// Display-area x positions the game has shown (GP1 05), oldest first; reset keeps them.
extern uint32_t display_buffer_x[4];
extern uint32_t display_buffer_count;

// Index of the current packet of the running GPU DMA linked list (-1 none).
extern int16_t gpu_dma_packet_index;

// Counters read by the diagnostics.
extern uint64_t gpu_gp0_write_count;
extern uint32_t gpu_opcode_counts[256];
extern uint64_t gpu_draw_command_count;
extern uint64_t gpu_nop_command_count;
extern uint64_t gpu_fill_command_count;
extern uint64_t gpu_transfer_command_count;
extern uint64_t gpu_env_command_count;

uint16_t* gpu_vram_image();        // 512 lines of 1024 pixels
uint16_t* gpu_vram_image_ptr();    // the same address
uint32_t gpu_vram_image_size();    // 0x100000
uint16_t* gpu_vram_staging();      // finished upload rectangles, w x h consecutive pixels

int32_t gpu_command_length(uint8_t opcode);   // words; -1 polyline

// DMA packet index (DMA channel 2 keeps it; nothing in the GPU reads it).
void gpu_dma_packet_index_reset();
void gpu_dma_packet_index_clear();
void gpu_dma_packet_index_advance(uint32_t word, int ended);
void gpu_dma_packet_index_set(int16_t index);

// Word decoders.
uint16_t gpu_color15(uint32_t word);          // 24-bit command colour to 15-bit BGR
bool gpu_wide_coordinate_packet();            // the current command takes 16-bit x
bool gpu_wide_coordinate_region_at(uint32_t address);   // a marked packet of the wide region
int32_t gpu_vertex_x(uint32_t word);          // x by the vertex rule of the current command
int32_t gpu_vertex_y(uint32_t word);          // bits 16-26 sign-extended

// Power-on values of everything above, VRAM zeroed, display buffers forgotten (tests).
void gpu_state_power_on();
