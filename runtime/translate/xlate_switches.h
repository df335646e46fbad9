// The switches of text translation that hot paths read without the lock: single words, so that
// a feature that is off costs a load each.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<bool> xlate_apply;     // patching and write-back; set only by xlate_load
extern std::atomic<bool> xlate_capture;   // capture mode of the string hook
extern std::atomic<int32_t> xlate_vram_patch_count;
