// [[overlay]], [[plugin]] and [[derived_disc]] of a manifest.
#include <system_error>

#include "mods/mod_files.h"
#include "mods/mod_manifest.h"
#include "mods/mod_manifest_features.h"
#include "mods/mod_manifest_sections.h"
#include "mods/mod_toml_read.h"

namespace fs = std::filesystem;

namespace TanveliskV4 {

// Reads an overlay file and proves its digest. The file must really lie inside the package:
// a link in the package that leads elsewhere would let a manifest read any file of the host.
static void verify_overlay_file(const ModPackage& p, ModOverlay& o) {
    // The path is judged before the file is opened, so a refused overlay costs no read.
    const ModPathPlace place = mod_path_place(p.root, o.file);
    if (place == ModPathPlace::outside) manifest_fail("overlay file path is unsafe");
    std::vector<uint8_t> bytes;
    std::string error;
    // A place that could not be determined is reported as an open failure that names the file, not
    // as an unsafe path. Nothing has been read at this point either.
    if (place == ModPathPlace::unknown) throw ModManifestError("cannot open " + o.file.string());
    if (!read_file_bytes(o.file, bytes, &error)) throw ModManifestError(error);
    // Refused before hashing, so a manifest that states the digest of zero bytes does not get
    // through either.
    if (bytes.empty()) manifest_fail("overlay payload is empty");
    if (sha256_hex(bytes) != o.sha256) manifest_fail("overlay payload checksum failed");
    // The size is taken from the bytes that were hashed, so size and sha256 describe the same
    // content.
    o.size = bytes.size();
}

// Ties an overlay to the state of a feature in a named package. Both ids are checked for form;
// whether such a package or feature exists is not looked up here.
static void read_when_feature(const toml::value& v, const ModPackage& p, ModOverlay& o) {
    manifest_require_format(p, 4, "overlay when_feature requires format_version 4");
    manifest_require_known_keys(v, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
    o.when_feature_set = true;
    o.package = toml_required<std::string>(v, "package");
    o.when_feature = toml_required<std::string>(v, "feature");
    o.enabled = toml_required<bool>(v, "enabled");
    if (!mod_identifier_valid(o.package) || !mod_identifier_valid(o.when_feature))
        manifest_fail("overlay when_feature references an invalid id");
}

// Needs p.features, p.options and p.targets filled before the call, because the records are
// checked against all three.
void read_manifest_overlays(const toml::value& root, ModPackage& p, bool feature_style) {
    const toml::array* overlays = toml_table_array(root, "overlay");
    if (!overlays) return;
    if (!feature_style) manifest_fail("disc overlays require explicit [[feature]] ownership");
    int64_t index = 0;
    for (const toml::value& t : *overlays) {
        ModOverlay o;
        o.feature = toml_required<std::string>(t, "feature");
        if (!find_feature_record(p.features, o.feature)) manifest_fail("overlay references unknown feature");
        const std::string target = toml_required<std::string>(t, "target");
        if (target == "disc_raw") o.target = MOD_TARGET_DISC_RAW;
        else if (target == "disc_user") o.target = MOD_TARGET_DISC_USER;
        else manifest_fail("overlay target must be disc_raw or disc_user");
        // TOML integers are signed, so the sign is tested before the cast. Cast directly, -1 would
        // become 18446744073709551615.
        const int64_t offset = toml_required<int64_t>(t, "offset");
        if (offset < 0) manifest_fail("overlay offset is negative");
        o.offset = static_cast<uint64_t>(offset);
        const std::string file = toml_required<std::string>(t, "file");
        // This judges the text of the path alone, before it is joined to the package root. Where
        // the joined path really leads is judged later by verify_overlay_file.
        if (!is_safe_relative_path(file)) manifest_fail("overlay file path is unsafe");
        o.file = mod_package_path(p.root, file);
        o.sha256 = toml_required<std::string>(t, "sha256");
        // An empty string stands for "not given"; the form check below then applies to sha256
        // alone.
        o.expected_sha256 = toml_optional<std::string>(t, "expected_sha256", "");
        if (!is_lowercase_sha256(o.sha256) || (!o.expected_sha256.empty() && !is_lowercase_sha256(o.expected_sha256)))
            manifest_fail("overlay hashes must be lowercase SHA-256");
        verify_overlay_file(p, o);
        // Without an explicit order the position in the array counts: the third overlay gets 2.
        // The index advances for records with an explicit order too, so they do not shift the
        // defaults of later ones.
        o.order = toml_lenient<int64_t>(t, "order", index);
        read_conditions(t, p.options, o.feature, o.conditions, "overlay");
        if (const toml::value* when_feature = toml_key(t, "when_feature")) read_when_feature(*when_feature, p, o);
        // Appended after the last check, so a record that fails does not enter the list; records
        // accepted before it stay there.
        p.overlays.push_back(std::move(o));
        ++index;
    }
    // Runs after the loop because a single overlay is enough to place the demand on all targets.
    // An empty overlay array places none.
    if (p.overlays.empty()) return;
    for (const ModTarget& target : p.targets)
        if (!is_lowercase_sha256(target.disc_sha256))
            manifest_fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

// Follows the same pattern as the overlays, with no file to verify. Ownership is tested before the
// format version, so a manifest that fails both is told about ownership.
void read_manifest_plugins(const toml::value& root, ModPackage& p, bool feature_style) {
    const toml::array* plugins = toml_table_array(root, "plugin");
    if (!plugins) return;
    if (!feature_style) manifest_fail("plugins require explicit [[feature]] ownership");
    manifest_require_format(p, 5, "plugins require format_version 5");
    int64_t index = 0;
    for (const toml::value& t : *plugins) {
        ModPlugin plugin;
        plugin.feature = toml_required<std::string>(t, "feature");
        if (!find_feature_record(p.features, plugin.feature)) manifest_fail("plugin references unknown feature");
        // The id only names code compiled into the program; nothing in a package is run.
        plugin.id = toml_required<std::string>(t, "id");
        if (!mod_identifier_valid(plugin.id)) manifest_fail("invalid plugin id");
        plugin.order = toml_lenient<int64_t>(t, "order", index);
        // One word selects at most one of the three flags. A missing or empty netplay leaves them
        // as ModPlugin sets them.
        const std::string netplay = toml_lenient<std::string>(t, "netplay", "");
        if (netplay == "local_view") plugin.netplay_local_view = true;
        else if (netplay == "input") plugin.netplay_input = true;
        else if (netplay == "host_output") plugin.netplay_host_output = true;
        else if (!netplay.empty())
            manifest_fail("plugin netplay must be \"local_view\", \"input\" or \"host_output\"");
        read_conditions(t, p.options, plugin.feature, plugin.conditions, "plugin");
        p.plugins.push_back(std::move(plugin));
        ++index;
    }
}

// The style rule is the reverse of that for overlays and plugins: feature-style manifests are
// refused. Records therefore carry no feature key, and their conditions are looked up under the
// fixed name "legacy".
void read_manifest_derived_discs(const toml::value& root, ModPackage& p, bool feature_style) {
    const toml::array* discs = toml_table_array(root, "derived_disc");
    if (!discs) return;
    if (feature_style)
        manifest_fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const toml::value& t : *discs) {
        ModDerivedDisc d;
        d.kind = toml_lenient<std::string>(t, "kind", "vcdiff");
        const std::string patch = toml_required<std::string>(t, "patch");
        d.patch_sha256 = toml_required<std::string>(t, "patch_sha256");
        d.output_size = toml_required<int64_t>(t, "output_size");
        d.output_sha256 = toml_required<std::string>(t, "output_sha256");
        // The default passes this test, so kind may be left out of the record.
        if (d.kind != "vcdiff") manifest_fail("derived_disc kind must be vcdiff");
        if (!is_safe_relative_path(patch)) manifest_fail("derived_disc patch path is unsafe");
        // The form of both digests is checked here; the patch file itself is not read or hashed in
        // this function.
        if (!is_lowercase_sha256(d.patch_sha256) || !is_lowercase_sha256(d.output_sha256))
            manifest_fail("derived_disc hashes must be lowercase SHA-256");
        if (d.output_size < 1) manifest_fail("derived_disc output_size must be positive");
        read_conditions(t, p.options, "legacy", d.conditions, "derived_disc");
        // The first entry of the map is copied into the single pair. With several conditions the
        // pair holds just one of them, and conditions remains the complete set.
        if (!d.conditions.empty()) {
            d.when_option = d.conditions.begin()->first;
            d.when_value = d.conditions.begin()->second;
        }
        d.patch = mod_package_path(p.root, patch);
        // Throws the library's error for a failure other than a missing file.
        if (!fs::is_regular_file(fs::status(d.patch)))
            throw ModManifestError("derived_disc patch asset is missing: " + patch);
        // fs::status follows links, so a link to a regular file elsewhere passes the test above
        // and is stopped here. An undetermined place is refused as well.
        if (mod_path_place(p.root, d.patch) != ModPathPlace::inside) manifest_fail("derived_disc patch path is unsafe");
        p.derived_discs.push_back(std::move(d));
    }
}

}  // namespace TanveliskV4
