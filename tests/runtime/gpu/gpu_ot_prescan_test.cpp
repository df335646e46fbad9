/*
 * Builds GPU ordering tables in emulated guest RAM and checks how the pre-scan picks out the UI
 * elements to squash on a wide display. squash_mode sets the machine up, an OtList writes its
 * packets as linked nodes, and scan runs the pre-scan over them and returns a copy of its
 * counters. Tests then read the candidate list, change RAM between the scan and the walk, or feed
 * the same words to GP0 and compare what reaches the backend double. The GPU and memory state is
 * global, so tests call squash_mode again before writing a list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend_double.h"
#include "common/widescreen_display.h"
#include "runtime/core/bus.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/dma_context.h"
#include "runtime/devices/gpu_dma.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_ot_prescan.h"
#include "runtime/gpu/gpu_packet_tags.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_state_blob.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"

namespace {

// Both coordinates are cut to the 11 bits a GP0 vertex holds, so negative values survive as two's
// complement: xy(-1, 0) gives 0x7FF.
uint32_t xy(int32_t x, int32_t y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); }
uint32_t wh(int32_t w, int32_t h) { return uint32_t(h) << 16 | uint32_t(w); }

// Commands used below.
std::vector<uint32_t> sprite(int32_t x, int32_t y, int32_t w, int32_t h) {
    // Opcode 0x64 is a textured rectangle of variable size and takes four words: command with
    // colour, position, CLUT with texture coordinates, and size. With a word missing, the parser
    // would swallow the start of the next command.
    return {0x64808080, xy(x, y), 0x7FC00000, wh(w, h)};
}
std::vector<uint32_t> flat_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    // Opcode 0x60 has no texture word, so the size is the third word. The colour 0x202020 becomes
    // 4228 in 15-bit form (4 + 4 x 32 + 4 x 1024), the number at the end of the expected draw
    // strings.
    return {0x60202020, xy(x, y), wh(w, h)};
}
// The GPU draws a quad as the triangles 0-1-2 and 1-2-3, so corners have to be listed in a Z
// pattern and not around the edge.
std::vector<uint32_t> flat_quad(const int32_t (&v)[4][2]) {
    return {0x28FFFFFF, xy(v[0][0], v[0][1]), xy(v[1][0], v[1][1]), xy(v[2][0], v[2][1]),
            xy(v[3][0], v[3][1])};
}

// An ordering table in guest RAM: node i at base + 0x100 * i, linked in order.
struct OtList {
    // Physical address without the 0x80000000 segment bit, because the link field of a header has
    // just 24 bits.
    uint32_t base;
    std::vector<std::vector<uint32_t>> packets;
    uint32_t node(size_t i) const { return base + 0x100 * uint32_t(i); }
    void write() const {
        for (size_t i = 0; i < packets.size(); i++) {
            // The last node links to 0xFFFFFF, the end marker of a GPU linked list.
            const uint32_t next = i + 1 < packets.size() ? node(i + 1) : 0xFFFFFF;
            // The word count fills the top 8 bits of the header, so a packet can hold at most 255
            // words.
            mem_write_le32(guest_ram + node(i), uint32_t(packets[i].size()) << 24 | next);
            for (size_t k = 0; k < packets[i].size(); k++)
                mem_write_le32(guest_ram + node(i) + 4 + 4 * k, packets[i][k]);
        }
    }
    // What the DMA walker reports for every node.
    void walk_checks() const {
        for (size_t i = 0; i < packets.size(); i++) {
            // The header is read back from RAM, so a change made there after the scan is noticed,
            // while the word count on the next line comes from the packet as it was built. This
            // keeps a header mismatch apart from a word-count mismatch.
            gpu_ot_header_check(node(i), mem_read_le32(guest_ram + node(i)));
            gpu_ot_packet_check(node(i), uint32_t(packets[i].size()));
        }
    }
};

// Projection squash 3:4 with the auto-UI handling on, display 320 x 240.
void squash_mode() {
    // The resets come first, so that the display and squash settings below have the last word.
    gpu_test_power_on();
    memory_map_reset();
    ws_test_display(320, 240);
    ws_test_wide(1);
    ws_set_auto_ui_squash(true);
    gpu.draw_area_left = 0;
    gpu.draw_area_right = 319;
}

OtPrescanStats scan(const OtList& list) {
    // The list must be in RAM before the scan, which is handed nothing but the address of the
    // first node, here through the cached mirror at 0x80000000.
    list.write();
    gpu_ot_prescan(0x80000000 | list.base);
    OtPrescanStats s;
    gpu_ot_prescan_stats(&s);
    return s;
}

}  // namespace

TEST(GpuOtPrescan, OnlyCommandsAfterTheFirstEmptyLinkAreCandidates) {
    squash_mode();
    // The sprite in node 0 stands before the first empty link and is passed over, though its
    // packet still counts: four packets, one candidate.
    const OtList list{0x10000, {sprite(10, 10, 16, 16), {}, sprite(20, 200, 16, 16), {}}};
    const OtPrescanStats s = scan(list);
    EXPECT_EQ(s.packets, 4u);
    ASSERT_EQ(s.n, 1u);
    uint32_t n = 0;
    const UiCandidate* c = gpu_ot_candidates(&n);
    // A candidate is keyed by the address of its command word, not of its header: 0x10200 + 4 =
    // 0x10204.
    EXPECT_EQ(c[0].address, list.node(2) + 4);
    EXPECT_EQ(c[0].rank, 0);
    EXPECT_EQ(c[0].x, 20);
    EXPECT_EQ(c[0].width, 16);
    EXPECT_EQ(c[0].words, 4);
    EXPECT_EQ(c[0].digest, gpu_packet_digest(list.packets[2].data(), 4));
    EXPECT_EQ(c[0].x_anchor, 0);       // left third
    EXPECT_EQ(c[0].y_anchor, 216);     // a group in the lower half anchors at its bottom
    EXPECT_EQ(s.rank, 0);
    const OtPacketEntry* p = gpu_ot_packets(&n);
    // Empty packets get an entry too, with a fixed digest, so that the later walk can match them.
    EXPECT_EQ(p[1].words, 0u);
    EXPECT_EQ(p[1].digest, GPU_DIGEST_EMPTY);
}

TEST(GpuOtPrescan, RejectionsAreCounted) {
    squash_mode();
    // The corners run top, right, left, bottom and span 40 to 60 on both axes, with no horizontal
    // or vertical edge.
    const int32_t diamond[4][2] = {{50, 40}, {60, 50}, {40, 50}, {50, 60}};
    std::vector<uint32_t> many = sprite(0, 0, 320, 16);                // spans the view: too big
    for (uint32_t w : sprite(100, 50, 200, 100)) many.push_back(w);     // wider than 160, taller than 60
    for (uint32_t w : flat_rect(5, 5, 0, 10)) many.push_back(w);        // degenerate
    // The scan has to step over all three words of the line; otherwise its vertices would be read
    // as commands and upset the opcode count.
    for (uint32_t w : {0x40FFFFFFu, xy(0, 0), xy(5, 5)}) many.push_back(w);   // a line: opcode
    many.push_back(0xE1000000);                                          // draw mode: opcode
    for (uint32_t w : flat_quad(diamond)) many.push_back(w);            // not axis-aligned
    // This sprite covers 30 to 70 both ways, so the diamond's 40 to 60 lies inside it.
    for (uint32_t w : sprite(30, 30, 40, 40)) many.push_back(w);        // kept; encloses the diamond
    const OtList list{0x20000, {{}, many}};
    const OtPrescanStats s = scan(list);
    EXPECT_EQ(s.rej_too_big, 2u);
    EXPECT_EQ(s.rej_degenerate, 1u);
    EXPECT_EQ(s.rej_opcode, 2u);
    // The diamond counts here and again in enclosed_parts: lying inside the kept sprite earns it a
    // place in the list, so n is 2 and not 1.
    EXPECT_EQ(s.rej_not_axis, 1u);
    EXPECT_EQ(s.enclosed_parts, 1u);
    EXPECT_EQ(s.n, 2u);
    uint32_t n = 0;
    const UiCandidate* c = gpu_ot_candidates(&n);
    // The diamond stands first because it comes before the sprite in the packet.
    EXPECT_EQ(c[0].opcode, 0x28);
    EXPECT_EQ(c[0].not_axis, 1);
}

TEST(GpuOtPrescan, PanelsBehindTheTopLayerAreKeptAndOthersDropped) {
    squash_mode();
    // The panel spans 20 to 80 by 180 to 220 and contains the icon at 30 to 46 by 190 to 206,
    // while the other rectangle touches neither. The last empty node has nothing after it, so the
    // top layer stays 1.
    const OtList list{0x30000,
                      {{},
                       flat_rect(20, 180, 60, 40),      // layer 0: a panel behind the icon
                       flat_rect(250, 20, 20, 20),      // layer 0: unrelated, dropped
                       {},
                       sprite(30, 190, 16, 16),         // layer 1: the UI layer
                       {}}};
    const OtPrescanStats s = scan(list);
    EXPECT_EQ(s.rank, 1);
    EXPECT_EQ(s.backing_panels, 1u);
    EXPECT_EQ(s.n, 2u);
    EXPECT_EQ(s.rej_rank, 1u);
    ASSERT_EQ(s.dropped_count, 1u);
    EXPECT_EQ(s.dropped[0].x, 250);
    uint32_t n = 0;
    const UiCandidate* c = gpu_ot_candidates(&n);
    EXPECT_EQ(c[0].opcode, 0x60);                // walk order kept
    EXPECT_EQ(c[0].index, c[1].index);           // the panel and its icon form one group
}

TEST(GpuOtPrescan, NothingIsScannedWithoutSquash) {
    const OtList list{0x40000, {{}, sprite(20, 20, 16, 16)}};
    struct Case {
        const char* name;
        void (*setup)();
    };
    const Case cases[] = {
        {"mode 0", [] { ws_set_display_aspect(16, 9, 0, 0, 0); }},
        {"auto UI off", [] { ws_set_auto_ui_squash(false); }},
        {"native 4:3 frame", [] { ws_test_native_43(true); }},
    };
    for (const Case& c : cases) {
        squash_mode();
        // squash_mode turns the squash on, so the case has to switch its own condition afterwards,
        // and before the scan.
        c.setup();
        const OtPrescanStats s = scan(list);
        // Zero packets shows that the list was not walked at all, as opposed to walked without
        // finding a candidate.
        EXPECT_EQ(s.packets, 0u) << c.name;
        EXPECT_EQ(s.n, 0u) << c.name;
    }
}

TEST(GpuOtPrescan, ChangedListsAreStale) {
    struct Case {
        const char* name;
        void (*change)(const OtList& l);
        int32_t why;
    };
    // Both edits hit node 1. Offset 8 is the position word, after the header and the command, and
    // x moves from 20 to 21. The other edit lowers the count in the header from 4 to 3 and keeps
    // the link.
    const Case cases[] = {
        {"digest", [](const OtList& l) { mem_write_le32(guest_ram + l.node(1) + 8, xy(21, 20)); },
         STALE_DIGEST},
        {"word count",
         [](const OtList& l) { mem_write_le32(guest_ram + l.node(1), 3u << 24 | l.node(2)); },
         STALE_HEADER},
    };
    for (const Case& c : cases) {
        squash_mode();
        const OtList list{0x50000, {{}, sprite(20, 20, 16, 16), {}}};
        OtPrescanStats s = scan(list);
        ASSERT_EQ(s.n, 1u) << c.name;
        list.walk_checks();   // unchanged: passes, the empty packets included
        gpu_ot_prescan_stats(&s);
        ASSERT_EQ(s.n, 1u) << c.name;
        EXPECT_EQ(s.rej_stale, 0u) << c.name;
        c.change(list);
        list.walk_checks();
        gpu_ot_prescan_stats(&s);
        // The walk goes on to node 2 after the mismatch, yet the counter stays at 1: once the
        // lists are dropped, the remaining nodes do not count as further failures.
        EXPECT_EQ(s.rej_stale, 1u) << c.name;
        EXPECT_EQ(s.stale_why[c.why], 1u) << c.name;
        EXPECT_EQ(s.stale_addr, list.node(1)) << c.name;
        EXPECT_EQ(s.n, 0u) << c.name;
        EXPECT_EQ(s.rank, UI_RANK_NONE) << c.name;
    }
    // Word count alone differing, and a node the scan never saw.
    squash_mode();
    const OtList list{0x50000, {{}, sprite(20, 20, 16, 16), {}}};
    scan(list);
    // The scan saw four words in this node and RAM is untouched, so the reported 3 is the sole
    // difference.
    gpu_ot_packet_check(list.node(1), 3);
    OtPrescanStats s;
    gpu_ot_prescan_stats(&s);
    EXPECT_EQ(s.stale_why[STALE_WORDS], 1u);
    // The mismatch above dropped the lists, so a new scan is needed before the next check can fail
    // for its own reason.
    scan(list);
    // The scanned nodes are 0x50000, 0x50100 and 0x50200, so this address belongs to none of them.
    gpu_ot_header_check(0x51000, 0);
    gpu_ot_prescan_stats(&s);
    EXPECT_EQ(s.stale_why[STALE_NOT_FOUND], 1u);
    EXPECT_EQ(s.stale_why[STALE_WORDS], 1u);   // kept across scans
}

TEST(GpuOtPrescan, WalksStopAtTheCaps) {
    // A list that loops forever, and one with one packet more than the table holds.
    squash_mode();
    mem_write_le32(guest_ram + 0x60000, 0x060000);   // an empty node pointing at itself
    gpu_ot_prescan(0x80060000);
    OtPrescanStats s;
    gpu_ot_prescan_stats(&s);
    // A walk that runs into the cap yields nothing, not even the packets seen so far. A looping
    // list therefore ends after a bounded number of steps and leaves no partial result.
    EXPECT_EQ(s.rej_cap, 1u);
    EXPECT_EQ(s.packets, 0u);
    EXPECT_EQ(s.n, 0u);

    // The two counts sit on either side of the limit: exactly OT_PACKET_MAX nodes are accepted
    // whole, and one more discards the list.
    for (uint32_t count : {OT_PACKET_MAX, OT_PACKET_MAX + 1}) {
        squash_mode();
        const uint32_t base = 0x100000;
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t next = i + 1 < count ? base + 8 * (i + 1) : 0xFFFFFF;
            // Nodes are 8 bytes apart here, a header and one word. All but the last have a word
            // count of 0, so the dot command stored behind their header is not part of a packet.
            const bool draw = i == count - 1;
            mem_write_le32(guest_ram + base + 8 * i, (draw ? 1u : 0u) << 24 | next);
            mem_write_le32(guest_ram + base + 8 * i + 4, 0x68FFFFFF);   // a 1x1 dot
        }
        // A dot needs its vertex word: give the last packet two words.
        mem_write_le32(guest_ram + base + 8 * (count - 1), 2u << 24 | 0xFFFFFF);
        // Offset 8 lies past the last node's own 8 bytes, which is free because no node follows
        // it.
        mem_write_le32(guest_ram + base + 8 * (count - 1) + 8, xy(100, 100));
        gpu_ot_prescan(0x80000000 | base);
        gpu_ot_prescan_stats(&s);
        if (count == OT_PACKET_MAX) {
            EXPECT_EQ(s.packets, OT_PACKET_MAX);
            EXPECT_EQ(s.rej_cap, 0u);
            EXPECT_EQ(s.n, 1u);
        } else {
            EXPECT_EQ(s.packets, 0u);
            EXPECT_EQ(s.rej_cap, 1u);
            EXPECT_EQ(s.n, 0u);
        }
    }
}

TEST(GpuOtPrescan, CandidatesStopAtTheirCap) {
    squash_mode();
    std::vector<uint32_t> dots;
    // A dot takes two words, and 254 is the largest even count that fits the 8-bit field of the
    // header.
    for (uint32_t i = 0; i < UI_CANDIDATE_MAX + 5 && dots.size() + 2 <= 254; i++) {
        dots.push_back(0x68FFFFFF);
        dots.push_back(xy(int32_t(i % 300), 100));
    }
    OtList list{0x70000, {{}}};
    // 127 dots per packet, enough packets to pass the candidate cap.
    for (uint32_t k = 0; k < (UI_CANDIDATE_MAX + 5 + 126) / 127; k++) list.packets.push_back(dots);
    const OtPrescanStats s = scan(list);
    // Unlike the packet cap, this one keeps what was already collected and counts the dots turned
    // away one by one. The - 1 leaves out the empty first packet.
    EXPECT_EQ(s.rej_cap, uint32_t(list.packets.size() - 1) * 127 - UI_CANDIDATE_MAX);
    EXPECT_EQ(s.n, UI_CANDIDATE_MAX);
    EXPECT_EQ(s.dense, 1);
}

TEST(GpuOtPrescan, DrawTimeMatchSquashesAboutTheAnchorAndDropsChangedCommands) {
    squash_mode();
    const OtList list{0x80000, {{}, flat_rect(280, 20, 20, 10), {}}};
    scan(list);
    // The rectangle on the right third is squashed 3:4 about x = 320.
    gpu.draw_area_left = 0;
    gpu.draw_area_right = 1023;
    // squash_mode does not set the bottom limit. With limits that span all of VRAM, the draw area
    // cannot cut into the rectangle.
    gpu.draw_area_bottom = 511;
    backend_double.calls.clear();
    for (size_t i = 0; i < list.packets[1].size(); i++) {
        // The source address is announced before each word, because it ties the GP0 word to its
        // packet in RAM. The data starts 4 bytes after the header, so word 0 of node 1 comes from
        // 0x80080104.
        gpu_set_next_source_addr(0x80000000 | (list.node(1) + 4 + 4 * uint32_t(i)));
        gpu_gp0_write(list.packets[1][i]);
    }
    ASSERT_FALSE(backend_double_draws().empty());
    // The distance to the anchor shrinks to three quarters: 320 - 40 x 3/4 = 290, and the width 20
    // becomes 15. The y position and the height stay as sent.
    EXPECT_EQ(backend_double_draws().back(), "rect_flat(290,20,15,10,4228)");

    // The same address with other words: the list is dropped.
    const std::vector<uint32_t> other = flat_rect(200, 20, 20, 10);
    for (size_t i = 0; i < other.size(); i++) {
        gpu_set_next_source_addr(0x80000000 | (list.node(1) + 4 + 4 * uint32_t(i)));
        gpu_gp0_write(other[i]);
    }
    OtPrescanStats s;
    gpu_ot_prescan_stats(&s);
    EXPECT_EQ(s.stale_why[STALE_CHANGED_AT_DRAW], 1u);
    EXPECT_EQ(s.n, 0u);
    // No candidate is left to match, so the rectangle is drawn exactly as sent.
    EXPECT_EQ(backend_double_draws().back(), "rect_flat(200,20,20,10,4228)");
}

// The DMA walker calls the scan at the start and the checks while it delivers the list; a
// packet changed in between leaves the frame with no candidates.
TEST(GpuOtPrescan, TheLinkedListWalkScansAndChecks) {
    squash_mode();
    bus_reset();
    io_dispatch_reset();
    scheduler_reset();
    dma_context_reset();
    dma_gpu_reset();
    dma_reset();
    dma_device_ops_default();
    // Bit 11 of the DMA control register enables channel 2, the GPU channel.
    dma_reg_write(0x1F8010F0, 0x800);
    const OtList list{0x90000, {{}, sprite(20, 20, 16, 16), {}}};
    list.write();
    in_scheduler = true;   // the walk is carried by dma_tick instead of holding the CPU
    io_write32_dispatch(0x1F8010A0, 0x80000000 | list.node(0));
    io_write32_dispatch(0x1F8010A4, 0);
    // Bit 24 starts the channel, the value 2 in bits 9-10 selects linked-list mode, and bit 0 sets
    // the direction from RAM to the device. The list address must already be in place.
    io_write32_dispatch(0x1F8010A8, 0x01000401);
    OtPrescanStats s;
    gpu_ot_prescan_stats(&s);
    // The scan is complete when the register write returns, while delivery waits for the tick
    // below.
    EXPECT_EQ(s.packets, 3u);
    EXPECT_EQ(s.n, 1u);
    // Offset 16 is the sprite's size word, the fourth after the header. The header itself stays
    // the same, so the digest is what gives the change away.
    mem_write_le32(guest_ram + list.node(1) + 16, wh(17, 16));
    dma_gpu_walk_tick(DMA_OT_RUN_TO_END);
    // This flag is global, and later tests would otherwise start with it set.
    in_scheduler = false;
    gpu_ot_prescan_stats(&s);
    EXPECT_EQ(s.rej_stale, 1u);
    EXPECT_EQ(s.stale_why[STALE_DIGEST], 1u);
    EXPECT_EQ(s.n, 0u);
    dma_reset();
}

namespace {

std::vector<std::string> rect_draws() {
    std::vector<std::string> out;
    // rfind with position 0 tests for a prefix, so other kinds of draw are left out.
    for (const std::string& c : backend_double_draws())
        if (c.rfind("rect_flat", 0) == 0) out.push_back(c);
    return out;
}

// A split screen under projection squash: the local viewport is switched on and both halves
// were just drawn.
void split_screen() {
    squash_mode();
    ws_set_local_viewport_active(true, 0);
    // Draw area corners carry x in bits 0-9 and y from bit 10: first columns 0 to 159, then 160 to
    // 319, both down to row 239. The last word moves the top left corner back to 0.
    gp0_words({0xE3000000, 0xE4000000 | (239u << 10) | 159, 0xE3000000 | 160,
               0xE4000000 | (239u << 10) | 319, 0xE3000000});
    gpu_vblank();
    gpu.draw_area_right = 319;
    gpu.draw_area_bottom = 239;
}

}  // namespace

// The engine lays a local viewport out only in native wide, where no pre-scan runs; under
// projection squash a split screen keeps the whole 320-wide view: the element is anchored by its
// third, not centred in its half, and drawn once.
TEST(GpuOtPrescan, SplitScreenUnderProjectionSquashKeepsTheWholeView) {
    split_screen();
    // Columns 70 to 90 lie in the left third of the 320-wide view and also inside the left half,
    // so anchoring by third and centring in the half would give different results.
    const OtList list{0xA0000, {{}, flat_rect(70, 20, 20, 10), {}}};
    const OtPrescanStats s = scan(list);
    ASSERT_EQ(s.n, 1u);
    uint32_t n = 0;
    const UiCandidate* c = gpu_ot_candidates(&n);
    EXPECT_EQ(c[0].covers_display, 1);
    EXPECT_EQ(c[0].split_centred, 0);
    EXPECT_EQ(c[0].x_anchor, 0);
    backend_double.calls.clear();
    for (size_t i = 0; i < list.packets[1].size(); i++) {
        gpu_set_next_source_addr(0x80000000 | (list.node(1) + 4 + 4 * uint32_t(i)));
        gpu_gp0_write(list.packets[1][i]);
    }
    // Squashed 3:4 about x 0 (70 -> 53, width 15), once.
    const std::vector<std::string> draws = rect_draws();
    ASSERT_EQ(draws.size(), 1u);
    // 70 x 3/4 = 52.5 is rounded up to 53.
    EXPECT_EQ(draws[0], "rect_flat(53,20,15,10,4228)");
    EXPECT_EQ(gpu_repeat_pass, -1);
}

TEST(GpuOtPrescan, DenseFramesAnchorEveryElementAtTheMiddle) {
    struct Case {
        const char* name;
        bool gte_game_mode, split_gate, state_matches;
        uint8_t dense;
    };
    // A frame of 32 elements counts as dense unless GTE game mode is on, or the split gate is on
    // and the watched word equals a listed value.
    const Case cases[] = {
        {"32 elements", false, false, false, 1},
        {"GTE game mode", true, false, false, 0},
        {"split screen, state word matches a value", false, true, true, 0},
        {"split screen, state word matches none", false, true, false, 1},
    };
    for (const Case& c : cases) {
        // split_screen resets the GPU and the memory map, so the modes, the gate and the watched
        // word are set after it.
        split_screen();
        ws_set_gte_game_mode(c.gte_game_mode);
        ws_set_local_viewport_active(c.split_gate, 0);
        ws_set_local_viewport_gate(c.split_gate);
        const uint32_t values[1] = {1};
        // This word is the one seen at 0x80002000. A stored 1 equals the single listed value, a 2
        // does not.
        mem_write_le32(guest_ram + 0x2000, c.state_matches ? 1 : 2);
        gpu_set_local_viewport_state(0x80002000, values, 1);
        std::vector<uint32_t> dots;
        for (int i = 0; i < 32; i++) {
            dots.push_back(0x68FFFFFF);
            dots.push_back(xy(10 * i, 5));
        }
        const OtPrescanStats s = scan(OtList{0xB0000, {{}, dots}});
        EXPECT_EQ(s.n, 32u) << c.name;
        EXPECT_EQ(s.dense, c.dense) << c.name;
        uint32_t n = 0;
        const UiCandidate* k = gpu_ot_candidates(&n);
        // The first dot is at x 0, so it anchors at the left edge in a normal frame and at 320 / 2
        // = 160 in a dense one.
        EXPECT_EQ(k[0].x_anchor, c.dense ? 160 : 0) << c.name;
    }
}

TEST(GpuOtPrescan, CheckpointKeepsTheLists) {
    squash_mode();
    const OtList list{0xC0000, {{}, sprite(20, 20, 16, 16), {}}};
    scan(list);
    ASSERT_EQ(gpu_checkpoint_save(), 1);
    // The lists are emptied between saving and restoring, so what is found afterwards can have
    // come from the checkpoint alone.
    gpu_ot_prescan_clear();
    OtPrescanStats s;
    gpu_ot_prescan_stats(&s);
    EXPECT_EQ(s.n, 0u);
    ASSERT_EQ(gpu_checkpoint_restore(), 1);
    gpu_ot_prescan_stats(&s);
    EXPECT_EQ(s.n, 1u);
    EXPECT_EQ(s.packets, 3u);
    EXPECT_NE(gpu_ot_candidate_find(list.node(1) + 4), nullptr);
}

TEST(GpuOtPrescan, MarkedWideCoordinatePacketsTake16BitX) {
    squash_mode();
    const OtList list{0xD0000, {{}, {0x64808080, xy(0, 20) | 1500, 0x7FC00000, wh(16, 16), 0, 0,
                                     0x58364247}}};
    // 32 bytes cover the header and the seven words of the packet (4 + 28), so the region ends
    // exactly where the packet does.
    wide_packet_region = WidePacketRegion{list.node(1), 32};
    const OtPrescanStats s = scan(list);
    // Put back before the first ASSERT, which leaves the test on failure and would let the region
    // leak into later tests.
    wide_packet_region = WidePacketRegion{0, 0};
    ASSERT_EQ(s.n, 1u);
    uint32_t n = 0;
    EXPECT_EQ(gpu_ot_candidates(&n)[0].x, 1500);   // 11 bits would read -548
}
