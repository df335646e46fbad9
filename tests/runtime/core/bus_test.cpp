/*
 * Drives the guest memory bus through its read, write and inline load entry points and compares
 * the results with the host arrays behind it. Tables of cases cover address decoding, dropped and
 * suppressed stores, wrapping at the end of a store, cache isolation, arenas and render-pass
 * windows. The tests steer the bus through globals such as last_store_pc, dma_depth and
 * render_pass_window_active, which have to be set before the access they affect. The fixture
 * powers the bus on around a test, and table loops often do so again per row to drop counters and
 * flags.
 */
#include "runtime/core/bus.h"

#include "bus_testlib.h"
#include "render/passes/render_pass_check.h"
#include "runtime/core/arenas.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/load_delay.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/render_pass_hooks.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma_context.h"
#include "runtime/overlay/bios_backend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A distinct byte at every position of every store, so that a read from the wrong place shows.
uint8_t pattern(uint32_t i, uint32_t salt) { return uint8_t((i * 13) ^ (i >> 8) ^ (i >> 16) ^ salt); }

// Writes the host arrays directly, so no bus counter, observer or notification sees it. The full 8
// MB is filled even when the guest sees 2 MB: offset 0 holds 0x11 and offset 0x200000 holds 0x31,
// which tells a mirror from memory of its own.
void fill_stores() {
    for (uint32_t i = 0; i < GUEST_RAM_CAPACITY; ++i) guest_ram[i] = pattern(i, 0x11);
    for (uint32_t i = 0; i < SCRATCHPAD_SIZE; ++i) guest_scratchpad[i] = pattern(i, 0x22);
    for (uint32_t i = 0; i < BIOS_ROM_SIZE; ++i) bios_rom[i] = pattern(i, 0x33);
}

// The first five are backing arrays; ONES and ZERO are fixed answers with no storage behind them.
enum Store { RAM, SCRATCH, ROM, PRIVATE, EXPANSION, ONES, ZERO };

// Computes the answer from the host arrays without the bus, so decoding faults cannot cancel out.
// The offset is already folded, and the fixed answers ignore it.
uint32_t expected_at(Store s, uint32_t off, uint32_t width) {
    const uint8_t* base = nullptr;
    switch (s) {
    case RAM: base = guest_ram; break;
    case SCRATCH: base = guest_scratchpad; break;
    case ROM: base = bios_rom; break;
    case PRIVATE: base = private_arena; break;
    case EXPANSION: base = expansion_arena; break;
    case ONES: return width == 4 ? 0xFFFFFFFF : width == 2 ? 0xFFFF : 0xFF;
    case ZERO: return 0;
    }
    uint32_t v = 0;
    // Little-endian, byte by byte, so no host alignment is needed. After fill_stores the RAM bytes
    // at 0 are 11 1C 0B 36 in hex, which gives the word 0x360B1C11.
    for (uint32_t i = 0; i < width; ++i) v |= uint32_t(base[off + i]) << (8 * i);
    return v;
}

// Narrow results are zero-extended, so they compare directly with expected_at.
uint32_t read_width(uint32_t address, uint32_t width) {
    if (width == 4) return bus_read32(address);
    if (width == 2) return bus_read16(address);
    return bus_read8(address);
}

// Narrow stores take the low bits: 0xA1B2C3D4 becomes 0xC3D4 as a halfword and 0xD4 as a byte.
void write_width(uint32_t address, uint32_t width, uint32_t value) {
    if (width == 4) bus_write32(address, value);
    else if (width == 2) bus_write16(address, uint16_t(value));
    else bus_write8(address, uint8_t(value));
}

struct Bus : ::testing::Test {
    void SetUp() override { bus_test_power_on(); }
    void TearDown() override { bus_test_power_on(); }
    // A request alone does not change the size in use; the apply step does.
    void set_ram_8mb(bool on) {
        ram_8mb_request(on);
        ram_size_apply();
    }
};

// offset is the place inside the store after segment bits and mirrors are folded away; kseg2 says
// whether the read must also raise the KSEG2 read counter.
struct DecodeCase {
    uint32_t address;
    uint32_t width;
    bool ram_8mb;
    Store store;
    uint32_t offset;
    bool kseg2;
};

// The same address can appear with both RAM sizes: 0x807FFFFC folds to 0x1FFFFC with 2 MB (mask
// 0x1FFFFF) and stays 0x7FFFFC with 8 MB.
const DecodeCase decode_cases[] = {
    {0x00001230, 4, false, RAM, 0x1230, false},       // KUSEG
    {0x80001230, 4, false, RAM, 0x1230, false},       // KSEG0
    {0xA0001230, 4, false, RAM, 0x1230, false},       // KSEG1
    {0x80001232, 2, false, RAM, 0x1232, false},
    {0xA0001233, 1, false, RAM, 0x1233, false},
    {0x80200000, 4, false, RAM, 0x000000, false},     // 2 MB: mirrored
    {0x80600010, 4, false, RAM, 0x000010, false},
    {0x807FFFFC, 4, false, RAM, 0x1FFFFC, false},
    {0x80200000, 4, true, RAM, 0x200000, false},      // 8 MB: its own bytes
    {0x807FFFFC, 4, true, RAM, 0x7FFFFC, false},
    {0x00800000, 4, false, ZERO, 0, false},           // empty private arena
    {0x1F000000, 4, false, ONES, 0, false},           // expansion region 1, empty arena
    {0x1F000000, 2, false, ONES, 0, false},
    {0x1F000000, 1, false, ONES, 0, false},
    {0x9F7FFFFC, 4, false, ONES, 0, false},
    {0x1F800000, 4, false, SCRATCH, 0x000, false},    // scratchpad
    {0x9F8003FC, 4, false, SCRATCH, 0x3FC, false},
    {0x1F8003FE, 2, false, SCRATCH, 0x3FE, false},
    {0x1F800400, 4, false, ZERO, 0, false},           // between scratchpad and I/O
    {0x1F804000, 4, false, ZERO, 0, false},           // past the I/O window
    {0xBFC00000, 4, false, ROM, 0x00000, false},      // BIOS ROM
    {0x1FC7FFFC, 4, false, ROM, 0x7FFFC, false},
    {0x9FC12345, 1, false, ROM, 0x12345, false},
    {0x1FC80000, 4, false, ZERO, 0, false},           // past the 512 KB ROM
    {0x1FFFFFFC, 4, false, ZERO, 0, false},
    {0xC0000000, 4, false, ZERO, 0, true},            // KSEG2
    {0xFFFE0130, 2, false, ZERO, 0, true},            // cache control answers words only
    {0xFFFE0130, 1, false, ZERO, 0, true},
    {0xFFFFFFFC, 4, false, ZERO, 0, true},
};

TEST_F(Bus, ReadsDecodeEverySegmentAndRegion) {
    for (const DecodeCase& c : decode_cases) {
        bus_test_power_on();
        set_ram_8mb(c.ram_8mb);
        fill_stores();
        // The counter is compared as a difference, and before the second read path runs below, so
        // that path cannot disturb the count.
        uint64_t kseg2_before = kseg2_read_count;
        uint32_t got = read_width(c.address, c.width);
        EXPECT_EQ(got, expected_at(c.store, c.offset, c.width))
            << std::hex << "address 0x" << c.address << " width " << c.width << " 8mb " << c.ram_8mb;
        EXPECT_EQ(kseg2_read_count - kseg2_before, c.kseg2 ? 1u : 0u) << std::hex << "address 0x" << c.address;
        EXPECT_EQ(got, c.width == 4 ? bus_decode_read32(c.address)
                       : c.width == 2 ? uint32_t(bus_decode_read16(c.address))
                                      : uint32_t(bus_decode_read8(c.address)));
    }
}

struct WriteCase {
    uint32_t address;
    uint32_t width;
    bool ram_8mb;
    Store store;      // ZERO: dropped
    uint32_t offset;
};

const WriteCase write_cases[] = {
    {0x00001230, 4, false, RAM, 0x1230},
    {0x80001232, 2, false, RAM, 0x1232},
    {0xA0001233, 1, false, RAM, 0x1233},
    {0x80200004, 4, false, RAM, 0x000004},     // 2 MB mirror folds the store
    {0x80200004, 4, true, RAM, 0x200004},
    {0x1F8003FC, 4, false, SCRATCH, 0x3FC},
    {0x9F800011, 1, false, SCRATCH, 0x011},
    {0x1F000000, 4, false, ZERO, 0},           // expansion region 1: dropped
    {0x00800000, 4, false, ZERO, 0},           // empty private arena: dropped
    {0xBFC00000, 4, false, ZERO, 0},           // ROM: dropped
    {0x1FC80000, 4, false, ZERO, 0},
    {0xC0000000, 4, false, ZERO, 0},           // KSEG2: dropped
};

TEST_F(Bus, WritesLandInTheirStoreOnly) {
    // No byte of this value is zero, so after a power-on the number of nonzero bytes equals the
    // number of bytes stored.
    const uint32_t value = 0xA1B2C3D4;
    for (const WriteCase& c : write_cases) {
        bus_test_power_on();
        set_ram_8mb(c.ram_8mb);
        // ROM is compared with a copy instead of being counted, which makes no assumption about
        // its contents.
        std::vector<uint8_t> rom_before(bios_rom, bios_rom + BIOS_ROM_SIZE);
        write_width(c.address, c.width, value);
        uint32_t mask = c.width == 4 ? 0xFFFFFFFF : c.width == 2 ? 0xFFFF : 0xFF;
        size_t nonzero = 0;
        // The scan covers the full capacity, beyond the 2 MB in use, so a store that also landed
        // in a mirror's place would raise the count above the width.
        for (uint32_t i = 0; i < GUEST_RAM_CAPACITY; ++i) nonzero += guest_ram[i] != 0;
        for (uint32_t i = 0; i < SCRATCHPAD_SIZE; ++i) nonzero += guest_scratchpad[i] != 0;
        if (c.store == ZERO) {
            EXPECT_EQ(nonzero, 0u) << std::hex << "address 0x" << c.address;
        } else {
            EXPECT_EQ(nonzero, c.width) << std::hex << "address 0x" << c.address;
            EXPECT_EQ(expected_at(c.store, c.offset, c.width), value & mask) << std::hex << "address 0x" << c.address;
        }
        EXPECT_TRUE(std::equal(rom_before.begin(), rom_before.end(), bios_rom));
        // A dropped store is counted like one that lands.
        EXPECT_EQ(guest_store_count, 1u);
    }
}

TEST_F(Bus, CacheControlAnswersWordAccessesOnly) {
    bus_write32(0xFFFE0130, 0x0001E988);
    EXPECT_EQ(cache_control, 0x0001E988u);
    EXPECT_EQ(bus_read32(0xFFFE0130), 0x0001E988u);
    // The cache control word lies in KSEG2 but does not count as a stray KSEG2 access when it is
    // reached with a full word.
    EXPECT_EQ(kseg2_write_count, 0u);
    bus_write16(0xFFFE0130, 0x1234);
    bus_write8(0xFFFE0130, 0x56);
    EXPECT_EQ(cache_control, 0x0001E988u);
    // The halfword and the byte store were both dropped and counted.
    EXPECT_EQ(kseg2_write_count, 2u);
    EXPECT_EQ(bus_read16(0xFFFE0130), 0u);
    // The count is 1 because the word read above did not add to it; the halfword read did.
    EXPECT_EQ(kseg2_read_count, 1u);
}

TEST_F(Bus, UnalignedAccessAtTheEndOfAStoreStaysInside) {
    // Game code does not check alignment: a word at the last bytes of a store must not run past it.
    set_ram_8mb(true);
    bus_write32(0x807FFFFE, 0x44332211);
    EXPECT_EQ(guest_ram[0x7FFFFE], 0x11);
    EXPECT_EQ(guest_ram[0x7FFFFF], 0x22);
    // Bytes 0x11 and 0x22 fill the last two places; 0x33 and 0x44 wrap to offsets 0 and 1.
    EXPECT_EQ(guest_ram[0x000000], 0x33);
    EXPECT_EQ(bus_read32(0x807FFFFE), 0x44332211u);
    // The scratchpad wraps at its own 1 KB: 0x55 and 0x66 land at 0x3FE and 0x3FF, 0x77 and 0x88
    // at 0 and 1.
    bus_write32(0x1F8003FE, 0x88776655);
    EXPECT_EQ(guest_scratchpad[0x3FF], 0x66);
    EXPECT_EQ(guest_scratchpad[0x000], 0x77);
    EXPECT_EQ(bus_read32(0x1F8003FE), 0x88776655u);
    // Set in the host array, because a bus store to ROM is dropped. The halfword then takes its
    // low byte from the last ROM byte and its high byte from the first.
    bios_rom[0x7FFFF] = 0xAB;
    bios_rom[0] = 0xCD;
    EXPECT_EQ(bus_read16(0xBFC7FFFF), 0xCDABu);
}

// Unaligned accesses at the end of RAM wrap at the RAM size in use (2 MB mirrors or 8 MB), through
// the bus and through the inline load fast paths, and never touch bytes the guest cannot see.
TEST_F(Bus, UnalignedRamAccessWrapsAtTheRamSizeInUse) {
    struct Case {
        bool ram_8mb;
        uint32_t address;
        uint32_t width;
        bool write;
    };
    const Case cases[] = {
        {false, 0x801FFFFE, 4, false}, {false, 0x801FFFFD, 4, false}, {false, 0x801FFFFF, 2, false},
        {false, 0x807FFFFE, 4, false}, {false, 0x801FFFFE, 4, true}, {false, 0x001FFFFF, 2, true},
        {true, 0x807FFFFE, 4, false}, {true, 0x807FFFFD, 4, false}, {true, 0x807FFFFF, 2, false},
        {true, 0xA07FFFFF, 4, true}, {true, 0x807FFFFF, 2, true},
    };
    CpuContext cpu;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " width " << c.width
                                        << (c.ram_8mb ? " 8MB" : " 2MB") << (c.write ? " write" : " read"));
        set_ram_8mb(c.ram_8mb);
        // There is no power-on per row here; refilling the stores undoes the bytes that the
        // previous row wrote.
        fill_stores();
        cpu_context_init(&cpu);
        // For 0x801FFFFE the 2 MB mask gives offset 0x1FFFFE, so a word uses offsets 0x1FFFFE,
        // 0x1FFFFF, 0 and 1.
        const uint32_t mask = c.ram_8mb ? GUEST_RAM_CAPACITY - 1 : GUEST_RAM_2MB - 1;
        const uint32_t off = c.address & mask;
        if (c.write) {
            // This is the first byte past the 2 MB, filled with 0x31. A store that ran on instead
            // of wrapping would put 0xB2 (word row) or 0xC3 (halfword row) there. With 8 MB the
            // byte is ordinary RAM, so the value is not used.
            const uint32_t beyond = c.ram_8mb ? 0 : guest_ram[GUEST_RAM_2MB];
            write_width(c.address, c.width, 0xA1B2C3D4);
            for (uint32_t i = 0; i < c.width; ++i)
                EXPECT_EQ(guest_ram[(off + i) & mask], uint8_t(0xA1B2C3D4u >> (8 * i))) << "byte " << i;
            if (!c.ram_8mb) {
                EXPECT_EQ(guest_ram[GUEST_RAM_2MB], beyond) << "a byte the 2 MB guest never sees changed";
            }
            continue;
        }
        uint32_t expect = 0;
        // Each byte's offset is masked on its own; masking the start alone would run past the end.
        for (uint32_t i = 0; i < c.width; ++i) expect |= uint32_t(guest_ram[(off + i) & mask]) << (8 * i);
        EXPECT_EQ(read_width(c.address, c.width), expect);
        if (c.width == 4) {
            // The inline loads have paths of their own to RAM, so they must show the same wrap as
            // the bus call above.
            EXPECT_EQ(gen_read32_fast(&cpu, c.address, 2, 0), expect);
            EXPECT_EQ(guest_load_u32(&cpu, c.address, 2, 0), expect);
        } else {
            EXPECT_EQ(gen_read16_fast(&cpu, c.address, 2, 0), expect);
            EXPECT_EQ(guest_load_u16(&cpu, c.address, 2, 0), expect);
        }
    }
}

TEST_F(Bus, IoWindowReachesTheRegisterDispatch) {
    // Memory control registers are stored and read back by the I/O dispatch.
    bus_write32(0x1F801010, 0x0013243F);
    // The registers are an array of words: offset 0x10 / 4 is index 4.
    EXPECT_EQ(mem_control_regs[4], 0x0013243Fu);
    EXPECT_EQ(bus_read32(0xBF801010), 0x0013243Fu);
    // Address 0x12 is the upper half of the register at 0x10. The byte at 0x13 is then the high
    // byte of 0xBEEF, that is 0xBE.
    bus_write16(0x1F801012, 0xBEEF);
    EXPECT_EQ(bus_read16(0x1F801012), 0xBEEFu);
    EXPECT_EQ(bus_read8(0x1F801013), 0xBEu);
    for (uint32_t i = 0; i < GUEST_RAM_CAPACITY; i += 0x10000) EXPECT_EQ(guest_ram[i], 0) << i;
}

// Cache isolation (SR bit 16) diverts CPU stores to the cache; host and DMA writes still land.
TEST_F(Bus, CacheIsolationDropsCpuStoresOnly) {
    // The bus looks at the bound variable when a store is made, so assigning to sr below switches
    // isolation on and off without binding again. The variable has to outlive those stores.
    uint32_t sr = 0x00010000;
    bus_bind_status_word(&sr);
    EXPECT_EQ(bus_bound_status_word(), 0x00010000u);

    bus_write32(0x80000100, 0x11111111);
    EXPECT_EQ(mem_read_le32(guest_ram + 0x100), 0u);
    bus_write32(0xFFFE0130, 0x800);
    EXPECT_EQ(cache_control, 0u);                       // the store went to the cache model too
    // Diverted stores are still counted: the RAM word and the cache control word.
    EXPECT_EQ(guest_store_count, 2u);

    // Isolation is still on; a host write goes through it, and the depth that marks it must be
    // back at 0 afterwards.
    host_write32(0x80000100, 0x22222222);
    EXPECT_EQ(mem_read_le32(guest_ram + 0x100), 0x22222222u);
    EXPECT_EQ(host_write_depth, 0);

    // A nonzero depth marks the store as made by DMA. It is set by hand because no transfer runs
    // here.
    dma_depth = 1;
    bus_write16(0x80000104, 0x3333);
    dma_depth = 0;
    EXPECT_EQ(mem_read_le16(guest_ram + 0x104), 0x3333u);

    // Scratchpad mapped into the data cache: isolated stores also write it.
    sr = 0;
    // Cache control has to be written with isolation off; with it on, the word would be diverted
    // as it was above.
    bus_write32(0xFFFE0130, 0x80);
    sr = 0x00010000;
    // The scratchpad offset is the low 10 bits of the address: 0x408 & 0x3FF = 0x008, and for the
    // byte below 0xFFF & 0x3FF = 0x3FF.
    bus_write32(0x80000408, 0xCAFEF00D);
    EXPECT_EQ(mem_read_le32(guest_scratchpad + 0x008), 0xCAFEF00Du);
    EXPECT_EQ(mem_read_le32(guest_ram + 0x408), 0u);
    bus_write8(0x80000FFF, 0x5A);
    EXPECT_EQ(guest_scratchpad[0x3FF], 0x5A);

    sr = 0;
    bus_write32(0x80000100, 0x44444444);
    EXPECT_EQ(mem_read_le32(guest_ram + 0x100), 0x44444444u);
}

// One word store made at pc to address. started, scph1001 and intact set up the conditions;
// suppressed says whether RAM must keep its old word.
struct SuppressCase {
    uint32_t pc;
    uint32_t address;
    bool started;
    bool scph1001;
    bool intact;
    bool suppressed;
};

// The ROM offset whose word must equal RAM for the "code intact" condition of each PC.
uint32_t intact_ram(uint32_t pc) {
    // The RAM offset is the PC without its segment bits. The default 0 tells the test that the PC
    // has no code condition, so it writes no code words for it.
    switch (pc) {
    case 0x00000F00: return 0xF00;
    case 0x80056EB4: return 0x56EB4;
    case 0x800585E4: return 0x585E4;
    case 0x80058788: return 0x58788;
    case 0x80059C50: return 0x59C50;
    default: return 0;
    }
}
// Gives the ROM offset of the same instruction and must cover the same PCs as intact_ram. The four
// shell entries lie 0x18000 below their RAM offsets: 0x56EB4 - 0x18000 = 0x3EEB4.
uint32_t intact_rom(uint32_t pc) {
    switch (pc) {
    case 0x00000F00: return 0x10A00;
    case 0x80056EB4: return 0x3EEB4;
    case 0x800585E4: return 0x405E4;
    case 0x80058788: return 0x40788;
    case 0x80059C50: return 0x41C50;
    default: return 0;
    }
}

const SuppressCase suppress_cases[] = {
    {0x80012434, 0x80000000, true, false, false, true},    // unconditional PCs
    {0x800125AC, 0x00000000, true, false, false, true},
    {0xBFC04E90, 0xA0000000, true, false, false, true},
    {0xBFC04EF0, 0x80200000, true, false, false, true},    // folded offset 0 (2 MB mirror)
    {0xBFC05164, 0x80000000, true, false, false, true},
    {0xBFC0D634, 0x80000000, true, false, false, true},
    {0x80012434, 0x80000000, false, false, false, false},  // game not started yet
    {0x80012434, 0x80000004, true, false, false, false},   // another target
    {0x80012438, 0x80000000, true, false, false, false},   // another PC
    {0x00000F00, 0x8000000C, true, true, true, true},      // 0x0-0xF, SCPH-1001, code intact
    {0x00000F00, 0x80000010, true, true, true, false},
    {0x00000F00, 0x80000000, true, false, true, false},    // another BIOS
    {0x00000F00, 0x80000000, true, true, false, false},    // code patched
    {0x80056EB4, 0x80000000, true, true, true, true},
    {0x80056EB4, 0x80000000, true, true, false, false},
    {0x800585E4, 0x80000000, true, true, true, true},
    {0x80058788, 0x80000000, true, true, true, true},
    {0x80059C50, 0x80000000, true, true, true, true},
    {0x80059C50, 0x80000000, true, false, true, false},
};

TEST_F(Bus, WordStoreSuppressionsAfterGameStart) {
    for (const SuppressCase& c : suppress_cases) {
        bus_test_power_on();
        game_started_set(c.started);
        // Makes the loaded BIOS look like the one the conditional rules ask for, without loading
        // an image.
        if (c.scph1001) psx_bios_image.crc32 = 0x37157331;
        if (intact_ram(c.pc)) {
            // The rule compares the RAM word with its ROM source. Equal words count as intact; a
            // RAM word that differs stands for patched code.
            mem_write_le32(bios_rom + intact_rom(c.pc), 0x27BDFFE8);
            mem_write_le32(guest_ram + intact_ram(c.pc), c.intact ? 0x27BDFFE8 : 0x27BDFFF0);
        }
        // Folds segments and the 2 MB mirror: 0x80200000 gives offset 0, so that row is suppressed
        // like 0x80000000.
        uint32_t offset = c.address & 0x1FFFFF;
        // Must come before the store, because the rules look at the PC recorded here.
        last_store_pc = c.pc;
        bus_write32(c.address, 0xDEADBEEF);
        EXPECT_EQ(mem_read_le32(guest_ram + offset) == 0xDEADBEEF, !c.suppressed)
            << std::hex << "pc 0x" << c.pc << " address 0x" << c.address;
        // A suppressed store is still counted.
        EXPECT_EQ(guest_store_count, 1u);
        // Halfword and byte stores are never suppressed.
        bus_write16(c.address, 0x1234);
        // Same PC and address as the word store before it, so the width alone makes the
        // difference.
        EXPECT_EQ(mem_read_le16(guest_ram + offset), 0x1234u) << std::hex << "pc 0x" << c.pc;
    }
}

// The memory-card event-callback guard, armed by PSX_VARN_CARD_EVCB_PROTECT=1.
struct EvcbCase {
    // target is the word about to be overwritten; word_m4, word_p4 and word_p8 are its neighbours
    // at -4, +4 and +8. dropped means that target must survive the store.
    const char* why;
    uint32_t pc, value, target, word_m4, word_p4, word_p8;
    bool started, dropped;
};

// The first row meets the full set of conditions. The rows after it change one field each, so a
// wrong result points to one condition.
const EvcbCase evcb_cases[] = {
    {"all conditions", 0x1CE4, 0x2000, 0x4000, 0xF0000011, 0x100, 0x2000, true, true},
    {"kind 0x8000", 0x1CE4, 0x2000, 0x4000, 0xF0000011, 0x8000, 0x2000, true, true},
    {"other kind", 0x1CE4, 0x2000, 0x4000, 0xF0000011, 0x400, 0x2000, true, false},
    {"other value", 0x1CE4, 0x1000, 0x4000, 0xF0000011, 0x100, 0x2000, true, false},
    {"other pc", 0x1CE8, 0x2000, 0x4000, 0xF0000011, 0x100, 0x2000, true, false},
    {"not started", 0x1CE4, 0x2000, 0x4000, 0xF0000011, 0x100, 0x2000, false, false},
    {"target word", 0x1CE4, 0x2000, 0x4001, 0xF0000011, 0x100, 0x2000, true, false},
    {"word before", 0x1CE4, 0x2000, 0x4000, 0xF0000012, 0x100, 0x2000, true, false},
    {"word after", 0x1CE4, 0x2000, 0x4000, 0xF0000011, 0x100, 0x2001, true, false},
};

TEST_F(Bus, CardEventCallbackGuard) {
    // The variable is set before the power-on in the loop, and cleared before another one further
    // down, so the bus starts from a reset with the switch in its new state.
    setenv("PSX_VARN_CARD_EVCB_PROTECT", "1", 1);
    const uint32_t off = 0x7A000;
    for (const EvcbCase& c : evcb_cases) {
        bus_test_power_on();
        game_started_set(c.started);
        psx_bios_image.crc32 = 0x37157331;
        // The same word in ROM and RAM meets the guard's demand that the storing code at 0x1CE4 is
        // intact.
        mem_write_le32(bios_rom + 0x117E4, 0x8C820000);
        mem_write_le32(guest_ram + 0x1CE4, 0x8C820000);
        // These words are placed in the host array because bus stores would pass through the guard
        // under test.
        mem_write_le32(guest_ram + off, c.target);
        mem_write_le32(guest_ram + off - 4, c.word_m4);
        mem_write_le32(guest_ram + off + 4, c.word_p4);
        mem_write_le32(guest_ram + off + 8, c.word_p8);
        last_store_pc = c.pc;
        // In the first row this would replace 0x4000 by 0x2000; the guard drops it and 0x4000
        // stays.
        bus_write32(0x80000000 + off, c.value);
        EXPECT_EQ(mem_read_le32(guest_ram + off) == c.value, !c.dropped) << c.why;
    }
    // The last word of RAM: the neighbours would lie outside, so the guard does not apply.
    bus_test_power_on();
    game_started_set(true);
    psx_bios_image.crc32 = 0x37157331;
    last_store_pc = 0x1CE4;
    bus_write32(0x801FFFFC, 0x2000);
    EXPECT_EQ(mem_read_le32(guest_ram + 0x1FFFFC), 0x2000u);
    unsetenv("PSX_VARN_CARD_EVCB_PROTECT");
    bus_test_power_on();
    game_started_set(true);
    psx_bios_image.crc32 = 0x37157331;
    // Builds the neighbourhood of the first table row again, this time with the switch off, and
    // expects the store to land.
    mem_write_le32(guest_ram + off, 0x4000);
    mem_write_le32(guest_ram + off - 4, 0xF0000011);
    mem_write_le32(guest_ram + off + 4, 0x100);
    mem_write_le32(guest_ram + off + 8, 0x2000);
    last_store_pc = 0x1CE4;
    bus_write32(0x80000000 + off, 0x2000);
    EXPECT_EQ(mem_read_le32(guest_ram + off), 0x2000u) << "switch off";
}

TEST_F(Bus, D44RingKeepsTheNewest32Stores) {
    for (uint32_t i = 1; i <= 33; ++i) {
        last_store_pc = 0x80040000 + i;
        // Odd and even stores use two mirrors of one word, both at offset 0x79D44, so the ring has
        // to match the folded offset and not the address.
        bus_write32(i & 1 ? 0x80079D44 : 0x80279D44, i * 0x100);
    }
    EXPECT_EQ(d44_write_total, 33u);
    // Sequence numbers start at 0, so the 33rd store has number 32 and goes to slot 32 % 32 = 0,
    // over the very first record.
    const D44WriteRecord& newest = d44_write_ring[32 % D44_RING_SIZE];
    EXPECT_EQ(newest.seq, 32u);
    EXPECT_EQ(newest.new_word, 33u * 0x100);
    // The old word is what RAM held just before the store, here the value of store number 32.
    EXPECT_EQ(newest.old_word, 32u * 0x100);
    EXPECT_EQ(newest.store_pc, 0x80040000u + 33);
    // -1 means that the store was not made by a DMA channel.
    EXPECT_EQ(newest.dma_ch, -1);
    // Number 1 is the oldest record left. It belongs to the store with i = 2, which replaced the
    // 0x100 written by i = 1.
    const D44WriteRecord& oldest = d44_write_ring[1];
    EXPECT_EQ(oldest.seq, 1u);
    EXPECT_EQ(oldest.old_word, 1u * 0x100);
    bus_write16(0x80079D44, 0x1);   // only word stores are recorded
    EXPECT_EQ(d44_write_total, 33u);
}

// Store order: observer first (it sees RAM before the store), suppressions before the
// notification chain, and the chain (low-RAM dirty page) before the RAM write.
TEST_F(Bus, ObserverAndNotificationsAroundTheStore) {
    // Static, because the observer is a plain function pointer: its lambda can capture nothing and
    // has to reach the list without help.
    static std::vector<uint32_t> seen;
    seen.clear();
    bus_write_observer = [](uint32_t address, uint32_t value) {
        seen.push_back(address);
        seen.push_back(value);
        // Reads the host array, so looking at RAM does not go through the bus again. The mask
        // aligns the address and folds it to 2 MB.
        seen.push_back(mem_read_le32(guest_ram + (address & 0x1FFFFC)));
    };
    mem_write_le32(guest_ram + 0x2000, 0x77);
    bus_write32(0x80002000, 0x88);
    ASSERT_EQ(seen.size(), 3u);
    // The old word proves that the observer ran before RAM changed.
    EXPECT_EQ(seen[2], 0x77u);
    // The dirty mark is how the test sees that the notification chain ran.
    EXPECT_TRUE(ram_page_dirty(0x2000));

    // A suppressed store reaches the observer but not the notification chain.
    ram_tracking_reset();
    game_started_set(true);
    last_store_pc = 0x80012434;
    bus_write32(0x80000000, 0x99);
    // The observer adds three entries per store, so 6 means that it saw the suppressed one too.
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_FALSE(ram_page_dirty(0));
    // An isolated store reaches neither the chain nor RAM.
    uint32_t sr = 0x10000;
    bus_bind_status_word(&sr);
    last_store_pc = 0;
    bus_write8(0x80003000, 0x1);
    EXPECT_FALSE(ram_page_dirty(0x3000));
    // The isolated byte store was observed as well: 3 stores of 3 entries.
    EXPECT_EQ(seen.size(), 9u);
    // The pointer is global; left in place it would be called by the stores of later tests.
    bus_write_observer = nullptr;
}

TEST_F(Bus, LockstepReplayAnswersReadsAndChecksWrites) {
    mem_write_le32(guest_ram + 0x100, 0x12345678);
    // State 2 selects replay and state 0 ends it. During replay memory is neither read nor written
    // by these calls, so the word placed above must still be there at the end.
    lockstep_state_set(2);
    bus_write32(0x80000100, 0xFFFFFFFF);   // checked against the recording, never stored
    EXPECT_EQ(bus_read32(0x80000100), 0u);   // the (empty) recording answers
    lockstep_state_set(0);
    EXPECT_EQ(mem_read_le32(guest_ram + 0x100), 0x12345678u);
    // Replay takes the store over before it is counted.
    EXPECT_EQ(guest_store_count, 0u);
}

TEST_F(Bus, ArenaWindowsMapOnlyTheirUsedPart) {
    ASSERT_EQ(private_arena_alloc(0x1000, 0), 0x80800000u);
    ASSERT_EQ(expansion_arena_alloc(0x10, 0), 0x9F000000u);
    bus_write16(0x80800FFE, 0xABCD);                 // last used halfword
    EXPECT_EQ(bus_read16(0x00800FFE), 0xABCDu);
    // The halfword needs bytes 0xFFF and 0x1000, and the second is unused. The store is dropped as
    // a whole, so byte 0xFFF keeps the 0xAB from above, and a read across the same edge gives 0.
    bus_write16(0x80800FFF, 0x1234);                 // one byte past the used length: dropped
    EXPECT_EQ(private_arena[0xFFF], 0xAB);
    EXPECT_EQ(bus_read16(0x80800FFF), 0u);
    EXPECT_EQ(bus_read32(0x80801000), 0u);
    // The last word of the 0x10 used bytes: once allocated, the window accepts stores, while an
    // empty arena drops them.
    bus_write32(0x9F00000C, 0x01020304);
    EXPECT_EQ(bus_read32(0xBF00000C), 0x01020304u);
    EXPECT_EQ(bus_read32(0x1F000010), 0xFFFFFFFFu);  // past the used expansion arena
    // The byte at 0xF is the high byte of the little-endian word 0x01020304.
    EXPECT_EQ(bus_read8(0x1F00000F), 0x01u);
}

TEST_F(Bus, RenderPassWindowJournalsArenasAndChecksTheRest) {
    render_pass_attach_bus_hooks();   // the render passes' check, as start-up attaches it
    // 0x2000 bytes make two journal pages, the least that lets a store straddle a page boundary.
    ASSERT_EQ(private_arena_alloc(0x2000, 0), 0x80800000u);
    // Written before the window opens, so this is the value the rollback has to bring back.
    private_arena[0x10] = 0x5A;
    render_pass_window_active = true;
    bus_write8(0x80800010, 0x01);
    bus_write8(0x80800011, 0x02);
    // Offsets 0xFFE and 0xFFF lie in the first page, 0x1000 and 0x1001 in the second. The first
    // page already has a record from the byte stores, so this word adds one and the total below is
    // 2.
    bus_write32(0x80800FFE, 0xAABBCCDD);             // straddles two pages: both journaled
    bus_write32(0x80000200, 0x600DF00D);             // RAM: through the render-pass write check
    bus_write32(0x1F802000, 0);                      // a device port: refused
    render_pass_window_active = false;
    EXPECT_EQ(private_arena[0x10], 0x01);
    EXPECT_EQ(mem_read_le32(guest_ram + 0x200), 0x600DF00Du);
    // Index 5 is the count of refusals of the kind "other"; the device port write is the one
    // refused here.
    EXPECT_EQ(render_pass_write_refusals[5], 1u);
    EXPECT_EQ(enhancement_memory_journal_pages_total(), 2u);
    // Rollback is a separate step: closing the window leaves the new arena bytes in place, as the
    // 0x01 above shows.
    enhancement_memory_journal_rollback();
    EXPECT_EQ(private_arena[0x10], 0x5A);
    EXPECT_EQ(private_arena[0x11], 0);
    EXPECT_EQ(private_arena[0xFFF], 0);
    EXPECT_EQ(private_arena[0x1000], 0);
}

// With no render-pass check attached a window lets no write through: RAM keeps its word and
// each write counts as refused "other".
TEST_F(Bus, RenderPassWindowWithNoCheckAttachedRefusesEveryWrite) {
    // The hooks are global, so the current set is kept and put back before the checks.
    const RenderPassBusHooks saved = render_pass_bus_hooks;
    render_pass_bus_hooks_set(RenderPassBusHooks{});
    mem_write_le32(guest_ram + 0x200, 0x11111111);
    render_pass_window_active = true;
    bus_write32(0x80000200, 0x600DF00D);
    bus_write8(0x1F801070, 0);
    render_pass_window_active = false;
    render_pass_bus_hooks_set(saved);
    EXPECT_EQ(mem_read_le32(guest_ram + 0x200), 0x11111111u);
    // The RAM word and the I/O byte make two refusals, both at index 5.
    EXPECT_EQ(render_pass_write_refusals[5], 2u);
}

TEST_F(Bus, LoadHooksReadLikeTheBus) {
    CpuContext cpu;
    cpu_context_init(&cpu);
    fill_stores();
    // Odd addresses in RAM, a 2 MB mirror, KSEG1, the scratchpad and ROM: a byte load needs no
    // alignment, and the fill pattern shows a read from the wrong place.
    for (uint32_t a : {0x80001235u, 0x80201235u, 0xA0001237u, 0x1F800011u, 0xBFC00103u}) {
        EXPECT_EQ(guest_load_u8(&cpu, a, 2, 0), bus_decode_read8(a)) << std::hex << a;
    }
    // The last address lies in the empty expansion arena and answers with ones, so the loads must
    // also match the bus where no memory is mapped.
    for (uint32_t a : {0x80001234u, 0x80601234u, 0x1F800010u, 0xBFC00100u, 0x1F000000u}) {
        EXPECT_EQ(guest_load_u32(&cpu, a, 2, 0), bus_decode_read32(a)) << std::hex << a;
        EXPECT_EQ(guest_load_u32_lwc2(&cpu, a), bus_decode_read32(a)) << std::hex << a;
        // a + 2 picks the upper half of the same word, which tests a halfword at an address that
        // is not word-aligned.
        EXPECT_EQ(guest_load_u16(&cpu, a + 2, 2, 0), bus_decode_read16(a + 2)) << std::hex << a;
    }
}

}  // namespace
