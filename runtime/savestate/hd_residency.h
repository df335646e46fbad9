// What save states need of texture replacement: the upload tracking of the active texture pack,
// kept beside a slot so replacements stay resident. Texture replacement attaches its side at
// start-up (render/textures); with nothing attached there is no pack: nothing is saved and no
// blob is restored.
#pragma once
#include <cstddef>
#include <cstdint>

struct HdResidencyHooks {
    // 1 with a new heap blob (the caller frees it with free) when a pack is active, else 0.
    int (*save_tracking)(uint8_t** out_data, size_t* out_len);
    // 1 when the blob belongs to the active pack and the current VRAM, and the tracking was restored.
    int (*load_tracking)(const uint8_t* data, size_t len);
};

extern HdResidencyHooks hd_residency_hooks;

void hd_residency_hooks_set(const HdResidencyHooks& hooks);   // replaces the whole table

// 0 with *out_data null and *out_len 0 while nothing is attached.
inline int hd_residency_save(uint8_t** out_data, size_t* out_len) {
    if (hd_residency_hooks.save_tracking) return hd_residency_hooks.save_tracking(out_data, out_len);
    if (out_data) *out_data = nullptr;
    if (out_len) *out_len = 0;
    return 0;
}
inline int hd_residency_load(const uint8_t* data, size_t len) {
    return hd_residency_hooks.load_tracking ? hd_residency_hooks.load_tracking(data, len) : 0;
}
