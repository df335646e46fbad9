/*
 * Loads BIOS images from disk and checks what the rest of the program then sees: cleared memory,
 * ROM words through the bus, and checksums equal to those in the generated descriptor list. Files
 * that are missing or of the wrong size must end the process with a message. The last test copies
 * an assembled program into RAM by bus stores and reads it back through the address aliases.
 * Memory and bus state are global, hence the power-on around each test.
 */
#include "runtime/core/bios_image.h"

#include "bus_testlib.h"
#include "generated/bios_descriptors.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/memory_map.h"
#include "runtime/cdrom/hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened yields an empty vector and no error, so callers assert the size
// before they index into it.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string temp_file(const char* name, size_t size) {
    std::string path = ::testing::TempDir() + name;
    std::vector<char> bytes(size, 0x42);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

struct BiosImage : ::testing::Test {
    void SetUp() override { bus_test_power_on(); }
    void TearDown() override { bus_test_power_on(); }
};

const std::string kRom = GUEST_DIR "/synthetic_rom.rom";

TEST_F(BiosImage, LoadsTheSyntheticRomAndClearsMemory) {
    guest_ram[0x123] = 1;
    // The last byte of the 8 MB capacity: clearing must reach beyond the 2 MB that a guest sees by
    // default.
    guest_ram[0x7FFFFF] = 1;
    guest_scratchpad[5] = 1;
    // The request is recorded here and takes effect during the load.
    ram_8mb_request(1);
    load_bios_image(kRom.c_str());
    EXPECT_EQ(guest_ram[0x123], 0);
    EXPECT_EQ(guest_ram[0x7FFFFF], 0);
    EXPECT_EQ(guest_scratchpad[5], 0);
    EXPECT_EQ(guest_ram_size, 0x800000u);   // the 8 MB request was applied

    std::vector<uint8_t> file = read_file(kRom);
    ASSERT_EQ(file.size(), BIOS_ROM_SIZE);
    for (uint32_t i = 0; i < BIOS_ROM_SIZE; i += 4)
        ASSERT_EQ(bus_read32(0xBFC00000 + i), mem_read_le32(file.data() + i)) << std::hex << i;

    // The descriptor list of the build was made from this very image.
    ASSERT_GE(generated_bios_descriptor_count, 1u);
    const BiosBackendDescriptor& d = generated_bios_descriptors[0];
    EXPECT_EQ(d.size, BIOS_ROM_SIZE);
    EXPECT_EQ(bios_image_wordsum, d.image_wordsum);
    EXPECT_EQ(d.crc32, crc32(file.data(), file.size()));
    uint8_t digest[32];
    sha256(file.data(), file.size(), digest);
    EXPECT_EQ(std::string(d.sha256), sha256_hex(digest));
}

TEST_F(BiosImage, ShortFileEndsTheProcess) {
    std::string path = temp_file("short_bios.bin", 1000);
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. The
    // pattern starts the path with .* because the temporary folder varies.
    EXPECT_EXIT(load_bios_image(path.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file .*short_bios.bin is 1000 bytes \\(expected 524288\\)");
}

TEST_F(BiosImage, LongerFileEndsTheProcess) {
    // One byte too many is refused as well; the file is not cut to size.
    std::string path = temp_file("long_bios.bin", BIOS_ROM_SIZE + 1);
    EXPECT_EXIT(load_bios_image(path.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file .*long_bios.bin is 524289 bytes \\(expected 524288\\)");
}

TEST_F(BiosImage, MissingFileEndsTheProcess) {
    std::string path = ::testing::TempDir() + "no_such_bios.bin";
    // Removes a file that an earlier run may have left under this name.
    std::remove(path.c_str());
    EXPECT_EXIT(load_bios_image(path.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: .*no_such_bios.bin");
}

// A program assembled by the fixture tool chain, loaded into RAM through the bus from its
// PS-X EXE, reads back word for word through every segment form.
TEST_F(BiosImage, AssembledProgramLoadsThroughTheBus) {
    std::vector<uint8_t> exe = read_file(GUEST_DIR "/bus_program.exe");
    std::vector<uint8_t> bin = read_file(GUEST_DIR "/bus_program.bin");
    ASSERT_GE(exe.size(), 0x800u);
    ASSERT_FALSE(bin.empty());
    ASSERT_EQ(std::string(exe.begin(), exe.begin() + 8), "PS-X EXE");
    // The header holds the load address at 0x18 and the payload size at 0x1C; the payload itself
    // starts at 0x800.
    uint32_t load = mem_read_le32(exe.data() + 0x18);
    uint32_t size = mem_read_le32(exe.data() + 0x1C);
    ASSERT_EQ(load, 0x80010000u);
    ASSERT_EQ(size % 0x800, 0u);
    ASSERT_LE(size_t(size) + 0x800, exe.size());
    for (uint32_t i = 0; i < size; i += 4) {
        // The bus takes last_store_pc as the address of the storing instruction and has rules
        // keyed on it, so a leftover value must not take part in the copy.
        last_store_pc = 0;
        bus_write32(load + i, mem_read_le32(exe.data() + 0x800 + i));
    }
    // The raw binary need not be a whole number of words; up to three bytes at its end are not
    // compared.
    for (uint32_t i = 0; i + 4 <= bin.size(); i += 4) {
        uint32_t want = mem_read_le32(bin.data() + i);
        ASSERT_EQ(bus_read32(load + i), want) << std::hex << i;
        ASSERT_EQ(bus_read32((load & 0x1FFFFFFF) + i), want) << std::hex << i;            // KUSEG
        ASSERT_EQ(bus_read32((load | 0xA0000000) + i), want) << std::hex << i;            // KSEG1
        ASSERT_EQ(bus_read32(load + 0x200000 + i), want) << std::hex << i;                // 2 MB mirror
    }
    // The first instruction is the program's own: lui t0, hi(table).
    EXPECT_EQ(bus_read32(load) >> 16, 0x3C08u);
}

}  // namespace
