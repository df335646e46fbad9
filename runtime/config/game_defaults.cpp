#include "runtime/config/game_defaults.h"
void game_config_parse_defaults(GameDefaults& defaults, const toml::value&, const std::filesystem::path&) {
    defaults = GameDefaults{};
}
int pad_mode_from_text(const std::string&, int fallback) { return fallback; }
uint32_t game_timing_section_parse(const toml::value&, const std::string&) { return 0; }
