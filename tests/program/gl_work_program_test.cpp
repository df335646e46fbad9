// The OpenGL renderer's per-frame work record in the real executable on the demo disc: the
// gl_work reply names the last frame's draws, programs, full-target passes, uploads and
// read-backs, and (on llvmpipe, which answers pipeline statistics queries) the fragments a frame
// shaded; a reset starts the count again. A plain frame (no shots, no capture, the debug server's
// own frame records off) reads nothing back, draws one full-target pass (the present), keeps its
// held frame from the picture's own pixels and shades at most four times the presented picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

// The unsigned number after "name": inside the object that starts at "object" (0 when absent).
uint64_t field(const std::string& reply, const std::string& object, const std::string& name) {
    size_t at = object.empty() ? 0 : reply.find("\"" + object + "\":{");
    if (at == std::string::npos) return 0;
    at = reply.find("\"" + name + "\":", at);
    if (at == std::string::npos) return 0;
    return std::strtoull(reply.c_str() + at + name.size() + 3, nullptr, 10);
}

// The demo disc under the OpenGL renderer on a hidden context, llvmpipe on four threads.
ProgramOptions demo_opengl(std::vector<std::string> env) {
    ProgramOptions o;
    o.args = {"--headless-opengl", "--renderer", "opengl", "--bios", program_rom().string(),
              "--disc", demo_file("demo.cue").string(), "--memcard-dir", "cards"};
    o.env = std::move(env);
    o.env.push_back("LP_NUM_THREADS=4");
    return o;
}

TEST(GlWorkProgram, DemoFramesReportTheirGlWork) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first";
    if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc in " GUEST_DIR;
    ProgramRun run("gl-work", demo_opengl({}));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    // Past the disc load and the title: the scene and HUD are drawn every frame.
    ASSERT_TRUE(run.wait_frame(260, 60)) << run.output();

    std::string reply = run.command("gl_work", "\"reset\":1");
    ASSERT_TRUE(reply_ok(reply)) << reply;
    const int64_t from = run.frame();
    ASSERT_TRUE(run.wait_frame(from + 20, 30));
    reply = run.command("gl_work");
    ASSERT_TRUE(reply_ok(reply)) << reply;
    std::printf("gl_work: %s\n", reply.c_str());

    const uint64_t frames = field(reply, "", "frames");
    EXPECT_GE(frames, 10u) << reply;
    EXPECT_LE(frames, uint64_t(run.frame() - from) + 2) << "one closed frame a host frame: " << reply;
    // The scene's primitives and the present: every frame draws with a program bound.
    EXPECT_GT(field(reply, "last", "draws"), 0u) << reply;
    EXPECT_GT(field(reply, "last", "programs"), 0u) << reply;
    EXPECT_GE(field(reply, "total", "draws"), frames * field(reply, "last", "draws") / 4) << reply;
    // Each stalled read-back is a read-back, and bytes come with read-backs only.
    EXPECT_LE(field(reply, "total", "readback_stalls"), field(reply, "total", "readbacks")) << reply;
    if (field(reply, "total", "readbacks") == 0) EXPECT_EQ(field(reply, "total", "readback_bytes"), 0u);
    // llvmpipe counts fragment-shader invocations: a frame shades at least its presented picture.
    ASSERT_NE(reply.find("\"counted\":true"), std::string::npos) << reply;
    EXPECT_GT(field(reply, "fragments", "frame"), 0u) << reply;
    EXPECT_GE(field(reply, "fragments", "last"), 320u * 240) << reply;

    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}

// The numbers of "image_rect=x,y,w,h" on the program's present line (w x h, 0 when absent).
uint64_t presented_pixels(const std::string& output) {
    const size_t at = output.find("VELMORA_PRESENT path=0 ");
    if (at == std::string::npos) return 0;
    const size_t rect = output.find("image_rect=", at);
    if (rect == std::string::npos) return 0;
    int x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(output.c_str() + rect, "image_rect=%d,%d,%d,%d", &x, &y, &w, &h) != 4) return 0;
    return uint64_t(w > 0 ? w : 0) * uint64_t(h > 0 ? h : 0);
}

TEST(GlWorkProgram, PlainFrameReadsNothingBackAndShadesWithinItsPicture) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first";
    if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc in " GUEST_DIR;
    // The debug server answers the counters only: its per-frame display record and picture
    // thumbnails (which read VRAM and the window back) stay off, so the frames are plain ones.
    ProgramRun run("gl-work-plain", demo_opengl({"PSX_DISPLAY_RING=0", "PSX_PRESENT_IMAGE_RING=0"}));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(run.wait_frame(260, 60)) << run.output();

    ASSERT_TRUE(reply_ok(run.command("gl_work", "\"reset\":1")));
    const int64_t from = run.frame();
    ASSERT_TRUE(run.wait_frame(from + 20, 30));
    const std::string reply = run.command("gl_work");
    ASSERT_TRUE(reply_ok(reply)) << reply;
    std::printf("gl_work: %s\n", reply.c_str());
    const uint64_t frames = field(reply, "", "frames");
    ASSERT_GE(frames, 10u) << reply;

    EXPECT_EQ(field(reply, "total", "readbacks"), 0u) << reply;
    EXPECT_EQ(field(reply, "total", "readback_stalls"), 0u) << reply;
    // The present is the frame's only full-target pass.
    EXPECT_EQ(field(reply, "last", "full_passes"), 1u) << reply;
    EXPECT_LE(field(reply, "total", "full_passes"), frames + 1) << reply;
    // The held frame is the 320x240 picture, not the 640x480 window it was drawn into.
    EXPECT_LE(field(reply, "last", "copy_pixels"), 320u * 240) << reply;

    const uint64_t picture = presented_pixels(run.output());
    ASSERT_GT(picture, 0u) << run.output();
    ASSERT_NE(reply.find("\"counted\":true"), std::string::npos) << reply;
    ASSERT_GT(field(reply, "fragments", "frame"), 0u) << reply;
    EXPECT_LE(field(reply, "fragments", "last"), 4 * picture) << reply;
    EXPECT_LE(field(reply, "fragments", "total"), 4 * picture * frames) << reply;

    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}

}  // namespace
