// Reading package archives: the ZIP subset that ordinary archivers write for a small package
// (one disk, no ZIP64, no encryption, entries stored or deflated). The whole archive is held
// in memory; every offset and length taken from it is checked against its size before use,
// and every entry name is checked to stay inside the folder it is extracted into.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace TanveliskV4 {

// Limits that keep a hostile archive from exhausting memory.
constexpr uint32_t kZipMaxEntries = 4096;
constexpr uint64_t kZipMaxExpandedBytes = 268435456;   // sum of declared sizes (256 MiB)

struct ZipEntry {
    std::string name;               // '\\' turned into '/', a directory's final '/' removed
    uint16_t method = 0;            // 0 stored, 8 deflate
    uint32_t crc = 0;               // expected CRC-32 of the data
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool is_directory = false;      // the stored name ended with a separator
};

// Reads the central directory into entries (directory order). False with *error set (when
// given) at the first problem; entries then holds what was read before it.
bool zip_read_directory(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error);

// Produces one file entry's bytes, checked against its declared size and CRC-32. False with
// *error set (when given) on any problem.
bool zip_extract_entry(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& data,
                       std::string* error);

}  // namespace TanveliskV4
