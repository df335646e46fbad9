// Finished pictures into head-set textures: a texture drawn into whatever target is bound, with
// the output gamma and an optional sRGB-to-linear conversion for targets that store linear
// values, and the copy of the window's last image rectangle into an XR mirror texture. Both put
// back every piece of GL state they touch, because the XR side runs in the middle of a present.
#pragma once
#include <cstdint>

// Draws texture over the viewport (0, 0, width, height) of the current target: linear filtering,
// no blending, depth, stencil or culling; gamma as in the output program (1: none); linearise
// converts sRGB-encoded values to linear light. A top-down source has its first row at the top
// of the target; a bottom-up one keeps GL's row order. 0 when the program or the vertex array
// is missing (no context), else 1. The program is built on first use.
int draw_texture_linear(uint32_t texture, int32_t width, int32_t height, int top_down, float gamma, int linearise);

// The last image rectangle of the window (the present slot while the present thread runs) onto
// the whole target texture: blitted for an SRGB8_ALPHA8 target, else drawn through a scratch copy
// converted to linear light. True when it was copied without a GL error. context is unused.
bool xr_mirror_copy(void* context, uint32_t target_texture, int32_t width, int32_t height);

// Deletes the program and the scratch texture (context current); forget drops them without GL.
void present_linear_release_gl();
void present_linear_forget();
