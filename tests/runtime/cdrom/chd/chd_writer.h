// A small CHD version 5 writer for tests: lays out a header, a metadata chain, hunk payloads and
// a compressed map exactly as the test asks, including maps and headers no real tool would write.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t test_tag(const char* s) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
}

struct TestHunk {
    uint8_t              kind = 4;   // map code: 0..3 codec slot, 4 uncompressed, 5 self, 6 parent, other: as given
    std::vector<uint8_t> payload;    // stored bytes (kinds 0..4)
    uint16_t             crc = 0;    // CRC-16 of the decompressed hunk
    uint64_t             ref = 0;    // hunk (self) or unit (parent) referred to
};

struct TestMeta {
    uint32_t    tag;
    std::string data;
};

struct TestChdSpec {
    uint32_t              compressors[4] = {test_tag("zlib"), 0, 0, 0};   // slot 0 set: compressed map
    uint32_t              hunk_bytes = 8 * 2448;
    uint32_t              unit_bytes = 2448;
    uint64_t              logical_bytes = 0;       // 0: hunks x hunk_bytes
    std::vector<TestMeta> metadata;
    std::vector<TestHunk> hunks;
    bool                  parent = false;          // set the parent checksum
    int64_t               first_offset = -1;       // map's first hunk offset; -1: where the payloads are
};

std::vector<uint8_t> build_test_chd(const TestChdSpec& spec);

uint16_t test_crc16(const uint8_t* data, size_t len, uint16_t crc = 0xFFFF);   // CRC-16/CCITT-FALSE, bit by bit

// Compressed payloads for a hunk of CD frames (sector data then 96 subcode bytes each).
// The CD codecs drop sync and parity from frames whose parity checks, as chdman does.
enum class TestCdCodec { deflate, zstd, lzma };
std::vector<uint8_t> test_cd_compress(TestCdCodec codec, const std::vector<uint8_t>& hunk);
std::vector<uint8_t> test_zstd_compress(const std::vector<uint8_t>& data);
std::vector<uint8_t> test_deflate_raw(const std::vector<uint8_t>& data);
std::vector<uint8_t> test_lzma_raw(const std::vector<uint8_t>& data);   // lc 3, lp 0, pb 2, with end marker

// A CHT2 line for track number with type, frames and pregap.
std::string test_cht2(int number, const char* type, int frames, int pregap = 0, const char* pgtype = "MODE1");
