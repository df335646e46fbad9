// Resolving configured paths against a base directory.
#include "runtime/config/base_path.h"

#include <system_error>

namespace fs = std::filesystem;

fs::path resolve_against_base(const fs::path& base, const fs::path& value) {
    if (value.is_absolute()) return value;
    fs::path joined = base / value;
    if (!joined.is_absolute()) {
        std::error_code ec;
        fs::path abs = fs::absolute(joined, ec);
        if (!ec) joined = abs;
    }
    return joined;
}
