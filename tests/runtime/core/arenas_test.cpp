/*
 * Checks two bump arenas that the guest sees at 0x80800000 and 0x9F000000, and the services built
 * on their used parts: address translation, a snapshot block, a content hash and a page journal.
 * The tests allocate first, write bytes straight into the host arrays, then compare what the
 * services report. Arena contents, used lengths and the journal are process-wide, so the fixture
 * powers on before and after a test, and the order of allocations decides the addresses expected.
 */
#include "runtime/core/arenas.h"

#include "bus_testlib.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Arenas : ::testing::Test {
    void SetUp() override { bus_test_power_on(); }
    void TearDown() override { bus_test_power_on(); }
};

TEST_F(Arenas, BumpAllocationAlignsZeroesAndRefuses) {
    EXPECT_EQ(private_arena_alloc(100, 16), 0x80800000u);
    private_arena[0x1000] = 0xAA;                          // stale byte the next block must not show
    // The cursor stands at 100 and rounds up to 4096 = 0x1000; one byte more makes the used length
    // 0x1001. Zeroing is part of the allocation, so the stale byte is gone.
    EXPECT_EQ(private_arena_alloc(1, 4096), 0x80801000u);
    EXPECT_EQ(private_used, 0x1001u);
    EXPECT_EQ(private_arena[0x1000], 0);
    EXPECT_EQ(private_arena_alloc(4, 3), 0u);              // not a power of two
    EXPECT_EQ(private_arena_alloc(4, 8192), 0u);           // above a page
    EXPECT_EQ(private_arena_alloc(0, 4), 0u);
    // A refused request leaves the cursor where it was, with no padding consumed.
    EXPECT_EQ(private_used, 0x1001u);
    EXPECT_EQ(private_arena_alloc(4, 0), 0x80801001u);     // alignment 0: none

    EXPECT_EQ(expansion_arena_alloc(0x100000, 0), 0x9F000000u);
    EXPECT_EQ(expansion_arena_alloc(1, 0), 0u);
    EXPECT_EQ(expansion_used, 0x100000u);
    // 0x1001 + 4 = 0x1005 bytes are taken by now, so a request for the full capacity cannot fit.
    EXPECT_EQ(private_arena_alloc(PRIVATE_ARENA_CAPACITY, 0), 0u);   // more than remains
}

TEST_F(Arenas, AddressTranslationForDmaAndGpu) {
    ASSERT_EQ(private_arena_alloc(0x1000, 0), 0x80800000u);
    // The two translations part at 0x1F800FFC: plain takes it for arena offset 0xFFC because bit
    // 23 is set, exact folds it to RAM offset 0xFFC.
    struct Case { uint32_t address; uint32_t plain; uint32_t exact; };
    const Case cases[] = {
        {0x80800FFC, 0x800FFC, 0x800FFC},   // last word of the used arena
        {0x80800FFF, 0x800FFC, 0x800FFC},   // word-aligned
        {0x80801000, 0x001000, 0x001000},   // past it: RAM, masked
        {0x1F800FFC, 0x800FFC, 0x000FFC},   // bit 23 set outside the arena window
        {0x80012344, 0x012344, 0x012344},
        {0x80212344, 0x012344, 0x012344},   // 2 MB mirror
    };
    for (const Case& c : cases) {
        EXPECT_EQ(guest_addr_to_ram_offset(c.address), c.plain) << std::hex << c.address;
        EXPECT_EQ(guest_addr_to_ram_offset_exact(c.address), c.exact) << std::hex << c.address;
    }
    EXPECT_EQ(addr_in_private_arena(0x80800000, 0x1000), 1);
    EXPECT_EQ(addr_in_private_arena(0x00800FFF, 1), 1);
    // The whole range has to lie in the used 0x1000 bytes: one byte at 0xFFF fits, two do not.
    EXPECT_EQ(addr_in_private_arena(0x80800FFF, 2), 0);
    EXPECT_EQ(addr_in_private_arena(0x80800000, 0), 0);
    EXPECT_EQ(addr_in_private_arena(0x1F800000, 4), 0);
}

TEST_F(Arenas, SnapshotBlockRoundTripsAndRefusesOtherLayouts) {
    EXPECT_EQ(enhancement_memory_state_size(), 0u);
    EXPECT_EQ(enhancement_memory_layout_hash(), 0u);
    ASSERT_NE(expansion_arena_alloc(8, 0), 0u);
    ASSERT_NE(private_arena_alloc(0x100, 0), 0u);
    for (int i = 0; i < 8; ++i) expansion_arena[i] = uint8_t(0xE0 + i);
    for (int i = 0; i < 0x100; ++i) private_arena[i] = uint8_t(i);
    ASSERT_EQ(enhancement_memory_state_size(), 16u + 8 + 0x100);
    // Depends on the two used lengths and not on the bytes stored, so processes with the same
    // allocations agree. With nothing allocated the value is plain 0, as checked above.
    EXPECT_EQ(enhancement_memory_layout_hash(), (0x100u ^ (8u * 16777619u) ^ 0x4D4F4402u));
    std::vector<uint8_t> block(enhancement_memory_state_size());
    enhancement_memory_state_save(block.data());
    EXPECT_EQ(mem_read_le32(block.data()), 1u);
    EXPECT_EQ(mem_read_le32(block.data() + 4), 0x800000u);
    EXPECT_EQ(mem_read_le32(block.data() + 8), 8u);
    EXPECT_EQ(mem_read_le32(block.data() + 12), 0x100u);
    EXPECT_EQ(block[16], 0xE0);
    // The payload is the expansion bytes, then the private bytes, so private byte 0x42 sits at 16
    // + 8 + 0x42 = 90.
    EXPECT_EQ(block[16 + 8 + 0x42], 0x42);

    uint64_t hash = enhancement_memory_hash();
    for (int i = 0; i < 0x100; ++i) private_arena[i] = 0;
    EXPECT_NE(enhancement_memory_hash(), hash);
    EXPECT_EQ(enhancement_memory_state_load(block.data(), block.size()), 1);
    EXPECT_EQ(private_arena[0x42], 0x42);
    EXPECT_EQ(enhancement_memory_hash(), hash);

    // Refusals leave memory untouched.
    std::vector<uint8_t> bad = block;
    bad[0] = 2;
    EXPECT_EQ(enhancement_memory_state_check(bad.data(), bad.size()), 0);
    bad = block;
    bad[4] = 1;
    EXPECT_EQ(enhancement_memory_state_check(bad.data(), bad.size()), 0);
    // The length must match exactly: 279 bytes are refused where 280 are due.
    EXPECT_EQ(enhancement_memory_state_check(block.data(), block.size() - 1), 0);
    EXPECT_EQ(enhancement_memory_state_check(block.data(), 8), 0);
    EXPECT_EQ(enhancement_memory_state_check(nullptr, 0), 0);
    // A process that allocated more private arena refuses the block.
    ASSERT_NE(private_arena_alloc(0x100, 0), 0u);
    // The block holds 0x42 at this place, so a load that copied before checking the layout would
    // show.
    private_arena[0x42] = 0x99;
    EXPECT_EQ(enhancement_memory_state_load(block.data(), block.size()), 0);
    EXPECT_EQ(private_arena[0x42], 0x99);
}

TEST_F(Arenas, HashIsFnv1aOverBothUsedArenas) {
    ASSERT_NE(expansion_arena_alloc(1, 0), 0u);
    ASSERT_NE(private_arena_alloc(1, 0), 0u);
    // Both arenas feed one running hash, expansion first; the other order would hash "ba" and give
    // another value.
    expansion_arena[0] = 'a';
    private_arena[0] = 'b';
    // FNV-1a 64 of "ab" with the offset basis 0x14650FB0739D0383.
    uint64_t h = 0x14650FB0739D0383ull;
    h = (h ^ 'a') * 0x100000001B3ull;
    h = (h ^ 'b') * 0x100000001B3ull;
    EXPECT_EQ(enhancement_memory_hash(), h);
}

TEST_F(Arenas, StateLoadInsideAPassIsUndoneByTheRollback) {
    ASSERT_NE(private_arena_alloc(0x1800, 0), 0u);
    private_arena[0x1234] = 0x11;
    std::vector<uint8_t> block(enhancement_memory_state_size());
    enhancement_memory_state_save(block.data());
    // No expansion bytes are allocated, so the private bytes follow the 16-byte header directly.
    block[16 + 0x1234] = 0x22;
    render_pass_window_active = true;
    EXPECT_EQ(enhancement_memory_state_load(block.data(), block.size()), 1);
    render_pass_window_active = false;
    EXPECT_EQ(private_arena[0x1234], 0x22);
    // The load rewrites the whole used length, so the first page is journaled too, although the
    // changed byte 0x1234 lies in the second.
    EXPECT_EQ(enhancement_memory_journal_pages_total(), 2u);   // both used pages
    enhancement_memory_journal_rollback();
    EXPECT_EQ(private_arena[0x1234], 0x11);
}

TEST_F(Arenas, JournalKeepsOneRecordPerPageAndGrows) {
    ASSERT_NE(private_arena_alloc(0x100000, 0), 0u);   // 256 pages: past the first capacity of 64
    for (uint32_t p = 0; p < 256; ++p) {
        private_arena[p * ARENA_PAGE_SIZE] = uint8_t(p);
        // Page numbers run across both arenas: the expansion arena has 0x100000 / 0x1000 = 256
        // pages, so private page p is number 256 + p.
        ASSERT_TRUE(enhancement_memory_journal_page(private_arena + p * ARENA_PAGE_SIZE, 256 + p));
        private_arena[p * ARENA_PAGE_SIZE] = 0xFF;
        // Succeeds without a second record; one taken now would hold 0xFF instead of the value
        // from before the pass.
        ASSERT_TRUE(enhancement_memory_journal_page(private_arena + p * ARENA_PAGE_SIZE, 256 + p));
    }
    EXPECT_EQ(enhancement_memory_journal_pages_total(), 256u);
    EXPECT_FALSE(enhancement_memory_journal_page(private_arena, 2304));   // no such page
    enhancement_memory_journal_rollback();
    for (uint32_t p = 0; p < 256; ++p) EXPECT_EQ(private_arena[p * ARENA_PAGE_SIZE], uint8_t(p)) << p;
    // The bits were cleared: a new pass journals the pages again.
    EXPECT_TRUE(enhancement_memory_journal_page(private_arena, 256));
    // This is a running total that the rollback does not reset: 256 + 1.
    EXPECT_EQ(enhancement_memory_journal_pages_total(), 257u);
    enhancement_memory_journal_rollback();
}

}  // namespace
