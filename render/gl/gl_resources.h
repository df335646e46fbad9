// GL objects made the same way everywhere: textures, framebuffers and programs, scratch and
// readback targets that grow within the GPU's limit, the framebuffer-0 redirect into a present
// slot, rectangle blits and the render-pass readback, and the present dirty-tile bitmap.
// Everything runs on the thread that owns the GL context.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

#include "render/gl/gl_state.h"

// A 2D texture with nearest filtering and clamp-to-edge, level 0 defined without data; left bound.
GLuint gl_create_texture(GLenum internal_format, int width, int height, GLenum format, GLenum type);
// A framebuffer with the texture as colour 0 and the renderbuffer (0 for none) as depth-stencil.
// 1 when complete; an incomplete one prints its status and is kept. Framebuffer 0 bound after.
int gl_create_fbo(GLuint* fbo, GLuint color_texture, GLuint depth_stencil);
// A program from two sources, 0 on failure (messages with the driver's log). dual_source binds
// "frag" and "blend_factor" to colour 0, indices 0 and 1.
GLuint gl_compile_program(const char* vertex_src, const char* fragment_src, int dual_source);
// Grows the texture to at least needed_w x needed_h; 1 when it is that large. A size beyond the
// GPU limit or one GL refuses keeps the old size and prints once per texture.
int gl_ensure_scratch_texture(GLuint* texture, int32_t* width, int32_t* height, int needed_w,
                              int needed_h, const char* label, int32_t* reported);
void gl_ensure_readback_target(int width, int height);
void gl_blit_framebuffer(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h,
                         GLbitfield mask);
// Reads the active render pass's rectangle: RGBA8 at the surface scale from hr_fbo, then the exact
// 16-bit values at 1x. Buffers too small are reallocated (capacity 0 and no read on failure).
void gl_read_pass_region(uint8_t** rgba, size_t* rgba_cap, uint16_t** u16, size_t* u16_cap);
GLuint gl_wide_surface_at(int vram_x);
GLuint present_slot_fbo();
// Installed in place of the loaded glBindFramebuffer: framebuffer 0 becomes the present slot's
// framebuffer while present_redirect is set.
void GLAPIENTRY gl_bind_framebuffer_hook(GLenum target, GLuint framebuffer);
void gl_install_bind_framebuffer_hook();
// Sets (set != 0) or clears the dirty tiles of an inclusive VRAM rectangle.
void gl_mark_vram_tiles(int x0, int y0, int x1, int y1, int set);
void gl_drain_errors();
