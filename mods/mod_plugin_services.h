// What the mod runtime offers the trusted plug-ins while they run: the option values and
// resource paths of the active plan, the policy setters (bezel artwork, load acceleration, disc
// speed) and the texture-pack switch. The option and resource readers clear the first byte of
// the buffer and copy a non-empty value only when it fits with its terminating NUL.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The value text of package/feature/option in the active plan ("true"/"false" for booleans).
bool mod_option_get(const char* package_id, const char* feature_id, const char* option_id, char* out,
                    uint32_t size);
// The same for the package and feature of the plug-in whose callback is running.
bool mod_current_option_get(const char* option_id, char* out, uint32_t size);
// The path of that resource of the running plug-in's feature in the active plan.
bool mod_current_resource_path(const char* resource_id, char* out, uint32_t size);
// Opens the texture-pack session on the running plug-in's resource folder with the two switches.
bool hd_textures_apply(const char* resource_id, bool replacements, bool dump);

// Policy setters; a refusal prints one line on stderr and returns false.
bool mod_set_bezel_artwork(const char* path);
bool mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);   // 0 = uncapped
bool mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);             // 0: instant reads

// Stand-in state until the mod runtime is built: the options and resources an active plan would
// hand out, the plug-in whose callback runs, and every request the setters accepted. The
// product leaves it empty (no plan is active), so no option or resource is found.
struct ModPluginServices {
    std::map<std::string, std::string> options;     // "package/feature/option" -> value text
    std::map<std::string, std::string> resources;   // "package/feature/resource" -> path
    std::string current_package;                    // empty: no plug-in callback is running
    std::string current_feature;
    std::vector<std::string> accepted;   // "bezel <path>", "load_acceleration <m> <r>",
                                         // "disc_speed <d> <b>", "hd_textures <path> <on|off> <on|off>"
};
extern ModPluginServices mod_plugin_services;
void mod_plugin_services_reset();
