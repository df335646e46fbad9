/*
 * Builds the translation tables from TOML files and owns the switches that the hook reads without
 * the lock. xlate_load empties the old tables, feeds each parsed file to load_file, which appends
 * what passes its checks, then sets the pending counts and finally xlate_apply. Malformed items
 * are dropped one by one, so the rest of a file still loads. Captured strings outlive a reload;
 * only their xl mark is worked out again.
 */
#include "runtime/translate/xlate_tables.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "runtime/config/toml_file.h"

XlateTables xlate_tables;
std::mutex xlate_lock;
std::atomic<bool> xlate_apply{false};
std::atomic<bool> xlate_capture{false};
std::atomic<int32_t> xlate_vram_patch_count{0};

namespace {

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A value of the wrong type counts as absent.
const toml::value* field(const toml::value& table, const std::string& key) {
    // The value must already be a table: load_file gets a checked root, and each_table passes on
    // only table elements.
    const toml::table& t = table.as_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

bool read_string(const toml::value& table, const std::string& key, std::string& out) {
    const toml::value* v = field(table, key);
    if (v == nullptr || !v->is_string()) return false;
    out = v->as_string().str;
    return true;
}

// Integers are taken as their low 32 bits.
bool read_u32(const toml::value& table, const char* key, uint32_t& out) {
    const toml::value* v = field(table, key);
    if (v == nullptr || !v->is_integer()) return false;
    // A negative number keeps its bit pattern, so -1 arrives as 0xFFFFFFFF and the vram_patch code
    // can turn it back into -1.
    out = uint32_t(uint64_t(v->as_integer()));
    return true;
}

// The replacement text: the language's own key, else "en".
std::string entry_text(const toml::value& table, const std::string& language) {
    std::string text;
    // A language key that is present but empty counts as found, so "en" is not tried and the
    // callers drop the item.
    if (!read_string(table, language, text)) read_string(table, "en", text);
    return text;
}

// A missing or unknown "term" gives TERM_NUL. For the hook that means keeping the ending the
// string had in RAM; for an in-place message it means a single 0x00.
TerminatorMode read_term(const toml::value& table) {
    std::string t;
    if (!read_string(table, "term", t)) return TERM_NUL;
    if (t == "ffff" || t == "FFFF") return TERM_FFFF;
    if (t == "none") return TERM_NONE;
    return TERM_NUL;
}

// The elements of a top-level array of tables; elements that are not tables are skipped.
template <typename Fn>
void each_table(const toml::value& root, const char* key, Fn fn) {
    const toml::value* v = field(root, key);
    if (v == nullptr || !v->is_array()) return;
    for (const toml::value& e : v->as_array())
        if (e.is_table()) fn(e);
}

struct LoadCounts {
    size_t entries = 0, labels = 0, patches = 0, files = 0;
};

void load_file(const toml::value& root, bool off, LoadCounts& counts) {
    XlateTables& t = xlate_tables;
    const std::string& lang = t.language;
    each_table(root, "entry", [&](const toml::value& e) {
        std::string hex;
        if (!read_string(e, "src_hex", hex)) return;
        std::vector<uint8_t> source = xlate_hex_decode(hex);
        if (source.empty()) return;
        std::string text = entry_text(e, lang);
        if (text.empty()) return;
        const TerminatorMode term = read_term(e);
        uint32_t ram_addr = 0;
        read_u32(e, "ram_addr", ram_addr);
        // Source and text are copied here, not moved, because the next line still hashes the one
        // and moves the other.
        if (ram_addr != 0) t.messages.push_back(InplaceMessage{ram_addr, source, text, term, 0});
        // A later entry with the same source bytes replaces the earlier one in the map, while its
        // in-place message is added beside the earlier message.
        t.entries[xlate_key(source.data(), source.size())] = TranslationEntry{std::move(text), term};
        ++counts.entries;
    });
    // With the language off only the entries matter, as they still decide the xl mark of captured
    // strings. In-place messages are listed too, but no pass runs while xlate_apply is false.
    if (off) return;
    each_table(root, "glyph_label", [&](const toml::value& e) {
        std::string hex;
        uint32_t addr = 0;
        if (!read_u32(e, "addr", addr) || !read_string(e, "src_hex", hex)) return;
        std::vector<uint8_t> source = xlate_hex_decode(hex);
        if (source.empty()) return;
        std::string text = entry_text(e, lang);
        if (text.empty()) return;
        // Without a "width" the label may use just the bytes of its source. A width below that is
        // refused, such as 6 for an 8-byte source.
        uint32_t width = uint32_t(source.size());
        read_u32(e, "width", width);
        if (addr == 0 || width == 0 || width < source.size()) return;
        t.labels.push_back(GlyphLabel{addr, width, std::move(source), std::move(text), 0});
        ++counts.labels;
    });
    each_table(root, "vram_patch", [&](const toml::value& e) {
        std::string hex;
        if (!read_string(e, "src_hex", hex)) return;
        // The defaults fail the range check below, so a patch that lacks a position or a size is
        // dropped.
        uint32_t x = uint32_t(-1), y = uint32_t(-1), w = 0, h = 0;
        read_u32(e, "x", x);
        read_u32(e, "y", y);
        read_u32(e, "w", w);
        read_u32(e, "h", h);
        // The sums are made in 64 bits so that large values cannot overflow. The rectangle must
        // lie inside the 1024 by 512 VRAM: x 1000 with w 32 reaches 1032 and is refused.
        const int64_t sx = int32_t(x), sy = int32_t(y), sw = int32_t(w), sh = int32_t(h);
        if (sx < 0 || sy < 0 || sw <= 0 || sh <= 0 || sx + sw > 1024 || sy + sh > 512) return;
        std::vector<uint16_t> expected = xlate_hex_to_units(hex);
        std::string rhex;
        std::vector<uint16_t> replacement;
        // For language "fr" the key is "fr_hex". If that key exists but does not decode, "en_hex"
        // is not tried and the size check drops the patch.
        if (read_string(e, lang + "_hex", rhex) || read_string(e, "en_hex", rhex)) replacement = xlate_hex_to_units(rhex);
        const size_t pixels = size_t(sw * sh);
        // Both pixel lists must fill the rectangle exactly: 16 by 8 needs 128 units, which is 512
        // hex digits in each string.
        if (expected.size() != pixels || replacement.size() != pixels) return;
        t.vram_patches.push_back(VramPatch{int32_t(sx), int32_t(sy), int32_t(sw), int32_t(sh), std::move(expected),
                                           std::move(replacement), 0});
        ++counts.patches;
    });
    each_table(root, "msg_sep", [&](const toml::value& e) {
        uint32_t addr = 0;
        if (read_u32(e, "addr", addr) && addr != 0) t.separators.push_back(MessageSeparator{addr, 0});
    });
}

// The ".toml" regular files of the folder in byte order of their names, so that which of two
// files translating the same bytes wins does not depend on the directory's order.
std::vector<std::filesystem::path> table_files(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error_code forms a folder that cannot be read ends the loop instead of throwing.
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps a failed query on one file from ending the walk.
        std::error_code fec;
        if (it->path().extension() == ".toml" && it->is_regular_file(fec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return files;
}

}  // namespace

std::vector<uint8_t> xlate_hex_decode(const std::string& text) {
    std::vector<uint8_t> out;
    if (text.size() < 2) return out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        // One bad pair throws away what was decoded so far, so callers need only test for empty.
        // "82 A0" fails at its second pair, which starts with the space.
        if (hi < 0 || lo < 0) return {};
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

std::vector<uint16_t> xlate_hex_to_units(const std::string& text) {
    const std::vector<uint8_t> bytes = xlate_hex_decode(text);
    std::vector<uint16_t> units;
    if (bytes.empty() || (bytes.size() & 1)) return units;
    units.reserve(bytes.size() / 2);
    // "4081" decodes to 0x40 0x81 and becomes the unit 0x8140.
    for (size_t i = 0; i < bytes.size(); i += 2) units.push_back(uint16_t(bytes[i] | bytes[i + 1] << 8));
    return units;
}

bool xlate_language_off(const std::string& language) {
    return language.empty() || language == "off" || language == "jp";
}

void xlate_load() {
    XlateTables& t = xlate_tables;
    t.entries.clear();
    t.entries.max_load_factor(1.0f);
    t.labels.clear();
    t.vram_patches.clear();
    t.messages.clear();
    t.separators.clear();
    // Cleared before the folder check, since the early return below skips the loop that sets the
    // marks again.
    for (auto& kv : t.captured) kv.second.xl = 0;

    std::error_code ec;
    if (t.translations_dir.empty() || !std::filesystem::is_directory(std::filesystem::u8path(t.translations_dir), ec)) {
        t.glyph_pending = t.msg_inplace_pending = t.separator_pending = 0;
        xlate_vram_patch_count.store(0);
        xlate_apply.store(false);
        return;
    }

    const bool off = xlate_language_off(t.language);
    LoadCounts counts;
    for (const std::filesystem::path& file : table_files(std::filesystem::u8path(t.translations_dir))) {
        toml::value root;
        try {
            root = toml_parse_file(file.string());
        } catch (const std::exception&) {
            continue;   // unreadable or not TOML: skipped without a word
        }
        if (!root.is_table()) continue;
        load_file(root, off, counts);
        ++counts.files;
    }

    // These start at the full list sizes, which gets each pass run at least once; from then on the
    // pass keeps its own count.
    t.glyph_pending = int32_t(t.labels.size());
    t.msg_inplace_pending = int32_t(t.messages.size());
    t.separator_pending = int32_t(t.separators.size());
    xlate_vram_patch_count.store(int32_t(t.vram_patches.size()));
    const bool any = counts.entries != 0 || !t.labels.empty() || !t.vram_patches.empty() || !t.messages.empty() ||
                     !t.separators.empty();
    // Switched on only after the tables are filled and the language is known not to be off.
    xlate_apply.store(!off && any);
    for (auto& kv : t.captured) kv.second.xl = t.entries.count(kv.first) != 0 ? 1 : 0;

    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu "
                 "file(s) in %s (lang=%s apply=%s)\n",
                 counts.entries, counts.labels, counts.patches, t.messages.size(), counts.files,
                 t.translations_dir.c_str(), t.language.c_str(), xlate_apply.load() ? "on" : "off");
}

// The language returns to "en" and the folder to empty, so a load finds no files until xlate_init
// names a base directory again. The caller holds xlate_lock.
void xlate_tables_reset() {
    xlate_tables = XlateTables{};
    xlate_apply.store(false);
    xlate_capture.store(false);
    xlate_vram_patch_count.store(0);
}
