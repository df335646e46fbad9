// Integer texts as the mod selection stores them: base-10, signed 64-bit, in the one form
// that formatting the number gives back ("42", "-7"; never "+7", "007", "-0" or blanks).
#pragma once
#include <cstdint>
#include <string>

namespace TanveliskV4 {

// True and the value in out when the text is such a canonical integer; never throws.
bool parse_canonical_integer(const std::string& text, int64_t& out);

}  // namespace TanveliskV4
