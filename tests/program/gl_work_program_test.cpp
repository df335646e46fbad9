// The OpenGL renderer's per-frame work record in the real executable on the demo disc: the
// gl_work reply names the last frame's draws, programs, full-target passes, uploads and
// read-backs, and (on llvmpipe, which answers pipeline statistics queries) the fragments a frame
// shaded; a reset starts the count again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

TEST(GlWorkProgram, DemoFramesReportTheirGlWork) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first";
    if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc in " GUEST_DIR;
    ProgramOptions o;
    o.args = {"--headless-opengl", "--renderer", "opengl", "--bios", program_rom().string(),
              "--disc", demo_file("demo.cue").string(), "--memcard-dir", "cards"};
    o.env = {"LP_NUM_THREADS=4"};
    ProgramRun run("gl-work", o);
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

}  // namespace
