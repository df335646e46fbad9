/*
 * Draws up to two host images over the frame, the bottom bar first and the menu on top of it. The
 * present call asks each source for its pixels, works out the area to cover and passes both to the
 * upload routine. That routine keeps one streaming texture per slot in a file-wide record and
 * reuses it from frame to frame. Shutdown empties the record, and a later present builds the
 * textures again.
 */
#include "runtime/savestate/overlay_presenter.h"

#include <cmath>

#include "platform/sdl_window.h"
#include "runtime/core/seam_log.h"
#include "runtime/savestate/rewind.h"
#include "runtime/savestate/savestate_menu.h"

namespace {

struct OverlayTexture {
    SDL_Texture* texture;
    int width, height;
    SDL_Renderer* owner;
};

struct Presenter {
    SDL_Renderer* renderer;
    OverlayTexture slots[2];
};
Presenter pr{};

// The size the overlays cover: the logical presentation size, else the output size, else 640 x 480.
void cover_size(SDL_Renderer* renderer, int* w, int* h) {
    // When both queries fail, the zeroes lead into the fallback below, so callers get a positive
    // size in every case.
    if (!sdl_renderer_logical_size(renderer, w, h) && !sdl_renderer_output_size(renderer, w, h)) *w = *h = 0;
    if (*w <= 0 || *h <= 0) {
        *w = MENU_WIDTH;
        *h = MENU_HEIGHT;
    }
}

}  // namespace

void overlay_upload_texture(SDL_Renderer* renderer, int texture_slot, int width, int height, const uint32_t* pixels,
                            int y, int dest_width, int dest_height) {
    if (renderer == nullptr || pixels == nullptr || width <= 0 || height <= 0 || texture_slot < 0 || texture_slot > 1)
        return;
    OverlayTexture& t = pr.slots[texture_slot];
    // The owner is compared too, because an SDL texture can only be drawn by the renderer that
    // created it.
    if (t.texture == nullptr || t.width != width || t.height != height || t.owner != renderer) {
        sdl_texture_destroy(t.texture);
        // A failed creation leaves a null texture in the slot, which makes the next call try again
        // even at the same size.
        t = OverlayTexture{sdl_texture_create_streaming(renderer, width, height), width, height, renderer};
        if (t.texture == nullptr) return;
        sdl_texture_set_blend(t.texture, true);
    }
    if (!sdl_texture_update(t.texture, 0, 0, width, height, pixels, width * 4)) return;
    const int src[4] = {0, 0, width, height};
    const float dst[4] = {0.0f, float(y), float(dest_width > 0 ? dest_width : width),
                          float(dest_height > 0 ? dest_height : height)};
    sdl_renderer_copy(renderer, t.texture, src, dst);
}

void overlay_present(SDL_Renderer* renderer) {
    seam_note("overlay_present");   // the present tests count the overlay draws of each path
    pr.renderer = renderer;
    if (renderer == nullptr) return;
    const uint32_t* pixels = nullptr;
    int iw = 0, ih = 0;
    if (overlay_bottom_bar_image(&pixels, &iw, &ih) && pixels != nullptr) {
        int w, h;
        cover_size(renderer, &w, &h);
        // Scales the bar from a 480-row layout, in 64 bits so the product cannot overflow. With h
        // 960 and ih 40 it is 38400 / 480 = 80 rows; a result below 8 rows (product under 3840)
        // uses ih unscaled.
        const int g = int64_t(h) * ih < 3840 ? ih : int(int64_t(h) * ih / 480);
        // With h 960, g 80 and a reveal of 0.5 the bar starts at row 920; at 0 it starts at row
        // 960, just below the visible area.
        const int top = h - int(std::lround(double(overlay_bottom_bar_reveal()) * g));
        overlay_upload_texture(renderer, OVERLAY_TEXTURE_BOTTOM_BAR, iw, ih, pixels, top, w, g);
    }
    if (savestate_menu_render(&pixels, &iw, &ih) && pixels != nullptr) {
        int w, h;
        cover_size(renderer, &w, &h);
        overlay_upload_texture(renderer, OVERLAY_TEXTURE_MENU, iw, ih, pixels, 0, w, h);
    }
}

void overlay_presenter_shutdown() {
    for (OverlayTexture& t : pr.slots) {
        sdl_texture_destroy(t.texture);
        t = OverlayTexture{};
    }
    pr.renderer = nullptr;
}
