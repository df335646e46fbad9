// Widescreen class of the GP0 packet being drawn, as the widescreen engine's packet tables
// decide it. The engine is not built yet: every packet is world geometry.
#pragma once
#include <cstdint>

int32_t ws_classify_hud_packet();   // 0 world, 1 HUD/UI, 2 textured edge
