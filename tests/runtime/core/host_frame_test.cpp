// The video standard the GPU picks and the figures its change sets.
#include <gtest/gtest.h>

#include "runtime/core/host_frame.h"
#include "runtime/core/vblank.h"
#include "runtime/devices/timers.h"

namespace {

TEST(VideoStandard, ChangesOnceAndSetsThePalFigures) {
    video_standard_reset();
    EXPECT_EQ(set_video_standard(1), 1);
    EXPECT_EQ(vblank_cycles, 677376u);
    EXPECT_EQ(timers_hblank_cycles, 2157u);
    EXPECT_EQ(timers_lines_per_frame, 314u);
    EXPECT_EQ(video_standard_change_count(), 1u);
    EXPECT_EQ(set_video_standard(1), 0) << "already PAL";
    EXPECT_EQ(video_standard_change_count(), 1u);
    EXPECT_EQ(video_standard_is_pal(), 1);
    EXPECT_EQ(set_video_standard(0), 1);
    EXPECT_EQ(vblank_cycles, 564480u);
    EXPECT_EQ(timers_hblank_cycles, 2146u);
    EXPECT_EQ(timers_lines_per_frame, 263u);
    EXPECT_EQ(video_standard_change_count(), 2u);
    video_standard_reset();
}

}  // namespace
