// Capture marks: the wide capture's refusals and the freeze a mark holds until released.
#include "diagnostics/capture_mark.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "runtime/core/host_frame.h"
#include "runtime/gpu/backend.h"
#include "runtime/trace/gpu_timeline.h"
#include "runtime/trace/present_image_ring.h"

namespace {

TEST(CaptureMark, WideCaptureNamesWhyItCannotRun) {
    ScopedTempDir dir;
    const std::string path = dir / "wide.png";
    // The software backend composites wide displays, but no wide game frame is up.
    EXPECT_STREQ(capture_wide_png(path.c_str(), nullptr, nullptr),
                 "native-wide not engaged (extra=0; need a wide game frame)");
    // A backend without the wide slot.
    const RenderBackendOps* saved = g_render_ops;
    // A copy with one slot cleared plays the lesser backend. g_render_ops then points at this
    // local, so the saved pointer must go back before the test returns.
    RenderBackendOps narrow = *saved;
    narrow.render_wide_display = nullptr;
    g_render_ops = &narrow;
    EXPECT_STREQ(capture_wide_png(path.c_str(), nullptr, nullptr), "active backend has no wide compositor");
    g_render_ops = saved;
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(CaptureMark, ASecondMarkWithoutReleaseDoesNothing) {
    capture_mark_reset();
    gpu_timeline_reset();
    // The mark puts the frame number into its file name, so the test fixes it first.
    cur_frame = 77;
    capture_mark();
    EXPECT_TRUE(capture_mark_state().frozen);
    EXPECT_EQ(capture_mark_state().mark_count, 1u);
    EXPECT_STREQ(capture_mark_state().path, "capture_mark_77_wide.png");
    EXPECT_FALSE(capture_mark_state().saved);
    EXPECT_TRUE(gpu_timeline_paused());
    EXPECT_EQ(present_image_ring_paused(), 1);
    // Moving the frame on tells an ignored mark from one that overwrote the record: the count must
    // stay 1 and the marked frame 77.
    cur_frame = 78;
    capture_mark();
    EXPECT_EQ(capture_mark_state().mark_count, 1u);
    EXPECT_EQ(capture_mark_state().mark_frame, 77u);
    capture_mark_release();
    EXPECT_FALSE(gpu_timeline_paused());
    EXPECT_EQ(present_image_ring_paused(), 0);
    // Release lifts the freeze but keeps the count, so this mark is number 2 and takes frame 78.
    capture_mark();
    EXPECT_EQ(capture_mark_state().mark_count, 2u);
    EXPECT_EQ(capture_mark_state().mark_frame, 78u);
    capture_mark_reset();
    // The frame number is a global that outlives this test.
    cur_frame = 0;
}

}  // namespace
