#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "backend_double.h"
#include "common/temp_dir.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/memory_map.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/pgxp_gpu.h"
#include "runtime/trace/diag_output.h"

namespace {

uint32_t xy(int x, int y) { return uint32_t(y) << 16 | uint32_t(x); }

// Runs the test body with the current directory set to a fresh scratch folder.
struct InScratchDir {
    ScopedTempDir dir{"tanvelisk-gpu-diag"};
    std::filesystem::path old = std::filesystem::current_path();
    InScratchDir() { std::filesystem::current_path(dir.path()); }
    ~InScratchDir() { std::filesystem::current_path(old); }
};

std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(GpuDiag, ReadHistoryKeepsTheLast256) {
    gpu_test_power_on();
    for (int i = 0; i < 300; i++) {
        cur_frame = uint64_t(i);
        gp0_words({0xC0000000, xy(i, 7), xy(2, 1)});
        gpu_read_gpuread();   // both pixels: the transfer ends with this word
    }
    EXPECT_EQ(gpu_c0_history_total(), 300u);
    EXPECT_EQ(gpu_c0_history_count(), 256);
    uint16_t x = 0, y = 0, w = 0, h = 0;
    int32_t reads = -1;
    ASSERT_EQ(gpu_c0_history_get(0, &x, &y, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr, &reads), 1);
    EXPECT_EQ(x, 44);   // the 45th command is the oldest kept
    EXPECT_EQ(y, 7);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(gpu_c0_history_frame(0), 44u);
    ASSERT_EQ(gpu_c0_history_get(255, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(x, 299);
    x = 0xABCD;
    EXPECT_EQ(gpu_c0_history_get(256, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(gpu_c0_history_get(-1, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(x, 0xABCD);   // outputs untouched out of range
    EXPECT_EQ(gpu_c0_history_frame(256), 0u);
    cur_frame = 0;
}

TEST(GpuDiag, ReadHistoryRecordsTheFirstWordsAndContext) {
    gpu_test_power_on();
    uint16_t* vram = gpu_vram_image();
    for (int i = 0; i < 12; i++) vram[3 * VRAM_WIDTH + 10 + i] = uint16_t(0x100 + i);
    current_func = 0x80012340;
    g_cpu.gpr[29] = 0x801FFF00;
    g_cpu.gpr[17] = 0x11;
    gp0_words({0xC0000000, xy(10, 3), xy(12, 1)});   // six words
    for (int i = 0; i < 5; i++) gpu_read_gpuread();
    uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0;
    int32_t reads = 0;
    ASSERT_EQ(gpu_c0_history_get(0, nullptr, nullptr, nullptr, nullptr, &func, &sp, &s1, &fw0, &fw1, &reads), 1);
    EXPECT_EQ(func, 0x80012340u);
    EXPECT_EQ(sp, 0x801FFF00u);
    EXPECT_EQ(s1, 0x11u);
    EXPECT_EQ(fw0, 0x01010100u);
    EXPECT_EQ(fw1, 0x01030102u);
    EXPECT_EQ(reads, 5);
    gpu_read_gpuread();                 // the last word ends the transfer
    gpu_read_gpuread();                 // the latch: no longer part of the entry
    gpu_c0_history_get(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &reads);
    EXPECT_EQ(reads, 6);
    current_func = 0;
    g_cpu = CpuContext{};
}

TEST(GpuDiag, UploadHistoryTakesTheFirst128) {
    gpu_test_power_on();
    guest_ram_size = GUEST_RAM_2MB;
    uint32_t sp = GUEST_RAM_2MB - 8;            // two stack words inside RAM, the rest beyond
    mem_write_le32(guest_ram + sp, 0xAAAA0001);
    mem_write_le32(guest_ram + sp + 4, 0xAAAA0002);
    g_cpu.gpr[29] = 0x80000000 | sp;
    g_cpu.gpr[31] = 0x80011110;
    g_cpu.gpr[17] = 1;
    g_cpu.gpr[18] = 2;
    g_cpu.gpr[4] = 3;
    g_cpu.gpr[5] = 4;
    current_func = 0x80020000;
    cur_frame = 9;
    gp0_words({0xA0000000, xy(5, 6), xy(4, 2), 0x11, 0x22, 0x33, 0x44});
    for (int i = 1; i < 130; i++) gp0_words({0xA0000000, xy(i, 0), xy(1, 1), 0x55});
    EXPECT_EQ(gpu_a0_history_count(), 128);   // the 129th and 130th left it unchanged
    uint16_t x = 0, y = 0, w = 0, h = 0;
    uint32_t fw0 = 0, fw1 = 0;
    int32_t words = 0;
    ASSERT_EQ(gpu_a0_history_get(0, &x, &y, &w, &h, &fw0, &fw1, &words), 1);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(fw0, 0x11u);
    EXPECT_EQ(fw1, 0x22u);
    EXPECT_EQ(words, 4);
    uint32_t func = 0, rsp = 0, ra = 0, s1 = 0, extra[4] = {};
    uint32_t stack[10];
    ASSERT_EQ(gpu_a0_history_regs(0, &func, &rsp, &ra, &s1, reinterpret_cast<uint8_t*>(stack)), 1);
    EXPECT_EQ(func, 0x80020000u);
    EXPECT_EQ(rsp, 0x80000000u | sp);
    EXPECT_EQ(ra, 0x80011110u);
    EXPECT_EQ(s1, 1u);
    EXPECT_EQ(stack[0], 0xAAAA0001u);
    EXPECT_EQ(stack[1], 0xAAAA0002u);
    EXPECT_EQ(stack[2], 0u);   // beyond guest RAM
    ASSERT_EQ(gpu_a0_history_extra(0, extra), 1);
    EXPECT_EQ(extra[0], 2u);
    EXPECT_EQ(extra[1], 3u);
    EXPECT_EQ(extra[2], 4u);
    EXPECT_EQ(extra[3], 9u);
    ASSERT_EQ(gpu_a0_history_get(127, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(x, 127);
    EXPECT_EQ(gpu_a0_history_get(128, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(gpu_a0_history_extra(-1, extra), 0);
    current_func = 0;
    cur_frame = 0;
    g_cpu = CpuContext{};
    memory_map_reset();
}

TEST(GpuDiag, CountersAndReadouts) {
    gpu_test_power_on();
    gp0_words({0xA0000000, 0, xy(1, 1), 0, 0xA1000000, 0, xy(1, 1), 0, 0x00000000, 0xE1000000,
               0xE3000000 | 2u << 10 | 1, 0xE5000000 | 0x7FF, 0x20000000, 0, xy(1, 0), xy(0, 1)});
    EXPECT_EQ(gpu_opcode_count(0x1A0), 1u);
    EXPECT_EQ(gpu_opcode_count(0xA0), 1u);
    EXPECT_EQ(gpu_gp0_writes(), 16u);
    uint64_t nop = 9, fill = 9, draw = 9, env = 9, copy = 9;
    gpu_gp0_class_counts(&nop, &fill, &draw, &env, &copy);
    EXPECT_EQ(nop, 1u);
    EXPECT_EQ(fill, 0u);
    EXPECT_EQ(draw, 1u);
    EXPECT_EQ(env, 3u);
    EXPECT_EQ(copy, 2u);
    GpuDrawArea area{};
    gpu_draw_area_get(&area);
    EXPECT_EQ(area.left, 1);
    EXPECT_EQ(area.top, 2);
    EXPECT_EQ(area.offset_x, -1);
    EXPECT_EQ(gpu_ring_total(), 0u);
    EXPECT_EQ(gpu_ring_capacity(), 0u);
    EXPECT_EQ(gpu_ring_max_words(), 12u);
    EXPECT_EQ(gpu_frame_dump(0, 10, nullptr), 0);
    uint32_t oldest = 5, newest = 5;
    gpu_ring_frame_range(&oldest, &newest);
    EXPECT_EQ(oldest + newest, 0u);
}

TEST(GpuDiag, VramPeekAsksTheBackendOnlyInsideVram) {
    gpu_test_power_on();
    static int reads;
    reads = 0;
    static RenderBackendOps ops;
    ops = backend_double_ops;
    ops.vram_read = [](int x, int y) -> uint16_t {
        reads++;
        return uint16_t(x + y);
    };
    g_render_ops = &ops;
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
    EXPECT_EQ(gpu_vram_peek(0, 512), 0);
    EXPECT_EQ(gpu_vram_peek(-1, 0), 0);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(gpu_vram_peek(1023, 511), uint16_t(1534));
    EXPECT_EQ(reads, 1);
    backend_double_install();
}

TEST(GpuDiag, CorrectionSwitchesDrivePgxp) {
    gpu_test_power_on();
    gpu_projected_vertex_count = 5;
    gpu_set_projection_correction(1);
    uint64_t count = 9;
    EXPECT_EQ(gpu_projection_correction_status(&count), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(pgxp_float_projection_requested(), 1);
    EXPECT_EQ(pgxp_enable_requested(), 1);
    gpu_set_texture_correction(1);
    EXPECT_EQ(gpu_texture_correction(), 1);
    gpu_set_projection_correction(0);
    EXPECT_EQ(pgxp_float_projection_requested(), 0);
    EXPECT_EQ(pgxp_enable_requested(), 1);   // texture correction keeps PGXP on
    gpu_set_texture_correction(0);
    EXPECT_EQ(pgxp_enable_requested(), 0);   // now it follows projection correction
    gpu_texcorr.attempts = 3;
    gpu_texcorr.no_depth = 2;
    uint64_t attempts = 0, no_depth = 0;
    gpu_texcorr_counters(&attempts, nullptr, nullptr, nullptr, &no_depth);
    EXPECT_EQ(attempts, 3u);
    EXPECT_EQ(no_depth, 2u);
}

TEST(GpuDiag, QuadCaptureHoldsUpTo32WhileArmed) {
    gpu_test_power_on();
    const int32_t x[4] = {1, 2, 3, 4}, y[4] = {5, 6, 7, 8};
    const uint32_t c[4] = {0xFF112233, 0, 0, 0};
    gpu_quad_capture_push(x, y, c);   // not armed
    gpu_quad_capture_arm();
    for (int i = 0; i < 40; i++) gpu_quad_capture_push(x, y, c);
    GpuCapturedQuad out[GPU_QUAD_CAPTURE_MAX];
    EXPECT_EQ(gpu_quad_capture_take(out), 32);
    EXPECT_EQ(out[31].x[3], 4);
    EXPECT_EQ(out[31].y[0], 5);
    EXPECT_EQ(out[31].color[0], 0x112233u);
    gpu_quad_capture_push(x, y, c);   // taken: capture is off
    gpu_quad_capture_arm();
    EXPECT_EQ(gpu_quad_capture_take(out), 0);
}

TEST(GpuDiag, CensusCsv) {
    InScratchDir scratch;
    gpu_test_power_on();
    namespace fs = std::filesystem;
    EXPECT_EQ(gpu_census_write_csv(0, 100, "never.csv"), 0);   // nothing recorded: no file
    EXPECT_FALSE(fs::exists(fs::path(DIAG_OUTPUT_DIR) / "never.csv"));
    for (uint32_t f = 3; f <= 6; f++) {
        cur_frame = f;
        gpu.gp0_cmd_source_addr = 0x80010000 + f;
        gpu.draw_area_left = 16;
        gpu_census_record(0x64, int16_t(-3), 20, -3, 40, uint8_t(f & 1));
    }
    cur_frame = 0;
    EXPECT_EQ(gpu_census_rows(), 4u);
    const std::string header = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
    EXPECT_EQ(gpu_census_write_csv(5, 4, "empty.csv"), 0);
    EXPECT_EQ(read_text(fs::path(DIAG_OUTPUT_DIR) / "empty.csv"), header);
    EXPECT_EQ(gpu_census_write_csv(4, 5, "two.csv"), 2);
    EXPECT_EQ(read_text(fs::path(DIAG_OUTPUT_DIR) / "two.csv"),
              header + "4,0x80010004,0,0,-3,20,-3,40,16,0x64,0\n5,0x80010005,0,0,-3,20,-3,40,16,0x64,1\n");
    // Only a plain file name is taken, and nothing is written for any other.
    for (const char* bad : {"../x.csv", "/tmp/tanvelisk-census-x.csv", "a/b.csv", "a\\b.csv", "..", ""}) {
        EXPECT_EQ(gpu_census_write_csv(0, 100, bad), -1) << bad;
    }
    EXPECT_FALSE(fs::exists("x.csv"));
    EXPECT_FALSE(fs::exists("/tmp/tanvelisk-census-x.csv"));
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.dir.path()), fs::directory_iterator{}), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(DIAG_OUTPUT_DIR), fs::directory_iterator{}), 2);
}

TEST(GpuDiag, CensusTurnedOffRecordsNothing) {
    gpu_test_power_on();
    EXPECT_EQ(gpu_census_on(), 1);   // on from the start, with no ring yet
    EXPECT_EQ(gpu_census_enable(0), 0);
    gpu_census_record(0x20, 0, 0, 0, 0, 0);
    EXPECT_EQ(gpu_census_rows(), 0u);
    EXPECT_EQ(gpu_census_write_csv(0, 10, "off.csv"), 0);   // the ring was never allocated
}
