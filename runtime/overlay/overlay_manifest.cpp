/*
 * Turns a shard's range manifest into an array of entries, and handles the shard's file name and
 * sidecar paths. Text is cut at newlines and fed line by line to a parser whose state carries the
 * segment, pair id and newest entry from one line to the next. Checks over the whole list follow,
 * and the output is filled only once they have all passed, so a failure leaves it empty. The
 * caller then owns the array and gives it back through manifest_free.
 */
#include "runtime/overlay/overlay_manifest.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fs.h"
#include "runtime/overlay/overlay_layout.h"

namespace {

constexpr size_t MANIFEST_FILE_MAX = 32u << 20;
// Lengths leave out the newline but count a carriage return and whatever follows it; the second
// limit covers the part before the first carriage return.
constexpr size_t LINE_MAX_TOTAL = 159;
constexpr size_t LINE_MAX_BEFORE_CR = 128;
constexpr const char* HEADER_PREFIX = "# tanvelisk overlay provenance ";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads whitespace-separated hex fields of at most max_digits each; false on anything else.
bool read_fields(const char* p, const char* end, uint64_t* out, int want, int max_digits) {
    int got = 0;
    for (;;) {
        while (p < end && is_space(*p)) ++p;
        if (p == end) break;
        if (got == want) return false;   // trailing text
        uint64_t v = 0;
        int digits = 0;
        while (p < end && !is_space(*p)) {
            const int h = hex_value(*p++);
            // Leading zeros count as digits: 000000001 fails an eight-digit field although its
            // value is 1. With at most 16 digits the shift below never pushes bits out of v.
            if (h < 0 || ++digits > max_digits) return false;
            v = v << 4 | uint64_t(h);
        }
        out[got++] = v;
    }
    return got == want;
}

// State carried between lines. Without an S line the segment stays 0x80000000, so a manifest that
// names none must list its functions there.
struct Parser {
    std::vector<ManifestEntry> entries;
    uint32_t segment = 0x80000000u;
    bool seen_segment = false;
    uint64_t pair_id = 0;
    bool has_pair = false;
    int header_kind = 0;
    bool header_seen = false;
};

bool parse_line(Parser& ps, const char* line, size_t len) {
    if (len > LINE_MAX_TOTAL) return false;
    const void* cr = std::memchr(line, '\r', len);
    const size_t before_cr = cr ? size_t(static_cast<const char*>(cr) - line) : len;
    if (before_cr > LINE_MAX_BEFORE_CR) return false;
    // Refuses NUL and non-ASCII bytes anywhere in the line, even in lines that would otherwise be
    // skipped as comments.
    for (size_t i = 0; i < len; ++i)
        if (line[i] == 0 || (static_cast<unsigned char>(line[i]) & 0x80)) return false;

    const size_t plen = std::strlen(HEADER_PREFIX);
    if (before_cr >= plen && std::memcmp(line, HEADER_PREFIX, plen) == 0) {
        // The text up to the carriage return must match exactly, so a trailing space gives kind
        // -1. An unknown or repeated header is recorded, not refused.
        const std::string rest(line + plen, before_cr - plen);
        int kind = rest == "hosted-v1" ? 1 : rest == "orphan-v1" ? 2 : -1;
        if (ps.header_seen) kind = -1;
        ps.header_seen = true;
        ps.header_kind = kind;
        return true;
    }
    const char* p = line;
    const char* end = line + len;
    while (p < end && is_space(*p)) ++p;
    // Only a key letter followed by whitespace is a record; blank lines, comments and words such
    // as "Foo" are skipped without error. The zero test is there because strchr also matches the
    // terminator of its string.
    if (end - p < 2 || std::strchr("SPFR", *p) == nullptr || *p == 0 || !is_space(p[1])) return true;
    const char key = *p;
    uint64_t f[2];
    switch (key) {
        case 'S': {
            // S must precede the first F, since each F address is checked against the segment as
            // it is read.
            if (!read_fields(p + 1, end, f, 1, 8) || ps.seen_segment || !ps.entries.empty()) return false;
            const uint32_t seg = uint32_t(f[0]);
            if ((seg & 0x1FFFFFFFu) != 0 || (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u)) return false;
            ps.segment = seg;
            ps.seen_segment = true;
            return true;
        }
        case 'P':
            if (!read_fields(p + 1, end, f, 1, 16) || ps.has_pair) return false;
            ps.pair_id = f[0];
            ps.has_pair = true;
            return true;
        case 'F': {
            if (!read_fields(p + 1, end, f, 2, 8)) return false;
            // The top three address bits must equal the segment: 80010000 fits the default
            // 0x80000000, while A0010000 needs an S line first.
            if ((uint32_t(f[0]) & 0xE0000000u) != ps.segment) return false;
            ManifestEntry e{};
            e.addr = uint32_t(f[0]);
            e.crc = uint32_t(f[1]);
            e.valid = 1;
            ps.entries.push_back(e);
            return true;
        }
        default: {   // 'R'
            if (!read_fields(p + 1, end, f, 2, 8)) return false;
            // An R line belongs to the latest F line, so order matters; before any F it is read
            // and dropped.
            if (ps.entries.empty()) return true;
            ManifestEntry& e = ps.entries.back();
            if (f[1] == 0 || e.nranges >= MANIFEST_MAX_RANGES) return false;
            e.range_start[e.nranges] = uint32_t(f[0]);
            e.range_len[e.nranges] = uint32_t(f[1]);
            ++e.nranges;
            return true;
        }
    }
}

// The looser check: at least one range, each ending within the first 8 MiB, and one of them
// holding the entry address. Alignment and overlap are left to manifest_entry_valid.
bool entry_ranges_ok(const ManifestEntry& e) {
    if (e.nranges < 1) return false;
    const uint32_t phys = e.addr & 0x1FFFFFFFu;
    bool inside = false;
    for (int i = 0; i < e.nranges; ++i) {
        const uint64_t start = e.range_start[i] & 0x1FFFFFFFu;
        // Summed in 64 bits, because a length near 0xFFFFFFFF would wrap a 32-bit end round to a
        // small number and pass the limit.
        const uint64_t stop = start + e.range_len[i];
        if (stop > 0x800000u) return false;
        if (phys >= start && phys < stop) inside = true;
    }
    return inside;
}

}  // namespace

bool manifest_parse_text(const char* text, size_t size, Manifest* out) {
    *out = Manifest{};
    Parser ps;
    size_t pos = 0;
    while (pos < size) {
        const void* nl = std::memchr(text + pos, '\n', size - pos);
        const size_t stop = nl ? size_t(static_cast<const char*>(nl) - text) : size;
        if (!parse_line(ps, text + pos, stop - pos)) return false;
        pos = stop + 1;
    }
    // The strict check covers the last entry only; the others get entry_ranges_ok below. A
    // successful parse therefore doesn't prove that manifest_entry_valid accepts each entry.
    if (ps.entries.empty() || !manifest_entry_valid(&ps.entries.back())) return false;
    std::vector<uint32_t> addrs;
    addrs.reserve(ps.entries.size());
    for (const ManifestEntry& e : ps.entries) {
        if (!entry_ranges_ok(e)) return false;
        addrs.push_back(e.addr & 0x1FFFFFFFu);
    }
    std::sort(addrs.begin(), addrs.end());
    // Sorting a copy of the addresses puts duplicates side by side while the entries keep their
    // file order.
    if (std::adjacent_find(addrs.begin(), addrs.end()) != addrs.end()) return false;

    // Room grows from 1,024 entries by doubling, as the count asks.
    size_t cap = 1024;
    while (cap < ps.entries.size()) cap *= 2;
    // 3,000 entries get room for 4,096; the unused tail is zero, so its valid fields read 0.
    auto* mem = static_cast<ManifestEntry*>(std::calloc(cap, sizeof(ManifestEntry)));
    if (mem == nullptr) return false;
    std::memcpy(mem, ps.entries.data(), ps.entries.size() * sizeof(ManifestEntry));
    out->entries = mem;
    out->count = int(ps.entries.size());
    out->segment = ps.segment;
    out->pair_id = ps.pair_id;
    out->has_pair = ps.has_pair ? 1 : 0;
    out->header_kind = ps.header_kind;
    return true;
}

bool manifest_parse(const char* path, Manifest* out) {
    *out = Manifest{};
    std::vector<uint8_t> data;
    bool truncated = false;
    // A file above the size limit is refused whole, as its first part could parse as a complete
    // but shorter list.
    if (path == nullptr || !fs_read_file(path, data, MANIFEST_FILE_MAX, nullptr, &truncated) || truncated)
        return false;
    return manifest_parse_text(reinterpret_cast<const char*>(data.data()), data.size(), out);
}

void manifest_free(Manifest* m) {
    // Clearing the struct afterwards makes a second call harmless, since free accepts null.
    std::free(m->entries);
    *m = Manifest{};
}

bool manifest_entry_valid(const ManifestEntry* e) {
    if (e == nullptr || e->valid == 0 || e->nranges < 1 || e->nranges > MANIFEST_MAX_RANGES) return false;
    const uint32_t seg = e->addr & 0xE0000000u;
    if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return false;
    const uint32_t phys = e->addr & 0x1FFFFFFFu;
    if (phys >= 0x800000u || (phys & 3) != 0) return false;
    bool at_word = false;
    for (int i = 0; i < e->nranges; ++i) {
        const uint32_t s = e->range_start[i], n = e->range_len[i];
        // Ranges must be written as 0x80000000 addresses even when the entry address lies in
        // another segment.
        if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3) != 0) return false;
        if (n < 4 || (n & 3) != 0) return false;
        const uint64_t ps = s & 0x1FFFFFFFu, pe = ps + n;
        if (pe > 0x800000u) return false;
        for (int j = 0; j < i; ++j) {
            const uint64_t qs = e->range_start[j] & 0x1FFFFFFFu, qe = qs + e->range_len[j];
            // Half-open intervals: 0x10 bytes at 0x80010000 and a range starting at 0x80010010
            // touch but don't overlap.
            if (ps < qe && qs < pe) return false;
        }
        // The whole first instruction word must lie inside a single range.
        if (phys >= ps && uint64_t(phys) + 4 <= pe) at_word = true;
    }
    return at_word;
}

bool shard_name_parse(const char* name, uint32_t* region, uint32_t* second) {
    if (name == nullptr) return false;
    const size_t len = std::strlen(name);
    const size_t suffix = std::strlen(OVERLAY_SHARD_SUFFIX);
    int groups;
    // 17 is 8+1+8 and 26 is 8+1+8+1+8 characters. The name must come without a directory, as the
    // length is matched exactly.
    if (len == 17 + suffix) groups = 2;
    else if (len == 26 + suffix) groups = 3;
    else return false;
    if (std::strcmp(name + len - suffix, OVERLAY_SHARD_SUFFIX) != 0) return false;
    uint32_t v[3] = {0, 0, 0};
    for (int g = 0; g < groups; ++g) {
        const char* p = name + g * 9;
        for (int i = 0; i < 8; ++i) {
            const int h = hex_value(p[i]);
            if (h < 0) return false;
            v[g] = v[g] << 4 | uint32_t(h);
        }
        // A third group is checked for hex digits like the others, but its value isn't returned.
        if (g + 1 < groups && p[8] != '_') return false;
    }
    if (region) *region = v[0];
    if (second) *second = v[1];
    return true;
}

std::string shard_sidecar(const std::string& shard_path, const char* suffix) {
    const size_t n = std::strlen(OVERLAY_SHARD_SUFFIX);
    if (shard_path.size() < n || shard_path.compare(shard_path.size() - n, n, OVERLAY_SHARD_SUFFIX) != 0) return "";
    return shard_path.substr(0, shard_path.size() - n) + suffix;
}

bool shard_resident_marker(const std::string& shard_path) {
    const std::string path = shard_sidecar(shard_path, OVERLAY_RESIDENT_SUFFIX);
    std::vector<uint8_t> data;
    if (path.empty() || !fs_read_file(path, data, 255)) return false;
    const std::string text(data.begin(), data.end());
    return text.find(OVERLAY_RESIDENT_MARK) != std::string::npos;
}
