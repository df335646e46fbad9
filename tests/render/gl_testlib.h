// A hidden OpenGL window on SDL's offscreen driver, created with the start-up attributes (core
// 3.3, double-buffered, 8-bit stencil), and the OpenGL renderer brought up on it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct RenderBackendOps;

struct SDL_Window;

SDL_Window* gl_test_window();   // made once per test program, null when video cannot start
// Resets the renderer record, selects OpenGL and creates the context; stdout is returned in
// *out when given. scale: the requested internal scale. Returns gl_create_context's result.
int gl_test_create(std::string* out = nullptr, int scale = 1);
void gl_test_shutdown();

// The OpenGL backend table drawing into vram (1024 x 512), whole-VRAM draw area, from a fresh
// software rasterizer and drawing state; null when the context cannot be created.
const RenderBackendOps* gl_test_backend(std::vector<uint16_t>& vram, int scale = 1);
void gl_test_backend_end();
// Stencil values of w pixels of row y of the VRAM surface from x (surface pixels).
std::vector<uint8_t> gl_test_read_stencil(int x, int y, int w);

// A test on the OpenGL backend table at the internal scale given as the test parameter.
class GlScaledBackendTest : public testing::TestWithParam<int> {
protected:
    std::vector<uint16_t> vram;
    const RenderBackendOps* ops = nullptr;
    void SetUp() override {
        ops = gl_test_backend(vram, GetParam());
        ASSERT_NE(ops, nullptr);
    }
    void TearDown() override { gl_test_backend_end(); }
};

// A test on the presenter: the hidden window at 64 x 64 with a fresh context, default renderer
// options and an empty presenter and present log; skipped without video.
class GlPresenterTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};
