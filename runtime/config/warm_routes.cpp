#include "runtime/config/warm_routes.h"
#include "runtime/config/game_defaults.h"
void warm_cd_routes_parse(GameDefaults&, const toml::value&, const std::string&) {}
uint32_t cycle_scale_gate_parse(const toml::value&, const std::string&) { return 0; }
void warm_cd_routes_read_runtime(GameDefaults&, const toml::value&) {}
void cycle_scale_gate_read_timing(GameDefaults&, const toml::value&) {}
