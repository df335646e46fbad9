// Version texts of mod packages: the grammar MAJOR.MINOR.PATCH[-prerelease] and their order.
#pragma once
#include <cstdint>
#include <string>

namespace TanveliskV4 {

struct SemanticVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string prerelease;   // everything after the first '-', unchanged; may be empty
    bool valid = false;
};

// Three dot-separated numbers of ASCII digits (leading zeros allowed, each within the signed
// 64-bit range), then optionally '-' and a free prerelease text. One '.' right after the third
// number is accepted and ignored ("1.2.3." reads as 1.2.3); a further number is not.
SemanticVersion parse_semantic_version(const std::string& text);

// Negative when a < b, 0 when equal, positive when a > b. Two parsed versions compare by
// number, then a version without prerelease above one with, then the prerelease texts byte
// by byte. When either text does not parse, the whole texts compare byte by byte.
int mod_version_compare(const std::string& a, const std::string& b);

// True when the version meets the requirement text: empty or "*" always; ">=", "<=", ">", "<"
// compare with the rest of the text taken unchanged (no spaces trimmed); "^" needs both to
// parse, the same major and a version not below; any other text must equal the version.
bool mod_version_satisfies(const std::string& version, const std::string& requirement);

}  // namespace TanveliskV4
