// The data-shard store: "<KEY>_<CRC>.dss" files in the store directory. Files are outside input:
// every count and range is checked against the combined space and the file's size before
// anything is allocated or read, and a file that fails is skipped and counted.
#include "runtime/core/data_shards.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dir_match.h"
#include "platform/fs.h"
#include "runtime/cdrom/hash.h"
#include "runtime/core/memory_map.h"

uint64_t data_shard_files_rejected = 0;

namespace {

constexpr size_t HEADER = 124;
// The largest well-formed file: every byte of the space in and out as 1-byte ranges.
constexpr size_t MAX_FILE = HEADER + 2 * (size_t(SHARD_SPACE) * 8 + SHARD_SPACE);

char store_dir[1024];

// A single folder name: not empty, no separators, not "." or "..".
bool single_name(const char* s) {
    if (s == nullptr || *s == 0 || std::strcmp(s, ".") == 0 || std::strcmp(s, "..") == 0) return false;
    return std::strchr(s, '/') == nullptr && std::strchr(s, '\\') == nullptr;
}

inline uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// Reads count ranges at pos; each must lie inside the space and their lengths must sum to total.
bool ranges_ok(const uint8_t* p, uint32_t count, uint32_t total) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i, p += 8) {
        const uint64_t off = le32(p), len = le32(p + 4);
        if (off >= SHARD_SPACE || off + len > SHARD_SPACE) return false;
        sum += len;
    }
    return sum == total;
}

// Parses one file; null when it fails a check (the caller counts it).
DataShard* parse(const std::vector<uint8_t>& f, uint32_t key) {
    if (f.size() < HEADER || std::memcmp(f.data(), "PDS1", 4) != 0 || le32(&f[4]) != key) return nullptr;
    const uint32_t in_count = le32(&f[16]), out_count = le32(&f[20]);
    const uint32_t in_total = le32(&f[24]), out_total = le32(&f[28]);
    const uint64_t need = HEADER + uint64_t(in_count) * 8 + in_total + uint64_t(out_count) * 8 + out_total;
    if (need > f.size() || in_total > SHARD_SPACE || out_total > SHARD_SPACE) return nullptr;
    const uint8_t* p = f.data() + HEADER;
    const uint8_t* in_ranges = p;
    const uint8_t* in_bytes = in_ranges + size_t(in_count) * 8;
    const uint8_t* out_ranges = in_bytes + in_total;
    const uint8_t* out_bytes = out_ranges + size_t(out_count) * 8;
    if (!ranges_ok(in_ranges, in_count, in_total) || !ranges_ok(out_ranges, out_count, out_total)) return nullptr;
    DataShard* s = data_shard_alloc(in_count, in_total, out_count, out_total);
    if (!s) return nullptr;
    s->key = key;
    s->cycles = uint64_t(le32(&f[8])) | uint64_t(le32(&f[12])) << 32;
    for (int i = 0; i < 4; ++i) s->args[i] = le32(&f[32 + 4 * i]);
    for (uint32_t i = 0; i < SHARD_RESULT_REGS; ++i) s->regs[i] = le32(&f[48 + 4 * i]);
    for (uint32_t i = 0; i < in_count; ++i) s->in_ranges[i] = {le32(in_ranges + 8 * i), le32(in_ranges + 8 * i + 4)};
    for (uint32_t i = 0; i < out_count; ++i)
        s->out_ranges[i] = {le32(out_ranges + 8 * i), le32(out_ranges + 8 * i + 4)};
    std::memcpy(s->in_bytes, in_bytes, in_total);
    std::memcpy(s->out_bytes, out_bytes, out_total);
    s->input_crc = crc32(s->in_bytes, in_total);
    return s;
}

}  // namespace

bool data_shards_set_store(const char* root, const char* game_id) {
    store_dir[0] = 0;
    if (root == nullptr || *root == 0 || !single_name(game_id)) return false;
    char path[1024];
    const int n = std::snprintf(path, sizeof path, "%s/%s/datashards", root, game_id);
    if (n < 0 || size_t(n) >= sizeof path) return false;
    // Every prefix that ends at a separator (longer than two characters), then the whole path.
    for (int i = 0; i < n; ++i) {
        if ((path[i] != '/' && path[i] != '\\') || i <= 2) continue;
        fs_make_dir(std::string(path, size_t(i)));
    }
    if (!fs_make_dir(path)) return false;
    std::memcpy(store_dir, path, size_t(n) + 1);
    return true;
}

const char* data_shards_store_dir() { return store_dir; }

void data_shard_store_load(uint32_t key) {
    if (store_dir[0] == 0) return;
    char pattern[32];
    std::snprintf(pattern, sizeof pattern, "%08X_*.dss", key);
    for (const std::string& name : fs_dir_matching(store_dir, pattern)) {
        std::vector<uint8_t> file;
        bool truncated = false;
        DataShard* s = nullptr;
        if (fs_read_file(std::string(store_dir) + "/" + name, file, MAX_FILE, nullptr, &truncated) && !truncated)
            s = parse(file, key);
        if (s == nullptr) {
            data_shard_files_rejected += 1;
            continue;
        }
        // A key the remembered-key table could not hold is looked up again at every entry:
        // a shard already in memory is not added twice.
        if (data_shard_known(s)) std::free(s);
        else data_shard_insert(s);
    }
}

void data_shard_store_write(const DataShard* s) {
    if (store_dir[0] == 0) return;
    std::vector<uint8_t> f;
    f.reserve(HEADER + (size_t(s->in_count) + s->out_count) * 8 + s->in_total + s->out_total);
    f.insert(f.end(), {'P', 'D', 'S', '1'});
    put32(f, s->key);
    put32(f, uint32_t(s->cycles));
    put32(f, uint32_t(s->cycles >> 32));
    put32(f, s->in_count);
    put32(f, s->out_count);
    put32(f, s->in_total);
    put32(f, s->out_total);
    for (uint32_t a : s->args) put32(f, a);
    for (uint32_t r : s->regs) put32(f, r);
    for (uint32_t i = 0; i < s->in_count; ++i) {
        put32(f, s->in_ranges[i].offset);
        put32(f, s->in_ranges[i].length);
    }
    f.insert(f.end(), s->in_bytes, s->in_bytes + s->in_total);
    for (uint32_t i = 0; i < s->out_count; ++i) {
        put32(f, s->out_ranges[i].offset);
        put32(f, s->out_ranges[i].length);
    }
    f.insert(f.end(), s->out_bytes, s->out_bytes + s->out_total);
    char path[1100];
    std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", store_dir, s->key, s->input_crc);
    fs_write_file_atomic(path, f.data(), f.size());
}
