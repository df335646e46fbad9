// psxfix's ELF subcommands on the demo game's linked ELF: elfexe writes the EXE header from the
// ELF (entry, load address, .bss range) and fill puts symbol addresses into templates; bad input
// is refused with a message and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/spawn.h"
#include "runtime/config/psx_exe.h"

namespace {

namespace fs = std::filesystem;
// GUEST_DIR has to be a string literal macro, since the path is joined at compile time. The ELF is
// a product of the guest build, so it must exist before these tests run.
constexpr const char* DEMO_ELF = GUEST_DIR "/demo/guest_demo/demo.elf";

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// The temporary stream closes at the end of the statement, so the bytes are on disk before a
// psxfix process is started on the file.
void spill(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Runs psxfix fill on a one-line template; the output text, or "" with the status on failure.
int fill(const ScopedTempDir& dir, const std::string& tmpl, std::string& out) {
    spill(dir.path() / "in.txt", tmpl);
    // Several calls share one directory; without this, a refused template would appear to have
    // produced the text of the call before it.
    fs::remove(dir.path() / "out.txt");
    const SpawnResult r = platform_spawn({PSXFIX_PATH, "fill", DEMO_ELF, dir / "in.txt", dir / "out.txt"});
    out = fs::exists(dir.path() / "out.txt") ? slurp(dir.path() / "out.txt") : "";
    return r.status;
}

TEST(PsxfixElf, FillsSymbolAddressesIntoATemplate) {
    ScopedTempDir dir("psxfix-fill");
    std::string bss, end;
    ASSERT_EQ(fill(dir, "@sym:__bss_start@", bss), 0);
    ASSERT_EQ(fill(dir, "@sym:_end@", end), 0);
    const uint32_t bss_at = uint32_t(std::stoul(bss, nullptr, 16)), end_at = uint32_t(std::stoul(end, nullptr, 16));
    // The bounds must differ for the .bss range to be non-empty.
    ASSERT_GT(end_at, bss_at);
    char pages[16];
    // The pages form yields a byte count rounded up to 4096, not a number of pages: a distance of
    // 0x2345 gives 0x3344 after the addition and 0x3000 after the mask, while exactly 0x2000 stays
    // 0x2000.
    std::snprintf(pages, sizeof pages, "0x%08X", (bss_at - 0x80010000u + 4095) & ~4095u);

    struct Case { const char* tmpl; int status; std::string expect; };
    // The literal addresses hold only while the demo is linked with _start at 0x80010000; the
    // pages case follows the ELF through the value computed above.
    const Case cases[] = {
        {"entry = \"@sym:_start@\"\n", 0, "entry = \"0x80010000\"\n"},
        {"@sym:_start+0x10@ @sym:_start+4@", 0, "0x80010010 0x80010004"},
        {"size @sym:pages:_start:__bss_start@", 0, std::string("size ") + pages},
        {"no symbols at all, an @ alone", 0, "no symbols at all, an @ alone"},
        {"@sym:no_such_symbol@", 1, ""},
        {"@sym:_start", 1, ""},                       // unterminated
        {"@sym:pages:_start@", 1, ""},                // one symbol where two are needed
        {"@sym:pages:__bss_start:_start@", 1, ""},    // end before start
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(fill(dir, c.tmpl, out), c.status) << c.tmpl;
        EXPECT_EQ(out, c.expect) << c.tmpl;
    }
}

TEST(PsxfixElf, WritesTheExeHeaderFromTheElf) {
    ScopedTempDir dir("psxfix-elfexe");
    // This stack address must match the one in the build's DEMO.EXE, because the last check
    // compares the two files byte for byte.
    const SpawnResult r = platform_spawn({PSXFIX_PATH, "elfexe", DEMO_ELF, dir / "a.exe", "--sp", "0x801FFF00"});
    ASSERT_EQ(r.status, 0) << r.output;
    std::string error;
    const auto exe = psx_exe_load_file(dir.path() / "a.exe", error);
    ASSERT_TRUE(exe) << error;
    EXPECT_TRUE(psx_exe_check_sections(*exe, error)) << error;
    std::string bss, end;
    // The .bss bounds come from psxfix fill on the same ELF, so the header is checked against the
    // symbols and a change in the demo's size needs no edit here.
    ASSERT_EQ(fill(dir, "@sym:__bss_start@", bss), 0);
    ASSERT_EQ(fill(dir, "@sym:_end@", end), 0);
    EXPECT_EQ(exe->pc0(), 0x80010000u);
    EXPECT_EQ(exe->t_addr(), 0x80010000u);
    EXPECT_EQ(exe->t_size() % 2048, 0u);
    // Not an equality, because the size is in whole 2048-byte sectors: 0x2345 bytes up to .bss
    // would take 0x2800, running past its start.
    EXPECT_GE(exe->t_addr() + exe->t_size(), uint32_t(std::stoul(bss, nullptr, 16)));
    EXPECT_EQ(exe->b_addr(), uint32_t(std::stoul(bss, nullptr, 16)));
    EXPECT_EQ(exe->b_addr() + exe->b_size(), uint32_t(std::stoul(end, nullptr, 16)));
    EXPECT_EQ(exe->word(kPsxExeSAddr), 0x801FFF00u);
    // The build's DEMO.EXE is the same file.
    EXPECT_EQ(slurp(dir.path() / "a.exe"), slurp(GUEST_DIR "/demo_disc_root/DEMO.EXE"));
}

TEST(PsxfixElf, RefusesWhatIsNotAMipsElf) {
    ScopedTempDir dir("psxfix-notelf");
    // At 66 characters this is longer than a 52-byte ELF header, so its content has to be the
    // ground for refusal, not its length.
    spill(dir.path() / "text.elf", "not an ELF file at all, just some text that is long enough to read");
    std::string elf = slurp(DEMO_ELF);
    // Keeps the edits at offsets 5 and 28 to 31 inside the string, and makes the 40-byte cut a
    // real truncation.
    ASSERT_GT(elf.size(), 52u);
    std::string cut = elf.substr(0, 40);                 // shorter than the ELF header
    std::string big_endian = elf;
    // Byte 5 of the ELF identification is the data encoding: 1 is little-endian, 2 big-endian. The
    // other bytes stay as they were.
    big_endian[5] = 2;
    std::string bad_phoff = elf;
    // The four bytes are the 32-bit program header offset, now 0x7F7F7F7F, nearly 2 GiB into the
    // file.
    bad_phoff[28] = bad_phoff[29] = bad_phoff[30] = bad_phoff[31] = char(0x7F);   // program headers past the end
    struct Case { const char* name; std::string bytes; };
    const Case cases[] = {{"text", slurp(dir.path() / "text.elf")}, {"cut", cut}, {"big endian", big_endian},
                          {"headers outside", bad_phoff}};
    for (const Case& c : cases) {
        spill(dir.path() / "in.elf", c.bytes);
        // Clears the output of an earlier case, so the existence check below speaks for this input
        // alone.
        fs::remove(dir.path() / "out.exe");
        const SpawnResult r = platform_spawn({PSXFIX_PATH, "elfexe", dir / "in.elf", dir / "out.exe"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_FALSE(fs::exists(dir.path() / "out.exe")) << c.name;
    }
}

}  // namespace
