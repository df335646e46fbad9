// The build's own ROM with a disc in the drive: it reads SYSTEM.CNF through the ISO9660
// directory, loads the program the BOOT line names (text to its load address, bss cleared,
// stack from the header) and jumps to its entry, which the runtime sees as the game's start.
// Without a disc, or with a disc it cannot start, the demo runs as before.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/temp_dir.h"
#include "platform/spawn.h"
#include "rom_demo_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/memory_map.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t LOAD = 0x80010000;
constexpr uint32_t PROBE = 0xF0100;         // the probe's record (RAM offset)
constexpr uint32_t PROBE_MARKER = 0x600DD15C;
constexpr uint32_t DISPLAY_LIST = 0x20000;  // the ROM demo's list in RAM, filled before the boot

Bytes slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void spill(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

uint32_t ram_word(uint32_t offset) { return mem_read_le32(guest_ram + offset); }

// A disc of the given root files as cue/bin (the build's own disc writer) and as CHD. Returns
// false with a message when a tool fails.
bool make_disc(const ScopedTempDir& dir, const std::vector<std::pair<std::string, Bytes>>& files,
               std::string* why) {
    const std::string root = dir / "root";
    fs::create_directories(root);
    for (const auto& [name, data] : files) spill(root + "/" + name, data);
    SpawnResult r = platform_spawn({"genisoimage", "-quiet", "-iso-level", "1", "-V", "PROBE", "-o",
                                    dir / "disc.iso", root});
    if (r.status != 0) { *why = "genisoimage failed"; return false; }
    r = platform_spawn({PSXFIX_PATH, "cdimage", "--iso", dir / "disc.iso", "--out", dir / "disc.bin", "--cue",
                        dir / "disc.cue"});
    if (r.status != 0) { *why = "psxfix cdimage failed"; return false; }
    r = platform_spawn({"chdman", "createcd", "-i", dir / "disc.cue", "-o", dir / "disc.chd", "-f"});
    if (r.status != 0) { *why = "chdman createcd failed"; return false; }
    return true;
}

Bytes probe_exe() { return slurp(GUEST_DIR "/disc_boot_probe.exe"); }

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Boots the ROM with the disc image for `frames` frames, the game's entry PC being LOAD.
void boot(const std::string& image, uint32_t frames) {
    rom_demo_power_on(false, false, image.empty() ? nullptr : image.c_str());
    game_entry_pc_set(LOAD);
    rom_demo_run(frames);
}

TEST(RomDiscBoot, StartsTheProgramSystemCnfNamesFromCueAndChd) {
    struct Stack { const char* name; uint32_t s_addr, s_size, expect_sp; };
    const Stack stacks[] = {
        {"header stack", 0x801F0000, 0x800, 0x801F0800},
        {"no stack in the header", 0, 0, 0x801FFFF0},
    };
    for (const Stack& st : stacks) {
        SCOPED_TRACE(st.name);
        Bytes exe = probe_exe();
        ASSERT_GE(exe.size(), 0x1000u) << "the probe EXE was not built";
        put32(exe, 0x14, 0x8001F000);           // gp0
        put32(exe, 0x28, 0x80000000 + DISPLAY_LIST);   // bss over the demo's display list
        put32(exe, 0x2C, 0x100);
        put32(exe, 0x30, st.s_addr);
        put32(exe, 0x34, st.s_size);
        ScopedTempDir dir("rom_disc_boot");
        std::string why;
        ASSERT_TRUE(make_disc(dir, {{"SYSTEM.CNF", text("BOOT = cdrom:\\PROBE.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\n"
                                                        "STACK = 801FFF00\r\n")},
                                    {"ABC.DAT", Bytes(5000, 0xEE)},
                                    {"PROBE.EXE", exe}},
                              &why))
            << why;
        for (const char* image : {"disc.cue", "disc.chd"}) {
            SCOPED_TRACE(image);
            boot(dir / image, 60);
            EXPECT_EQ(ram_word(PROBE), PROBE_MARKER) << "the program did not run";
            EXPECT_EQ(ram_word(PROBE + 4), st.expect_sp);
            EXPECT_EQ(ram_word(PROBE + 8), 0x8001F000u) << "gp from the header";
            EXPECT_EQ(ram_word(PROBE + 12) & 1, 0u) << "interrupts off at the entry";
            EXPECT_GT(ram_word(PROBE + 16), 1000u) << "the program's loop runs";
            for (uint32_t i = 0; i < 0x100; i += 4)
                ASSERT_EQ(ram_word(DISPLAY_LIST + i), 0u) << "bss word " << i / 4 << " not cleared";
            EXPECT_GE(g_cpu.pc, LOAD);
            EXPECT_LT(g_cpu.pc, LOAD + uint32_t(exe.size()));
            EXPECT_TRUE(game_started()) << "the jump to the entry PC is the game's start";
            EXPECT_EQ(ram_word(0x118), 0u) << "the demo's main loop never ran";
        }
    }
}

// No disc, a disc without SYSTEM.CNF, a BOOT line naming a missing file, a file that is not a
// PS-X EXE: the demo runs, frame by frame, and nothing was started.
TEST(RomDiscBoot, RunsTheDemoWithoutADiscItCanStart) {
    struct Case { const char* name; std::vector<std::pair<std::string, Bytes>> files; };
    const Case cases[] = {
        {"no disc", {}},
        {"no SYSTEM.CNF", {{"PROBE.EXE", probe_exe()}}},
        {"missing program", {{"SYSTEM.CNF", text("BOOT = cdrom:\\OTHER.EXE;1\r\n")}, {"PROBE.EXE", probe_exe()}}},
        {"not an EXE", {{"SYSTEM.CNF", text("BOOT = cdrom:\\PROBE.EXE;1\r\n")}, {"PROBE.EXE", Bytes(6000, 0x11)}}},
    };
    constexpr uint32_t FRAMES = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir("rom_disc_boot");
        std::string image;
        if (!c.files.empty()) {
            std::string why;
            ASSERT_TRUE(make_disc(dir, c.files, &why)) << why;
            image = dir / "disc.cue";
        }
        boot(image, FRAMES);
        EXPECT_NE(ram_word(PROBE), PROBE_MARKER);
        EXPECT_FALSE(game_started());
        EXPECT_EQ(ram_word(0x104), FRAMES - 1) << "VBlanks taken";
        // The failed boot costs the demo a few frames at most.
        EXPECT_GE(ram_word(0x118), FRAMES - 1 - (c.files.empty() ? 0 : 20));
        EXPECT_NE(ram_word(DISPLAY_LIST), 0u) << "the demo's display list is in place";
    }
}

}  // namespace
