// Asset-root match: which tracked upload covers the whole sampled region of a draw on its own
// and has a replacement image for the palette in use, and where the sample lies inside it.
#pragma once
#include <cstdint>

#include "render/textures/sampled_region.h"
#include "render/textures/upload_tracker.h"

struct AssetMatch {
    uint32_t upload_crc = 0, palette_crc = 0;  // image key halves
    const char* image_path = nullptr;          // borrowed from the tracker
    const char* ini_path = nullptr;
    uint64_t upload_id = 0;
    uint16_t upload_width = 0, upload_height = 0;  // in VRAM words and lines
    uint16_t x_in_upload = 0, y_in_upload = 0;     // upload pixel holding the first sampled texel
};

// 1 exactly one covering upload with an image (out filled when given); 0 none; 2 ambiguous (two
// covering uploads with images, or the image is ambiguous); -1 invalid input. out is zeroed first.
int asset_root_match_sample(const UploadTracker* t, const SampledRegion* region, AssetMatch* out);
// The same for a region given as values (no texture window). u_max < u_min (or v_max < v_min)
// wraps around the page. Colour mode 3 or a texel coordinate above 255 gives -1.
int asset_root_match_region(const UploadTracker* t, uint32_t texpage, uint32_t clut_x, uint32_t clut_y, uint32_t u_min,
                            uint32_t u_max, uint32_t v_min, uint32_t v_max, const uint16_t* vram, uint32_t vram_pixels,
                            AssetMatch* out);
