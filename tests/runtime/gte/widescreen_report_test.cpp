#include "runtime/gte/widescreen_report.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/host_frame.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/gpu/gpu_ot_prescan.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"

namespace {

void power_on() {
    memory_map_reset();
    ws_reset();
    gpu_ot_prescan_power_on();
    gpu = GpuState{};
    gpu.hres1 = 1;   // 320 wide
    gpu.v_display_y1 = 16;
    gpu.v_display_y2 = 256;
    cur_frame = 1000;
}

uint8_t* ram(uint32_t addr) { return guest_ram_base() + (addr & 0x1FFFFF); }
void poke16(uint32_t addr, uint16_t v) { std::memcpy(ram(addr), &v, 2); }
void poke_scratch32(uint32_t addr, uint32_t v) {
    std::memcpy(guest_scratchpad + (addr & 0x3FF), &v, 4);
}

TEST(WidescreenReport, ViewLayout) {
    power_on();
    ws_set_display_aspect(16, 9, 0, 0, 2);
    ws_set_full_2d(true);
    WideShift v{};
    ws_view_layout(&v);
    EXPECT_EQ(v.view_left, 53);
    EXPECT_EQ(v.view_right, 53);
    EXPECT_EQ(v.view_shift, 0);
    EXPECT_EQ(v.pad_left, 0);
    EXPECT_EQ(v.pad_right, 0);
    WidescreenStats s{};
    ws_state_snapshot(&s);
    EXPECT_EQ(s.nw_extra, 106);
    EXPECT_EQ(s.view_left, 53);
    EXPECT_EQ(s.mode, 2);
    EXPECT_EQ(s.configured, 0);   // native wide keeps a 1:1 view ratio
    // A native 4:3 frame: no evidence of the game world.
    ws_set_full_2d(false);
    cur_frame++;
    ASSERT_TRUE(ws_present_native_43());
    ws_view_layout(&v);
    EXPECT_EQ(v.view_left, 0);
    EXPECT_EQ(v.view_right, 0);
    ws_state_snapshot(&s);
    EXPECT_EQ(s.nw_extra, 0);
    ws_view_layout(nullptr);
    ws_state_snapshot(nullptr);
}

TEST(WidescreenReport, SnapshotOfFourThreeAndProjection) {
    power_on();
    ws_set_display_aspect(4, 3, 0, 0, 1);
    WidescreenStats s{};
    ws_state_snapshot(&s);
    EXPECT_EQ(s.configured, 0);
    EXPECT_EQ(s.active, 0);
    EXPECT_EQ(s.x_margin, 0);
    EXPECT_EQ(s.squash[0], 1);
    EXPECT_EQ(s.cur_frame, 1000u);
    ws_set_display_aspect(16, 9, 0, 0, 1);
    ws_set_full_2d(true);
    cur_frame++;
    ASSERT_FALSE(ws_present_native_43());
    ws_state_snapshot(&s);
    EXPECT_EQ(s.configured, 1);
    EXPECT_EQ(s.active, 1);
    EXPECT_EQ(s.x_margin, 53);
    EXPECT_EQ(s.squash[0], 3);   // denominator first
    EXPECT_EQ(s.squash[1], 4);
    EXPECT_EQ(s.auto_ui.ot_rank, -1);
}

TEST(WidescreenReport, LayerCheckDefaultLayoutReadsZeros) {
    power_on();
    int32_t bad = -1;
    EXPECT_EQ(ws_freshfix_validate(&bad), 0);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(ws_freshfix_enabled(), 1);
    EXPECT_EQ(ws_freshfix_enable(0), 0);
    EXPECT_EQ(ws_freshfix_enabled(), 0);
}

TEST(WidescreenReport, LayerRecordsInIoTouchNoDevice) {
    power_on();
    const uint64_t before = io_access_count;
    ws_set_bg2d_layout(0x1F801800, 0x1F801100, 0x1F801814, 0x1F801C00, 64, 3, 84, 1000);
    poke_scratch32(0x1F800004, 0x80100000);
    poke_scratch32(0x1F800008, 0x80110000);
    int32_t bad = -1;
    EXPECT_EQ(ws_freshfix_validate(&bad), 0);   // map row length reads 0: no column is checked
    EXPECT_EQ(io_access_count, before);
}

// One layer whose ring matches its map except for one row.
TEST(WidescreenReport, LayerCheckCountsRowsAndMismatches) {
    power_on();
    constexpr uint32_t LAYERS = 0x80050000, RINGS = 0x80060000, MAPSZ = 0x80070000, STRIDE = 0x80070010;
    constexpr uint32_t PAGES = 0x80080000, TILES = 0x80090000;
    ws_set_bg2d_layout(LAYERS, RINGS, MAPSZ, STRIDE, 64, 1, 84, 1000);
    poke16(LAYERS + 10, 0);    // scroll x
    poke16(LAYERS + 14, 32);   // scroll y: rows start at y = 16
    *ram(LAYERS + 77) = 0;
    *ram(LAYERS + 78) = 1;     // pages 0..1 loaded
    *ram(LAYERS + 82) = 0x80;  // active, no parent
    *ram(MAPSZ) = 4;           // map row length
    poke_scratch32(0x1F800004, PAGES);
    poke_scratch32(0x1F800008, TILES);
    // Map: tile 1 on the first tile row, tile 2 on the second.
    for (uint32_t p = 0; p < 2; p++) *ram(PAGES + p) = 1, *ram(PAGES + 4 + p) = 2;
    // Tile graphics: halfword (tile, row, column) pattern.
    for (uint32_t tile = 1; tile <= 2; tile++)
        for (uint32_t r = 0; r < 16; r++)
            for (uint32_t c = 0; c < 16; c++)
                poke16(TILES + tile * 512 + r * 32 + c * 2, uint16_t(tile << 12 | r << 4 | c));
    // Ring: every column j of the 21 at rows g = 1 .. 18.
    for (uint32_t j = 0; j < 21; j++)
        for (uint32_t n = 0; n < 18; n++) {
            const uint32_t y = 16 + 16 * n, g = (y >> 4) & 31, r = (y >> 4) & 15;
            const uint32_t tile = (y >> 8) == 0 ? 1 : 2;
            poke16(RINGS + (j + 64 * g) * 2, uint16_t(tile << 12 | r << 4 | (j & 15)));
        }
    int32_t bad = -1;
    EXPECT_EQ(ws_freshfix_validate(&bad), 21 * 18);
    EXPECT_EQ(bad, 0);
    poke16(RINGS + (5 + 64 * 3) * 2, 0xBEEF);
    EXPECT_EQ(ws_freshfix_validate(&bad), 21 * 18);
    EXPECT_EQ(bad, 1);
    // A missing tile pointer ends every column check.
    poke_scratch32(0x1F800008, 0);
    EXPECT_EQ(ws_freshfix_validate(&bad), 0);
}

}  // namespace
