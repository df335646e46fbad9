/*
 * Copies an option's text into a small stack buffer and parses or compares it there, so plug-ins
 * get a ready value or a default.
 */
#include "mods/plugins/demo_options.h"

#include <charconv>
#include <cstring>

#include "mods/mod_plugins.h"

uint32_t demo_option_u32(const char* option, uint32_t fallback) {
    char value[24];
    if (!mod_current_option_get(option, value, sizeof value)) return fallback;
    const char* end = value + std::strlen(value);
    uint32_t n = 0;
    const auto [ptr, ec] = std::from_chars(value, end, n);
    // The ptr == end test refuses trailing characters: "12x" gives the fallback, not 12. Empty
    // text fails inside from_chars.
    return ec == std::errc() && ptr == end ? n : fallback;
}

bool demo_option_is(const char* option, const char* text) {
    char value[32];
    return mod_current_option_get(option, value, sizeof value) && std::strcmp(value, text) == 0;
}
