// The OpenXR surface and Vulkan presenter answers: fixed values, argument checks and records.
#include <gtest/gtest.h>

#include <cstring>

#include "render/placeholders/openxr_surface.h"
#include "render/passes/render_pass_state.h"
#include "render/placeholders/vk_perf.h"
#include "render/placeholders/vk_present.h"

namespace {

// Checks the answers of the OpenXR and Vulkan entry points when no runtime is compiled in:
// enabling fails, frame calls return 0, and status and record queries still work. One sequence
// number is shared by input polls, recentring and resets, and the tests follow it as a difference
// from a starting value. openxr_reset runs on both sides of each test because the state behind
// these calls is global.
class OpenXrSurface : public testing::Test {
protected:
    void SetUp() override { openxr_reset(); }
    void TearDown() override { openxr_reset(); }
    // Reads the number through a hand snapshot, whose size word must be filled in first. Reading
    // does not advance it, so tests can call this between steps.
    uint64_t sequence() {
        XrHandSnapshot h{};
        h.size = XR_HAND_SNAPSHOT_SIZE;
        EXPECT_EQ(xr_hands_get(&h), 1);
        return h.sequence;
    }
};

// No runtime is compiled in, and the status says so before anything asked for the surface.
TEST_F(OpenXrSurface, PowerOnStatusNamesTheMissingRuntime) {
    XrStatus s{};
    xr_copy_status(&s);
    EXPECT_STREQ(s.stage, "not_compiled");
    EXPECT_EQ(s.compiled, 0u);
    EXPECT_EQ(xr_status_nonzero(), 0);
}

TEST_F(OpenXrSurface, EnableSucceedsOnlyForOffAndRecordsTheStage) {
    EXPECT_EQ(openxr_enable(true), 0);
    EXPECT_EQ(openxr_enable(false), 1);
    XrStatus s{};
    xr_copy_status(&s);
    EXPECT_STREQ(s.stage, "not_compiled");
    EXPECT_EQ(xr_status_nonzero(), 0);
    render_pass_open(0, 0, 8, 8);
    // The same call succeeded above, so the open pass is the only thing that can make it fail. The
    // pass must be closed again or it would stay open for later tests.
    EXPECT_EQ(openxr_enable(false), 0) << "refused while a pass runs";
    EXPECT_EQ(openxr_input(nullptr), 0);
    render_pass_close();
}

TEST_F(OpenXrSurface, InputAndHandRecordsCheckTheirSizeWord) {
    const uint64_t before = sequence();
    XrInput in{};
    in.size = 95;
    EXPECT_EQ(openxr_input(&in), 0);
    EXPECT_EQ(sequence(), before) << "a refused poll leaves the sequence";
    in.size = XR_INPUT_SIZE;
    EXPECT_EQ(openxr_input(&in), 1);
    EXPECT_EQ(in.sequence, before + 1);
    EXPECT_EQ(sequence(), before + 1);
    XrHandSnapshot h{};
    h.size = 239;
    EXPECT_EQ(openxr_hands(&h), 0);
    h.size = XR_HAND_SNAPSHOT_SIZE;
    EXPECT_EQ(openxr_hands(&h), 1);
    EXPECT_EQ(h.tracked_index, -1);
    // Recentring returns the advanced number. Only the accepted input poll moved it before this,
    // so the hand query in between did not count: before + 1 becomes before + 2, and the reset
    // below makes it before + 3.
    EXPECT_EQ(openxr_recenter(), before + 2);
    xr_reset();
    EXPECT_EQ(sequence(), before + 3);
}

TEST_F(OpenXrSurface, EveryFrameOperationAnswersThePlainPath) {
    EXPECT_EQ(openxr_native_surface(1.0, 2.0, 100.0), 0) << "no runtime compiled in";
    XrNativeSurface n{};
    xr_native_surface_get(&n);
    EXPECT_EQ(n.wanted, 0);
    EXPECT_EQ(openxr_begin(0, 240, 0), 0);
    EXPECT_EQ(openxr_begin(320, 240, 0), 0);
    EXPECT_EQ(openxr_view(), 0);
    EXPECT_EQ(openxr_quad(), 0);
    EXPECT_EQ(openxr_end(1), 0);
    EXPECT_EQ(openxr_end_blit(0, 1, 16, 16), 0) << "no published pair, no GL";

    EXPECT_EQ(vk_present_init(nullptr), 0);
    EXPECT_EQ(vk_present_oversize(0, 0, 320, 240, 0, 0), 0);
    EXPECT_EQ(vk_present_oversize_wide(0, 0, 320, 240, 0, 0), 0);
    char buf[4] = {'x', 'x', 'x', 'x'};
    // The text "[]" needs two characters and a terminator, so a capacity of 2 is refused without a
    // partial write and 3 is just enough. The return value is the length without the terminator.
    EXPECT_EQ(vk_perf_json(buf, 2, 5), 0u);
    EXPECT_EQ(std::memcmp(buf, "xxxx", 4), 0) << "a two-byte buffer is left alone";
    EXPECT_EQ(vk_perf_json(buf, 3, 5), 2u);
    EXPECT_STREQ(buf, "[]");
}

}  // namespace
