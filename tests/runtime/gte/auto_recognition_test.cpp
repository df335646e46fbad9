/*
 * Feeds MIPS code to the recognizer that finds where a game computes the left and right edges of a
 * scrolling backdrop, and checks that the edges are widened and logged. One test runs an assembled
 * guest program; the others place short instruction sequences in guest RAM and step or query a
 * single address. The recognizer judges an instruction by the words around it and caches its
 * verdicts, so tests reset it before they place new code. The last test covers a separate pair of
 * verdicts about comparisons with the screen size.
 */
#include "runtime/core/auto_recognition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/cpu_context.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/interp_testlib.h"
#include "runtime/core/memory_map.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"
#include "runtime/gte/widescreen_sites.h"
#include "runtime/gte/ws_hud_class.h"

namespace {

// Native wide at 16:9 on a 320-wide display (X margin 53), automatic backdrops, adaptive margin.
void backdrop_on() {
    // Both resets come first, as the settings below would be lost otherwise, and a verdict cached
    // for an address must not reach the next snippet placed there. The margin follows from 320 x
    // (16/9) / (4/3), about 426 columns, which leaves 53 on each side.
    ws_reset();
    auto_recognition_reset();
    gpu = GpuState{};
    gpu.hres1 = 1;
    gpu.v_display_y1 = 16;
    gpu.v_display_y2 = 256;
    cur_frame = 1000;
    ws_set_display_aspect(16, 9, 0, 0, 2);
    ws_set_full_2d(true);
    ws_set_auto_flags(false, true);
    ws_set_backdrop_adaptive(1);
}

void poke_scratch16(uint32_t addr, uint16_t v) { std::memcpy(guest_scratchpad + (addr & 0x3FF), &v, 2); }

// An address that cannot be peeked reads as 0, the same as a NOP word.
uint32_t peek_read32(uint32_t addr) {
    uint32_t w = 0;
    return guest_word_peek(addr, &w) ? w : 0;
}

// Encoders.
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
uint32_t lui(uint32_t rt, uint32_t imm) { return i_type(0x0F, 0, rt, imm); }
// Arguments follow assembly order, target first, while i_type takes rs before rt.
uint32_t lh(uint32_t rt, uint32_t off, uint32_t rs) { return i_type(0x21, rs, rt, off); }
uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(0x0D, rs, rt, imm); }
uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(0x09, rs, rt, uint32_t(imm)); }
uint32_t addi(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(0x08, rs, rt, uint32_t(imm)); }
uint32_t mult(uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | 0x18; }
uint32_t mfhi(uint32_t rd) { return rd << 11 | 0x10; }
uint32_t sra(uint32_t rd, uint32_t rt, uint32_t sa) { return rt << 16 | rd << 11 | sa << 6 | 3; }
constexpr uint32_t NOP = 0, J = 0x08000000, JAL = 0x0C000000;
constexpr uint32_t AT = 1, V0 = 2, A0 = 4, A1 = 5, T0 = 8, T1 = 9, T2 = 10, S1 = 17;

// Divides the camera value by 80 without a DIV: 0x66666667 / 2^37 is about 1/80, where MFHI
// supplies 32 of the shift and SRA the other 5. For 800 the high word is 320, and 320 >> 5 is 10.
// Words 7 and 8 add the two edge offsets to that quotient; the default offsets lie 320 apart, the
// display width that the log reports.
std::vector<uint32_t> snippet(uint32_t left_imm = 100, uint32_t right_imm = 420) {
    return {lui(AT, 0x1F80), lh(V0, 0x176, AT), lui(T0, 0x6666), ori(T0, T0, 0x6667), mult(T0, V0), mfhi(T1),
            sra(T2, T1, 5), addiu(A0, T2, int32_t(left_imm)), addiu(A1, T2, int32_t(right_imm)), NOP, NOP};
}

void place(uint32_t phys, const std::vector<uint32_t>& words) {
    std::memcpy(guest_ram_base() + phys, words.data(), words.size() * 4);
}

// Executes the word at index i of a snippet placed at phys: 0 no site, else the logged kind
// (the log's width in *wc).
int32_t step_at(uint32_t phys, uint32_t i, int32_t* wc = nullptr) {
    CpuContext ctx{};
    ctx.read32 = peek_read32;
    // The instructions before index i are not executed, so the quotient the edge ADDIU reads is
    // supplied here.
    ctx.gpr[T2] = 10;
    uint32_t w;
    std::memcpy(&w, guest_ram_base() + phys + 4 * i, 4);
    // The sequence number is also the index of the next log entry, so the same value finds the
    // entry this step writes and shows that a rejected word wrote none.
    const uint32_t before = ws_backdrop_ring_seq();
    if (!auto_backdrop_step(&ctx, 0x80000000 | (phys + 4 * i), w)) {
        EXPECT_EQ(ws_backdrop_ring_seq(), before);
        return 0;
    }
    BackdropLogEntry e{};
    EXPECT_TRUE(ws_backdrop_ring_entry(before, &e));
    if (wc) *wc = e.wc;
    return e.k;
}

TEST(AutoRecognition, AssembledBackdropEdgesAdjustedAndLogged) {
    interp_test_power_on();
    struct Run {
        uint32_t ext;
        bool bd_changes;
    };
    for (const Run run : {Run{0, false}, Run{257, false}, Run{2, true}}) {
        backdrop_on();
        ASSERT_TRUE(ws_auto_backdrop_active());
        // The quotient 10 makes the unwidened edges 110 and 430; with the margin of 53 they become
        // 57 and 483.
        poke_scratch16(0x1F800176, 800);   // 800 / 80 = 10
        put_word(0x30100, run.ext);
        put_word(0x30000, 0x07000000);     // cnt byte 7 at s0 + 3
        put_word(0x40008, 0x100);          // layer end offset of layer 2
        // A marker value, so that runs expected to leave the bounds alone can be told from runs
        // that set them.
        bd_lo = bd_hi = 0x1234;
        load_guest("ws_backdrop.bin", 0x10000);
        run_guest(0x80010000);
        EXPECT_EQ(ram_word(0x80020000), 110u - 53) << run.ext;   // left edge moved out by m
        EXPECT_EQ(ram_word(0x80020004), 430u + 53) << run.ext;
        ASSERT_EQ(ws_backdrop_ring_seq(), 2u);
        BackdropLogEntry l{}, r{};
        ASSERT_TRUE(ws_backdrop_ring_entry(0, &l));
        ASSERT_TRUE(ws_backdrop_ring_entry(1, &r));
        EXPECT_EQ(l.k, 1);
        EXPECT_EQ(r.k, 2);
        EXPECT_EQ(l.wc, 320);
        EXPECT_EQ(l.o, 110);
        EXPECT_EQ(r.fin, 483);
        EXPECT_EQ(l.pc & 0x1FFFFFFF, 0x10000u + 4 * 10);
        EXPECT_EQ(l.ext, int32_t(int16_t(run.ext)));
        EXPECT_EQ(l.cnt, 7);
        EXPECT_EQ(l.base, 0x80040000u);
        EXPECT_EQ(l.dl, 0x80030000u);
        if (run.bd_changes) {
            EXPECT_EQ(bd_lo, 0x80040000u);
            // For layer 2 the end offset is the word at base + 4 * 2, here 0x100, which puts the
            // upper bound at 0x80040500.
            EXPECT_EQ(bd_hi, 0x100u + 0x80040000u + 0x400u);
        } else {
            EXPECT_EQ(bd_lo, 0x1234u);
            EXPECT_EQ(bd_hi, 0x1234u);
        }
    }
}

TEST(AutoRecognition, SnippetTable) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t index;
        int32_t kind;
    };
    // Takes the list by value, so base stays intact for the other cases.
    auto with = [](std::vector<uint32_t> w, uint32_t i, uint32_t word) {
        w[i] = word;
        return w;
    };
    // Words from i onward move up, so a case's index must count the inserted ones.
    auto insert = [](std::vector<uint32_t> w, uint32_t i, std::vector<uint32_t> add) {
        w.insert(w.begin() + i, add.begin(), add.end());
        return w;
    };
    const std::vector<uint32_t> base = snippet();
    // The camera value is loaded after the call: only the constant crosses it.
    const std::vector<uint32_t> s_reg = {lui(S1, 0x6666), ori(S1, S1, 0x6667), JAL, NOP, lui(AT, 0x1F80),
                                         lh(V0, 0x176, AT), mult(S1, V0), mfhi(T1), sra(T2, T1, 5), addiu(A0, T2, 100),
                                         addiu(A1, T2, 420), NOP};
    // The same sequence with the constant in T0, a register a called function may overwrite, so it
    // cannot be relied on after the JAL.
    std::vector<uint32_t> t_reg = s_reg;
    t_reg[0] = lui(T0, 0x6666), t_reg[1] = ori(T0, T0, 0x6667), t_reg[6] = mult(T0, V0);
    // The index names the word being stepped, and kind 0 means it is no edge. With J inserted at
    // 7, the left ADDIU at 8 is its delay slot and the right one at 9 is never reached, so the
    // pair is broken. With J at 8, the right ADDIU is the delay slot and still runs. An ADDIU that
    // writes T2 destroys the quotient the second edge needs.
    const Case cases[] = {
        {"left edge", base, 7, 1},
        {"right edge", base, 8, 2},
        {"the multiply itself", base, 4, 0},
        {"equal immediates", snippet(100, 100), 7, 0},
        {"same-register MULT", with(base, 4, mult(T0, T0)), 7, 0},
        {"SRA by 4", with(base, 6, sra(T2, T1, 4)), 7, 0},
        {"SRA of another register", with(base, 6, sra(T2, T0, 5)), 7, 0},
        {"operands swapped", with(base, 4, mult(V0, T0)), 8, 2},
        {"ADDIU q,q first", with(base, 7, addiu(T2, T2, 100)), 8, 0},
        {"second ADDIU into the first edge's register", with(base, 8, addiu(A0, T2, 420)), 7, 0},
        {"J: only its delay slot follows", insert(base, 7, {J}), 8, 0},
        {"J between the two edges", with(insert(base, 8, {J}), 10, NOP), 7, 1},
        {"ADDIU builds the constant", with(base, 3, addiu(T0, T0, 0x6667)), 7, 1},
        {"ADDI does not", with(base, 3, addi(T0, T0, 0x6667)), 7, 0},
        {"LUI alone is not the constant", with(base, 3, NOP), 7, 0},
        {"s-register across JAL", s_reg, 9, 1},
        {"t-register across JAL", t_reg, 9, 0},
        {"load not from the camera", with(base, 1, lh(V0, 0x178, AT)), 7, 0},
    };
    for (const Case& c : cases) {
        backdrop_on();
        // Clears what a longer snippet left behind, which could otherwise complete or spoil the
        // next pattern; zero words are NOPs.
        std::memset(guest_ram_base() + 0x10000, 0, 0x1000);
        place(0x10000, c.words);
        int32_t wc = 0;
        EXPECT_EQ(step_at(0x10000, c.index, &wc), c.kind) << c.name;
        if (c.kind) {
            EXPECT_EQ(wc, 320) << c.name;
        }
    }
}

TEST(AutoRecognition, WindowClippedAtRamStartAndEnd) {
    backdrop_on();
    place(0, snippet());
    EXPECT_EQ(step_at(0, 7), 1);
    const uint32_t end = guest_ram_size - 4 * 9;   // the right edge is the last word of RAM
    std::vector<uint32_t> words = snippet();
    // Drops the two trailing NOPs, which would not fit: nine words end exactly at the end of RAM.
    words.resize(9);
    place(end, words);
    EXPECT_EQ(step_at(end, 8), 2);
    EXPECT_EQ(step_at(end, 7), 1);
}

TEST(AutoRecognition, RewrittenWordAtACachedPcIsAnalysedAgain) {
    backdrop_on();
    place(0x10000, snippet());
    EXPECT_EQ(step_at(0x10000, 7), 1);
    EXPECT_EQ(step_at(0x10000, 7), 1);   // cached
    // Same tracking generation, new word: the two immediates are now equal.
    place(0x10000 + 4 * 7, {addiu(A0, T2, 420)});
    // Both offsets are 420, so no width lies between them. The verdict cached for this address
    // must not be reused once the word differs.
    EXPECT_EQ(step_at(0x10000, 7), 0);
    // Not a site outside RAM, and nothing while auto backdrops are off.
    CpuContext ctx{};
    EXPECT_FALSE(auto_backdrop_step(&ctx, 0xBFC00000, addiu(A0, T2, 100)));
}

TEST(AutoRecognition, ScreenWidthVerdicts) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t index;
        bool branch, block;
    };
    // The immediates are 320 (0x140) for the width and 224 (0xE0) for the height. The third case
    // compares with 256, which matches neither.
    const uint32_t slti_w = 0x28420140, slti_h = 0x284200E0, sltiu_w = 0x2C420140, bltz = 0x04400003;
    const Case cases[] = {
        {"BLTZ with the width compare in its delay slot", {slti_h, NOP, bltz, slti_w}, 2, true, true},
        {"SLTIU width and height", {slti_h, NOP, sltiu_w, NOP}, 2, false, true},
        {"no screen compare", {bltz, 0x28420100, NOP, NOP}, 0, false, false},
        {"height only", {bltz, slti_h, NOP, NOP}, 0, false, false},
    };
    for (const Case& c : cases) {
        ws_reset();
        auto_recognition_reset();
        std::memset(guest_ram_base() + 0x10000, 0, 0x1000);
        // Starting 0x100 into the cleared area leaves NOPs before the sequence as well as after
        // it, so a verdict rests on these four words.
        place(0x10000 + 0x100, c.words);
        const uint32_t pc = 0x80010100 + 4 * c.index;
        EXPECT_EQ(auto_screen_branch_verdict(pc), c.branch) << c.name;
        EXPECT_EQ(auto_screen_block_verdict(pc), c.block) << c.name;
    }
    // This address is in the BIOS ROM, outside RAM, and gets no verdict.
    EXPECT_FALSE(auto_screen_block_verdict(0xBFC00000));
}

}  // namespace
