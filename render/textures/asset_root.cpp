// Asset-root scan: finding the image folder and "Hashes.ini", reading both into a new tracker.
#include "render/textures/asset_root.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <new>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "render/textures/dump_key.h"
#include "render/textures/path_order.h"
#include "render/textures/sampled_region.h"
#include "render/textures/texture_pack.h"
#include "runtime/config/base_path.h"

namespace fs = std::filesystem;

namespace {

// Turns a folder of PNG files into a tracker whose image table is keyed by two CRC-32 values taken
// from the file names. The scan first settles which folder holds the images and which index
// belongs to it, then reads the index, lists and sorts the files and fills the table. Helpers
// report failure by throwing, and texpack_scan_asset_root turns that into an error text and
// destroys the partly filled tracker. The lookup at the end reads the finished table, and
// palette_crc32 computes the low half of its key from video memory.
constexpr char kHashesIni[] = "Hashes.ini";
constexpr std::string_view kReplacementSuffix = "-texture-replacements";

// std::runtime_error copies the text, so a pointer into a temporary string, as the size check on
// the index passes, is fine.
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

bool is_regular(const fs::path& p) {
    // With an error code the test does not throw: a missing or unreadable path simply counts as
    // not regular.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// "Hashes.ini" of a folder, matched without regard to case; the exact spelling wins.
fs::path hashes_ini_in(const fs::path& dir) { return find_file_case_insensitive(dir / kHashesIni); }

// 1 to 8 hexadecimal digits and nothing else.
bool parse_hex32(std::string_view text, uint32_t* value) {
    uint64_t v = 0;
    // The length limit keeps the value within 32 bits, so the narrowing that follows loses
    // nothing.
    if (text.size() > 8 || !parse_hex_u64(text, &v)) return false;
    *value = uint32_t(v);
    return true;
}

// The upload half must stay in the upper 32 bits: the image cache and the match lookup build their
// keys in the same layout.
uint64_t image_key(uint32_t upload_crc, uint32_t palette_crc) { return (uint64_t(upload_crc) << 32) | palette_crc; }

// "Hashes.ini" entries by key; a later line for a key replaces the earlier value.
std::unordered_map<uint64_t, std::string> read_hashes_ini(const fs::path& path) {
    std::unordered_map<uint64_t, std::string> table;
    table.max_load_factor(1.0f);
    // Only a regular file is read: a pipe or device of that name would block the open or never end.
    if (!is_regular(path)) return table;
    // Read whole, line by line, into memory: a file far larger than any real index is refused
    // before it is read.
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size > texpack_limits().hashes_ini_bytes)
        fail(("Hashes.ini exceeds " + std::to_string(texpack_limits().hashes_ini_bytes >> 20) + " MiB").c_str());
    std::ifstream in(path, std::ios::binary);
    // An index that cannot be opened gives an empty table, not a failed scan; the images then just
    // have no text.
    if (!in) return table;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string text = trim_copy(line);
        if (text.empty() || text[0] == '#' || text[0] == '[') continue;
        // Only the first equals sign splits the line, so "12-34 = a=b" gives the halves 0x12 and
        // 0x34 and the value "a=b".
        const size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        uint32_t first = 0, second = 0;
        if (!parse_hash_pair(trim_copy(std::string_view(text).substr(0, eq)), &first, &second)) continue;
        std::string value = trim_copy(std::string_view(text).substr(eq + 1));
        // A line without a value is skipped, so it does not wipe an earlier value for the same
        // key.
        if (value.empty()) continue;
        table[image_key(first, second)] = std::move(value);
    }
    return table;
}

// Numeric PNG names among the regular files of dir (symbolic links followed), in listing
// order; with stop_at_first the listing ends at the first one. False when it cannot be listed.
bool list_numeric_pngs(const fs::path& dir, std::vector<fs::path>& found, bool stop_at_first) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        uint32_t a, b;
        // The type check has its own error code: an entry that cannot be examined is skipped,
        // whereas an error in ec would end the listing.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || !parse_numeric_png_name(it->path(), &a, &b)) continue;
        found.push_back(it->path());
        if (stop_at_first) return true;
    }
    return !ec;
}

// The single "*-texture-replacements" folder of a pack root.
fs::path find_replacement_folder(const fs::path& root) {
    std::vector<fs::path> dirs;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        const std::string name = ascii_lower(it->path().filename().string());
        if (name.size() >= kReplacementSuffix.size() &&
            name.compare(name.size() - kReplacementSuffix.size(), kReplacementSuffix.size(), kReplacementSuffix) == 0)
            dirs.push_back(it->path());
    }
    // None and several are refused alike. A root that cannot be opened yields no folder and ends
    // here too.
    if (dirs.size() != 1) fail("pack root must contain exactly one *-texture-replacements directory");
    return dirs[0];
}

// FNV-1a over the sorted keys, eight bytes each, least significant first; never 0.
uint32_t pack_identity_of(const std::unordered_map<uint64_t, ReplacementFile>& images) {
    std::vector<uint64_t> keys;
    keys.reserve(images.size());
    for (const auto& kv : images) keys.push_back(kv.first);
    // The map's iteration order is unspecified; sorting makes the result depend on the set of keys
    // alone. Paths, index texts and file contents do not enter it.
    std::sort(keys.begin(), keys.end());
    uint32_t h = 0x811C9DC5u;
    for (uint64_t key : keys) {
        for (int i = 0; i < 8; i++) {
            // Key 0x0000000100000002 feeds the bytes 02 00 00 00 01 00 00 00. Changing this order
            // would change the identity of every pack and no longer match saved tracking.
            h ^= uint32_t((key >> (8 * i)) & 0xFF);
            h *= 0x01000193u;
        }
    }
    return h == 0 ? 1 : h;
}

// The tracker is passed by reference so that the caller can destroy it when a later step throws.
void scan(const char* root_text, UploadTracker*& t) {
    std::error_code ec;
    fs::path root = fs::absolute(fs::path(root_text), ec);
    if (ec) fail("HD asset root is not a directory");
    root = root.lexically_normal();
    // "pack/" names the same folder as "pack", and its parent is the folder above.
    if (root.filename().empty() && root.has_relative_path()) root = root.parent_path();
    if (!fs::is_directory(root, ec)) fail("HD asset root is not a directory");

    fs::path replacement_dir, ini_path;
    std::vector<fs::path> first_png;
    // The result is ignored on purpose of the branch below: a root that cannot be listed leaves
    // first_png empty and is judged by its index instead.
    list_numeric_pngs(root, first_png, true);
    if (!first_png.empty()) {
        replacement_dir = root;
        ini_path = hashes_ini_in(root);
        // With the images directly in the root, the index may also lie one folder up, and having
        // none at all is accepted.
        if (!is_regular(ini_path)) ini_path = hashes_ini_in(root.parent_path());
    } else {
        ini_path = hashes_ini_in(root);
        // Without images in the root the index is mandatory, since nothing else marks the folder
        // as a pack.
        if (!is_regular(ini_path)) fail("no numeric PNGs or Hashes.ini + replacement directory found");
        replacement_dir = find_replacement_folder(root);
    }

    t = tracker_create();
    t->root = root.string();
    t->replacement_dir = replacement_dir.lexically_normal().string();

    const std::unordered_map<uint64_t, std::string> ini = read_hashes_ini(ini_path);
    t->ini_entries = ini.size();

    std::vector<fs::path> files;
    // Unlike the first look at the root, an error partway through fails the scan, because a
    // partial table would give a different pack identity.
    if (!list_numeric_pngs(replacement_dir, files, false)) fail("failed to scan replacement directory");
    if (files.empty()) fail("replacement directory has no numeric PNGs");
    // Directory order is unspecified, so sorting decides which of two files with the same key is
    // kept. "00000001-2.png" and "1-2.png" share a key, and the first of them wins.
    sort_paths_utf16(files);

    for (const fs::path& file : files) {
        uint32_t upload_crc = 0, palette_crc = 0;
        if (!parse_numeric_png_name(file, &upload_crc, &palette_crc)) continue;
        t->files_seen++;
        const uint64_t key = image_key(upload_crc, palette_crc);
        auto found = t->images.find(key);
        if (found != t->images.end()) {
            // The first file in path order keeps the key; it only learns that it has a twin.
            if (!found->second.ambiguous) {
                // The flag is set once per key: three files with one key raise files_seen by 3 but
                // ambiguous by 1.
                found->second.ambiguous = true;
                t->ambiguous++;
            }
            continue;
        }
        ReplacementFile rf;
        rf.upload_crc = upload_crc;
        rf.palette_crc = palette_crc;
        rf.image_path = file.lexically_normal().string();
        auto text = ini.find(key);
        if (text != ini.end()) rf.ini_path = text->second;
        t->images.emplace(key, std::move(rf));
        t->known_upload_crcs.insert(upload_crc);
    }
    t->pack_identity = pack_identity_of(t->images);
}

}  // namespace

std::string trim_copy(std::string_view text) {
    // Text of white space only moves b up to e and gives an empty string.
    size_t b = 0, e = text.size();
    while (b < e && std::isspace((unsigned char)text[b])) b++;
    while (e > b && std::isspace((unsigned char)text[e - 1])) e--;
    return std::string(text.substr(b, e - b));
}

bool parse_hash_pair(std::string_view text, uint32_t* first, uint32_t* second) {
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos || text.find('-', dash + 1) != std::string_view::npos) return false;
    uint32_t a = 0, b = 0;
    // Both halves are parsed before either output is written, so a refused text leaves the
    // caller's values untouched.
    if (!parse_hex32(text.substr(0, dash), &a) || !parse_hex32(text.substr(dash + 1), &b)) return false;
    if (first) *first = a;
    if (second) *second = b;
    return true;
}

bool parse_numeric_png_name(const fs::path& entry, uint32_t* upload_crc, uint32_t* palette_crc) {
    const fs::path name = entry.filename();
    if (ascii_lower(name.extension().string()) != ".png") return false;
    // Only the last extension is removed: "1-2.x.png" leaves "1-2.x", which is not a hash pair.
    return parse_hash_pair(name.stem().string(), upload_crc, palette_crc);
}

int texpack_scan_asset_root(const char* root, UploadTracker** out, char* err, size_t err_len) {
    if (out) *out = nullptr;
    if (err && err_len) err[0] = 0;
    // Without a place for the tracker nothing is scanned, and err stays empty.
    if (!out) return 0;
    if (!root || !*root) {
        write_error_text(err, err_len, "HD asset root is not a directory");
        return 0;
    }
    UploadTracker* t = nullptr;
    try {
        scan(root, t);
    } catch (const std::bad_alloc&) {
        // This handler must come before the one for std::exception, which would also catch
        // std::bad_alloc. Here t is still null if the scan failed before tracker_create.
        tracker_destroy(t);
        write_error_text(err, err_len, "HD asset root scan ran out of memory");
        return 0;
    } catch (const std::exception& e) {
        tracker_destroy(t);
        write_error_text(err, err_len, e.what());
        return 0;
    } catch (...) {
        tracker_destroy(t);
        write_error_text(err, err_len, "HD asset root scan failed");
        return 0;
    }
    *out = t;
    return 1;
}

uint32_t tracker_find_image(const UploadTracker* t, uint32_t upload_crc, uint32_t palette_crc, AssetImageInfo* out) {
    if (out) *out = AssetImageInfo{};
    if (!t) return 0xFFFFFFFFu;
    auto it = t->images.find(image_key(upload_crc, palette_crc));
    if (it == t->images.end()) return 0;
    // An ambiguous key returns with out still zeroed, so no path of the kept file leaks to the
    // caller.
    if (it->second.ambiguous) return 2;
    if (out) {
        out->upload_crc = it->second.upload_crc;
        out->palette_crc = it->second.palette_crc;
        out->image_path = it->second.image_path.c_str();
        out->ini_path = it->second.ini_path.c_str();
    }
    return 1;
}

uint32_t palette_crc32(const uint16_t* vram, size_t vram_pixels, uint32_t clut_x, uint32_t clut_y, uint32_t mode) {
    if (!vram || vram_pixels < kSampledVramPixels || mode > 1) return 0;
    const uint32_t count = mode == 0 ? 16 : 256;
    const uint16_t* line = vram + size_t(clut_y & 0x1FF) * 1024;
    uint16_t palette[256];
    // The column wraps within the same line: clut_x 1020 in mode 0 reads columns 1020 to 1023,
    // then 0 to 11.
    for (uint32_t i = 0; i < count; i++) palette[i] = line[(clut_x + i) & 0x3FF];
    return crc32_pixels(palette, count);
}
