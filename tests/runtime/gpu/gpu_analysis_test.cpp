#include <gtest/gtest.h>

#include <vector>

#include "backend_double.h"
#include "common/widescreen_display.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/memory_map.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_ot_prescan.h"
#include "runtime/gpu/gpu_packet_tags.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_state_blob.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_report.h"
#include "runtime/gte/widescreen_setup.h"

namespace {

// Sends a command as DMA would: each word with its guest address.
void gp0_from(uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); i++) {
        gpu_set_next_source_addr(address + 4 * uint32_t(i));
        gpu_gp0_write(words[i]);
    }
}

void set_command(const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); i++) gpu.gp0_cmd_buf[i] = words[i];
}

uint32_t xy(int32_t x, int32_t y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); }

}  // namespace

TEST(GpuPacketTags, DigestOfNoWordsAndOfBytesLowestFirst) {
    EXPECT_EQ(gpu_packet_digest(nullptr, 0), GPU_DIGEST_EMPTY);
    EXPECT_EQ(gpu_packet_digest(nullptr, 0), 0x44BD2BD473CCF799ull);
    // One word 0x00000001: bytes 01 00 00 00, then the count.
    uint64_t h = GPU_DIGEST_BASIS;
    for (uint32_t b : {1u, 0u, 0u, 0u}) h = (h ^ b) * GPU_DIGEST_PRIME;
    const uint32_t one = 1;
    EXPECT_EQ(gpu_packet_digest(&one, 1), (h ^ 1) * GPU_DIGEST_PRIME);
}

TEST(GpuPacketTags, KeysAreRamOffsetsOnly) {
    gpu_test_power_on();
    memory_map_reset();
    EXPECT_EQ(gpu_packet_key(0x80012344), 0x12344u);
    EXPECT_EQ(gpu_packet_key(0xA0012346), 0x12344u);        // KSEG1, word-aligned
    EXPECT_EQ(gpu_packet_key(0x80212344), 0x12344u);        // 2 MB mirror
    EXPECT_EQ(gpu_packet_key(0x1F801810), 0u);              // the GP0 register
    EXPECT_EQ(gpu_packet_key(0x1F800100), 0u);              // scratchpad
    EXPECT_EQ(gpu_packet_key(0x80900000), 0u);              // unused private arena
}

// Five packets whose offsets share one probe sequence (same (key >> 2) & 0xFFF).
TEST(GpuPacketTags, SourceTagVictimIsTheStaleProbeElseProbeZero) {
    struct Case {
        const char* name;
        uint32_t frames[4];     // when packets A..D were tagged (probes 0..3)
        uint32_t now;           // when the fifth is tagged
        uint32_t victim_probe;
    };
    const Case cases[] = {
        {"none stale", {100, 101, 101, 101}, 102, 0},
        {"only probe 2 stale", {104, 104, 100, 104}, 104, 2},
        {"only probe 0 stale", {100, 105, 105, 105}, 105, 0},
        {"only probe 3 stale", {105, 105, 105, 101}, 105, 3},
        {"probes 3 and 1 stale: the last probe first", {105, 100, 105, 101}, 105, 3},
    };
    const uint32_t base = 0x80010000;   // slot (0x10000 >> 2) & 0xFFF = 0
    for (const Case& c : cases) {
        gpu_test_power_on();
        memory_map_reset();
        for (uint32_t p = 0; p < 4; p++) {
            cur_frame = c.frames[p];
            gpu_tag_source_anchor(base + p * 0x4000, 1);
        }
        cur_frame = c.now;
        gpu_tag_source_anchor(base + 4 * 0x4000, -1);
        uint32_t key = 0, frame = 0;
        ASSERT_EQ(gpu_tag_source_peek(c.victim_probe, &key, &frame), 1) << c.name;
        EXPECT_EQ(key, (base + 4 * 0x4000) & 0x1FFFFF) << c.name;
        EXPECT_EQ(frame, c.now) << c.name;
        int8_t side = 0;
        EXPECT_EQ(gpu_tag_source_find(key, &side, nullptr), 1) << c.name;
        EXPECT_EQ(side, -1) << c.name;
    }
}

TEST(GpuPacketTags, SourceTagAgesOutAndExemptResetsTheSide) {
    gpu_test_power_on();
    memory_map_reset();
    cur_frame = 50;
    gpu_tag_source_anchor(0x80020000, 5);
    gpu_tag_source_exempt(0x80020000, 1);   // same packet, same frame: the side is reset
    int8_t side = 9;
    uint8_t exempt = 0;
    ASSERT_EQ(gpu_tag_source_find(0x20000, &side, &exempt), 1);
    EXPECT_EQ(side, 0);
    EXPECT_EQ(exempt, 1);
    cur_frame = 51;                          // a new frame's anchor starts clean
    gpu_tag_source_anchor(0x80020000, -3);
    ASSERT_EQ(gpu_tag_source_find(0x20000, &side, &exempt), 1);
    EXPECT_EQ(side, -1);
    EXPECT_EQ(exempt, 0);
    cur_frame = 53;
    EXPECT_EQ(gpu_tag_source_find(0x20000, &side, &exempt), 1);
    cur_frame = 54;
    EXPECT_EQ(gpu_tag_source_find(0x20000, &side, &exempt), 0);
    gpu_tag_source_anchor(0x1F801810, 1);    // not RAM: no entry
    EXPECT_EQ(gpu_tag_source_peek((0x1F801810 >> 2) & 0xFFF, nullptr, nullptr), 0);
}

TEST(GpuPacketTags, MemoLookupByFrameWordCountAndDigest) {
    gpu_test_power_on();
    memory_map_reset();
    const std::vector<uint32_t> words = {0x64808080, xy(10, 20), 0x7FC00000, 0x00100010};
    cur_frame = 100;
    ASSERT_EQ(gpu_packet_tag_put(GPU_TAG_HUD_SPRITE, 0x3000, words.data(), 4, -1, 0.0f), 1);
    set_command(words);
    for (uint32_t f : {100u, 101u, 102u}) {
        int8_t sign = 0;
        EXPECT_EQ(gpu_packet_memo_lookup(GPU_TAG_HUD_SPRITE, 0x3000, 4, f, &sign), 1) << f;
        EXPECT_EQ(sign, -1);
    }
    EXPECT_EQ(gpu_packet_memo_lookup(GPU_TAG_HUD_SPRITE, 0x3000, 4, 103, nullptr), -1);
    EXPECT_EQ(gpu_packet_memo_lookup(GPU_TAG_HUD_SPRITE, 0x3000, 4, 99, nullptr), -1);
    EXPECT_EQ(gpu_packet_memo_lookup(GPU_TAG_HUD_SPRITE, 0x3000, 3, 101, nullptr), -2);
    EXPECT_EQ(gpu_packet_memo_lookup(GPU_TAG_HUD_SPRITE, 0x3004, 4, 101, nullptr), 0);
    EXPECT_EQ(gpu_packet_memo_lookup(GPU_TAG_FLAT_BACKDROP, 0x3000, 4, 101, nullptr), 0);
    gpu.gp0_cmd_buf[2] ^= 1;   // one word changed
    EXPECT_EQ(gpu_packet_memo_lookup(GPU_TAG_HUD_SPRITE, 0x3000, 4, 101, nullptr), -2);

    // Foreign and empty probes are skipped: the entry two probes on is still found.
    gpu_test_power_on();
    cur_frame = 100;
    gpu_packet_tag_put(GPU_TAG_HUD_SPRITE, 0x4000, words.data(), 4, 0, 0.0f);
    gpu_packet_tag_put(GPU_TAG_HUD_SPRITE, 0x8000, words.data(), 4, 0, 0.0f);   // same start slot
    set_command(words);
    EXPECT_EQ(gpu_packet_memo_lookup(GPU_TAG_HUD_SPRITE, 0x8000, 4, 100, nullptr), 1);

    // The HUD lookup of the current command counts hits, changes and stale entries.
    gpu_test_power_on();
    cur_frame = 200;
    gpu_packet_tag_put(GPU_TAG_HUD_SPRITE, 0x5000, words.data(), 4, 1, 0.0f);
    set_command(words);
    gpu.gp0_cmd_source_addr = 0x80005000;
    int8_t sign = 0;
    EXPECT_EQ(gpu_hud_memo_lookup(&sign), 1);
    EXPECT_EQ(sign, 1);
    gpu.gp0_cmd_buf[3] ^= 0x10;
    EXPECT_EQ(gpu_hud_memo_lookup(&sign), 0);
    cur_frame = 210;
    EXPECT_EQ(gpu_hud_memo_lookup(&sign), 0);
    gpu.gp0_cmd_source_addr = 0x80005002;   // not word-aligned
    EXPECT_EQ(gpu_hud_memo_lookup(&sign), 0);
    GpuHudMemoCounters n;
    gpu_hud_memo_counters(&n);
    EXPECT_EQ(n.hits, 1u);
    EXPECT_EQ(n.changed, 1u);
    EXPECT_EQ(n.stale, 1u);
    EXPECT_EQ(n.last_hit_frame, 200u);
}

TEST(GpuPacketTags, AnalysisResetDropsLiveTagsButKeepsSourceTags) {
    gpu_test_power_on();
    memory_map_reset();
    const uint32_t word = 0x02000000;
    cur_frame = 10;
    gpu_packet_tag_put(GPU_TAG_TILE, 0x100, &word, 1, 0, 16.0f);
    gpu_packet_tag_put(GPU_TAG_SPRITE, 0x200, &word, 1, 0, 0.0f);
    gpu_tag_source_anchor(0x80000300, 1);
    set_command({word});
    gpu_analysis_reset();
    EXPECT_EQ(gpu_packet_memo_lookup(GPU_TAG_TILE, 0x100, 1, 10, nullptr), 0);
    EXPECT_EQ(gpu_packet_memo_lookup(GPU_TAG_SPRITE, 0x200, 1, 10, nullptr), 1);
    EXPECT_EQ(gpu_tag_source_find(0x300, nullptr, nullptr), 1);
}

// A display 320 wide at x 0: middle 160, tolerance 320 / 32 = 10.
TEST(GpuSplit, HalvesFollowTheDrawingArea) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> areas;   // left, right of each E3/E4 pair
        int32_t left_age, right_age;
    };
    const Case cases[] = {
        {"left half", {{0, 159}}, 0, 255},
        {"right half", {{160, 319}}, 255, 0},
        {"both halves", {{0, 159}, {160, 319}}, 0, 0},
        {"whole screen", {{0, 319}}, 255, 255},
        {"left edge within the tolerance", {{10, 159}}, 0, 255},
        {"left edge off by more than the tolerance", {{11, 159}}, 255, 255},
    };
    for (const Case& c : cases) {
        gpu_test_power_on();
        ws_test_display(320, 240);
        for (auto [l, r] : c.areas) gp0_words({0xE3000000 | l, 0xE4000000 | (239u << 10) | r});
        gpu_vblank();
        int32_t active, left, right;
        gpu_vertical_split_status(&active, &left, &right);
        EXPECT_EQ(left, c.left_age) << c.name;
        EXPECT_EQ(right, c.right_age) << c.name;
        EXPECT_EQ(active, c.left_age == 0 && c.right_age == 0 ? 1 : 0) << c.name;
    }
}

TEST(GpuSplit, ActiveWithinEightFramesAndGatedByTheStateWord) {
    gpu_test_power_on();
    memory_map_reset();
    ws_test_display(320, 240);
    gp0_words({0xE3000000, 0xE4000000 | (239u << 10) | 159, 0xE3000000 | 160,
               0xE4000000 | (239u << 10) | 319});
    gpu_vblank();
    for (int i = 1; i <= 8; i++) {
        gpu_vblank();
        EXPECT_EQ(gpu_vertical_split_active(), 1) << i;
    }
    gpu_vblank();
    EXPECT_EQ(gpu_vertical_split_active(), 0);

    // The same split with a watched state word.
    gp0_words({0xE3000000, 0xE4000000 | (239u << 10) | 159, 0xE3000000 | 160,
               0xE4000000 | (239u << 10) | 319});
    gpu_vblank();
    const uint32_t values[2] = {3, 7};
    mem_write_le32(guest_ram + 0x1000, 7);
    gpu_set_local_viewport_state(0x80001000, values, 2);
    EXPECT_EQ(gpu_vertical_split_active(), 1);
    EXPECT_FALSE(gpu_local_viewport_state_unmatched());
    mem_write_le32(guest_ram + 0x1000, 5);
    EXPECT_EQ(gpu_vertical_split_active(), 0);
    EXPECT_TRUE(gpu_local_viewport_state_unmatched());
    gpu_set_local_viewport_state(0x80001000, nullptr, 2);   // no values: no state word
    EXPECT_EQ(gpu_vertical_split_active(), 1);
}

TEST(GpuAnalysis, EveryDrawingCommandLeavesACensusRowAndEvidence) {
    gpu_test_power_on();
    memory_map_reset();
    ws_test_display(320, 240);
    ws_test_wide(1);   // the overhang evidence is counted while widescreen is on
    gp0_words({0xE3000000, 0xE4000000 | (239u << 10) | 319});
    cur_frame = 40;
    const uint64_t rows = gpu_census_rows();
    // Flat triangles reaching past the left edge of the 4:3 view; the fourth marks the frame.
    for (int i = 0; i < 4; i++)
        gp0_from(0x80002000 + 16 * i, {0x20000000, xy(-30, 0), xy(10, 0), xy(0, 10)});
    gp0_from(0x80003000, {0x30000000, xy(0, 0), 0, xy(10, 0), 0, xy(0, 10)});
    gp0_words({0xE1000000});   // not drawing: no row
    EXPECT_EQ(gpu_census_rows(), rows + 5);
    GpuEvidence e;
    gpu_evidence_get(&e);
    EXPECT_EQ(e.offscreen_count, 4u);
    EXPECT_EQ(e.offscreen_marked_frame, 40u);
    EXPECT_EQ(e.shaded_seen, 1);
    EXPECT_EQ(e.last_shaded_frame, 40u);
    cur_frame = 41;
    for (int i = 0; i < 4; i++)
        gp0_from(0x80002000 + 16 * i, {0x20000000, xy(0, 0), xy(400, 0), xy(0, 10)});
    gpu_evidence_get(&e);
    EXPECT_EQ(e.shaded_seen, 0);
    EXPECT_EQ(e.offscreen_prev_count, 4u);
    EXPECT_EQ(e.last_overhang_frame, 41u);
}

TEST(GpuAnalysis, CoverageOfABackdropInNativeWideMode) {
    struct Case {
        const char* name;
        int32_t x, w;        // one textured rectangle per band row, full height
        uint8_t covered, margin_flag;
    };
    const Case cases[] = {
        {"reaches both margins", -53, 426, 1, 0},
        {"only the 4:3 area", 0, 320, 1, 1},
        {"half the 4:3 area", 0, 160, 0, 1},
    };
    for (const Case& c : cases) {
        gpu_test_power_on();
        memory_map_reset();
        ws_test_display(320, 240);
        ws_test_wide(2);   // 53 extra pixels per side
        gp0_words({0xE3000000, 0xE4000000 | (239u << 10) | 1023});
        cur_frame = 70;
        for (int32_t y = 0; y < 240; y += 240)
            gp0_from(0x80004000, {0x64808080, xy(c.x, y), 0, uint32_t(240) << 16 | uint32_t(c.w)});
        gp0_from(0x80005000, {0x20000000, xy(0, 0), xy(1, 0), xy(0, 1)});   // evaluates
        GpuCoverageResult r;
        gpu_coverage_result(&r);
        EXPECT_EQ(r.frame, 70u) << c.name;
        EXPECT_EQ(r.rects, 1u) << c.name;
        EXPECT_EQ(r.covered, c.covered) << c.name;
        EXPECT_EQ(r.margin_flag, c.margin_flag) << c.name;
    }
}

TEST(GpuAnalysis, HudGroupingByThirdsInPlaceAndCentre) {
    // Two touching boxes on the left form one group; one alone on the right; one in the middle.
    UiGroupEntry e[4] = {{1, 10, 20, 10, 10, 0, 0},
                         {1, 30, 20, 12, 10, 0, 0},
                         {1, 280, 30, 10, 10, 0, 0},
                         {1, 150, 20, 100, 10, 0, 0}};
    UiGroupEntry g[4];
    std::copy(e, e + 4, g);
    gpu_hud_group_anchors(g, 4, 320, false, false);
    EXPECT_EQ(g[0].index, g[1].index);
    EXPECT_NE(g[0].index, g[2].index);
    EXPECT_NE(g[2].index, g[3].index);
    for (const UiGroupEntry& x : g) EXPECT_LT(x.index, 4);
    EXPECT_EQ(g[0].x_anchor, 0);
    EXPECT_EQ(g[1].x_anchor, 0);
    EXPECT_EQ(g[2].x_anchor, 320);
    EXPECT_EQ(g[3].x_anchor, 160);

    std::copy(e, e + 4, g);
    gpu_hud_group_anchors(g, 4, 320, false, true);   // in place: the centre of the group's span
    EXPECT_EQ(g[0].x_anchor, 30);
    EXPECT_EQ(g[2].x_anchor, 295);

    std::copy(e, e + 4, g);
    gpu_hud_group_anchors(g, 4, 320, true, false);   // dense: each alone at the middle
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(g[i].index, i);
        EXPECT_EQ(g[i].x_anchor, 160);
    }
    EXPECT_EQ(gpu_thirds_anchor(90, 20, 320), 0);     // c = 600 < 640
    EXPECT_EQ(gpu_thirds_anchor(150, 20, 320), 160);
    EXPECT_EQ(gpu_thirds_anchor(250, 20, 320), 320);
}

TEST(GpuAnalysis, CheckpointBringsBackTablesAndThePrescanList) {
    gpu_test_power_on();
    memory_map_reset();
    const uint32_t word = 0x02000000;
    cur_frame = 300;
    gpu_packet_tag_put(GPU_TAG_HUD_SPRITE, 0x700, &word, 1, 1, 0.0f);
    gpu_tag_source_anchor(0x80000900, 1);
    ASSERT_EQ(gpu_checkpoint_save(), 1);
    gpu_analysis_reset();
    gpu_tag_source_anchor(0x80000900, -1);
    set_command({word});
    EXPECT_EQ(gpu_packet_memo_lookup(GPU_TAG_HUD_SPRITE, 0x700, 1, 300, nullptr), 0);
    ASSERT_EQ(gpu_checkpoint_restore(), 1);
    set_command({word});   // the restored blob brought the old command words back
    int8_t sign = 0, side = 0;
    EXPECT_EQ(gpu_packet_memo_lookup(GPU_TAG_HUD_SPRITE, 0x700, 1, 300, &sign), 1);
    EXPECT_EQ(gpu_tag_source_find(0x900, &side, nullptr), 1);
    EXPECT_EQ(side, 1);
}

TEST(GpuAnalysis, PerPacketViewsFromWindowsAndMarkedPackets) {
    gpu_test_power_on();
    memory_map_reset();
    cur_frame = 80;
    ws_state.view_windows[0] = WsViewWindow{true, 0x10000, 0x10100, 79, 12, 3, 4};
    int32_t left = 0, right = 0;
    set_command({0x20000000, 0, 0, 0});
    gpu.gp0_cmd_source_addr = 0x80010040;
    EXPECT_EQ(gpu_command_view(&left, &right), 12);
    EXPECT_EQ(left, 3);
    EXPECT_EQ(right, 4);
    gpu.gp0_cmd_source_addr = 0x80010100;   // past the window: the view layout (no shift)
    EXPECT_EQ(gpu_command_view(&left, &right), 0);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
    gpu.gp0_cmd_source_addr = 0x80010040;
    cur_frame = 81;                         // the window is two frames old: the view layout
    EXPECT_EQ(gpu_command_view_shift(), 0);

    // A marked wide-coordinate packet carries its view in its header words.
    wide_packet_region = WidePacketRegion{0x20000, 32};
    mem_write_le32(guest_ram + 0x20004 + 12, uint32_t(-7));
    mem_write_le32(guest_ram + 0x20004 + 16, 2);
    mem_write_le32(guest_ram + 0x20004 + 24, 0x58364248);
    gpu.gp0_cmd_source_addr = 0x80020004;
    EXPECT_EQ(gpu_command_view(&left, nullptr), -7);
    EXPECT_EQ(left, 2);

    // Drawing into a known display buffer clears the margins of its rows once per frame.
    display_buffer_x[0] = 0;
    display_buffer_count = 1;
    gp0_words({0xE3000000, 0xE4000000 | (239u << 10) | 319});
    backend_double.calls.clear();
    for (int i = 0; i < 2; i++) gp0_from(0x80030000, {0x20000000, xy(0, 0), xy(5, 0), xy(0, 5)});
    cur_frame = 82;
    gp0_from(0x80030000, {0x20000000, xy(0, 0), xy(5, 0), xy(0, 5)});
    int clears = 0;
    for (const std::string& c : backend_double.calls)
        if (c == "wide_clear_margins(0,0,240,0,3)") clears++;
    EXPECT_EQ(clears, 2);
    wide_packet_region = WidePacketRegion{0, 0};
}

// The widescreen engine's backdrop tag is the exempt flag of the packet's source tag: in native
// wide such a packet carries 16-bit x coordinates, for three frames, never at native 4:3.
TEST(GpuAnalysis, ExemptSourceTagMakesAWideCoordinatePacket) {
    gpu_test_power_on();
    memory_map_reset();
    ws_test_display(320, 240);
    ws_test_wide(2);
    wide_packet_region = WidePacketRegion{0x200000 - 64, 32};   // configured, elsewhere
    cur_frame = 90;
    const uint32_t src = 0x80031004;
    gpu.gp0_cmd_source_addr = src;
    EXPECT_FALSE(gpu_wide_coordinate_packet()) << "no tag";
    gpu_tag_source_exempt(src - 4, 1);
    for (uint32_t age = 0; age < 4; age++) {
        cur_frame = 90 + age;
        EXPECT_EQ(ws_packet_is_backdrop(), age <= 2) << "age " << age;
        EXPECT_EQ(gpu_wide_coordinate_packet(), age <= 2) << "age " << age;
    }
    cur_frame = 91;
    EXPECT_EQ(gpu_vertex_x(0x0000FF00), -256) << "16-bit x";
    ws_test_native_43(true);
    EXPECT_FALSE(gpu_wide_coordinate_packet());
    ws_test_native_43(false);
    gpu_tag_source_exempt(src - 4, 0);
    EXPECT_FALSE(ws_packet_is_backdrop());
    gpu.gp0_cmd_source_addr = src + 0x100;
    gpu_tag_source_exempt(src + 0x100 - 4, 1);
    ws_set_display_aspect(16, 9, 0, 0, 1);
    EXPECT_FALSE(gpu_wide_coordinate_packet()) << "projection squash";
    wide_packet_region = WidePacketRegion{0, 0};
}

namespace {

// Native wide at 16:9 on a 320 x 240 picture (53 extra pixels per side) whose game world is known
// only from a gameplay word, so that the engine's 3D hold decides each frame from the GPU's
// evidence.
void world_by_gameplay_word() {
    cur_frame = 0;   // the GPU's reset puts its evidence 1000 frames before this one
    gpu_test_power_on();
    memory_map_reset();
    ws_test_display(320, 240);
    ws_set_display_aspect(16, 9, 0, 0, 2);
    static const uint32_t playing[1] = {1};
    mem_write_le32(guest_ram + 0x3000, 1);
    ws_set_gameplay_state(0x80003000, playing, 1);
    gp0_words({0xE3000000, 0xE4000000 | (239u << 10) | 319});
}

// n untagged flat triangles spanning x0..x1, sent in frame f from their own RAM packets.
void draw_triangles(uint32_t f, int n, int32_t x0, int32_t x1) {
    cur_frame = f;
    for (int i = 0; i < n; i++)
        gp0_from(0x80002000 + 16 * uint32_t(i), {0x20000000, xy(x0, 0), xy(x1, 0), xy(x0, 10)});
}

// A full-height textured rectangle x .. x + w, then a polygon that ends the frame's backdrop
// (the coverage is evaluated).
void draw_backdrop(uint32_t f, int32_t x, int32_t w) {
    cur_frame = f;
    gp0_from(0x80004000, {0x64808080, xy(x, 0), 0, uint32_t(240) << 16 | uint32_t(w)});
    gp0_from(0x80005000, {0x20000000, xy(0, 0), xy(1, 0), xy(0, 1)});
}

WidescreenStats snapshot() {
    WidescreenStats s{};
    ws_state_snapshot(&s);
    return s;
}

}  // namespace

TEST(GpuEvidence, OverhangingPolygonsInTwoFramesStartTheWideView) {
    struct Case {
        const char* name;
        int n;                  // triangles per frame
        int32_t x0, x1;         // their x range
        uint32_t second;        // the frame of the second batch (the first is frame 40)
        bool tagged;            // every triangle is in the sprite tag table
        bool wide;              // the second frame is widened
    };
    const Case cases[] = {
        {"four past the left edge in frames 40 and 41", 4, -25, 10, 41, false, true},
        {"four past the right edge", 4, 300, 345, 41, false, true},
        {"three per frame are not enough", 3, -25, 10, 41, false, false},
        {"exactly 24 pixels past the edge", 4, -24, 344, 41, false, false},
        {"frames 40 and 42 are not consecutive", 4, -25, 10, 42, false, false},
        {"sprite-tagged polygons do not count", 4, -25, 10, 41, true, false},
    };
    for (const Case& c : cases) {
        world_by_gameplay_word();
        for (uint32_t f : {40u, c.second}) {
            cur_frame = f;
            if (c.tagged)
                for (uint32_t i = 0; i < 4; i++) {
                    const std::vector<uint32_t> w = {0x20000000, xy(c.x0, 0), xy(c.x1, 0), xy(c.x0, 10)};
                    gpu_packet_tag_put(GPU_TAG_SPRITE, 0x2000 + 16 * i, w.data(), 4, 0, 0.0f);
                }
            draw_triangles(f, c.n, c.x0, c.x1);
        }
        EXPECT_EQ(ws_present_native_43(), !c.wide) << c.name;
        EXPECT_EQ(ws_nw_extra(), c.wide ? 106 : 0) << c.name;
        const WidescreenStats s = snapshot();
        EXPECT_EQ(s.last_ovh_frame, c.wide ? c.second : uint32_t(-1000)) << c.name;
        EXPECT_EQ(s.present_native_43, c.wide ? 0 : 1) << c.name;
        if (c.wide) {
            EXPECT_EQ(s.ovh_prims, 4u) << c.name;   // the first frame's count
        }
    }

    // The hold outlives the evidence by six frames, and the GPU's reset forgets the evidence.
    world_by_gameplay_word();
    draw_triangles(40, 4, -25, 10);
    draw_triangles(41, 4, -25, 10);
    cur_frame = 47;
    EXPECT_FALSE(ws_present_native_43());
    gpu_analysis_reset();
    cur_frame = 55;
    EXPECT_TRUE(ws_present_native_43());
    EXPECT_EQ(snapshot().last_ovh_frame, 47u - 1000u);

    // With widescreen off the GPU counts nothing.
    cur_frame = 0;
    gpu_test_power_on();
    memory_map_reset();
    draw_triangles(40, 4, -25, 10);
    draw_triangles(41, 4, -25, 10);
    GpuEvidence e;
    gpu_evidence_get(&e);
    EXPECT_EQ(e.offscreen_count, 0u);
    EXPECT_EQ(e.last_overhang_frame, uint32_t(-1000));
}

TEST(GpuEvidence, AShortBackdropInTwoFramesVetoesTheWideView) {
    world_by_gameplay_word();
    draw_triangles(40, 4, -25, 10);
    draw_triangles(41, 4, -25, 10);
    cur_frame = 41;
    ASSERT_FALSE(ws_present_native_43());
    // One frame with a backdrop that fills only the 4:3 area: no veto yet.
    draw_backdrop(42, 0, 320);
    EXPECT_FALSE(ws_present_native_43());
    EXPECT_EQ(snapshot().backdrop.veto, 0);
    // The second within six frames vetoes: native 4:3, reported with its evaluation frame.
    draw_backdrop(44, 0, 320);
    EXPECT_TRUE(ws_present_native_43());
    WidescreenStats s = snapshot();
    EXPECT_EQ(s.backdrop.veto, 1);
    EXPECT_EQ(s.backdrop.eval_frame, 44u);
    EXPECT_EQ(s.backdrop.evaluations, 2u);
    EXPECT_EQ(s.backdrop.short_frames, 2u);
    EXPECT_EQ(s.backdrop.last_short, 44u);
    cur_frame = 50;
    EXPECT_TRUE(ws_present_native_43());
    // A backdrop that reaches both margins lifts the veto; fresh overhang evidence widens again.
    draw_backdrop(51, -53, 426);
    draw_triangles(51, 4, -25, 10);
    draw_triangles(52, 4, -25, 10);
    EXPECT_FALSE(ws_present_native_43());
    s = snapshot();
    EXPECT_EQ(s.backdrop.veto, 0);
    EXPECT_EQ(s.backdrop.eval_frame, 51u);

    // Without overhang evidence a veto seven frames old no longer holds.
    world_by_gameplay_word();
    draw_backdrop(60, 0, 320);
    draw_backdrop(61, 0, 320);
    cur_frame = 67;
    EXPECT_TRUE(ws_backdrop_veto_holds());
    cur_frame = 68;
    EXPECT_FALSE(ws_backdrop_veto_holds());
}

TEST(GpuEvidence, BothScreenHalvesDrawnEngageTheLocalViewport) {
    gpu_test_power_on();
    memory_map_reset();
    ws_test_display(320, 240);
    ws_set_display_aspect(16, 9, 0, 0, 2);
    ws_set_local_viewport_gate(true);
    ws_set_local_viewport_active(true, 1);   // the right half
    cur_frame = 10;
    EXPECT_FALSE(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(ws_game_mode());
    auto draw_halves = [] {
        gp0_words({0xE3000000, 0xE4000000 | (239u << 10) | 159, 0xE3000000 | 160,
                   0xE4000000 | (239u << 10) | 319});
        gpu_vblank();
    };
    draw_halves();
    int32_t left = 0, half = 0, wide = 0, extra = 0;
    ASSERT_TRUE(ws_local_viewport_layout(&left, &half, &wide, &extra));
    EXPECT_EQ(left, 160);
    EXPECT_EQ(half, 160);
    EXPECT_EQ(extra, 133);   // (320 * 16 * 3 + 18) / 36 = 427 wide, 267 more than the half
    EXPECT_EQ(wide, 426);
    EXPECT_EQ(ws_base_view_width(), 160);
    EXPECT_TRUE(ws_game_mode());            // the gated local viewport is game-world evidence
    EXPECT_FALSE(ws_present_native_43());
    EXPECT_TRUE(ws_local_viewport_state_active());

    // The watched state word, configured on the GPU, decides too.
    const uint32_t values[1] = {7};
    gpu_set_local_viewport_state(0x80001000, values, 1);
    mem_write_le32(guest_ram + 0x1000, 5);
    EXPECT_FALSE(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(ws_game_mode());
    EXPECT_FALSE(ws_local_viewport_state_active());
    mem_write_le32(guest_ram + 0x1000, 7);
    EXPECT_TRUE(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(ws_game_mode());

    // Nine frames without the split: the halves are too old.
    for (int i = 0; i < 9; i++) gpu_vblank();
    EXPECT_FALSE(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(ws_game_mode());
    draw_halves();
    EXPECT_TRUE(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr));
}
