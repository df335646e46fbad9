#include "mods/mod_state.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "mods/mod_manifest.h"
#include "mods/mod_manifest_features.h"
#include "mods/mod_toml_read.h"
#include "platform/fs.h"
#include "runtime/config/text_escape.h"
#include "runtime/config/toml_file.h"

namespace fs = std::filesystem;

namespace TanveliskV4 {

std::string toml_quote(const std::string& text) {
    // The shared escaper writes every control byte as \u00XX; the state file keeps the short
    // escapes for line breaks and a plain tab, which TOML allows inside a basic string.
    std::string out = "\"";
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r' && c != '\t') continue;
        out += escape_quoted(std::string_view(text).substr(start, i - start));
        out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\t";
        start = i + 1;
    }
    out += escape_quoted(std::string_view(text).substr(start));
    out += '"';
    return out;
}

// ---- reading ----

namespace {

struct StateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using ValueMap = std::map<std::string, std::string>;

// A values table: option id -> boolean, integer or string, held as its value text.
ValueMap read_values(const toml::value& table, const char* type_message) {
    ValueMap out;
    for (const auto& [key, v] : table.as_table()) {
        if (v.is_boolean())
            out[key] = v.as_boolean() ? "true" : "false";
        else if (v.is_integer())
            out[key] = std::to_string(v.as_integer());
        else if (v.is_string())
            out[key] = v.as_string().str;
        else
            throw StateError(type_message);
    }
    return out;
}

void read_state(const toml::value& root, ModSelectionMap& selections, std::map<std::string, fs::path>& sources) {
    const int64_t format = toml_required<int64_t>(root, "format_version");
    if (format != 1 && format != 2) throw StateError("unsupported state format_version");

    if (const toml::value* table = toml_key(root, "sources")) {
        for (const auto& [key, v] : table->as_table()) {
            if (!mod_identifier_valid(key) || !v.is_string()) throw StateError("invalid shared source binding");
            sources[key] = fs::path(v.as_string().str);
        }
    }
    if (const toml::array* packages = toml_table_array(root, "package")) {
        for (const toml::value& t : *packages) {
            const std::string id = toml_required<std::string>(t, "id");
            if (!mod_identifier_valid(id)) throw StateError("invalid state package id");
            ModSelection read;
            read.enabled = toml_lenient<bool>(t, "enabled", false);
            read.version = toml_lenient<std::string>(t, "version", "");
            if (const toml::value* values = toml_key(t, "values"))
                read.values = read_values(*values, "state option values must be scalar");
            selections[id] = std::move(read);   // a later entry of the same id replaces this one
        }
    }
    if (format == 1) return;   // per-feature choices came with the second format

    if (const toml::array* features = toml_table_array(root, "feature")) {
        for (const toml::value& t : *features) {
            const std::string package_id = toml_required<std::string>(t, "package_id");
            const std::string id = toml_required<std::string>(t, "id");
            if (!mod_identifier_valid(package_id) || !mod_identifier_valid(id))
                throw StateError("invalid state feature identity");
            ModFeatureSelection read;
            read.enabled = toml_required<bool>(t, "enabled");
            read.enabled_set = true;
            if (const toml::value* values = toml_key(t, "values"))
                read.values = read_values(*values, "state feature option values must be scalar");
            if (const toml::value* resources = toml_key(t, "resources")) {
                for (const auto& [key, v] : resources->as_table()) {
                    if (!mod_identifier_valid(key)) throw StateError("invalid state feature resource id");
                    if (!v.is_string()) throw StateError("state feature resource paths must be strings");
                    read.resources[key] = v.as_string().str;
                }
            }
            selections[package_id].features[id] = std::move(read);
        }
    }
}

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

}  // namespace

bool mod_state_load(ModPackageManager& m, std::string* error) {
    m.selections.clear();
    m.sources.clear();
    const fs::path path = m.root / "state.toml";
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) {
        m.state_unreadable = false;
        return true;
    }
    ModSelectionMap selections;
    std::map<std::string, fs::path> sources;
    try {
        if (ec) throw std::system_error(ec);
        // The checked reader refuses a folder, a FIFO and text that is not UTF-8.
        read_state(toml_parse_file(path.string()), selections, sources);
    } catch (const std::exception& e) {
        // Nothing of a file read in part is kept: a later save would otherwise erase the rest
        // of the player's choices, so saving is refused until a load succeeds.
        m.state_unreadable = true;
        return fail(error, path.string() + ": " + e.what());
    }
    m.selections = std::move(selections);
    m.sources = std::move(sources);
    m.state_unreadable = false;
    return true;
}

// ---- writing ----

namespace {

struct StateText {
    std::string text;
    std::string bad_key;   // the first entry whose text is not UTF-8

    void quoted(const std::string& value, const std::string& key) {
        if (bad_key.empty() && !toml_text_is_utf8(value.data(), value.size())) bad_key = key;
        text += toml_quote(value);
    }
    void line(const char* s) { (text += s) += '\n'; }
    void entry(const std::string& key, const std::string& value) {
        quoted(key, key);
        text += " = ";
        quoted(value, key);
        text += '\n';
    }
    void assign(const char* name, const std::string& value, const std::string& key) {
        (text += name) += " = ";
        quoted(value, key);
        text += '\n';
    }
    void table(const char* header, const std::map<std::string, std::string>& entries) {
        if (entries.empty()) return;
        line(header);
        for (const auto& [k, v] : entries) entry(k, v);
    }
};

// The enabled value a feature entry is written with: its own switch once chosen, else the
// default of the feature in the catalog (its own switch when the catalog lacks it).
bool feature_enabled_to_write(const ModPackageManager& m, const std::string& package_id, const ModSelection& s,
                              const std::string& feature_id, const ModFeatureSelection& f) {
    if (f.enabled_set) return f.enabled;
    const ModPackage* p = mod_catalog_find(m.packages, package_id, s.version);
    const ModFeature* feature = p ? find_feature_record(p->features, feature_id) : nullptr;
    return feature ? feature->default_enabled : f.enabled;
}

StateText compose_state(const ModPackageManager& m) {
    StateText out;
    out.line("format_version = 2");
    if (!m.sources.empty()) {
        out.line("");
        out.line("[sources]");
        for (const auto& [id, path] : m.sources) out.entry(id, path.string());
    }
    for (const auto& [id, s] : m.selections) {
        out.line("");
        out.line("[[package]]");
        out.assign("id", id, id);
        if (!s.version.empty()) out.assign("version", s.version, id);
        // Package-level switch and values for a package whose only feature is "legacy" (the only
        // packages that use them), and for one the catalog no longer has: its choice is kept for
        // the day it comes back instead of being lost at this save.
        const ModPackage* p = mod_catalog_find(m.packages, id, s.version);
        if (!p || (p->features.size() == 1 && p->features[0].legacy_feature)) {
            out.line(s.enabled ? "enabled = true" : "enabled = false");
            out.table("[package.values]", s.values);
        }
    }
    for (const auto& [id, s] : m.selections) {
        for (const auto& [feature_id, f] : s.features) {
            out.line("");
            out.line("[[feature]]");
            out.assign("package_id", id, id);
            out.assign("id", feature_id, feature_id);
            out.line(feature_enabled_to_write(m, id, s, feature_id, f) ? "enabled = true" : "enabled = false");
            out.table("[feature.values]", f.values);
            out.table("[feature.resources]", f.resources);
        }
    }
    return out;
}

}  // namespace

bool mod_state_save(const ModPackageManager& m, std::string* error) {
    const fs::path path = m.root / "state.toml";
    if (m.state_unreadable) return fail(error, "state file could not be read; not overwriting " + path.string());
    const StateText state = compose_state(m);
    if (!state.bad_key.empty()) return fail(error, "cannot write state: " + state.bad_key + " is not valid UTF-8");

    std::error_code ec;
    fs::create_directories(m.root, ec);
    if (ec) return fail(error, "cannot create mods directory: " + ec.message());
    const fs::path tmp = m.root / "state.toml.tmp";
    switch (fs_publish_file(path.string(), tmp.string(), state.text.data(), state.text.size())) {
    case FS_PUBLISHED:
        return true;
    case FS_PUBLISH_CREATE_FAILED:
        return fail(error, "cannot write " + tmp.string());
    case FS_PUBLISH_WRITE_FAILED:
        return fail(error, "cannot finish " + tmp.string());
    case FS_PUBLISH_RENAME_FAILED:
        return fail(error, "cannot publish state: " + std::generic_category().message(errno));
    }
    return false;
}

}  // namespace TanveliskV4
