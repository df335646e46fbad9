/*
 * Checks relative path text, joins it to a root, tests where a path really lies, and reads and
 * hashes whole files. The text check never touches the disk and so cannot see symbolic links;
 * mod_path_place resolves them, which needs both paths to exist.
 */
#include "mods/mod_files.h"

#include <cstdio>
#include <system_error>

#include "platform/fs.h"
#include "runtime/cdrom/hash.h"

namespace fs = std::filesystem;

namespace TanveliskV4 {

static bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_safe_relative_path(const std::string& text) {
    const size_t n = text.size();
    if (n == 0 || n > 512) return false;
    // A C path ends at a NUL, so the file opened would not be the one the text names.
    if (text.find('\0') != std::string::npos) return false;
    if (is_separator(text[0])) return false;
    const bool letter = (text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z');
    if (n > 1 && letter && text[1] == ':') return false;
    size_t i = 0;
    // Each pass takes one element: "a//b" passes as a and b, "a/../b" stops at the "..", and
    // "a/b/" fails on its trailing separator.
    for (;;) {
        size_t j = i;
        while (j < n && !is_separator(text[j])) ++j;
        const std::string element = text.substr(i, j - i);
        if (element.empty() || element == "." || element == "..") return false;
        if (j == n) return true;
        while (j < n && is_separator(text[j])) ++j;
        if (j == n) return false;   // a separator at the end leaves an empty last element
        i = j;
    }
}

// Checks nothing itself: joining an absolute path would discard root, so the text must have passed
// is_safe_relative_path.
fs::path mod_package_path(const fs::path& root, const std::string& relative) {
    std::string generic = relative;
    for (char& c : generic)
        if (c == '\\') c = '/';
    return root / fs::path(generic);
}

ModPathPlace mod_path_place(const fs::path& root, const fs::path& candidate) {
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return ModPathPlace::unknown;
    const fs::path real = fs::canonical(candidate, ec);
    if (ec) return ModPathPlace::unknown;
    // Compares whole elements, so /mods2 is not taken as inside /mods: it gives "../mods2". The
    // root itself gives "." and counts as inside.
    const fs::path rel = real.lexically_relative(real_root);
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return ModPathPlace::outside;
    return ModPathPlace::inside;
}

static bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

bool read_file_bytes(const fs::path& path, std::vector<uint8_t>& bytes, std::string* error) {
    // The platform open refuses anything but a regular file, judged on the opened descriptor.
    std::FILE* f = fs_open_read(path.string());
    if (!f) return fail(error, "cannot open " + path.string());
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    if (std::fseek(f, 0, SEEK_END) != 0) return fail(error, "cannot read " + path.string());
    const long size = std::ftell(f);
    if (size < 0) return fail(error, "cannot read " + path.string());
    // Tested before the resize, so an oversized file costs no memory.
    if (static_cast<uint64_t>(size) > kModMaxFileBytes) return fail(error, "archive is too large");
    if (std::fseek(f, 0, SEEK_SET) != 0) return fail(error, "cannot read " + path.string());
    bytes.resize(static_cast<size_t>(size));
    // An empty file succeeds with no bytes. After a short read, bytes keeps its new size although
    // the call fails.
    if (size != 0 && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
        return fail(error, "cannot read " + path.string());
    return true;
}

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
    uint8_t digest[32];
    hash_buffer_sha256(bytes.data(), bytes.size(), digest);
    // The :: reaches the global function for a raw digest; the bare name would find only this one,
    // which takes a vector.
    return ::sha256_hex(digest);
}

bool is_lowercase_sha256(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace TanveliskV4
