// List-valued game.toml defaults: warm CD routes ([runtime]) and the cycle-scale gate
// predicates ([timing] guest_cycle_scale_gate).
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <toml.hpp>

struct GameDefaults;

// A sector sequence the CD-ROM controller serves fast once its arm sector is read.
struct WarmCdRoute {
    uint32_t arm_lba = 0;                 // 0..0x7FFFFFFF
    std::vector<uint32_t> lbas;           // 1..64 sectors, each 0..0x7FFFFFFF
    uint32_t instant_max_per_frame = 32;  // 1..4096
};

// A guest-memory condition under which the guest cycle scale applies.
struct CycleScaleGatePredicate {
    uint32_t addr = 0;             // required
    uint32_t size = 4;             // 1, 2 or 4
    uint32_t mask = 0xFFFFFFFFu;
    uint32_t value = 0;            // required
};

constexpr size_t kMaxWarmCdRoutes = 16;
constexpr size_t kMaxWarmCdRouteLbas = 64;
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
