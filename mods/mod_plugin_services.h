// The mod policy setters the trusted plug-ins call while they run (bezel artwork, load
// acceleration, disc speed). The option and resource readers are in mod_plugins.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Policy setters; a refusal prints one line on stderr and returns false.
bool mod_set_bezel_artwork(const char* path);
bool mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);   // 0 = uncapped
bool mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);             // 0: instant reads

// Stand-in state until the policy setters are built: every request the setters accepted.
struct ModPluginServices {
    std::vector<std::string> accepted;   // "bezel <path>", "load_acceleration <m> <r>", "disc_speed <d> <b>"
};
extern ModPluginServices mod_plugin_services;
void mod_plugin_services_reset();
