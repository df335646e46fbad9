/*
 * Shrinks the presented picture into a small texture, reads it back through two alternating pixel
 * buffers and pushes it to the image ring. A capture starts a read into one buffer and hands over
 * the other, filled by the capture before it, which gives the GPU time to finish. The newest
 * thumbnail therefore waits until the next capture.
 */
#include "render/present/present_thumbnail.h"

#include <epoxy/gl.h>

#include "render/gl/gl_entry.h"
#include "runtime/core/host_frame.h"
#include "runtime/trace/present_image_ring.h"

namespace {

constexpr int THUMB_W = PRESENT_IMAGE_MAX_WIDTH, THUMB_H = PRESENT_IMAGE_HEIGHT;

struct ThumbnailState {
    GLuint texture, fbo, pbo[2];
    int width[2];        // of the thumbnail waiting in each buffer, 0 when none
    // Kept with the buffer because the push comes one capture later, when cur_frame may have moved
    // on.
    uint32_t frame[2];
    int next;            // the buffer the next read goes to
} thumb{};

bool ensure_objects() {
    if (thumb.fbo != 0) return true;
    // Tested before anything is created, so a refusal leaves no objects behind and fbo stays 0 for
    // another try.
    if (!gl_fn.MapBuffer || !gl_fn.UnmapBuffer) return false;
    glGenTextures(1, &thumb.texture);
    glBindTexture(GL_TEXTURE_2D, thumb.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, THUMB_W, THUMB_H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_fn.GenFramebuffers(1, &thumb.fbo);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, thumb.fbo);
    gl_fn.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, thumb.texture, 0);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_fn.GenBuffers(2, thumb.pbo);
    for (GLuint pbo : thumb.pbo) {
        gl_fn.BindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
        // Sized for the widest thumbnail; a narrower one fills the start of the buffer with its
        // own shorter rows.
        gl_fn.BufferData(GL_PIXEL_PACK_BUFFER, THUMB_W * THUMB_H * 4, nullptr, GL_STREAM_READ);
    }
    gl_fn.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return true;
}

// Pushes the thumbnail waiting in buffer i, if any.
void hand_over(int i) {
    if (thumb.width[i] == 0) return;
    gl_fn.BindBuffer(GL_PIXEL_PACK_BUFFER, thumb.pbo[i]);
    if (const void* p = gl_fn.MapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY)) {
        // Read bottom-up: the ring flips the rows.
        present_image_ring_push_rgba(thumb.frame[i], static_cast<const uint8_t*>(p), thumb.width[i],
                                     thumb.width[i] * 4, 1);
        // The buffer must be unmapped before glReadPixels may write into it again.
        gl_fn.UnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    gl_fn.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Cleared even when mapping failed: that thumbnail is dropped, not retried.
    thumb.width[i] = 0;
}

}  // namespace

void present_thumbnail_capture(const PresentRect& image) {
    const int w = present_image_thumb_width(image.w, image.h);
    if (w <= 0 || !present_image_ring_ensure() || !ensure_objects()) return;
    const int i = thumb.next;
    hand_over(i);   // a thumbnail two presents old still waiting here
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_fn.BindFramebuffer(GL_DRAW_FRAMEBUFFER, thumb.fbo);
    glDisable(GL_SCISSOR_TEST);
    gl_fn.BlitFramebuffer(image.x, image.y, image.x + image.w, image.y + image.h, 0, 0, w, THUMB_H,
                          GL_COLOR_BUFFER_BIT, GL_LINEAR);
    gl_fn.BindFramebuffer(GL_READ_FRAMEBUFFER, thumb.fbo);
    gl_fn.BindBuffer(GL_PIXEL_PACK_BUFFER, thumb.pbo[i]);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // With a pack buffer bound, the null pointer means offset 0 in that buffer, not client memory.
    glReadPixels(0, 0, w, THUMB_H, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_fn.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl_fn.BindFramebuffer(GL_FRAMEBUFFER, 0);
    thumb.width[i] = w;
    thumb.frame[i] = uint32_t(cur_frame);
    // Alternates 0, 1, 0: the second capture fills buffer 1 and then hands over buffer 0 from the
    // first.
    thumb.next = i ^ 1;
    hand_over(thumb.next);   // the previous present's thumbnail
}

// Only zeroes the record and makes no GL call; the next capture creates new objects.
void present_thumbnail_reset() { thumb = ThumbnailState{}; }
