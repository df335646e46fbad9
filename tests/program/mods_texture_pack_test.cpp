// Texture packs in the program a player runs. The window's bring-up opens the pack the
// environment names; a headless run has none and says once that the variable is not used, then
// runs the game as without it. The "hd_textures" command opens a folder of its own in any run
// with the OpenGL renderer: the demo's re-uploaded 15-bit texture is dumped in pack mode, and a
// replacement for it, in pack mode and in an asset root, covers the spinning cube's faces.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {

TEST(ModsProgram, HeadlessRunSaysTheEnvironmentsTexturePackIsNotUsed) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first";
    if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc in " GUEST_DIR;
    ProgramOptions o;
    o.args = {"--headless", "--bios", program_rom().string(), "--disc", demo_file("demo.cue").string(),
              "--memcard-dir", "cards"};
    o.env = {"PS1_VELMORA_HD_TEXTURE_ROOT=pack", "PS1_VELMORA_HD_DUMP=1"};
    ProgramRun run("texpack-headless", o);
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(run.wait_frame(120)) << run.output();
    EXPECT_TRUE(has_line(run.output(), "tanvelisk: PS1_VELMORA_HD_TEXTURE_ROOT is not used in a headless run"))
        << run.output();
    EXPECT_FALSE(fs::exists(run.dir() / "pack")) << "no pack folder is made for a run that does not open it";
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}

constexpr uint32_t kTexReuploads = 0x800F0020;   // the status block's count of re-uploads
constexpr int kTex15X = 448;                     // the 64 x 64 15-bit texture at VRAM (448, 0)

// The OpenGL renderer, headless or in a (hidden) window.
ProgramOptions opengl_run(std::vector<ProgramOptions::PlacedFile> files, bool window = false) {
    ProgramOptions o;
    o.args = {window ? "--hidden-window" : "--headless-opengl", "--renderer", "opengl", "--bios", program_rom().string(),
              "--disc", demo_file("demo.cue").string(), "--memcard-dir", "cards"};
    o.files = std::move(files);
    o.timeout_seconds = 180;   // the waits count frames; a loaded machine draws them slowly
    return o;
}

// The CRC-32 of the 15-bit texture as it is in VRAM now (the key of an asset-root image).
uint32_t tex15_crc(ProgramRun& run) {
    const std::string reply = run.command("vram_peek", "\"x\":" + std::to_string(kTex15X) + ",\"y\":0,\"w\":64,\"h\":64");
    const std::string hex = reply_field(reply, "hex");
    if (hex.size() != 64 * 64 * 4) return 0;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 4) {
        const unsigned v = unsigned(std::stoul(hex.substr(i, 4), nullptr, 16));
        bytes.push_back(uint8_t(v & 0xFF));
        bytes.push_back(uint8_t(v >> 8));
    }
    return uint32_t(crc32(0L, bytes.data(), uInt(bytes.size())));
}

// Pixels of the renderer's own picture that are the replacement's magenta (modulated by the
// cube's light: red and blue alike, no green), the most over a few frames of the spinning cube.
int magenta_pixels(ProgramRun& run) {
    int most = 0;
    for (int i = 0; i < 4; i++) {
        run.wait_frame(run.frame() + 15);
        if (!run.renderer_shot("shot.png")) return -1;
        const Image img = load_png(run.dir() / "shot.png");
        int n = 0;
        for (int y = 0; y < img.height; y++)
            for (int x = 0; x < img.width; x++) {
                const uint8_t* p = img.at(x, y);
                n += p[1] < 24 && p[0] > 48 && p[2] > 48 && std::abs(int(p[0]) - int(p[2])) < 24;
            }
        most = std::max(most, n);
    }
    return most;
}

std::string hd_textures(ProgramRun& run, const std::string& fields) { return run.command("hd_textures", fields); }

void write_magenta(const fs::path& path) {
    Image img;
    img.width = img.height = 64;
    img.rgb.assign(size_t(64) * 64 * 3, 0);
    for (size_t i = 0; i < img.rgb.size(); i += 3) img.rgb[i] = img.rgb[i + 2] = 255;
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(save_png(path, img)) << path;
}

TEST(ModsProgram, DumpedTextureIsReplacedInPackAndAssetRootModes) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first";
    if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc in " GUEST_DIR;
    ScopedTempDir scratch("texpack-program");
    const fs::path config = scratch.path() / "config.yaml";
    {
        std::FILE* f = std::fopen(config.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("DumpC16Textures: true\n", f);   // 15-bit textures are dumped only on request
        std::fclose(f);
    }

    // 1. Dumping: each content the game uploads and draws becomes one C16 dump file. The texture
    //    takes three contents in turn, a new one every second.
    std::set<std::string> dumps;
    std::set<uint32_t> crcs;
    int before = 0;
    {
        ProgramRun run("texpack-dump", opengl_run({{config, "pack/config.yaml"}}));
        ASSERT_TRUE(run.wait_ready()) << run.output();
        ASSERT_TRUE(demo_wait_for_game(run)) << run.output();
        const std::string opened = hd_textures(run, "\"root\":\"pack\",\"dump\":1");
        ASSERT_TRUE(reply_ok(opened)) << opened;
        EXPECT_EQ(reply_field(opened, "format"), "2") << opened;
        EXPECT_EQ(reply_field(opened, "dump"), "true") << opened;
        before = magenta_pixels(run);
        uint32_t seen = run.read_u32(kTexReuploads);
        for (int i = 0; i < 100 && (crcs.size() < 3 || dumps.size() < 3); i++) {
            ASSERT_TRUE(run.wait_frame(run.frame() + 10));
            const uint32_t now = run.read_u32(kTexReuploads);
            if (now != seen) {
                seen = now;
                if (const uint32_t crc = tex15_crc(run)) crcs.insert(crc);
            }
            std::error_code ec;
            for (const fs::directory_entry& e : fs::directory_iterator(run.dir() / "pack" / "dumps", ec)) {
                const std::string name = e.path().filename().string();
                if (name.rfind("texupload-C16-", 0) == 0 && name.find("-64x64-0-0-64x64.png") != std::string::npos)
                    dumps.insert(name);
            }
        }
        ASSERT_TRUE(run.quit());
        EXPECT_EQ(run.wait_exit().status, 0) << run.output();
        ASSERT_EQ(dumps.size(), 3u) << "the re-uploaded 15-bit texture is dumped once per content\n" << run.output();
        ASSERT_EQ(crcs.size(), 3u);
    }
    EXPECT_GE(before, 0);

    // 2. The next run, in a window: the dumps, painted magenta, as the pack's replacements, the
    //    pack named by the environment as a player names it; then the same picture in an asset
    //    root under each content's CRC-32, opened by the command. Each mode in turn covers the
    //    cube's faces, which spin at every angle (rotated quads).
    std::vector<ProgramOptions::PlacedFile> files = {{config, "pack/config.yaml"}};
    for (const std::string& name : dumps) {
        ASSERT_NO_FATAL_FAILURE(write_magenta(scratch.path() / "pack" / name));
        files.push_back({scratch.path() / "pack" / name, "pack/replacements/" + name});
    }
    for (uint32_t crc : crcs) {
        char name[40];
        std::snprintf(name, sizeof name, "%08X-00000000.png", crc);
        ASSERT_NO_FATAL_FAILURE(write_magenta(scratch.path() / "assets" / name));
        files.push_back({scratch.path() / "assets" / name, std::string("demo-texture-replacements/") + name});
    }
    ProgramOptions replace = opengl_run(files, true);
    replace.env = {"PS1_VELMORA_HD_TEXTURE_ROOT=pack", "PS1_VELMORA_HD_REPLACEMENTS=1"};
    ProgramRun run("texpack-replace", replace);
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << run.output();

    struct Mode {
        const char* root;   // null: the one the environment opened
        const char* format;
    };
    for (const Mode& m : {Mode{nullptr, "2"}, Mode{"demo-texture-replacements", "1"}}) {
        SCOPED_TRACE(m.root ? m.root : "the environment's pack");
        const std::string opened =
            hd_textures(run, m.root ? std::string("\"root\":\"") + m.root + "\",\"replacements\":1" : std::string());
        ASSERT_TRUE(reply_ok(opened)) << opened;
        EXPECT_EQ(reply_field(opened, "format"), m.format) << opened;
        EXPECT_EQ(reply_field(opened, "replacement_count"), "3") << opened;
        run.wait_frame(run.frame() + 90);   // the next upload is tracked, the images are decoded
        const int shown = magenta_pixels(run);
        const std::string after = hd_textures(run, "");
        EXPECT_NE(reply_field(after, "applied_draws"), "0") << after;
        EXPECT_GT(shown, 300) << "the cube's faces show the replacement (" << before << " such pixels without it)";
        EXPECT_GT(shown, 4 * before + 50);
    }
    // A folder outside the run's own is not the client's to open.
    EXPECT_FALSE(reply_ok(hd_textures(run, "\"root\":\"../elsewhere\"")));
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}

}  // namespace
