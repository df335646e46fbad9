// A tiny ZIP writer for the archive and installation tests: stored and deflated entries (raw
// deflate made by zlib), flag bit 3 with a data descriptor, and fields that can be set wrong
// on purpose (CRC, sizes, offsets, counts, flags, method) to make hostile archives.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct ZipTestEntry {
    std::string name;                 // raw bytes, written as given (backslashes, NULs too)
    std::string data;
    int level = 0;                    // 0 stored, 1-9 deflated at that zlib level
    bool descriptor = false;          // flag bit 3: local header without sizes, data descriptor after
    std::optional<std::string> payload;   // written instead of the stored/deflated data
    // Central directory fields written instead of the true ones.
    std::optional<uint16_t> flags, method;
    std::optional<uint32_t> crc, compressed_size, uncompressed_size, local_offset;
    std::optional<uint32_t> local_crc;    // local header CRC (the true one by default)
};

struct ZipTestArchive {
    std::vector<ZipTestEntry> entries;
    std::string comment;
    std::optional<uint16_t> count;              // entry count in the end record
    std::optional<uint32_t> directory_offset, directory_size;
    std::string trailing;                       // bytes after the end record and comment
};

// A file entry and a directory entry (the name gets a final '/').
ZipTestEntry zip_file(const std::string& name, const std::string& data, int level = 0);
ZipTestEntry zip_dir(const std::string& name);

std::string zip_build(const ZipTestArchive& archive);
// Raw deflate (no zlib header) of data at level 1-9.
std::string raw_deflate(const std::string& data, int level);
uint32_t zip_crc(const std::string& data);
std::vector<uint8_t> to_bytes(const std::string& s);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);
