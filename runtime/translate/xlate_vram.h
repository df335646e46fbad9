// Text translation's VRAM patches: pictures of text in VRAM replaced pixel for pixel once the
// game has uploaded the picture the patch expects.
#pragma once
#include <cstdint>

// Called by the GPU at the end of every CPU-to-VRAM upload with the uploaded rectangle.
void xlate_vram_upload_hook(int x, int y, int w, int h);
// Writes every patch (wholly inside the rectangle unless force) whose pixels match VRAM now;
// returns how many were written. The caller holds xlate_lock.
int32_t xlate_apply_vram_patches(int32_t x, int32_t y, int32_t w, int32_t h, bool force);
