// Composed replacements: one RGBA8 image for exactly a sampled rectangle, built from the texels
// decoded through the palette with every candidate replacement scaled onto its share, kept in a
// small cache of the session keyed by the region, the VRAM and palette hashes and the candidates.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "render/textures/image_cache.h"
#include "render/textures/sampled_region.h"
#include "render/textures/texpack_session.h"

using SampleKey = std::vector<uint64_t>;

struct Composition {
    SampleKey key;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, R G B A
    uint32_t width = 0, height = 0;
    uint64_t id = 0;            // serial + 1 with bit 63 set
    uint64_t last_use = 0;
    uint64_t present_mask = 0;  // bit i: candidate i had an image at build time
};

constexpr size_t kCompositionsMax = 256;
constexpr uint64_t kCompositionBytesMax = 0x4000000;

// Fills the palette copy and the key.
void texpack_composition_key(const SampledRegion& region, const ReplacementCandidate* candidates, size_t count,
                             SampleKey& key, uint16_t palette[256]);
// The cached composition with this key and mask (counted as a hit), or empty.
std::shared_ptr<Composition> texpack_find_composition(const SampleKey& key, uint64_t mask);
// Builds (or finds, for the mask of the images present) the composition; empty when refused.
std::shared_ptr<Composition> texpack_compose(const SampledRegion& region, const ReplacementCandidate* candidates,
                                             const ImageRef* images, size_t count, SampleKey&& key,
                                             const uint16_t palette[256]);
