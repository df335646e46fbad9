// The Vulkan presenter as the rest of the system sees it. This program presents with OpenGL only
// (a Vulkan renderer type falls back to software because its backend table is empty), so every
// operation answers "no presenter" or "not handled" and does nothing. Its timings list is
// vk_perf_json (vk_perf.h), its backend table vk_backend_ops (backend_select.h).
#pragma once
#include <cstdint>

int vk_present_init(void* window);   // 0: no presenter
void vk_present_shutdown();
void vk_present();
void vk_present_blank();
void vk_present_sync();
void vk_restage_vram_after_savestate();
void vk_set_swap_interval(int interval);
void vk_set_display_aspect(int numerator, int denominator);
int vk_present_oversize(int x, int y, int width, int height, int smooth, int aspect_source);        // 0
int vk_present_oversize_wide(int x, int y, int width, int height, int smooth, int aspect_source);   // 0
