// Names of the stages the mods' part of a launch records in the launch timing ring.
#pragma once
#include <cstdint>

// 4 "prepare_resources" (media preparation), 5 "media_provider" (one preparer call); "unknown"
// beyond 15.
const char* mod_launch_stage_name(uint32_t stage);
