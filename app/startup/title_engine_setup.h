// The title's widescreen and GPU configuration handed to the widescreen engine, the GPU, the
// renderer and the draw-distance clamp, in the engine's set-up order.
#pragma once

struct GameConfig;

void title_engine_setup(const GameConfig& cfg);
