/*
 * Checks how GPU packets are sorted into world, HUD and edge classes, and how backdrop positions
 * are shifted and logged. A sprite call tags a packet header in a hashed table; later the packet
 * being processed is looked up by its source address, and its class also depends on whether shaded
 * polygons were already drawn in this frame. Tags, counters, the backdrop log and the frame number
 * are globals, so power_on must come first and tests move cur_frame by hand. The order of tagging,
 * noting commands and classifying matters.
 */
#include "runtime/gte/ws_hud_class.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/core/cpu_context.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/memory_map.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_packet_tags.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"

namespace {

constexpr uint32_t ANCHOR = 0x80010000;

// Mode 2 is the default for these tests; passing 0 switches widescreen off. The anchor address is
// part of the aspect setting, so a test that changes it has to set the aspect again.
void power_on(int32_t mode = 2) {
    memory_map_reset();
    ws_reset();
    gpu_packet_tags_power_on();
    gpu = GpuState{};
    gpu.hres1 = 1;
    gpu.v_display_y1 = 16;
    gpu.v_display_y2 = 256;
    gpu.gp0_cmd_source_addr = 0xFFFFFFFF;
    cur_frame = 1000;
    ws_set_display_aspect(16, 9, ANCHOR, 0, mode);
    ws_set_full_2d(true);   // every frame widened
}

void poke32(uint32_t addr, uint32_t v) { std::memcpy(guest_ram_base() + (addr & 0x1FFFFF), &v, 4); }

// The GPU is processing a packet whose first command word sits at source.
void current_packet(uint32_t source, uint32_t w0, uint32_t n = 4) {
    gpu.gp0_cmd_source_addr = source;
    gpu.gp0_cmd_buf[0] = w0;
    gpu.gp0_words_needed = n;
}

// Imitates the guest's call: register 4 is the first argument register of the MIPS calling
// convention and carries the packet header address.
void tag_at(uint32_t header) {
    CpuContext ctx{};
    ctx.gpr[4] = header;
    ws_tag_sprite_from_call(&ctx);
}

TEST(WsHudClass, SpriteTagLivesThreeFrames) {
    power_on();
    // Only the low half, 0xFFFE, is used as the kind, hence -2; the 1 in the high half must be
    // ignored.
    poke32(ANCHOR, 0x0001FFFE);
    tag_at(0x80020000);
    // The slot is the word address cut to 12 bits: 0x20000 >> 2 = 0x8000, which lands in slot 0.
    // The key is the RAM offset without its segment bits.
    const SpriteTag& t = ws_sprite_tags[(0x20000 >> 2) & 0xFFF];
    EXPECT_EQ(t.key, 0x20000u);
    EXPECT_EQ(t.kind, -2);   // low half, sign-extended
    current_packet(0x80020004, 0x2C808080);
    // A tag set in frame 1000 holds in 1000, 1001 and 1002 and has expired in 1003.
    for (uint64_t age = 0; age < 4; age++) {
        cur_frame = 1000 + age;
        EXPECT_EQ(ws_packet_is_tagged(), age <= 2) << "age " << age;
    }
    // The header word's own address also matches (second pass).
    cur_frame = 1000;
    current_packet(0x80020000, 0x2C808080);
    EXPECT_TRUE(ws_packet_is_tagged());
    TagStats hud{};
    ws_tag_stats_copy(&hud, nullptr);
    EXPECT_EQ(hud.tag_calls, 1u);
    EXPECT_EQ(hud.last_tag_frame, 1000u);
    EXPECT_EQ(gpu_evidence().last_tag_frame, 1000u);
}

TEST(WsHudClass, TaggingRejectsKeyZeroAndNeedsModeAndAnchor) {
    power_on();
    // Key 0 marks an empty slot, so a header at RAM offset 0 cannot be tagged and is only counted
    // as rejected.
    tag_at(0x80000000);   // RAM offset 0: key 0
    tag_at(0x1F801810);   // I/O: key 0
    for (const SpriteTag& t : ws_sprite_tags) ASSERT_EQ(t.key, 0u);
    TagStats hud{};
    ws_tag_stats_copy(&hud, nullptr);
    EXPECT_EQ(hud.tag_rejected, 2u);
    // This packet's header would be at offset 0. An empty slot also has key 0, and must not be
    // taken for its tag.
    current_packet(0x80000004, 0x2C808080);
    EXPECT_FALSE(ws_packet_is_tagged());

    power_on(0);   // widescreen off
    tag_at(0x80020000);
    EXPECT_EQ(ws_sprite_tags[(0x20000 >> 2) & 0xFFF].key, 0u);
    power_on();
    ws_set_display_aspect(16, 9, 0, 0, 2);   // no anchor address
    tag_at(0x80020000);
    EXPECT_EQ(ws_sprite_tags[(0x20000 >> 2) & 0xFFF].key, 0u);
}

TEST(WsHudClass, AnchorInIoReadsZero) {
    power_on();
    ws_set_display_aspect(16, 9, 0x1F801810, 0, 2);   // the GPU's read port: never read
    tag_at(0x80020000);
    EXPECT_EQ(ws_sprite_tags[(0x20000 >> 2) & 0xFFF].kind, 0);
}

TEST(WsHudClass, FullProbeWindowReusesOldSlot) {
    power_on();
    // Eight keys landing in the same probe window (keys 16 KB apart share a slot).
    for (uint32_t i = 0; i < 8; i++) {
        // The sixth tag is written in frame 1000 and the others in 1010, leaving exactly one old
        // slot in the window. 0x4000 bytes are 4096 words, a full turn of the table, so all keys
        // start probing at slot 0.
        cur_frame = 1000 + (i == 5 ? 0 : 10);
        tag_at(0x80020000 + i * 0x4000);
    }
    cur_frame = 1010;
    tag_at(0x80020000 + 8 * 0x4000);   // slot s+5 is the one old enough
    EXPECT_EQ(ws_sprite_tags[((0x20000 >> 2) + 5) & 0xFFF].key, 0x20000u + 8 * 0x4000);
}

TEST(WsHudClass, ClassificationTable) {
    struct Case {
        const char* name;
        bool phase_backdrop, textured_edges, exempt, shaded_first, tagged;
        uint32_t w0;
        int32_t expected;
    };
    const Case cases[] = {
        {"untagged world", false, false, false, false, false, 0x28808080, 0},
        {"tagged before 3D phase", false, false, false, false, true, 0x2C808080, 1},
        {"tagged after shaded polygon", false, false, false, true, true, 0x2C808080, 0},
        {"phase_backdrop first packet", true, false, false, false, false, 0x28808080, 1},
        {"phase_backdrop after shaded", true, false, false, true, false, 0x28808080, 0},
        {"textured edge", false, true, false, false, false, 0x2C808080, 2},
        {"textured edge, flat polygon", false, true, false, false, false, 0x28808080, 0},
        {"textured edge exempt", false, true, true, false, false, 0x2C808080, 0},
        {"exempt phase_backdrop", true, false, true, false, false, 0x28808080, 0},
    };
    for (const Case& c : cases) {
        // Starts over for each row, because tags, exemptions and the 3D phase would otherwise
        // carry over.
        power_on();
        ws_set_phase_backdrop(c.phase_backdrop);
        ws_set_textured_edges(c.textured_edges, 100);
        if (c.tagged) tag_at(0x80020000);
        if (c.exempt) gpu_tag_source_exempt(0x80020000, 1);
        // The previous frame ended in its 3D phase.
        cur_frame = 999;
        // Command 0x30 is a shaded polygon, which marks frame 999 as having a 3D phase. A tag or
        // the phase backdrop gives class 1 only until the current frame draws its own first shaded
        // polygon.
        ws_hud_note_command(0x30);
        cur_frame = 1000;
        if (c.shaded_first) ws_hud_note_command(0x38);
        EXPECT_EQ(ws_last_3d_frame(), c.shaded_first ? 1000u : 999u);
        current_packet(0x80020004, c.w0);
        EXPECT_EQ(ws_classify_hud_packet(), c.expected) << c.name;
    }
}

TEST(WsHudClass, DebugModes) {
    struct Case {
        int32_t mode;
        uint32_t lo, hi;
        uint32_t w0;
        bool tagged;
        int32_t expected;
    };
    const Case cases[] = {
        {1, 0x20000, 0x20010, 0x28808080, false, 1},
        {1, 0x20004, 0x20004, 0x28808080, false, 0},   // lo = hi: nothing
        {1, 0x30000, 0x30010, 0x28808080, false, 0},
        {2, 0, 0, 0x2C808080, false, 1},               // CLUT in word 2's high half
        {2, 0, 0, 0x28808080, false, 0},
        {3, 0, 0, 0x64808080, false, 1},               // textured rectangle, word 4 bits 16..24
        {4, 0, 0, 0x28808080, true, 1},
        {4, 0, 0, 0x28808080, false, 0},
        {5, 0, 0, 0x2C808080, false, 1},
        {5, 0, 0, 0x2C808080, true, 0},
        {6, 0, 0, 0x2C808080, false, 1},
        {7, 0, 0, 0x02000000, false, 1},
        {8, 0, 0, 0x2C808080, false, 0},
        {8, 0, 0, 0x28808080, false, 1},
        {9, 0, 0, 0x28808080, true, 0},
    };
    uint64_t expect_classified = 0, expect_tagged = 0;
    // Runs once, outside the loop, so that the mode counters add up over all rows; the tags are
    // cleared by hand for each row instead.
    power_on();
    for (const Case& c : cases) {
        gpu_packet_tags_power_on();
        for (SpriteTag& t : ws_sprite_tags) t = SpriteTag{};
        if (c.tagged) tag_at(0x80020000);
        ws_set_hud_debug_mode(c.mode, c.lo, c.hi, 0x7A40);
        current_packet(0x80020004, c.w0);
        // Mode 3 compares nine bits: 0x0E40 and 0x7A40 both leave 0x040 under the mask 0x1FF, so
        // this word matches although the full values differ.
        gpu.gp0_cmd_buf[2] = 0x7A400000;
        gpu.gp0_cmd_buf[4] = 0x0E400000;
        ws_hud_note_command(0x30);   // debug modes ignore the 3D phase
        EXPECT_EQ(ws_classify_hud_packet(), c.expected) << "mode " << c.mode;
        expect_classified += c.expected;
        expect_tagged += c.expected && c.tagged;
    }
    // Returns the tagged matches and clears the running counters, while the totals of the finished
    // period stay readable through ws_hud_mode_last. A second call therefore gives 0.
    EXPECT_EQ(ws_hud_mode_stats_reset(), expect_tagged);
    uint64_t matched = 0, matched_tagged = 0;
    ws_hud_mode_last(&matched, &matched_tagged);
    EXPECT_EQ(matched, expect_classified);
    EXPECT_EQ(matched_tagged, expect_tagged);
    EXPECT_EQ(ws_hud_mode_stats_reset(), 0u);
}

TEST(WsHudClass, SourceRangeRestartsEachFrame) {
    power_on();
    current_packet(0x80030000, 0x28808080);
    ws_classify_hud_packet();
    current_packet(0x80020000, 0x28808080);
    ws_classify_hud_packet();
    uint32_t lo = 0, hi = 0;
    ws_hud_source_range(&lo, &hi);
    EXPECT_EQ(lo, 0x80020000u);
    EXPECT_EQ(hi, 0x80030000u);
    // The range is restarted by the first packet classified in a new frame, so both ends become
    // that packet's address.
    cur_frame++;
    current_packet(0x80040000, 0x28808080);
    ws_classify_hud_packet();
    ws_hud_source_range(&lo, &hi);
    EXPECT_EQ(lo, 0x80040000u);
    EXPECT_EQ(hi, 0x80040000u);
}

TEST(WsHudClass, BackdropAdjustAndLog) {
    power_on();
    EXPECT_EQ(ws_backdrop_adjust_x(200, 0, 640), 200u);   // auto backdrop off: unchanged, no log
    EXPECT_EQ(ws_backdrop_ring_seq(), 0u);
    ws_set_auto_flags(false, true);
    EXPECT_EQ(ws_backdrop_adjust_x(200, 0, 640), 200u);   // margin mode off
    ws_set_backdrop_adaptive(1);
    ASSERT_EQ(ws_x_margin(), 53);
    // The shift is two margins, 106 pixels: 200 - 106 = 94. The next calls show the limits: 32700
    // + 106 is held at 32767, and 50 - 106 is held at 0.
    EXPECT_EQ(ws_backdrop_adjust_x(200, 0, 640), 94u);
    EXPECT_EQ(ws_backdrop_adjust_x(32700, 1, -640), 32767u);
    EXPECT_EQ(ws_backdrop_adjust_x(50, 0, 640), 0u);
    EXPECT_EQ(ws_backdrop_adjust_x(200, 1, 0), 200u);   // no width: no extension
    // The call with margin mode off is logged too, as is the one without a width; only the first
    // call, with the auto backdrop off, left no entry.
    EXPECT_EQ(ws_backdrop_ring_seq(), 5u);
    BackdropLogEntry e{};
    ASSERT_TRUE(ws_backdrop_ring_entry(2, &e));
    EXPECT_EQ(e.k, 2);
    EXPECT_EQ(e.wc, 640);
    EXPECT_EQ(e.o, 32700);
    EXPECT_EQ(e.fin, 32767);
    EXPECT_EQ(e.f, 1000u);
    EXPECT_EQ(e.pc, 0u);
    EXPECT_FALSE(ws_backdrop_ring_entry(5, &e));   // not published

    // The flag suppresses one log entry and is cleared by the call that uses it; the adjusted
    // value is still returned.
    backdrop_self_logged = 1;   // the interpreter logs this one itself
    EXPECT_EQ(ws_backdrop_adjust_x(200, 0, 640), 94u);
    EXPECT_EQ(backdrop_self_logged, 0u);
    EXPECT_EQ(ws_backdrop_ring_seq(), 5u);

    // At native 4:3 nothing is adjusted.
    power_on();
    ws_set_auto_flags(false, true);
    ws_set_backdrop_adaptive(1);
    ws_set_display_aspect(4, 3, ANCHOR, 0, 2);
    EXPECT_EQ(ws_backdrop_adjust_x(200, 0, 640), 200u);
}

TEST(WsHudClass, BackdropRingWrapsAndJson) {
    power_on();
    char buf[512];
    ws_backdrop_ring_json(buf, sizeof buf);
    EXPECT_STREQ(buf, "\"seq\":0,\"n\":0,\"ents\":[]");
    // The final position is kept in 16 bits: 70000 - 65536 = 4464.
    ws_backdrop_ring_log(0x80012340, 1, 64, -5, 70000, 3, -2, 7, 0x80100000, 0x80200000);
    ws_backdrop_ring_json(buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "\"seq\":1,\"n\":1,\"ents\":[{\"f\":1000,\"pc\":\"80012340\",\"k\":1,\"wc\":64,\"o\":-5,"
                 "\"fin\":4464,\"ext\":3,\"cam\":-2,\"cnt\":7,\"base\":\"80100000\",\"dl\":\"80200000\"}]");
    for (int i = 0; i < 600; i++) ws_backdrop_ring_log(uint32_t(i), 2, 0, i, i, 0, 0, 0, 0, 0);
    EXPECT_EQ(ws_backdrop_ring_seq(), 601u);
    BackdropLogEntry e{};
    // The ring keeps 512 entries. After 601 writes, index 88 has been overwritten and 89 is the
    // oldest still readable.
    EXPECT_FALSE(ws_backdrop_ring_entry(601 - 513, &e));   // overwritten
    ASSERT_TRUE(ws_backdrop_ring_entry(601 - 512, &e));
    // The single entry logged before the loop shifts the numbering by one, so index 89 holds i =
    // 88, which is 0x58 in the text below.
    EXPECT_EQ(e.pc, uint32_t(601 - 512 - 1));
    // Static because 200000 bytes are a lot to place on the stack.
    static char big[200000];
    const int32_t n = ws_backdrop_ring_json(big, sizeof big);
    const std::string s(big, size_t(n));
    EXPECT_EQ(s.rfind("\"seq\":601,\"n\":512,\"ents\":[{\"f\":1000,\"pc\":\"00000058\"", 0), 0u);
    EXPECT_EQ(s.back(), ']');
    // A small buffer stops while 200 bytes remain and still closes the list.
    const int32_t m = ws_backdrop_ring_json(big, 400);
    EXPECT_LT(m, 400);
    EXPECT_EQ(big[m - 1], ']');
}

}  // namespace
