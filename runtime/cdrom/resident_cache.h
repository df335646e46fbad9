// Resident disc cache preparation: a request naming disc files with their expected sizes and
// SHA-256 digests becomes a resident pack (resident_pack.h), loaded from a matching ".pack"
// file in the cache folder or read from the disc, built, written and older packs pruned. Each
// (title, format) pair has one status entry that holds its pack and the outcome of its last
// preparation; the list is reported as JSON. Only debug commands call into this.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/cdrom/resident_pack.h"

struct ResidentFileSpec {
    const char* name;           // disc file name (non-empty)
    uint32_t expected_size;     // 0 accepts any size
    const char* sha256;         // 64 lowercase hexadecimal digits, or null for none
};

// Called once per file after its bytes are in the pack; may attach derived blobs to that file
// through resident_pack_add_blob and leave a reason in builder->error. Non-zero for success.
typedef int (*ResidentDeriveFn)(ResidentPackBuilder* builder, uint32_t file, const uint8_t* data, uint32_t size,
                                int pristine, void* user);

struct ResidentSpec {
    uint32_t size;                   // bytes of this record, at least 72
    const char* title;               // the cache folder's name: no '.', '/', ':' or '\'
    const char* format;              // pack family: ASCII letters, digits, '-', '.', '_'
    const ResidentFileSpec* files;
    uint32_t file_count;             // at least 1
    uint32_t strict;                 // 1: a file that misses its digest fails the preparation
    uint32_t max_file_bytes;         // 0: 737,280,000
    ResidentDeriveFn derive;         // or null
    void* derive_user;
    uint32_t keep_packs;             // older packs of the format that pruning keeps; 0: 3
};

// A prepared pack. The status entry holds one handle; a reader that keeps its own handle keeps
// the bytes alive when the same (title, format) is prepared again.
using ResidentPackHandle = std::shared_ptr<const ResidentPack>;

// Prepares the request; null when it is invalid (counted as "resident.invalid_spec", nothing
// else changes) or the preparation failed (state "failed" with the reason in its entry).
ResidentPackHandle resident_cache_prepare(const ResidentSpec* spec);
// Deletes the older pack files "<format>-*.pack" beside pack_path, keeping the keep most
// recently written besides pack_path itself. Deletion errors are ignored; an error of the
// directory walk throws.
void resident_cache_prune(const std::string& pack_path, const std::string& format, uint32_t keep);
// The status list as a JSON array, when it fits in fewer than cap bytes; false (buf untouched)
// when it does not or buf is null.
bool resident_status_json(char* buf, size_t cap);
// Appends text as a JSON string literal: '"' and '\' escaped, bytes below 0x20 as \u00XX.
void json_escape_string(std::string& out, const char* text);

// The cache key: SHA-256 over the plan name, title, format, strict/max_file_bytes and every
// file's name, expected size and digest (each text NUL-terminated).
void resident_cache_key(const ResidentSpec* spec, const std::string& plan_name, uint8_t key[32]);
// The pack's path for a key: throws "no cache directory" when no folder can be chosen.
std::string resident_cache_path(const ResidentSpec* spec, const uint8_t key[32]);

void resident_cache_reset();   // forgets every status entry (tests)
