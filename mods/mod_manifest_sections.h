// The content sections of a manifest, read by read_manifest in this order after the options
// (resources) and after the constraints (the rest).
#pragma once
#include <toml.hpp>

#include "mods/mod_package.h"

namespace TanveliskV4 {

void read_manifest_resources(const toml::value& root, ModPackage& package, bool feature_style);
void read_manifest_requirements(const toml::value& root, ModPackage& package, bool feature_style);
void read_manifest_patches(const toml::value& root, ModPackage& package, bool feature_style);
void read_manifest_overlays(const toml::value& root, ModPackage& package, bool feature_style);
void read_manifest_plugins(const toml::value& root, ModPackage& package, bool feature_style);
void read_manifest_derived_discs(const toml::value& root, ModPackage& package, bool feature_style);

}  // namespace TanveliskV4
