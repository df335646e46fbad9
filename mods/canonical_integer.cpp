#include "mods/canonical_integer.h"

#include <charconv>

namespace TanveliskV4 {

bool parse_canonical_integer(const std::string& text, int64_t& out) {
    int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    if (text.empty() || r.ec != std::errc() || r.ptr != end) return false;
    // Formatting back must give the same text: this refuses leading zeros and "-0".
    char buf[24];
    const auto w = std::to_chars(buf, buf + sizeof buf, v);
    if (std::string_view(buf, static_cast<size_t>(w.ptr - buf)) != text) return false;
    out = v;
    return true;
}

}  // namespace TanveliskV4
