// What the debug commands read and drive in the front end: the window size, the stack-sample
// JSON and forcing the dynamic-resolution level (no OpenGL context: the governors alone).
#include <gtest/gtest.h>

#include <string>

#include "app/frontend/dynres.h"
#include "app/frontend/frame_pacing.h"
#include "app/frontend/frame_reports.h"
#include "app/frontend/frontend_debug_video.h"
#include "app/frontend/frontend_window.h"
#include "app/startup/host_bringup.h"
#include "app/frontend/host_window.h"
#include "app/frontend/memory_samples.h"
#include "app/startup/runtime_settings.h"
#include "platform/sdl_gl.h"
#include "platform/sdl_window.h"
#include "runtime/core/host_frame.h"

namespace {

TEST(FrontendQueries, WindowSizeOutsideTheLimitsLeavesTheWindow) {
    ASSERT_TRUE(sdl_gl_video_start());
    host_window_reset();
    EXPECT_EQ(frontend_set_window_size(640, 480), 0) << "no window";
    ASSERT_NE(host_window_create("queries", 640, 480, false, false), nullptr);
    struct Case { int w, h, result; };
    const Case cases[] = {{63, 480, 0}, {16385, 480, 0}, {640, 63, 0}, {640, 16385, 0}, {800, 600, 1}};
    for (const Case& c : cases) {
        int w = 0, h = 0;
        sdl_window_get_size(host_window, &w, &h);
        EXPECT_EQ(frontend_set_window_size(c.w, c.h), c.result) << c.w << "x" << c.h;
        int w2 = 0, h2 = 0;
        sdl_window_get_size(host_window, &w2, &h2);
        if (c.result == 0) EXPECT_TRUE(w2 == w && h2 == h) << c.w << "x" << c.h;
        else EXPECT_TRUE(w2 == c.w && h2 == c.h) << c.w << "x" << c.h;
    }
    host_window_reset();
    sdl_gl_video_stop();
}

// The target in force (the environment's over the configured one), the scale requested at
// start-up and the window's creation flag; no window: sizes 0. Every output is optional.
TEST(FrontendQueries, VideoInfoReadsTheStartUpChoices) {
    host_window_reset();
    const RuntimeSettings saved = runtime_settings;
    const HostHandles saved_handles = host_handles;
    runtime_settings.internal_resolution = 480;
    runtime_settings.env_internal_resolution = 720;
    runtime_settings.resolution_reference_lines = 240;
    runtime_settings.requested_scale = 3;
    runtime_settings.supersampling = 2;
    host_handles.high_pixel_density = true;
    int32_t v[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    frontend_video_info(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    const int32_t want[8] = {720, 240, 3, 1, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i], want[i]) << "output " << i;
    runtime_settings.env_internal_resolution = 0;
    frontend_video_info(&v[0], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(v[0], 480);
    runtime_settings = saved;
    host_handles = saved_handles;
}

// With 100 bytes the head fits but fewer than 48 bytes remain after it: no sample, closed.
TEST(FrontendQueries, StackSampleJsonKeepsRoomAndCloses) {
    pacer_clock_default();
    frame_reports_reset();
    for (uint64_t f = 1; f <= 128 * 3; ++f) {
        cur_frame = f;
        frame_reports_run();
    }
    char small[100];
    const size_t n = memory_samples_json(small, sizeof small);
    const std::string text(small, n);
    EXPECT_EQ(text.rfind("{\"now\":{\"f\":384,", 0), 0u) << text;
    EXPECT_NE(text.find("\"stride\":128,\"count\":3,\"samples\":[]}"), std::string::npos) << text;
    char big[1024];
    const std::string full(big, memory_samples_json(big, sizeof big));
    EXPECT_NE(full.find("\"samples\":[{\"f\":128,"), std::string::npos) << full;
    EXPECT_EQ(full.substr(full.size() - 2), "]}");
    cur_frame = 0;
    frame_reports_reset();
}

// Forcing goes to the governor in use (the main-thread one here); 0 releases the force and
// answers the current level; off answers -1.
TEST(FrontendQueries, DynresForceAndRelease) {
    dynres_reset();
    EXPECT_EQ(frontend_dynres_force(2), -1);
    dynres_start(1, 4);
    EXPECT_EQ(frontend_dynres_force(9), 4);
    EXPECT_EQ(frontend_dynres_force(2), 2);
    EXPECT_EQ(dynres_gov.forced, 2);
    EXPECT_EQ(frontend_dynres_force(0), 2);
    EXPECT_EQ(dynres_gov.forced, 0);
    EXPECT_EQ(dynres_gov.level, 2);
    char json[2048];
    const size_t n = frontend_dynres_json(json, sizeof json);
    const std::string text(json, n);
    EXPECT_EQ(text.rfind("\"enabled\":1,\"requested\":", 0), 0u) << text;
    EXPECT_NE(text.find("\"floor\":1,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"forced\":0,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"last_reason\":\"force released\","), std::string::npos) << text;
    EXPECT_NE(text.find("\"down_blocked_s\":0.0,\"up_blocked\":{}"), std::string::npos) << text;
    // A cooldown shows in up_blocked.
    dynres_gov.book.blocked_until[3] = dynres_now_s() + 20.0;
    const std::string blocked(json, frontend_dynres_json(json, sizeof json));
    EXPECT_NE(blocked.find("\"up_blocked\":{\"3\":"), std::string::npos) << blocked;
    // A short buffer is cut and terminated; the answer is what it holds.
    char cut[16];
    EXPECT_EQ(frontend_dynres_json(cut, sizeof cut), 15u);
    EXPECT_EQ(std::string(cut), blocked.substr(0, 15));
    dynres_reset();
}

}  // namespace
