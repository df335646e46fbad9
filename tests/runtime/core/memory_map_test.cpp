/*
 * Checks guest memory from the host side: the switch between 2 MB and 8 MB of RAM, word peeks by
 * guest address, the clearing of the lowest bytes, and the TTY's printed lines and stored tail.
 * The RAM size and the memory arrays are global, so the fixture powers the bus on before and after
 * each test. A size request has no effect until ram_size_apply runs, which is why the tests call
 * the two in sequence.
 */
#include "runtime/core/memory_map.h"

#include "bus_testlib.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MemoryMap : ::testing::Test {
    void SetUp() override { bus_test_power_on(); }
    void TearDown() override { bus_test_power_on(); }
};

TEST_F(MemoryMap, EightMegabyteRequestTakesEffectOnlyWhenApplied) {
    EXPECT_EQ(guest_ram_size, 0x200000u);
    EXPECT_EQ(ram_8mb_request(1), 1);
    EXPECT_EQ(guest_ram_size, 0x200000u);     // not before the next BIOS load
    // The result is the size in force before the call, not the new one.
    EXPECT_EQ(ram_size_apply(), 0x200000u);
    EXPECT_EQ(guest_ram_size, 0x800000u);
    EXPECT_EQ(ram_mirror_mask, 0x7FFFFFu);
    EXPECT_TRUE(guest_ram_is_8mb());
    ram_8mb_request_clear();
    ram_size_apply();
    EXPECT_EQ(ram_mirror_mask, 0x1FFFFFu);
    EXPECT_FALSE(guest_ram_is_8mb());
    EXPECT_EQ(ram_8mb_request(0), 1);
}

struct PeekCase {
    uint32_t address;
    bool ram_8mb;
    int ok;
    const uint8_t* store;
    uint32_t offset;
};

TEST_F(MemoryMap, WordPeekReadsRamScratchpadAndRomOnly) {
    // Each word holds its own offset XORed with a constant, so the words at 0x1000 and 0x201000
    // differ and a mirrored read can be told from a direct one.
    for (uint32_t i = 0; i < GUEST_RAM_CAPACITY; i += 4) mem_write_le32(guest_ram + i, i ^ 0x5A5A0000);
    mem_write_le32(guest_scratchpad + 0x3FC, 0x11223344);
    mem_write_le32(bios_rom + 0x7FFFC, 0x55667788);
    const PeekCase cases[] = {
        {0x80001000, false, 1, guest_ram, 0x1000},
        {0x80201000, false, 1, guest_ram, 0x1000},   // mirrored
        {0x80201000, true, 1, guest_ram, 0x201000},
        {0x80001002, false, 0, nullptr, 0},          // unaligned
        {0x9F8003FC, false, 1, guest_scratchpad, 0x3FC},
        {0x1F800400, false, 0, nullptr, 0},
        {0xBFC7FFFC, false, 1, bios_rom, 0x7FFFC},
        {0x1FC80000, false, 0, nullptr, 0},
        {0x1F801070, false, 0, nullptr, 0},          // I/O is never peeked
        {0x00800000, false, 0, nullptr, 0},
        {0xC0000000, false, 0, nullptr, 0},
    };
    for (const PeekCase& c : cases) {
        ram_8mb_request(c.ram_8mb);
        ram_size_apply();
        uint32_t out = 0xEEEEEEEE;
        EXPECT_EQ(guest_word_peek(c.address, &out), c.ok) << std::hex << c.address;
        // A null output is allowed: the call then only answers whether the address can be peeked.
        EXPECT_EQ(guest_word_peek(c.address, nullptr), c.ok) << std::hex << c.address;
        if (c.ok) EXPECT_EQ(out, mem_read_le32(c.store + c.offset)) << std::hex << c.address;
        else EXPECT_EQ(out, 0xEEEEEEEEu) << std::hex << c.address;
    }
}

TEST_F(MemoryMap, ClearLow16ZeroesTheFirstSixteenBytesOnly) {
    for (int i = 0; i < 20; ++i) guest_ram[i] = 0xFF;
    guest_ram_clear_low16();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(guest_ram[i], 0) << i;
    EXPECT_EQ(guest_ram[16], 0xFF);
}

TEST_F(MemoryMap, TtyPrintsLinesAndKeepsTheNewestCharacters) {
    testing::internal::CaptureStderr();
    // The carriage return is left out of the printed line but still counts in the total, which
    // makes 9 characters here.
    for (char c : std::string("boot\r\nok\n")) guest_tty_putc(c);
    for (int i = 0; i < 256; ++i) guest_tty_putc('a' + i % 26);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tty: boot\n"), std::string::npos);
    EXPECT_NE(err.find("tty: ok\n"), std::string::npos);
    EXPECT_NE(err.find("tty: " + std::string("abcdefghijklmnopqrstuvwxyz").substr(0, 26)), std::string::npos);
    // 255 characters fill a line; the 256th starts the next one.
    size_t at = err.find("tty: abc");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(err.find('\n', at) - at - 5, 255u);

    char buf[8];
    uint64_t total = 0;
    // The buffer is smaller than the stored text, so it receives the newest 8 characters in order,
    // with no room for a terminator.
    EXPECT_EQ(guest_tty_tail(buf, sizeof buf, &total), sizeof buf);
    EXPECT_EQ(total, 9u + 256u);
    EXPECT_EQ(std::string(buf, 8), "opqrstuv");   // characters 248..255 of the alphabet run
    guest_tty_reset();
    EXPECT_EQ(guest_tty_tail(buf, sizeof buf, &total), 0u);
    EXPECT_EQ(total, 0u);
}

TEST_F(MemoryMap, TtyRingHoldsTheNewest64K) {
    testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < 70000; ++i) guest_tty_putc(i == 69999 ? 'Z' : char('0' + i % 10));
    testing::internal::GetCapturedStderr();
    static char buf[70000];
    uint64_t total = 0;
    EXPECT_EQ(guest_tty_tail(buf, sizeof buf, &total), 65536u);
    EXPECT_EQ(total, 70000u);
    EXPECT_EQ(buf[65535], 'Z');
    // The oldest 4464 characters were overwritten, so the tail begins with character 4464, a '4'.
    EXPECT_EQ(buf[0], char('0' + (70000 - 65536) % 10));
}

}  // namespace
