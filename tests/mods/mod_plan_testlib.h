// In-memory packages for the resolution tests: feature-style packages that target every game,
// and the records they contribute to a plan.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_catalog.h"
#include "mods/mod_package.h"
#include "mods/mod_resolution.h"

// Bytes from hex text ("3c028001"); empty on bad text.
std::vector<uint8_t> hx(const std::string& text);

// Package id at version with one feature, on by default, and a target of game "*".
TanveliskV4::ModPackage& plan_package(TanveliskV4::ModPackageManager& m, const std::string& id,
                                      const std::string& feature = "f", const std::string& version = "1.0.0");
// A whole (literal) patch of the feature.
TanveliskV4::ModPatch& add_literal_patch(TanveliskV4::ModPackage& p, const std::string& feature, uint32_t target,
                                         int64_t address, const std::string& expected, const std::string& replace);
// A plug-in record of the feature.
TanveliskV4::ModPlugin& add_plugin_record(TanveliskV4::ModPackage& p, const std::string& feature, const std::string& id);

// resolve for game "GAME", executable "EXE" and the given disc identity.
TanveliskV4::ModResolution resolve_for(const TanveliskV4::ModPackageManager& m, const std::string& disc = "",
                                       bool skip_prepared = false);
// The errors as one text, one per line, for failure messages.
std::string joined_errors(const TanveliskV4::ModResolution& r);
