// Mod packages in the program a player runs: a package archive installed with the package
// manager's own install operation and switched on with the selection edit, as a player's mod
// tool does, into the mods folder beside the program; then the real executable on the demo's
// game.toml and disc. The package's boot patch is in guest RAM once the game runs, and the HUD
// shows the text it wrote.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "mods/mod_catalog.h"
#include "mods/mod_install.h"
#include "mods/mod_selection_edit.h"
#include "mods/mod_state.h"
#include "program_harness_testlib.h"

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

void put16(std::string& s, uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A ZIP archive of stored entries, as any archiver writes one.
std::string zip_stored(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string out, dir;
    for (const auto& [name, data] : files) {
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        const uint32_t offset = uint32_t(out.size());
        put32(out, 0x04034B50);
        put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
        put32(out, crc), put32(out, uint32_t(data.size())), put32(out, uint32_t(data.size()));
        put16(out, uint32_t(name.size())), put16(out, 0);
        out += name;
        out += data;
        put32(dir, 0x02014B50);
        put16(dir, 20), put16(dir, 20), put16(dir, 0), put16(dir, 0), put16(dir, 0), put16(dir, 0);
        put32(dir, crc), put32(dir, uint32_t(data.size())), put32(dir, uint32_t(data.size()));
        put16(dir, uint32_t(name.size())), put16(dir, 0), put16(dir, 0), put16(dir, 0), put16(dir, 0);
        put32(dir, 0), put32(dir, offset);
        dir += name;
    }
    const uint32_t dir_at = uint32_t(out.size());
    out += dir;
    put32(out, 0x06054B50);
    put16(out, 0), put16(out, 0), put16(out, uint32_t(files.size())), put16(out, uint32_t(files.size()));
    put32(out, uint32_t(dir.size())), put32(out, dir_at), put16(out, 0);
    return out;
}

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

// Installs the archive into <top>/mods with the package manager, switches the package on and
// saves the selection; the files of the mods folder as the run's placed files.
std::vector<ProgramOptions::PlacedFile> install_and_enable(const fs::path& top, const std::string& archive_bytes,
                                                           const std::string& id) {
    const fs::path archive = top / "package.zip";
    {
        std::FILE* f = std::fopen(archive.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return {};
        std::fwrite(archive_bytes.data(), 1, archive_bytes.size(), f);
        std::fclose(f);
    }
    ModPackageManager m;
    mod_catalog_init(m, top / "mods");
    std::string error, got_id, got_version;
    EXPECT_TRUE(mod_install_zip(m, archive, &got_id, &got_version, &error)) << error;
    EXPECT_EQ(got_id, id);
    EXPECT_TRUE(mod_package_enable(m, id, true, &error)) << error;
    EXPECT_TRUE(mod_state_save(m, &error)) << error;
    std::vector<ProgramOptions::PlacedFile> placed;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(top / "mods"))
        if (e.is_regular_file())
            placed.push_back({e.path(), (fs::path("mods") / fs::relative(e.path(), top / "mods")).string()});
    return placed;
}

ProgramOptions demo_game_options(std::vector<ProgramOptions::PlacedFile> files) {
    ProgramOptions o;
    o.args = {"--headless", "--game",        demo_file("demo_game.toml").string(), "--bios", program_rom().string(),
              "--disc",     demo_file("demo.cue").string(), "--memcard-dir", "cards"};
    o.files = std::move(files);
    o.files.push_back({program_rom(), "bios/openbios.bin"});
    return o;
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
    auto placed = install_and_enable(top.path(), zip_stored({{"manifest.toml", manifest}}), "demo.hud-text");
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
