/*
 * Turns a manifest file into a ModPackage, or into one error text. read_manifest parses the TOML
 * and hands the root table to read_package, which fills the package from the top-level keys and
 * then runs the section readers in a fixed order. A broken rule leaves the helpers as an exception
 * that read_manifest catches, so they return no status. The package under construction is the
 * shared state: later readers look up what earlier ones stored in it.
 */
#include "mods/mod_manifest.h"
#include "runtime/config/toml_file.h"

#include <cstring>
#include <system_error>

#include "mods/mod_catalog.h"
#include "mods/mod_manifest_features.h"
#include "mods/mod_manifest_sections.h"
#include "mods/mod_toml_read.h"
#include "mods/mod_version.h"

namespace fs = std::filesystem;

namespace TanveliskV4 {

// With no separator accepted and no dot at either end, a valid id is a single path component and
// cannot be "." or "..". Dots inside are fine: "a.b" passes, ".a" and "a." fail.
bool mod_identifier_valid(const std::string& text) {
    if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool url_has_http_scheme(const std::string& text) {
    // On a text shorter than the prefix, compare uses the characters there are and reports a
    // difference, so no length test is needed.
    return text.compare(0, 8, "https://") == 0 || text.compare(0, 7, "http://") == 0;
}

void manifest_fail(const char* message) { throw ModManifestError(message); }

// Relies on package.format_version, which read_package must store before it calls a section
// reader.
void manifest_require_format(const ModPackage& package, uint32_t from, const char* message) {
    if (package.format_version < from) manifest_fail(message);
}

bool mod_channel_parse(const std::string& text, uint32_t& out) {
    // The index in this array is the channel number handed out, so the order of the names must
    // match the MOD_CHANNEL values.
    static const char* const names[] = {"stable", "experimental", "developer"};
    for (uint32_t i = 0; i < 3; ++i) {
        if (text == names[i]) {
            out = i;
            return true;
        }
    }
    return false;
}

const char* mod_channel_name(uint32_t channel) {
    return channel == MOD_CHANNEL_EXPERIMENTAL ? "experimental"
         : channel == MOD_CHANNEL_DEVELOPER    ? "developer"
                                               : "stable";
}

// The version becomes the name of the package's folder under installed/<id>/, which
// installation renames into and removal deletes recursively, so it must stay one name.
static bool version_is_folder_name(const std::string& version) {
    // The explicit length 3 keeps the NUL in the search set; without it the set would end after
    // the backslash.
    return version.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Names must be unique within a package, while two links may share a URL. A link is appended only
// after its checks, so it is never compared with itself.
static void read_author_links(const toml::value& root, ModPackage& p) {
    const toml::array* links = toml_table_array(root, "author_link");
    if (!links) return;
    for (const toml::value& t : *links) {
        ModAuthorLink link;
        link.name = toml_required<std::string>(t, "name");
        link.url = toml_required<std::string>(t, "url");
        bool repeated = false;
        for (const ModAuthorLink& earlier : p.author_links) repeated |= earlier.name == link.name;
        if (link.name.empty() || repeated) manifest_fail("empty or duplicate author link name");
        if (!url_has_http_scheme(link.url)) manifest_fail("author link URL must use http or https");
        p.author_links.push_back(std::move(link));
    }
}

static void read_targets(const toml::value& root, ModPackage& p) {
    if (const toml::array* targets = toml_table_array(root, "target")) {
        for (const toml::value& t : *targets) {
            ModTarget target;
            target.game_id = toml_required<std::string>(t, "game_id");
            target.exe_sha256 = toml_optional<std::string>(t, "exe_sha256", "");
            target.disc_sha256 = toml_optional<std::string>(t, "disc_sha256", "");
            if (target.game_id.empty()) manifest_fail("target game_id is empty");
            p.targets.push_back(std::move(target));
        }
    }
    // Tests the result rather than the key, so an absent list and an empty one fail alike.
    if (p.targets.empty()) manifest_fail("package has no [[target]] entries");
}

static void read_dependencies(const toml::value& root, ModPackage& p) {
    if (const toml::array* deps = toml_table_array(root, "dependency")) {
        for (const toml::value& t : *deps) {
            ModDependency dep;
            dep.id = toml_required<std::string>(t, "id");
            // The requirement is stored as text and not parsed here; "*" stands in when the key is
            // absent.
            dep.version = toml_optional<std::string>(t, "version", "*");
            if (!mod_identifier_valid(dep.id)) manifest_fail("invalid dependency id");
            p.dependencies.push_back(std::move(dep));
        }
    }
    if (const toml::value* conflicts = toml_key(root, "conflicts")) {
        // toml::get throws when the value is not an array of strings, and read_manifest reports
        // that like a broken rule.
        p.conflicts = toml::get<std::vector<std::string>>(*conflicts);
        for (const std::string& id : p.conflicts)
            if (!mod_identifier_valid(id)) manifest_fail("invalid conflict id");
    }
}

// Steps after the parse; throws at the first broken rule.
static void read_package(const fs::path& path, const toml::value& root, ModPackage& p) {
    // Read first but range-checked further down, so a missing id, version or name is reported
    // ahead of an unsupported format_version.
    const int64_t format_version = toml_required<int64_t>(root, "format_version");
    p.id = toml_required<std::string>(root, "id");
    p.version = toml_required<std::string>(root, "version");
    p.name = toml_required<std::string>(root, "name");
    p.author = toml_optional<std::string>(root, "author", "");
    read_author_links(root, p);

    p.description = toml_optional<std::string>(root, "description", "");
    p.license = toml_optional<std::string>(root, "license", "");
    p.source_name = toml_optional<std::string>(root, "source_name", "");
    p.source_url = toml_optional<std::string>(root, "source_url", "");
    if (!p.source_url.empty()) {
        if (!url_has_http_scheme(p.source_url)) manifest_fail("source URL must use http or https");
        // A link without a name gets a text to show; a name without a URL is kept as read.
        if (p.source_name.empty()) p.source_name = "Project page";
    }
    p.resolver = toml_optional<std::string>(root, "resolver", "declarative");
    p.save_compatibility = toml_optional<std::string>(root, "save_compatibility", "shared");
    if (toml_key(root, "channel")) {
        if (!mod_channel_parse(toml_required<std::string>(root, "channel"), p.channel))
            manifest_fail("channel must be stable, experimental or developer");
    }
    p.root = path.parent_path();

    // Checked while still 64 bits wide: narrowing first would turn 4294967297 into 1 and let it
    // pass.
    if (format_version < 1 || format_version > 9) manifest_fail("unsupported format_version");
    p.format_version = static_cast<uint32_t>(format_version);
    if (!mod_identifier_valid(p.id)) manifest_fail("invalid package id");
    if (!parse_semantic_version(p.version).valid || !version_is_folder_name(p.version))
        manifest_fail("invalid semantic version");
    if (p.name.empty()) manifest_fail("package name is empty");
    if (p.resolver != "declarative" && p.resolver.compare(0, 8, "builtin:") != 0)
        manifest_fail("resolver must be declarative or builtin:<id>");
    if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
        manifest_fail("save_compatibility must be shared or isolated");
    p.prepare = toml_lenient<std::string>(root, "prepare", "");
    // An absent or empty prepare skips both tests, so manifests below format 9 load as long as
    // they do not use it.
    if (!p.prepare.empty() && (p.format_version < 9 || !mod_identifier_valid(p.prepare)))
        manifest_fail("media preparation requires format_version 9 and a valid provider id");

    read_targets(root, p);
    read_dependencies(root, p);

    // Whether the package names its features decides who owns options, resources and patches.
    const bool feature_style = toml_key(root, "feature") != nullptr;
    // Features come first, options second and constraints after both, because options look up
    // their feature and constraints look up features and options.
    read_manifest_features(root, p, feature_style);
    read_manifest_options(root, p, feature_style);
    read_manifest_resources(root, p, feature_style);
    read_manifest_constraints(root, p);
    read_manifest_requirements(root, p, feature_style);
    read_manifest_patches(root, p, feature_style);
    read_manifest_overlays(root, p, feature_style);
    read_manifest_plugins(root, p, feature_style);
    read_manifest_derived_discs(root, p, feature_style);
}

// When parsing fails the package is left as it was, but a rule broken later leaves it partly
// filled, so callers may use it only after true.
bool ModPackageManager::read_manifest(const fs::path& path, ModPackage& package, std::string* error) {
    try {
        // The checked reader refuses a folder, a FIFO and text that is not UTF-8.
        const toml::value root = toml_parse_file(path.string());
        package = ModPackage{};
        // The readers append to the package's lists, so it must start out fresh: a reused one
        // would keep old entries and see its own ids as duplicates.
        read_package(path, root, package);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = path.string() + ": " + e.what();
        return false;
    }
}

}  // namespace TanveliskV4
