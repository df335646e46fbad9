// NOT YET BUILT: the mod runtime's active plan, its current plug-in and its policies. Until it
// lands, options and resources come from the stand-in tables (empty in the product: no plan is
// active), the setters check their ranges and print as the runtime will but only note what they
// accepted, and no texture-pack session is opened.
#include "mods/mod_plugin_services.h"

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "runtime/core/seam_log.h"

ModPluginServices mod_plugin_services;

namespace {

bool copy_out(const std::string* value, char* out, uint32_t size) {
    if (!value || value->empty() || value->size() >= size) return false;
    std::memcpy(out, value->c_str(), value->size() + 1);
    return true;
}

const std::string* lookup(const std::map<std::string, std::string>& table, const std::string& package,
                          const std::string& feature, const char* id) {
    auto it = table.find(package + "/" + feature + "/" + id);
    return it == table.end() ? nullptr : &it->second;
}

}  // namespace

bool mod_option_get(const char* package_id, const char* feature_id, const char* option_id, char* out,
                    uint32_t size) {
    if (!out || size == 0) return false;
    out[0] = '\0';
    if (!package_id || !feature_id || !option_id) return false;
    return copy_out(lookup(mod_plugin_services.options, package_id, feature_id, option_id), out, size);
}

bool mod_current_option_get(const char* option_id, char* out, uint32_t size) {
    const ModPluginServices& s = mod_plugin_services;
    if (s.current_package.empty()) {
        if (out && size) out[0] = '\0';
        return false;
    }
    return mod_option_get(s.current_package.c_str(), s.current_feature.c_str(), option_id, out, size);
}

bool mod_current_resource_path(const char* resource_id, char* out, uint32_t size) {
    if (!out || size == 0) return false;
    out[0] = '\0';
    const ModPluginServices& s = mod_plugin_services;
    if (!resource_id || s.current_package.empty()) return false;
    return copy_out(lookup(s.resources, s.current_package, s.current_feature, resource_id), out, size);
}

bool hd_textures_apply(const char* resource_id, bool replacements, bool dump) {
    seam_note("hd_textures_apply");
    char path[4096];
    if (!mod_current_resource_path(resource_id, path, sizeof path)) {
        std::fputs("tanvelisk: HD textures require a selected pack folder\n", stderr);
        return false;
    }
    mod_plugin_services.accepted.push_back(
        fmt::format("hd_textures {} {} {}", path, replacements ? "on" : "off", dump ? "on" : "off"));
    return false;   // no texture-pack session is opened yet
}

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
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "tanvelisk: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return false;
    }
    mod_plugin_services.accepted.push_back(fmt::format("load_acceleration {} {}", multiplier, release_frames));
    return true;
}

bool mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
    const bool paced = divisor >= 1 && divisor <= 1024;
    const bool instant = divisor == 0 && instant_budget >= 1 && instant_budget <= 256;
    if (!paced && !instant) {
        std::fprintf(stderr, "tanvelisk: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                     instant_budget);
        return false;
    }
    mod_plugin_services.accepted.push_back(fmt::format("disc_speed {} {}", divisor, paced ? 0xFFFFFFFFu : instant_budget));
    return true;
}

void mod_plugin_services_reset() { mod_plugin_services = ModPluginServices{}; }
