// Test-side CHD writer.
#include "runtime/cdrom/chd/chd_writer.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>

#include "runtime/cdrom/chd/cd_ecc.h"

namespace {

// Overwrites bytes already in v, most significant first, so the caller must have grown v to at
// least at + bytes. Bits of value above the field are dropped: 0x7C in 4 bytes becomes 00 00 00
// 7C.
void put_be(std::vector<uint8_t>& v, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) v[at + i] = uint8_t(value >> (8 * (bytes - 1 - i)));
}

// Packs bits from the top of each byte down. A zero byte is appended whenever bits reaches a
// multiple of 8, so an unfinished last byte stays padded with zeros. Putting 4 in 4 bits twice
// gives the single byte 0x44.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t             bits = 0;
    void put(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

// Regenerates the parity on a copy, leaving the caller's frame untouched, and compares the last
// 276 bytes (0x81C up to 2352).
bool parity_checks(const uint8_t* frame) {
    uint8_t copy[2352];
    std::memcpy(copy, frame, sizeof copy);
    cd_ecc_generate(copy);
    return std::memcmp(copy + 0x81C, frame + 0x81C, 276) == 0;
}

}  // namespace

uint16_t test_crc16(const uint8_t* data, size_t len, uint16_t crc) {
    for (size_t i = 0; i < len; ++i) {
        crc ^= uint16_t(data[i] << 8);
        for (int b = 0; b < 8; ++b) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::vector<uint8_t> build_test_chd(const TestChdSpec& spec) {
    std::vector<uint8_t> f(0x7C, 0);
    std::memcpy(f.data(), "MComprHD", 8);
    put_be(f, 8, 0x7C, 4);
    put_be(f, 12, 5, 4);
    for (int i = 0; i < 4; ++i) put_be(f, 0x10 + i * 4, spec.compressors[i], 4);
    // A zero size falls back to the hunk total: 3 hunks of 19584 bytes give 58752.
    const uint64_t logical = spec.logical_bytes ? spec.logical_bytes : uint64_t(spec.hunks.size()) * spec.hunk_bytes;
    put_be(f, 0x20, logical, 8);
    put_be(f, 0x38, spec.hunk_bytes, 4);
    put_be(f, 0x3C, spec.unit_bytes, 4);
    if (spec.parent) f[0x68] = 0x42;

    // Metadata chain right after the header.
    put_be(f, 0x30, spec.metadata.empty() ? 0 : f.size(), 8);
    for (size_t i = 0; i < spec.metadata.size(); ++i) {
        const TestMeta& m = spec.metadata[i];
        const size_t at = f.size();
        // Growing f can move its storage, so positions are kept as offsets and pointers are taken
        // only afterwards.
        f.resize(at + 16 + m.data.size());
        put_be(f, at, m.tag, 4);
        f[at + 4] = 1;
        put_be(f, at + 5, m.data.size(), 3);
        // Entries lie back to back, so the next one starts where this one ends; the last gets 0,
        // which ends the chain. An entry at 124 with 10 data bytes points to 150.
        const uint64_t next = i + 1 < spec.metadata.size() ? at + 16 + m.data.size() : 0;
        put_be(f, at + 8, next, 8);
        std::memcpy(&f[at + 16], m.data.data(), m.data.size());
    }

    // Hunk payloads, in order.
    const uint64_t first = f.size();
    // Payloads of kinds above 4 are ignored. A kind 4 payload has to be exactly hunk_bytes long
    // for later map offsets to match, since the map loop below advances by hunk_bytes and not by
    // the payload size.
    for (const TestHunk& h : spec.hunks)
        if (h.kind <= 4) f.insert(f.end(), h.payload.begin(), h.payload.end());

    // Map: every kind coded in 4 bits (sixteen 4-bit codes make a complete tree).
    BitWriter bw;
    // Gives all sixteen symbols a code length of 4. With equal lengths the canonical code of a
    // symbol is the symbol itself, so the kinds below can be written unchanged.
    for (int i = 0; i < 16; ++i) bw.put(4, 4);
    for (const TestHunk& h : spec.hunks) bw.put(h.kind & 15, 4);
    const int length_bits = 24, self_bits = 20, parent_bits = 32;
    std::vector<uint8_t> entries;
    // An override changes only what the map claims; the payloads stay where they were stored. Zero
    // counts as an override, because only negative values select the real position.
    uint64_t cur = spec.first_offset >= 0 ? uint64_t(spec.first_offset) : first;
    // Builds two forms of the map together: the packed fields that go into the file, and plain
    // 12-byte entries that serve only for the map CRC. Both must describe the same values or the
    // CRC will not match what a reader unpacks.
    for (const TestHunk& h : spec.hunks) {
        uint64_t offset = cur, length = 0;
        uint16_t crc = 0;
        if (h.kind <= 3) {
            length = h.payload.size();
            bw.put(length, length_bits);
            bw.put(h.crc, 16);
            crc = h.crc;
            cur += length;
        } else if (h.kind == 4) {
            length = spec.hunk_bytes;
            bw.put(h.crc, 16);
            crc = h.crc;
            cur += length;
        } else if (h.kind == 5) {
            // References take no space among the payloads, so cur stays put. Only the low 20 bits
            // reach the stream while the entry keeps more, so ref must stay below 1048576 for the
            // two to agree.
            bw.put(h.ref, self_bits);
            offset = h.ref;
        } else if (h.kind == 6) {
            bw.put(h.ref, parent_bits);
            offset = h.ref;
        }
        // One byte of kind, three of length, six of offset and two of CRC, big-endian. Kinds above
        // 6 keep offset at cur with length and CRC zero.
        const uint8_t e[12] = {h.kind, uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length),
                               uint8_t(offset >> 40), uint8_t(offset >> 32), uint8_t(offset >> 24),
                               uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset),
                               uint8_t(crc >> 8), uint8_t(crc)};
        entries.insert(entries.end(), e, e + 12);
    }
    const uint64_t map_at = f.size();
    // The map goes last, so its position is known only now and is filled into the header
    // afterwards.
    put_be(f, 0x28, map_at, 8);
    f.resize(map_at + 16);
    put_be(f, map_at, bw.bytes.size(), 4);
    put_be(f, map_at + 4, spec.first_offset >= 0 ? uint64_t(spec.first_offset) : first, 6);
    put_be(f, map_at + 10, test_crc16(entries.data(), entries.size()), 2);
    f[map_at + 12] = length_bits;
    f[map_at + 13] = self_bits;
    f[map_at + 14] = parent_bits;
    f.insert(f.end(), bw.bytes.begin(), bw.bytes.end());
    return f;
}

std::vector<uint8_t> test_deflate_raw(const std::vector<uint8_t>& data) {
    // Negative window bits select raw deflate, without the zlib header and checksum trailer.
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // The buffer is sized from deflateBound, so a single Z_FINISH call can complete the stream.
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<uint8_t> test_zstd_compress(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

std::vector<uint8_t> test_lzma_raw(const std::vector<uint8_t>& data) {
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, 6);
    // The dictionary spans the whole input, letting matches reach back to its start, but never
    // goes below the library's minimum.
    opt.dict_size = data.size() < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : uint32_t(data.size());
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<uint8_t> out(data.size() + data.size() / 2 + 256);
    size_t used = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &used, out.size()) != LZMA_OK)
        return {};
    out.resize(used);
    return out;
}

// The result is one parity flag bit per frame, the size of the packed sectors, the packed sectors,
// then the packed subcode, whose size is not stored. Bytes beyond the last whole 2448-byte frame
// are not packed.
std::vector<uint8_t> test_cd_compress(TestCdCodec codec, const std::vector<uint8_t>& hunk) {
    const size_t frames = hunk.size() / 2448;
    std::vector<uint8_t> sectors(frames * 2352), sub(frames * 96), ecc((frames + 7) / 8, 0);
    for (size_t i = 0; i < frames; ++i) {
        uint8_t* s = &sectors[i * 2352];
        std::memcpy(s, &hunk[i * 2448], 2352);
        std::memcpy(&sub[i * 96], &hunk[i * 2448 + 2352], 96);
        // Both checks must hold, because a reader can rebuild only a standard sync pattern and
        // parity that follows from the data. Other frames are kept byte for byte. Flags fill from
        // the low bit: frame 10 sets 0x04 in ecc[1].
        if (std::memcmp(s, cd_sync_pattern, 12) == 0 && parity_checks(s)) {
            ecc[i / 8] |= uint8_t(1 << (i % 8));
            std::memset(s, 0, 12);
            std::memset(s + 0x81C, 0, 276);
        }
    }
    auto pack = [&](const std::vector<uint8_t>& d) {
        return codec == TestCdCodec::zstd ? test_zstd_compress(d) : test_deflate_raw(d);
    };
    // The LZMA CD codec keeps deflate for the subcode.
    const std::vector<uint8_t> base = codec == TestCdCodec::lzma ? test_lzma_raw(sectors) : pack(sectors);
    const std::vector<uint8_t> subc = pack(sub);
    std::vector<uint8_t> out = ecc;
    // The width depends on the unpacked hunk size: 19584 bytes use a 2-byte field, 65536 or more
    // use 3.
    const int size_bytes = hunk.size() < 65536 ? 2 : 3;
    for (int i = size_bytes - 1; i >= 0; --i) out.push_back(uint8_t(base.size() >> (8 * i)));
    out.insert(out.end(), base.begin(), base.end());
    out.insert(out.end(), subc.begin(), subc.end());
    return out;
}

std::string test_cht2(int number, const char* type, int frames, int pregap, const char* pgtype) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%d PREGAP:%d PGTYPE:%s PGSUB:RW POSTGAP:0",
                  number, type, frames, pregap, pgtype);
    // The terminator becomes part of the string's length, so the metadata entry stores it too.
    return std::string(buf) + '\0';
}
