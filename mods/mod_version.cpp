/*
 * Parses version texts, orders them and tests them against requirement texts. Ordering and the
 * caret test both rest on the parser's valid flag. Malformed text raises no error: it leaves valid
 * false, and comparison then falls back to plain text order.
 */
#include "mods/mod_version.h"

#include <charconv>
#include <string_view>

namespace TanveliskV4 {

// One number of the core: non-empty, ASCII digits only, within the signed 64-bit range.
static bool read_number(std::string_view part, uint64_t& out) {
    if (part.empty()) return false;
    for (char c : part)
        if (c < '0' || c > '9') return false;
    int64_t v = 0;
    // The digit check above matters here, since from_chars would accept a leading minus. The
    // signed type caps a number at 9223372036854775807.
    const auto r = std::from_chars(part.data(), part.data() + part.size(), v);
    if (r.ec != std::errc() || r.ptr != part.data() + part.size()) return false;
    out = static_cast<uint64_t>(v);
    return true;
}

SemanticVersion parse_semantic_version(const std::string& text) {
    SemanticVersion v;
    std::string_view core = text;
    // The prerelease is cut off first so that its dots are not taken for number separators:
    // "1.2.3-rc.1" splits into "1.2.3" and "rc.1".
    const size_t dash = core.find('-');
    if (dash != std::string_view::npos) {
        v.prerelease = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
    }
    const size_t dot1 = core.find('.');
    if (dot1 == std::string_view::npos || !read_number(core.substr(0, dot1), v.major)) return v;
    const size_t dot2 = core.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || !read_number(core.substr(dot1 + 1, dot2 - dot1 - 1), v.minor))
        return v;
    std::string_view rest = core.substr(dot2 + 1);
    const size_t dot3 = rest.find('.');
    if (dot3 != std::string_view::npos) {
        if (dot3 + 1 != rest.size()) return v;   // a fourth number
        rest = rest.substr(0, dot3);
    }
    if (!read_number(rest, v.patch)) return v;
    v.valid = true;
    return v;
}

static int sign_of(int c) { return (c > 0) - (c < 0); }

int mod_version_compare(const std::string& a, const std::string& b) {
    const SemanticVersion va = parse_semantic_version(a);
    const SemanticVersion vb = parse_semantic_version(b);
    if (!va.valid || !vb.valid) return sign_of(a.compare(b));   // char_traits<char>: unsigned bytes
    if (va.major != vb.major) return va.major < vb.major ? -1 : 1;
    if (va.minor != vb.minor) return va.minor < vb.minor ? -1 : 1;
    if (va.patch != vb.patch) return va.patch < vb.patch ? -1 : 1;
    if (va.prerelease.empty() != vb.prerelease.empty()) return va.prerelease.empty() ? 1 : -1;
    // Text order, not numeric: "rc.10" sorts below "rc.9".
    return sign_of(va.prerelease.compare(vb.prerelease));
}

bool mod_version_satisfies(const std::string& v, const std::string& q) {
    if (q.empty() || q == "*") return true;
    auto operand = [&](size_t n) { return q.substr(n); };
    // The two-character operators must be tested before the single ones, or ">=1.0.0" would be
    // read as ">" with the operand "=1.0.0".
    if (q.compare(0, 2, ">=") == 0) return mod_version_compare(v, operand(2)) >= 0;
    if (q.compare(0, 2, "<=") == 0) return mod_version_compare(v, operand(2)) <= 0;
    if (q[0] == '>') return mod_version_compare(v, operand(1)) > 0;
    if (q[0] == '<') return mod_version_compare(v, operand(1)) < 0;
    if (q[0] == '^') {
        // The caret holds the major number only, major 0 included.
        const SemanticVersion have = parse_semantic_version(v);
        const SemanticVersion want = parse_semantic_version(operand(1));
        // "^1.2.0" accepts 1.9.0 but refuses 2.0.0, and also 1.2.0-rc, which ranks below 1.2.0.
        return have.valid && want.valid && have.major == want.major && mod_version_compare(v, operand(1)) >= 0;
    }
    return v == q;
}

}  // namespace TanveliskV4
