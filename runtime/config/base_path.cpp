// Resolving configured paths against a base directory.
#include "runtime/config/base_path.h"

#include <system_error>

namespace fs = std::filesystem;

fs::path resolve_against_base(const fs::path& base, const fs::path& value) {
    if (value.is_absolute()) return value;
    fs::path joined = base / value;
    if (!joined.is_absolute()) {
        // With an error code, a failure to find the current directory does not throw; the joined
        // path is then returned still relative.
        std::error_code ec;
        fs::path abs = fs::absolute(joined, ec);
        if (!ec) joined = abs;
    }
    return joined;
}

fs::path find_file_case_insensitive(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!ec && fs::exists(st) && !fs::is_directory(st)) return path;
    const std::string want = path.filename().string();
    // Changes only A to Z, independent of locale; other bytes are compared as they are.
    auto lower = [](std::string s) {
        for (char& c : s) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return s;
    };
    const std::string want_lower = lower(want);
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // An unreadable folder sets ec, which ends the loop, and path is returned unchanged.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (lower(it->path().filename().string()) == want_lower) {
            // Keeps the folder as the caller spelled it: a/GAME.BIN with game.bin on disk gives
            // a/game.bin, and a bare name stays bare.
            return path.has_parent_path() ? path.parent_path() / it->path().filename() : it->path().filename();
        }
    }
    return path;
}
