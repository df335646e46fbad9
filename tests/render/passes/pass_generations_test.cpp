// Frame generations: slot choice, matching, the slot cap, position lookup with and without hold,
// image insertion order, and the dump path check.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "render/passes/pass_generations.h"
#include "render/passes/render_pass_diag.h"
#include "runtime/trace/client_path.h"

namespace {

TEST(PassGenerations, LookupBracketsThePositionAndHoldKeepsTheLowerImage) {
    // Positions are fractions of a frame in units of 1/65536: 16384 is 0.25 and 49152 is 0.75. A
    // lookup at 0.5 falls between images 1 and 2 with a blend of (0.5 - 0.25) / 0.5 = 0.5. The
    // 0.7490 row gives 0.998, above 255/256, and so becomes image 2 alone.
    const uint32_t positions[] = {0, 16384, 49152};
    struct Case {
        double position;
        int hold;
        int ok, lower, upper;
        float blend;
    } cases[] = {
        {0.5, 0, 1, 1, 2, 0.5f},     {0.25, 0, 1, 1, 1, 0.0f},   {0.6, 1, 1, 1, 1, 0.0f},
        {0.0, 0, 1, 0, 0, 0.0f},     {0.75, 0, 1, 2, 2, 0.0f},   {4.0, 0, 1, 2, 2, 0.0f},
        {4.01, 0, 0, 0, 0, 0.0f},    {NAN, 0, 0, 0, 0, 0.0f},
        {0.2500001, 0, 1, 1, 1, 0.0f},   // a blend of at most 1/256 snaps down
        {0.7490, 0, 1, 2, 2, 0.0f},      // at least 255/256 snaps up
    };
    for (const Case& c : cases) {
        // Starting values that no accepted lookup returns, so an output left unwritten is noticed.
        int32_t lo = -1, hi = -1;
        float blend = -1;
        EXPECT_EQ(generation_lookup_hold(positions, 3, c.position, c.hold, &lo, &hi, &blend), c.ok) << c.position;
        if (!c.ok) continue;
        EXPECT_EQ(lo, c.lower) << c.position;
        EXPECT_EQ(hi, c.upper) << c.position;
        EXPECT_FLOAT_EQ(blend, c.blend) << c.position;
    }
    int32_t lo, hi;
    float blend;
    EXPECT_EQ(generation_lookup_hold(positions, 0, 0.5, 0, &lo, &hi, &blend), 0) << "empty";
    // 9.0 lies far past the last image. The unbounded lookup settles on image 2, while the bounded
    // one refuses the same position.
    EXPECT_EQ(generation_lookup(positions, 3, 9.0, &lo, &hi, &blend), 1) << "the unbounded lookup";
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(generation_lookup_bounded(positions, 3, 9.0, &lo, &hi, &blend), 0);
}

TEST(PassGenerations, SlotsCapsAndMatching) {
    // Bit i of the mask says slot i is valid, and the lowest id is the oldest. With all three
    // valid and slot 1 current, ids 5 and 4 remain, so slot 2 is picked although slot 1 is older.
    const uint64_t ids[] = {5, 3, 4};
    EXPECT_EQ(generation_pick_slot(0, 0b000, ids, 3), 1) << "the first free slot that is not current";
    EXPECT_EQ(generation_pick_slot(1, 0b001, ids, 3), 2);
    EXPECT_EQ(generation_pick_slot(0, 0b111, ids, 3), 1) << "else the oldest valid one";
    EXPECT_EQ(generation_pick_slot(1, 0b111, ids, 3), 2);
    EXPECT_EQ(generation_pick_oldest(0b101, ids, 3), 2);
    // No valid slot gives -1, which callers must not use as an index.
    EXPECT_EQ(generation_pick_oldest(0, ids, 3), -1);

    EXPECT_EQ(generation_slot_cap(3000, 3000), 2) << "the base image and one pass image";
    EXPECT_EQ(generation_slot_cap(640, 480), 17);
    EXPECT_EQ(generation_slot_cap(0, 480), 0);

    // With flip shown a generation matches a present from the other buffer position.
    EXPECT_EQ(generation_matches(1, 0, 0, 0, 640, 480, 0, 240, 0, 640, 480), 1);
    // With flip shown, an equal y is the buffer already on screen and does not match; the same
    // numbers match once the flag is 0.
    EXPECT_EQ(generation_matches(1, 0, 0, 0, 640, 480, 0, 0, 0, 640, 480), 0);
    EXPECT_EQ(generation_matches(0, 0, 0, 0, 640, 480, 0, 0, 0, 640, 480), 1);
    EXPECT_EQ(generation_matches(0, 0, 0, 0, 640, 480, 0, 0, 1, 640, 480), 0) << "wide differs";
    EXPECT_EQ(generation_matches(0, 0, 0, 0, 640, 480, 0, 0, 0, 320, 480), 0) << "size differs";
}

TEST(PassGenerations, AnEqualPositionGoesAfterTheExistingOne) {
    // The arrays have their full size because the insertion moves later entries up by one: 49152
    // goes from index 2 to 3.
    uint32_t positions[GENERATION_IMAGES] = {0, 16384, 49152};
    GLuint textures[GENERATION_IMAGES] = {10, 11, 12};
    EXPECT_EQ(generation_insert_position(positions, textures, 3, 16384, 20), 2);
    EXPECT_EQ(positions[1], 16384u);
    EXPECT_EQ(textures[1], 11u);
    EXPECT_EQ(textures[2], 20u);
    EXPECT_EQ(positions[3], 49152u);
    EXPECT_EQ(textures[3], 12u) << "texture names move with their positions";
    EXPECT_EQ(generation_insert_position(positions, textures, 4, 1, 21), 1);

    EXPECT_EQ(pass_set_flip_shown_checked(2), 0);
    EXPECT_EQ(pass_set_flip_shown_checked(1), 1);
    EXPECT_EQ(pass_flip_shown(), 1);
    // The setter returns the flag now in force, so 7 reads back as 1. The last call leaves it off
    // for later tests.
    EXPECT_EQ(pass_set_flip_shown(7), 1);
    EXPECT_EQ(pass_set_flip_shown(0), 0);
}

TEST(PassGenerations, ADumpPathMustStayInsideTheDiagnosticsFolder) {
    ScopedTempDir dir;
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // The base is taken from the current folder, so this follows the change of folder here and
    // again at the end.
    debug_client_path_set_base_here();
    std::filesystem::create_directory("shots");
    EXPECT_EQ(pass_dump_arm("../x", 3), 0);
    EXPECT_EQ(pass_dump_count(), 0);
    EXPECT_EQ(pass_dump_arm("/tmp", 3), 0);
    EXPECT_EQ(pass_dump_arm("", 3), 0);
    EXPECT_EQ(pass_dump_arm("shots", 0), 0);
    EXPECT_EQ(pass_dump_arm("shots", 2), 2);
    EXPECT_EQ(pass_dump_count(), 2);
    EXPECT_EQ(std::filesystem::path(pass_dump_path()).filename(), "shots");
    // Goes into a, back out, then one level above the base. The count of 2 armed before must drop
    // to 0.
    EXPECT_EQ(pass_dump_arm("a/../../x", 1), 0) << "a refused path disarms";
    EXPECT_EQ(pass_dump_count(), 0);
    // Leaves the temporary folder before dir goes out of scope and removes it.
    std::filesystem::current_path(old);
    debug_client_path_set_base_here();
    generations_power_on();
}

}  // namespace
