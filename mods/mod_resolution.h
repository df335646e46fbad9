// The mod plan of one launch, as ModPackageManager::resolve builds it from the catalog and the
// player's selection: the active packages in dependency order, the byte patches, disc overlays,
// derived discs, trusted plug-ins and resources, and the fingerprint that names the whole plan.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/donor_media.h"
#include "mods/mod_catalog.h"
#include "mods/mod_issue.h"
#include "mods/mod_package.h"
#include "mods/mod_requirements.h"
#include "mods/mod_selection.h"

namespace TanveliskV4 {

// One run of a sparse write: bytes written at offset from the write's address.
struct ModPlanSparseWrite {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;   // non-empty

    bool operator==(const ModPlanSparseWrite&) const = default;
};

// One byte patch of the plan. A whole write guards `expected` and writes `replacement` over
// it; a sparse write guards `expected` and writes only its runs.
struct ModPlanPatch {
    uint32_t target = MOD_TARGET_MAIN_EXE;   // ModPatchTarget
    uint64_t address = 0;                     // guest address, or byte offset in the disc image
    std::vector<uint8_t> expected;            // the guard; never empty in a valid write
    std::vector<uint8_t> replacement;         // whole write: same length as expected; sparse: empty
    std::vector<ModPlanSparseWrite> sparse;   // sparse write: ascending, disjoint, inside the guard
    std::string package_id;
    std::string feature_id;
};

// A package file laid over a range of the disc image, with the bytes read during resolution.
struct ModPlanOverlay {
    uint32_t target = MOD_TARGET_DISC_RAW;   // disc_raw or disc_user
    uint64_t offset = 0;
    std::vector<uint8_t> payload;
    std::string sha256;            // of the payload
    std::string expected_sha256;   // of the disc bytes under it, or empty
    std::string package_id;
    std::string feature_id;
};

// A disc image built from the player's disc by a delta the package ships.
struct ModPlanDerivedDisc {
    std::string kind;
    std::filesystem::path patch;
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string package_id;
};

struct ModPlanPlugin {
    std::string plugin_id;
    std::string package_id;
    std::string feature_id;
    uint8_t netplay_local_view = 0;
    uint8_t netplay_input = 0;
    uint8_t netplay_host_output = 0;
};

// A file or folder the player selected for a feature; verified donor media carry their bytes.
struct ModPlanResource {
    std::string package_id;
    std::string feature_id;
    std::string resource_id;
    std::filesystem::path path;
    std::string format;
    std::string sha256;
    DonorMedia media;   // empty unless the resource declares a digest
};

// Package id -> the picked package, for the enabled packages.
using ModEnabledMap = std::map<std::string, const ModPackage*>;

// What a built-in resolver sees besides its own package and selection.
struct ModResolveContext {
    const ModEnabledMap& enabled_packages;
    const ModSelectionMap& selection;   // the effective selection of every package
};

struct ModResolution {
    bool ok = false;                           // errors is empty; only then is the plan filled
    std::string fingerprint;                   // SHA-256 of the plan text; empty unless ok
    std::vector<const ModPackage*> packages;   // dependency order; point into the catalog
    std::vector<ModPlanPatch> patches;
    std::vector<ModPlanOverlay> overlays;
    std::vector<ModPlanDerivedDisc> derived_discs;
    std::vector<ModPlanPlugin> plugins;
    std::vector<ModPlanResource> resources;
    std::vector<ModIssue> issues;              // kept whether or not ok
    std::vector<ModAutoEnabled> auto_enabled;  // kept whether or not ok
    ModSelectionMap selection;                 // the effective selection; filled only when ok
    std::vector<std::string> errors;           // every problem, in the order found
};

}  // namespace TanveliskV4
