// Client path checks for the files debug commands write.
#include "runtime/trace/client_path.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/fs.h"

namespace {

// Empty means no folder is recorded, and debug_client_path_resolve then refuses every request.
std::string base_dir;

// A component that climbs ("..") or a control byte anywhere refuses the path.
bool plain_relative(const std::string& path) {
    if (path.empty()) return false;
    if (path[0] == '/' || path[0] == '\\') return false;
    if (path.size() >= 2 && path[1] == ':') return false;   // drive prefix ("C:a")
    size_t start = 0;
    // Runs one step past the end so that the last component is checked too: in "a/.." the final
    // step compares the two characters from index 2. A name such as "a..b" passes, because only a
    // whole component counts.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size()) {
            const unsigned char c = static_cast<unsigned char>(path[i]);
            if (c < 0x20 || c == 0x7F) return false;
            if (c != '/' && c != '\\') continue;
        }
        if (path.compare(start, i - start, "..") == 0 && i - start == 2) return false;
        start = i + 1;
    }
    return true;
}

// Compares component by component, so /data/out2 is not taken to be inside /data/out as a plain
// text prefix test would have it.
bool inside(const std::filesystem::path& full, const std::filesystem::path& base) {
    auto b = base.begin();
    auto f = full.begin();
    for (; b != base.end(); ++b, ++f) {
        if (f == full.end() || *f != *b) return false;
    }
    return f != full.end();   // the folder itself is not a file path
}

}  // namespace

void debug_client_path_set_base_here() {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec) {
        base_dir.clear();
        return;
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(here, ec);
    // Resolved here because requests are resolved as well; the comparison in inside needs both in
    // the same form. If that fails, the unresolved directory is kept.
    base_dir = ec ? here.string() : resolved.string();
}

const std::string& debug_client_path_base() { return base_dir; }

bool debug_client_path_resolve(const std::string& requested, std::string* full_path) {
    // The text check runs first, before any file system access.
    if (base_dir.empty() || !plain_relative(requested)) return false;
    // Backslashes separate components on the client's side too.
    std::string normal = requested;
    for (char& c : normal) {
        if (c == '\\') c = '/';
    }
    std::error_code ec;
    const std::filesystem::path base(base_dir);
    // weakly_canonical follows every link in the part that exists, the file itself included.
    const std::filesystem::path full = std::filesystem::weakly_canonical(base / normal, ec);
    // Repeats the containment test on the resolved path, since a link inside the folder can lead
    // out of it without any "..".
    if (ec || !inside(full, base)) return false;
    *full_path = full.string();
    return true;
}

bool debug_dump_path_resolve(const char* requested, int count, std::string* full_path) {
    // The null test must precede strlen. 399 characters are accepted, 400 refused.
    return requested != nullptr && requested[0] != '\0' && count > 0 && std::strlen(requested) < 400 &&
           debug_client_path_resolve(requested, full_path);
}

bool debug_client_path_write(const std::string& requested, const void* data, size_t size,
                             std::string* error) {
    std::string full;
    if (!debug_client_path_resolve(requested, &full)) {
        *error = DEBUG_CLIENT_PATH_ERROR;
        return false;
    }
    std::string why;
    // Writes to the resolved path, not to the client's text.
    if (!fs_write_file_atomic(full, data, size, &why)) {
        *error = why.empty() ? "write failed" : why;
        return false;
    }
    return true;
}
