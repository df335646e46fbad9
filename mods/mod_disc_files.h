// Files of the mounted disc by name, as the game sees them: the ISO9660 file system read with
// the active plan's disc patches and overlays applied to every sector, directory sectors
// included. The disc is the derived disc when there is one, else the stock disc; each call opens
// it on its own and closes it before returning.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cdrom/disc_overrides.h"   // kDiscFileMaxBytes

struct DiscImage;


// Empties out and clears both numbers; then finds the file and reads it, whole 2,048-byte sectors
// (the tail after the last byte as the disc holds it). The size must be 1..737,280,000 bytes and
// not above max_bytes when that is not 0. False with error (when given) "<name>: " and "no disc
// mounted", "cannot open disc", "not found on the disc", "unsupported size <n>", "unreadable
// sector <lba>" or an exception's text.
bool disc_read_file(const char* name, uint32_t max_bytes, std::vector<uint8_t>& out, int32_t* first_lba,
                    uint32_t* byte_size, std::string* error = nullptr);
// Clears both outputs; true with the file's first LBA and byte size when the name is a file of
// 1..737,280,000 bytes on the disc.
bool disc_file_locate(const char* name, int32_t* first_lba, uint32_t* byte_size);
// Copies the file's bytes (exactly its size) into buffer, which must hold them all. With a null
// buffer and capacity 0 only finds the file and answers its size in *length.
bool disc_file_read_into(const char* name, uint8_t* buffer, uint32_t capacity, uint32_t* length);

// The path lookup: components split at '/' and '\' (empty ones skipped), compared upper-cased
// with record names cut at ';'. An empty path answers the root directory.
bool iso9660_find(DiscImage* disc, const std::string& path, uint32_t* lba, uint32_t* size, bool* is_directory);
// One sector's 2,048 user bytes (Mode 1 or Mode 2 Form 1), patched; false once a disc guard failed.
bool disc_read_user_sector(DiscImage* disc, uint32_t lba, uint8_t* out);
