/*
 * Keeps the texture banks and hint regions that mod code sets up, and answers the renderer's
 * lookups against them. Banks are filled by registration, either ahead of time or from inside the
 * provider that a failed lookup calls; the lookup then hands out the stored pixels. Hint regions
 * come from the private arena, and a packet is matched against them by physical address, once for
 * its tag and once for the values that follow it.
 */
#include "mods/mod_gpu_hooks.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "mods/mod_guard.h"
#include "runtime/core/arenas.h"

namespace {

constexpr uint64_t kBankBytesMax = 0x10000000;   // 256 MiB
constexpr uint32_t kHintTag = 0x48545031;

struct TextureBank {
    std::unique_ptr<uint16_t[]> pixels;
    uint32_t width = 0, height = 0;
};
// Allocated on first registration: 65,536 empty slots.
std::unique_ptr<TextureBank[]> banks;
uint64_t texture_bank_bytes = 0;
TextureBankProvider provider = nullptr;
bool provider_running = false;
bool texture_override = false;

// len is at least 40, since allocation refuses less; the range test in the tag lookup relies on
// that.
struct HintRegion {
    uint32_t start, len;   // physical start
};
HintRegion hint_regions[16];

float word_float(uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

}  // namespace

void texture_bank_provider_set(TextureBankProvider p) { provider = p; }

bool texture_bank_register(uint32_t index, uint32_t width, uint32_t height, const uint16_t* pixels) {
    const uint32_t slot = index & 0xFFFF;
    if (width == 0 || width > 1024 || height == 0 || height > 512 || slot == 0 || !pixels) return false;
    // The size limits cap one bank at 1024 x 512 x 2 = 1,048,576 bytes, so 256 banks of full size
    // use up the total.
    const uint64_t bytes = uint64_t(width) * height * 2;
    if (!banks) banks = std::make_unique<TextureBank[]>(0x10000);
    TextureBank& b = banks[slot];
    // Stored pixels are not replaced, so a pointer from a lookup stays valid until
    // texture_banks_reset. The sizes are compared first, which keeps memcmp within the stored
    // buffer.
    if (b.pixels) return b.width == width && b.height == height && std::memcmp(b.pixels.get(), pixels, bytes) == 0;
    if (texture_bank_bytes + bytes > kBankBytesMax) return false;
    b.pixels = std::make_unique<uint16_t[]>(size_t(width) * height);
    std::memcpy(b.pixels.get(), pixels, bytes);
    b.width = width;
    b.height = height;
    texture_bank_bytes += bytes;
    return true;
}

const uint16_t* texture_bank_lookup(uint32_t index, int* width, int* height) {
    const uint32_t slot = index & 0xFFFF;
    if (!width || !height || slot == 0) return nullptr;
    const auto filled = [&] { return banks && banks[slot].pixels; };
    // provider_running keeps a provider that looks up a missing bank itself from being entered
    // again; that inner lookup reports an empty bank. The slot is tested again afterwards, since
    // only a registration counts as an answer.
    if (!filled() && provider && !provider_running) {
        provider_running = true;
        provider(index, width, height);
        provider_running = false;
    }
    if (!filled()) {
        *width = *height = 0;
        return nullptr;
    }
    *width = int(banks[slot].width);
    *height = int(banks[slot].height);
    return banks[slot].pixels.get();
}

void texture_banks_reset() {
    banks.reset();
    texture_bank_bytes = 0;
    provider = nullptr;
    provider_running = false;
}

void mod_texture_override_set(bool on) { texture_override = on; }

bool mod_texture_override_applies(bool bank_selected, uint32_t mask_flag, uint32_t mode) {
    return bank_selected && mask_flag == 0 && texture_override && (mode == 0 || mode == 1 || mode == 3);
}

uint32_t mod_gpu_hint_region_alloc(uint32_t len, uint32_t alignment) {
    if (mods_guard_active() || len < 40 || mod_hint_region_count >= 16) return 0;
    const uint32_t addr = private_arena_alloc(len, alignment);
    if (addr == 0) return 0;
    // The segment bits are dropped so that a packet matches through either alias: 0x80012340 and
    // 0xA0012340 both become 0x00012340.
    hint_regions[mod_hint_region_count++] = HintRegion{addr & 0x1FFFFFFFu, len};
    return addr;
}

void mod_gpu_hint_regions_clear() { mod_hint_region_count = 0; }

uint32_t mod_gpu_packet_tag_lookup(uint32_t addr, const uint32_t* packet, uint32_t count) {
    if (count != 9 || !packet) return 0;
    const uint32_t cmd = packet[0] >> 24;
    if (cmd < 0x34 || cmd > 0x37) return 0;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < mod_hint_region_count; ++i) {
        const HintRegion& r = hint_regions[i];
        // The whole 36-byte packet must fit: in a region of 40 bytes it can start at offsets 0 to
        // 4.
        if (phys >= r.start && phys - r.start <= r.len - 36)   // len >= 40: no wrap
            return (packet[6] >> 24) << 8 | packet[3] >> 24;   // bytes 27 and 15
    }
    return 0;
}

bool mod_gpu_hint_read(uint32_t addr, float xyz[3], float coords[6]) {
    if (!xyz || !coords) return false;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    bool found = false;
    for (uint32_t i = 0; i < mod_hint_region_count && !found; ++i) {
        const HintRegion& r = hint_regions[i];
        // Packet, tag, depths and coordinates take 36 + 4 + 12 + 24 = 76 bytes, which must lie in
        // one region. The length test comes first so that len - 76 cannot wrap.
        found = r.len >= 80 && phys >= r.start && phys - r.start <= r.len - 76;
    }
    if (!found) return false;
    if (mod_guest_read32(addr + 36) != kHintTag) return false;
    for (int i = 0; i < 3; ++i) {
        const float v = word_float(mod_guest_read32(addr + 40 + 4 * i));
        if (!std::isfinite(v) || !(v > 0.0f) || v > 1.0f) return false;
        xyz[i] = v;
    }
    for (int i = 0; i < 6; ++i) {
        const float v = word_float(mod_guest_read32(addr + 52 + 4 * i));
        if (!std::isfinite(v) || v < -2048.0f || v > 2048.0f) return false;
        coords[i] = v;
    }
    return true;
}
