// Resident disc cache pack: chosen files of the mounted disc kept in memory once per distinct
// content, with derived blobs computed from them and an index from a disc LBA to the bytes of
// the file that holds it. A pack is mirrored in a ".pack" file ("PSXRES01", version 1) so that
// a later run can load it instead of reading the disc again. Preparation is in resident_cache.h.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ResidentFileRecord {
    uint32_t first_lba = 0;     // first sector of the file on the disc
    uint32_t byte_size = 0;     // size in the disc directory
    uint32_t stored_size = 0;   // byte_size padded up to whole 2048-byte sectors
    uint32_t pristine = 0;      // 1 when the bytes matched the expected SHA-256
    uint32_t blob = 0;          // index into blobs
};

struct ResidentDerivedRecord {
    uint32_t file = 0;          // index into files of the file it was derived from
    uint32_t kind = 0;          // chosen by the caller
    uint8_t  tag[16] = {};      // chosen by the caller, zero when none
    uint32_t blob = 0;          // index into blobs
};

struct ResidentBlobRecord {
    uint64_t offset = 0;        // into data, a multiple of 16
    uint32_t size = 0;
    uint8_t  sha256[32] = {};   // digest of the blob's bytes
};

// Read-only once finished.
struct ResidentPack {
    std::vector<uint8_t> data;                      // every blob, zero gaps, at most 2 GiB
    std::vector<ResidentFileRecord> files;          // request order
    std::vector<ResidentDerivedRecord> derived;     // order added
    std::vector<ResidentBlobRecord> blobs;          // order created
    std::vector<uint32_t> lba_order;                // file indexes by first_lba, ascending
    uint32_t modified_count = 0;                    // files whose pristine is 0
};

// Alive only while a pack is built.
struct ResidentPackBuilder {
    ResidentPack* pack = nullptr;                   // the pack under construction (not owned)
    std::map<std::array<uint8_t, 32>, uint32_t> dedup;   // SHA-256 (compared as bytes) -> blob
    uint32_t file_count = 0;                        // files the request names
    std::string error;                              // reason of the last refused call
};

constexpr uint64_t kResidentPackLimit = 0x80000000ull;   // most data bytes a pack holds

// Where a blob of len bytes would start in data of data_size bytes (data_size padded up to a
// multiple of 16); false when the blob would end past kResidentPackLimit.
bool resident_pack_place(uint64_t data_size, uint64_t len, uint64_t* offset);

// Adds len bytes as a blob, or finds the blob holding the same bytes. Throws
// std::runtime_error("pack size limit") when the data would pass 2 GiB.
uint32_t resident_pack_append(ResidentPackBuilder* builder, const void* data, uint32_t len);
// Appends the bytes and a derived record {file, kind, tag or zeros, blob}. 0 (nothing added)
// for a null builder, a file not below file_count, or null data with a non-zero len; 0 with
// the reason in builder->error when the append throws. 1 on success.
int resident_pack_add_blob(ResidentPackBuilder* builder, uint32_t file, uint32_t kind, const uint8_t* tag,
                           const void* data, uint32_t len);
// Builds lba_order and modified_count.
void resident_pack_finish(ResidentPack* pack);

// Accessors: 0 or null for a null pack or an index out of range (outputs then untouched);
// null output pointers are skipped.
uint32_t resident_file_count(const ResidentPack* pack);
const uint8_t* resident_file_get(const ResidentPack* pack, uint32_t i, uint32_t* byte_size, uint32_t* stored_size);
uint32_t resident_file_first_lba(const ResidentPack* pack, uint32_t i);
uint32_t resident_file_pristine(const ResidentPack* pack, uint32_t i);
uint32_t resident_modified_count(const ResidentPack* pack);
uint32_t resident_derived_count(const ResidentPack* pack);
const uint8_t* resident_derived_get(const ResidentPack* pack, uint32_t i, uint32_t* file, uint32_t* kind,
                                    uint8_t tag[16], uint32_t* size);
// The bytes at lba of the file that holds it, when a read of bytes bytes ends within the
// file's stored sectors; null otherwise.
const uint8_t* resident_lookup_lba(const ResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file);

// Writes the pack file: header and tables to temp_path, then the data, flushed to disk, then
// renamed over path. Throws "cannot write <temp_path>" or "cannot publish <path>"; the
// temporary file is removed on either.
void resident_pack_write(const ResidentPack* pack, const uint8_t key[32], const std::string& path,
                         const std::string& temp_path);
// Reads and checks a pack file against the expected key and file count. False (out cleared,
// the file untouched) when anything does not hold; out is finished on success.
bool resident_pack_read(const std::string& path, const uint8_t key[32], uint32_t file_count, ResidentPack* out);
