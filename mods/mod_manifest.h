// Reading manifest.toml: the shared grammar of ids and web links, and the frame that every
// section reader of the manifest works in. The reader itself is ModPackageManager::read_manifest
// (mods/mod_catalog.h); it validates a manifest completely and reports the first rule broken.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

#include "mods/mod_package.h"

namespace TanveliskV4 {

// 1 to 96 bytes of a-z, 0-9, '-', '.', '_', neither first nor last byte '.'. Package, feature,
// option, resource, plugin, source and provider ids all follow it.
bool mod_identifier_valid(const std::string& text);

// True when the text begins with "https://" or "http://" (case-sensitive).
bool url_has_http_scheme(const std::string& text);

// A broken manifest rule. The reader catches it (with toml11's own errors) and reports
// "<manifest path>: <message>".
struct ModManifestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
[[noreturn]] void manifest_fail(const char* message);
// Refuses a construct that a manifest may use only from format_version `from` on.
void manifest_require_format(const ModPackage& package, uint32_t from, const char* message);

// "stable" 0, "experimental" 1, "developer" 2 (exact); anything else: false, out untouched.
bool mod_channel_parse(const std::string& text, uint32_t& out);
// 1 "experimental", 2 "developer", any other value "stable".
const char* mod_channel_name(uint32_t channel);

}  // namespace TanveliskV4
