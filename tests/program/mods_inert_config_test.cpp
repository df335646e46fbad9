// Title configuration that names routines for translated code only: [data_shards] funcs and
// [load_accel.vsync_query]. The real executable on the demo, run with a game.toml naming one
// routine of each kind: the debug replies carry the configured routine and say the feature is
// not active, since this build runs the game interpreted and nothing enters those routines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_harness_testlib.h"

namespace fs = std::filesystem;

namespace {


TEST(ModsProgram, RoutinesNamedForTranslatedCodeAreReportedInactive) {
    ASSERT_TRUE(fs::exists(program_path())) << "build the program first";
    if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc in " GUEST_DIR;
    // The demo's game.toml with one memoised routine and one VSync query routine (the HUD's
    // entry and the projection; any routine serves, none is ever entered natively).
    std::string toml = read_file(demo_file("demo_game.toml"));
    ASSERT_FALSE(toml.empty());
    toml += "\n[data_shards]\nfuncs = [\"0x8001238C\"]\n"
            "\n[load_accel.vsync_query]\nfunc = \"0x800117B8\"\ncounter_addr = \"0x800F0004\"\n"
            "gpustat_ptr_addr = \"0x800F0040\"\ntimer1_ptr_addr = \"0x800F0044\"\n"
            "timer1_cache_addr = \"0x800F0048\"\n";
    const fs::path game = demo_file("demo_game.toml").parent_path() / "demo_game_inert_routines.toml";
    {
        std::FILE* f = std::fopen(game.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(toml.data(), 1, toml.size(), f);
        std::fclose(f);
    }
    ProgramOptions o;
    o.args = {"--headless", "--game", game.string(), "--bios", program_rom().string(),
              "--disc", demo_file("demo.cue").string(), "--memcard-dir", "cards"};
    o.files.push_back({program_rom(), "bios/openbios.bin"});
    ProgramRun run("mods-inert-routines", o);
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << run.output();

    const std::string shards = run.command("data_shards", "\"enable\":1");
    EXPECT_TRUE(reply_ok(shards)) << shards;
    EXPECT_NE(shards.find("\"enabled\":1,"), std::string::npos) << shards;
    EXPECT_NE(shards.find("\"routines\":1,\"first_routine\":\"0x8001238C\",\"active\":0"), std::string::npos)
        << shards;
    const std::string vsync = run.command("vsync_query_hle");
    EXPECT_TRUE(reply_ok(vsync)) << vsync;
    EXPECT_NE(vsync.find("\"calls\":0,"), std::string::npos) << vsync;
    EXPECT_NE(vsync.find("\"func\":\"0x800117B8\",\"active\":0"), std::string::npos) << vsync;
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
    fs::remove(game);
}

}  // namespace
