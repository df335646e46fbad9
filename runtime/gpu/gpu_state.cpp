// GPU state, VRAM image, command lengths and the command-word decoders.
#include "runtime/gpu/gpu_state.h"

#include <cstring>

#include "runtime/core/bus.h"
#include "runtime/gpu/gpu_ignored.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_gpu.h"

// Keeps the GPU's register state, the VRAM and staging arrays and the counters in globals, and
// turns raw command words into lengths, colours and vertex coordinates. The x decoder also depends
// on gpu.gp0_cmd_source_addr and the widescreen mode, so the source address of a command must be
// stored before its vertices are decoded.
GpuState gpu;
uint32_t display_buffer_x[4];
uint32_t display_buffer_count;
int16_t gpu_dma_packet_index = -1;

uint64_t gpu_gp0_write_count;
uint32_t gpu_opcode_counts[256];
uint64_t gpu_draw_command_count;
uint64_t gpu_nop_command_count;
uint64_t gpu_fill_command_count;
uint64_t gpu_transfer_command_count;
uint64_t gpu_env_command_count;

namespace {
alignas(64) uint16_t vram[VRAM_HEIGHT * VRAM_WIDTH];
alignas(64) uint16_t vram_staging[VRAM_HEIGHT * VRAM_WIDTH];
}  // namespace

uint16_t* gpu_vram_image() { return vram; }
uint16_t* gpu_vram_image_ptr() { return vram; }
uint32_t gpu_vram_image_size() { return VRAM_BYTES; }
uint16_t* gpu_vram_staging() { return vram_staging; }

int32_t gpu_command_length(uint8_t op) {
    if (op == 0x02) return 3;
    if (op < 0x20) return 1;
    if (op < 0x40) {
        // Bit 2 adds texture words, bit 3 a fourth vertex and bit 4 colours per vertex. Opcode
        // 0x2C gives index 3, so 9 words: one command and colour word, four vertices and four
        // texture words.
        static const int8_t poly[8] = {4, 7, 5, 9, 6, 9, 8, 12};   // by bits 2-4
        return poly[(op >> 2) & 7];
    }
    if (op < 0x60) {
        // A polyline runs until a terminator word, so no fixed length exists and callers must
        // handle -1.
        if ((op & 0x08) != 0) return -1;   // 48-4F, 58-5F polylines
        return op < 0x50 ? 3 : 4;
    }
    if (op < 0x80) {
        bool textured = (op & 0x04) != 0;
        if (op < 0x68) return textured ? 4 : 3;   // variable size
        return textured ? 3 : 2;                  // 1x1, 8x8, 16x16
    }
    if (op < 0xA0) return 4;
    if (op < 0xE0) return 3;
    return 1;   // E0-FF: one-word environment group (F0-FE do nothing)
}

void gpu_dma_packet_index_reset() { gpu_dma_packet_index = -1; }
void gpu_dma_packet_index_clear() { gpu_dma_packet_index = -1; }
void gpu_dma_packet_index_advance(uint32_t, int ended) {
    if (ended == 0) gpu_dma_packet_index = int16_t(gpu_dma_packet_index + 1);
}
void gpu_dma_packet_index_set(int16_t index) { gpu_dma_packet_index = index; }

uint16_t gpu_color15(uint32_t word) {
    // Keeps the top five bits of each 8-bit channel: 0xFF8040 becomes 0x7C00 | 0x200 | 0x08 =
    // 0x7E08.
    return uint16_t(((word >> 3) & 0x1F) | ((word >> 6) & 0x3E0) | ((word >> 9) & 0x7C00));
}

bool gpu_wide_coordinate_region_at(uint32_t address) {
    if (wide_packet_region.size == 0) return false;
    // Drops the segment bits, so 0x80001024 and 0x00001024 compare as the same address.
    uint32_t a = address & 0x1FFFFFFF;
    uint32_t base = wide_packet_region.base;
    if (a >= base + 4 && a != 4) {
        uint32_t rel = a - base - 4;
        // Packets are 32 bytes and their command word sits 4 bytes in. With base 0x1000, address
        // 0x1024 gives rel 32, which needs a region of at least 64 bytes. Testing size >= 32 first
        // keeps the unsigned subtraction from wrapping.
        if (rel % 32 == 0 && wide_packet_region.size >= 32 && rel <= wide_packet_region.size - 32) {
            uint32_t marker = bus_read32(a + 24) & 0x7FFFFFFF;
            if (marker == 0x58364247 || marker == 0x58364248) return true;
        }
    }
    return false;
}

bool gpu_wide_coordinate_packet() {
    if (wide_packet_region.size == 0) return false;
    if (gpu_wide_coordinate_region_at(gpu.gp0_cmd_source_addr)) return true;
    return ws_mode() == 2 && !ws_present_native_43() && ws_packet_is_backdrop();
}

int32_t gpu_vertex_x(uint32_t word) {
    if (gpu_wide_coordinate_packet()) return int32_t(int16_t(word & 0xFFFF));
    // Moves bit 10 up to the sign bit and back, so 0x7FF decodes to -1 and 0x400 to -1024.
    return int32_t(word << 21) >> 21;
}

int32_t gpu_vertex_y(uint32_t word) { return int32_t(word << 5) >> 21; }

void gpu_state_power_on() {
    // Zeroes every field first; only the non-zero power-on values are set after it.
    gpu = GpuState{};
    gpu.display_disabled = 1;
    gpu.h_display_x1 = 0x200;
    gpu.h_display_x2 = 0xC00;
    gpu.v_display_y1 = 0x10;
    gpu.v_display_y2 = 0x100;
    gpu.gp0_next_source_addr = 0xFFFFFFFF;
    gpu.gp0_cmd_source_addr = 0xFFFFFFFF;
    std::memset(display_buffer_x, 0, sizeof display_buffer_x);
    display_buffer_count = 0;
    gpu_dma_packet_index = -1;
    gpu_gp0_write_count = 0;
    std::memset(gpu_opcode_counts, 0, sizeof gpu_opcode_counts);
    gpu_draw_command_count = gpu_nop_command_count = gpu_fill_command_count = 0;
    gpu_transfer_command_count = gpu_env_command_count = 0;
    gpu_ignored_reset();
    std::memset(vram, 0, sizeof vram);
    std::memset(vram_staging, 0, sizeof vram_staging);
}
