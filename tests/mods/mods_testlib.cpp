/*
 * Turns short descriptions into mod packages for the tests, either as manifest files on disk or as
 * catalog entries in memory. Manifest texts are built from string pieces and written through
 * write_text, which throws when a write fails. read_manifest_text goes the whole way: it writes a
 * package to a scratch folder, has the package manager read it and returns the result. The
 * in-memory helpers skip the manifest reader, so nothing here checks the values they are given.
 */
#include "mods_testlib.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/temp_dir.h"
#include "mods/mod_catalog.h"

// The text stays inside the target table at its end, so a key appended directly after it, such as
// disc_sha256, becomes part of that table.
const char* const kTarget = "[[target]]\ngame_id = \"SLUS-00001\"\n";

// A TOML key may appear only once in a table, so top is merged into the list of base keys instead
// of being appended to them.
std::string manifest_text(const std::string& top, const std::string& tables) {
    std::vector<std::pair<std::string, std::string>> keys = {
        {"format_version", "9"}, {"id", "\"a.b\""}, {"version", "\"1.0.0\""}, {"name", "\"A\""}};
    std::istringstream in(top);
    std::string line;
    while (std::getline(in, line)) {
        // The line is cut at the first equals sign with a space on both sides; a line without one,
        // such as key=value, is skipped silently. A value may hold another such sign.
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 3);
        bool replaced = false;
        // Keys added by earlier lines are searched too, so the last line for a key wins. In
        // write_package the package's own id and version come first, and its top can still replace
        // them.
        for (auto& kv : keys)
            if (kv.first == key) kv.second = value, replaced = true;
        if (!replaced) keys.emplace_back(key, value);
    }
    std::string out;
    for (const auto& [k, v] : keys)
        if (v != "<drop>") out += k + " = " + v + "\n";
    // The tables go last because a key after a table header would belong to that table.
    return out + tables;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary);
    f << text;
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

void write_package(const std::filesystem::path& tree, const std::string& id, const std::string& version,
                   const std::string& top, const std::string& manifest_id, const std::string& manifest_version) {
    const std::string mid = manifest_id.empty() ? id : manifest_id;
    const std::string mver = manifest_version.empty() ? version : manifest_version;
    write_text(tree / id / version / "manifest.toml",
               manifest_text("id = \"" + mid + "\"\nversion = \"" + mver + "\"\n" + top, kTarget));
}

std::string feature(const std::string& id, const std::string& extra) {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"N\"\n" + extra;
}

std::string int_option(const std::string& feat, const std::string& id, const std::string& label, int def,
                       const std::string& extra) {
    return "[[option]]\nfeature = \"" + feat + "\"\nid = \"" + id + "\"\nlabel = \"" + label +
           "\"\ntype = \"integer\"\ndefault = " + std::to_string(def) + "\n" + extra;
}

std::string bool_option(const std::string& feat, const std::string& id, const std::string& extra) {
    return "[[option]]\nfeature = \"" + feat + "\"\nid = \"" + id + "\"\nlabel = \"L\"\ntype = \"boolean\"\n" + extra;
}

ManifestRead read_manifest_text(const std::string& text, const PackageFiles& files) {
    ScopedTempDir dir("mod-manifest");
    const std::filesystem::path path = dir.path() / "pkg" / "manifest.toml";
    write_text(path, text);
    for (const auto& [name, bytes] : files) write_text(dir.path() / "pkg" / name, bytes);
    ManifestRead r;
    r.root = path.parent_path();
    std::string error;
    r.ok = TanveliskV4::ModPackageManager::read_manifest(path, r.package, &error);
    const std::string prefix = path.string() + ": ";
    if (!r.ok) {
        EXPECT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
        // The min keeps substr from throwing when the error is shorter than the prefix; the
        // message is then empty.
        r.message = error.substr(std::min(prefix.size(), error.size()));
    }
    return r;
}

using namespace TanveliskV4;

ModPackage& catalog_add(ModPackageManager& m, const std::string& id, const std::string& version, bool package_style) {
    // The index creates the entry when it is new and finds it when it exists, so a second call
    // with package_style adds a second legacy feature.
    ModPackage& p = m.packages[id][version];
    p.id = id;
    p.version = version;
    if (package_style) {
        ModFeature legacy;
        legacy.id = "legacy";
        legacy.legacy_feature = true;
        p.features.push_back(legacy);
    }
    return p;
}

ModFeature& add_feature(ModPackage& p, const std::string& id, bool default_enabled, const std::string& name) {
    ModFeature f;
    f.id = id;
    f.name = name;
    f.default_enabled = default_enabled;
    p.features.push_back(f);
    // The reference names the element in the list, not the local f, so changes by the caller reach
    // the package.
    return p.features.back();
}

ModOption& add_bool_option(ModPackage& p, const std::string& feature, const std::string& id, const std::string& def) {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.type = MOD_OPTION_BOOLEAN;
    o.default_value = def;
    p.options.push_back(o);
    return p.options.back();
}

ModOption& add_int_option(ModPackage& p, const std::string& feature, const std::string& id, int def) {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = id;
    o.type = MOD_OPTION_INTEGER;
    // Defaults are held as text even for integers, and def is not checked against the 0 to 10 set
    // below.
    o.default_value = std::to_string(def);
    o.min = 0;
    o.max = 10;
    p.options.push_back(o);
    return p.options.back();
}

void add_requires(ModPackage& p, const std::string& feature, const std::string& other, const std::string& option,
                  const std::string& value) {
    ModConstraint c;
    c.feature = feature;
    c.kind = MOD_CONSTRAINT_REQUIRES_FEATURE;
    c.requires_feature = other;
    c.requires_option = option;
    c.requires_value = value;
    p.constraints.push_back(c);
}

ModRequirement& add_requirement(ModPackage& p, const std::string& feature, const std::string& package,
                                const std::string& other, const std::string& version) {
    ModRequirement r;
    r.feature = feature;
    r.package = package;
    r.requires_feature = other;
    r.version = version;
    p.requirements.push_back(r);
    return p.requirements.back();
}
