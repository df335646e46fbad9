/*
 * Tests how a guest PC is turned into a row of the generated game table and when that row may run.
 * A row is found by its exact physical PC, then its signature is compared with the loaded image,
 * and only then does static dispatch enter the translated function. The fixture records the blocks
 * entered, so the tests can tell running on into the next function from leaving with its PC for
 * the dispatcher. Each scenario powers on again, because the tables, RAM and counters are shared.
 */
#include "runtime/core/dispatch.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/core/code_guard.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "translated_fixture.h"

namespace {

// MIPS register numbers: two result registers and the return address.
enum { V0 = 2, V1 = 3, RA = 31 };

TEST(GameDispatch, GameWindowIsThePagesOfTheExecutable) {
    struct Case { uint32_t pc; bool in; };
    // The window works on whole 4 KB pages and ignores the segment bits, so 0xA00AA123 counts as
    // inside although it is misaligned.
    static const Case cases[] = {
        {0x00010000, true}, {0x000AA000, true}, {0x000AAFFC, true}, {0x000AB000, false},
        {0x0000FFFC, false}, {0x80010000, true}, {0xA00AA123, true}, {0x800AB000, false},
    };
    dispatch_test_power_on();
    for (const Case& c : cases) EXPECT_EQ(guest_in_game_window(c.pc), c.in) << std::hex << c.pc;
}

TEST(GameDispatch, LookupAcceptsOnlyTheExactPhysicalRowPc) {
    struct Case { uint32_t pc; bool intact; bool has_entry; };
    // Unlike the window test, the lookup does not strip segment bits: 0x80012E1C names the same
    // memory as the first row but is refused.
    static const Case cases[] = {
        {0x00012E1C, true, true},    // entry row, code matches
        {0x80012E1C, false, false},  // KSEG0 alias of a row
        {0xA0012E1C, false, false},  // KSEG1 alias
        {0x00012E1E, false, false},  // misaligned
        {0x0009B4CC, false, false},  // beyond the index
        {0x00012E18, false, false},  // below the index
        {0x00012E20, false, false},  // inside a function, no row
        {0x00012E4C, true, true},    // label row
    };
    dispatch_test_power_on();
    fixture_load_game_text();
    for (const Case& c : cases) {
        EXPECT_EQ(game_code_intact(c.pc), c.intact) << std::hex << c.pc;
        EXPECT_EQ(game_code_intact_alt(c.pc), c.intact) << std::hex << c.pc;
        EXPECT_EQ(game_table_has_entry(c.pc), c.has_entry) << std::hex << c.pc;
    }
}

TEST(GameDispatch, ChangedCodeFailsItsSignature) {
    dispatch_test_power_on();
    fixture_load_game_text();
    // B occupies [0x12E24, 0x12E30), so this store changes its second word and leaves A alone.
    g_cpu.write32(0x80012E28, 0x00000000);   // the game overwrites B's jr ra
    EXPECT_FALSE(game_code_intact(fx::GAME_B));
    EXPECT_TRUE(game_table_has_entry(fx::GAME_B)) << "the row is still there";
    EXPECT_TRUE(game_code_intact(fx::GAME_A)) << "A's own bytes are untouched";
    // Only the signature check on B counts; finding its row compares no code.
    EXPECT_EQ(text_native_blocked(), 1u);
    uint64_t count;
    TextMismatchRecord rec;
    text_exact_mismatch_stats(&count, &rec);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(rec.start, fx::GAME_B);
    EXPECT_EQ(rec.length, 12u);
    EXPECT_EQ(rec.address, 0x12E28u);
    // The first differing byte is recorded. jr ra is 0x03E00008, whose lowest byte 0x08 comes
    // first in memory, against 0x00 in the new word.
    EXPECT_EQ(rec.live, 0x00);
    EXPECT_EQ(rec.reference, 0x08);

    // Without an image nothing counts as intact.
    dispatch_test_power_on();
    EXPECT_FALSE(game_code_intact(fx::GAME_A));
}

TEST(GameDispatch, StaticDispatchRunsTheRowAndFallsThroughWhileIntact) {
    dispatch_test_power_on();
    fixture_load_game_text();
    g_cpu.gpr[RA] = 0x80012000;
    EXPECT_EQ(game_dispatch_static(&g_cpu, fx::GAME_A), 1);
    // A has no jump back to the dispatcher here: it runs on into B, and B returns to the address
    // in RA.
    EXPECT_EQ(fixture_entries, (std::vector<uint32_t>{fx::GAME_A, fx::GAME_B}));
    EXPECT_EQ(g_cpu.gpr[V0], 2u);
    EXPECT_EQ(g_cpu.gpr[V1], 1u);
    EXPECT_EQ(g_cpu.pc, 0x80012000u);
    EXPECT_EQ(deferral_depth, 0);

    // B overwritten: A leaves with B's PC for the dispatcher instead of calling it.
    dispatch_test_power_on();
    fixture_load_game_text();
    g_cpu.write32(0x80012E24, 0x24630002);
    // Still 1, because A itself ran. V1 stays 0 below, which shows that B did not.
    EXPECT_EQ(game_dispatch_static(&g_cpu, fx::GAME_A), 1);
    EXPECT_EQ(fixture_entries, (std::vector<uint32_t>{fx::GAME_A}));
    EXPECT_EQ(g_cpu.pc, fx::GAME_B);
    EXPECT_EQ(g_cpu.gpr[V1], 0u);
    EXPECT_EQ(game_dispatch_static(&g_cpu, fx::GAME_B), 0) << "refused: the caller interprets it";
}

TEST(GameDispatch, MultiEntryFunctionThroughEntriesAndLabels) {
    struct Case {
        uint32_t pc;
        std::vector<uint32_t> blocks;   // blocks entered
        uint32_t v0, v1, next;
    };
    const uint32_t ra = 0x80013000;
    // The label block adds 1 to V1 and runs on into entry 2, which adds 16. Entering at the label
    // therefore gives 17, and entering at entry 2 gives 16.
    const std::vector<Case> cases = {
        {fx::MULTI_E1, {fx::MULTI_E1}, 1, 0, 0x12E70},            // entry 1: calls 0x12E70
        {fx::MULTI_L1, {fx::MULTI_L1, fx::MULTI_E2}, 0, 17, ra},  // label row: the label wins
        {fx::MULTI_E2, {fx::MULTI_E2}, 0, 16, ra},                // entry 2
    };
    for (const Case& c : cases) {
        dispatch_test_power_on();
        fixture_load_game_text();
        g_cpu.gpr[RA] = ra;
        EXPECT_EQ(game_dispatch_static(&g_cpu, c.pc), 1) << std::hex << c.pc;
        EXPECT_EQ(fixture_entries, c.blocks) << std::hex << c.pc;
        EXPECT_EQ(g_cpu.gpr[V0], c.v0) << std::hex << c.pc;
        EXPECT_EQ(g_cpu.gpr[V1], c.v1) << std::hex << c.pc;
        EXPECT_EQ(g_cpu.pc, c.next) << std::hex << c.pc;
        // Entering at the label reports entry 1 as the current entry, even though the run passes
        // through the block of entry 2.
        EXPECT_EQ(current_entry_pc, c.pc == fx::MULTI_E2 ? fx::MULTI_E2 : fx::MULTI_E1) << std::hex << c.pc;
    }
    dispatch_test_power_on();
    fixture_load_game_text();
    EXPECT_EQ(game_dispatch_static(&g_cpu, 0x80012E40), 0) << "KSEG0 alias is not a row";
    EXPECT_TRUE(fixture_entries.empty());
}

TEST(GameDispatch, EmptyGeneratedTablesServeNothing) {
    dispatch_test_power_on();
    fixture_load_game_text();
    // Puts empty tables in place while the game text stays loaded, so the refusals below come from
    // missing rows and not from changed code.
    dispatch_reset();
    EXPECT_EQ(bios_dispatch_table()->row_count, 0u);
    EXPECT_EQ(game_dispatch_table()->row_count, 0u);
    for (uint32_t pc : {0x00000000u, 0x00012E1Cu, 0x00010000u, 0x1FC00000u, 0xFFFFFFFCu}) {
        EXPECT_FALSE(game_table_has_entry(pc)) << std::hex << pc;
        EXPECT_FALSE(game_code_intact(pc)) << std::hex << pc;
        EXPECT_FALSE(guest_in_game_window(pc)) << std::hex << pc;
        EXPECT_EQ(game_dispatch_static(&g_cpu, pc), 0) << std::hex << pc;
    }
}

}  // namespace
