/*
 * Brings up the OpenGL renderer on one hidden window that the whole test program shares, and takes
 * it down again. Creating the context starts from a reset renderer record; the backend variant
 * adds cleared VRAM and drawing state, then hands out the operation table. The state sits in
 * globals such as gl_state, so each start needs its matching end before the next one.
 */
#include "gl_testlib.h"

#include <gtest/gtest.h>

#include "platform/sdl_gl.h"
#include "render/backend_select.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_draw_state.h"
#include "render/gl/gl_context.h"
#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"
#include "render/present/present.h"
#include "render/present/present_log.h"
#include "render/gl/renderer_options.h"
#include "platform/sdl_window.h"
#include "runtime/gpu/soft_raster_state.h"

SDL_Window* gl_test_window() {
    // The static initializer runs once, so a failed video start stays null for the rest of the
    // program.
    static SDL_Window* window = [] {
        if (!sdl_gl_video_start()) return static_cast<SDL_Window*>(nullptr);
        sdl_gl_request_core_attributes();
        return sdl_gl_hidden_window("tanvelisk GL test", 64, 64);
    }();
    return window;
}

int gl_test_create(std::string* out, int scale) {
    gl_state_reset();
    gl_state.requested_scale = scale;
    renderer_select(1);
    testing::internal::CaptureStdout();
    const int ok = gl_create_context(gl_test_window());
    // Taken whatever the result, so the text of a failed creation still reaches the caller.
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return ok;
}

void gl_test_shutdown() {
    gl_shutdown();
    gl_state_reset();
    renderer_select(0);
}

const RenderBackendOps* gl_test_backend(std::vector<uint16_t>& vram, int scale) {
    vram.assign(1024 * 512, 0);
    soft_raster_reset();
    gl_draw_state_reset();
    if (gl_test_window() == nullptr || gl_test_create(nullptr, scale) != 1) return nullptr;
    const RenderBackendOps* ops = gl_backend_ops();
    // The backend gets a pointer into vram: the caller must not resize or destroy the vector
    // before gl_test_backend_end.
    ops->init(vram.data());
    ops->set_draw_area(0, 0, 1023, 511);
    return ops;
}

void gl_test_backend_end() {
    gl_test_shutdown();
    soft_raster_reset();
    gl_draw_state_reset();
}

std::vector<uint8_t> gl_test_read_stencil(int x, int y, int w) {
    std::vector<uint8_t> out(size_t(w), 0);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, gl_state.hr_fbo);
    // Packs without padding, as out holds exactly w bytes; 4 is OpenGL's default.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return out;
}

// llvmpipe's LLVM releases some JIT buffers with free() that it made with operator new; with
// AddressSanitizer on, that mismatch inside the driver would end the test program.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

void GlPresenterTest::SetUp() {
    if (gl_test_window() == nullptr) GTEST_SKIP() << "no video";
    sdl_window_set_size(gl_test_window(), 64, 64);
    ASSERT_EQ(gl_test_create(), 1);
    gl_options_reset();
    presenter_reset();
    present_log_reset();
}

void GlPresenterTest::TearDown() {
    present_log_reset();
    if (gl_state.gl_context) gl_test_shutdown();
    sdl_window_set_size(gl_test_window(), 64, 64);
}
