// NOT YET BUILT: the mod policy setters. Until they land the setters check their ranges and print
// as the runtime will but only note what they accepted.
#include "mods/mod_plugin_services.h"

#include <cstdio>

#include <fmt/format.h>

// Holds accepted requests in the order they were made. Entries are added only after a setter's
// range checks pass, so a refused call leaves no trace here.
ModPluginServices mod_plugin_services;

bool mod_set_bezel_artwork(const char* path) {
    if (!path || !path[0]) {
        std::fputs("tanvelisk: mod rejected empty bezel artwork path\n", stderr);
        return false;
    }
    mod_plugin_services.accepted.push_back(std::string("bezel ") + path);
    std::printf("tanvelisk: mod selected bezel artwork %s\n", path);
    return true;
}

bool mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    // Both values are unsigned, so upper bounds are enough; zero passes for either one.
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "tanvelisk: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return false;
    }
    mod_plugin_services.accepted.push_back(fmt::format("load_acceleration {} {}", multiplier, release_frames));
    return true;
}

bool mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
    // The two accepted forms exclude each other: a divisor of 1 to 1024 ignores the budget, while
    // divisor 0 needs a budget of 1 to 256.
    const bool paced = divisor >= 1 && divisor <= 1024;
    const bool instant = divisor == 0 && instant_budget >= 1 && instant_budget <= 256;
    if (!paced && !instant) {
        std::fprintf(stderr, "tanvelisk: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                     instant_budget);
        return false;
    }
    // A paced request notes 4294967295 in place of its budget: (2, 10) becomes "disc_speed 2
    // 4294967295", while (0, 8) becomes "disc_speed 0 8".
    mod_plugin_services.accepted.push_back(fmt::format("disc_speed {} {}", divisor, paced ? 0xFFFFFFFFu : instant_budget));
    return true;
}

void mod_plugin_services_reset() { mod_plugin_services = ModPluginServices{}; }
