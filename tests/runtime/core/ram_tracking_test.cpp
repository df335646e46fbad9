/*
 * Checks what writes to guest RAM leave behind: dirty bits per 4 KB page, one overall generation,
 * a generation per page, and the records of executed code and modified text. CPU stores, block
 * writes and native page writes enter through separate calls, and the tests then read the bitmaps
 * and counters. That state is global, so each test powers the core on before it writes.
 */
#include "runtime/core/ram_tracking.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/code_guard.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/memory_map.h"
#include "translated_fixture.h"

namespace {

// Page 0x51, for example, is bit 17 of word 2.
bool dirty(uint32_t page) { return dirty_bitmap_word(page / 32) >> (page % 32) & 1; }

TEST(RamTracking, CpuStoresMarkOnlyTheLowPagesDirty) {
    dispatch_test_power_on();
    const uint32_t g0 = ram_tracking_generation();
    ram_store_note_low(0x1234);
    EXPECT_TRUE(dirty(1));
    EXPECT_EQ(ram_tracking_generation(), g0 + 1);
    // This address is in page 1 like 0x1234: the generation moves when a bit becomes set, not on
    // every store.
    ram_store_note_low(0x1FFC);
    EXPECT_EQ(ram_tracking_generation(), g0 + 1) << "bit already set";
    ram_store_note_low(0x10000);
    EXPECT_FALSE(dirty(0x10));
    g_cpu.write32(0x8000F000, 1);   // through the bus
    EXPECT_TRUE(dirty(0xF));
    g_cpu.write32(0x80020000, 1);
    EXPECT_FALSE(dirty(0x20)) << "CPU stores above 0x10000 are not tracked here";
}

// The range is judged by its first and last byte: 0x50FFF with length 2 ends at 0x51000 and so
// marks page 0x51 too. In the last case address plus length wraps past 32 bits to 0xF0, which must
// not mark page 0.
TEST(RamTracking, WriteNotifyCoversThePageRange) {
    struct Case { uint32_t address, length; std::vector<uint32_t> pages; };
    const std::vector<Case> cases = {
        {0x50000, 0x2000, {0x50, 0x51}},   // a DMA write of 8 KB
        {0x50FFF, 2, {0x50, 0x51}},        // two bytes across a page boundary
        {0x1FF800, 0x2000, {0x1FF}},       // clipped to the 2 MB RAM
        {0x200000, 4, {}},                 // beyond RAM
        {0x50000, 0, {}},                  // nothing written
        {0xFFFFFFF0, 0x100, {}},
    };
    for (const Case& c : cases) {
        dispatch_test_power_on();
        const uint32_t g0 = ram_tracking_generation();
        ram_write_notify(c.address, c.length);
        std::vector<uint32_t> got;
        for (uint32_t p = 0; p < RAM_PAGE_COUNT; ++p)
            if (dirty(p)) got.push_back(p);
        EXPECT_EQ(got, c.pages) << std::hex << c.address << "+" << c.length;
        // A call adds 1 however many pages it marks, and nothing when it marks none.
        EXPECT_EQ(ram_tracking_generation() - g0, c.pages.empty() ? 0u : 1u) << std::hex << c.address;
    }
}

// One word covers 32 pages, or 128 KB, so 2 MB needs 16 words and 8 MB needs 64.
TEST(RamTracking, BitmapWordsFollowTheRamSize) {
    dispatch_test_power_on();
    EXPECT_EQ(dirty_bitmap_words(), 16u);
    EXPECT_EQ(dirty_bitmap_word(64), 0u);
    std::vector<uint32_t> words(64, 0xFFFFFFFF);
    const uint32_t g0 = ram_tracking_generation();
    dirty_bitmap_load(words.data(), 64);
    EXPECT_EQ(ram_tracking_generation(), g0 + 1);
    EXPECT_EQ(dirty_bitmap_word(15), 0xFFFFFFFFu);
    EXPECT_EQ(dirty_bitmap_word(16), 0u) << "only the words of the 2 MB RAM are restored";

    ram_8mb_request(1);
    ram_size_apply();
    EXPECT_EQ(dirty_bitmap_words(), 64u);
    // Only three words are supplied. Word 3 was filled by the first load and must read zero
    // afterwards.
    dirty_bitmap_load(words.data(), 3);
    EXPECT_EQ(dirty_bitmap_word(2), 0xFFFFFFFFu);
    EXPECT_EQ(dirty_bitmap_word(3), 0u);
    ram_8mb_request_clear();
    ram_size_apply();
}

// Each write to a marked page adds 1 to that page's generation, even at an address written before.
// Page 0x50 gets one and page 0x51 two, so the sum over both is 3.
TEST(RamTracking, NativePagesCountWritesInTheirGenerations) {
    dispatch_test_power_on();
    native_pages_mark(0x50000, 0x2000);
    native_page_write_notify(0x50010, 4);
    native_page_write_notify(0x51FFC, 4);
    native_page_write_notify(0x51FFC, 1);
    native_page_write_notify(0x52000, 4);   // not a native page
    EXPECT_EQ(page_generation_sum(0x50000, 0x1000), 1u);
    EXPECT_EQ(page_generation_sum(0x51000, 0x1000), 2u);
    EXPECT_EQ(page_generation_sum(0x50000, 0x3000), 3u);
    EXPECT_EQ(page_generation_sum(0x50000, 0), 0u);
    // A length of 1 unmarks the whole page. Its count stays at 2 but no longer grows.
    native_pages_unmark(0x51000, 1);
    native_page_write_notify(0x51000, 4);
    EXPECT_EQ(page_generation_sum(0x51000, 0x1000), 2u);

    guest_memory_after_state_load();
    // Three pages gain 1 each, so 3 becomes 6; page 0, which was never marked native, gains 1 as
    // well.
    EXPECT_EQ(page_generation_sum(0x50000, 0x3000), 6u) << "every page gets a new generation";
    EXPECT_EQ(page_generation_sum(0x0, 0x1000), 1u);

    ram_tracking_reset();
    EXPECT_EQ(page_generation_sum(0, 0x200000), 0u);
}

TEST(RamTracking, WritesForgetTheCodeRunOnTheirPage) {
    dispatch_test_power_on();
    // The word maps use one bit per 4 bytes, so an entry covers 128 bytes (phys >> 7). The page
    // map uses one bit per 4 KB, so an entry covers 128 KB (phys >> 17).
    auto mark = [](uint32_t phys) {
        executed_word_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31);
        executed_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
        entry_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31);
        for (auto& seg : entry_segment_bitmaps) seg[phys >> 7] |= 1u << ((phys >> 2) & 31);
    };
    mark(0x50000);
    mark(0x50FFC);
    mark(0x51000);
    // A single 4-byte write in the middle drops the records of the whole page, including its first
    // and last word.
    native_page_write_notify(0x50800, 4);
    auto bit = [](const uint32_t* map, uint32_t phys) { return map[phys >> 7] >> ((phys >> 2) & 31) & 1; };
    EXPECT_EQ(bit(executed_word_bitmap, 0x50000), 0u);
    EXPECT_EQ(bit(executed_word_bitmap, 0x50FFC), 0u);
    EXPECT_EQ(bit(entry_bitmap, 0x50FFC), 0u);
    for (auto& seg : entry_segment_bitmaps) EXPECT_EQ(bit(seg, 0x50000), 0u);
    EXPECT_EQ(executed_page_bitmap[0x50 >> 5] >> (0x50 & 31) & 1, 0u);
    EXPECT_EQ(bit(executed_word_bitmap, 0x51000), 1u) << "the next page keeps its record";
    EXPECT_EQ(bit(entry_bitmap, 0x51000), 1u);
    EXPECT_EQ(executed_page_bitmap[0x51 >> 5] >> (0x51 & 31) & 1, 1u);
}

TEST(RamTracking, StateLoadRescansTextAndForgetsKernelMarks) {
    dispatch_test_power_on();
    fixture_load_game_text();
    fixture_load_bios_copies();
    // This gives the state load a kernel mark to forget.
    ASSERT_EQ(kernel_bless_check(fx::KFUNC), 1);
    // Changing the array directly bypasses the write notifications, so only the rescan can find
    // the difference. The byte lies in page 0x12, hence bit 0x12 below.
    guest_ram[0x12E1C] ^= 1;   // the loaded state holds other text
    KernelBlessStats before;
    kernel_bless_stats(&before);
    guest_memory_after_state_load();
    EXPECT_EQ(text_modified_bitmap_word(0), 1u << 0x12);
    KernelBlessStats after;
    kernel_bless_stats(&after);
    EXPECT_EQ(after.clean_marks, 0u);
    EXPECT_EQ(after.invalidations, before.invalidations) << "cleared without counting";
}

TEST(RamTracking, GameStartCleansTheTextPages) {
    dispatch_test_power_on();
    // Pages 0x10 to 0x9F become dirty, which leaves dirty pages on both sides of the text range.
    // Cleaning runs from text_image_lo up to, but not including, overlay_region_floor.
    ram_write_notify(0x10000, 0x90000);
    text_image_lo = 0x12000;
    overlay_region_floor = 0x98000;
    game_text_pages_clean();
    EXPECT_TRUE(dirty(0x10));
    EXPECT_TRUE(dirty(0x11));
    EXPECT_FALSE(dirty(0x12));
    EXPECT_FALSE(dirty(0x97));
    EXPECT_TRUE(dirty(0x98));

    // The floor is now below text_image_lo, which makes the range empty.
    overlay_region_floor = 0x10000;   // no translated text: nothing is cleaned
    ram_write_notify(0x20000, 4);
    game_text_pages_clean();
    EXPECT_TRUE(dirty(0x20));
}

}  // namespace
