/*
 * Builds packages, patches and plug-in records straight into a catalog in memory, so a resolution
 * test needs no manifest text, and resolves them under fixed game and executable names.
 */
#include "mod_plan_testlib.h"

#include "mods/mod_manifest_patches.h"
#include "mods_testlib.h"

using namespace TanveliskV4;

std::vector<uint8_t> hx(const std::string& text) {
    std::vector<uint8_t> bytes;
    // Emptying the result drops whatever was decoded before the bad digit, so a typo in a test
    // yields no bytes at all instead of a shortened guard or replacement.
    if (!hex_decode(text, bytes)) bytes.clear();
    return bytes;
}

ModPackage& plan_package(ModPackageManager& m, const std::string& id, const std::string& feature,
                         const std::string& version) {
    ModPackage& p = catalog_add(m, id, version);
    add_feature(p, feature, true);
    p.targets.push_back({"*", "", ""});
    return p;
}

ModPatch& add_literal_patch(ModPackage& p, const std::string& feature, uint32_t target, int64_t address,
                            const std::string& expected, const std::string& replace) {
    ModPatch patch;
    patch.feature = feature;
    patch.target = target;
    patch.address = address;
    patch.expected = hx(expected);
    patch.replace = hx(replace);
    p.patches.push_back(patch);
    // Refers to the stored element, not the local copy, so a caller can set further fields. Finish
    // with it before adding another patch, since growth may move the elements.
    return p.patches.back();
}

ModPlugin& add_plugin_record(ModPackage& p, const std::string& feature, const std::string& id) {
    ModPlugin g;
    g.feature = feature;
    g.id = id;
    p.plugins.push_back(g);
    return p.plugins.back();
}

ModResolution resolve_for(const ModPackageManager& m, const std::string& disc, bool skip_prepared) {
    return m.resolve("GAME", "EXE", disc, skip_prepared);
}

std::string joined_errors(const ModResolution& r) {
    std::string text;
    for (const std::string& e : r.errors) text += e + "\n";
    return text;
}
