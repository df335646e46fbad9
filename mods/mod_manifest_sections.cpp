#include "mods/mod_manifest_sections.h"

namespace TanveliskV4 {

// Not built yet: [[resource]] is not read; a package has no resources.
void read_manifest_resources(const toml::value&, ModPackage&, bool) {}
// Not built yet: [[requirement]] is not read; a package has no requirements.
void read_manifest_requirements(const toml::value&, ModPackage&, bool) {}
// Not built yet: [[patch]] is not read; a package has no patches.
void read_manifest_patches(const toml::value&, ModPackage&, bool) {}
// Not built yet: [[overlay]] is not read; a package has no overlays.
void read_manifest_overlays(const toml::value&, ModPackage&, bool) {}
// Not built yet: [[plugin]] is not read; a package has no plugins.
void read_manifest_plugins(const toml::value&, ModPackage&, bool) {}
// Not built yet: [[derived_disc]] is not read; a package has no derived discs.
void read_manifest_derived_discs(const toml::value&, ModPackage&, bool) {}

}  // namespace TanveliskV4
