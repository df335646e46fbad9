// One recorded GPU command stream (the demo ROM's frames, then a fixture list) replayed on the
// OpenGL renderer in direct mode, in threaded mode and in threaded mode with the present thread:
// the VRAM read back and the presented pixels agree frame by frame.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "render/gl_testlib.h"
#include "gpu_stream_testlib.h"
#include "render/gl/gl_backend.h"
#include "render/threaded/gl_threaded.h"
#include "render/present/present_log.h"
#include "render/present/present_oversize.h"
#include "render/threaded/present_slots.h"
#include "render/threaded/present_thread.h"
#include "runtime/gpu/backend.h"

namespace {

struct FrameOut {
    std::vector<uint16_t> vram;
    std::vector<uint8_t> pixels;
};

enum Mode { DIRECT, THREADED, THREADED_PRESENT };

std::vector<FrameOut> replay(const std::vector<GpuFrame>& frames, Mode mode) {
    std::vector<FrameOut> out;
    std::vector<uint16_t> vram;
    gl_threaded_reset();
    if (gl_test_backend(vram) == nullptr) return out;
    present_keep_frames(true);
    if (mode != DIRECT) {
        present_thread_configure(mode == THREADED_PRESENT, 3);
        EXPECT_TRUE(gl_start_render_thread(2));
        EXPECT_EQ(present_slots_active(), mode == THREADED_PRESENT);
    }
    for (const GpuFrame& f : frames) {
        const RenderBackendOps* ops = gl_backend_ops();
        gpu_stream_replay(f, ops, vram.data());
        present_oversize(0, 0, 320, 240, 0, 0);
        FrameOut o;
        o.vram.resize(1024 * 512);
        ops->vram_transfer_out(0, 0, 1024, 512, o.vram.data());   // syncs: the frame has run
        int w = 0, h = 0;
        const uint8_t* px = present_kept_frame(&w, &h);
        if (px) o.pixels.assign(px, px + size_t(w) * size_t(h) * 3);
        out.push_back(std::move(o));
        gl_end_frame();   // hands the context back to the render thread
    }
    if (mode != DIRECT) {
        RenderThreadStats st{};
        render_thread_stats(&st);
        EXPECT_GT(st.records, 0u) << "the frames ran on the render thread";
        EXPECT_EQ(st.releases, frames.size());
    }
    if (mode == THREADED_PRESENT) {
        PresentThreadStats ps{};
        present_thread_stats(&ps);
        // The last slot handed over may still be on its way to the screen: give the present
        // thread time to show it (bounded; a slot never shown fails the check below).
        for (int i = 0; i < 5000 && ps.presents < ps.submits; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            present_thread_stats(&ps);
        }
        EXPECT_GT(ps.presents, 0u) << "slots were shown by the present thread";
        EXPECT_EQ(ps.submits, ps.presents);
    }
    present_keep_frames(false);
    present_thread_configure(false, 3);
    gl_test_backend_end();
    gl_threaded_reset();
    return out;
}

TEST(RenderThreadReplay, DirectThreadedAndPresentThreadAgreeFrameByFrame) {
    std::vector<GpuFrame> frames = gpu_stream_record_demo(30);
    ASSERT_EQ(frames.size(), 30u);
    size_t calls = 0;
    for (const GpuFrame& f : frames) calls += f.size();
    ASSERT_GT(calls, 0u) << "the demo drew nothing";
    for (GpuFrame& f : gpu_stream_fixture_frames()) frames.push_back(std::move(f));

    const std::vector<FrameOut> direct = replay(frames, DIRECT);
    if (direct.empty()) GTEST_SKIP() << "no OpenGL context";
    const std::vector<FrameOut> threaded = replay(frames, THREADED);
    const std::vector<FrameOut> presented = replay(frames, THREADED_PRESENT);
    ASSERT_EQ(threaded.size(), direct.size());
    ASSERT_EQ(presented.size(), direct.size());
    for (size_t i = 0; i < direct.size(); ++i) {
        EXPECT_EQ(threaded[i].vram, direct[i].vram) << "VRAM, threaded, frame " << i;
        EXPECT_EQ(presented[i].vram, direct[i].vram) << "VRAM, present thread, frame " << i;
        EXPECT_FALSE(direct[i].pixels.empty()) << i;
        EXPECT_EQ(threaded[i].pixels, direct[i].pixels) << "pixels, threaded, frame " << i;
        EXPECT_EQ(presented[i].pixels, direct[i].pixels) << "pixels, present thread, frame " << i;
    }
}

}  // namespace
