// Data-flow hooks run by the interpreter: a vertex from RTPS to a packet word, and a table of
// single instructions with the destination record each must leave.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "precision_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/interp_testlib.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/pgxp_engine.h"
#include "runtime/gte/pgxp_gpu.h"

namespace {

// Runs guest code through the interpreter and checks the precise records that its hooks leave
// beside the CPU registers, the GTE registers and RAM. In cpu_mode the hooks also keep doubles in
// side tables, which the arithmetic and division tests inspect. A record counts while its
// generation is current and a power-on ends that, so the engine is set up first, then inputs are
// seeded, then code runs. Two tests repeat a program on the decoded blocks and on the reference
// path and compare the records byte for byte. One test calls the matrix hook directly.
constexpr uint32_t PROGRAM = 0x80010000;

void engine_on(bool cpu_mode) {
    interp_test_power_on();
    precision_power_on();
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(pgxp_enable(1));
    pgxp_set_cpu_mode(cpu_mode);
    pgxp_set_tolerance(0.5f);
}

TEST(PgxpHooks, VertexTravelsFromRtpsToAPacketWord) {
    engine_on(false);
    const std::vector<uint8_t> program = guest_file("pgxp_vertex.bin");
    ASSERT_FALSE(program.empty());
    // The mask turns the virtual address 0x80010000 into the physical 0x00010000 for loading; the
    // run below uses the virtual one.
    load_guest("pgxp_vertex.bin", PROGRAM & 0x1FFFFFFF);
    run_guest(PROGRAM);
    EXPECT_NE(interp_hooks_current() & INTERP_HOOK_PGXP, 0u);

    uint32_t sxy2;
    int32_t gx, gy, gz, live;
    pgxp_sxy_get(2, &sxy2, &gx, &gy, &gz, &live);
    ASSERT_EQ(live, 1);
    // A record describes one exact integer word, so it has to agree with SXY2, GTE data register
    // 14.
    ASSERT_EQ(sxy2, g_cpu.gte_data[14]);
    // With a zero fraction, a plain integer fallback would pass the comparisons below as well.
    EXPECT_NE(gx & 0xFFFF, 0);   // 169.33: a real fraction travels
    EXPECT_EQ(gz, 300);
    const uint32_t word = ram_word(INTERP_RESULTS + 4);
    ASSERT_EQ(word, sxy2);
    // The halves are signed 16-bit screen coordinates, hence the sign-extending casts.
    const int32_t x = int16_t(word & 0xFFFF), y = int16_t(word >> 16);
    int32_t px, py, pz;
    // Result 2 means the memory record answered, so the precision went with the store and not
    // through the position cache.
    EXPECT_EQ(pgxp_resolve_vertex(INTERP_RESULTS + 4, word, x, y, &px, &py, &pz, false), 2);
    EXPECT_EQ(px, gx);
    EXPECT_EQ(py, gy);
    EXPECT_EQ(pz, 300);

    // The copy that took an SB into its low byte keeps only the precise high half.
    uint32_t value, flags;
    int32_t lv, x16, y16, z;
    ASSERT_EQ(pgxp_shadow_read(0, INTERP_RESULTS + 8, &lv, &value, &flags, &x16, &y16, &z), 1);
    EXPECT_EQ(lv, 1);
    EXPECT_EQ(value, ram_word(INTERP_RESULTS + 8));
    // Masked to the three validity bits, so other flags do not disturb the check. The depth is
    // dropped together with x.
    EXPECT_EQ(flags & (PGXP_X | PGXP_Y | PGXP_Z), uint32_t(PGXP_Y));
    EXPECT_EQ(y16, gy);

    // The SWC2 and the two SWs were tracked in the store ring (the SB is not).
    const PgxpStoreRingEntry* ring;
    uint32_t capacity;
    const uint64_t total = pgxp_store_ring_view(&ring, &capacity);
    // Must hold before the indexing below, where total - 3 would wrap for a smaller total.
    ASSERT_GE(total, 3u);
    // Counting back from the newest entry: 3 is the SWC2, 2 the SW to offset 4, 1 the SW to offset
    // 8.
    const PgxpStoreRingEntry& swc2 = ring[(total - 3) % capacity];
    // 58 is 0x3A, the major opcode of SWC2.
    EXPECT_EQ(swc2.opcode, 58);
    EXPECT_EQ(swc2.address, INTERP_RESULTS);
    const PgxpStoreRingEntry& sw = ring[(total - 2) % capacity];
    EXPECT_EQ(sw.opcode, 0x2B);
    EXPECT_EQ(sw.address, INTERP_RESULTS + 4);
    EXPECT_EQ(sw.src_live, 1);
    EXPECT_EQ(sw.x16, gx);
}

// Instruction encodings.
constexpr uint32_t R(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
    // The major opcode stays 0 and no field is masked, so arguments must fit their fields. R(T1,
    // T2, T0, 0, 0x21) gives 0x012A4021, addu t0, t1, t2.
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    // The immediate is masked, so a negative one cannot spill into the register fields. I(0x23,
    // S0, T0, 0) gives 0x8E080000, lw t0, 0(s0). MTC2 is built here too, with its destination
    // register in immediate bits 11 to 15.
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
constexpr uint32_t T0 = 8, T1 = 9, T2 = 10, S0 = 16;
constexpr uint32_t WORD = 0x80030000;

// Both stamp the record current: the rows build theirs before the engine's power-on.
void set_reg(uint32_t r, const PgxpValue& rec) {
    // The integer register has to hold the record's own value, or the hooks would see a mismatch.
    g_cpu.gpr[r] = rec.value;
    pgxp_cpu_regs[r] = rec;
    pgxp_cpu_regs[r].generation = pgxp_generation();
}

void set_word(uint32_t address, const PgxpValue& rec) {
    // Writes RAM directly, without running a store hook, so the shadow record is put in place by
    // hand. The mask maps 0x80030000 to offset 0x30000 in the 2 MB of RAM.
    mem_write_le32(guest_ram + (address & 0x1FFFFF), rec.value);
    PgxpValue* m = pgxp_memory_shadow(address);
    *m = rec;
    m->generation = pgxp_generation();
}

void run_words(const std::vector<uint32_t>& words) {
    uint32_t a = PROGRAM & 0x1FFFFFFF;
    for (uint32_t w : words) put_word(a, w), a += 4;
    put_word(a, 0x00000008);   // jr zero
    // A nop for the delay slot of the jump.
    put_word(a + 4, 0);
    // Every row puts new code at the same address; blocks decoded for the row before could
    // otherwise run again.
    interp_decode_cache_flush();
    run_guest(PROGRAM);
}

// Setup and destination are callables because both must wait: setup until the engine is powered
// on, the destination until the code has run.
struct Row {
    const char* name;
    bool cpu_mode;
    std::function<void()> setup;
    std::vector<uint32_t> code;
    std::function<const PgxpValue&()> dest;
    uint16_t flags;          // expected flags (record current)
    int32_t x16, y16;        // checked when the matching flag is set
    uint16_t z;
};

TEST(PgxpHooks, PropagationTable) {
    // The word is y = 100, x = 50. The record says 50.5, 100.25 and depth 100, and flags 7 mark x,
    // y and z as valid.
    const PgxpValue full = precise_record(0x00640032, 0x00328000, 0x00644000, 100, 7);
    const Row rows[] = {
        {"LW after the low half changed keeps y only", false,
         [&] {
             set_word(WORD, full);
             // Changes x from 50 to 51 behind the record's back. Each half is compared on its own,
             // so y still matches and survives while x and z are lost.
             mem_write_le32(guest_ram + (WORD & 0x1FFFFF), 0x00640033);
             g_cpu.gpr[S0] = WORD;
         },
         {I(0x23, S0, T0, 0)}, [] () -> const PgxpValue& { return pgxp_cpu_regs[T0]; }, PGXP_Y, 0, 0x00644000, 0},
        {"LH of the high half", false,
         [&] {
             // The high half lands in the low half of the register, so 100.25 moves from y16 to
             // x16, and flag 0x20 on the source comes out as 0x10.
             set_word(WORD, precise_record(0x00640032, 0x00328000, 0x00644000, 100, 0x23));
             g_cpu.gpr[S0] = WORD;
         },
         {I(0x21, S0, T0, 2)}, [] () -> const PgxpValue& { return pgxp_cpu_regs[T0]; }, 0x13, 0x00644000, 0, 0},
        {"SB clears the half it hits and z", false,
         [&] {
             // Byte offset 1 lies in the low half, so the precise x goes and y stays.
             set_word(WORD, full);
             g_cpu.gpr[S0] = WORD;
         },
         {I(0x28, S0, 0, 1)}, [] () -> const PgxpValue& { return *pgxp_memory_shadow_peek(WORD); }, PGXP_Y, 0,
         0x00644000, 0},
        {"SH of a precise x into the high half", false,
         [&] {
             set_word(WORD, full);
             // The stored half is x = 80.5. It becomes the y of the word, whose own x of 50.5 is
             // kept.
             set_reg(T1, precise_record(0x00000050, 0x00508000, 0, 0, PGXP_X | PGXP_Y));
             g_cpu.gpr[S0] = WORD;
         },
         {I(0x29, S0, T1, 2)}, [] () -> const PgxpValue& { return *pgxp_memory_shadow_peek(WORD); },
         PGXP_X | PGXP_Y, 0x00328000, 0x00508000, 0},
        {"ADDU with $zero copies without cpu_mode", false, [&] { set_reg(T1, full); },
         {R(T1, 0, T0, 0, 0x21)}, [] () -> const PgxpValue& { return pgxp_cpu_regs[T0]; }, 7, 0x00328000, 0x00644000,
         100},
        {"ADDU of two registers is plain without cpu_mode", false,
         [&] {
             // Plain means a current record with no flags, not a stale one: the loop below asserts
             // that the destination is current in every row.
             set_reg(T1, full);
             set_reg(T2, precise_record(0x00010001, 0x00018000, 0x00010000, 0, 3));
         },
         {R(T1, T2, T0, 0, 0x21)}, [] () -> const PgxpValue& { return pgxp_cpu_regs[T0]; }, 0, 0, 0, 0},
        {"ADDU of two registers in cpu_mode", true,
         [&] {
             // 50.5 + 1.5 = 52.0 (0x00340000) and 100.25 + 1.0 = 101.25 (0x00654000), with the
             // depth taken from t1. The integer sum has x = 51, so this is a precise addition and
             // not a correction of the integer result.
             set_reg(T1, full);
             set_reg(T2, precise_record(0x00010001, 0x00018000, 0x00010000, 0, 3));
         },
         {R(T1, T2, T0, 0, 0x21)}, [] () -> const PgxpValue& { return pgxp_cpu_regs[T0]; }, 7, 0x00340000,
         0x00654000, 100},
        {"LUI then ORI", false, [] {}, {I(0x0F, 0, T0, 0x0012), I(0x0D, T0, T0, 0x0345)},
         [] () -> const PgxpValue& { return pgxp_cpu_regs[T0]; }, 3, 0x03450000, 0x00120000, 0},
        {"SRL 16 of a precise y in cpu_mode", true, [&] { set_reg(T1, full); }, {R(0, T1, T0, 16, 0x02)},
         [] () -> const PgxpValue& { return pgxp_cpu_regs[T0]; }, 3, 0x00644000, 0, 0},
        {"SRL 16 without cpu_mode is plain", false, [&] { set_reg(T1, full); }, {R(0, T1, T0, 16, 0x02)},
         [] () -> const PgxpValue& { return pgxp_cpu_regs[T0]; }, 0, 0, 0, 0},
        {"ADDIU +3 in cpu_mode moves the precise x", true, [&] { set_reg(T1, full); }, {I(0x09, T1, T0, 3)},
         [] () -> const PgxpValue& { return pgxp_cpu_regs[T0]; }, 7, 0x00358000, 0x00644000, 100},
        {"ADDIU +3 without cpu_mode is plain", false, [&] { set_reg(T1, full); }, {I(0x09, T1, T0, 3)},
         [] () -> const PgxpValue& { return pgxp_cpu_regs[T0]; }, 0, 0, 0, 0},
        {"SW of a register with a double in cpu_mode", true,
         [&] {
             g_cpu.gpr[T1] = 12;
             // The double 12.25 goes with the integer 12 in the register; the store turns it into
             // x16 = 12.25 * 65536 = 0x000C4000.
             pgxp_cpu_side[T1] = PgxpSideEntry{12.25, 12, pgxp_generation()};
             g_cpu.gpr[S0] = WORD;
         },
         {I(0x2B, S0, T1, 0)}, [] () -> const PgxpValue& { return *pgxp_memory_shadow_peek(WORD); }, 3, 0x000C4000, 0,
         0},
        {"MTC2 to SXYP: SXY2 carries the register's record", false,
         [&] {
             set_reg(T1, full);
             // Three different values fill the FIFO, so the checks after the loop can tell which
             // entry moved where.
             pgxp_sxy_set(0, 0x00010001, 0x10000, 0x10000, 0, 1);
             pgxp_sxy_set(1, 0x00020002, 0x20000, 0x20000, 0, 1);
             pgxp_sxy_set(2, 0x00030003, 0x30000, 0x30000, 0, 1);
             g_cpu.gte_data[12] = 0x00010001;
             g_cpu.gte_data[13] = 0x00020002;
             g_cpu.gte_data[14] = 0x00030003;
         },
         {I(0x12, 4, T1, 15 << 11)}, [] () -> const PgxpValue& { return pgxp_gte_data[14]; }, 7, 0x00328000,
         0x00644000, 100},
    };
    for (const Row& row : rows) {
        // Powering on makes the records of the previous row stale, so a destination that is
        // current must have been written by this row or its setup.
        engine_on(row.cpu_mode);
        row.setup();
        run_words(row.code);
        const PgxpValue& d = row.dest();
        ASSERT_TRUE(pgxp_current(d)) << row.name;
        // Flags are compared exactly, while a coordinate below is compared only if its flag says
        // it is valid.
        EXPECT_EQ(d.flags, row.flags) << row.name;
        if (d.flags & PGXP_X) {
            EXPECT_EQ(d.x16, row.x16) << row.name;
        }
        if (d.flags & PGXP_Y) {
            EXPECT_EQ(d.y16, row.y16) << row.name;
        }
        if (d.flags & PGXP_Z) {
            EXPECT_EQ(d.z, row.z) << row.name;
        }
    }
    // The MTC2 row's FIFO: SXY0 and SXY1 took the old SXY1 and SXY2 records, SXYP = SXY2.
    EXPECT_EQ(pgxp_gte_data[12].x16, 0x20000);
    // Reads what the final iteration left behind, so the MTC2 row has to stay last in the table.
    EXPECT_EQ(pgxp_gte_data[13].x16, 0x30000);
    EXPECT_EQ(std::memcmp(&pgxp_gte_data[15], &pgxp_gte_data[14], sizeof(PgxpValue)), 0);
}

TEST(PgxpHooks, DivisionOfTheMostNegativeByMinusOneLeavesNoDouble) {
    engine_on(true);
    // t1 = -1 with a precise record, so it has a double; t0 = 0x80000000.
    set_reg(T1, precise_record(0xFFFFFFFF, int32_t(0xFFFF0000), int32_t(0xFFFF0000), 0, 3));
    // The true quotient is 2147483648, one more than a signed 32-bit register can hold.
    g_cpu.gpr[T0] = 0x80000000;
    run_words({R(T0, T1, 0, 0, 0x1A), 0, 0});
    // The power-on left this entry stale, and the division must not bring it up to date.
    EXPECT_NE(pgxp_cpu_side[PGXP_LO].generation, pgxp_generation());
    // The same double divides an ordinary value: LO gets one.
    g_cpu.gpr[T0] = 0x40;
    // t1 and its double are still in place from the first run, so 64 / -1 shows that the quotient
    // was refused above and not the divisor.
    run_words({R(T0, T1, 0, 0, 0x1A), 0, 0});
    EXPECT_EQ(pgxp_cpu_side[PGXP_LO].generation, pgxp_generation());
    EXPECT_DOUBLE_EQ(pgxp_cpu_side[PGXP_LO].value, -64.0);
}

// The instrumented decoded blocks and the reference step path leave the same records.
TEST(PgxpHooks, BlocksAndReferencePathAgree) {
    std::vector<PgxpValue> seen[2];
    for (int reference = 0; reference < 2; ++reference) {
        engine_on(true);
        // Pass 0 runs the decoded blocks, pass 1 the reference path.
        interp_reference_set(reference != 0);
        load_guest("pgxp_vertex.bin", PROGRAM & 0x1FFFFFFF);
        run_guest(PROGRAM);
        // Puts the path selection back to what the environment asks for, so later tests do not
        // inherit the forced one.
        interp_reference_from_env();
        for (uint32_t a = INTERP_RESULTS; a < INTERP_RESULTS + 12; a += 4) seen[reference].push_back(*pgxp_memory_shadow_peek(a));
        for (const PgxpValue& r : pgxp_cpu_regs) seen[reference].push_back(r);
        // The two passes have separate power-ons and so may differ in raw generation. Reducing it
        // to current or not keeps memcmp from failing on that alone.
        for (PgxpValue& v : seen[reference]) v.generation = pgxp_current(v) ? 1 : 0;
    }
    ASSERT_EQ(seen[0].size(), seen[1].size());
    for (size_t i = 0; i < seen[0].size(); ++i)
        EXPECT_EQ(std::memcmp(&seen[0][i], &seen[1][i], sizeof(PgxpValue)), 0) << "record " << i;
}

TEST(PgxpHooks, MvmvaCarriesAPreciseVectorIntoMacAndIr) {
    for (bool cpu_mode : {false, true}) {
        precision_power_on();
        ASSERT_TRUE(pgxp_enable(1));
        pgxp_set_cpu_mode(cpu_mode);
        GteRegs r{};
        // 0x1000 is 1.0 in the matrix's 4.12 format; the low halves of these three registers hold
        // the diagonal.
        r.c[0] = r.c[2] = r.c[4] = 0x1000;   // RT identity
        r.d[0] = 20u << 16 | 10u;            // V0 = (10, 20, 30)
        r.d[1] = 30;
        // The hook is called without the integer operation, so the integer results 10, 20, 30 are
        // placed in IR1..IR3 and MAC1..MAC3 beforehand.
        for (int i = 0; i < 3; ++i) r.d[9 + i] = r.d[25 + i] = uint32_t(10 * (i + 1));
        pgxp_gte_data[0] = precise_record(r.d[0], 10 * 65536 + 0x8000, 20 * 65536, 0, 3);   // x = 10.5
        pgxp_mvmva_double(r, 1u << 19 | 3u << 13 | 0x12);   // sf = 1, RT * V0, no translation
        const PgxpSideEntry& mac1 = pgxp_gte_data_side[25];
        const PgxpSideEntry& ir1 = pgxp_gte_data_side[9];
        EXPECT_TRUE(pgxp_current(pgxp_gte_data[25])) << cpu_mode;   // plain records either way
        EXPECT_EQ(mac1.generation == pgxp_generation(), cpu_mode);
        // Without cpu_mode the side entries are not current, so their values mean nothing.
        if (!cpu_mode) continue;
        // The half pixel survives, where the integer MAC1 is 10.
        EXPECT_DOUBLE_EQ(mac1.value, 10.5);
        EXPECT_EQ(ir1.generation, pgxp_generation());
        EXPECT_DOUBLE_EQ(ir1.value, 10.5);
        // The z of V0 has no precise record, so its double is the integer 30.
        EXPECT_DOUBLE_EQ(pgxp_gte_data_side[27].value, 30.0);
    }
}

TEST(PgxpHooks, OffLeavesThePlainRunnerAndRecordsAlone) {
    interp_test_power_on();
    precision_power_on();
    load_guest("pgxp_vertex.bin", PROGRAM & 0x1FFFFFFF);
    run_guest(PROGRAM);
    EXPECT_EQ(interp_hooks_current() & INTERP_HOOK_PGXP, 0u);
    // The program ran with the hooks off, so SXY2 has its integer value but no current record.
    EXPECT_FALSE(pgxp_current(pgxp_gte_data[14]));
}

// Precision on, warm blocks: a loop whose inner block re-enters itself through its self link
// and runs its passes planned, and the call-heavy decoder whose cached lines run planned, leave
// the records, registers and clock of the reference path (loads, stores and ALU work of
// planned lines keep their hooks).
TEST(PgxpHooks, PlannedLinesAndPassesKeepTheReferencePathsRecords) {
    struct Program {
        const char* file;
        // Handed to the program in register 4.
        uint32_t passes;
    };
    for (const Program& p : {Program{"interp_bench.bin", 8}, Program{"cpu_heavy_bench.bin", 2}}) {
        SCOPED_TRACE(p.file);
        std::vector<PgxpValue> seen[2];
        std::vector<uint32_t> state[2];
        for (int reference = 0; reference < 2; ++reference) {
            engine_on(true);
            interp_reference_set(reference != 0);
            load_guest(p.file, PROGRAM & 0x1FFFFFFF);
            // A fixed seed gives both passes the same input data.
            uint32_t x = 0x2545F491u;
            for (uint32_t i = 0; i < 0x10000; i += 4) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                // Fills 0x80030000 to 0x8003FFFF, which covers both ranges sampled below. The
                // writes bypass the hooks and so create no records.
                mem_write_le32(guest_ram + 0x30000 + i, x & 0x0707FFFFu);
            }
            // The first run warms the decoded blocks; the repeats then execute them warm.
            for (int run = 0; run < 3; ++run) {
                // Set again before each run, since the program may have changed the register.
                g_cpu.gpr[4] = p.passes;
                run_guest(PROGRAM);
            }
            interp_reference_from_env();
            for (uint32_t a = 0x80030000; a < 0x80030040; a += 4) seen[reference].push_back(*pgxp_memory_shadow_peek(a));
            for (uint32_t a = 0x80038000; a < 0x80038400; a += 4) seen[reference].push_back(*pgxp_memory_shadow_peek(a));
            for (const PgxpValue& r : pgxp_cpu_regs) seen[reference].push_back(r);
            for (PgxpValue& v : seen[reference]) v.generation = pgxp_current(v) ? 1 : 0;
            // Cycles still pending are added to the clock first; otherwise the two paths could
            // differ merely in how much they had deferred.
            flush_deferred_cycles();
            state[reference].assign(g_cpu.gpr, g_cpu.gpr + 32);
            state[reference].push_back(uint32_t(psx_cycle_count));
        }
        EXPECT_EQ(state[0], state[1]) << "registers and clock";
        ASSERT_EQ(seen[0].size(), seen[1].size());
        for (size_t i = 0; i < seen[0].size(); ++i)
            EXPECT_EQ(std::memcmp(&seen[0][i], &seen[1][i], sizeof(PgxpValue)), 0) << "record " << i;
    }
}

}  // namespace
