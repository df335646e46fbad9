// The content sections of a manifest, read by read_manifest in this order after the options
// (resources) and after the constraints (the rest), and the helpers they share.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>
#include <toml.hpp>

#include "mods/mod_package.h"

namespace TanveliskV4 {

// [[resource]]: files and folders of the features (mods/mod_manifest_sections.cpp).
void read_manifest_resources(const toml::value& root, ModPackage& package, bool feature_style);
// [[requirement]]: features of other packages that a feature needs.
void read_manifest_requirements(const toml::value& root, ModPackage& package, bool feature_style);
// [[patch]]: guarded byte patches (mods/mod_manifest_patches.cpp).
void read_manifest_patches(const toml::value& root, ModPackage& package, bool feature_style);
// [[overlay]], [[plugin]], [[derived_disc]] (mods/mod_manifest_media.cpp). Overlay files are
// read and their SHA-256 proven before the manifest is accepted.
void read_manifest_overlays(const toml::value& root, ModPackage& package, bool feature_style);
void read_manifest_plugins(const toml::value& root, ModPackage& package, bool feature_style);
void read_manifest_derived_discs(const toml::value& root, ModPackage& package, bool feature_style);

// Reads "when_option"/"when_value" and the "when" table of a record into conditions: every
// key an option of `feature`, every value valid for it. `name` ("patch", "overlay", ...)
// starts every message.
void read_conditions(const toml::value& table, const std::vector<ModOption>& options, const std::string& feature,
                     ModConditionMap& conditions, const char* name);

// Refuses a key of the table outside `allowed` with prefix followed by the key; keys are
// visited in byte order so the key named is always the same. Throws toml::type_error when the
// value is not a table.
void manifest_require_known_keys(const toml::value& table, std::initializer_list<const char*> allowed,
                                 const char* prefix);

}  // namespace TanveliskV4
