// What save states need of texture replacement: the upload tracking of the active texture pack,
// kept beside a slot so replacements stay resident. The renderer's texture packs fill the table
// in at start-up (render_queries_install, render/render_queries.h); until then there is no pack:
// nothing to save and nothing restored.
#pragma once
#include <cstddef>
#include <cstdint>

struct HdResidencyHooks {
    // 1 with a new heap blob (the caller frees it with free) when a pack is active, else 0.
    int (*save_tracking)(uint8_t** out_data, size_t* out_len);
    // 1 when the blob belongs to the active pack and the current VRAM, and the tracking was restored.
    int (*load_tracking)(const uint8_t* data, size_t len);
};

extern HdResidencyHooks hd_residency;   // every entry is set
void hd_residency_set(const HdResidencyHooks& hooks);   // null entries keep the default
void hd_residency_reset();   // no pack
