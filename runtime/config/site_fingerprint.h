// One 32-bit number that condenses the patch-site lists and site tables of a loaded game.toml.
// The native-module cache keys its directory on it, so modules built under other site settings
// are never reused. Plain lists count as sets; site tables are taken in sorted order.
#pragma once
#include <cstdint>
#include <vector>
#include "runtime/config/game_config.h"

uint32_t game_config_sites_fingerprint(const GameConfig& config);

// Hashes `name`, then `list` sorted ascending without repeats (done in place: pass a copy).
void sites_fingerprint_add_list(uint32_t& state, const char* name, std::vector<uint32_t>& list);
