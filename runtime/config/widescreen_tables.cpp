// Readers of the [widescreen] cull, aspect-cone and bg2d tables.
#include "runtime/config/widescreen_tables.h"

#include <stdexcept>
#include <fmt/format.h>
#include "runtime/config/config_value.h"
#include "runtime/config/game_config_read.h"

void game_config_read_cull_table(const toml::value& table, const std::string& key, std::vector<uint32_t>& out) {
    config_read_hex_list(table, key.c_str(), "widescreen.cull." + key, out);
}

void game_config_read_aspect_cone(const toml::value& table, const std::filesystem::path& config_path,
                                  const std::string& key, std::array<uint32_t, 3>& out) {
    // The key is required: toml::find throws when it is absent, and as_array when it is not an
    // array.
    const std::vector<toml::value>& values = toml::find(table, key).as_array();
    if (values.size() != 3) {
        game_config_reject(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values",
                                       config_path_utf8(config_path), key));
    }
    const std::string field = "widescreen.cull.aspect_cone." + key;
    // Entries must be quoted strings; a bare number makes as_string throw. Elements are stored as
    // they are read, so out may be partly changed when a later one fails.
    for (size_t i = 0; i < 3; ++i) out[i] = config_hex_field(values[i].as_string().str, field);
}

uint32_t game_config_read_aspect_cone_sites(const toml::value& site, const std::filesystem::path& config_path,
                                            const std::string& key, uint32_t fallback) {
    // The full 64-bit value is tested, so a huge number cannot wrap into a valid register.
    int64_t value = fallback;
    // An absent key leaves the fallback in value, and the fallback then passes through the same
    // range test.
    config_read_int(site, key.c_str(), value);
    if (value < 0 || value > 31) {
        game_config_reject(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]",
                                       config_path_utf8(config_path), key));
    }
    return static_cast<uint32_t>(value);
}

uint32_t game_config_read_bg2d(const toml::value& table, const std::string& key) {
    // Since an absent key gives 0, the caller cannot tell it from a written zero.
    uint32_t value = 0;
    config_read_hex(table, key.c_str(), "widescreen.bg2d." + key, value);
    return value;
}

uint32_t game_config_read_bg2d_u32(const toml::value& table, const std::string& key, uint32_t fallback) {
    int64_t value = fallback;
    // Only a value read from the file is tested, so a fallback of 0 is returned as it is while a 0
    // in the file is rejected. The 64-bit variable keeps numbers above 0xFFFFFFFF visible to the
    // test.
    if (config_read_int(table, key.c_str(), value) && (value < 1 || value > int64_t(0xFFFFFFFF)))
        game_config_reject(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
    return static_cast<uint32_t>(value);
}
