// Replacement index: which replacement images a texture pack holds, looked up by name, by
// upload hash and by texture-page rectangle. Filled once while the pack opens, then read-only.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/textures/dump_key.h"

struct TexturePack;

// One accepted replacement. Entry number = position + 1 (0 means none).
struct ReplacementEntry {
    DumpKey key;
    std::string path;        // UTF-8 full path of the image (for an alias, its target)
    bool ambiguous = false;  // a second file with the same canonical name was met
};

// Positions of entries in insertion order, per texture hash.
using ReplacementHashLists = std::unordered_map<uint64_t, std::vector<uint32_t>>;

// Page keys that share one sampled rectangle of a texture page.
struct PageSlot {
    uint32_t x = 0, y = 0, width = 0, height = 0;  // the key's x, y, region_width, region_height
    ReplacementHashLists by_hash;
};

// Packed rectangle of a page key: x << 48 | y << 32 | region_width << 16 | region_height.
uint64_t replacement_page_rect(const DumpKey& key);

// Adds a replacement under its canonical name. A name already indexed adds nothing and flags
// the first entry ambiguous. Throws std::runtime_error when the entry limit is reached.
void texpack_index_add(TexturePack& pack, const DumpKey& key, const std::string& path);
