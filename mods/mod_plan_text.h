// The plan text of a successful resolution, one line per decision (disc identity, packages
// with their feature states and option values, patch writes, overlays, derived discs,
// plug-ins, resources), and its SHA-256, the fingerprint that names the plan.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mods/mod_resolution.h"

namespace TanveliskV4 {

// Two lowercase hex digits per byte, no separators.
std::string hex_encode(const std::vector<uint8_t>& bytes);
// A number in lowercase hex without "0x" or leading zeros ("0" for zero).
std::string plan_hex_number(uint64_t value);
// "main_exe" (0), "disc_raw" (1), "disc_user" (any other target).
const char* plan_target_name(uint32_t target);

// The text of the finished plan; effective is the selection it was built from.
std::string mod_plan_text(const ModResolution& result, const std::string& disc_sha256,
                          const ModSelectionMap& effective);
// The fingerprint of a plan text: its SHA-256 as 64 lowercase hex digits.
std::string mod_plan_fingerprint(const std::string& text);

}  // namespace TanveliskV4
