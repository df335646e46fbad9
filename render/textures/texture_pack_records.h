// Records that a texture pack keeps for dump capture, dump writing and its decoded-image cache.
// The pack declares them whole from the start; the capture, dump and cache code fills them.
#pragma once
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

struct TexturePack;

// An RGBA8 image: width * height pixels stored as the bytes R, G, B, A, rows top to bottom.
struct Image {
    std::vector<uint32_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

// One sub-area of a captured Source that draws sampled with one palette.
struct PaletteRecord {
    int32_t x = 0, y = 0, width = 0, height = 0;  // relative to the Source's area
    uint16_t palette[256] = {};
    uint64_t palette_hash = 0;
    uint16_t palette_size = 0;
    uint16_t clut_x = 0, clut_y = 0, page_x = 0, page_y = 0;
    uint8_t mode = 0;
    uint8_t semi_transparent = 0;
};

// One captured VRAM area (an upload or a whole texture page) with its pixels as captured.
struct Source {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    uint64_t hash = 0;
    std::vector<uint16_t> pixels;
    std::vector<PaletteRecord> palette_records;
    const TexturePack* owner = nullptr;
    uint8_t is_page = 0;
    bool sampled = false;
    bool dirty = false;
};

// The part of VRAM where a Source's pixels are still intact.
struct UploadSnapshot {
    std::shared_ptr<Source> source;
    uint32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t splits = 0;
};

// An upload that a VRAM-to-VRAM copy writes into, to be captured again after the copy.
struct CopyRecapture {
    uint32_t source_x = 0, source_y = 0, source_width = 0, source_height = 0;
    uint32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t splits = 0;
};

// A texture page captured whole for one mode and palette position.
struct PageSourceRef {
    std::shared_ptr<Source> source;
    uint8_t mode = 0;
    uint16_t clut_x = 0, clut_y = 0;
};

// A rectangle hash remembered across draws.
struct HashCacheEntry {
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint64_t hash = 0;
    const uint16_t* vram = nullptr;
};

// One replacement that covers (part of) a sampled rectangle, in layering order.
struct ReplacementCandidate {
    uint64_t texture_hash = 0, palette_hash = 0;
    uint16_t width = 0, height = 0, x = 0, y = 0, region_width = 0, region_height = 0;
    uint8_t is_page = 0, mode = 0, semi_transparent = 0, palette_min = 0, palette_max = 0;
    uint64_t entry = 0;  // 1-based replacement entry number
    const char* path = nullptr;
    int32_t origin_u = 0, origin_v = 0;
    uint16_t cover_w = 0, cover_h = 0;
    int32_t clip_u = 0, clip_v = 0;
    uint16_t clip_w = 0, clip_h = 0;
};

// A remembered answer of the candidate search for one sampled region.
struct PageQueryCacheEntry {
    uint32_t page_x = 0, page_y = 0, mode = 0;
    uint32_t u_min = 0, u_max = 0, v_min = 0, v_max = 0;
    uint32_t clut_x = 0, clut_y = 0;
    const uint16_t* vram = nullptr;
    uint8_t semi_transparent = 0;
    int32_t result = 0;
    std::vector<ReplacementCandidate> candidates;
};

// Names already dumped in this dump session, oldest first in order.
struct DumpHistory {
    std::unordered_set<std::string> names;
    std::deque<std::string> order;
};

// One image queued for the dump writer.
struct DumpJob {
    std::filesystem::path target;
    std::shared_ptr<Image> image;
};

// One requested replacement image in the pack's decoded-image cache.
struct ImageSlot {
    uint64_t key = 0;   // 1-based replacement entry number
    int32_t state = 0;  // 0 queued, 1 loading, 2 ready, 3 failed
    std::string path;
    std::shared_ptr<Image> image;
    uint64_t bytes = 0;
    uint64_t last_use = 0;
};
