/*
 * Feeds GP0 command words to the GPU and checks what comes out: the calls that reach a recording
 * backend, the registers, the command counters and the interrupt line. The script table pairs word
 * lists with the exact backend calls they must cause, and one test runs all of it. The other tests
 * look at state that the backend calls do not show. Everything acts on global GPU state, so a
 * power-on comes first, followed by open_drawing_area() where primitives are to be drawn.
 */
#include <gtest/gtest.h>

#include "backend_double.h"
#include "runtime/gpu/gp0_execute.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/devices/irq.h"

namespace {

// Packs a vertex as two 11-bit two's complement fields, x low and y from bit 16. The masks keep a
// negative x out of the y half: xy(-8, 0) is 0x000007F8.
uint32_t xy(int x, int y) { return uint32_t(y & 0x7FF) << 16 | uint32_t(x & 0x7FF); }
// The high half means something different at each vertex of a textured primitive: the first
// carries the CLUT position, the second the texture page, and later ones leave it at 0.
uint32_t uv(int u, int v, uint32_t hi = 0) { return hi << 16 | uint32_t(v) << 8 | uint32_t(u); }

constexpr uint32_t CLUT = 480 << 6 | 2;   // CLUT at x 32, y 480
constexpr uint32_t C = 0x181008;          // r 8, g 16, b 24 -> 15-bit 1 | 2 << 5 | 3 << 10
constexpr int C15 = 3137;

// Full-VRAM drawing area, no offset; the calls it makes are forgotten.
void open_drawing_area() {
    // E3 sets the top left corner to (0, 0) and E4 the bottom right to (1023, 511), with y from
    // bit 10. Primitives outside this area produce no drawing calls.
    gp0_words({0xE3000000, 0xE4000000 | 511 << 10 | 1023});
    // Has to follow the two words, or their set_draw_area calls would stand at the front of the
    // list that the scripts compare. It clears the recorded calls but not the command counters.
    backend_double.calls.clear();
}

struct Script {
    const char* name;
    // May hold several commands in a row. Some polyline scripts end with 0xE6000001 after the
    // terminator: set_mask_bits(1,0) then proves that the word was taken as a new command and not
    // as one more vertex.
    std::vector<uint32_t> words;
    // The calls in exact order, with their numbers in decimal. An empty list means that not even
    // set_blend may come through, which is how a dropped primitive shows. Shaded vertices without
    // texture are converted to 15 bits, so 0x001000, green 16, becomes 2 << 5 = 64; textured ones
    // keep 24 bits, so 0x112233 stays 1122867.
    std::vector<std::string> expect;
};

// Size limits apply to the distance between vertices: -512 to 511 is 1023 wide and drawn, -512 to
// 512 is 1024 and dropped. Quads are tested per half, so one half can be drawn alone. An offset of
// 2000 is -48 in 11 bits, which puts the triangle at x -48 to -38, left of the area. Right after
// the first vertex, 0x55555555 is no terminator: a flat polyline reads it as x = y = 0x555, or
// -683, and a shaded one as a colour with 85 >> 3 = 10 per channel, or 10570.
const Script scripts[] = {
    {"flat triangle", {0x20000000 | C, xy(0, 0), xy(10, 0), xy(0, 10)},
     {"set_blend(0,0)", "triangle_flat(0,0,10,0,0,10,3137)"}},
    {"triangle 1023 wide is drawn", {0x20000000 | C, xy(-512, 0), xy(511, 0), xy(0, 10)},
     {"set_blend(0,0)", "triangle_flat(-512,0,511,0,0,10,3137)"}},
    {"triangle 1024 wide is dropped", {0x20000000 | C, xy(-512, 0), xy(512, 0), xy(0, 10)}, {}},
    {"triangle 512 high is dropped", {0x20000000 | C, xy(0, -256), xy(10, 256), xy(0, 0)}, {}},
    {"drawing offset applies", {0xE5000000 | (uint32_t(-8) & 0x7FF) << 11 | 100, 0x20000000 | C,
                                xy(0, 0), xy(10, 0), xy(0, 10)},
     {"set_draw_offset(100,-8)", "set_blend(0,0)", "triangle_flat(100,-8,110,-8,100,2,3137)"}},
    {"triangle outside the drawing area", {0xE5000000 | 2000, 0x20000000 | C, xy(0, 0), xy(10, 0),
                                           xy(0, 10)},
     {"set_draw_offset(-48,0)"}},
    {"semi-transparent flat quad on a rectangle",
     {0x2A000000 | C, xy(0, 0), xy(100, 0), xy(0, 50), xy(100, 50)},
     {"set_blend(1,0)", "rect_flat(0,0,100,50,3137)"}},
    {"opaque flat quad splits at the diagonal",
     {0x28000000 | C, xy(0, 0), xy(100, 0), xy(0, 50), xy(100, 50)},
     {"set_blend(0,0)", "triangle_flat(0,0,100,0,0,50,3137)", "triangle_flat(0,50,100,0,100,50,3137)"}},
    {"quad whose first half is too wide",
     {0x28000000 | C, xy(-600, 0), xy(500, 0), xy(0, 100), xy(-300, 100)},
     {"set_blend(0,0)", "triangle_flat(0,100,500,0,-300,100,3137)"}},
    {"quad whose second half is too wide",
     {0x28000000 | C, xy(0, 0), xy(100, 0), xy(0, 100), xy(-1000, 100)},
     {"set_blend(0,0)", "triangle_flat(0,0,100,0,0,100,3137)"}},
    {"full-screen flat quad is one rectangle",
     {0x28000000 | C, xy(-8, -8), xy(330, -8), xy(-8, 250), xy(330, 250)},
     {"set_blend(0,0)", "rect_flat(-8,-8,338,258,3137)"}},
    {"textured triangle",
     {0x24808080, xy(0, 0), uv(0, 0, CLUT), xy(16, 0), uv(16, 0, 0x195), xy(0, 16), uv(0, 16)},
     {"set_modulation_color(128,128,128,0)", "set_blend(0,0)",
      "triangle_textured(0,0,0,0,16,0,16,0,0,16,0,16,32,480,405)"}},
    {"raw semi-transparent textured triangle blends by its page",
     {0x27102030, xy(0, 0), uv(1, 2, CLUT), xy(16, 0), uv(3, 4, 0x40), xy(0, 16), uv(5, 6)},
     {"set_modulation_color(48,32,16,1)", "set_blend(1,2)",
      "triangle_textured(0,0,1,2,16,0,3,4,0,16,5,6,32,480,64)"}},
    {"textured quad sprite is a rectangle",
     {0x2C808080, xy(0, 0), uv(0, 0, CLUT), xy(32, 0), uv(32, 0, 5), xy(0, 32), uv(0, 32),
      xy(32, 32), uv(32, 32)},
     {"set_modulation_color(128,128,128,0)", "set_blend(0,0)", "rect_textured(0,0,32,32,0,0,32,480,5)"}},
    {"mirrored sprite keeps its texel corners",
     {0x2C808080, xy(0, 0), uv(32, 0, CLUT), xy(32, 0), uv(0, 0, 5), xy(0, 32), uv(32, 32),
      xy(32, 32), uv(0, 32)},
     {"set_modulation_color(128,128,128,0)", "set_blend(0,0)",
      "rect_textured_ex(0,0,32,32,32,0,0,32,32,480,5)"}},
    {"vertically flipped sprite",
     {0x2C808080, xy(0, 0), uv(0, 32, CLUT), xy(32, 0), uv(32, 32, 5), xy(0, 32), uv(0, 0),
      xy(32, 32), uv(32, 0)},
     {"set_modulation_color(128,128,128,0)", "set_blend(0,0)",
      "rect_textured_ex(0,0,32,32,0,32,32,0,32,480,5)"}},
    {"sprite with its corners listed right to left",
     {0x2C808080, xy(32, 0), uv(32, 0, CLUT), xy(0, 0), uv(0, 0, 5), xy(32, 32), uv(32, 32),
      xy(0, 32), uv(0, 32)},
     {"set_modulation_color(128,128,128,0)", "set_blend(0,0)", "rect_textured(0,0,32,32,0,0,32,480,5)"}},
    {"scaled sprite",
     {0x2C808080, xy(0, 0), uv(0, 0, CLUT), xy(64, 0), uv(32, 0, 5), xy(0, 32), uv(0, 32),
      xy(64, 32), uv(32, 32)},
     {"set_modulation_color(128,128,128,0)", "set_blend(0,0)",
      "rect_textured_ex(0,0,64,32,0,0,32,32,32,480,5)"}},
    {"textured quad that is no sprite",
     {0x2C808080, xy(0, 0), uv(0, 0, CLUT), xy(32, 0), uv(32, 0, 5), xy(0, 32), uv(0, 32),
      xy(40, 32), uv(40, 32)},
     {"set_modulation_color(128,128,128,0)", "set_blend(0,0)",
      "triangle_textured(0,0,0,0,32,0,32,0,0,32,0,32,32,480,5)",
      "triangle_textured(0,32,0,32,32,0,32,0,40,32,40,32,32,480,5)"}},
    {"shaded triangle", {0x30000008, xy(0, 0), 0x001000, xy(10, 0), 0x180000, xy(0, 10)},
     {"set_blend(0,0)", "triangle_gouraud(0,0,1,10,0,64,0,10,3072)"}},
    {"shaded textured triangle",
     {0x37112233, xy(0, 0), uv(1, 2, CLUT), 0x445566, xy(10, 0), uv(3, 4, 0x20), 0x778899,
      xy(0, 10), uv(5, 6)},
     {"set_blend(1,1)",
      "triangle_textured_gouraud(0,0,1,2,1122867,10,0,3,4,4478310,0,10,5,6,7833753,32,480,32,1)"}},
    {"shaded quad", {0x38000008, xy(0, 0), 0x001000, xy(10, 0), 0x180000, xy(0, 10), 0x000010,
                     xy(10, 10)},
     {"set_blend(0,0)", "triangle_gouraud(0,0,1,10,0,64,0,10,3072)",
      "triangle_gouraud(0,10,3072,10,0,64,10,10,2)"}},
    {"shaded textured quad",
     {0x3C000001, xy(0, 0), uv(0, 0, CLUT), 0x000002, xy(8, 0), uv(8, 0, 0), 0x000003, xy(0, 8),
      uv(0, 8), 0x000004, xy(8, 8), uv(8, 8)},
     {"set_blend(0,0)", "triangle_textured_gouraud(0,0,0,0,1,8,0,8,0,2,0,8,0,8,3,32,480,0,0)",
      "triangle_textured_gouraud(0,8,0,8,3,8,0,8,0,2,8,8,8,8,4,32,480,0,0)"}},
    {"flat line", {0x40000000 | C, xy(0, 0), xy(100, 50)},
     {"set_blend(0,0)", "line_flat(0,0,100,50,3137)"}},
    {"line longer than 1023 is dropped", {0x40000000 | C, xy(-600, 0), xy(600, 0)}, {}},
    {"line taller than 511 is dropped", {0x42000000 | C, xy(0, -300), xy(0, 300)}, {}},
    {"shaded line", {0x50000008, xy(0, 0), 0x180000, xy(5, 5)},
     {"set_blend(0,0)", "line_gouraud(0,0,1,5,5,3072)"}},
    {"flat rectangle size is limited", {0x60000000 | C, xy(0, 0), 0x02000400},
     {"set_blend(0,0)", "rect_flat(0,0,1023,511,3137)"}},
    {"textured rectangle", {0x64808080, xy(10, 20), uv(4, 8, CLUT), 0x00100010},
     {"set_modulation_color(128,128,128,0)", "set_blend(0,0)", "rect_textured(10,20,16,16,4,8,32,480,0)"}},
    {"textured rectangle of size zero", {0x64808080, xy(10, 20), uv(4, 8, CLUT), 0x00100000}, {}},
    {"1x1, 8x8 and 16x16 rectangles",
     {0x68000000 | C, xy(1, 2), 0x70000000 | C, xy(3, 4), 0x7A000000 | C, xy(5, 6), 0x7C808080,
      xy(7, 8), uv(9, 10, CLUT)},
     {"set_blend(0,0)", "rect_flat(1,2,1,1,3137)", "set_blend(0,0)", "rect_flat(3,4,8,8,3137)",
      "set_blend(1,0)", "rect_flat(5,6,16,16,3137)", "set_modulation_color(128,128,128,0)",
      "set_blend(0,0)", "rect_textured(7,8,16,16,9,10,32,480,0)"}},
    {"rectangle left of the drawing area", {0x78000000 | C, xy(-16, 0), 0x70000000 | C, xy(-7, 0)},
     {"set_blend(0,0)", "rect_flat(-7,0,8,8,3137)"}},
    {"fill rounds x down and width up", {0x02000000 | C, xy(20, 8), 0x00040011},
     {"fill(16,8,32,4,3137)"}},
    {"fill of 1010 is 1024 wide", {0x02000000 | C, xy(0, 0), 0x000103F2}, {"fill(0,0,1024,1,3137)"}},
    {"fill ignores the drawing offset", {0xE5000000 | 100, 0x02000000 | C, xy(0, 0), 0x00010010},
     {"set_draw_offset(100,0)", "fill(0,0,16,1,3137)"}},
    {"copy of size zero is the whole VRAM", {0x80000000, xy(32, 16), xy(64, 32), 0},
     {"copy(32,16,64,32,1024,512)"}},
    {"copy masks its coordinates", {0x80000000, 0xFFFFFFFF, 0x00000400, 0x00020003},
     {"copy(1023,511,0,0,3,2)"}},
    {"flat polyline", {0x48000000 | C, xy(0, 0), xy(10, 0), xy(10, 10), 0x55555555, 0xE6000001},
     {"set_blend(0,0)", "line_flat(0,0,10,0,3137)", "line_flat(10,0,10,10,3137)", "set_mask_bits(1,0)"}},
    {"flat polyline takes an early terminator as a vertex",
     {0x4A000000 | C, xy(0, 0), 0x55555555, xy(-600, -600), 0x50005000, 0xE6000001},
     {"set_blend(1,0)", "line_flat(-683,-683,-600,-600,3137)", "set_mask_bits(1,0)"}},
    {"polyline skips a long segment and goes on from its end",
     {0x48000000 | C, xy(-600, 0), xy(600, 0), xy(600, 100), 0x55555555},
     {"set_blend(0,0)", "line_flat(600,0,600,100,3137)"}},
    {"shaded polyline: the word after the first vertex is a colour",
     {0x58000008, xy(0, 0), 0x55555555, xy(10, 0), 0x55555555, 0xE6000001},
     {"set_blend(0,0)", "line_gouraud(0,0,1,10,0,10570)", "set_mask_bits(1,0)"}},
    {"shaded polyline of two segments",
     {0x58000008, xy(0, 0), 0x001000, xy(10, 0), 0x180000, xy(10, 10), 0x50005000},
     {"set_blend(0,0)", "line_gouraud(0,0,1,10,0,64)", "line_gouraud(10,0,64,10,10,3072)"}},
    {"draw mode", {0xE1000A15}, {"set_dither(1)"}},
    {"texture window", {0xE2012345}, {"set_texture_window(74565)"}},
    {"drawing area", {0xE3000000 | 20 << 10 | 10, 0xE4000000 | 200 << 10 | 300},
     {"set_draw_area(10,20,1023,511)", "set_draw_area(10,20,300,200)"}},
    {"mask bits", {0xE6000003, 0xE6000002}, {"set_mask_bits(1,1)", "set_mask_bits(0,1)"}},
    {"commands that do nothing", {0x00000000, 0x01000000, 0x03000000, 0x1E000000, 0xE0000000,
                                  0xE7000000, 0xEF000000, 0xFF000000},
     {}},
};

}  // namespace

TEST(Gp0Execute, CommandScriptsDriveTheBackend) {
    for (const Script& s : scripts) {
        // Power-on comes before each script because some change the drawing offset or mask bits,
        // which would alter the calls of the next one. It must also precede open_drawing_area(),
        // whose settings the script relies on.
        gpu_test_power_on();
        open_drawing_area();
        gp0_words(s.words);
        EXPECT_EQ(backend_double_draws(), s.expect) << s.name;
        // Idle means that the script's words ended on a command boundary, with no command still
        // waiting for parameters.
        EXPECT_EQ(gpu.gp0_state, GP0_IDLE) << s.name;
    }
}

// The page word sits in the high half of the second texture coordinate. 0x195 splits into x 5
// (bits 0 to 3), y 1 (bit 4), blend mode 0 (bits 5 and 6) and colour mode 3 (bits 7 and 8), and
// the low nine bits of GPUSTAT read back the same value.
TEST(Gp0Execute, TexturedPrimitivesLoadTheirPageIntoTheDrawMode) {
    gpu_test_power_on();
    open_drawing_area();
    gp0_words({0x24808080, xy(0, 0), uv(0, 0, CLUT), xy(16, 0), uv(16, 0, 0x0195), xy(0, 16), uv(0, 16)});
    EXPECT_EQ(gpu.texpage_x, 5u);
    EXPECT_EQ(gpu.texpage_y, 1u);
    EXPECT_EQ(gpu.semi_transparency, 0u);
    EXPECT_EQ(gpu.texpage_colors, 3u);
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x195u);
    // The page is taken even when the triangle itself is dropped.
    gp0_words({0x24808080, xy(-600, 0), uv(0, 0, CLUT), xy(600, 0), uv(16, 0, 0x0062), xy(0, 16), uv(0, 16)});
    // The triangle runs from x -600 to 600, which is 1200 wide and over the limit, yet its page
    // 0x062 has replaced 0x195.
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x062u);
}

TEST(Gp0Execute, EnvironmentCommandsSetTheirRegisters) {
    gpu_test_power_on();
    // 0xA15 has bits 0, 2, 4, 9 and 11 set: page x 5, page y 1, dither on, drawing to the display
    // off (bit 10) and texture disable on. The offset word holds two signed 11-bit fields, x low
    // and y from bit 11, so -3 and -8 must come back sign-extended. In E6, bit 0 sets the mask bit
    // and bit 1 checks it, so 2 turns on the check alone.
    gp0_words({0xE1000A15, 0xE2012345, 0xE3000000 | 20 << 10 | 10, 0xE4000000 | 200 << 10 | 300,
               0xE5000000 | (uint32_t(-8) & 0x7FF) << 11 | (uint32_t(-3) & 0x7FF), 0xE6000002});
    EXPECT_EQ(gpu.texpage_x, 5u);
    EXPECT_EQ(gpu.texpage_y, 1u);
    EXPECT_EQ(gpu.dither_enabled, 1u);
    EXPECT_EQ(gpu.draw_to_display, 0u);
    EXPECT_EQ(gpu.texture_disable, 1u);
    EXPECT_EQ(gpu.texture_window_value, 0x12345u);
    EXPECT_EQ(gpu.draw_area_left, 10);
    EXPECT_EQ(gpu.draw_area_top, 20);
    EXPECT_EQ(gpu.draw_area_right, 300);
    EXPECT_EQ(gpu.draw_area_bottom, 200);
    EXPECT_EQ(gpu.draw_offset_x, -3);
    EXPECT_EQ(gpu.draw_offset_y, -8);
    EXPECT_EQ(gpu.set_mask_bit, 0u);
    EXPECT_EQ(gpu.check_mask_bit, 1u);
    uint32_t stat = gpu_read_gpustat();
    EXPECT_EQ(stat & (1u << 15), 1u << 15);   // texture disable
    EXPECT_EQ(stat & (1u << 12), 1u << 12);   // check mask
}

TEST(Gp0Execute, CommandsAreCountedByKind) {
    gpu_test_power_on();
    open_drawing_area();
    // These are 19 words; the two from open_drawing_area() bring the write count to 21, as the
    // counters run on from power-on. Parameter words and the polyline terminator count as writes
    // but not as commands. E0 shows up in its opcode count, yet in neither the environment nor the
    // no-operation total.
    gp0_words({0x00000000, 0x02000000, 0, 0x00010010, 0x80000000, 0, 0, 0x00010001, 0xE1000000,
               0xE6000000, 0xE0000000, 0x20000000, 0, 0, 0, 0x48000000, 0, 0, 0x55555555});
    EXPECT_EQ(gpu_nop_command_count, 1u);
    EXPECT_EQ(gpu_fill_command_count, 1u);
    EXPECT_EQ(gpu_transfer_command_count, 1u);
    EXPECT_EQ(gpu_env_command_count, 4u);   // E3 and E4 of the drawing area, E1, E6
    EXPECT_EQ(gpu_draw_command_count, 2u);  // the triangle and the polyline
    EXPECT_EQ(gpu_opcode_counts[0x20], 1u);
    EXPECT_EQ(gpu_opcode_counts[0x48], 1u);
    EXPECT_EQ(gpu_opcode_counts[0xE0], 1u);
    EXPECT_EQ(gpu_gp0_write_count, 21u);
}

// GP0 1F requests the GPU interrupt: GPUSTAT bit 24 and IRQ 1, until GP1 02 acknowledges it.
TEST(Gp0Execute, InterruptRequestRaisesIrq1) {
    gpu_test_power_on();
    gp0_words({0x1F000000});
    EXPECT_EQ(gpu.irq1_flag, 1u);
    EXPECT_EQ((gpu_read_gpustat() >> 24) & 1, 1u);
    EXPECT_EQ(i_stat, 1u << IRQ_GPU);
    // Clears the pending interrupt but leaves irq1_flag set, so the next request finds the line
    // high and must not raise the interrupt again.
    i_stat = 0;
    gp0_words({0x1F000000});   // the line is already up: no second edge
    EXPECT_EQ(i_stat, 0u);
    gpu_gp1_write(0x02000000);
    EXPECT_EQ(gpu.irq1_flag, 0u);
    gp0_words({0x1F000000});
    EXPECT_EQ(i_stat, 1u << IRQ_GPU);
    // The last request is still pending in the global i_stat, so it is cleared here before another
    // test runs.
    irq_reset();
}
