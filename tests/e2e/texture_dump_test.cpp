// Texture dumping end to end on the OpenGL renderer, headless: the demo's 15-bit texture is
// sampled by its sprite and written as a dump whose name parses and whose pixels are the
// texture's colours.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/temp_dir.h"
#include "diagnostics/commands/debug_cmd_video.h"
#include "../diagnostics/debug_cmd_testlib.h"
#include "render/gl_testlib.h"
#include "render/textures/dump_key.h"
#include "render/textures/texpack_session.h"
#include "render/textures/texture_image.h"
#include "rom_demo_testlib.h"
#include "runtime/gpu/backend.h"
#include "runtime/gpu/gpu_state.h"

namespace {

// The texture fills VRAM columns 640 to 655 of rows 0 to 15.
constexpr int kTexX = 640, kTexSize = 16;

TEST(TextureDump, DemoTextureIsDumpedWithItsColours) {
    if (gl_test_window() == nullptr) GTEST_SKIP() << "no OpenGL window";
    ScopedTempDir tmp("texdump");
    std::filesystem::create_directories(tmp.path() / "replacements");
    rom_demo_power_on(false);
    ASSERT_EQ(gl_test_create(), 1);
    renderer_init(gpu_vram_image());
    char err[512] = "";
    // The two flags are the reverse of the replacement test's: replacement off, dumping on.
    ASSERT_EQ(texpack_open_session(tmp.path().c_str(), 0, 1, err, sizeof err), 1) << err;
    // Set before the run, because the dump is made while the demo draws.
    g_texpack_session->pack->options.DumpC16Textures = true;  // the demo's texture is 15-bit
    rom_demo_run(12);
    // Completes the outstanding dumps while the session still exists; the folder is listed only
    // afterwards.
    ASSERT_EQ(texpack_finish_dumps(g_texpack_session->pack, err, sizeof err), 1) << err;
    std::vector<uint16_t> texels;
    // Copied row by row, so texel (x, y) of the texture ends up at texels[y * 16 + x].
    for (int y = 0; y < kTexSize; y++)
        for (int x = 0; x < kTexSize; x++) texels.push_back(gpu_vram_image()[y * 1024 + kTexX + x]);
    texpack_close_session();
    gl_test_shutdown();

    std::vector<std::filesystem::path> files;
    for (auto& e : std::filesystem::directory_iterator(tmp.path() / "dumps")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    DumpKey key;
    ASSERT_TRUE(dump_key_parse(files[0].filename().c_str(), &key)) << files[0];
    EXPECT_EQ(key.mode, 2);
    std::ifstream in(files[0], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DecodedPixels px;
    std::string why;
    ASSERT_TRUE(texture_image_decode(bytes.data(), bytes.size(), 1u << 26, px, why)) << why;
    ASSERT_EQ(px.width, key.region_width);
    for (uint32_t v = 0; v < px.height; v++)
        for (uint32_t u = 0; u < px.width; u++) {
            // The dump may cover just part of the texture, and key.x and key.y say where it
            // starts. With a start of (4, 2), dump pixel (1, 0) is texels[2 * 16 + 4 + 1], index
            // 37.
            const uint16_t c = texels[(key.y + v) * kTexSize + key.x + u];
            // Compares green: bits 5 to 9 of the texel with byte 1 of the RGBA pixel. Adding 15
            // before dividing by 31 rounds to nearest: 16 gives (4080 + 15) / 31 = 132.
            ASSERT_EQ(px.rgba[(v * px.width + u) * 4 + 1], (((c >> 5) & 31) * 255 + 15) / 31) << u << "," << v;
        }
}

// A dump that failed (its folder replaced by a file) is reported by hd_textures as not dumping;
// once the cause is gone, "dump":1 restarts the pack's dumping and the texture is dumped.
TEST(TextureDump, DumpCommandResumesDumpingAfterAClearedFailure) {
    if (gl_test_window() == nullptr) GTEST_SKIP() << "no OpenGL window";
    ScopedTempDir tmp("texdump");
    const std::filesystem::path dumps = tmp.path() / "dumps";
    rom_demo_power_on(false);
    ASSERT_EQ(gl_test_create(), 1);
    renderer_init(gpu_vram_image());
    char err[512] = "";
    ASSERT_EQ(texpack_open_session(tmp.path().c_str(), 0, 1, err, sizeof err), 1) << err;
    g_texpack_session->pack->options.DumpC16Textures = true;
    std::filesystem::remove_all(dumps);
    // A plain file now has the folder's name, so no dump can be created beneath it during the run.
    std::ofstream(dumps) << "not a folder";
    rom_demo_run(12);
    const std::string failed = run_command(cmd_hd_textures, "{\"dump\":0}");
    EXPECT_NE(failed.find("\"dump\":false"), std::string::npos) << failed;
    // The request itself asks for dumping to be off, so the reply alone would not prove a failure;
    // this flag does.
    EXPECT_EQ(g_texpack_session->dump_failed, 1);

    // The file has to go first, since create_directories cannot make a folder where a file of that
    // name stands.
    std::filesystem::remove(dumps);
    std::filesystem::create_directories(dumps);
    const std::string resumed = run_command(cmd_hd_textures, "{\"dump\":1}");
    EXPECT_NE(resumed.find("\"dump\":true"), std::string::npos) << resumed;
    // Each run starts at the reset vector, so the demo uploads and draws its texture again without
    // another power-on.
    rom_demo_run(12);
    ASSERT_EQ(texpack_finish_dumps(g_texpack_session->pack, err, sizeof err), 1) << err;
    texpack_close_session();
    gl_test_shutdown();
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dumps)) {
        DumpKey key;
        EXPECT_TRUE(dump_key_parse(e.path().filename().c_str(), &key)) << e.path();
        ++files;
    }
    // The failed first run left nothing in this new folder, so the one file comes from the second
    // run.
    EXPECT_EQ(files, 1u) << "the demo's texture is dumped again";
}

}  // namespace
