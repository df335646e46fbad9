// Mod packages in the program a player runs: a package archive installed with the package
// manager's own install operation and switched on with the selection edit, as a player's mod
// tool does, into the mods folder beside the program; then the real executable on the demo's
// game.toml and disc. The package's boot patch is in guest RAM once the game runs, and the HUD
// shows the text it wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "mod_install_testlib.h"
#include "mods/mod_selection_edit.h"

namespace fs = std::filesystem;
using namespace TanveliskV4;

namespace {

constexpr uint32_t EXE_HEADER = 0x800;        // a PS-X EXE's header before its text
constexpr uint32_t LOAD_ADDRESS = 0x80010000; // the demo's game.toml

#define REQUIRE_DEMO_DISC()                                                                \
    do {                                                                                   \
        ASSERT_TRUE(fs::exists(program_path())) << "build the program first";             \
        if (!demo_disc_built()) GTEST_SKIP() << "the build made no demo disc in " GUEST_DIR; \
    } while (0)

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// The guest address of text in the demo's EXE (its first occurrence), 0 when it is not there.
uint32_t demo_exe_address_of(const std::string& text) {
    const std::string exe = read_file(demo_file("demo_disc_root/DEMO.EXE"));
    const size_t at = exe.find(text);
    if (at == std::string::npos || at < EXE_HEADER) return 0;
    return LOAD_ADDRESS + uint32_t(at - EXE_HEADER);
}

// The boot patch of an installed, enabled package is written when the game's entry is reached,
// though the whole run is interpreted (this build links no translated code), and the HUD's text
// is the patched one from then on.
TEST(ModsProgram, InstalledPackagesBootPatchIsInGuestRam) {
    REQUIRE_DEMO_DISC();
    const std::string before = "HELLO FROM THE DEMO", after = "PATCHED BY A MOD!!!";
    ASSERT_EQ(before.size(), after.size());
    const uint32_t at = demo_exe_address_of(before);
    ASSERT_NE(at, 0u) << "the demo's HUD text is not in its EXE";

    char address[32];
    std::snprintf(address, sizeof address, "0x%08X", at);
    const std::string manifest = "format_version = 9\nid = \"demo.hud-text\"\nversion = \"1.0.0\"\n"
                                 "name = \"HUD text\"\n[[target]]\ngame_id = \"TNVL-00001\"\n"
                                 "[[patch]]\ntarget = \"main_exe\"\naddress = " +
                                 std::string(address) + "\nexpected = \"" + hex(before) + "\"\nreplace = \"" +
                                 hex(after) + "\"\n";
    ScopedTempDir top("mods-program");
    auto placed = install_package(top.path(), zip_stored({{"manifest.toml", manifest}}), "demo.hud-text",
                                  [](ModPackageManager& m) {
                                      std::string error;
                                      EXPECT_TRUE(mod_package_enable(m, "demo.hud-text", true, &error)) << error;
                                  });
    ASSERT_FALSE(placed.empty());

    ProgramRun run("mods-boot-patch", demo_game_options(placed));
    ASSERT_TRUE(run.wait_ready()) << run.output();
    ASSERT_TRUE(demo_wait_for_game(run)) << run.output();
    const std::vector<uint8_t> ram = run.read_ram(at, uint32_t(after.size()));
    EXPECT_EQ(std::string(ram.begin(), ram.end()), after) << run.output();
    EXPECT_TRUE(has_line(run.output(), "tanvelisk: applied mod plan *")) << run.output();
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.wait_exit().status, 0) << run.output();
}

}  // namespace
