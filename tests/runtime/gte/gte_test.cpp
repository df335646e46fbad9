// GTE register file and command set: register moves, hand-computed command results, and every
// defined command against the independent model on tables of register states that reach the
// overflow and saturation paths.
#include "runtime/gte/gte.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gte_model.h"
#include "runtime/core/interlocks.h"
#include "runtime/core/scheduler.h"
#include "runtime/gte/gte_commands.h"
#include "runtime/gte/gte_regs.h"

namespace {

class Gte : public ::testing::Test {
protected:
    void SetUp() override {
        cpu_context_init(&cpu);
        gte_reset();
    }
    uint32_t run(uint32_t command) { return static_cast<uint32_t>(gte_command(&cpu, command, 0)); }
    void d(uint8_t n, uint32_t v) { gte_write_data(&cpu, n, v); }
    void c(uint8_t n, uint32_t v) { gte_write_control(&cpu, n, v); }
    uint32_t rd(uint8_t n) { return gte_read_data(&cpu, n); }
    uint32_t rc(uint8_t n) { return gte_read_control(&cpu, n); }
    static uint32_t pair(int32_t lo, int32_t hi) { return (uint32_t(uint16_t(hi)) << 16) | uint16_t(lo); }
    void identity_rt() {
        c(GTE_RT11RT12, 0x1000);
        c(GTE_RT13RT21, 0);
        c(GTE_RT22RT23, 0x1000);
        c(GTE_RT31RT32, 0);
        c(GTE_RT33, 0x1000);
    }
    CpuContext cpu;
};

// Command words as games issue them (sf and lm set as the console's libraries use them).
constexpr uint32_t kRTPS = 0x0180001, kRTPT = 0x0280030, kNCLIP = 0x1400006, kAVSZ3 = 0x158002D,
                   kAVSZ4 = 0x168002E, kSF = 1u << 19, kLM = 1u << 10;

// ---- register moves ----

TEST_F(Gte, DataRegisterWritesStoreTheirCanonicalForms) {
    struct Case { uint8_t n; uint32_t write, read; };
    static const Case cases[] = {
        {GTE_VXY0, 0x12348765, 0x12348765},    // raw pair
        {GTE_VZ0, 0x12348900, 0xFFFF8900},     // signed 16, high bits dropped
        {GTE_VZ2, 0xFFFF7FFF, 0x00007FFF},
        {GTE_RGBC, 0xDEADBEEF, 0xDEADBEEF},
        {GTE_OTZ, 0xFFFF8000, 0x00008000},     // unsigned 16
        {GTE_IR0, 0x0001F000, 0xFFFFF000},
        {GTE_SZ1, 0x7654ABCD, 0x0000ABCD},
        {GTE_RES1, 0xCAFEF00D, 0xCAFEF00D},
        {GTE_MAC2, 0x80000001, 0x80000001},
    };
    for (const Case& k : cases) {
        d(k.n, k.write);
        EXPECT_EQ(rd(k.n), k.read) << "register " << int(k.n);
        EXPECT_EQ(cpu.gte_data[k.n], k.read) << "stored form of register " << int(k.n);
    }
}

TEST_F(Gte, IrgbAndOrgbConvertBetweenIrAnd555) {
    d(GTE_IRGB, 0xFFFF7FFF);
    EXPECT_EQ(rd(GTE_IR1), 0xF80u);
    EXPECT_EQ(rd(GTE_IR2), 0xF80u);
    EXPECT_EQ(rd(GTE_IR3), 0xF80u);
    EXPECT_EQ(rd(GTE_IRGB), 0x7FFFu);
    EXPECT_EQ(rd(GTE_ORGB), 0x7FFFu);

    d(GTE_IRGB, 0x1234 & 0x7FFF);   // R = 0x14, G = 0x11, B = 0x04
    EXPECT_EQ(rd(GTE_IR1), 0x14u << 7);
    EXPECT_EQ(rd(GTE_IR2), 0x11u << 7);
    EXPECT_EQ(rd(GTE_IR3), 0x04u << 7);

    d(GTE_ORGB, 0x7FFF);            // read-only: nothing changes
    EXPECT_EQ(rd(GTE_IR1), 0x14u << 7);
    EXPECT_EQ(rd(GTE_ORGB), 0x1234u);

    struct Case { uint32_t ir1; uint32_t red; };
    static const Case cases[] = {{uint32_t(-5), 0}, {0, 0}, {0x7F, 0}, {0x80, 1}, {0xF7F, 30},
                                 {0xF80, 31}, {0x1000, 31}, {0x7FFF, 31}, {0x8000, 0}};
    for (const Case& k : cases) {
        d(GTE_IR1, k.ir1);
        EXPECT_EQ(rd(GTE_IRGB) & 0x1F, k.red) << "IR1 " << std::hex << k.ir1;
        EXPECT_EQ(rd(GTE_ORGB), rd(GTE_IRGB));
        EXPECT_EQ(cpu.gte_data[GTE_IRGB], rd(GTE_IRGB)) << "stored IRGB follows IR1";
    }
}

TEST_F(Gte, LzcrCountsLeadingSignBits) {
    struct Case { uint32_t lzcs, lzcr; };
    static const Case cases[] = {{0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x80000000, 1},
                                 {0x7FFFFFFF, 1}, {0x00010000, 15}, {0xFFFF0000, 16}, {0xC0000000, 2}};
    for (const Case& k : cases) {
        d(GTE_LZCS, k.lzcs);
        EXPECT_EQ(rd(GTE_LZCR), k.lzcr) << std::hex << k.lzcs;
        EXPECT_EQ(rd(GTE_LZCS), k.lzcs);
    }
    d(GTE_LZCR, 5);   // read-only
    EXPECT_EQ(rd(GTE_LZCR), 2u);
}

TEST_F(Gte, SxypWritesPushTheScreenFifo) {
    d(GTE_SXYP, 0x00010001);
    d(GTE_SXYP, 0x00020002);
    d(GTE_SXYP, 0x00030003);
    EXPECT_EQ(rd(GTE_SXY0), 0x00010001u);
    EXPECT_EQ(rd(GTE_SXY1), 0x00020002u);
    EXPECT_EQ(rd(GTE_SXY2), 0x00030003u);
    EXPECT_EQ(rd(GTE_SXYP), 0x00030003u);

    d(GTE_SXY2, 0x00040004);   // plain write: no push, SXYP mirrors it
    EXPECT_EQ(rd(GTE_SXY1), 0x00020002u);
    EXPECT_EQ(rd(GTE_SXYP), 0x00040004u);
    d(GTE_SXY0, 0x00050005);
    EXPECT_EQ(rd(GTE_SXY0), 0x00050005u);
    EXPECT_EQ(rd(GTE_SXY1), 0x00020002u);
}

TEST_F(Gte, ControlRegistersAndFlag) {
    struct Case { uint8_t n; uint32_t write, read; };
    static const Case cases[] = {
        {GTE_H, 0x8000, 0xFFFF8000},            // H reads sign-extended
        {GTE_H, 0x00017FFF, 0x00007FFF},
        {GTE_RT33, 0x0000F000, 0xFFFFF000},
        {GTE_L33, 0x12340FFF, 0x00000FFF},
        {GTE_LB3, 0xFFFF8001, 0xFFFF8001},
        {GTE_DQA, 0x00019000, 0xFFFF9000},
        {GTE_ZSF3, 0x00008000, 0xFFFF8000},
        {GTE_ZSF4, 0x00007000, 0x00007000},
        {GTE_DQB, 0x80001234, 0x80001234},      // 32-bit registers are raw
        {GTE_TRX, 0xFFFFFFFF, 0xFFFFFFFF},
        {GTE_RT11RT12, 0x8000FFFF, 0x8000FFFF},
        {GTE_OFX, 0x01230000, 0x01230000},
        {GTE_FLAG, 0x00000FFF, 0x00000000},     // bits 0..11 always zero
        {GTE_FLAG, 0x00002000, 0x80002000},     // SY2 raises the error bit
        {GTE_FLAG, 0x00400000, 0x00400000},     // IR3 does not
        {GTE_FLAG, 0x00001000, 0x00001000},     // IR0 does not
        {GTE_FLAG, 0x00080000, 0x00080000},     // colour B does not
        {GTE_FLAG, 0x00800000, 0x80800000},     // IR2 does
        {GTE_FLAG, 0xFFFFFFFF, 0xFFFFF000},
    };
    for (const Case& k : cases) {
        c(k.n, k.write);
        EXPECT_EQ(rc(k.n), k.read) << "control " << int(k.n) << " write " << std::hex << k.write;
    }
}

TEST_F(Gte, RegisterNumbersBeyond31ReadZeroAndAreIgnored) {
    uint32_t before[64];
    std::memcpy(before, cpu.gte_data, sizeof before);
    d(32, 0x1234);
    c(40, 0x1234);
    d(255, 1);
    EXPECT_EQ(std::memcmp(before, cpu.gte_data, sizeof before), 0);
    cpu.gte_data[0] = 0x55;
    EXPECT_EQ(rd(32), 0u);
    EXPECT_EQ(rc(33), 0u);
}

TEST_F(Gte, NormalizeRederivesStoredForms) {
    // A snapshot may carry any words; loading it re-derives the canonical forms.
    cpu.gte_data[GTE_VZ1] = 0x0001FFFF;
    cpu.gte_data[GTE_SZ3] = 0xFFFF1234;
    cpu.gte_data[GTE_IR2] = 0x00000F80;
    cpu.gte_data[GTE_SXY2] = 0x00070008;
    cpu.gte_data[GTE_SXYP] = 0;
    cpu.gte_data[GTE_LZCS] = 0x0000FFFF;
    cpu.gte_ctrl[GTE_H] = 0x00018000;
    gte_state_loaded(&cpu);
    EXPECT_EQ(cpu.gte_data[GTE_VZ1], 0xFFFFFFFFu);
    EXPECT_EQ(cpu.gte_data[GTE_SZ3], 0x1234u);
    EXPECT_EQ(cpu.gte_data[GTE_SXYP], 0x00070008u);
    EXPECT_EQ(cpu.gte_data[GTE_IRGB], 31u << 5);
    EXPECT_EQ(cpu.gte_data[GTE_ORGB], 31u << 5);
    EXPECT_EQ(cpu.gte_data[GTE_LZCR], 16u);
    EXPECT_EQ(cpu.gte_ctrl[GTE_H], 0xFFFF8000u);
}

TEST_F(Gte, EachWriteLeavesTheFileAsAFullNormaliseWould) {
    // A write updates only its register and the views derived from it; every other word must
    // already be canonical. After each write of a varied sequence the file must equal its own
    // full re-derivation, or a write forgot a view (IRGB after IR2, LZCR after LZCS, SXYP ...).
    gte_normalize_registers(&cpu);
    uint32_t x = 0x9E3779B9u;
    const uint32_t words[] = {0x00000000, 0xFFFFFFFF, 0x00008000, 0x00007FFF, 0x12348765, 0xFFFF0F80};
    for (int round = 0; round < 400; round++) {
        x = x * 1664525u + 1013904223u;
        const uint8_t n = uint8_t(x >> 27);
        const uint32_t v = (round & 1) ? words[(x >> 8) % 6] : x * 2654435761u;
        if ((x >> 26) & 1) c(n, v);
        else d(n, v);
        uint32_t want_d[32], want_c[32];
        CpuContext copy = cpu;
        gte_normalize_registers(&copy);
        std::memcpy(want_d, copy.gte_data, sizeof want_d);
        std::memcpy(want_c, copy.gte_ctrl, sizeof want_c);
        for (int k = 0; k < 32; k++) {
            ASSERT_EQ(cpu.gte_data[k], want_d[k]) << "data " << k << " after round " << round << " wrote "
                                                  << int(n) << " = " << std::hex << v;
            ASSERT_EQ(cpu.gte_ctrl[k], want_c[k]) << "control " << k << " after round " << round;
        }
    }
}

// ---- the division ----

TEST(GteDivision, ReciprocalTableAndQuotients) {
    struct Case { uint32_t h, sz3, q; bool overflow; };
    static const Case cases[] = {
        {500, 1000, 0x8000, false},     // exactly one half
        {0, 1, 0, false},
        {1, 1, 0x10000, false},         // the big multiplier case
        {1, 0xFFFF, 1, false},
        {0xFE3F, 0x7F20, 0x1FFFF, false},   // UNR gives 0x20000: clamped without the flag
        {0xF015, 0x780B, 0x1FFFF, false},
        {0x1000, 0x800, 0x1FFFF, true}, // H >= 2*SZ3
        {5, 0, 0x1FFFF, true},
        {0, 0, 0x1FFFF, true},
    };
    for (const Case& k : cases) {
        bool ovf = false;
        EXPECT_EQ(gte::unr_divide(k.h, k.sz3, &ovf), k.q) << k.h << "/" << k.sz3;
        EXPECT_EQ(ovf, k.overflow) << k.h << "/" << k.sz3;
    }
}

TEST(GteDivision, AgreesWithTheModelEverywhereSampled) {
    // Every divisor against a spread of dividends, and both sides of the overflow edge.
    for (uint32_t sz = 1; sz <= 0xFFFF; sz++) {
        const uint32_t hs[] = {0, 1, sz / 3, sz, 2 * sz - 1, 2 * sz, 0xFFFF, (sz * 7919u) & 0xFFFF};
        for (uint32_t h : hs) {
            if (h > 0xFFFF) continue;
            bool a = false, b = false;
            const uint32_t q = gte::unr_divide(h, sz, &a);
            ASSERT_EQ(q, gte_model_divide(h, sz, &b)) << h << "/" << sz;
            ASSERT_EQ(a, b) << h << "/" << sz;
        }
    }
}

// ---- hand-computed command results ----

TEST_F(Gte, RtpsProjectsAVertex) {
    identity_rt();
    d(GTE_VXY0, pair(100, 50));
    d(GTE_VZ0, 1000);
    c(GTE_H, 500);
    c(GTE_DQA, 0x100);
    c(GTE_DQB, 0x10000);
    d(GTE_SZ3, 77);
    EXPECT_EQ(run(kRTPS), 0u);
    EXPECT_EQ(rd(GTE_MAC1), 100u);
    EXPECT_EQ(rd(GTE_MAC2), 50u);
    EXPECT_EQ(rd(GTE_MAC3), 1000u);
    EXPECT_EQ(rd(GTE_IR3), 1000u);
    EXPECT_EQ(rd(GTE_SZ2), 77u);            // Z FIFO moved down
    EXPECT_EQ(rd(GTE_SZ3), 1000u);
    EXPECT_EQ(rd(GTE_SXY2), pair(50, 25));  // q = 0.5
    EXPECT_EQ(rd(GTE_MAC0), 32768u * 256 + 0x10000);
    EXPECT_EQ(rd(GTE_IR0), 2064u);
}

TEST_F(Gte, RtpsBehindTheCameraSaturatesWithFlags) {
    identity_rt();
    d(GTE_VZ0, uint32_t(-100));
    c(GTE_H, 500);
    c(GTE_DQA, 0x100);
    c(GTE_DQB, 0x10000);
    EXPECT_EQ(run(kRTPS), 0x80061000u);     // SZ3, divide overflow, IR0
    EXPECT_EQ(rd(GTE_SZ3), 0u);
    EXPECT_EQ(rd(GTE_IR0), 0x1000u);
    EXPECT_EQ(rd(GTE_MAC0), 0x1FFFFu * 256 + 0x10000);
}

TEST_F(Gte, RtpsIr3FlagFollowsZRangeNotLm) {
    identity_rt();
    struct Case { uint32_t command, trz, vz; uint32_t ir3, flag; };
    static const Case cases[] = {
        // sf = 0: IR3 saturates to 0x7FFF from MAC3 = 0x7FFF000, but Z = 0x7FFF fits: no flag 22.
        {0x01, 0, 0x7FFF, 0x7FFF, 0},
        // sf = 1, Z = 0x8000: saturated and flagged.
        {0x01 | kSF, 0x8000, 0, 0x7FFF, 0x00400000},   // flag 22 does not raise bit 31
        // sf = 1, lm = 1, Z = -5: IR3 clamps to 0 without flag 22; SZ3 and divide flags only.
        {0x01 | kSF | kLM, 0, uint32_t(-5), 0, 0x80060000},
    };
    for (const Case& k : cases) {
        c(GTE_TRZ, k.trz);
        d(GTE_VZ0, k.vz);
        c(GTE_H, 0);
        EXPECT_EQ(run(k.command), k.flag) << std::hex << k.command;
        EXPECT_EQ(rd(GTE_IR3), k.ir3) << std::hex << k.command;
    }
}

TEST_F(Gte, NclipWindingAndOverflow) {
    struct Case { uint32_t s0, s1, s2, mac0, flag; };
    static const Case cases[] = {
        {pair(0, 0), pair(10, 0), pair(0, 10), 100, 0},
        {pair(0, 10), pair(10, 0), pair(0, 0), uint32_t(-100), 0},
        {pair(5, 5), pair(6, 6), pair(7, 7), 0, 0},
        {pair(-32768, -32768), pair(32767, -32768), pair(-32768, 32767), 0xFFFE0001, 0x80010000},
    };
    for (const Case& k : cases) {
        d(GTE_SXY0, k.s0);
        d(GTE_SXY1, k.s1);
        d(GTE_SXY2, k.s2);
        EXPECT_EQ(run(kNCLIP), k.flag);
        EXPECT_EQ(rd(GTE_MAC0), k.mac0);
    }
}

TEST_F(Gte, AverageZ) {
    struct Case { uint32_t command, zsf; uint32_t sz[4]; uint32_t otz, mac0, flag; };
    static const Case cases[] = {
        {kAVSZ3, 0x155, {9999, 100, 200, 300}, 49, 204600, 0},   // SZ0 not used
        {kAVSZ4, 0x100, {100, 100, 200, 400}, 50, 204800, 0},
        {kAVSZ3, 0xFFFF, {0, 100, 200, 300}, 0, uint32_t(-600), 0x80040000},   // negative: 0, flag 18
        {kAVSZ3, 0x7FFF, {0, 0xFFFF, 0xFFFF, 0xFFFF}, 0xFFFF, 0x7FFB8003, 0x80050000},
        {kAVSZ4, 0x1000, {0x4000, 0x4000, 0x4000, 0x4000}, 0xFFFF, 0x10000000, 0x80040000},
    };
    for (const Case& k : cases) {
        c(k.command == kAVSZ3 ? GTE_ZSF3 : GTE_ZSF4, k.zsf);
        for (int i = 0; i < 4; i++) d(uint8_t(GTE_SZ0 + i), k.sz[i]);
        EXPECT_EQ(run(k.command), k.flag) << std::hex << k.zsf;
        EXPECT_EQ(rd(GTE_OTZ), k.otz) << std::hex << k.zsf;
        EXPECT_EQ(rd(GTE_MAC0), k.mac0) << std::hex << k.zsf;
    }
}

TEST_F(Gte, SqrOpGpfGpl) {
    // SQR, sf = 0: 3^2, 4^2, 0x7FFF^2 (saturates IR3).
    d(GTE_IR1, 3);
    d(GTE_IR2, uint32_t(-4));
    d(GTE_IR3, 0x7FFF);
    EXPECT_EQ(run(0x0A00428 & ~kSF), 0x00400000u);
    EXPECT_EQ(rd(GTE_MAC3), 0x3FFF0001u);
    EXPECT_EQ(rd(GTE_IR2), 16u);
    EXPECT_EQ(rd(GTE_IR3), 0x7FFFu);

    // OP with D = (1, 1, 1) in 4.12 and IR = (1, 2, 3).
    identity_rt();
    d(GTE_IR1, 1);
    d(GTE_IR2, 2);
    d(GTE_IR3, 3);
    EXPECT_EQ(run(0x170000C & ~kSF), 0u);
    EXPECT_EQ(rd(GTE_MAC1), 4096u);
    EXPECT_EQ(rd(GTE_MAC2), uint32_t(-8192));
    EXPECT_EQ(rd(GTE_MAC3), 4096u);
    d(GTE_IR1, 1);
    d(GTE_IR2, 2);
    d(GTE_IR3, 3);
    EXPECT_EQ(run(0x170000C | kSF | kLM), 0x80800000u);   // IR2 = -2 clamps to 0 with lm
    EXPECT_EQ(rd(GTE_IR2), 0u);
    EXPECT_EQ(rd(GTE_MAC2), uint32_t(-2));

    // GPF: IR * 0.5, colour FIFO saturates G high and B low (flags 20 and 19, no error bit).
    d(GTE_RGBC, 0x30000000);
    d(GTE_IR0, 0x800);
    d(GTE_IR1, 0x1000);
    d(GTE_IR2, 0x2000);
    d(GTE_IR3, uint32_t(-0x1000));
    EXPECT_EQ(run(0x190003D | kSF), 0x00180000u);
    EXPECT_EQ(rd(GTE_RGB2), 0x3000FF80u);
    EXPECT_EQ(rd(GTE_IR3), uint32_t(-0x800));

    // GPL: MAC1 << 12 plus IR1 * IR0 goes past 44 bits: no MAC flag, no wrap; MAC1 keeps the
    // low 32 bits of the wide sum.
    d(GTE_MAC1, 0x7FFFFFFF);
    d(GTE_MAC2, 0);
    d(GTE_MAC3, 0);
    d(GTE_IR0, 0x7FFF);
    d(GTE_IR1, 0x7FFF);
    d(GTE_IR2, 0);
    d(GTE_IR3, 0);
    EXPECT_EQ(run(0x1A0003E | kSF), 0x81200000u);          // IR1 and colour R only
    EXPECT_EQ(rd(GTE_MAC1), 0x8003FFEFu);
    EXPECT_EQ(rd(GTE_IR1), 0xFFFF8000u);
}

TEST_F(Gte, MvmvaQuirks) {
    identity_rt();
    d(GTE_VXY0, pair(1, 2));
    d(GTE_VZ0, 3);
    c(GTE_RFC, 10);
    c(GTE_GFC, 20);
    c(GTE_BFC, 30);
    // Far colour translation: FC and the first column are dropped from the result.
    const uint32_t mvmva_fc = 0x0400012 | kSF | (0u << 17) | (0u << 15) | (2u << 13);
    EXPECT_EQ(run(mvmva_fc), 0u);
    EXPECT_EQ(rd(GTE_MAC1), 0u);
    EXPECT_EQ(rd(GTE_MAC2), 2u);
    EXPECT_EQ(rd(GTE_MAC3), 3u);
    // ... but they still raise their flags.
    c(GTE_RFC, 0x7FFFFFFF);
    c(GTE_RT11RT12, 0x7FFF);
    d(GTE_VXY0, pair(0x7FFF, 0));
    EXPECT_EQ(run(mvmva_fc), 0xC1000000u);
    EXPECT_EQ(rd(GTE_IR1), 0u);

    // Matrix 3: rows (-R*16, R*16, IR0), (RT13 x3), (RT22 x3).
    d(GTE_RGBC, 2);
    d(GTE_IR0, 0x100);
    c(GTE_RT13RT21, 5);
    c(GTE_RT22RT23, 7);
    d(GTE_VXY0, pair(1, 1));
    d(GTE_VZ0, 1);
    EXPECT_EQ(run(0x0400012 | (3u << 17) | (0u << 15) | (3u << 13)), 0u);
    EXPECT_EQ(rd(GTE_MAC1), 256u);
    EXPECT_EQ(rd(GTE_MAC2), 15u);
    EXPECT_EQ(rd(GTE_MAC3), 21u);
}

TEST_F(Gte, LightingAndDepthCue) {
    // LLM and LCM with one non-zero element each; BK red 0x100; primary colour red 0x80.
    c(GTE_L11L12, 0x1000);
    c(GTE_LR1LR2, 0x1000);
    c(GTE_RBK, 0x100);
    d(GTE_VXY0, pair(0x800, 0));
    d(GTE_IR0, 0x800);
    struct Case { uint32_t command, rgb2; };
    static const Case cases[] = {
        {0x0C8041E, 0x20000090},   // NCS: BK + LCM*(LLM*V0) = 0x900 -> 0x90
        {0x108041B, 0x20000048},   // NCCS: times R/256 -> 0x48
        {0x0E80413, 0x20000024},   // NCDS: half way to far colour 0 -> 0x24
    };
    for (const Case& k : cases) {
        d(GTE_RGBC, 0x20000080);
        EXPECT_EQ(run(k.command), 0u) << std::hex << k.command;
        EXPECT_EQ(rd(GTE_RGB2), k.rgb2) << std::hex << k.command;
    }

    // DPCS: RGBC (0x80, 0x40, 0) half way toward FC (255, 0, 0).
    d(GTE_RGBC, 0x2C004080);
    c(GTE_RFC, 0xFF0);
    c(GTE_GFC, 0);
    c(GTE_BFC, 0);
    EXPECT_EQ(run(0x0780010), 0u);
    EXPECT_EQ(rd(GTE_RGB2), 0x2C0020BFu);
    EXPECT_EQ(rd(GTE_IR1), 0xBF8u);
    EXPECT_EQ(rd(GTE_IR2), 0x200u);

    // INTPL with IR0 = 1.0 lands on the far colour.
    d(GTE_IR0, 0x1000);
    d(GTE_IR1, 0x100);
    d(GTE_IR2, 0);
    d(GTE_IR3, 0);
    c(GTE_RFC, 0x200);
    EXPECT_EQ(run(0x0980011), 0u);
    EXPECT_EQ(rd(GTE_IR1), 0x200u);
    EXPECT_EQ(rd(GTE_RGB2) & 0xFF, 0x20u);

    // DPCT with IR0 = 0 cycles RGB0..RGB2 through the FIFO unchanged, code from RGBC.
    d(GTE_IR0, 0);
    d(GTE_RGBC, 0x40000000);
    d(GTE_RGB0, 0x00000010);
    d(GTE_RGB1, 0x00000020);
    d(GTE_RGB2, 0x00000030);
    EXPECT_EQ(run(0x0F8002A), 0u);
    EXPECT_EQ(rd(GTE_RGB0), 0x40000010u);
    EXPECT_EQ(rd(GTE_RGB1), 0x40000020u);
    EXPECT_EQ(rd(GTE_RGB2), 0x40000030u);
}

TEST_F(Gte, ColorColorAndDepthCuedVariants) {
    c(GTE_LR1LR2, 0x1000);
    c(GTE_LG2LG3, 0x1000);
    c(GTE_LB3, 0x1000);
    struct Case { uint32_t command; uint32_t ir0, rgb2; };
    static const Case cases[] = {
        {0x138041C, 0, 0x30004080},        // CC
        {0x1280414, 0, 0x30004080},        // CDP with IR0 = 0 keeps the colour
        {0x1280414, 0x1000, 0x30000000},   // CDP with IR0 = 1.0 reaches FC = 0
        {0x0680029, 0, 0x30004080},        // DCPL (no light matrix step)
    };
    for (const Case& k : cases) {
        d(GTE_RGBC, 0x30808080);
        d(GTE_IR0, k.ir0);
        d(GTE_IR1, 0x1000);
        d(GTE_IR2, 0x800);
        d(GTE_IR3, 0);
        EXPECT_EQ(run(k.command), 0u) << std::hex << k.command;
        EXPECT_EQ(rd(GTE_RGB2), k.rgb2) << std::hex << k.command << " IR0 " << k.ir0;
    }
}

// ---- every command against the model ----

struct Rng {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
    // Biased toward the edges where the flags live.
    uint32_t half() {
        static const uint16_t edge[] = {0, 1, 0xFFFF, 0x7FFF, 0x8000, 0x8001, 0x1000, 0xF000, 0x0F80, 0x7FFE};
        switch (next() % 4) {
        case 0: return edge[next() % 10];
        case 1: return next() & 0x1FF;
        case 2: return uint16_t(-int(next() & 0x1FF));
        default: return next() & 0xFFFF;
        }
    }
    uint32_t word() {
        static const uint32_t edge[] = {0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x00FFFFFF, 0xFF000000, 0x00001000};
        switch (next() % 4) {
        case 0: return edge[next() % 7];
        case 1: return half() | (half() << 16);
        case 2: return next() & 0xFFFFF;
        default: return next();
        }
    }
};

void random_state(CpuContext* cpu, Rng& rng) {
    for (uint8_t n = 0; n < 32; n++) gte_write_data(cpu, n, rng.word());
    // IRGB (written above) overwrote IR1..IR3 with non-negative values: write them again.
    for (uint8_t n = GTE_IR1; n <= GTE_IR3; n++) gte_write_data(cpu, n, rng.word());
    for (uint8_t n = 0; n < 32; n++) gte_write_control(cpu, n, rng.word());
    // A third of the states use H and screen Z values that keep the division in range.
    if (rng.next() % 3 == 0) gte_write_control(cpu, GTE_H, rng.next() & 0x3FF);
}

void expect_matches_model(CpuContext* cpu, uint32_t command, const char* what, int iter) {
    uint32_t dat[32], ctl[32];
    for (uint8_t n = 0; n < 32; n++) {
        dat[n] = gte_read_data(cpu, n);
        ctl[n] = gte_read_control(cpu, n);
    }
    GteModel m;
    gte_model_load(m, dat, ctl);
    ASSERT_TRUE(gte_model_run(m, command));
    uint32_t want_d[32], want_c[32];
    gte_model_store(m, want_d, want_c);
    const uint32_t flag = uint32_t(gte_command(cpu, command, 0));
    EXPECT_EQ(flag, want_c[31]) << what << " iteration " << iter << " command " << std::hex << command;
    for (uint8_t n = 0; n < 32; n++) {
        ASSERT_EQ(gte_read_data(cpu, n), want_d[n])
            << what << " iteration " << iter << " data register " << int(n) << " command " << std::hex << command;
        ASSERT_EQ(gte_read_control(cpu, n), want_c[n])
            << what << " iteration " << iter << " control register " << int(n) << " command " << std::hex << command;
    }
}

struct ModelCase { const char* name; uint32_t command; uint32_t flags_expected; };

TEST_F(Gte, EveryCommandMatchesTheModel) {
    // The flags each command must be seen to raise across the random states, so that the states
    // demonstrably reach the overflow and saturation paths.
    constexpr uint32_t kMacFlags = 0x7E000000, kIrFlags = 0x01C00000, kColor = 0x00380000;
    static const ModelCase cases[] = {
        {"RTPS", 0x01, kMacFlags | kIrFlags | 0x00076000 | 0x1000},
        {"RTPT", 0x30, kMacFlags | kIrFlags | 0x00076000 | 0x1000},
        {"NCLIP", 0x06, 0x00018000},
        {"OP", 0x0C, kIrFlags},
        {"DPCS", 0x10, kIrFlags | kColor},
        {"INTPL", 0x11, kIrFlags | kColor},
        {"NCDS", 0x13, kMacFlags | kIrFlags | kColor},
        {"CDP", 0x14, kMacFlags | kIrFlags | kColor},
        {"NCDT", 0x16, kMacFlags | kIrFlags | kColor},
        {"NCCS", 0x1B, kMacFlags | kIrFlags | kColor},
        {"CC", 0x1C, kMacFlags | kIrFlags | kColor},
        {"NCS", 0x1E, kMacFlags | kIrFlags | kColor},
        {"NCT", 0x20, kMacFlags | kIrFlags | kColor},
        {"SQR", 0x28, kIrFlags},
        {"DCPL", 0x29, kIrFlags | kColor},
        {"DPCT", 0x2A, kIrFlags | kColor},
        {"AVSZ3", 0x2D, 0x00058000},
        {"AVSZ4", 0x2E, 0x00058000},
        {"GPF", 0x3D, kIrFlags | kColor},
        {"GPL", 0x3E, kIrFlags | kColor},
        {"NCCT", 0x3F, kMacFlags | kIrFlags | kColor},
    };
    Rng rng{0x9E3779B97F4A7C15ull};
    for (const ModelCase& k : cases) {
        uint32_t seen = 0;
        for (int iter = 0; iter < 1500; iter++) {
            const uint32_t command = k.command | (iter & 1 ? kSF : 0) | (iter & 2 ? kLM : 0) |
                                     ((rng.next() & 0x1F) << 20);   // the ignored "fake" number
            random_state(&cpu, rng);
            expect_matches_model(&cpu, command, k.name, iter);
            if (HasFatalFailure()) return;
            seen |= rc(GTE_FLAG);
        }
        EXPECT_EQ(seen & k.flags_expected, k.flags_expected)
            << k.name << ": flags never reached " << std::hex << (k.flags_expected & ~seen);
        // GPL raises no 44-bit MAC flags whatever the state.
        if (k.command == 0x3E) {
            EXPECT_EQ(seen & kMacFlags, 0u);
        }
    }
}

TEST_F(Gte, MvmvaEveryMatrixVectorAndTranslationMatchesTheModel) {
    Rng rng{12345};
    for (uint32_t sel = 0; sel < 64; sel++) {
        uint32_t seen = 0;
        for (int iter = 0; iter < 800; iter++) {
            const uint32_t command = 0x12 | (sel << 13) | (iter & 1 ? kSF : 0) | (iter & 2 ? kLM : 0);
            random_state(&cpu, rng);
            expect_matches_model(&cpu, command, "MVMVA", iter);
            if (HasFatalFailure()) return;
            seen |= rc(GTE_FLAG);
        }
        // Without a translation vector three 16-bit products cannot leave 44 bits.
        const uint32_t reachable = (sel & 3) == 3 ? 0x01C00000u : 0x7FC00000u;
        EXPECT_EQ(seen & 0x7FC00000u, reachable) << "MVMVA selector " << sel;
    }
}

TEST_F(Gte, RtptFillsTheFifosFromThreeVertices) {
    identity_rt();
    c(GTE_H, 200);
    c(GTE_DQA, 0x100);
    d(GTE_VXY0, pair(10, 10));
    d(GTE_VZ0, 150);
    d(GTE_VXY1, pair(20, 20));
    d(GTE_VZ1, 400);
    d(GTE_VXY2, pair(30, 30));
    d(GTE_VZ2, 800);
    d(GTE_SZ3, 55);
    EXPECT_EQ(run(kRTPT), 0u);
    EXPECT_EQ(rd(GTE_SZ0), 55u);
    EXPECT_EQ(rd(GTE_SZ1), 150u);
    EXPECT_EQ(rd(GTE_SZ2), 400u);
    EXPECT_EQ(rd(GTE_SZ3), 800u);
    bool ovf;
    const uint32_t q = gte_model_divide(200, 800, &ovf);
    const int32_t s0 = int32_t(10 * gte_model_divide(200, 150, &ovf)) >> 16;
    EXPECT_EQ(rd(GTE_SXY0), pair(s0, s0));
    EXPECT_EQ(rd(GTE_SXY2), pair(int32_t(30 * q) >> 16, int32_t(30 * q) >> 16));
    EXPECT_EQ(rd(GTE_MAC0), q * 0x100);   // depth cue of the third vertex only
    EXPECT_EQ(rd(GTE_IR0), (q * 0x100) >> 12);
}

// ---- undefined codes, latency ----

TEST_F(Gte, UndefinedFunctionCodesRunAsNoOperation) {
    static const uint32_t undefined[] = {0x00, 0x02, 0x05, 0x07, 0x0B, 0x0D, 0x0F, 0x15, 0x17, 0x1A,
                                         0x1D, 0x1F, 0x21, 0x27, 0x2B, 0x2C, 0x2F, 0x31, 0x3C};
    Rng rng{7};
    random_state(&cpu, rng);
    c(GTE_FLAG, 0x7FFFF000);
    uint32_t before_d[32], before_c[32];
    std::memcpy(before_d, cpu.gte_data, sizeof before_d);
    std::memcpy(before_c, cpu.gte_ctrl, sizeof before_c);
    testing::internal::CaptureStderr();
    for (uint32_t fn : undefined) EXPECT_EQ(run(fn | kSF | kLM), 0u) << fn;
    run(0x00);   // the same code again: counted, not reported again
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gte_undefined_command_count(), std::size(undefined) + 1);
    EXPECT_EQ(std::memcmp(before_d, cpu.gte_data, sizeof before_d), 0);
    for (int n = 0; n < 31; n++) EXPECT_EQ(cpu.gte_ctrl[n], before_c[n]) << n;
    EXPECT_EQ(cpu.gte_ctrl[GTE_FLAG], 0u);   // cleared as at the start of every command
    size_t lines = 0;
    for (char ch : err) lines += ch == '\n';
    EXPECT_EQ(lines, std::size(undefined));
    EXPECT_NE(err.find("undefined function code 0x00"), std::string::npos) << err;
}

TEST_F(Gte, ExecuteBooksTheCommandLatency) {
    scheduler_reset();
    identity_rt();
    gte_execute(&cpu, kRTPT);
    EXPECT_EQ(cpu.gte_ready_cycle, psx_cycle_count + gte_command_latency(kRTPT));
    const uint64_t before = psx_cycle_count;
    // The next command waits for the running one first.
    gte_execute(&cpu, 0x0A00428);
    EXPECT_EQ(psx_cycle_count, before + gte_command_latency(kRTPT));
    EXPECT_EQ(cpu.gte_ready_cycle, psx_cycle_count + gte_command_latency(0x0A00428));
    // Undefined code 0 still costs what the console charges for it.
    const uint64_t t = psx_cycle_count + gte_command_latency(0x0A00428);
    gte_execute(&cpu, 0x00);
    EXPECT_EQ(cpu.gte_ready_cycle, t + gte_command_latency(0));
    // Without the latency flag the command returns its FLAG and books nothing.
    const uint64_t ready = cpu.gte_ready_cycle;
    d(GTE_VZ0, uint32_t(-1));
    EXPECT_EQ(gte_command(&cpu, kRTPS, 0x100), 0x80060000u);
    EXPECT_EQ(cpu.gte_ready_cycle, ready);
}

TEST_F(Gte, EnhancementSuspensionNests) {
    EXPECT_FALSE(gte_enhancements_suspended());
    EXPECT_EQ(gte_enhancements_suspend(), 1);
    EXPECT_EQ(gte_enhancements_suspend(), 0);
    EXPECT_TRUE(gte_enhancements_suspended());
    gte_enhancements_resume();
    EXPECT_FALSE(gte_enhancements_suspended());
}

}  // namespace
