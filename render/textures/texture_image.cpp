// Replacement image probe and decode on stb_image (PNG, JPEG) and libwebp (WebP).
#include "render/textures/texture_image.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <stb/stb_image.h>
#include <webp/decode.h>

#include "render/textures/stb_image_limits.h"

namespace {

const char kEmpty[] = "texture image is empty";
const char kTooLarge[] = "texture image exceeds 64 MiB encoded limit";
const char kUnknown[] = "texture image must be PNG, JPEG, or WebP";
const char kBadPng[] = "malformed PNG texture image header";
const char kBadJpeg[] = "malformed JPEG texture image header";
const char kBadWebp[] = "malformed WebP texture image header";
const char kAnimated[] = "animated WebP texture images are unsupported";
const char kSide[] = "texture image dimensions exceed 8192 pixels per side";
const char kBudget[] = "texture image exceeds decoded RGBA budget (maximum 64 MiB)";
const char kWebpPayload[] = "malformed WebP texture image payload";
const char kStbPayload[] = "malformed PNG/JPEG texture image payload";
const char kChanged[] = "texture dimensions changed during decode";
const char kNoMemory[] = "texture image allocation failed";

const uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// stb_image 2.27 builds a Huffman table from the 16 code counts of a DHT segment without
// checking that they add up to at most 256 symbols, and then writes past the table; and it
// decodes a scan with whatever tables it has, so a scan that names a Huffman table no DHT
// defined, or a component whose quantisation table no DQT defined, is decoded from memory that
// was never written (reads out of bounds, products that overflow). Every segment stb_image
// could reach is checked here first, walking the markers the way stb_image consumes them:
// segments by their length, junk between segments skipped up to the next 0xFF (stb_image
// tolerates padding there), entropy-coded data up to the next marker that is neither stuffing
// nor a restart. Where stb_image would stop at damage, the walk goes on, so it checks at least
// every table stb_image reads. With until_sof set it stops at the frame header, which is as far
// as the header query reads. False when a table claims more than 256 symbols, or a scan uses a
// table (or a component) that was never defined.
bool jpeg_tables_ok(const uint8_t* data, size_t size, bool until_sof) {
    auto byte_at = [&](size_t i) -> unsigned { return i < size ? data[i] : 0; };
    unsigned huffman_defined = 0;   // bit (class * 4 + id): DC tables 0-3, AC tables 4-7
    unsigned quant_defined = 0;     // bit id, 0-3
    struct Component { unsigned id, quant; };
    Component components[4] = {};
    unsigned component_count = 0;
    bool progressive = false;
    size_t pos = 2;  // after SOI
    while (pos < size) {
        while (pos < size && data[pos] != 0xFF) pos++;
        while (pos < size && data[pos] == 0xFF) pos++;
        if (pos >= size) return true;
        const unsigned m = data[pos++];
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            if (until_sof) return true;
        } else if (m == 0xD9 || m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7) || m == 0x00) {
            return true;  // end of image, or a marker stb_image refuses here
        }
        if (pos + 2 > size) return true;
        const size_t length = byte_at(pos) << 8 | byte_at(pos + 1);
        if (m == 0xC4) {
            size_t p = pos + 2;
            long left = long(length) - 2;
            while (left > 0) {
                const unsigned table = byte_at(p);
                unsigned n = 0;
                for (size_t i = 1; i <= 16; i++) n += byte_at(p + i);
                if (n > 256) return false;
                if ((table >> 4) <= 1 && (table & 15) <= 3) huffman_defined |= 1u << ((table >> 4) * 4 + (table & 15));
                p += 17 + n;
                left -= long(17 + n);
            }
            if (left != 0) return true;  // stb_image refuses the segment
            pos = p;
            continue;
        }
        if (m == 0xDB) {
            size_t p = pos + 2;
            long left = long(length) - 2;
            while (left > 0) {
                const unsigned pq = byte_at(p) >> 4, tq = byte_at(p) & 15;
                if (tq <= 3) quant_defined |= 1u << tq;
                const long bytes = pq ? 129 : 65;
                p += size_t(bytes);
                left -= bytes;
            }
        } else if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            progressive = m == 0xC2;
            component_count = std::min(byte_at(pos + 7), 4u);
            for (unsigned c = 0; c < component_count; c++)
                components[c] = {byte_at(pos + 8 + 3 * c), byte_at(pos + 10 + 3 * c)};
        } else if (m == 0xDA) {
            const unsigned count = byte_at(pos + 2);
            const unsigned spectral_start = byte_at(pos + 3 + 2 * count);
            if (component_count == 0 || count == 0) return false;   // a scan before any frame
            for (unsigned s = 0; s < count && s < 4; s++) {
                const unsigned id = byte_at(pos + 3 + 2 * s), tables = byte_at(pos + 4 + 2 * s);
                const Component* comp = nullptr;
                for (unsigned c = 0; c < component_count; c++)
                    if (components[c].id == id) comp = &components[c];
                if (comp == nullptr) continue;   // stb_image refuses the scan
                const bool needs_dc = !progressive || spectral_start == 0;
                const bool needs_ac = !progressive || spectral_start != 0;
                if (needs_dc && ((tables >> 4) > 3 || !(huffman_defined & (1u << (tables >> 4))))) return false;
                if (needs_ac && ((tables & 15) > 3 || !(huffman_defined & (1u << (4 + (tables & 15)))))) return false;
                if (comp->quant > 3 || !(quant_defined & (1u << comp->quant))) return false;
            }
        }
        pos += length;
        if (m != 0xDA) continue;
        // Entropy-coded data: FF 00 is a stuffed byte, FF D0..D7 a restart, FF FF fill.
        while (pos + 1 < size) {
            if (data[pos] != 0xFF) {
                pos++;
                continue;
            }
            size_t q = pos + 1;
            while (q < size && data[q] == 0xFF) q++;
            if (q >= size) return true;
            if (data[q] == 0x00 || (data[q] >= 0xD0 && data[q] <= 0xD7)) {
                pos = q + 1;
                continue;
            }
            pos = q - 1;  // the FF in front of the next marker
            break;
        }
        if (pos + 1 >= size) return true;
    }
    return true;
}

bool fail(std::string& error_out, const char* text) {
    try {
        error_out = text;
    } catch (...) {
        // The texts are short; a string that cannot hold one leaves the caller's text as it was.
    }
    return false;
}

}  // namespace

bool texture_image_probe(const uint8_t* data, uint64_t size, uint64_t budget, TextureImageInfo& info_out,
                         std::string& error_out) {
    if (!data || size == 0) return fail(error_out, kEmpty);
    if (size > kTextureImageEncodedMax) return fail(error_out, kTooLarge);

    uint32_t format;
    uint64_t width = 0, height = 0;
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        format = 0;
    } else if (size < 2) {
        return fail(error_out, kUnknown);
    } else if (data[0] == 0xFF && data[1] == 0xD8) {
        format = 1;
    } else if (size > 11 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
        format = 2;
    } else {
        return fail(error_out, kUnknown);
    }

    if (format == 2) {
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data, size_t(size), &features) != VP8_STATUS_OK) return fail(error_out, kBadWebp);
        if (features.has_animation) return fail(error_out, kAnimated);
        if (features.width < 0 || features.height < 0) return fail(error_out, kBadWebp);
        width = uint64_t(features.width);
        height = uint64_t(features.height);
    } else {
        int w = 0, h = 0, comp = 0;
        if (format == 1 && !jpeg_tables_ok(data, size_t(size), true)) return fail(error_out, kBadJpeg);
        if (!stbi_info_from_memory(data, int(size), &w, &h, &comp) || w < 0 || h < 0)
            return fail(error_out, format == 0 ? kBadPng : kBadJpeg);
        width = uint64_t(w);
        height = uint64_t(h);
    }

    if (width < 1 || width > kTextureImageSideMax || height < 1 || height > kTextureImageSideMax)
        return fail(error_out, kSide);
    const uint64_t pixels = width * height;
    if (pixels > kTextureImagePixelsMax || pixels * 4 > budget) return fail(error_out, kBudget);

    info_out.width = uint32_t(width);
    info_out.height = uint32_t(height);
    info_out.format = format;
    return true;
}

bool texture_image_probe_checked(const uint8_t* data, uint64_t size, uint64_t budget,
                                 TextureImageInfo& info_out, std::string& error_out) {
    info_out = TextureImageInfo{};
    error_out.clear();
    TextureImageInfo local;
    if (!texture_image_probe(data, size, budget, local, error_out)) return false;
    info_out = local;
    return true;
}

bool texture_image_decode(const uint8_t* data, uint64_t size, uint64_t budget, DecodedPixels& pixels_out,
                          std::string& error_out) {
    pixels_out.width = 0;
    pixels_out.height = 0;
    std::vector<uint8_t>().swap(pixels_out.rgba);
    error_out.clear();

    TextureImageInfo info;
    if (!texture_image_probe(data, size, budget, info, error_out)) return false;
    const size_t bytes = size_t(info.width) * info.height * 4;

    try {
        std::vector<uint8_t> rgba;
        if (info.format == 2) {
            rgba.assign(bytes, 0);
            if (!WebPDecodeRGBAInto(data, size_t(size), rgba.data(), bytes, int(info.width * 4)))
                return fail(error_out, kWebpPayload);
        } else {
            if (info.format == 1 && !jpeg_tables_ok(data, size_t(size), false))
                return fail(error_out, kStbPayload);
            // No block stb_image needs for an image of this size (16-bit samples, four channels,
            // a filter byte per row, doubled for its growth steps) comes near this.
            const size_t block_limit = 16 * size_t(info.width) * info.height + 16 * size_t(info.height) + (1u << 20);
            const size_t previous_limit = stb_image_set_block_limit(block_limit);
            int w = 0, h = 0, comp = 0;
            stbi_uc* block = stbi_load_from_memory(data, int(size), &w, &h, &comp, 4);
            stb_image_set_block_limit(previous_limit);
            if (!block) return fail(error_out, kStbPayload);
            if (w != int(info.width) || h != int(info.height)) {
                stbi_image_free(block);
                return fail(error_out, kChanged);
            }
            try {
                rgba.assign(block, block + bytes);
            } catch (...) {
                stbi_image_free(block);
                throw;
            }
            stbi_image_free(block);
        }
        pixels_out.rgba.swap(rgba);
        pixels_out.width = info.width;
        pixels_out.height = info.height;
        return true;
    } catch (...) {
        return fail(error_out, kNoMemory);
    }
}
