// Present-image ring: small thumbnails (120 rows, at most 720 columns, RGB565) of the last 600
// presented images, each tagged with the frame it belongs to, so a debug client can fetch what
// was on screen at a frame as a PNG. The pixel memory (600 x 172,800 bytes) is allocated on the
// first push. On unless PSX_PRESENT_IMAGE_RING begins with "0"; a capture mark pauses it.
#pragma once
#include <cstdint>

constexpr int PRESENT_IMAGE_RING_SLOTS = 600;
constexpr int PRESENT_IMAGE_HEIGHT = 120;
constexpr int PRESENT_IMAGE_MAX_WIDTH = 720;

// 1 when pushes are taken (not paused, enabled, memory allocated), else 0.
int present_image_ring_ensure();
// A 120-row image stored as is: 4 bytes per pixel read as R, G, B and an ignored byte; with
// flip the rows are read bottom up. Ignored for null pixels or a width outside 1-720.
void present_image_ring_push_rgba(uint32_t frame, const uint8_t* pixels, int width, int stride_bytes, int flip);
// A width x height image of 4-byte pixels read as B, G, R and an ignored byte (stride in pixels),
// box-filtered down to present_image_thumb_width x 120.
void present_image_ring_push_bgra_scaled(uint32_t frame, const uint32_t* pixels, int width, int height,
                                         int stride_pixels);
int present_image_thumb_width(int width, int height);   // 1-720, 0 for a non-positive argument

void present_image_ring_set_paused(int flag);
int present_image_ring_paused();
// With no reader (the program runs without its debug server, the only client that fetches
// thumbnails) nothing is taken: ensure answers 0, no memory is allocated and the presenter reads
// nothing back from the GPU. Start-up says so once; a reset forgets it.
void present_image_ring_set_unread(int flag);
// Minimum and maximum frame tag and the count over the valid slots (zeros when none).
void present_image_ring_frame_range(uint32_t* oldest, uint32_t* newest, int* count);
void present_image_ring_sequence_range(uint32_t* oldest, uint32_t* newest);
// The first valid slot (in slot order) with that tag or sequence, as 24-bit RGB in a new buffer
// of width x 120 x 3 bytes that the caller frees with delete[]; 1 on success, else 0.
int present_image_ring_fetch(uint32_t frame, uint8_t** rgb, int* width, int* height);
int present_image_ring_fetch_by_sequence(uint32_t sequence, uint8_t** rgb, int* width, int* height, uint32_t* frame);

// Tests: forget the slots and the enable state (the memory stays), and re-read the switch.
void present_image_ring_reset();
