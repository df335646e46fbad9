// The post-processing runner: after the presenter drew the picture into the window, the enabled
// presets run over the picture's rectangle in place, in slot order (bloom, the user's preset,
// fxaa or fxaa_hq), each reading the window and drawing its last pass back onto it. Presets that
// sample the primitive mask get a mask texture built once per run from stencil bit 1 of the
// presented surface. On generated frames anti-aliasing is skipped and passes marked "generated
// reuse" keep their last real output. Runs on the thread that holds the GL context, no locks.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

#include "render/post/post_slots.h"

// What the presentation asks of the next run's mask: region 0 is the presented surface's
// depth-stencil, its texture size and the displayed rectangle in its pixels (end exclusive);
// region 1 a second surface shown over [second_from, second_to) of the output width.
struct PostMaskRegion {
    uint32_t renderbuffer;
    int32_t width, height;
    int32_t x0, y0, x1, y1;
};
struct PostMaskRequest {
    uint8_t pending;
    PostMaskRegion first;
    uint8_t second_pending;
    PostMaskRegion second;
    float second_from, second_to;
};
extern PostMaskRequest post_mask_request;

struct PostFxCounters {
    uint64_t programs_built;   // pass compilations attempted
    uint64_t objects_made;     // GL textures, framebuffers and programs the runner created
};
extern PostFxCounters post_fx_counters;

// Runs the enabled presets over the window rectangle (window pixels, origin bottom left).
// mask_allowed: a pending mask request may become a new mask; real_frame: 0 for a generated
// frame. Returns 0.
int post_fx_run(int mask_allowed, int real_frame, int x, int y, int width, int height);
// Any effect switched on: bloom above 0, a user preset path, or anti-aliasing mode 1 or 2.
bool post_fx_active();
// The presentation's step for path codes 0, 1 and 4: fills the mask request from the present's
// mask sources and runs the effects over the image rectangle (the mask only below path 4).
void post_fx_present(int path, int x, int y, int width, int height);
// Makes mask region index's R8 texture (with a framebuffer holding it and the region's
// depth-stencil) and fills it with 1 where stencil bit 1 is set inside the rectangle, else 0.
void post_mask_region_prepare(int index, const PostMaskRegion& region);
// Creates the texture when *texture is 0, binds it and (re)defines level 0: format -1 R8, 1
// RGBA16F, anything else RGBA8; clamp to edge; nearest or linear filtering.
void post_fx_make_texture(GLuint* texture, int width, int height, int format, int nearest);
// The pass target size: the picture for the last pass, else max(1, truncate(scale x size)).
void post_pass_target_size(float scale, bool last, int width, int height, int* tw, int* th);
// Deletes a slot's GL objects and zeroes their handles (context current).
void post_fx_delete_slot_gl(PostPresetSlot& slot);
// Deletes every GL object of the runner and the slots (context current) and zeroes the handles.
void post_fx_release_gl();
void post_fx_reset();   // power-on: handles and counters forgotten (no GL calls), no request
