// A pack over a synthetic VRAM image for the capture tests: uploads, draws and copies are fed
// to the capture entries directly, with no renderer.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "render/textures/pack_fixture.h"
#include "render/textures/sample_capture.h"
#include "render/textures/texture_image.h"
#include "render/textures/upload_capture.h"

struct CaptureFixture {
    ScopedTempDir dir{"tanvelisk-capture"};
    // 1024 x 512 halfwords, addressed as y * 1024 + x.
    std::vector<uint16_t> vram = std::vector<uint16_t>(0x80000, 0);
    // Declared after dir and vram, so it is destroyed before them. pack below is a plain copy of
    // its pointer and must not be freed separately.
    PackHolder holder;
    TexturePack* pack = nullptr;

    CaptureFixture() {
        std::filesystem::create_directories(dir.path() / "replacements");
        holder.pack = pack = open_pack(dir.path());
    }
    void fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t value) {
        // Coordinates do not wrap: x + w above 1024 spills into the next line, and y + h must stay
        // within 512.
        for (uint32_t r = 0; r < h; r++)
            for (uint32_t c = 0; c < w; c++) vram[(y + r) * 1024 + x + c] = value;
    }
    int upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        return texpack_capture_upload(pack, x, y, w, h, vram.data(), vram.size());
    }
    // The box edges are inclusive, so u 0 to 15 covers 16 texels. The region points into vram and
    // copies nothing, so it must not outlive the fixture.
    SampledRegion region(uint16_t page_x, uint8_t mode, uint8_t u0, uint8_t v0, uint8_t u1, uint8_t v1,
                         uint16_t clut_x = 0, uint16_t clut_y = 480) const {
        SampledRegion r;
        r.page_x = page_x, r.page_y = 0, r.mode = mode;
        r.u_min = u0, r.v_min = v0, r.u_max = u1, r.v_max = v1;
        r.clut_x = clut_x, r.clut_y = clut_y;
        r.vram = vram.data(), r.vram_pixels = uint32_t(vram.size());
        return r;
    }
    int sample(const SampledRegion& r, int semi = 0, std::string* msg = nullptr) {
        char text[256] = "";
        const int result = texpack_capture_sample(pack, &r, semi, text, sizeof text);
        if (msg) *msg = text;
        return result;
    }
    // Finishes the dumps and lists the dump file names (sorted).
    std::vector<std::string> dumps() {
        // The dumps have to be finished before the folder is listed, or queued files could be
        // missing from it.
        texpack_finish_dumps(pack, nullptr, 0);
        std::vector<std::string> names;
        std::error_code ec;
        // With ec a folder that was never created yields an empty list and does not throw.
        for (auto& e : std::filesystem::directory_iterator(pack->dumps_dir, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    DecodedPixels decode(const std::string& name) {
        std::ifstream in(pack->dumps_dir / name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        DecodedPixels px;
        std::string err;
        texture_image_decode(bytes.data(), bytes.size(), 1u << 30, px, err);
        return px;
    }
};
