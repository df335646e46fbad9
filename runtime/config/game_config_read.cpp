// Typed lookups shared by the game.toml section readers.
#include "runtime/config/game_config_read.h"

#include "runtime/config/config_value.h"

// game_config_reject_at builds its prefixed text and ends up here too, so both kinds of rejection
// are a std::runtime_error.
void game_config_reject(std::string message) { throw std::runtime_error(std::move(message)); }

// as_table is called only for its type check and the result is dropped. A missing key is no error
// and gives null.
const toml::value* config_find_table(const toml::value& table, const char* key) {
    const toml::value* v = find_key(table, key);
    if (v) (void)v->as_table();
    return v;
}

// The conversion throws before the assignment, so out changes only on success. That lets callers
// pass a config field that already holds its default.
bool config_read_bool(const toml::value& table, const char* key, bool& out) {
    const toml::value* v = find_key(table, key);
    if (v) out = v->as_boolean();
    return v != nullptr;
}

bool config_read_string(const toml::value& table, const char* key, std::string& out) {
    const toml::value* v = find_key(table, key);
    if (v) out = v->as_string().str;
    return v != nullptr;
}

bool config_read_int(const toml::value& table, const char* key, int64_t& out) {
    const toml::value* v = find_key(table, key);
    if (v) out = v->as_integer();
    return v != nullptr;
}

// The value must be a TOML string such as "0x80010000"; a bare integer fails with a type error.
// field is the name handed to the hex parser, with the table path that key lacks.
bool config_read_hex(const toml::value& table, const char* key, const std::string& field, uint32_t& out) {
    const toml::value* v = find_key(table, key);
    if (v) out = config_hex_field(v->as_string().str, field);
    return v != nullptr;
}

// Elements are appended as they are converted, so one of the wrong type throws with the earlier
// ones already in out.
bool config_read_strings(const toml::value& table, const char* key, std::vector<std::string>& out) {
    const toml::value* v = find_key(table, key);
    if (!v) return false;
    for (const toml::value& e : v->as_array()) out.push_back(e.as_string().str);
    return true;
}

bool config_read_hex_list(const toml::value& table, const char* key, const std::string& field,
                          std::vector<uint32_t>& out) {
    const toml::value* v = find_key(table, key);
    if (!v) return false;
    for (const toml::value& e : v->as_array()) out.push_back(config_hex_field(e.as_string().str, field));
    return true;
}

uint32_t config_require_hex(const toml::value& table, const char* key, const std::string& field) {
    return config_hex_field(toml::find(table, key).as_string().str, field);
}

int64_t config_require_int(const toml::value& table, const char* key) {
    return toml::find(table, key).as_integer();
}

// The address is converted before the expected word, so it is the one reported when both are bad.
void config_read_site(const toml::value& entry, const std::string& table, uint32_t& address, uint32_t& expected) {
    address = config_require_hex(entry, "address", table + ".address");
    expected = config_require_hex(entry, "expected", table + ".expected");
}

// The result refers into value and is valid only as long as the parsed document is.
const std::vector<toml::value>& config_table_array(const toml::value& value) {
    // Elements are checked as they are read, so an earlier entry's error comes first.
    return value.as_array();
}

// Only A to Z change, whatever the locale. The bytes of multi-byte UTF-8 characters lie outside
// that range and pass through.
std::string config_ascii_lower(std::string text) {
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return text;
}

std::string config_path_utf8(const std::filesystem::path& path) {
    // u8string yields char8_t, which is a type distinct from char in C++20, so the bytes are
    // copied across one by one.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
