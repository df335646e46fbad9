// Warm CD routes and cycle-scale gate predicates of game.toml.
#include "runtime/config/warm_routes.h"

#include <cstdio>
#include <stdexcept>
#include <fmt/format.h>
#include "runtime/config/game_defaults.h"

namespace {

// The largest int32_t, so a number that passes the 0..kMaxLba test can be narrowed without loss.
constexpr int64_t kMaxLba = 0x7FFFFFFF;

// Returns null for an absent key; a value that is not a table makes as_table throw the TOML type
// error.
const toml::value* find_key(const toml::value& table, const char* key) {
    const toml::table& t = table.as_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

// Being noreturn, it ends the caller at the failed check, so the code after a check can rely on
// it, as with the two pointers tested in warm_cd_routes_parse.
[[noreturn]] void reject(std::string message) { throw std::runtime_error(std::move(message)); }

}  // namespace

// The route is built in a local and appended after the last check, so a rejected route leaves
// defaults as it was.
void warm_cd_routes_parse(GameDefaults& defaults, const toml::value& route, const std::string& context) {
    const toml::value* arm_v = find_key(route, "arm_lba");
    const toml::value* lbas_v = find_key(route, "lbas");
    if (!arm_v || !lbas_v) reject(context + " arm_lba and lbas are required");

    // The empty braces zero the record; count must start at 0 because the loop below uses it as
    // the write index.
    WarmCdRoute r{};
    r.rate = 32;   // instant_max_per_frame unless the entry sets it
    const int64_t arm = arm_v->as_integer();
    if (arm < 0 || arm > kMaxLba) reject(fmt::format("{} arm_lba out of range: {}", context, arm));
    r.arm_lba = static_cast<int32_t>(arm);

    const toml::array& lbas = lbas_v->as_array();
    // Checked before the loop, since the writes through r.count++ have no bound test of their own.
    if (lbas.empty() || lbas.size() > kMaxWarmCdRouteLbas) reject(context + " lbas must contain 1..64 entries");
    for (const toml::value& e : lbas) {
        const int64_t lba = e.as_integer();
        if (lba < 0 || lba > kMaxLba) reject(fmt::format("{} LBA out of range: {}", context, lba));
        r.lbas[r.count++] = static_cast<int32_t>(lba);
    }

    if (const toml::value* rate = find_key(route, "instant_max_per_frame")) {
        const int64_t n = rate->as_integer();
        if (n < 1 || n > 4096) reject(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", context, n));
        r.rate = static_cast<int32_t>(n);
    }

    // Two routes armed by the same sector and starting at the same sector can never both fire.
    for (const WarmCdRoute& other : defaults.warm_cd_routes) {
        // Both sectors must match for a rejection: with arm 100 and first LBA 200 already stored,
        // arm 100 with first LBA 300 is still accepted.
        if (other.arm_lba == r.arm_lba && other.count > 0 && other.lbas[0] == r.lbas[0]) {
            reject(fmt::format("{} duplicates route arm {} / first LBA {}", context, int64_t(r.arm_lba),
                               int64_t(r.lbas[0])));
        }
    }
    defaults.warm_cd_routes.push_back(r);
}

void warm_cd_routes_read_runtime(GameDefaults& defaults, const toml::value& runtime) {
    // The single table is read first, so it precedes the list entries and they are checked against
    // it for duplicates.
    if (const toml::value* single = find_key(runtime, "warm_cd_route")) {
        std::fprintf(stderr, "tanvelisk: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
        warm_cd_routes_parse(defaults, *single, "[runtime.warm_cd_route]");
    }
    if (const toml::value* list = find_key(runtime, "warm_cd_routes")) {
        // An empty array is refused as well; a title without routes leaves the key out.
        if (!list->is_array() || list->as_array().empty() || list->as_array().size() > kMaxWarmCdRoutes)
            reject("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        const toml::array& routes = list->as_array();
        for (size_t i = 0; i < routes.size(); ++i) {
            if (!routes[i].is_table()) reject("[[runtime.warm_cd_routes]] entries must be tables");
            // The index in the message counts from 0. Entries are appended one by one, so those
            // before a bad entry are already in defaults when it throws.
            warm_cd_routes_parse(defaults, routes[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i));
        }
    }
}

uint32_t cycle_scale_gate_parse(const toml::value& predicate, const std::string& key) {
    const int64_t v = toml::find(predicate, key).as_integer();
    // The test is made in 64 bits, so 0xFFFFFFFF is accepted and -1 is refused instead of wrapping
    // to it.
    if (v < 0 || v > int64_t(0xFFFFFFFF))
        reject("[timing] guest_cycle_scale_gate: " + key + " must be 0..0xFFFFFFFF");
    return static_cast<uint32_t>(v);
}

void cycle_scale_gate_read_timing(GameDefaults& defaults, const toml::value& timing) {
    const toml::value* gate = find_key(timing, "guest_cycle_scale_gate");
    if (!gate) return;
    // A lone table is wrapped in a one-element array so that the loop handles both forms; an empty
    // array adds no predicate.
    const toml::array list = gate->is_array() ? gate->as_array() : toml::array{*gate};
    if (list.size() > kMaxCycleScaleGatePredicates) reject("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const toml::value& e : list) {
        CycleScaleGatePredicate p;
        p.addr = cycle_scale_gate_parse(e, "addr");
        p.value = cycle_scale_gate_parse(e, "value");
        // Without these two keys the predicate keeps its initial size of 4 and its full mask.
        if (find_key(e, "size")) p.size = cycle_scale_gate_parse(e, "size");
        if (find_key(e, "mask")) p.mask = cycle_scale_gate_parse(e, "mask");
        // The guard reads guest RAM directly: the address must be naturally aligned and its
        // physical offset below 8 MiB, in whichever segment it is written.
        const bool size_ok = p.size == 1 || p.size == 2 || p.size == 4;
        // size_ok is tested first so that a size of 0 never reaches the modulo. The mask covers
        // bits 23 to 28 and ignores the segment bits above: 0x80100000 and 0xA0100000 pass,
        // 0x80800000 fails on bit 23.
        if (!size_ok || p.addr % p.size != 0 || (p.addr & 0x1F800000u) != 0)
            reject("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
        defaults.guest_cycle_scale_gate.push_back(p);
    }
}
