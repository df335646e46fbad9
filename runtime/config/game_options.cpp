// game_options.toml reader. The first bad entry ends the read with an exception; start-up then
// goes on without game options.
#include "runtime/config/game_options.h"
#include "runtime/config/toml_file.h"

#include <stdexcept>
#include <system_error>
#include <fmt/format.h>
#include <toml.hpp>

#include "runtime/config/config_value.h"
#include "runtime/config/toml_access.h"

namespace fs = std::filesystem;

// Builds the list locally and returns it only when every entry has passed, so a throw never hands
// out half a list. Having no options is a normal result: an empty path, a missing file or a
// document without "option" gives an empty list.
std::vector<GameOptionDef> game_options_load(const fs::path& path) {
    std::vector<GameOptionDef> defs;
    if (path.empty()) return defs;
    std::error_code ec;
    // The error_code form keeps status from throwing. A path that cannot be examined is treated
    // like a missing file.
    const fs::file_status st = fs::status(path, ec);
    if (ec || st.type() == fs::file_type::not_found || st.type() == fs::file_type::none) return defs;
    // A folder or device in place of the file is a file that cannot be read, never a blocked start.
    if (st.type() != fs::file_type::regular)
        throw std::runtime_error(fmt::format("{}: not a regular file", path.string()));

    const toml::value root = toml_parse_file(path.string());
    const toml::value* options = find_key(root, "option");
    if (!options) return defs;
    for (const toml::value& entry : options->as_array()) {
        GameOptionDef d;
        // Read first because the later messages use the name to point at the entry. Name, addr and
        // size are required: toml::find throws without them.
        d.name = toml::find<std::string>(entry, "name");
        d.addr = config_hex_field(toml::find<std::string>(entry, "addr"),
                                  fmt::format("game_options [[option]] '{}' addr", d.name));
        const int64_t size = toml::find<int64_t>(entry, "size");
        d.size = static_cast<uint32_t>(size);
        if (d.size != 1 && d.size != 2)
            throw std::runtime_error(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", d.name, size));
        if (const toml::value* pc = find_key(entry, "init_store_pc"))
            d.init_store_pc =
                config_hex_field(pc->as_string().str, fmt::format("game_options '{}' init_store_pc", d.name));
        // The range exists only if max is given; a min on its own is ignored. Equal limits are
        // allowed and leave one value.
        if (const toml::value* max = find_key(entry, "max")) {
            d.has_range = true;
            d.max = max->as_integer();
            if (const toml::value* min = find_key(entry, "min")) d.min = min->as_integer();
            if (d.max < d.min)
                throw std::runtime_error(fmt::format("game_options '{}' max ({}) < min ({})", d.name, d.max, d.min));
        }
        defs.push_back(std::move(d));
    }
    return defs;
}
