// config.yaml reader: one pass over the lines, top-level options and one "Aliases" block.
#include "render/textures/pack_config.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "render/textures/dump_key.h"
#include "render/textures/replacement_index.h"
#include "render/textures/texture_pack.h"

namespace fs = std::filesystem;

namespace {

// Measured on the raw line without its newline: 4096 characters pass, 4097 are skipped with a
// warning.
constexpr size_t kLineMax = 4096;
constexpr uint64_t kMiB = 1048576;

// Each row pairs a YAML key with a member pointer, so apply_option can store through
// pack.options.*field and a new option needs a row, not a new branch.
struct U16Option { const char* key; uint16_t TexturePackOptions::*field; };
struct BoolOption { const char* key; bool TexturePackOptions::*field; };

const U16Option kU16Options[] = {
    {"MaxVRAMWriteSplits", &TexturePackOptions::MaxVRAMWriteSplits},
    {"MaxVRAMWriteCoalesceWidth", &TexturePackOptions::MaxVRAMWriteCoalesceWidth},
    {"MaxVRAMWriteCoalesceHeight", &TexturePackOptions::MaxVRAMWriteCoalesceHeight},
    {"DumpTextureWidthThreshold", &TexturePackOptions::DumpTextureWidthThreshold},
    {"DumpTextureHeightThreshold", &TexturePackOptions::DumpTextureHeightThreshold},
    {"DumpVRAMWriteWidthThreshold", &TexturePackOptions::DumpVRAMWriteWidthThreshold},
    {"DumpVRAMWriteHeightThreshold", &TexturePackOptions::DumpVRAMWriteHeightThreshold},
};
const BoolOption kBoolOptions[] = {
    {"DumpTexturePages", &TexturePackOptions::DumpTexturePages},
    {"DumpFullTexturePages", &TexturePackOptions::DumpFullTexturePages},
    {"DumpTextureForceAlphaChannel", &TexturePackOptions::DumpTextureForceAlphaChannel},
    {"DumpVRAMWriteForceAlphaChannel", &TexturePackOptions::DumpVRAMWriteForceAlphaChannel},
    {"DumpC16Textures", &TexturePackOptions::DumpC16Textures},
    {"ReducePaletteRange", &TexturePackOptions::ReducePaletteRange},
    {"ConvertCopiesToWrites", &TexturePackOptions::ConvertCopiesToWrites},
    {"ReplacementScaleLinearFilter", &TexturePackOptions::ReplacementScaleLinearFilter},
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An unknown word leaves *out alone, so the option keeps the value it had. Case does not matter:
// "Yes" and "ON" both give true.
bool parse_bool_word(const std::string& value, bool* out) {
    const std::string v = ascii_lower(value);
    if (v == "1" || v == "true" || v == "yes" || v == "on") { *out = true; return true; }
    if (v == "0" || v == "false" || v == "no" || v == "off") { *out = false; return true; }
    return false;
}

// Budgets in MiB: 64 or more means the 64 MiB ceiling.
uint64_t mib_budget(uint32_t value) { return value >= 64 ? 64 * kMiB : uint64_t(value) * kMiB; }

// Tries the two tables, then the three cache limits, and warns about a key found in none of them.
// A matched key returns even when its value is bad, so one line gives at most one warning here.
void apply_option(TexturePack& pack, const std::string& key, const std::string& value) {
    for (const U16Option& o : kU16Options) {
        if (key != o.key) continue;
        if (!parse_u16_decimal(value, &(pack.options.*o.field)))
            texpack_warn(&pack, ("invalid config.yaml integer: " + key).c_str());
        return;
    }
    for (const BoolOption& o : kBoolOptions) {
        if (key != o.key) continue;
        if (!parse_bool_word(value, &(pack.options.*o.field)))
            texpack_warn(&pack, ("invalid config.yaml boolean: " + key).c_str());
        return;
    }
    if (key == "MaxHashCacheEntries" || key == "MaxHashCacheVRAMUsageMB" || key == "MaxReplacementCacheVRAMUsage") {
        uint32_t v;
        if (!parse_u32_decimal(value, &v)) {
            texpack_warn(&pack, ("invalid config.yaml cache limit: " + key).c_str());
        } else if (key == "MaxHashCacheEntries") {
            // 5000 becomes 4096. 0 stays 0, which makes run_search hash page slots without keeping
            // the hashes.
            pack.hash_cache_entries_max = std::min<uint64_t>(v, 4096);
        } else if (key == "MaxHashCacheVRAMUsageMB") {
            pack.hash_cache_bytes_max = mib_budget(v);
        } else {
            // A limit of 0 makes texpack_request_image refuse an entry that has no slot yet.
            pack.replacement_cache_bytes_max = mib_budget(v);
        }
        return;
    }
    texpack_warn(&pack, ("unsupported config.yaml option: " + key).c_str());
}

// An alias path must stay inside the replacements folder on every host: not rooted by either
// separator or a drive, no ".." component under either separator, no control bytes, and an
// image extension.
bool alias_path_ok(const std::string& path) {
    if (path.empty()) return false;
    // The unsigned type matters: as a signed char, a UTF-8 byte from 0x80 up would be negative,
    // fall below 0x20 and be refused.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return false;
    if (path[0] == '/' || path[0] == '\\') return false;
    // Catches "C:\a.png" and also "C:a.png", which has no separator after the drive.
    if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return false;
    size_t start = 0;
    // Whole components are compared, so "a..b.png" passes, while "a/../b.png" gives "a", then
    // "..", and is refused. After the last component start becomes size + 1, which ends the loop.
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return replacement_image_ext_ok(path);
}

// Takes the stream because a block marker puts the path on the following line. That line is
// consumed here and never reaches the main loop as an option. Each refusal is a warning and adds
// nothing to the index.
void read_alias(TexturePack& pack, std::istream& in, const std::string& key, std::string value) {
    DumpKey parsed;
    if (!dump_key_parse(key.c_str(), &parsed)) {
        texpack_warn(&pack, "invalid alias key");
        return;
    }
    if (value == "|" || value == "|-" || value == ">" || value == ">-") {
        std::string next;
        if (!std::getline(in, next)) {
            texpack_warn(&pack, "unsupported alias block");
            return;
        }
        // The path line needs at least four leading blanks. An empty line gives npos, passes this
        // test and is then refused by alias_path_ok as an empty path.
        size_t first = next.find_first_not_of(" \t");
        if (first != std::string::npos && first < 4) {
            texpack_warn(&pack, "unsupported alias block");
            return;
        }
        // Only trimmed, not passed through config_scalar: quotes and " #" in a block line are part
        // of the path.
        value = config_trim(next);
    }
    if (!alias_path_ok(value)) {
        texpack_warn(&pack, "unsupported alias path");
        return;
    }
    // Packs made on Windows write '\' between folders.
    std::string relative = value;
    // Runs after alias_path_ok, which already took '\' for a separator, so the change cannot form
    // a ".." component that was not checked.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    fs::path target = pack.replacements_dir / relative;
    std::error_code ec;
    // With ec, a missing target yields a status that is not a regular file instead of an
    // exception. Links are followed, so a link to a regular file counts.
    if (!fs::is_regular_file(fs::status(target, ec))) {
        texpack_warn(&pack, "alias target missing");
        return;
    }
    if (pack.name_index.count(dump_key_name(parsed))) return;  // a file or an earlier alias keeps the key
    texpack_index_add(pack, parsed, target.string());
}

}  // namespace

std::string config_trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && is_blank(text[b])) b++;
    while (e > b && is_blank(text[e - 1])) e--;
    return std::string(text.substr(b, e - b));
}

std::string config_scalar(std::string_view text) {
    std::string t = config_trim(text);
    // The size test keeps a lone quote character from serving as both opening and closing quote.
    // Returning here, before the comment cut, is what lets quoted text contain " #".
    if (t.size() >= 2 && (t[0] == '"' || t[0] == '\'') && t.back() == t[0]) return t.substr(1, t.size() - 2);
    // The space is required: "8 # note" gives "8", but "a#b" stays whole.
    size_t comment = t.find(" #");
    if (comment != std::string::npos) return config_trim(std::string_view(t).substr(0, comment));
    return t;
}

void texpack_read_config(TexturePack& pack) {
    const fs::path path = fs::path(pack.root) / "config.yaml";
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    // A pack without a config.yaml is normal: no warning, and the options keep their defaults.
    if (ec || !fs::exists(st)) return;
    uintmax_t size = fs::file_size(path, ec);
    if (ec || size > texpack_limits().config_bytes) {
        texpack_warn(&pack, "config.yaml exceeds 1 MiB");
        return;
    }
    std::ifstream in(path, std::ios::in);
    bool in_aliases = false;
    std::string line;
    while (std::getline(in, line)) {
        std::string t = config_trim(line);
        // Comes before the length and indentation tests, so a long comment is accepted and a blank
        // line does not close an Aliases block.
        if (t.empty() || t[0] == '#') continue;
        if (line.size() > kLineMax) {
            texpack_warn(&pack, "oversized config.yaml line");
            continue;
        }
        // Splits at the first colon, so a value may contain more of them but a key cannot.
        size_t colon = t.find(':');
        if (colon == std::string::npos) {
            texpack_warn(&pack, "unsupported config.yaml syntax");
            continue;
        }
        std::string key = config_scalar(std::string_view(t).substr(0, colon));
        std::string value = config_scalar(std::string_view(t).substr(colon + 1));
        // Tests the raw line, because t has already lost the indentation that marks a nested
        // entry.
        if (line[0] == ' ' || line[0] == '\t') {
            if (in_aliases) read_alias(pack, in, key, value);
            else texpack_warn(&pack, ("unsupported nested config.yaml option: " + key).c_str());
        } else if (key == "Aliases") {
            in_aliases = true;
        } else {
            // Any other top-level key closes the block, even one that apply_option does not know.
            // A later "Aliases" opens it again.
            in_aliases = false;
            apply_option(pack, key, value);
        }
    }
}
