/*
 * Tests two ways of deciding whether guest code may run natively. Kernel labels are compared with
 * ROM and remembered as marks; game text is compared with a loaded image, page by page or by
 * signature rows. RAM is changed either through a notified path (bus store, ram_write_notify) or
 * directly through guest_ram, and a direct change shows only when something compares the bytes.
 * Marks, counters and bitmaps are global, so tests that use them begin with a power-on, and
 * expected counts build up from there.
 */
#include "runtime/core/code_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/core/bios_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/overlay/bios_backend.h"
#include "translated_fixture.h"

namespace {

// Two kernel functions inside the window: F1 [0x1000, 0x1100) with labels 0x1000 and 0x1040,
// F2 [0x1200, 0x1300) with label 0x1200; patch ranges [0x1010, 0x1014) and [0x1080, 0x1090).
const KernelLabelEntry bless_labels[] = {
    {0x1000, 0x1000, 0x1100},
    {0x1040, 0x1000, 0x1100},
    {0x1200, 0x1200, 0x1300},
};
const GuestRange bless_ranges[] = {{0x1010, 0x1014}, {0x1080, 0x1090}};

// The backend stores the descriptor's address, and activation is handed the backend's address, so
// both live at namespace scope and stay valid after bless_power_on returns.
BiosBackendDescriptor bless_descriptor;
BiosBackend bless_backend;

// The kernel window filled with a pattern in ROM and copied to RAM, and a backend describing it.
void bless_power_on(uint32_t ram_lo = 0x500, uint32_t ram_hi = 0x4BA0, uint32_t rom_off = 0x1E4D4,
                    const KernelLabelEntry* labels = bless_labels, uint32_t label_count = 3) {
    dispatch_test_power_on();
    // The pattern steps by 7 and repeats every 256 bytes (3, 10, 17, ...), so neighbouring bytes
    // differ and a comparison that is off by one byte fails.
    for (uint32_t i = 0; i < BIOS_ROM_SIZE; ++i) bios_rom[i] = uint8_t(i * 7 + 3);
    // An empty window, or one that runs past the ROM, copies nothing, which lets the tests pass
    // such windows on to the check itself. The sum is 64-bit so that a large rom_off cannot wrap
    // under the limit.
    if (ram_hi > ram_lo && uint64_t(rom_off) + (ram_hi - ram_lo) <= BIOS_ROM_SIZE)
        std::memcpy(guest_ram + ram_lo, bios_rom + rom_off, ram_hi - ram_lo);
    bless_descriptor = BiosBackendDescriptor{ram_lo, ram_hi, rom_off, 0, 0, 0x80000, 0, 0, "", "BLESS", 1};
    bless_backend = BiosBackend{&bless_descriptor, bios_entry_dispatch, bios_entry_call,
                                labels, label_count, bless_ranges, 2};
    bios_backend_activate(&bless_backend);
    // Comes last, so marks and counters start from zero for the backend just activated.
    kernel_bless_reset();
}

KernelBlessStats stats() {
    KernelBlessStats s;
    kernel_bless_stats(&s);
    return s;
}

// Sets one environment variable for a scope. code_guard_reset follows both the set and the unset,
// so guard state from before the change does not outlive it. The name is kept as a pointer and
// must live as long as the object.
struct ScopedEnv {
    const char* name;
    ScopedEnv(const char* n, const char* v) : name(n) {
        setenv(n, v, 1);
        code_guard_reset();
    }
    ~ScopedEnv() {
        unsetenv(name);
        code_guard_reset();
    }
};

// ---- Kernel bless ----

TEST(KernelBless, VerifiesEachLabelOnceThenHits) {
    bless_power_on();
    EXPECT_EQ(kernel_bless_check(0x1000), 1);
    EXPECT_EQ(kernel_bless_check(0x1000), 1);
    EXPECT_EQ(kernel_bless_check(0x1040), 1);
    KernelBlessStats s = stats();
    EXPECT_EQ(s.label_count, 3u);
    // 0x1000 is verified once and then answered from its mark. 0x1040 lies in the same function
    // but has its own mark and is verified too. That makes 2 verifications for 3 calls, and all
    // three count as native hits, the verifying ones included.
    EXPECT_EQ(s.verifications, 2u);
    EXPECT_EQ(s.native_hits, 3u);
    EXPECT_EQ(s.clean_marks, 2u);
    EXPECT_EQ(s.patch_range_count, 2u);
    struct Case { uint32_t pc; const char* why; };
    // Labels are found by exact address, so 0x1004 is refused although it lies inside F1.
    for (const Case& c : {Case{0x1004, "no label there"}, Case{0x400, "below the window"},
                          Case{0x4BA0, "window end"}, Case{0x80001000, "not the physical label"}})
        EXPECT_EQ(kernel_bless_check(c.pc), 0) << c.why;
}

TEST(KernelBless, EmptyWindowOrSwitchOffNeverBlesses) {
    bless_power_on(0x500, 0x500);
    EXPECT_EQ(kernel_bless_check(0x1000), 0);
    {
        // The switch is set before the power-on and dropped at the end of the block, so the
        // label-count case further down is refused for its own reason.
        ScopedEnv env("PSX_KERNEL_BLESS", "0");
        bless_power_on();
        EXPECT_EQ(kernel_bless_check(0x1000), 0);
    }
    // The 4097 one-byte functions run from 0x500 to 0x1501, well inside the window, so their
    // number is the only thing that can cause the refusal.
    std::vector<KernelLabelEntry> many(4097);
    for (uint32_t i = 0; i < many.size(); ++i) many[i] = {0x500 + i, 0x500 + i, 0x501 + i};
    bless_power_on(0x500, 0x4BA0, 0x1E4D4, many.data(), uint32_t(many.size()));
    EXPECT_EQ(kernel_bless_check(0x500), 0) << "more labels than marks: off";
}

TEST(KernelBless, DifferencesInsidePatchRangesAreSkipped) {
    bless_power_on();
    // Both bytes are changed directly in guest_ram, so no mark is cleared; what is tested is the
    // comparison itself.
    guest_ram[0x1010] ^= 0xFF;   // inside the first patch range
    guest_ram[0x108F] ^= 0xFF;   // last byte of the second
    EXPECT_EQ(kernel_bless_check(0x1000), 1);
    // Verifying 0x1000 compares all of F1, [0x1000, 0x1100), which crosses both patch ranges.
    EXPECT_EQ(stats().patch_skips, 2u) << "one skip per range passed";

    bless_power_on();
    guest_ram[0x1014] ^= 0xFF;   // first byte after the first range
    EXPECT_EQ(kernel_bless_check(0x1000), 0);
    EXPECT_EQ(stats().mismatches, 1u);
    EXPECT_EQ(stats().mismatch_marks, 1u);

    // Lasts to the end of the test. The power-on below rebuilds RAM from ROM, so the byte at
    // 0x1010 is the only difference left, and it now counts.
    ScopedEnv env("PSX_KERNEL_PATCH_RANGES", "0");
    bless_power_on();
    guest_ram[0x1010] ^= 0xFF;
    EXPECT_EQ(kernel_bless_check(0x1000), 0) << "patch ranges switched off";
    EXPECT_EQ(kernel_patch_range_end_match(0x1014), 0);
}

TEST(KernelBless, CpuStoreClearsTheMarksOfTheFunctionHoldingIt) {
    bless_power_on();
    ASSERT_EQ(kernel_bless_check(0x1000), 1);
    ASSERT_EQ(kernel_bless_check(0x1200), 1);
    // The value already in RAM is written back: a store clears marks by its address, even when no
    // byte changes.
    const uint32_t same = mem_read_le32(guest_ram + 0x1234);
    g_cpu.write32(0x80001234, same);   // through the bus store path
    KernelBlessStats s = stats();
    EXPECT_EQ(s.invalidations, 1u);
    EXPECT_EQ(s.clean_marks, 1u);
    EXPECT_EQ(kernel_bless_check(0x1200), 1);
    EXPECT_EQ(kernel_bless_check(0x1000), 1);
    // One verification each for 0x1000 and 0x1200, then a second for 0x1200; the mark of F1
    // survived because the store lay outside it.
    EXPECT_EQ(stats().verifications, 3u) << "only F2 was verified again";
}

TEST(KernelBless, MismatchStaysUntilInvalidated) {
    bless_power_on();
    guest_ram[0x1050] ^= 0xFF;   // changed without any notification
    EXPECT_EQ(kernel_bless_check(0x1040), 0);
    guest_ram[0x1050] ^= 0xFF;   // and back
    EXPECT_EQ(kernel_bless_check(0x1040), 0) << "the mismatch mark is kept";
    ASSERT_EQ(kernel_bless_check(0x1200), 1);
    ram_write_notify(0x1000, 4);   // a DMA write into the window clears every mark
    // Two marks existed, the mismatch at 0x1040 and the match at 0x1200, and each cleared mark
    // counts once. F2 loses its mark although the write touched only F1, unlike with a CPU store.
    EXPECT_EQ(stats().invalidations, 2u);
    EXPECT_EQ(kernel_bless_check(0x1040), 1);

    ram_write_notify(0x5000, 4);   // outside the window: marks stay
    EXPECT_EQ(stats().invalidations, 2u);
    // In 32 bits the end would wrap to 0xF00, an address inside the window.
    kernel_bless_invalidate(0xFFFFFF00, 0x1000);   // saturating end, no overlap
    EXPECT_EQ(stats().invalidations, 2u);
    kernel_bless_invalidate(0x4B9F, 1);   // the last window byte: clears 0x1040's new mark
    EXPECT_EQ(stats().invalidations, 3u);
}

// The result has the opposite sense of kernel_bless_check: 0 means the bytes agree and 1 means
// they differ. RAM offset 0 is compared with ROM offset 0x100 here.
TEST(KernelBless, VerifyRangeComparesAroundPatchRanges) {
    std::vector<uint8_t> ram(0x100, 0), rom(0x200, 0);
    const GuestRange ranges[] = {{0x10, 0x20}, {0x40, 0x48}};
    uint64_t skips = 0;
    EXPECT_EQ(kernel_bless_verify_range(ranges, 2, ram.data(), rom.data(), 0, 0x100, 0, 0x100, &skips), 0);
    EXPECT_EQ(skips, 2u);
    // An empty span agrees without comparing anything, and the skip counter may be null.
    EXPECT_EQ(kernel_bless_verify_range(ranges, 2, ram.data(), rom.data(), 0, 0x100, 0x80, 0x80, nullptr), 0);
    // 0x18 falls inside the range [0x10, 0x20) and is ignored. 0x20, changed next, is the
    // exclusive end and is compared.
    rom[0x100 + 0x18] = 1;
    EXPECT_EQ(kernel_bless_verify_range(ranges, 2, ram.data(), rom.data(), 0, 0x100, 0, 0x100, nullptr), 0);
    rom[0x100 + 0x20] = 1;
    EXPECT_EQ(kernel_bless_verify_range(ranges, 2, ram.data(), rom.data(), 0, 0x100, 0, 0x100, nullptr), 1);
    // Starting at 0x21 leaves the differing byte behind, so the rest agrees.
    EXPECT_EQ(kernel_bless_verify_range(ranges, 2, ram.data(), rom.data(), 0, 0x100, 0x21, 0x100, nullptr), 0);
}

TEST(KernelBless, PatchRangeEndMatch) {
    bless_power_on();
    EXPECT_EQ(kernel_patch_range_end_match(0x1014), 1);
    EXPECT_EQ(kernel_patch_range_end_match(0x1090), 1);
    EXPECT_EQ(kernel_patch_range_end_match(0x1010), 0);
}

// The window would end at 0x7FFF0 + 0x46A0 = 0x84690, past the ROM's 0x80000. The set-up runs
// inside the death statement, so the parent process keeps its own state.
TEST(KernelBlessDeathTest, WindowPastTheRomIsFatal) {
    EXPECT_EXIT(
        {
            bless_power_on(0x500, 0x4BA0, 0x7FFF0);
            kernel_bless_check(0x1000);
        },
        testing::ExitedWithCode(1),
        "FATAL: psx_bios_image kbless window \\[0x7FFF0,\\+0x46A0\\) exceeds the 524288-byte ROM");
}

// ---- Text guard ----

TEST(TextGuard, AddressesThatMustBeInterpreted) {
    dispatch_test_power_on();
    // Gives the classification a text start without loading an image.
    text_image_lo = 0x20000;
    // Covers the 4 KB pages 0x50 and 0x51, so 0x52000 is the first address after them.
    ram_write_notify(0x50000, 0x2000);   // a DMA write of 8 KB
    struct Case { uint32_t address; int interp; };
    static const Case cases[] = {
        {0x80001000, 0},   // clean low page
        {0x80050000, 1},   // dirty page
        {0x80051FFC, 1},   // second dirty page
        {0x80052000, 0},   // after them
        {0x80250000, 1},   // the dirty page through a 2 MB mirror
        {0x80098000, 1},   // at the overlay floor
        {0x80018000, 1},   // between 0x10000 and the text start
        {0x80020000, 0},   // the game's text, clean
        {0x1F800000, 0},   // scratchpad: not RAM
        {0xBFC00000, 0},   // ROM
    };
    for (const Case& c : cases) EXPECT_EQ(text_addr_needs_interp(c.address), c.interp) << std::hex << c.address;
}

TEST(TextGuard, EnvironmentForcesTheInterpreter) {
    {
        ScopedEnv env("PSX_FORCE_INTERP", "1");
        dispatch_test_power_on();
        fixture_load_game_text();
        EXPECT_EQ(text_addr_needs_interp(0x80020000), 1);
        // The physical address is 0xFFFC, just below the forced area.
        EXPECT_EQ(text_addr_needs_interp(0x8000FFFC), 0) << "only above 0xFFFF";
        EXPECT_EQ(text_native_allowed(fx::GAME_A), 0);
        EXPECT_FALSE(game_code_intact(fx::GAME_A));
    }
    {
        ScopedEnv env("PSX_SHELLWIN_INTERP", "yes");
        dispatch_test_power_on();
        // The forced window ends at physical 0x5B000, exclusive; no game text is loaded, so the
        // window alone decides.
        EXPECT_EQ(text_addr_needs_interp(0x80030000), 1);
        EXPECT_EQ(text_addr_needs_interp(0x8005AFFC), 1);
        EXPECT_EQ(text_addr_needs_interp(0x8005B000), 0);
    }
}

TEST(TextGuard, NativeTextUntilRamDivergesFromTheImage) {
    dispatch_test_power_on();
    fixture_load_game_text();
    EXPECT_TRUE(text_guard_armed());
    EXPECT_EQ(text_native_allowed(fx::GAME_A), 1);
    guest_ram[0x12E1C] ^= 1;   // changed behind the guard's back: untouched pages are trusted
    EXPECT_EQ(text_native_allowed(fx::GAME_A), 1);
    guest_ram[0x12E1C] ^= 1;

    g_cpu.write32(0x80012E20, 0x24420003);   // a CPU store of different bytes
    // Each bitmap word holds 32 pages of 4 KB: 0x12E20 is on page 0x12, which is bit 18 of word 0.
    EXPECT_EQ(text_modified_bitmap_word(0) >> 0x12 & 1, 1u);
    EXPECT_EQ(text_native_allowed(fx::GAME_A), 0);
    EXPECT_EQ(text_diverged_pages(), 1u);
    EXPECT_EQ(text_diverged_bitmap_word(0) >> 0x12 & 1, 1u);
    EXPECT_EQ(text_native_allowed(fx::GAME_A), 0);
    // Blocked counts refused queries, two so far, while the diverged count takes the page once
    // however often it is asked about.
    EXPECT_EQ(text_native_blocked(), 2u);
    EXPECT_EQ(text_diverged_pages(), 1u);

    // The translation layer patches the same bytes into the text: the image follows.
    const uint8_t patch[4] = {0x03, 0x00, 0x42, 0x24};
    // These are the little-endian bytes of 0x24420003, the word already in RAM. With the image
    // updated to match, the page no longer differs and its diverged bit goes away.
    text_image_host_write(0x12E20, patch, 4);
    EXPECT_EQ(text_diverged_bitmap_word(0) >> 0x12 & 1, 0u);
    EXPECT_EQ(text_native_allowed(fx::GAME_A), 1);

    // Words 0 to 63 cover 2048 pages, or 8 MB; an index past them reads as 0.
    EXPECT_EQ(text_modified_bitmap_word(64), 0u);
    EXPECT_EQ(text_diverged_bitmap_word(64), 0u);
}

TEST(TextGuard, StoresOfTheImageBytesLeaveThePageClean) {
    dispatch_test_power_on();
    fixture_load_game_text();
    g_cpu.write32(0x80012E1C, 0x24420001);   // the same word
    g_cpu.write8(0x80012E1C, 0x01);
    g_cpu.write32(0x80060000, 0x12345678);   // outside the image
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(text_modified_bitmap_word(i), 0u) << i;
    // Changes only the upper half of 0x24420001, from 0x2442 to 0x2443, which is enough to mark
    // the page.
    g_cpu.write16(0x80012E1E, 0x2443);
    EXPECT_EQ(text_modified_bitmap_word(0), 1u << 0x12);
}

TEST(TextGuard, SignatureRows) {
    dispatch_test_power_on();
    fixture_load_game_text();
    struct Case { std::vector<CodeSignature> rows; int match; int blocked; };
    // All rows must match. An empty list is refused without counting as blocked, whereas a bad row
    // adds one to the counter.
    const std::vector<Case> cases = {
        {{{0x12E1C, 8}, {0x12E24, 12}}, 1, 0},
        {{}, 0, 0},                              // no rows
        {{{0x12E1C, 8}, {0x12E24, 0}}, 0, 1},    // a row of length 0 refuses the whole check
        {{{0x4FFFC, 8}}, 0, 1},                  // runs past the image
        {{{0x0F000, 8}}, 0, 1},                  // starts before it
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The cases share one power-on, so each is measured by how far it moves the counter.
        const uint64_t before = text_native_blocked();
        const Case& c = cases[i];
        EXPECT_EQ(code_signature_matches(c.rows.data(), uint32_t(c.rows.size())), c.match) << "row " << i;
        EXPECT_EQ(text_native_blocked() - before, uint64_t(c.blocked)) << "row " << i;
    }
}

TEST(TextGuard, RescanAndImageBounds) {
    dispatch_test_power_on();
    fixture_load_game_text();
    guest_ram[0x2F000] ^= 1;
    guest_ram[0x4FFFF] ^= 1;
    // The direct writes left no modified bits; the rescan compares the bytes and finds pages 0x2F
    // and 0x4F, bit 15 of words 1 and 2.
    text_modified_rescan();
    EXPECT_EQ(text_modified_bitmap_word(0), 0u);
    EXPECT_EQ(text_modified_bitmap_word(1), 1u << (0x2F % 32));
    EXPECT_EQ(text_modified_bitmap_word(2), 1u << (0x4F % 32));

    // An image that runs past RAM is clipped; one starting beyond RAM is ignored.
    dispatch_test_power_on();
    std::vector<uint8_t> big(0x10000, 0);
    text_guard_set_image(0x1F8000, big.data(), uint32_t(big.size()));
    EXPECT_TRUE(text_guard_armed());
    // Clipping ends the image at 0x200000. The first row stops exactly there; the second would
    // need bytes up to 0x200008.
    const CodeSignature last = {0x1FFFF8, 8}, past = {0x1FFFF8, 16};
    EXPECT_EQ(code_signature_matches(&last, 1), 1);
    EXPECT_EQ(code_signature_matches(&past, 1), 0);
    dispatch_test_power_on();
    // Three images that must be ignored: one starting at the end of RAM, one with a null pointer
    // and one of length 0.
    text_guard_set_image(0x200000, big.data(), uint32_t(big.size()));
    text_guard_set_image(0x10000, nullptr, 16);
    text_guard_set_image(0x10000, big.data(), 0);
    EXPECT_FALSE(text_guard_armed());
}

}  // namespace
