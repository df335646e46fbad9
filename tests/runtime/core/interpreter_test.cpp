#include "runtime/core/interpreter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "interp_testlib.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/icache.h"
#include "runtime/core/load_delay.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/overlay/bios_backend.h"

namespace {

constexpr uint32_t NOP = 0;
constexpr uint32_t SP = 29;

struct ProgramCase {
    const char* file;
    uint32_t load_phys;   // where the image goes
    uint32_t entry;       // the PC the BIOS dispatcher starts at
    std::vector<uint32_t> expect;
};

const std::vector<uint32_t> alu_expect = {
    0x80000000, 0x80000000, 0x80000002, 0x02040608, 0x1F3F5F7F, 0x1D3B5977, 0xE0C0A080, 1, 0, 1, 1,
    0xFFFB, 0x8000, 0x1234A987, 0xABCD0000, 0x23456780, 0xF, 0xFFFFFFFD, 0x23456780, 0x0FFFFFFF,
    0xFFFFFFFF, 0, 0xFFFFFFFF, 0xA4FA4FA8, 0x12345677, 0xA4FA4FA8,
    1, 0xFFFFFFFB,            // DIV -5 / 0
    0xFFFFFFFF, 1,            // DIV 1 / 0
    0xFFFFFFFF, 0xFFFFFFFB,   // DIVU 0xFFFFFFFB / 0
    0x80000000, 0,            // DIV 0x80000000 / -1
    0xFFFFFFFD, 0xFFFFFFFF,   // DIV -7 / 2
    0x7FFFFFFC, 1,            // DIVU 0xFFFFFFF9 / 2
};
const std::vector<uint32_t> mem_expect = {
    0x55443322, 0x11AAAAAA, 0xAAAAAA44, 0x332211AA, 0xAAAA4433, 0x0102AABB, 0xCCDD0304,
    0xBBCCDD04, 0x010203AA, 0x44, 0xFFFFFF88, 0x88, 0xFFFF8877, 0x8877, 0xCCDD00DD,
};
std::vector<uint32_t> branch_expect(uint32_t load_result) {
    return {1, 16, 7, 0, 20, 6, 42, 180300, load_result};
}

// Assembled programs run from RAM and from BIOS ROM through bios_dispatch -> dispatch_dynamic ->
// the interpreter, with no translated code, and leave the expected block of results.
TEST(Interpreter, AssembledProgramsLeaveTheirResults) {
    const ProgramCase cases[] = {
        {"interp_alu.bin", 0x10000, 0x80010000, alu_expect},
        {"interp_alu_rom.rom", 0x1FC00000, 0xBFC00000, alu_expect},
        {"interp_mem.bin", 0x10000, 0x80010000, mem_expect},
        {"interp_mem_rom.rom", 0x1FC00000, 0xBFC00000, mem_expect},
        // RAM code sees a load at once; BIOS code one instruction late.
        {"interp_branch.bin", 0x10000, 0x80010000, branch_expect(0x5A5A)},
        {"interp_branch_rom.rom", 0x1FC00000, 0xBFC00000, branch_expect(1)},
        // Kernel code: old value, new value, LWL merged with the delayed load, the later load wins;
        // a write by the next instruction (ALU result, branch link) wins over the load in flight.
        {"interp_kernel.bin", 0x1000, 0x80001000, {5, 0x11111111, 0x11112222, 0x22222222, 5, 5, 0}},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.file);
        interp_test_power_on();
        ASSERT_FALSE(guest_file(c.file).empty()) << "fixture missing";
        load_guest(c.file, c.load_phys);
        run_guest(c.entry);
        EXPECT_FALSE(interp_bail) << (bail_reason ? bail_reason : "");
        EXPECT_EQ(g_cpu.gpr[SP], 0x801FFF00u) << "stack not balanced";
        for (size_t i = 0; i < c.expect.size(); ++i)
            EXPECT_EQ(ram_word(INTERP_RESULTS + 4 * uint32_t(i)), c.expect[i]) << "result word " << i;
    }
}

// Address errors and SYSCALLs in and out of branch delay slots leave EPC, CAUSE (with BD) and
// BadVaddr as the console does, and the branch never overwrites the exception's PC.
TEST(Interpreter, ExceptionsInAndOutOfDelaySlots) {
    interp_test_power_on();
    load_guest("interp_exc.bin", 0x10000);
    load_guest("interp_exc_handler.bin", 0x80);
    g_cpu.cop0[COP0_SR] = 0x401;
    run_guest(0x80010000);
    ASSERT_FALSE(interp_bail) << (bail_reason ? bail_reason : "");

    auto result = [](int i) { return ram_word(INTERP_RESULTS + 4 * uint32_t(i)); };
    uint32_t f1 = result(1), f2 = result(2), f3 = result(3), f5 = result(6);
    EXPECT_EQ(result(0), 0u) << "the misaligned JR's delay slot ran";
    EXPECT_EQ(result(4), 1u) << "SYSCALL 1 returns the old IEc";
    EXPECT_EQ(result(5), 0u) << "an instruction after a delay-slot SYSCALL ran";
    EXPECT_EQ(result(7), 0u) << "an instruction after a delay-slot SYSCALL exception ran";
    EXPECT_EQ(result(8), 0x400u) << "SR after critical section and the handler's RFE";

    struct Record { uint32_t epc, cause, badvaddr; };
    const Record expect[] = {
        {f1, 0x10, f1 + 8 + 2},                      // JR to r1 + 2: load form, not a delay slot
        {f2, 0x80000010, f2 + 12 + 1},               // LW in the delay slot: EPC = branch, BD set
        {f3, 0x14, 0x80020002},                      // SW: store form
        {f5, 0x80000020, 0x80020002},                // SYSCALL in the delay slot
    };
    ASSERT_EQ(ram_word(0x800202FC), 4u) << "handler runs";
    for (int i = 0; i < 4; ++i) {
        uint32_t base = 0x80020200 + 16 * uint32_t(i);
        EXPECT_EQ(ram_word(base), expect[i].epc) << "record " << i;
        EXPECT_EQ(ram_word(base + 4), expect[i].cause) << "record " << i;
        EXPECT_EQ(ram_word(base + 8), expect[i].badvaddr) << "record " << i;
    }
}

// One instruction straight through mips_interp_step.
int32_t step(uint32_t pc, uint32_t word, uint32_t* next = nullptr) {
    uint32_t n = 0;
    interp_bail = false;
    int32_t r = mips_interp_step(&g_cpu, pc, word, &n);
    if (next) *next = n;
    return r;
}

TEST(Interpreter, BailsAndNoOps) {
    struct Case { uint32_t word; const char* reason; };   // reason null: executes, result 0
    const Case cases[] = {
        {0x00000028, nullptr},            // SPECIAL 0x28: no-op
        {0x0000003F, nullptr},            // SPECIAL 0x3F: no-op
        {0xC8000000, nullptr},            // LWC2 executes
        {0xCC000000, "primary opcode"},   // LWC3
        {0x44000000, "primary opcode"},   // COP1
        {0xE0000000, "primary opcode"},   // SWC0
        {0x04020000, "REGIMM rt"},        // REGIMM rt = 2
        {0x42000001, "COP0 op"},          // COP0 TLBR
        {0x48200000, "COP2 op"},          // COP2 rs = 1
    };
    for (const Case& c : cases) {
        interp_test_power_on();
        uint64_t aborts = dirty_counters.dirty_ram_aborts;
        int32_t r = step(0x80010000, c.word);
        if (c.reason == nullptr) {
            EXPECT_EQ(r, 0) << std::hex << c.word;
            EXPECT_FALSE(interp_bail) << std::hex << c.word;
        } else {
            EXPECT_EQ(r, 1) << std::hex << c.word;
            ASSERT_TRUE(interp_bail) << std::hex << c.word;
            EXPECT_STREQ(bail_reason, c.reason) << std::hex << c.word;
            EXPECT_EQ(bail_insn, c.word);
            EXPECT_EQ(dirty_counters.dirty_ram_aborts, aborts + 1);
        }
    }
}

TEST(Interpreter, ControlTransferInDelaySlotBailsAfterSettingThePc) {
    interp_test_power_on();
    put_word(0x10004, 0x0C004000);             // JAL in the delay slot
    int32_t r = step(0x80010000, 0x10000003);  // BEQ zero, zero, +3
    EXPECT_EQ(r, 1);
    ASSERT_TRUE(interp_bail);
    EXPECT_STREQ(bail_reason, "control-transfer in delay slot");
    EXPECT_EQ(bail_pc, 0x80010004u);
    EXPECT_EQ(bail_insn, 0x0C004000u);
    EXPECT_EQ(g_cpu.pc, 0x80010010u);
}

TEST(Interpreter, MisalignedJrRaisesAddressErrorWithoutDelaySlot) {
    interp_test_power_on();
    g_cpu.gpr[8] = 0x80012342;                 // t0, ends in binary 10
    g_cpu.cop0[COP0_SR] = 0x1;
    put_word(0x10004, 0x24090007);             // addiu t1, zero, 7 in the delay slot
    EXPECT_EQ(step(0x80010000, 0x01000008), 1);   // jr t0
    EXPECT_EQ(g_cpu.cop0[COP0_EPC], 0x80010000u);
    EXPECT_EQ(g_cpu.cop0[COP0_BADVADDR], 0x80012342u);
    EXPECT_EQ(g_cpu.cop0[COP0_CAUSE], 0x10u);
    EXPECT_EQ(g_cpu.cop0[COP0_SR], 0x4u);      // mode stack pushed
    EXPECT_EQ(g_cpu.pc, 0x80000080u);
    EXPECT_EQ(g_cpu.gpr[9], 0u);
    // With BEV set the vector is in ROM.
    g_cpu.cop0[COP0_SR] = 1u << 22;
    step(0x80010000, 0x01000008);
    EXPECT_EQ(g_cpu.pc, 0xBFC00180u);
}

TEST(Interpreter, SoftwareInterruptRaisedByMtc0IsTakenAtOnce) {
    interp_test_power_on();
    bios_backend_registry_reset();   // no backend runs the handler: the check leaves its entry
    g_cpu.cop0[COP0_SR] = 0x101;
    put_word(0x80, 0x3C1A8000);   // the vector: lui k0, 0x8000 / addiu k0, k0, 0x4000
    put_word(0x84, 0x275A4000);
    g_cpu.gpr[8] = 0x100;
    EXPECT_EQ(step(0x80010000, 0x40886800), 1);   // mtc0 t0, CAUSE
    EXPECT_EQ(g_cpu.pc, 0x80004000u) << "the handler's entry";
    EXPECT_EQ(g_cpu.cop0[COP0_EPC], 0x80010004u);
    // Writing bits other than 8-9 to CAUSE changes nothing else.
    interp_test_power_on();
    g_cpu.gpr[8] = 0xFFFFFCFF;
    EXPECT_EQ(step(0x80010000, 0x40886800), 0);
    EXPECT_EQ(g_cpu.cop0[COP0_CAUSE], 0u);
}

TEST(Interpreter, Mfc0BecomesAPendingLoadWithNoLatency) {
    interp_test_power_on();
    g_cpu.cop0[COP0_SR] = 0x1234;
    step(0x80010000, 0x40086000);   // mfc0 t0, SR
    EXPECT_EQ(g_cpu.gpr[8], 0x1234u);
    EXPECT_EQ(g_cpu.pending_load_reg, 8);
    EXPECT_EQ(g_cpu.pending_load_latency, 0u);
}

TEST(Interpreter, PlausibleWords) {
    struct Case { uint32_t word; bool plausible; };
    const Case cases[] = {
        {0x00000000, true},  {0xFFFFFFFF, false}, {0xFFFFFFFD, false}, {0x0000000C, true},
        {0x0000000D, true},  {0x00000028, false}, {0x04110000, true},  {0x04020000, false},
        {0xC0000000, true},  {0xE0000000, true},  {0xCC000000, false}, {0x44000000, false},
        {0x8C000000, true},  {0x9C000000, false}, {0x48000000, true},
    };
    for (const Case& c : cases) EXPECT_EQ(insn_plausible(c.word), c.plausible) << std::hex << c.word;
}

TEST(Interpreter, FetchIsBoundsChecked) {
    interp_test_power_on();
    put_word(0x1234, 0xCAFEF00D);
    put_word(0x1FC7FFFC, 0x12345678);
    uint32_t w = 0;
    EXPECT_TRUE(interp_fetch(0x80201234, &w));   // 2 MB mirror
    EXPECT_EQ(w, 0xCAFEF00Du);
    EXPECT_TRUE(interp_fetch(0xBFC7FFFC, &w));
    EXPECT_EQ(w, 0x12345678u);
    EXPECT_FALSE(interp_fetch(0xBFC80000, &w));   // past the ROM
    EXPECT_FALSE(interp_fetch(0x1F800000, &w));   // scratchpad holds no code
    EXPECT_FALSE(interp_fetch(0xC0001234, &w));   // KSEG2
    EXPECT_FALSE(interp_fetch(0x80001236, &w));   // misaligned
    EXPECT_EQ(interp_fetch_word(0x1F801000), 0xFFFFFFFFu);
}

// Straight-line code costs what the load-delay and instruction-cache models say.
TEST(Interpreter, CyclesOfStraightLineCode) {
    struct Case {
        const char* what;
        uint32_t pc;
        std::vector<uint32_t> words;
        uint64_t cycles;
    };
    const Case cases[] = {
        // Cached RAM: a miss on word 0 fills the line (7), then one cycle per instruction.
        {"8 nops, cached", 0x80010000, std::vector<uint32_t>(8, NOP), 2 * (7 + 4)},
        // A miss on word 2 costs 5 and fills words 2-3 only.
        {"2 nops from word 2", 0x80010008, std::vector<uint32_t>(2, NOP), 5 + 2},
        // Uncached ROM: every fetch costs 4.
        {"4 nops, KSEG1 ROM", 0xBFC00000, std::vector<uint32_t>(4, NOP), 4 * (4 + 1)},
        // An isolated RAM load: 1 for its slot + 7; the next instruction pays its cycle and
        // retires the load with a credit of 5; the ones after it run free.
        {"load, then 3 independent", 0x80010000, {0x8C880000, NOP, NOP, NOP}, (7 + 1 + 7) + 1},
        // An instruction-cache miss stalls the pipeline: the credit is gone.
        {"load, then a line crossing", 0x80010000, {0x8C880000, NOP, NOP, NOP, NOP, NOP},
         (7 + 1 + 7) + 1 + (7 + 1) + 1},
        // Reading the loaded register ends the credit.
        {"load, then a use", 0x80010000,
         {0x8C880000, 0x00000000, 0x01004821, 0x00000000}, (7 + 7 + 1 + 1 + 1)},
    };
    for (const Case& c : cases) {
        interp_test_power_on();
        g_cpu.gpr[4] = 0x80020000;   // a0: a RAM word to load
        uint32_t phys = c.pc & 0x1FFFFFFF;
        for (size_t i = 0; i < c.words.size(); ++i) put_word(phys + 4 * uint32_t(i), c.words[i]);
        uint64_t before = cycles_now();
        uint32_t pc = c.pc;
        for (uint32_t w : c.words) {
            ASSERT_EQ(step(pc, w), 0) << c.what;
            pc += 4;
        }
        EXPECT_EQ(cycles_now() - before, c.cycles) << c.what;
    }
}

// The register-use table of the load-interlock step, written out from the instruction set:
// bit 0 rs, 1 rt, 2 rd, 3 ra.
uint32_t reference_mask(uint32_t w) {
    uint32_t op = w >> 26, fn = w & 0x3F, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
    uint32_t use = 0;
    if (op == 0) {
        if (fn <= 3 && fn != 1) use = 6;
        else if (fn == 4 || fn == 6 || fn == 7 || (fn >= 0x20 && fn <= 0x27) || fn == 0x2A || fn == 0x2B) use = 7;
        else if (fn == 8 || fn == 9) use = 5;
        else if (fn == 0x10 || fn == 0x12) use = 4;
        else if (fn == 0x11 || fn == 0x13) use = 1;
        else if (fn >= 0x18 && fn <= 0x1B) use = 3;
    } else if (op == 0x0F) {
        use = 2;
    } else if ((op >= 0x08 && op <= 0x0E) || op == 0x28 || op == 0x29 || op == 0x2A || op == 0x2B || op == 0x2E) {
        use = 3;
    }
    uint32_t mask = 0;
    if (use & 1) mask |= 1u << rs;
    if (use & 2) mask |= 1u << rt;
    if (use & 4) mask |= 1u << rd;
    return mask;
}

// The interpreter's interlock step leaves the scoreboard and the clock exactly as the step of
// translated code does for the same instruction and state.
TEST(Interpreter, InterlockStepMatchesTranslatedCode) {
    const uint32_t words[] = {
        0x00094080,   // sll t0, t1, 2
        0x01294004,   // sllv t0, t1, t1
        0x012A4021,   // addu t0, t1, t2
        0x012A482A,   // slt t1, t1, t2
        0x0000F810,   // mfhi ra (reads no general register)
        0x01200011,   // mthi t1
        0x25280004,   // addiu t0, t1, 4
        0x3C08ABCD,   // lui t0, 0xABCD
        0x35080001,   // ori t0, t0, 1
        0xAD090010,   // sw t1, 16(t0)
        0xA1090011,   // sb t1, 17(t0)
        0x0000000F,   // SPECIAL 0x0F: no registers
        0x00000000,   // nop
    };
    std::mt19937 rng(1234);
    setenv("PSX_ICACHE", "0", 1);
    for (uint32_t word : words) {
        for (int trial = 0; trial < 50; ++trial) {
            interp_test_power_on();
            icache_reset();
            CpuContext start = g_cpu;
            for (uint8_t& c : start.load_delay) c = uint8_t(rng() % 6);
            start.load_delay_cursor = uint8_t(rng() % 32);
            start.pending_load_reg = uint8_t(rng() % 33);
            start.pending_load_latency = rng() % 8;
            start.gpr[8] = 0x80020000;   // t0: a RAM address for the stores

            g_cpu = start;
            uint64_t before = cycles_now();
            uint32_t next;
            ASSERT_EQ(mips_interp_step(&g_cpu, 0x80010000, word, &next), 0);
            uint64_t interp_cycles = cycles_now() - before;
            CpuContext interp = g_cpu;

            g_cpu = start;
            before = cycles_now();
            load_delay_tick(&g_cpu, reference_mask(word));
            uint64_t ref_cycles = cycles_now() - before;

            EXPECT_EQ(interp_cycles, ref_cycles) << std::hex << word;
            for (int i = 0; i < 32; ++i)   // slot 32 is never read through the cursor
                ASSERT_EQ(interp.load_delay[i], g_cpu.load_delay[i]) << std::hex << word << " slot " << std::dec << i;
            EXPECT_EQ(interp.load_delay_cursor, g_cpu.load_delay_cursor) << std::hex << word;
            EXPECT_EQ(interp.last_load_reg, g_cpu.last_load_reg) << std::hex << word;
            EXPECT_EQ(interp.pending_load_reg, g_cpu.pending_load_reg) << std::hex << word;
        }
    }
    unsetenv("PSX_ICACHE");
    icache_reset();
}

TEST(Interpreter, ReadsAndWritesTheSameRegisterWithTheOldValue) {
    interp_test_power_on();
    g_cpu.gpr[SP] = 0x801FFF00;
    step(0x80010000, 0x27BDFFE8);   // addiu sp, sp, -24
    EXPECT_EQ(g_cpu.gpr[SP], 0x801FFEE8u);
    g_cpu.gpr[8] = 0x7FFFFFFF;
    g_cpu.gpr[9] = 1;
    step(0x80010004, 0x01094020);   // add t0, t0, t1: no trap
    EXPECT_EQ(g_cpu.gpr[8], 0x80000000u);
}

TEST(Interpreter, LoadDelaySlotCanBeSavedAndRestored) {
    interp_test_power_on();
    put_word(0x2000, 0xABCD);
    g_cpu.gpr[4] = 0x80002000;
    g_cpu.gpr[8] = 1;
    step(0x80001000, 0x8C880000);   // lw t0, 0(a0) in kernel RAM
    EXPECT_EQ(g_cpu.gpr[8], 1u);
    EXPECT_TRUE(load_delay_is_pending());
    InterpLoadDelaySlot saved{};
    load_delay_save(&saved);
    load_delay_clear();
    EXPECT_FALSE(load_delay_is_pending());
    load_delay_restore(&saved);
    load_delay_commit(&g_cpu);
    EXPECT_EQ(g_cpu.gpr[8], 0xABCDu);
    load_delay_save(nullptr);       // null: nothing happens
    load_delay_restore(nullptr);
}

TEST(Interpreter, ExecutedMapsMarkWordsAndPages) {
    interp_test_power_on();
    step(0x80012344, NOP);
    EXPECT_EQ(executed_word_bitmap[0x12344 >> 7], 1u << ((0x12344 >> 2) & 31));
    EXPECT_EQ(executed_page_bitmap[0], 1u << 0x12);
    step(0xBFC00000, NOP);   // ROM is not in the maps
    int pages = 0;
    for (uint32_t w : executed_page_bitmap) pages += __builtin_popcount(w);
    EXPECT_EQ(pages, 1);
}

}  // namespace
