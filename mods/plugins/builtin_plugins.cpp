/*
 * Translates option texts of the built-in enhancement packages into calls on the runtime's
 * setters. Each activate function reads its options through the two helpers, or straight from the
 * current plug-in's options, and passes on the result; a missing or unusable value falls back to a
 * default. The functions are registered during static initialisation and run later, at activation.
 */
#include "mods/plugins/builtin_plugins.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mods/mod_plugin_registry.h"
#include "mods/mod_policy.h"
#include "mods/mod_plugins.h"
#include "runtime/core/memory_map.h"
#include "runtime/gte/pgxp.h"

namespace {

constexpr const char* kFastLoadingPackage = "psx.enhancement.fast-loading";
constexpr const char* kCdSpeedPackage = "psx.enhancement.cd-speed";
constexpr const char* kPgxpPackage = "psx.enhancement.pgxp";

// An option is on only when its value text is exactly "true".
bool option_true(const char* package, const char* feature, const char* option) {
    char value[16];
    return mod_option_get(package, feature, option, value, sizeof value) && std::strcmp(value, "true") == 0;
}

// A positive decimal number option; the default when it is missing, empty, too long, not a
// number, followed by other characters, zero or negative. Values beyond 32 bits pass on as the
// largest one, so the setter refuses them with its own message.
uint32_t number_option(const char* package, const char* feature, const char* option, uint32_t fallback) {
    char value[32];
    if (!mod_option_get(package, feature, option, value, sizeof value)) return fallback;
    const char* end = value + std::strlen(value);
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(value, end, n);   // on overflow ptr still ends the digits
    // Overflow is folded into the range checks below: "99999999999999999999" becomes INT64_MAX and
    // ends as UINT32_MAX, while its negative becomes -1 and gives the default.
    if (ec == std::errc::result_out_of_range) n = value[0] == '-' ? -1 : INT64_MAX;
    else if (ec != std::errc()) return fallback;
    // Rejects trailing characters, so "4x" gives the default, as "0" does. With a positive
    // fallback the result is never 0, which the callers below use for uncapped or instant.
    if (ptr != end || n <= 0) return fallback;
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

}  // namespace

void fast_loading_activate() {
    const char* feature = "fast-loading";
    // Uncapped wins over the multiplier, which is then not read.
    if (option_true(kFastLoadingPackage, feature, "uncapped")) {
        mod_set_load_acceleration(0, 0);
        return;
    }
    mod_set_load_acceleration(number_option(kFastLoadingPackage, feature, "multiplier", 4), 0);
}

void cd_speed_activate() {
    const char* feature = "cd-speed";
    if (option_true(kCdSpeedPackage, feature, "instant")) {
        // The budget goes along only in instant mode; a plain multiplier passes 0 in its place.
        mod_set_disc_speed(0, number_option(kCdSpeedPackage, feature, "instant_budget", 32));
        return;
    }
    mod_set_disc_speed(number_option(kCdSpeedPackage, feature, "multiplier", 4), 0);
}

void pgxp_activate() {
    const bool cpu_mode = option_true(kPgxpPackage, "pgxp", "cpu_mode");
    const bool culling = option_true(kPgxpPackage, "pgxp", "culling");
    pgxp_set_mod_options(1, cpu_mode, culling);
}

void bezel_activate() {
    char path[1024];
    if (mod_current_resource_path("artwork", path, sizeof path)) {
        mod_set_bezel_artwork(path);
        return;
    }
    std::fputs("tanvelisk: bezel artwork enabled with no image selected\n", stdout);
}

void ram_8mb_activate() { ram_8mb_request(1); }

void hd_textures_activate() {
    char value[16];
    // The defaults differ: replacements stay on when the option is missing, but any text other
    // than "true" turns them off; dump needs an explicit "true".
    bool replacements = true;
    if (mod_current_option_get("replacements", value, sizeof value)) replacements = std::strcmp(value, "true") == 0;
    const bool dump = mod_current_option_get("dump", value, sizeof value) && std::strcmp(value, "true") == 0;
    hd_textures_apply("pack", replacements, dump);
}

namespace {

// Joined with & rather than &&, so a registration that returns false does not stop the others from
// being made.
[[maybe_unused]] const bool registered = TanveliskV4::mod_plugin_register_activate("psx.fast-loading", fast_loading_activate) &
                        TanveliskV4::mod_plugin_register_activate("psx.cd-speed", cd_speed_activate) &
                        TanveliskV4::mod_plugin_register_activate("psx.pgxp", pgxp_activate) &
                        TanveliskV4::mod_plugin_register_activate("psx.bezel", bezel_activate) &
                        TanveliskV4::mod_plugin_register_activate("psx.8mb-ram", ram_8mb_activate) &
                        TanveliskV4::mod_plugin_register_activate("psx.hd-textures", hd_textures_activate);

}  // namespace
