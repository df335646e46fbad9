// Texture key names: validity, the canonical writer and the lenient parser.
#include "render/textures/dump_key.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char* const kModeText[3] = {"P4", "P8", "C16"};
// Both tables are indexed by mode. A page's width in words times its texels per word gives 256 in
// each mode, for example 64 * 4 for P4.
constexpr unsigned kTexelsPerWord[3] = {4, 2, 1};
constexpr uint16_t kPageWidth[3] = {64, 128, 256};
constexpr size_t kNameMax = 192;

// Accumulates in 64 bits and compares with max after each digit, so v cannot overflow for the
// 16-bit and 32-bit limits used here. With max 65535, "65536" fails at its last digit, while
// "00012" gives 12.
template <typename T>
bool parse_decimal(std::string_view text, uint64_t max, T* out) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
        if (v > max) return false;  // leading zeros never reach here, so long zero runs pass
    }
    *out = T(v);
    return true;
}

}  // namespace

bool parse_hex_u64(std::string_view text, uint64_t* out) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else return false;
        if (v >> 60) return false;  // a 17th significant digit would overflow
        v = (v << 4) | d;
    }
    *out = v;
    return true;
}

bool parse_u16_decimal(std::string_view text, uint16_t* out) { return parse_decimal(text, 0xFFFF, out); }
bool parse_u32_decimal(std::string_view text, uint32_t* out) { return parse_decimal(text, 0xFFFFFFFFu, out); }

// "64x256" gives 64 and 256. "64x2x3" fails because the second half, "2x3", is not a number. Both
// halves are parsed into locals, so the outputs stay untouched on failure.
bool parse_size_pair(std::string_view text, uint16_t* a, uint16_t* b) {
    size_t cut = text.find('x');
    if (cut == std::string_view::npos) return false;
    uint16_t va, vb;
    if (!parse_u16_decimal(text.substr(0, cut), &va) || !parse_u16_decimal(text.substr(cut + 1), &vb)) return false;
    if (va == 0 || vb == 0) return false;
    *a = va;
    *b = vb;
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool replacement_image_ext_ok(std::string_view path) {
    // The folder part is cut off first, so a dot in a folder name is not taken for an extension:
    // "a.png/b" is refused.
    size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string ext = ascii_lower(name.substr(dot));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

bool dump_key_valid(const DumpKey& k) {
    // The mode must be checked first, since it indexes the tables below.
    if (k.is_page > 1 || k.mode > 2 || k.semi_transparent > 1) return false;
    if (k.width < 1 || k.width > 1024 || k.height < 1 || k.height > 512) return false;
    if (k.region_width == 0 || k.region_height == 0) return false;
    const unsigned texels = kTexelsPerWord[k.mode];
    // P4 and P8 regions must start and end on whole words: in P4 an x of 6 is refused, 8 is
    // accepted.
    if (texels > 1 && (k.x % texels != 0 || k.region_width % texels != 0)) return false;
    // Width is in words, x and region_width in texels. A P4 area of 64 words holds 256 texels, so
    // x 192 with region width 64 fits and x 196 does not.
    if (uint32_t(k.x) + k.region_width > uint32_t(k.width) * texels) return false;
    if (uint32_t(k.y) + k.region_height > k.height) return false;
    if (k.is_page) {
        if (k.height != 256 || k.width != kPageWidth[k.mode]) return false;
        if (uint32_t(k.x) + k.region_width > 256) return false;
    }
    // C16 names have no palette fields, so non-zero values here would be lost on writing and the
    // parsed key would differ.
    if (k.mode == 2) return k.palette_hash == 0 && k.palette_min == 0 && k.palette_max == 0;
    if (k.palette_min > k.palette_max) return false;
    return k.mode != 0 || k.palette_max < 16;
}

bool dump_key_format(const DumpKey* key, char* buffer, size_t size) {
    // Validity is tested before anything is written, which also keeps kModeText[k.mode] in range.
    if (!key || !buffer || size == 0 || !dump_key_valid(*key)) return false;
    const DumpKey& k = *key;
    const char* kind = k.is_page ? "texpage" : "texupload";
    const char* marker = k.semi_transparent ? "ST" : "";
    int n;
    if (k.mode == 2) {
        // Seven dash-separated fields: kind, mode, texel hash, area size, x, y, region size. The
        // parser tells the two forms apart by this count.
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind, marker, kModeText[2],
                          (unsigned long long)k.texture_hash, unsigned(k.width), unsigned(k.height),
                          unsigned(k.x), unsigned(k.y), unsigned(k.region_width), unsigned(k.region_height));
    } else {
        // Ten fields: the palette hash is added after the texel hash, and the index range at the
        // end, as in "P0-15".
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind, marker,
                          kModeText[k.mode], (unsigned long long)k.texture_hash,
                          (unsigned long long)k.palette_hash, unsigned(k.width), unsigned(k.height),
                          unsigned(k.x), unsigned(k.y), unsigned(k.region_width), unsigned(k.region_height),
                          unsigned(k.palette_min), unsigned(k.palette_max));
    }
    // snprintf returns the length without the terminator, so a result equal to size already means
    // a truncated name.
    return n >= 0 && size_t(n) < size;
}

std::string dump_key_name(const DumpKey& key) {
    char buf[kNameMax];
    return dump_key_format(&key, buf, sizeof buf) ? std::string(buf) : std::string();
}

bool dump_key_parse(const char* name, DumpKey* out) {
    if (!name || !out) return false;
    try {
        std::string_view text(name);
        if (text.size() > kNameMax || text.find_first_of("/\\") != std::string_view::npos) return false;
        // The name ends at its first dot, while the extension check looks at the last one, so in
        // "KEY.extra.png" the middle part is ignored.
        size_t dot = text.find('.');
        if (dot != std::string_view::npos) {
            if (!replacement_image_ext_ok(text)) return false;
            text = text.substr(0, dot);
        }
        std::vector<std::string_view> f;
        for (size_t start = 0;;) {
            size_t dash = text.find('-', start);
            // Empty fields are kept, so a doubled dash raises the count instead of being skipped.
            f.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
            if (dash == std::string_view::npos) break;
            start = dash + 1;
        }
        if (f.size() != 7 && f.size() != 10) return false;

        DumpKey k;
        if (f[0] == "texpage") k.is_page = 1;
        else if (f[0] != "texupload") return false;

        std::string_view mode = f[1];
        // The marker is joined to the mode without a dash: "STP8" becomes semi-transparent P8.
        if (mode.size() > 2 && mode.substr(0, 2) == "ST") {
            k.semi_transparent = 1;
            mode.remove_prefix(2);
        }
        if (mode == "P4") k.mode = 0;
        else if (mode == "P8") k.mode = 1;
        else if (mode == "C16") k.mode = 2;
        else return false;

        // Exactly 16 digits are required, but lower-case ones pass. A parsed name may thus differ
        // from what dump_key_format writes for the same key.
        if (f[2].size() != 16 || !parse_hex_u64(f[2], &k.texture_hash)) return false;
        // Index of the area size field, the first one after the hashes; from there both forms
        // share the same layout.
        size_t s;
        if (k.mode == 2) {
            if (f.size() != 7) return false;
            s = 3;
        } else {
            if (f.size() != 10) return false;
            if (f[3].size() != 16 || !parse_hex_u64(f[3], &k.palette_hash)) return false;
            s = 4;
        }
        if (!parse_size_pair(f[s], &k.width, &k.height)) return false;
        if (!parse_u16_decimal(f[s + 1], &k.x) || !parse_u16_decimal(f[s + 2], &k.y)) return false;
        if (!parse_size_pair(f[s + 3], &k.region_width, &k.region_height)) return false;
        if (k.mode != 2) {
            uint32_t lo, hi;
            if (f[8].empty() || f[8][0] != 'P' || !parse_u32_decimal(f[8].substr(1), &lo)) return false;
            // The range is checked before the cast to 8 bits, where 256 would turn into 0.
            if (!parse_u32_decimal(f[9], &hi) || lo > 255 || hi > 255) return false;
            k.palette_min = uint8_t(lo);
            k.palette_max = uint8_t(hi);
        }
        // The fields have only been checked one by one so far; this applies the rules that relate
        // them, and out is written only after it.
        if (!dump_key_valid(k)) return false;
        *out = k;
        return true;
    } catch (...) {
        return false;
    }
}
