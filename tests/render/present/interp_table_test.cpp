// Interpolation tables of guest objects: capture, pairing with its limits, writing interpolated
// values back through the mod runtime's guarded accessors, and queries.
#include <gtest/gtest.h>

#include <cmath>

#include "app/startup/render_mod_wiring.h"
#include "mods/mod_guard.h"
#include "mods/mod_runtime.h"
#include "render/present/interp_table.h"
#include "runtime/core/interp_testlib.h"

namespace {

constexpr uint32_t OBJ = 0x80040000;

// Narrowed to 16 bits so that the angle and matrix checks compare the stored halfword itself.
uint16_t half(uint32_t address) { return uint16_t(mod_guest_read16(address)); }

// Each test gets a fresh table with room for eight entries and a powered-on guest whose memory it
// fills with mod_guest_write16 and mod_guest_write32. A test writes values, captures them in
// numbered frames, pairs the newest frame with the one before, and then reads the outcome through
// interp_table_query or, after interp_table_apply, from guest memory.
class InterpTableTest : public testing::Test {
protected:
    void SetUp() override {
        interp_test_power_on();
        render_mod_wiring_install();   // writes go through the mod runtime's guarded accessors
        table = interp_table_create(8);
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override {
        interp_table_free(table);
        // A test that stops at a failed ASSERT would otherwise leave mod writes suppressed for the
        // tests after it.
        mod_runtime().sandbox_depth = 0;
        mod_runtime().own_view_only = false;
    }
    // One frame capturing each (type, address) after the writes were made.
    uint32_t frame(uint32_t number, std::initializer_list<std::pair<uint8_t, uint32_t>> items,
                   const InterpLimits* limits = nullptr, InterpPairStats* stats = nullptr) {
        // The order is fixed: a capture is refused until a frame has begun, and pairing works on
        // what has been captured. Capturing reads guest memory at that moment, so the caller
        // writes its values first. The result is the number of pairs made.
        interp_table_begin_frame(table, number);
        for (auto [type, address] : items) EXPECT_EQ(interp_table_capture(table, type, address, 0), 1);
        return interp_table_pair(table, limits, stats);
    }
    InterpTable* table = nullptr;
};

TEST_F(InterpTableTest, CreateAndCaptureRefuseWhatTheyCannotHold) {
    EXPECT_EQ(interp_table_create(0), nullptr);
    EXPECT_EQ(interp_table_capture(nullptr, 6, OBJ, 0), 0);
    EXPECT_EQ(interp_table_capture(table, 6, OBJ, 0), 0);   // no frame begun
    interp_table_begin_frame(table, 1);
    EXPECT_EQ(interp_table_capture(table, 0, OBJ, 0), 0);
    EXPECT_EQ(interp_table_capture(table, 8, OBJ, 0), 0);
    // Eight different addresses fill the table exactly, so the next capture is refused for lack of
    // room and not as a duplicate.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(interp_table_capture(table, 6, OBJ + 4 * i, 0), 1);
    EXPECT_EQ(interp_table_capture(table, 6, OBJ + 64, 0), 0);   // full
    InterpPairStats s{};
    interp_table_pair(table, nullptr, &s);
    EXPECT_EQ(s.entries, 8u);
    InterpEntry e{};
    // -1 means the key is not in the table. 0 means it was found but has no partner, so the
    // captured value comes back; 1 means the value was interpolated.
    EXPECT_EQ(interp_table_query(table, 6, OBJ + 64, 0.5, &e), -1);
}

TEST_F(InterpTableTest, TheSameAddressAndTypeTwiceKeepsTheLaterValue) {
    interp_table_begin_frame(table, 1);
    mod_guest_write32(OBJ, 10);
    interp_table_capture(table, INTERP_SCALAR, OBJ, 0);
    mod_guest_write32(OBJ, 20);
    interp_table_capture(table, INTERP_SCALAR, OBJ, 0);
    InterpEntry e{};
    EXPECT_EQ(interp_table_query(table, INTERP_SCALAR, OBJ, 0.5, &e), 0);   // newest, unsorted
    EXPECT_EQ(e.v[0], 20);
    InterpPairStats s{};
    interp_table_pair(table, nullptr, &s);
    // Pairing folds the two captures of one key into a single entry, and the later value survives.
    EXPECT_EQ(s.entries, 1u);
    EXPECT_EQ(interp_table_query(table, INTERP_SCALAR, OBJ, 0.5, &e), 0);   // sorted
    EXPECT_EQ(e.v[0], 20);
}

TEST_F(InterpTableTest, AnglesTakeTheShortestArcAndAreWrittenAsTwelveBits) {
    mod_guest_write16(OBJ, 4090);
    mod_guest_write16(OBJ + 2, 100);
    mod_guest_write16(OBJ + 4, 0);
    frame(1, {{INTERP_ANGLES, OBJ}});
    mod_guest_write16(OBJ, 6);
    mod_guest_write16(OBJ + 2, 200);
    mod_guest_write16(OBJ + 4, 2048);
    ASSERT_EQ(frame(2, {{INTERP_ANGLES, OBJ}}), 1u);
    // From 4090 to 6 the short way is 12 units up through the wrap at 4096: a quarter gives 4093,
    // a half 4096, stored as 0, and three quarters 4099, stored as 3. The second angle runs
    // plainly from 100 to 200.
    struct Case {
        double t;
        uint16_t x, y;
    } cases[] = {{0.25, 4093, 125}, {0.5, 0, 150}, {0.75, 3, 175}};
    for (const Case& c : cases) {
        // Every call starts from the two captured values, not from what the previous call wrote,
        // so one pairing serves several weights.
        interp_table_apply(table, c.t);
        EXPECT_EQ(half(OBJ), c.x) << c.t;
        EXPECT_EQ(half(OBJ + 2), c.y) << c.t;
        EXPECT_EQ(half(OBJ + 4), uint16_t(c.t * 2048)) << c.t;
    }
    // A limit of 90 degrees turns the half-turn away (1,024 units).
    InterpLimits narrow{0, M_PI / 2};
    InterpPairStats s{};
    // The same two frames are paired again under the new limit. Only the third angle, 2,048 units
    // apart, exceeds it, yet the whole entry is rejected.
    EXPECT_EQ(interp_table_pair(table, &narrow, &s), 0u);
    EXPECT_EQ(s.rejected, 1u);
}

TEST_F(InterpTableTest, ATranslationJumpAboveTheLimitIsRejectedAndLeftAlone) {
    // Writes a matrix whose diagonal (elements 0, 4 and 8) is 4096, or 1.0 in 4.12. Its nine
    // halfwords take 18 bytes and the translation starts at byte 20. The same x also goes to a
    // separate vector at 0x100, so both types face the same jump.
    const auto place = [](int32_t x, int16_t r) {
        for (int i = 0; i < 9; ++i) mod_guest_write16(OBJ + 2 * i, uint16_t(i % 4 == 0 ? 4096 : 0));
        mod_guest_write16(OBJ + 2, uint16_t(r));
        mod_guest_write32(OBJ + 20, uint32_t(x));
        mod_guest_write32(OBJ + 24, 0);
        mod_guest_write32(OBJ + 28, 0);
        mod_guest_write32(OBJ + 0x100, uint32_t(x));
    };
    const InterpLimits limits{50, 0};
    place(0, 0);
    frame(10, {{INTERP_MATRIX, OBJ}, {INTERP_VEC32, OBJ + 0x100}}, &limits);
    place(120, 0);   // 120 in two frames: above 50 x 2
    InterpPairStats s{};
    EXPECT_EQ(frame(12, {{INTERP_MATRIX, OBJ}, {INTERP_VEC32, OBJ + 0x100}}, &limits, &s), 0u);
    EXPECT_EQ(s.gap, 2u);
    EXPECT_EQ(s.rejected, 2u);
    interp_table_apply(table, 0.5);
    // A rejected entry is not written, so guest memory keeps the current frame's 120 instead of
    // the midpoint 60.
    EXPECT_EQ(mod_guest_read32(OBJ + 20), 120u);
    EXPECT_EQ(mod_guest_read32(OBJ + 0x100), 120u);
    InterpEntry e{};
    EXPECT_EQ(interp_table_query(table, INTERP_MATRIX, OBJ, 0.5, &e), 0);
    EXPECT_EQ(e.matrix.t[0], 120);

    place(170, 0);   // 50 in one frame: paired
    // The distance from 120 to 170 equals the limit of 50 exactly and still pairs, so the limit is
    // inclusive. The midpoint is 145.
    EXPECT_EQ(frame(13, {{INTERP_MATRIX, OBJ}, {INTERP_VEC32, OBJ + 0x100}}, &limits), 2u);
    interp_table_apply(table, 0.5);
    EXPECT_EQ(mod_guest_read32(OBJ + 20), 145u);
    EXPECT_EQ(mod_guest_read32(OBJ + 0x100), 145u);
    EXPECT_EQ(half(OBJ), 4096u);
    EXPECT_EQ(interp_table_query(table, INTERP_VEC32, OBJ + 0x100, 0.25, &e), 1);
    EXPECT_EQ(e.v[0], 133);   // 132.5 rounds away from zero
}

TEST_F(InterpTableTest, FramesThatDoNotAdvanceOrJumpTooFarPairNothing) {
    mod_guest_write32(OBJ, 5);
    // The first round repeats frame number 1, and the second jumps nine frames ahead. Both count
    // as unmatched, not rejected, because no distance is ever compared.
    for (uint32_t second : {1u, 10u}) {
        frame(1, {{INTERP_SCALAR, OBJ}});
        InterpPairStats s{};
        EXPECT_EQ(frame(second, {{INTERP_SCALAR, OBJ}}, nullptr, &s), 0u) << second;
        EXPECT_EQ(s.unmatched, 1u) << second;
    }
    // Different caller values never pair.
    interp_table_begin_frame(table, 20);
    // The last argument is part of the key: frames 20 and 21 are neighbours with the same type and
    // address, but 1 and 2 keep the entries apart.
    interp_table_capture(table, INTERP_SCALAR, OBJ, 1);
    interp_table_pair(table, nullptr, nullptr);
    interp_table_begin_frame(table, 21);
    interp_table_capture(table, INTERP_SCALAR, OBJ, 2);
    InterpPairStats s{};
    EXPECT_EQ(interp_table_pair(table, nullptr, &s), 0u);
    EXPECT_EQ(s.unmatched, 1u);
}

TEST_F(InterpTableTest, AWriteIntoASuppressedRangeIsNotPerformed) {
    mod_guest_write32(OBJ, 0);
    frame(1, {{INTERP_SCALAR, OBJ}});
    mod_guest_write32(OBJ, 100);
    ASSERT_EQ(frame(2, {{INTERP_SCALAR, OBJ}}), 1u);
    mod_runtime().sandbox_depth = 1;   // an own-view sandbox hook runs: mod writes are dropped
    mod_runtime().own_view_only = true;
    // Checked first, because the unchanged 100 below proves nothing unless writes really are
    // suppressed.
    ASSERT_TRUE(mod_writes_suppressed());
    interp_table_apply(table, 0.5);
    mod_runtime().sandbox_depth = 0;
    mod_runtime().own_view_only = false;
    EXPECT_EQ(mod_guest_read32(OBJ), 100u);
    // The dropped write did not use up the pair: once writes are allowed again, the same call
    // stores 50, halfway from 0 to 100.
    interp_table_apply(table, 0.5);
    EXPECT_EQ(mod_guest_read32(OBJ), 50u);
}

TEST_F(InterpTableTest, OrderAndKeyHash) {
    InterpEntry a{}, b{};
    // Address decides first, then type, then sequence. Each step makes the earlier fields equal so
    // that the next one has to decide.
    a.address = 4, b.address = 8;
    EXPECT_LT(interp_entry_compare(a, b), 0);
    b.address = 4, b.type = 1, a.type = 2;
    EXPECT_GT(interp_entry_compare(a, b), 0);
    b.type = 2, b.sequence = 3;
    EXPECT_LT(interp_entry_compare(a, b), 0);
    EXPECT_EQ(interp_key_hash(0x04030201, 0, 0), 0x08AD1B1Du) << "FNV-1a over the bytes 01 02 03 04, then eight zeros";
}

}  // namespace
