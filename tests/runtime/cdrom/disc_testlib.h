// Disc fixtures made by the tests: temporary folders, ISO9660 images from genisoimage, raw
// 2352-byte sectors with sync, header, subheader and EDC, and small file helpers.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/temp_dir.h"

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system temp directory, removed with everything in it.
struct TempDir {
    ScopedTempDir folder{"disc_test"};
    std::string path = folder.path().string();
    std::string operator/(const std::string& name) const { return folder / name; }
};

void  write_file(const std::string& path, const Bytes& data);
void  write_text(const std::string& path, const std::string& text);
Bytes read_file(const std::string& path);

// An ISO9660 image (2048-byte sectors) of the given files; names may hold one folder level
// ("DATA/MOVIE.STR"). Volume id as given. Empty on failure.
Bytes make_iso(const std::vector<std::pair<std::string, Bytes>>& files, const std::string& volume_id);

// The standard fixture: SYSTEM.CNF booting SLUS_000.04, the EXE, and DATA/MOVIE.STR.
Bytes make_boot_iso();

// EDC of the CD sector format (reflected CRC with polynomial 0xD8018001, start 0).
uint32_t cd_edc(const uint8_t* data, size_t len);
// One raw sector at an LBA carrying 2048 user bytes: mode 2 (Form 1) or mode 1.
Bytes raw_sector(uint32_t lba, const uint8_t* user, int mode);
// Every 2048-byte sector of an ISO as raw sectors from LBA first_lba.
Bytes raw_from_iso(const Bytes& iso, int mode, uint32_t first_lba = 0);
// Audio sectors whose bytes are (seed + index) & 0xFF.
Bytes audio_sectors(uint32_t count, uint8_t seed);
// Sectors of 0xAA whose first bytes are 'T', file_id and the sector index (LE16), so a raw
// read shows which file and sector it came from.
Bytes tagged_sectors(uint8_t file_id, uint32_t count);
// Where a raw read of the LBA came from: file_id * 65536 + sector, -1 for an all-zero frame,
// -2 when the read fails, -3 for anything else.
struct DiscImage;
int tagged_origin(DiscImage& img, uint32_t lba);
// Deterministic pseudo-random bytes.
Bytes pattern_bytes(size_t n, uint32_t seed);
