// Files of the session's disc image by name, through its ISO9660 directory: whole files read
// sector by sector, and where a file lies. Each call opens the image on its own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kDiscFileMaxBytes = 737280000u;   // the largest file a disc can hold

// Empties out and clears both numbers; then finds the file and reads it, padded with zeros to
// whole 2048-byte sectors. The size must be 1..737,280,000 bytes and not above max_bytes when
// that is not 0. False with error (when given) "<name>: " and "no disc mounted", "cannot open
// disc", "not found on the disc", "unsupported size <n>" or "unreadable sector <lba>".
bool disc_read_file(const char* name, uint32_t max_bytes, std::vector<uint8_t>& out, int32_t* first_lba,
                    uint32_t* byte_size, std::string* error = nullptr);
// Clears both outputs; true with the file's first LBA and byte size when the name is a file of
// 1..737,280,000 bytes on the session's disc.
bool disc_file_locate(const char* name, int32_t* first_lba, uint32_t* byte_size);
