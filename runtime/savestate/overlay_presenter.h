// The overlay presenter of the SDL software present path: draws the host's overlay images (the
// bottom bar, the save-state menu) over the frame in the renderer before it is presented.
#pragma once
#include <cstdint>

struct SDL_Renderer;

enum { OVERLAY_TEXTURE_BOTTOM_BAR = 0, OVERLAY_TEXTURE_MENU = 1 };

void overlay_present(SDL_Renderer* renderer);
// Uploads a width x height ARGB image into the texture slot ((re)created for this renderer and
// size, alpha blended) and draws it at (0, y) with dest_width x dest_height (0: the image's).
void overlay_upload_texture(SDL_Renderer* renderer, int texture_slot, int width, int height, const uint32_t* pixels,
                            int y, int dest_width, int dest_height);
void overlay_presenter_shutdown();   // destroys the textures
