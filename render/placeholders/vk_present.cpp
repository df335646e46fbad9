/*
 * Inert presenter entry points: none touches any state, and those that return a value answer 0
 * whatever the arguments.
 */
#include "render/placeholders/vk_present.h"

int vk_present_init(void*) { return 0; }
void vk_present_shutdown() {}
void vk_present() {}
void vk_present_blank() {}
void vk_present_sync() {}
void vk_restage_vram_after_savestate() {}
void vk_set_swap_interval(int) {}
void vk_set_display_aspect(int, int) {}
int vk_present_oversize(int, int, int, int, int, int) { return 0; }
int vk_present_oversize_wide(int, int, int, int, int, int) { return 0; }
