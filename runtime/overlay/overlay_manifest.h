// Range manifests (".ranges") beside each shard, shard file names and the BIOS-resident marker.
// A manifest names the guest functions a shard holds and the guest memory each was compiled
// from; a shard without a valid manifest is never loaded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int MANIFEST_MAX_RANGES = 16;

struct ManifestEntry {
    uint32_t addr;                                // guest entry address as written
    uint32_t crc;                                 // CRC-32 of the ranges' bytes
    uint32_t valid;                               // 1 when parsed
    uint32_t range_start[MANIFEST_MAX_RANGES];
    uint32_t range_len[MANIFEST_MAX_RANGES];
    int32_t nranges;
};
static_assert(sizeof(ManifestEntry) == 4 * 3 + 4 * 16 * 2 + 4);
static_assert(offsetof(ManifestEntry, range_start) == 12);
static_assert(offsetof(ManifestEntry, range_len) == 76);
static_assert(offsetof(ManifestEntry, nranges) == 140);

struct Manifest {
    ManifestEntry* entries;   // malloc'd; manifest_free releases it
    int count;
    uint32_t segment;         // 0, 0x80000000 or 0xA0000000
    uint64_t pair_id;
    int has_pair;
    int header_kind;          // 0 none, 1 hosted-v1, 2 orphan-v1, -1 unknown or repeated
};

// Parses the manifest at path. False (out emptied) when the file cannot be read or any rule
// of the format fails.
bool manifest_parse(const char* path, Manifest* out);
// The same rules over text already in memory.
bool manifest_parse_text(const char* text, size_t size, Manifest* out);
void manifest_free(Manifest* m);
// The per-entry check the loader and the candidate index apply.
bool manifest_entry_valid(const ManifestEntry* e);

// A shard file name: two or three groups of 8 hex digits joined by '_', then ".so". The first
// two groups are returned.
bool shard_name_parse(const char* name, uint32_t* region, uint32_t* second);
// The sidecar path of a shard: its ".so" ending replaced by suffix ("" when it has none).
std::string shard_sidecar(const std::string& shard_path, const char* suffix);
// The shard's ".resident" sidecar carries the BIOS-resident marker within its first 255 bytes.
bool shard_resident_marker(const std::string& shard_path);
