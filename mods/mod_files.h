// Files a package ships: the path test for package-relative paths written in a manifest, the
// test that a path really stays inside the package once links are followed, a bounded
// whole-file read, and the SHA-256 text that manifests use to name file contents.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TanveliskV4 {

// Largest file read_file_bytes accepts (256 MiB).
constexpr uint64_t kModMaxFileBytes = 268435456;

// True when the text names a file or folder inside the package folder: 1 to 512 bytes, no NUL,
// not beginning with a separator or a drive ("C:"), and no empty, "." or ".." element. Both '/'
// and '\\' separate elements on every host, so a manifest means the same everywhere; a run of
// separators counts as one, a separator at the end leaves an empty element.
bool is_safe_relative_path(const std::string& text);

// The package root joined with a package-relative path from a manifest; '\\' separates
// elements as '/' does, so a manifest written on another host names the same file here.
std::filesystem::path mod_package_path(const std::filesystem::path& root, const std::string& relative);

// Where a path lies once links are followed, against the package root.
enum class ModPathPlace { inside, outside, unknown };
// Both made canonical; inside when the candidate, taken relative to the root, neither is empty
// nor begins with "..". unknown when either cannot be made canonical (e.g. it does not exist).
ModPathPlace mod_path_place(const std::filesystem::path& root, const std::filesystem::path& candidate);

// Reads a whole regular file into bytes. False with *error set (when given) to "cannot open
// <path>" (missing, or not a regular file: a FIFO or device is refused without waiting),
// "archive is too large" (over kModMaxFileBytes) or "cannot read <path>".
bool read_file_bytes(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error);

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string sha256_hex(const std::vector<uint8_t>& bytes);
// True when the text is 64 characters of 0-9 and a-f.
bool is_lowercase_sha256(const std::string& text);

}  // namespace TanveliskV4
