/*
 * Reads the [[resource]] and [[requirement]] sections and supplies the helpers that refuse unknown
 * keys and read conditions for the section readers. A reader returns at once when its section is
 * absent; otherwise it checks the format version, then builds one record at a time and appends it
 * once its checks have passed. The records are checked against the features, options, id and
 * preparer already stored in the package, so those must be filled in first. The first broken rule
 * stops the read, and records accepted earlier stay in the package.
 */
#include "mods/mod_manifest_sections.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "mods/mod_files.h"
#include "mods/mod_manifest.h"
#include "mods/mod_manifest_features.h"
#include "mods/mod_toml_read.h"

namespace TanveliskV4 {

void manifest_require_known_keys(const toml::value& table, std::initializer_list<const char*> allowed,
                                 const char* prefix) {
    // The keys are copied out because the table's own iteration order is not relied on. With the
    // stray keys "zeta" and "alpha", the message names "alpha".
    std::vector<std::string> keys;
    for (const auto& kv : table.as_table()) keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) {
        const bool known = std::any_of(allowed.begin(), allowed.end(),
                                       [&](const char* a) { return key == a; });
        if (!known) throw ModManifestError(prefix + key);
    }
}

void read_conditions(const toml::value& t, const std::vector<ModOption>& options, const std::string& feature,
                     ModConditionMap& conditions, const char* name) {
    const std::string n = name;
    const std::string when_option = toml_optional<std::string>(t, "when_option", "");
    const std::string when_value = toml_optional<std::string>(t, "when_value", "");
    // Both or neither: an empty string counts as absent, so a when_option with an empty when_value
    // is refused too.
    if (when_option.empty() != when_value.empty())
        throw ModManifestError(n + " condition requires both when_option and when_value");
    if (!when_option.empty()) conditions[when_option] = when_value;
    if (const toml::value* when = toml_key(t, "when")) {
        // std::map visits the keys in byte order; a value that is not text is a type error.
        for (const auto& [key, value] : toml::get<std::map<std::string, std::string>>(*when)) {
            // emplace leaves an existing entry alone and reports it. The same option with the same
            // value in both notations is accepted as a repeat; with two different values it is a
            // conflict.
            auto [it, added] = conditions.emplace(key, value);
            if (!added && it->second != value) throw ModManifestError(n + " has conflicting conditions for " + key);
        }
    }
    // Runs on the merged map, so conditions from either notation pass the same test. The option is
    // looked up under the feature given by the caller, and an option of another feature counts as
    // unknown.
    for (const auto& [key, value] : conditions) {
        const ModOption* o = find_option_record(options, feature, key);
        if (!o) throw ModManifestError(n + " references unknown option");
        if (!option_value_valid(*o, value)) throw ModManifestError(n + " condition has invalid option value");
    }
}

static bool one_of(const std::string& text, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return text == n; });
}

// Largest verified media file (512 MiB).
constexpr int64_t kMaxVerifiedMediaBytes = 536870912;

// Once any sign of verified media is present, both size and sha256 become required. A plain "file"
// may opt in by stating them; "folder" and "directory" are refused, since one digest here stands
// for one file.
static void read_verified_media(const toml::value& t, const ModPackage& p, ModResource& r) {
    manifest_require_format(p, 8, "verified media requires format_version 8");
    const int64_t size = toml_required<int64_t>(t, "size");
    r.sha256 = toml_required<std::string>(t, "sha256");
    // The size is still signed here, so zero and negative values are caught before the cast. The
    // limit itself is allowed: 536870912 passes, 536870913 does not.
    if (size < 1 || size > kMaxVerifiedMediaBytes || !is_lowercase_sha256(r.sha256) ||
        !one_of(r.format, {"psx-disc", "n64-rom", "file"}))
        manifest_fail("invalid verified media identity or format");
    r.size = static_cast<uint64_t>(size);
}

// Ids are unique within a feature, so two features may each have a resource of the same id. The
// pointer leads into the vector and is valid until the vector grows.
static const ModResource* find_resource(const std::vector<ModResource>& resources, const std::string& feature,
                                        const std::string& id) {
    for (const ModResource& r : resources)
        if (r.feature == feature && r.id == id) return &r;
    return nullptr;
}

void read_manifest_resources(const toml::value& root, ModPackage& p, bool feature_style) {
    const toml::array* resources = toml_table_array(root, "resource");
    if (!resources) return;
    manifest_require_format(p, 5, "resources require format_version 5");
    for (const toml::value& t : *resources) {
        ModResource r;
        r.feature = feature_style ? toml_required<std::string>(t, "feature") : "legacy";
        r.id = toml_required<std::string>(t, "id");
        r.label = toml_required<std::string>(t, "label");
        r.description = toml_lenient<std::string>(t, "description", "");
        r.file_patterns = toml_lenient<std::string>(t, "file_patterns", "");
        r.file_description = toml_lenient<std::string>(t, "file_description", "");
        r.format = toml_lenient<std::string>(t, "format", "file");
        r.required = toml_lenient<bool>(t, "required", false);
        // Disc and ROM formats take this path even without size or sha256, and then fail for the
        // missing keys. Other formats take it when either key is present.
        if (toml_key(t, "size") || toml_key(t, "sha256") || one_of(r.format, {"psx-disc", "n64-rom"}))
            read_verified_media(t, p, r);
        r.shared_source = toml_lenient<std::string>(t, "shared_source", "");
        r.input_only = toml_lenient<bool>(t, "input_only", false);
        r.hidden = toml_lenient<bool>(t, "hidden", false);
        r.default_path = toml_lenient<std::string>(t, "default", "");
        // A default is limited to plain resources: a digest, input_only, a shared source or a disc
        // or ROM format each rule it out. It has to follow read_verified_media, which fills in
        // r.sha256.
        if (!r.default_path.empty() &&
            (!is_safe_relative_path(r.default_path) || !r.sha256.empty() || r.input_only ||
             !r.shared_source.empty() || !one_of(r.format, {"file", "folder", "directory"})))
            manifest_fail("resource default must be a safe package-relative file or folder");
        const bool input = r.input_only;
        // Any one of these raises the needed format from 5 to 9; resources without them stay valid
        // at the lower version.
        if (input || r.hidden || !r.shared_source.empty())
            manifest_require_format(p, 9, "source bindings require format_version 9");
        // The dependency runs one way: shared_source needs input_only, but an input resource may
        // do without a shared_source.
        if (!r.shared_source.empty() && (!input || !mod_identifier_valid(r.shared_source)))
            manifest_fail("shared_source requires an input resource and valid id");
        // Depends on p.prepare having been read earlier; otherwise every input resource would be
        // refused.
        if (input && p.prepare.empty()) manifest_fail("source inputs require a trusted preparer");
        if (!find_feature_record(p.features, r.feature)) manifest_fail("resource references unknown feature");
        // The search covers the records appended so far, so of two equal ids the second one is
        // refused.
        if (!mod_identifier_valid(r.id) || find_resource(p.resources, r.feature, r.id))
            manifest_fail("invalid or duplicate resource id");
        if (r.label.empty()) manifest_fail("resource label is empty");
        if (!one_of(r.format, {"file", "folder", "directory", "psx-disc", "n64-rom"}))
            manifest_fail("unsupported resource format");
        // The record is moved, so r must not be used after this line.
        p.resources.push_back(std::move(r));
    }
}

void read_manifest_requirements(const toml::value& root, ModPackage& p, bool feature_style) {
    const toml::array* requirements = toml_table_array(root, "requirement");
    if (!requirements) return;
    if (!feature_style) manifest_fail("requirements require explicit [[feature]] ownership");
    manifest_require_format(p, 7, "requirements require format_version 7");
    for (const toml::value& t : *requirements) {
        // An unknown key is an error here, so a misspelt "version" cannot silently turn into the
        // default.
        manifest_require_known_keys(
            t, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
            "requirement has unknown field: ");
        ModRequirement r;
        r.feature = toml_required<std::string>(t, "feature");
        if (!find_feature_record(p.features, r.feature)) manifest_fail("requirement references unknown feature");
        r.package = toml_required<std::string>(t, "package");
        r.requires_feature = toml_required<std::string>(t, "requires_feature");
        // A missing version becomes "*", while an explicit empty string is kept and refused below.
        // The text is not parsed here.
        r.version = toml_lenient<std::string>(t, "version", "*");
        if (!mod_identifier_valid(r.package) || !mod_identifier_valid(r.requires_feature))
            manifest_fail("requirement references an invalid id");
        // Compared after the form check, so the message about the own package appears for
        // well-formed ids.
        if (r.package == p.id)
            manifest_fail("requirement names its own package; use a requires_feature [[constraint]] instead");
        if (r.version.empty()) manifest_fail("requirement version is empty");
        // The conditions refer to options of the feature that has the requirement, in this
        // package, not to options of the required package.
        read_conditions(t, p.options, r.feature, r.conditions, "requirement");
        p.requirements.push_back(std::move(r));
    }
}

}  // namespace TanveliskV4
