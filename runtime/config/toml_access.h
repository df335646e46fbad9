// Small lookups shared by the game.toml and settings.toml readers.
#pragma once
#include <cstdint>
#include <toml.hpp>

// One accepted text of an enumerated setting and the code it stands for.
struct TextCode {
    const char* text;
    int32_t code;
};

// The value stored under key in a table, or null when the key is absent.
inline const toml::value* find_key(const toml::value& table, const char* key) {
    const toml::table& t = table.as_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}
