// The overlay presenter on the SDL software path: nothing is drawn while the menu is closed;
// the open menu covers the whole output, scaled to it.
#include "runtime/savestate/overlay_presenter.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/sdl_gl.h"
#include "platform/sdl_window.h"
#include "runtime/savestate/savestate_menu.h"
#include "runtime/savestate/slot_files.h"

namespace {

constexpr int W = 320, H = 240;

// Pixels are three bytes each in rows without padding, and the result is packed as 0xRRGGBB. The
// coordinates are not checked, so they must lie inside W by H.
uint32_t rgb_at(const std::vector<uint8_t>& rgb, int x, int y) {
    const uint8_t* p = &rgb[(size_t(y) * W + size_t(x)) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

TEST(OverlayPresenter, TheOpenMenuCoversTheOutputAndAClosedOneDrawsNothing) {
    ASSERT_TRUE(sdl_gl_video_start());
    SDL_Window* window = sdl_window_create("overlay", W, H, false, false, true);
    ASSERT_NE(window, nullptr) << sdl_error_text();
    SDL_Renderer* renderer = sdl_renderer_create(window);
    ASSERT_NE(renderer, nullptr) << sdl_error_text();
    savestate_slots_reset();
    savestate_menu_reset();
    std::vector<uint8_t> rgb(size_t(W) * H * 3);

    // A known black background makes the next check meaningful: a pixel that is still zero
    // afterwards was not drawn by the presenter.
    sdl_renderer_clear_black(renderer);
    overlay_present(renderer);
    ASSERT_TRUE(sdl_renderer_read_rgb(renderer, W, H, rgb.data()));
    EXPECT_EQ(rgb_at(rgb, 5, 5), 0u);
    EXPECT_EQ(rgb_at(rgb, 160, 120), 0u);

    // Slot 0 is selected, so the first row carries the highlight and the centre of the output
    // shows the plain fill of the second.
    savestate_menu_set(1, 0);
    for (int frame = 0; frame < 2; ++frame) {   // the second frame reuses the texture
        // Clearing again ensures that the second frame's colours come from its own draw and not
        // from the first.
        sdl_renderer_clear_black(renderer);
        overlay_present(renderer);
        ASSERT_TRUE(sdl_renderer_read_rgb(renderer, W, H, rgb.data()));
        EXPECT_EQ(rgb_at(rgb, 5, 5), 0x171B25u) << "title bar, frame " << frame;
        EXPECT_EQ(rgb_at(rgb, 160, 120), 0x191D27u) << "second row, frame " << frame;
        EXPECT_EQ(rgb_at(rgb, 5, 235), 0x171B25u) << "footer, frame " << frame;
        EXPECT_EQ(rgb_at(rgb, 5, 100), 0x0F1118u) << "background, frame " << frame;
    }
    savestate_menu_reset();
    // The presenter keeps a texture between frames, and SDL frees a renderer's textures along with
    // the renderer. The presenter therefore lets go first, then the renderer, the window and video
    // go in that order.
    overlay_presenter_shutdown();
    sdl_renderer_destroy(renderer);
    sdl_window_destroy(window);
    sdl_gl_video_stop();
}

}  // namespace
