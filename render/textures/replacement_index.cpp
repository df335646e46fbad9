// Replacement index: the first file for a key wins; later ones only flag it ambiguous.
#include "render/textures/replacement_index.h"

#include <stdexcept>

#include "render/textures/texture_pack.h"

uint64_t replacement_page_rect(const DumpKey& k) {
    return uint64_t(k.x) << 48 | uint64_t(k.y) << 32 | uint64_t(k.region_width) << 16 | uint64_t(k.region_height);
}

void texpack_index_add(TexturePack& pack, const DumpKey& key, const std::string& path) {
    std::string name = dump_key_name(key);
    auto found = pack.name_index.find(name);
    if (found != pack.name_index.end()) {
        ReplacementEntry& first = pack.entries[found->second];
        if (!first.ambiguous) {
            first.ambiguous = true;
            pack.ambiguous_count++;
        }
        return;
    }
    if (pack.entries.size() >= texpack_limits().entries)
        throw std::runtime_error("texture replacement entry limit (262144) exceeded");

    // Everything that can fail happens before the entry is linked into the maps; a failure
    // half-way fails the whole open anyway, and the pack is destroyed.
    const uint32_t p = uint32_t(pack.entries.size());
    ReplacementEntry entry{key, path, false};
    pack.entries.reserve(pack.entries.size() + 1);
    pack.name_index.emplace(std::move(name), p);
    if (key.is_page) {
        auto [slot, created] = pack.page_index[key.mode].try_emplace(replacement_page_rect(key));
        if (created) {
            slot->second.x = key.x;
            slot->second.y = key.y;
            slot->second.width = key.region_width;
            slot->second.height = key.region_height;
            slot->second.by_hash.max_load_factor(1.0f);
        }
        slot->second.by_hash[key.texture_hash].push_back(p);
    } else {
        pack.upload_index[key.mode][key.texture_hash].push_back(p);
    }
    pack.entries.push_back(std::move(entry));
}
