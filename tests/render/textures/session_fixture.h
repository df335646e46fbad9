// Texture-pack session tests: a recording fake of the renderer services, a VRAM image, and
// asset roots whose PNG names are the checksums of uploads made here.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "render/textures/asset_image_cache.h"
#include "render/textures/asset_root.h"
#include "render/textures/png_writer.h"
#include "render/textures/texpack_gl_lookup.h"
#include "render/textures/texpack_session.h"
#include "runtime/gpu/texpack_ops.h"

// Every call the session made of the renderer, in order: "clear", "mode:N", "sync:<reason>".
struct FakeRenderer {
    static std::vector<std::string>& calls() {
        static std::vector<std::string> c;
        return c;
    }
    // Runs at every call (tests look at the world as the renderer sees it then).
    static std::function<void()>& on_call() {
        static std::function<void()> f;
        return f;
    }
    static void note(std::string s) {
        if (on_call()) on_call()();
        calls().push_back(std::move(s));
    }
    static void clear() { note("clear"); }
    static void mode(int on) { note("mode:" + std::to_string(on)); }
    static void sync(const char* reason) { note(std::string("sync:") + reason); }
    static int gl_lookup(uint64_t, uint64_t, int*, int*) { return 0; }
};

struct SessionTest : ::testing::Test {
    ScopedTempDir tmp{"texsession"};
    std::vector<uint16_t> vram = std::vector<uint16_t>(0x80000);

    void SetUp() override {
        g_texpack_renderer = TexpackRendererServices{FakeRenderer::clear, FakeRenderer::mode, FakeRenderer::sync,
                                                     FakeRenderer::gl_lookup};
        texpack_close_session();
        texpack_bind_vram(vram.data());
        FakeRenderer::calls().clear();
        FakeRenderer::on_call() = nullptr;
    }
    void TearDown() override {
        texpack_close_session();
        g_texpack_vram = nullptr;
        texpack_renderer_use_default();
        FakeRenderer::on_call() = nullptr;
    }

    std::filesystem::path dir(const std::string& name) { return tmp.path() / name; }

    // Opens path; the error text (empty on success) and the result.
    int open(const std::filesystem::path& path, int replacements, int dumps, std::string* err = nullptr) {
        char buf[512] = "x";
        testing::internal::CaptureStdout();
        const int rc = texpack_open_session(path.string().c_str(), replacements, dumps, buf, sizeof buf);
        last_stdout = testing::internal::GetCapturedStdout();
        if (err) *err = buf;
        return rc;
    }
    std::string last_stdout;

    // Writes w x h C16 pixels into VRAM at (x, y), wrapping, and reports the upload.
    void upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const std::vector<uint16_t>& px) {
        for (uint32_t r = 0; r < h; r++)
            for (uint32_t c = 0; c < w; c++) vram[((y + r) & 511) * 1024 + ((x + c) & 1023)] = px[r * w + c];
        if (g_texpack_ops && g_texpack_ops->tracking_on())
            g_texpack_ops->note_upload(int(x), int(y), int(w), int(h), px.data());
    }
};

inline std::vector<uint16_t> pixel_pattern(size_t n, uint16_t seed) {
    std::vector<uint16_t> px(n);
    for (size_t i = 0; i < n; i++) px[i] = uint16_t(i * 31 + seed) | 0x8000;
    return px;
}

// A one-colour w x h PNG named after the key pair.
inline void write_key_png(const std::filesystem::path& folder, uint32_t upload_crc, uint32_t palette_crc, uint32_t w,
                          uint32_t h, uint32_t rgba) {
    std::filesystem::create_directories(folder);
    char name[40];
    std::snprintf(name, sizeof name, "%08X-%08X.png", upload_crc, palette_crc);
    Image img;
    img.width = w;
    img.height = h;
    img.rgba.assign(size_t(w) * h, rgba);
    std::FILE* f = std::fopen((folder / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(png_write_image(f, img));
    std::fclose(f);
}

// Looks up until the loader delivers (at most a few rounds); the last result stays in out.
inline int lookup_ready(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, TexelRect rect, TexpackLookup* out,
                        uint32_t window = 0) {
    for (int i = 0; i < 4; i++) {
        if (texpack_find_replacement(texpage, clut_x, clut_y, rect, window, 0, out)) return 1;
        if (g_texpack_session && g_texpack_session->tracker) asset_root_wait_idle(g_texpack_session->tracker);
    }
    return 0;
}
