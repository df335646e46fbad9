// What save states need of texture replacement (render/textures provides these): the upload
// tracking of the active texture pack, kept beside a slot so replacements stay resident.
#pragma once
#include <cstddef>
#include <cstdint>

// 1 with a new heap blob (the caller frees it with free) when a pack is active, else 0.
int texpack_save_tracking(uint8_t** out_data, size_t* out_len);
// 1 when the blob belongs to the active pack and the current VRAM, and the tracking was restored.
int texpack_load_tracking(const uint8_t* data, size_t len);
