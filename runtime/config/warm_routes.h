// List-valued game.toml defaults: warm CD routes ([runtime]) and the cycle-scale gate
// predicates ([timing] guest_cycle_scale_gate).
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <toml.hpp>

#include "runtime/cdrom/warm_route.h"

struct GameDefaults;

// A guest-memory condition under which the guest cycle scale applies.
struct CycleScaleGatePredicate {
    uint32_t addr = 0;             // required
    uint32_t size = 4;             // 1, 2 or 4
    uint32_t mask = 0xFFFFFFFFu;
    uint32_t value = 0;            // required
};

constexpr size_t kMaxWarmCdRoutes = CD_WARM_ROUTES;
constexpr size_t kMaxWarmCdRouteLbas = CD_WARM_ROUTE_LBAS;
constexpr size_t kMaxCycleScaleGatePredicates = 8;

// Parses one route table and appends it to defaults.warm_cd_routes; messages start with `context`.
void warm_cd_routes_parse(GameDefaults& defaults, const toml::value& route, const std::string& context);

// The integer at `key` of a gate predicate table as u32; throws when missing, not an integer
// or outside 0..0xFFFFFFFF.
uint32_t cycle_scale_gate_parse(const toml::value& predicate, const std::string& key);

// The [runtime] keys warm_cd_route (deprecated single table) and warm_cd_routes.
void warm_cd_routes_read_runtime(GameDefaults& defaults, const toml::value& runtime);

// The [timing] key guest_cycle_scale_gate (one table or an array of up to 8).
void cycle_scale_gate_read_timing(GameDefaults& defaults, const toml::value& timing);
