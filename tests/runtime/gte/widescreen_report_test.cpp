/*
 * Checks what the widescreen engine reports about itself: the view layout, the statistics
 * snapshot, the background layer check and the JSON text of the UI analysis. The engine, the GPU
 * state, guest memory and the frame counter are globals, so each test begins with power_on and
 * then sets an aspect or a layout before it reads a report. The layer check is fed a hand-built
 * map, tile set and ring in guest RAM. The UI report is fed a hand-built ordering table that goes
 * through the prescan first.
 */
#include "runtime/gte/widescreen_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup/title_engine_setup.h"
#include "runtime/config/game_config.h"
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

// Masks a guest address to its offset in the 2 MB of main RAM, so 0x80050000 becomes 0x50000. The
// result is a raw host pointer that bypasses the memory map.
uint8_t* ram(uint32_t addr) { return guest_ram_base() + (addr & 0x1FFFFF); }
void poke16(uint32_t addr, uint16_t v) { std::memcpy(ram(addr), &v, 2); }
// The scratchpad is 1 KB, so only the low ten address bits count: 0x1F800004 lands at byte 4.
void poke_scratch32(uint32_t addr, uint32_t v) {
    std::memcpy(guest_scratchpad + (addr & 0x3FF), &v, 4);
}

TEST(WidescreenReport, ViewLayout) {
    power_on();
    // 320 pixels at 4:3 become 320 * (16/9) / (4/3) = 426 at 16:9, which is 106 extra columns, or
    // 53 on each side.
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
    // Moves to a new frame before asking again, with full 2D now off, so that the verdict is taken
    // under the new setting and the extra columns drop to 0.
    cur_frame++;
    ASSERT_TRUE(ws_present_native_43());
    ws_view_layout(&v);
    EXPECT_EQ(v.view_left, 0);
    EXPECT_EQ(v.view_right, 0);
    ws_state_snapshot(&s);
    EXPECT_EQ(s.nw_extra, 0);
    // Null output pointers must be tolerated; the test only needs these two calls to return.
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
    // Runs before the snapshot is read: the new frame has to be judged wide for the active flag
    // and the margin below to hold.
    ASSERT_FALSE(ws_present_native_43());
    ws_state_snapshot(&s);
    EXPECT_EQ(s.configured, 1);
    EXPECT_EQ(s.active, 1);
    EXPECT_EQ(s.x_margin, 53);
    // The squash ratio is (4/3) / (16/9) = 3/4, stored as 3 and then 4.
    EXPECT_EQ(s.squash[0], 3);   // denominator first
    EXPECT_EQ(s.squash[1], 4);
    EXPECT_EQ(s.auto_ui.ot_rank, -1);
}

TEST(WidescreenReport, LayerCheckDefaultLayoutReadsZeros) {
    power_on();
    // Starts at -1 so that the 0 expected below proves the check wrote its output.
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
    // Every table address lies in the I/O range, where a real read could disturb a device. The
    // access counter taken beforehand must not move while the check runs.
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
    // One layer, 64 ring columns per row and a record stride of 84 bytes, which is why the record
    // bytes poked below stay under offset 84.
    ws_set_bg2d_layout(LAYERS, RINGS, MAPSZ, STRIDE, 64, 1, 84, 1000);
    poke16(LAYERS + 10, 0);    // scroll x
    poke16(LAYERS + 14, 32);   // scroll y: rows start at y = 16
    *ram(LAYERS + 77) = 0;
    *ram(LAYERS + 78) = 1;     // pages 0..1 loaded
    *ram(LAYERS + 82) = 0x80;  // active, no parent
    *ram(MAPSZ) = 4;           // map row length
    // The check finds the page map and the tile graphics through these two scratchpad pointers, so
    // both must be set before it is called.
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
            // The ring repeats after 32 rows, a tile after 16. For n = 0, y is 16, giving ring row
            // 1 and tile row 1; for n = 15, y is 256, giving ring row 16 and tile row 0.
            const uint32_t y = 16 + 16 * n, g = (y >> 4) & 31, r = (y >> 4) & 15;
            // A tile covers 256 pixels of height, so rows from y = 256 on come from the second map
            // row, which holds tile 2.
            const uint32_t tile = (y >> 8) == 0 ? 1 : 2;
            // Columns 16 to 20 belong to the second page, which names the same tile, so j & 15
            // restarts at column 0 there.
            poke16(RINGS + (j + 64 * g) * 2, uint16_t(tile << 12 | r << 4 | (j & 15)));
        }
    int32_t bad = -1;
    // 21 columns of 18 rows give 378 comparisons.
    EXPECT_EQ(ws_freshfix_validate(&bad), 21 * 18);
    EXPECT_EQ(bad, 0);
    // Spoils ring column 5 in row 3, which should hold 0x1035 (tile 1, row 3, column 5). The
    // number of comparisons stays the same and only the mismatch count rises.
    poke16(RINGS + (5 + 64 * 3) * 2, 0xBEEF);
    EXPECT_EQ(ws_freshfix_validate(&bad), 21 * 18);
    EXPECT_EQ(bad, 1);
    // A missing tile pointer ends every column check.
    poke_scratch32(0x1F800008, 0);
    EXPECT_EQ(ws_freshfix_validate(&bad), 0);
}

}  // namespace

namespace {

// Packs a GPU vertex word: y in the high half and x in the low half, each cut to 11 bits, so
// negative coordinates keep their two's complement form.
uint32_t xy(int32_t x, int32_t y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); }

// An ordering table at base: node i at base + 0x100 * i, linked in order.
void write_list(uint32_t base, const std::vector<std::vector<uint32_t>>& packets) {
    for (size_t i = 0; i < packets.size(); i++) {
        // Nodes are 0x100 bytes apart, so a packet may hold at most 63 words after its header
        // before it runs into the next node.
        const uint32_t node = base + 0x100 * uint32_t(i);
        const uint32_t next = i + 1 < packets.size() ? node + 0x100 : 0xFFFFFF;
        // The header holds the word count in its top 8 bits and the 24-bit address of the next
        // node below; 0xFFFFFF ends the list. An empty packet is just a link.
        mem_write_le32(guest_ram + node, uint32_t(packets[i].size()) << 24 | next);
        for (size_t k = 0; k < packets[i].size(); k++) mem_write_le32(guest_ram + node + 4 + 4 * k, packets[i][k]);
    }
}

std::string ui_groups(int32_t len) {
    // The '#' filling exposes a missing terminator: strlen matches the returned length only if a
    // zero byte was written right after the text.
    std::vector<char> buf(size_t(len) + 1, '#');
    const int32_t n = ws_ui_groups_json(buf.data(), len);
    EXPECT_EQ(std::strlen(buf.data()), size_t(n)) << "terminated right after the text";
    return std::string(buf.data(), size_t(n));
}

}  // namespace

TEST(WidescreenReport, UiGroupsReportTheFramesAnalysis) {
    power_on();
    const std::string idle = ui_groups(4096);
    EXPECT_EQ(idle,
              "\"active\":0,\"squash\":0,\"dense\":0,\"rank\":-1,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,"
              "\"rejected\":{\"opcode\":0,\"not_axis\":0,\"degenerate\":0,\"too_big\":0,\"cap\":0,\"rank\":0,"
              "\"stale\":0},\"stale_why\":[0,0,0,0,0],\"stale_addr\":\"0x00000000\",\"backing_panels\":0,"
              "\"enclosed_parts\":0,\"n\":0,\"rank_dropped\":[],\"items\":[]");

    // Projection squash with the automatic UI handling: a panel behind the icon of the front
    // layer is kept with it, an unrelated rectangle of the panel's layer is dropped.
    ws_set_display_aspect(16, 9, 0, 0, 1);
    ws_set_full_2d(true);
    ws_set_auto_ui_squash(true);
    gpu.draw_area_right = 319;
    cur_frame++;
    // The icon spans 30 to 46 by 190 to 206, inside the panel's 20 to 80 by 180 to 220, so the
    // panel is kept as its backing. The rectangle at (250, 20) touches neither. The empty fourth
    // node stands between the two layers.
    write_list(0x30000, {{},
                         {0x60202020, xy(20, 180), 40u << 16 | 60},          // panel, layer 0
                         {0x60202020, xy(250, 20), 20u << 16 | 20},          // dropped
                         {},
                         {0x64808080, xy(30, 190), 0x7FC00000, 16u << 16 | 16},   // the UI layer
                         {}});
    gpu_ot_prescan(0x80030000);
    uint32_t n = 0;
    const UiCandidate* c = gpu_ot_candidates(&n);
    ASSERT_EQ(n, 2u);
    char items[400];
    // Key, root and anchor are computed by the scan, so they are copied from the candidates. The
    // source addresses are fixed: node 1 at 0x30100 plus its 4-byte header gives 00030104.
    std::snprintf(items, sizeof items,
                  "{\"i\":0,\"op\":\"60\",\"key\":\"%08x\",\"root\":%d,\"x\":20,\"w\":60,\"y\":180,\"h\":40,"
                  "\"band\":8,\"family\":2,\"anchor\":%d,\"src\":\"00030104\"},"
                  "{\"i\":1,\"op\":\"64\",\"key\":\"%08x\",\"root\":%d,\"x\":30,\"w\":16,\"y\":190,\"h\":16,"
                  "\"band\":8,\"family\":2,\"anchor\":%d,\"src\":\"00030404\"}",
                  c[0].tag, c[0].index, c[0].x_anchor, c[1].tag, c[1].index, c[1].x_anchor);
    const std::string full = ui_groups(4096);
    EXPECT_EQ(full,
              "\"active\":1,\"squash\":1,\"dense\":0,\"rank\":1,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,"
              "\"rejected\":{\"opcode\":0,\"not_axis\":0,\"degenerate\":0,\"too_big\":0,\"cap\":0,\"rank\":1,"
              "\"stale\":0},\"stale_why\":[0,0,0,0,0],\"stale_addr\":\"0x00000000\",\"backing_panels\":1,"
              "\"enclosed_parts\":0,\"n\":2,\"rank_dropped\":[{\"op\":\"60\",\"rank\":0,\"x\":250,\"w\":20,\"y\":20,"
              "\"h\":20}],\"items\":[" + std::string(items) + "]");

    // A short buffer: the lists stop while too little room remains and are still closed; the
    // text is always terminated.
    const std::string head = full.substr(0, full.find("\"rank_dropped\":[") + 16);
    // With 100 bytes left after the head the dropped entry is left out, although its text is only
    // 49 characters, so the writer keeps a reserve. With 230 bytes left that entry is written, but
    // the 170 that remain are too few for an item.
    EXPECT_EQ(ui_groups(int32_t(head.size()) + 100), head + "],\"items\":[]");
    EXPECT_EQ(ui_groups(int32_t(head.size()) + 230), full.substr(0, full.find("\"items\":[") + 9) + "]");
    // 40 bytes cannot hold the fixed leading fields, so the result is an empty but terminated
    // string.
    EXPECT_EQ(ui_groups(40), "");
    EXPECT_EQ(ws_ui_groups_json(nullptr, 100), 0);

    // A packet changed after the scan: the result is dropped and the reason and address kept.
    mem_write_le32(guest_ram + 0x30400, 0x03000000 | 0x30500);
    // The node was scanned with four words and its header now says three, so the comparison fails
    // and the whole result is discarded, not just this packet.
    gpu_ot_header_check(0x30400, 0x03000000 | 0x30500);
    const std::string stale = ui_groups(4096);
    EXPECT_NE(stale.find("\"rank\":-1,"), std::string::npos) << stale;
    EXPECT_NE(stale.find("\"stale\":1},\"stale_why\":[0,0,1,0,0],\"stale_addr\":\"0x00030400\""), std::string::npos)
        << stale;
    EXPECT_NE(stale.find("\"n\":0,\"rank_dropped\":[{\"op\":\"60\""), std::string::npos) << "the dropped list stays";
    EXPECT_EQ(stale.substr(stale.size() - 10), "\"items\":[]") << stale;
}

// Start-up hands the [widescreen.bg2d] layout of game.toml to the layer check.
TEST(WidescreenReport, StartUpAppliesTheBackgroundLayout) {
    power_on();
    GameConfig cfg;
    // Each field gets a value of its own, so two fields swapped on the way would be noticed.
    cfg.layer_base = 0x80050000, cfg.ring_base = 0x80060000, cfg.map_size_addr = 0x80070000;
    cfg.layer_stride_addr = 0x80070010, cfg.ring_cols = 128, cfg.layer_count = 2, cfg.layer_struct_stride = 96;
    cfg.packet_cap = 500;
    title_engine_setup(cfg);
    const WsBg2dLayers& L = ws_bg2d_layout();
    EXPECT_EQ(L.layer_base, 0x80050000u);
    EXPECT_EQ(L.ring_base, 0x80060000u);
    EXPECT_EQ(L.map_size_addr, 0x80070000u);
    EXPECT_EQ(L.layer_stride_addr, 0x80070010u);
    EXPECT_EQ(L.ring_cols, 128u);
    EXPECT_EQ(L.layer_count, 2u);
    EXPECT_EQ(L.layer_struct_stride, 96u);
    EXPECT_EQ(L.packet_cap, 500u);
    ws_reset();
    EXPECT_EQ(ws_bg2d_layout().layer_base, 0x800971F8u) << "power-on restores the default layout";
}
