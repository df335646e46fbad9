// Hex fields, executable stems and the project root of a configuration file.
#include "runtime/config/config_value.h"

#include <cctype>
#include <stdexcept>
#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Base-16 conversion with the contract of strtoul/stoul on a target whose unsigned long is
// 32 bits wide. Written out by hand because on LP64 hosts unsigned long has 64 bits, so the
// library would accept "100000000" where the configuration files have always been refused,
// and its exception texts differ between standard libraries. Returns nullptr on success or
// the report text.
const char* parse_hex32(const std::string& text, uint32_t& out) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && is_c_space(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // "0x" counts as a prefix only when a hex digit follows; otherwise the "0" is the number.
    if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hex_digit(text[i + 2]) >= 0) {
        i += 2;
    }
    uint64_t value = 0;
    bool any = false, overflow = false;
    for (; i < n; ++i) {
        int d = hex_digit(text[i]);
        if (d < 0) break;
        any = true;
        value = value * 16 + static_cast<uint64_t>(d);
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;  // keep accumulating digits without growing further
        }
    }
    if (!any) return "stoul: no conversion";
    if (overflow) return "stoul: out of range";
    uint32_t v = static_cast<uint32_t>(value);
    out = negative ? static_cast<uint32_t>(0u - v) : v;
    return nullptr;
}

}  // namespace

uint32_t config_hex_field(const std::string& text, const std::string& field) {
    uint32_t value = 0;
    if (const char* report = parse_hex32(text, value)) {
        throw std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, report));
    }
    return value;
}

std::string strip_bin_exe_extension(const std::string& name) {
    if (name.size() < 4) return name;
    const std::string tail = name.substr(name.size() - 4);
    auto same = [&](const char* ext) {
        for (int i = 0; i < 4; ++i) {
            if (std::tolower(static_cast<unsigned char>(tail[i])) !=
                std::tolower(static_cast<unsigned char>(ext[i])))
                return false;
        }
        return true;
    };
    if (same(".bin") || same(".exe")) return name.substr(0, name.size() - 4);
    return name;
}

namespace {
bool has_repository_marker(const fs::path& dir) {
    for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"}) {
        if (fs::exists(dir / marker)) return true;
    }
    return false;
}
}  // namespace

bool has_project_root_marker(const fs::path& dir) {
    return fs::exists(dir / "licenses" / "tanvelisk-LICENSE") || has_repository_marker(dir);
}

fs::path find_project_root(const fs::path& config_path) {
    const fs::path start = (config_path.is_absolute() ? config_path : fs::absolute(config_path)).parent_path();
    // A packaged build carries its licence marker next to the configuration; it wins over any
    // repository markers further out.
    if (fs::exists(start / "licenses" / "tanvelisk-LICENSE")) return start;
    fs::path dir = start;
    for (int level = 0; level < 8; ++level) {
        if (has_repository_marker(dir)) return dir;
        fs::path parent = dir.parent_path();
        if (parent == dir) break;
        dir = parent;
    }
    return start;
}
