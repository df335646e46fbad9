// The three ways the mod code reads a key of a TOML table. Errors are thrown: toml11's own
// exceptions for missing keys and wrong types, so the message is the library's text.
//   required: the key must be present with the type.
//   optional: an absent key gives the fallback; a present key of another type is an error.
//   lenient:  an absent key and a key of another type both give the fallback.
// T is std::string, int64_t or bool.
#pragma once
#include <cstdint>
#include <string>
#include <toml.hpp>

namespace TanveliskV4 {

// The value under key in a table, or null when the key is absent.
const toml::value* toml_key(const toml::value& table, const char* key);

template <class T>
T toml_required(const toml::value& table, const char* key) {
    return toml::find<T>(table, key);
}

template <class T>
T toml_optional(const toml::value& table, const char* key, T fallback) {
    const toml::value* v = toml_key(table, key);
    return v ? toml::get<T>(*v) : fallback;
}

template <class T>
T toml_lenient(const toml::value& table, const char* key, T fallback) {
    const toml::value* v = toml_key(table, key);
    if (!v) return fallback;
    if constexpr (std::is_same_v<T, std::string>) {
        return v->is_string() ? v->as_string().str : fallback;
    } else if constexpr (std::is_same_v<T, bool>) {
        return v->is_boolean() ? v->as_boolean() : fallback;
    } else {
        static_assert(std::is_same_v<T, int64_t>, "string, int64_t or bool");
        return v->is_integer() ? static_cast<int64_t>(v->as_integer()) : fallback;
    }
}

// An array of tables under key (a manifest section such as [[feature]]): null when the key
// is absent; throws toml::type_error when it is not an array or an element is not a table.
const toml::array* toml_table_array(const toml::value& table, const char* key);

// The same for a key that must be present (a missing key throws the library's error).
const toml::array& toml_required_table_array(const toml::value& table, const char* key);

}  // namespace TanveliskV4
