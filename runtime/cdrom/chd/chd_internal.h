// The open-image record shared by the CHD reader's files (chd.cpp, chd_metadata.cpp).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/cdrom/chd/chd.h"

struct ChdCodecContext;

// Kinds of hunk in the decoded map.
enum ChdHunkKind : uint8_t {
    CHD_HUNK_CODEC0 = 0,       // 0..3: compressed with compressors[kind]
    CHD_HUNK_UNCOMPRESSED = 4, // hunk_bytes stored as they are, with a CRC
    CHD_HUNK_SELF = 5,         // same data as hunk `offset` of this file
    CHD_HUNK_PARENT = 6,       // data of the parent image (refused)
    CHD_HUNK_RAW = 7,          // uncompressed map: stored as they are at `offset`, no CRC; 0 = zeros
};

constexpr uint64_t CHD_POS_UNKNOWN = UINT64_MAX;   // file position not known: the next read seeks

struct ChdMapEntry {
    uint64_t offset;   // file offset, or the hunk index for CHD_HUNK_SELF
    uint32_t length;   // compressed bytes
    uint16_t crc;      // CRC-16 of the decompressed hunk
    uint8_t  kind;     // ChdHunkKind
};

struct ChdFile {
    std::FILE*               file = nullptr;
    mutable uint64_t         file_pos = CHD_POS_UNKNOWN;   // where the stream stands after the last read
    uint64_t                 file_size = 0;
    ChdHeader                header{};
    uint64_t                 meta_offset = 0;
    std::vector<ChdMapEntry> map;
    ChdCodecContext*         codecs = nullptr;
    std::vector<uint8_t>     compressed;       // one compressed hunk as read from the file
    std::vector<uint8_t>     frame_hunk;       // hunk held for chd_read_frame
    int64_t                  frame_hunk_index = -1;
};

// True when size bytes at offset lie inside the file.
bool chd_in_file(const ChdFile* chd, uint64_t offset, uint64_t size);
// Reads size bytes at offset; false when they are not all inside the file or the read fails.
bool chd_read_at(const ChdFile* chd, uint64_t offset, void* dest, size_t size);
