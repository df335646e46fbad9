/*
 * Looks up keys in parsed TOML tables and checks a whole array section before handing it out, so
 * callers can loop without testing elements.
 */
#include "mods/mod_toml_read.h"

namespace TanveliskV4 {

const toml::value* toml_key(const toml::value& table, const char* key) {
    const toml::table& t = table.as_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

static const toml::array& tables_of(const toml::value& v) {
    const toml::array& a = v.as_array();   // throws toml::type_error when not an array
    // Called only for its throw: one plain value among the tables rejects the section.
    for (const toml::value& e : a) (void)e.as_table();
    return a;
}

const toml::array* toml_table_array(const toml::value& table, const char* key) {
    const toml::value* v = toml_key(table, key);
    return v ? &tables_of(*v) : nullptr;
}

const toml::array& toml_required_table_array(const toml::value& table, const char* key) {
    return tables_of(toml::find(table, key));
}

}  // namespace TanveliskV4
