// The block runner against the interpreter's step path (the reference): the guest fixture
// programs and long random programs (ALU, shifts, loads and stores to RAM and scratchpad,
// branches and jumps with delay slots, MULT/DIV and HI/LO, GTE moves and commands, SYSCALL,
// timer interrupts) must leave the same registers, COP0, RAM, scratchpad and cycle count at
// every interrupt and at the end.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "exc_testlib.h"
#include "interp_testlib.h"
#include "translated_fixture.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/bus.h"
#include "runtime/core/callout.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/overclock.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/overlay/bios_backend.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/interp_blocks_internal.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/devices/timers.h"

namespace {

constexpr uint32_t SR = 12;

// Everything compared between the two paths.
struct MachineState {
    uint32_t gpr[32];
    uint32_t pc, hi, lo;
    uint32_t cop0[32];
    uint32_t gte_data[32], gte_ctrl[32];
    uint64_t cycles;
    uint64_t ram_hash, scratch_hash;
    uint8_t load_delay[33];   // the load scoreboard: later charges depend on it
    uint8_t cursor, last_load, pending_load;
    uint32_t latency;
};

uint64_t fnv(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

MachineState capture(uint32_t ram_lo, uint32_t ram_hi) {
    MachineState s{};
    std::memcpy(s.gpr, g_cpu.gpr, sizeof s.gpr);
    s.pc = g_cpu.pc;
    s.hi = g_cpu.hi;
    s.lo = g_cpu.lo;
    std::memcpy(s.cop0, g_cpu.cop0, sizeof s.cop0);
    std::memcpy(s.gte_data, g_cpu.gte_data, sizeof s.gte_data);
    std::memcpy(s.gte_ctrl, g_cpu.gte_ctrl, sizeof s.gte_ctrl);
    s.cycles = scheduler_now();
    s.ram_hash = fnv(guest_ram + ram_lo, ram_hi - ram_lo);
    s.scratch_hash = fnv(guest_scratchpad, SCRATCHPAD_SIZE);
    std::memcpy(s.load_delay, g_cpu.load_delay, sizeof s.load_delay);
    s.cursor = g_cpu.load_delay_cursor;
    s.last_load = g_cpu.last_load_reg;
    s.pending_load = g_cpu.pending_load_reg;
    s.latency = g_cpu.pending_load_latency;
    return s;
}

void expect_same(const MachineState& a, const MachineState& b, const std::string& where) {
    SCOPED_TRACE(where);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(a.gpr[i], b.gpr[i]) << "r" << i;
    ASSERT_EQ(a.pc, b.pc);
    ASSERT_EQ(a.hi, b.hi);
    ASSERT_EQ(a.lo, b.lo);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(a.cop0[i], b.cop0[i]) << "cop0 " << i;
    for (int i = 0; i < 32; ++i) ASSERT_EQ(a.gte_data[i], b.gte_data[i]) << "gte data " << i;
    for (int i = 0; i < 32; ++i) ASSERT_EQ(a.gte_ctrl[i], b.gte_ctrl[i]) << "gte control " << i;
    ASSERT_EQ(a.cycles, b.cycles) << "psx_cycle_count";
    ASSERT_EQ(a.ram_hash, b.ram_hash) << "RAM";
    ASSERT_EQ(a.scratch_hash, b.scratch_hash) << "scratchpad";
    for (int i = 0; i < 33; ++i) ASSERT_EQ(a.load_delay[i], b.load_delay[i]) << "load scoreboard slot " << i;
    ASSERT_EQ(a.cursor, b.cursor) << "load scoreboard cursor";
    ASSERT_EQ(a.last_load, b.last_load) << "last retired load";
    ASSERT_EQ(a.pending_load, b.pending_load) << "load in flight";
    ASSERT_EQ(a.latency, b.latency) << "load latency";
}

struct PathGuard {
    ~PathGuard() { interp_reference_from_env(); }
};

// The builder decodes with its own tables; every opcode, function and REGIMM form, with random
// register fields and immediates, and the all-zero word decode as the interpreter's decode does.
TEST(InterpBlocks, BuilderDecodeMatchesTheInterpreterDecode) {
    std::mt19937 rng(11);
    uint32_t bad = 0;
    auto check = [&](uint32_t w) {
        for (bool kernel : {false, true}) {
            if (!interp_block_decode_agrees(w, kernel) && ++bad <= 8)
                ADD_FAILURE() << "word " << std::hex << w << (kernel ? " in kernel code" : "");
        }
    };
    for (uint32_t i = 0; i < 64 * 2048; ++i) {
        const uint32_t fields = rng() & 0x03FFFFFF;
        check((i & 63) << 26 | fields);                          // every primary opcode
        check((fields & ~0x3Fu) | (i & 63));                     // SPECIAL, every function
        check(0x04000000u | (fields & 0xFFE0FFFF) | (i & 31) << 16);   // REGIMM, every rt
    }
    for (uint32_t w : {0x00000000u, 0x8C000000u, 0x8C200000u, 0x03E00008u, 0x0C000000u, 0x42000010u})
        check(w);   // NOP, word loads into r0, JR RA, JAL, RFE
    EXPECT_EQ(bad, 0u);
}

// Runs of plain words are decoded four at a time: the records, masks and line marks match the
// same block decoded one word at a time, in every code region, from every alignment in a cache
// line, with words the builder must take one at a time (branches, COP0 and COP2, SYSCALL, and in
// kernel code the delayed loads) anywhere in the run, and runs ended by the page.
TEST(InterpBlocks, BuilderFourAtATimeMatchesOneAtATime) {
    interp_test_power_on();
    struct Region { uint32_t base; const char* what; };
    const Region regions[] = {
        {0x80100000, "cached RAM"}, {0xA0100000, "uncached RAM"}, {0x80008000, "kernel RAM"}, {0x00140000, "user segment"},
        {0x9FC10000, "cached ROM"},
    };
    // Primary opcodes and SPECIAL functions the builder decodes from its table alone.
    const uint32_t plain_ops[] = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x20, 0x21, 0x22,
                                  0x23, 0x24, 0x25, 0x26, 0x28, 0x29, 0x2A, 0x2B, 0x2E};
    const uint32_t plain_fns[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x10, 0x11, 0x12, 0x13, 0x18, 0x19,
                                  0x1A, 0x1B, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
    std::mt19937 rng(23);
    uint32_t bad = 0;
    for (const Region& region : regions) {
        for (uint32_t trial = 0; trial < 48; ++trial) {
            // One in `spacing` words is any word at all; the rest plain, r0 destinations included.
            const uint32_t spacing = trial % 3 == 0 ? 4096 : 3 + rng() % 40;
            for (uint32_t i = 0; i < 1024; ++i) {
                uint32_t w = rng();
                if (rng() % spacing != 0) {
                    w &= rng() % 4 == 0 ? 0x03E0FFFFu : 0x03FFFFFFu;   // often rd = r0 or rt = r0
                    if (rng() % 3 == 0) w = (w & ~0xFC00003Fu) | plain_fns[rng() % std::size(plain_fns)];
                    else w = (w & 0x03FFFFFFu) | plain_ops[rng() % std::size(plain_ops)] << 26;
                }
                if (rng() % 64 == 0) w = 0;
                put_word((region.base & 0x1FFFFFFF) + 4 * i, w);
            }
            for (uint32_t start = 0; start < 16; ++start) {
                const uint32_t pc = region.base + 4 * (start + (trial & 1) * (1000 + rng() % 24));
                if (!interp_block_build_agrees(pc) && ++bad <= 8)
                    ADD_FAILURE() << region.what << ", trial " << trial << ", pc " << std::hex << pc;
            }
        }
    }
    EXPECT_EQ(bad, 0u);
}

// The same plain words in code of another region decode to other records (a word load in kernel
// RAM and ROM is delayed, the other loads there are steps; uncached code holds no lines): short
// bodies repeated through a page, built in one region after another and back, from every
// alignment in a cache line, match the same blocks decoded one word at a time.
TEST(InterpBlocks, BuilderRepeatedWordsMatchOneAtATimeInEveryRegion) {
    interp_test_power_on();
    struct Region { uint32_t base; const char* what; };
    const Region regions[] = {
        {0x80100000, "cached RAM"}, {0x80008000, "kernel RAM"}, {0xA0100000, "uncached RAM"}, {0x9FC10000, "cached ROM"},
        {0x00008000, "kernel RAM, user segment"}, {0x80100000, "cached RAM"}, {0x9FC10000, "cached ROM"},
    };
    struct Body { std::vector<uint32_t> words; const char* what; };
    const Body bodies[] = {
        {{0x01094021, 0x012A4826, 0x000850C0, 0x256B0007, 0x8E0C0000, 0x000C6882, 0xAE0D0004, 0x01A87025},
         "ALU, word load and store"},
        {{0x8E0C0000, 0x860D0002, 0x920E0001, 0x01AE7821}, "word, halfword and byte loads"},
        {{0x3C088001, 0x35080010, 0x00000000, 0x01094021, 0x8D090000, 0xAD090004}, "LUI, ORI, NOP, RAM word load"},
        {{0x01090021, 0x8D000000, 0x00095080, 0x01295021, 0xA50A0002}, "writes to r0, word load into r0"},
        {{0x00000000}, "all-zero words"},
    };
    uint32_t bad = 0;
    for (const Body& body : bodies) {
        for (const Region& region : regions) {
            for (uint32_t i = 0; i < 1024; ++i)
                put_word((region.base & 0x1FFFFFFF) + 4 * i, body.words[i % body.words.size()]);
            for (uint32_t start = 0; start < 8; ++start) {
                const uint32_t pc = region.base + 4 * start;
                if (!interp_block_build_agrees(pc) && ++bad <= 8)
                    ADD_FAILURE() << body.what << ", " << region.what << ", pc " << std::hex << pc;
            }
        }
    }
    EXPECT_EQ(bad, 0u);
}

// A block built over code run before has its words found marked in the executed-code map at
// once: blocks of many lengths and starts, in a map with every word marked and with one word
// left out (the block's first, last, the words around map word boundaries, the words just
// outside), give the runner's own answer.
TEST(InterpBlocks, BuilderFindsTheExecutedMapAsTheRunnerDoes) {
    interp_test_power_on();
    constexpr uint32_t PAGE = 0x80100000, PHYS = PAGE & 0x1FFFFFFF;
    const uint32_t starts[] = {0, 1, 5, 31, 32, 33, 100, 990, 1023};
    const uint32_t lengths[] = {1, 2, 3, 20, 31, 32, 33, 64, 65, 97, 200, 1024};
    uint32_t bad = 0;
    for (uint32_t start : starts) {
        for (uint32_t length : lengths) {
            // Plain words, then a jump and its delay slot close the block after length words.
            for (uint32_t i = 0; i < 1024; ++i) put_word(PHYS + 4 * i, 0x01094021);   // addu t0, t0, t1
            const uint32_t jump = start + length - 2;
            if (length >= 2 && jump < 1023) {
                put_word(PHYS + 4 * jump, 0x08000000);   // j 0
                put_word(PHYS + 4 * (jump + 1), 0x00000000);
            }
            const uint32_t first = start, last = length >= 2 && jump < 1023 ? jump + 1 : 1023;
            const uint32_t left_out[] = {~0u, first, first + 1, last, last - 1, first - 1, last + 1,
                                         (first | 31) & 1023, ((first | 31) + 1) & 1023, (last & ~31u) - 1, last & ~31u};
            for (uint32_t out : left_out) {
                for (uint32_t w = 0; w < 1024 / 32; ++w) executed_word_bitmap[(PHYS >> 7) + w] = ~0u;
                if (out < 1024) executed_word_bitmap[(PHYS >> 7) + out / 32] &= ~(1u << (out % 32));
                executed_map_generation_bump();
                if (!interp_block_marks_agree(PAGE + 4 * start) && ++bad <= 8)
                    ADD_FAILURE() << "start " << start << ", length " << length << ", word " << out << " not marked";
            }
        }
    }
    EXPECT_EQ(bad, 0u);
}

// ---- Fixture programs ----

struct Fixture {
    const char* file;
    uint32_t load_phys;
    uint32_t entry;
};

MachineState run_fixture(const Fixture& f, bool reference) {
    interp_test_power_on();
    interp_reference_set(reference);
    load_guest(f.file, f.load_phys);
    // Twice: the second run is the one that finds its blocks warm.
    for (int pass = 0; pass < 2; ++pass) {
        g_cpu.gpr[4] = 3;   // the benchmark loop's pass count
        run_guest(f.entry);
        EXPECT_FALSE(interp_bail) << (bail_reason ? bail_reason : "");
    }
    flush_deferred_cycles();
    MachineState s = capture(0, GUEST_RAM_2MB);
    s.cycles = psx_cycle_count;
    return s;
}

TEST(InterpBlocks, FixtureProgramsMatchTheReferencePath) {
    PathGuard guard;
    const Fixture fixtures[] = {
        {"interp_alu.bin", 0x10000, 0x80010000},     {"interp_alu_rom.rom", 0x1FC00000, 0xBFC00000},
        {"interp_mem.bin", 0x10000, 0x80010000},     {"interp_mem_rom.rom", 0x1FC00000, 0xBFC00000},
        {"interp_branch.bin", 0x10000, 0x80010000},  {"interp_branch_rom.rom", 0x1FC00000, 0xBFC00000},
        {"interp_kernel.bin", 0x1000, 0x80001000},   {"interp_bench.bin", 0x10000, 0x80010000},
    };
    for (const Fixture& f : fixtures) {
        ASSERT_FALSE(guest_file(f.file).empty()) << f.file << " missing";
        const MachineState ref = run_fixture(f, true);
        const MachineState blk = run_fixture(f, false);
        expect_same(ref, blk, f.file);
    }
}

// Calls inside blocks (JAL to known targets, JALR through a table, returns with plain, load
// and store delay slots) over a decoder's stream and table, in RAM and in ROM (where the word
// loads are delayed): registers, RAM and the clock as the reference path leaves them.
TEST(InterpBlocks, CallHeavyProgramsMatchTheReferencePath) {
    PathGuard guard;
    const Fixture fixtures[] = {
        {"cpu_heavy_bench.bin", 0x10000, 0x80010000},
        {"cpu_heavy_bench_rom.rom", 0x1FC00000, 0xBFC00000},
    };
    for (const Fixture& f : fixtures) {
        ASSERT_FALSE(guest_file(f.file).empty()) << f.file << " missing";
        MachineState s[2];
        for (bool reference : {true, false}) {
            interp_test_power_on();
            interp_reference_set(reference);
            load_guest(f.file, f.load_phys);
            uint32_t x = 0x2545F491u;
            for (uint32_t i = 0; i < 1028; ++i) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                guest_ram[0x30000 + i] = uint8_t(x);
            }
            for (uint32_t i = 0; i < 256; ++i)
                mem_write_le32(guest_ram + 0x34000 + 4 * i, ((1 + (i * 7) % 8) << 16) | (i ^ 0x5A));
            for (int pass = 0; pass < 2; ++pass) {
                g_cpu.gpr[4] = 2;
                run_guest(f.entry);
                EXPECT_FALSE(interp_bail) << f.file << ": " << (bail_reason ? bail_reason : "");
            }
            flush_deferred_cycles();
            s[reference] = capture(0, GUEST_RAM_2MB);
            s[reference].cycles = psx_cycle_count;
        }
        uint32_t counted = 0;
        for (uint32_t i = 0; i < 256; ++i) counted += mem_read_le32(guest_ram + 0x38000 + 4 * i);
        EXPECT_EQ(counted, 2u * 2u * 600u) << f.file << ": symbols the decoder counted (2 runs of 2 passes)";
        expect_same(s[1], s[0], f.file);
    }
}

uint32_t r_op(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}

// Runs body once on the reference path and once on the blocks, each from power-on.
template <typename Body>
void on_both_paths(Body body) {
    PathGuard guard;
    for (bool reference : {true, false}) {
        SCOPED_TRACE(reference ? "reference path" : "blocks");
        interp_test_power_on();
        interp_reference_set(reference);
        body();
    }
}

// Code that rewrites an instruction ahead of it in its own block runs the new instruction.
TEST(InterpBlocks, RewrittenCodeAheadRunsAsRewritten) {
    using namespace mips;
    on_both_paths([] {
        const std::vector<uint32_t> program = {
            lui(T0, 0x8001), lui(T1, 0x2402), ori(T1, T1, 7),   // t1 = addiu v0, zero, 7
            sw(T1, 0x1C, T0), NOP, NOP, NOP,
            addiu(V0, ZERO, 1),                                  // 0x8001001C: rewritten before it runs
            jr(ZERO), NOP,
        };
        for (int pass = 0; pass < 2; ++pass) {
            put_code(0x80010000, program);
            g_cpu.gpr[V0] = 0;
            run_guest(0x80010000);
            EXPECT_EQ(g_cpu.gpr[V0], 7u) << "pass " << pass;
        }
    });
}

// A device that rewrites code while the CPU runs: at its first tick from cycle `when` on, the
// word at `at` becomes a NOP, written as a DMA writes RAM (its notice given).
struct CodeRewritingDevice {
    static inline uint64_t when = 0;
    static inline uint32_t at = 0;
    static inline bool done = false;
    static uint32_t next_tick() { return 64; }
    static void tick(uint32_t) {
        if (done || psx_cycle_count < when) return;
        done = true;
        mem_write_le32(guest_ram + at, 0);
        ram_write_notify(at, 4);
    }
};

// Puts Device (when, done and the tick pair of a test device) on the DMA's tick, due from `delay`
// cycles from now.
template <typename Device>
void device_arm(uint64_t delay) {
    Device::when = scheduler_now() + delay;
    Device::done = false;
    scheduler_device_ops.dma_next_tick = Device::next_tick;
    scheduler_device_ops.dma_tick = Device::tick;
    scheduler_set_deadline();
}

// Runs program at 0x80010000 once to warm its blocks (decoded, in the executed-code map, their
// exits linked), then again from a fresh copy while the device turns the word at RAM offset `at`
// into a NOP about 3000 cycles in.
void run_warm_then_rewritten(const std::vector<uint32_t>& program, uint32_t at) {
    put_code(0x80010000, program);
    run_guest(0x80010000);
    put_code(0x80010000, program);
    CodeRewritingDevice::at = at;
    device_arm<CodeRewritingDevice>(3000);
    run_guest(0x80010000);
    scheduler_device_ops_default();
    EXPECT_TRUE(CodeRewritingDevice::done);
}

// A loop whose block branches back to its own start re-enters it without the look-up. A device
// rewrites the loop's first instruction while it runs (during a catch-up the cycle charges make
// inside the block); the passes after it run the new word on the blocks as on the reference path.
TEST(InterpBlocks, LoopWhoseOwnBlockIsRewrittenWhileItRunsRunsTheNewCode) {
    using namespace mips;
    const uint32_t bne_t2_back = 5u << 26 | T2 << 21 | uint32_t(-3 & 0xFFFF);   // to the loop's start
    uint32_t v0[2] = {};
    int path = 0;
    on_both_paths([&] {
        const std::vector<uint32_t> program = {
            addiu(T2, ZERO, 2000), addiu(V0, ZERO, 0),
            addiu(V0, V0, 1),                  // 0x80010008: becomes a NOP while the loop runs
            addiu(T2, T2, -1), bne_t2_back, NOP,
            jr(ZERO), NOP,
        };
        run_warm_then_rewritten(program, 0x10008);
        v0[path++] = g_cpu.gpr[V0];
    });
    EXPECT_GT(v0[0], 0u);
    EXPECT_LT(v0[0], 2000u) << "reference path: the rewrite came too late";
    EXPECT_EQ(v0[1], v0[0]) << "the blocks ran the loop's old word";
}

// A loop of two blocks, each ending in a branch to the other, goes from one to the other through
// the block each exit remembers. A device rewrites the first word of the block the first exit
// goes to while the loop runs; the passes after it run the new word on the blocks as on the
// reference path, and so does a later run after the word is put back by a host write.
TEST(InterpBlocks, LinkedBlockRewrittenWhileTheLoopRunsRunsTheNewCode) {
    using namespace mips;
    const uint32_t beq_ahead = 4u << 26 | uint32_t(2);                          // to the second block
    const uint32_t bne_t2_back = 5u << 26 | T2 << 21 | uint32_t(-6 & 0xFFFF);   // to the first
    uint32_t v0[2][2] = {};
    int path = 0;
    on_both_paths([&] {
        const std::vector<uint32_t> program = {
            addiu(T2, ZERO, 2000), addiu(V0, ZERO, 0),
            addiu(T2, T2, -1), beq_ahead, NOP,   // 0x80010008: the first block of the loop
            NOP,
            addiu(V0, V0, 1), bne_t2_back, NOP,  // 0x80010018: becomes a NOP while the loop runs
            jr(ZERO), NOP,
        };
        run_warm_then_rewritten(program, 0x10018);
        v0[path][0] = g_cpu.gpr[V0];
        host_write32(0x80010018, addiu(V0, V0, 3));
        run_guest(0x80010000);
        v0[path][1] = g_cpu.gpr[V0];
        ++path;
    });
    EXPECT_GT(v0[0][0], 0u);
    EXPECT_LT(v0[0][0], 2000u) << "reference path: the rewrite came too late";
    EXPECT_EQ(v0[1][0], v0[0][0]) << "the blocks ran the linked block's old word";
    EXPECT_EQ(v0[0][1], 6000u);
    EXPECT_EQ(v0[1][1], v0[0][1]) << "the blocks ran the linked block's old word after a host write";
}

// A loop block re-entered through its self link skips the instruction-cache tag checks after a
// pass that left all its words in the cache. Rows: loops whose blocks share their cache lines
// with code in the next page, which runs between two stretches of the loop and evicts them; with
// a store in the loop, whose block always checks; with a step (MULT) in the loop.
TEST(InterpBlocks, SelfLoopsWhoseLinesOtherCodeEvictsMatchTheReferencePath) {
    using namespace mips;
    auto bne = [](uint32_t rs, uint32_t from, uint32_t to) {
        return 5u << 26 | rs << 21 | (((to - from - 4) >> 2) & 0xFFFF);
    };
    struct Case {
        const char* what;
        uint32_t extra;   // one more instruction in the loop body
    };
    const Case cases[] = {
        {"register-only body", addiu(V1, V1, 3)},
        {"store in the body", sw(V0, 0x100, S0)},
        {"step in the body", r_op(V0, V1, 0, 0, 0x18)},   // mult v0, v1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MachineState end[2];
        int path = 0;
        on_both_paths([&] {
            const uint32_t a = 0x80010000, b = 0x80011000;   // one cache size apart
            const std::vector<uint32_t> loop = {
                lui(S0, 0x8003), addiu(T0, ZERO, 40),
                addiu(T1, ZERO, 30),                         // a + 8: each stretch of the loop
                addiu(V0, V0, 1), c.extra, addiu(T1, T1, -1),
                bne(T1, a + 0x18, a + 0x0C), NOP,            // a + 0x0C: the loop's block
                j(b + 0x0C), NOP,
            };
            const std::vector<uint32_t> other = {
                addiu(A0, A0, 1), addiu(A1, A1, 2), addiu(T0, T0, -1),   // b + 0x0C: the loop's lines
                bne(T0, b + 0x18, a + 8), NOP,
                jr(ZERO), NOP,
            };
            put_code(a, loop);
            put_code(b + 0x0C, other);
            for (int pass = 0; pass < 2; ++pass) run_guest(a);
            flush_deferred_cycles();
            end[path] = capture(0, GUEST_RAM_2MB);
            end[path].cycles = psx_cycle_count;
            ++path;
        });
        expect_same(end[0], end[1], c.what);
    }
}

// Warm blocks compare their code words again only after a write that can change code; every
// kind of such write is seen: a host write through the bus, a DMA or mod write (its notice), a
// snapshot load.
TEST(InterpBlocks, CodeChangedOutsideTheCpuRunsAsChanged) {
    using namespace mips;
    on_both_paths([] {
        const uint32_t at = 0x80010000;
        put_code(at, {addiu(V0, ZERO, 1), jr(ZERO), NOP});
        for (int warm = 0; warm < 3; ++warm) run_guest(at);
        ASSERT_EQ(g_cpu.gpr[V0], 1u);
        const struct {
            const char* how;
            void (*write)(uint32_t word);
        } writes[] = {
            {"host write", [](uint32_t w) { host_write32(0x80010000, w); }},
            {"DMA or mod write",
             [](uint32_t w) {
                 mem_write_le32(guest_ram + 0x10000, w);
                 ram_write_notify(0x10000, 4);
             }},
            {"snapshot load",
             [](uint32_t w) {
                 mem_write_le32(guest_ram + 0x10000, w);
                 guest_memory_after_state_load();
             }},
        };
        uint32_t value = 2;
        for (const auto& w : writes) {
            w.write(addiu(V0, ZERO, value));
            run_guest(at);
            EXPECT_EQ(g_cpu.gpr[V0], value) << w.how;
            ++value;
        }
    });
}

// A word load in kernel RAM keeps its register's old value for one more instruction, and a
// write to that register by the next instruction wins over it, also from warm blocks.
TEST(InterpBlocks, KernelWordLoadsStayDelayedOnWarmBlocks) {
    using namespace mips;
    on_both_paths([] {
        put_word(0x2100, 0x11111111);
        put_code(0x80002000, {
            lui(S0, 0x8000), ori(S0, S0, 0x2100), addiu(T0, ZERO, 7),
            lw(T0, 0, S0), r_op(T0, ZERO, T1, 0, 0x21), r_op(T0, ZERO, T2, 0, 0x21),   // addu t1/t2, t0, zero
            lw(V0, 0, S0), addiu(V0, ZERO, 5), r_op(V0, ZERO, V1, 0, 0x21),           // addu v1, v0, zero
            jr(ZERO), NOP,
        });
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(testing::Message() << "pass " << pass);
            run_guest(0x80002000);
            EXPECT_EQ(g_cpu.gpr[T1], 7u) << "the load was not delayed";
            EXPECT_EQ(g_cpu.gpr[T2], 0x11111111u);
            EXPECT_EQ(g_cpu.gpr[V0], 5u) << "the next instruction's write did not win";
            EXPECT_EQ(g_cpu.gpr[3], 5u);
            EXPECT_FALSE(load_delay_is_pending());
        }
    });
}

// The block runner's plain RAM stores still tell the text guard, the native overlay pages and
// the executed-code map about stores to their pages, and count every store. The second run is
// the one that runs from warm blocks.
TEST(InterpBlocks, StoresReachEveryNotificationTheirPageNeeds) {
    using namespace mips;
    on_both_paths([] {
        const uint32_t text = 0x00200000 - 0x1000, native = 0x00180000, helper = 0x00011000;
        put_code(0x80000000 + helper, {jr(RA), NOP});
        put_code(0x80010000, {
            0x0C000000u | ((0x80000000 + helper) >> 2 & 0x3FFFFFF), NOP,   // jal helper
            addiu(V0, ZERO, 7),
            lui(T2, 0x801F), ori(T2, T2, 0xF000), sw(V0, 0, T2),            // the text-guard page
            lui(T2, 0x8018), sw(V0, 0, T2),                                  // the native page
            lui(T2, 0x8001), sw(V0, 0x1100, T2),                             // the helper's page
            lui(T2, 0x8010), sw(V0, 0, T2),                                  // a plain data page
            jr(ZERO), NOP,
        });
        std::vector<uint8_t> image(0x1000, 0);
        native_pages_mark(native, 0x1000);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(testing::Message() << "pass " << pass);
            text_guard_set_image(text, image.data(), uint32_t(image.size()));
            const uint64_t native_gen = page_generation_sum(native, 4);
            const uint64_t stores = guest_store_count;
            mem_write_le32(guest_ram + 0x100000, 0);
            run_guest(0x80010000);
            EXPECT_FALSE(interp_bail) << (bail_reason ? bail_reason : "");
            EXPECT_EQ(guest_store_count - stores, 4u);
            EXPECT_EQ(ram_word(0x80100000), 7u);
            EXPECT_NE(text_modified_bitmap_word(text >> 17) & (1u << ((text >> 12) & 31)), 0u) << "text guard";
            EXPECT_NE(page_generation_sum(native, 4), native_gen) << "native page";
            EXPECT_EQ(executed_word_bitmap[helper >> 7] & 1u, 0u) << "executed map";
        }
    });
}

// A context whose own write of one width is not the bus's: the block runner's stores of every
// width go through the context's writes as the reference path's do (here the replaced write
// stores the value's complement, so a store done in line instead would leave the value itself).
void complement_write32(uint32_t a, uint32_t v) { bus_write32(a, ~v); }
void complement_write16(uint32_t a, uint16_t v) { bus_write16(a, uint16_t(~v)); }
void complement_write8(uint32_t a, uint8_t v) { bus_write8(a, uint8_t(~v)); }

TEST(InterpBlocks, StoresThroughTheContextsOwnWritesMatchTheReferencePath) {
    using namespace mips;
    auto store = [](uint32_t op, uint32_t rt, int32_t off, uint32_t base) {
        return op << 26 | base << 21 | rt << 16 | (uint32_t(off) & 0xFFFF);
    };
    const uint32_t bne_t2_back = 5u << 26 | T2 << 21 | uint32_t(-6 & 0xFFFF);   // to the loop's start
    const std::vector<uint32_t> program = {
        lui(T0, 0x8002), lui(T1, 0x1234), ori(T1, T1, 0x5678), addiu(T2, ZERO, 40),
        sw(T1, 0, T0),                  // 0x80010010: the loop, a word, a halfword and a byte a pass
        store(0x29, T1, 4, T0),
        store(0x28, T1, 8, T0),
        addiu(T1, T1, 0x111),
        addiu(T2, T2, -1),
        bne_t2_back, addiu(T0, T0, 12),
        jr(ZERO), NOP,
    };
    static const struct {
        const char* name;
        int width;   // the width whose write is replaced
    } cases[] = {{"word", 4}, {"halfword", 2}, {"byte", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        on_both_paths([&] {
            if (c.width == 4) g_cpu.write32 = complement_write32;
            if (c.width == 2) g_cpu.write16 = complement_write16;
            if (c.width == 1) g_cpu.write8 = complement_write8;
            for (int pass = 0; pass < 3; ++pass) {
                SCOPED_TRACE(testing::Message() << "pass " << pass);
                put_code(0x80010000, program);
                std::memset(guest_ram + 0x20000, 0, 40 * 12);
                run_guest(0x80010000);
                EXPECT_FALSE(interp_bail) << (bail_reason ? bail_reason : "");
                uint32_t v = 0x12345678;
                for (uint32_t i = 0; i < 40; ++i, v += 0x111) {
                    const uint32_t at = 0x20000 + 12 * i;
                    EXPECT_EQ(mem_read_le32(guest_ram + at), c.width == 4 ? ~v : v) << "word " << i;
                    EXPECT_EQ(mem_read_le16(guest_ram + at + 4), uint16_t(c.width == 2 ? ~v : v)) << "halfword " << i;
                    EXPECT_EQ(guest_ram[at + 8], uint8_t(c.width == 1 ? ~v : v)) << "byte " << i;
                }
            }
            g_cpu.write32 = bus_write32;
            g_cpu.write16 = bus_write16;
            g_cpu.write8 = bus_write8;
        });
    }
}

// ---- Random programs ----

constexpr uint32_t CODE = 0x80010000;
constexpr uint32_t HANDLER = 0x80000100;
constexpr uint32_t IRQ_COUNT = 0x800003F0;
constexpr uint32_t DATA = 0x80100000;       // loads and stores: 32 KiB here and the scratchpad
constexpr uint32_t SCRATCH = 0x1F800000;
// Register roles: 1..20 and 25 are random operands; s5 scratchpad base, s6 RAM base, s7 inner
// loop counter, t8 outer loop counter, fp the subroutine address, k0/k1 the handler's.
constexpr uint32_t S5 = 21, S6 = 22, S7 = 23, T8 = 24, FP = 30, RA = 31;
// With interrupt-mask writes: gp the I/O base, sp the timer's I_MASK bit.
constexpr uint32_t GP = 28, SP = 29;

uint32_t i_op(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }

struct Gen {
    std::mt19937 rng;
    std::vector<uint32_t> code;
    bool mask_writes = false;   // some segments mask the timer's line for a few instructions

    uint32_t pick(uint32_t n) { return uint32_t(rng() % n); }
    uint32_t reg() {
        uint32_t r = 1 + pick(21);
        return r == 21 ? 25 : r;
    }
    uint32_t pc() const { return CODE + 4 * uint32_t(code.size()); }
    void emit(uint32_t w) { code.push_back(w); }

    // A register-only instruction (no fault, no memory, no control transfer).
    uint32_t alu() {
        static const uint32_t fns[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B, 0x04, 0x06, 0x07};
        switch (pick(4)) {
        case 0: return r_op(reg(), reg(), reg(), 0, fns[pick(13)]);
        case 1: return r_op(0, reg(), reg(), pick(32), pick(3) == 0 ? 0 : pick(2) ? 2 : 3);
        case 2: {
            static const uint32_t ops[] = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
            return i_op(ops[pick(8)], reg(), reg(), rng());
        }
        default: return pick(8) == 0 ? 0 : r_op(reg(), reg(), reg(), 0, 0x21);
        }
    }
    // A load or store to RAM or the scratchpad, aligned for its width.
    uint32_t mem() {
        static const uint32_t ops[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x28, 0x29, 0x2A, 0x2B, 0x2E};
        const uint32_t op = ops[pick(12)];
        const bool scratch = pick(3) == 0;
        uint32_t off = scratch ? pick(0x400) : pick(0x8000);
        if (op == 0x23 || op == 0x2B) off &= ~3u;
        else if (op == 0x21 || op == 0x25 || op == 0x29) off &= ~1u;
        return i_op(op, scratch ? S5 : S6, reg(), off);
    }
    uint32_t muldiv() {
        switch (pick(3)) {
        case 0: return r_op(reg(), reg(), 0, 0, 0x18 + pick(4));
        case 1: return r_op(0, 0, reg(), 0, pick(2) ? 0x10 : 0x12);
        default: return r_op(reg(), 0, 0, 0, pick(2) ? 0x11 : 0x13);
        }
    }
    uint32_t gte() {
        static const uint32_t cmds[] = {0x4A180001, 0x4A280030, 0x4A400006, 0x4B58002D, 0x4B68002E,
                                        0x4AE80413, 0x4A480012, 0x4A6C0019, 0x4A700028, 0x4B90003F};
        switch (pick(6)) {
        case 0: return 0x48800000u | reg() << 16 | pick(32) << 11;                 // MTC2
        case 1: return 0x48000000u | reg() << 16 | pick(32) << 11;                 // MFC2
        case 2: return 0x48C00000u | reg() << 16 | pick(32) << 11;                 // CTC2
        case 3: return 0x48400000u | reg() << 16 | pick(32) << 11;                 // CFC2
        case 4: return pick(2) ? i_op(0x32, S6, pick(32), pick(0x2000) * 4)       // LWC2
                               : i_op(0x3A, S6, pick(32), pick(0x2000) * 4);      // SWC2
        default: return cmds[pick(10)];
        }
    }
    // A RAM load into x.
    uint32_t ram_load(uint32_t x) {
        static const uint32_t loads[] = {0x20, 0x21, 0x23, 0x24, 0x25};
        const uint32_t op = loads[pick(5)];
        uint32_t off = pick(0x8000);
        if (op == 0x23) off &= ~3u;
        else if (op == 0x21 || op == 0x25) off &= ~1u;
        return i_op(op, S6, x, off);
    }
    // A RAM load (now and then into r0) and what runs on its credit: register-only instructions,
    // stores and now and then another load (of the same register or not), one of which (at a
    // random place, or none) reads or writes the loaded register.
    void load_run() {
        const uint32_t x = pick(8) == 0 ? 0 : reg();
        emit(ram_load(x));
        const uint32_t n = 1 + pick(8), touch = pick(n + 2);
        for (uint32_t i = 0; i < n; ++i) {
            if (i == touch) emit(pick(2) ? r_op(x, reg(), reg(), 0, 0x21) : r_op(reg(), reg(), x, 0, 0x26));
            else if (pick(5) == 0) emit(i_op(0x2B, S6, reg(), pick(0x2000) * 4));
            else if (pick(8) == 0) emit(ram_load(pick(2) ? x : reg()));
            else emit(alu());
        }
    }
    bool load_runs = false;   // some segments are load_run()
    // Two to four RAM loads back to back (every width, into the register the load before wrote,
    // into r0 or into another), then what runs on their credit, naming the loaded registers or
    // not: each load after the first meets the one before it in flight.
    void load_chain() {
        uint32_t last = reg();
        const uint32_t loads = 2 + pick(3);
        for (uint32_t i = 0; i < loads; ++i) {
            const uint32_t k = pick(4);
            const uint32_t x = k == 0 ? last : k == 1 ? 0 : reg();
            emit(ram_load(x));
            if (x != 0) last = x;
        }
        for (uint32_t i = pick(4); i > 0; --i)
            emit(pick(2) ? r_op(last, reg(), reg(), 0, 0x21) : alu());
    }
    bool load_chains = false;   // some segments are load_chain()
    // Delay slots of every kind: loads and stores to RAM and the scratchpad, reads of a timer's
    // counter and of unmapped I/O space, misaligned loads and stores (an address error in the
    // slot), loads into the branch's own register; calls and returns with them too.
    bool slot_edges = false;

    // A delay slot of the branch reading rs (0: none).
    uint32_t slot(uint32_t rs) {
        if (!slot_edges) return pick(3) == 0 ? mem() : alu();
        switch (pick(8)) {
        case 0: return alu();
        case 1: return rs != 0 ? ram_load(rs) : mem();
        case 2: return i_op(0x23, S5, reg(), 0x1120);                       // lw: timer 2's counter
        case 3: return i_op(pick(2) ? 0x21 : 0x23, S5, reg(), 0x800);       // lh / lw: unmapped
        case 4: return pick(2) ? i_op(0x23, S6, reg(), pick(0x2000) * 4 + 1 + pick(3))   // lw, misaligned
                               : i_op(0x29, S6, reg(), pick(0x4000) * 2 + 1);             // sh, misaligned
        default: return mem();
        }
    }
    // A delay slot that cannot fault (a call's return address must stay).
    uint32_t safe_slot() { return slot_edges && pick(2) ? mem() : alu(); }

    uint32_t plain() {
        uint32_t k = pick(20);
        if (k < 9) return alu();
        if (k < 15) return mem();
        if (k < 17) return muldiv();
        return gte();
    }

    // A branch or jump with its delay slot, skipping up to five plain instructions.
    void forward_transfer() {
        const uint32_t skip = 1 + pick(5);
        if (!slot_edges) {
            const uint32_t slot = pick(3) == 0 ? mem() : alu();
            switch (pick(6)) {
            case 0: emit(i_op(0x04 + pick(4), reg(), pick(2) ? reg() : 0, skip)); break;   // BEQ BNE BLEZ BGTZ
            case 1: {
                static const uint32_t rts[] = {0, 1, 16, 17};                            // BLTZ BGEZ (AL)
                emit(i_op(0x01, reg(), rts[pick(4)], skip));
                break;
            }
            case 2: emit(0x08000000u | (((pc() + 8 + 4 * skip) >> 2) & 0x3FFFFFF)); break;  // J
            default: emit(i_op(0x04 + pick(2), reg(), reg(), skip)); break;
            }
            emit(slot);
        } else {
            const uint32_t rs = reg();
            uint32_t rt = 0;
            switch (pick(4)) {
            case 0: emit(i_op(0x04 + pick(4), rs, pick(2) ? reg() : 0, skip)); break;   // BEQ BNE BLEZ BGTZ
            case 1: {
                static const uint32_t rts[] = {0, 1, 16, 17};                          // BLTZ BGEZ (AL)
                rt = rts[pick(4)];
                emit(i_op(0x01, rs, rt, skip));
                break;
            }
            case 2: emit(0x08000000u | (((pc() + 8 + 4 * skip) >> 2) & 0x3FFFFFF)); break;  // J
            default: emit(i_op(0x04 + pick(2), rs, reg(), skip)); break;
            }
            // A linking branch's slot could name the link as a base: it gets one that cannot.
            emit(rt >= 16 ? safe_slot() : slot(rs));
        }
        for (uint32_t i = 0; i < skip; ++i) emit(plain());
    }

    void inner_loop() {
        emit(i_op(0x09, 0, S7, 2 + pick(12)));   // addiu s7, zero, n
        const uint32_t top = uint32_t(code.size());
        const uint32_t body = 2 + pick(8);
        for (uint32_t i = 0; i < body; ++i) emit(plain());
        emit(i_op(0x09, S7, S7, 0xFFFF));        // addiu s7, s7, -1
        emit(i_op(0x05, S7, 0, uint32_t(int32_t(top) - int32_t(code.size()) - 1)));   // bne s7, zero, top
        emit(alu());
    }

    std::vector<uint32_t> program(uint32_t segments, uint32_t passes) {
        code.clear();
        emit(i_op(0x0F, 0, S5, SCRATCH >> 16));
        emit(i_op(0x0F, 0, S6, DATA >> 16));
        emit(i_op(0x09, 0, T8, passes));
        if (mask_writes) {
            emit(i_op(0x0F, 0, GP, 0x1F80));
            emit(i_op(0x09, 0, SP, 0x40));
        }
        const size_t sub_fixup = code.size();
        emit(0);   // lui fp, hi(sub)
        emit(0);   // ori fp, fp, lo(sub)
        const uint32_t outer = uint32_t(code.size());
        for (uint32_t s = 0; s < segments; ++s) {
            if (load_runs && pick(3) == 0) {
                load_run();
                continue;
            }
            if (load_chains && pick(3) == 0) {
                load_chain();
                continue;
            }
            const uint32_t k = pick(100);
            if (k < 55) emit(plain());
            else if (k < 80) forward_transfer();
            else if (k < 88) inner_loop();
            else if (k < 92) {
                emit(0x0C000000u);   // jal sub (patched below)
                emit(slot_edges ? slot(0) : alu());
            } else if (k < 95) {
                emit(r_op(FP, 0, RA, 0, 0x09));   // jalr fp
                emit(slot_edges ? safe_slot() : alu());
            } else if (k < 97) {
                // SYSCALLs of the critical section: interrupts off for a few instructions.
                emit(i_op(0x09, 0, 4, 1));
                emit(0x0000000Cu);
                for (uint32_t i = pick(6); i > 0; --i) emit(plain());
                emit(i_op(0x09, 0, 4, 2));
                emit(0x0000000Cu);
            } else if (mask_writes) {
                // I_MASK cleared and set again inside a block: a timer interrupt raised meanwhile
                // is taken at the first check after the line is unmasked.
                emit(i_op(0x2B, GP, 0, 0x1074));
                for (uint32_t i = pick(6); i > 0; --i) emit(plain());
                emit(i_op(0x2B, GP, SP, 0x1074));
                if (pick(2)) forward_transfer();
            } else {
                emit(alu());
            }
        }
        emit(i_op(0x09, T8, T8, 0xFFFF));
        emit(i_op(0x05, T8, 0, uint32_t(int32_t(outer) - int32_t(code.size()) - 1)));
        emit(0);
        emit(0x00000008);   // jr zero: back to the host
        emit(0);
        const uint32_t sub = pc();
        emit(alu());
        emit(alu());
        emit(r_op(RA, 0, 0, 0, 0x08));   // jr ra
        // With slot edges, a load into ra itself now and then: the return goes to the old ra.
        emit(slot_edges && pick(2) ? ram_load(RA) : alu());
        code[sub_fixup] = i_op(0x0F, 0, FP, sub >> 16);
        code[sub_fixup + 1] = i_op(0x0D, FP, FP, sub & 0xFFFF);
        for (uint32_t& w : code)
            if (w == 0x0C000000u) w = 0x0C000000u | ((sub >> 2) & 0x3FFFFFF);
        return code;
    }
};

// Interrupts acknowledge every line and count themselves; a SYSCALL exception resumes after it.
std::vector<uint32_t> handler_code() {
    using namespace mips;
    return {
        mfc0(K1, 13), NOP, 0x337B007C,             // andi k1, k1, 0x7C
        beq(K1, ZERO, 6), NOP,
        mfc0(K0, 14), NOP, addiu(K0, K0, 4), jr(K0), rfe(),
        lui(K0, 0x1F80), sw(ZERO, 0x1070, K0),     // I_STAT: acknowledge
        lui(K0, 0x8000), lw(K1, 0x3F0, K0), NOP, addiu(K1, K1, 1), sw(K1, 0x3F0, K0),
        mfc0(K0, 14), NOP, jr(K0), rfe(),
    };
}

// The fixture backend with its handler entry recording the interrupted state first.
std::vector<MachineState>* recording = nullptr;

void recording_dispatch(CpuContext* cpu, uint32_t pc) {
    if (recording != nullptr && (pc == HANDLER || pc == 0x80000080))
        recording->push_back(capture(DATA & 0x1FFFFFFF, (DATA & 0x1FFFFFFF) + 0x8000));
    bios_entry_dispatch(cpu, pc);
}

const BiosBackend* recording_backend() {
    static const BiosBackend backend = {
        fixture_backend.descriptor, recording_dispatch, fixture_backend.call, fixture_backend.kernel_labels,
        fixture_backend.kernel_label_count, nullptr, 0,
    };
    return &backend;
}

// Runs the program with timer 2 interrupting every `period` cycles, the CPU clock at
// `multiplier` times the stock one; a state at every interrupt entry and one at the end. With
// forget, the decoded code is flushed before every dispatch, so the blocks are built again.
std::vector<MachineState> run_random(const std::vector<uint32_t>& program, uint32_t seed, uint32_t period,
                                     bool reference, uint64_t* insns, uint32_t multiplier = 1, bool forget = false) {
    exc_test_power_on();
    scheduler_device_ops_default();
    timers_reset();
    overclock_reset();
    overclock_set_multiplier(multiplier);
    interp_reference_set(reference);
    exc_vector_install(HANDLER);
    put_code(HANDLER, handler_code());
    put_code(CODE, program);
    std::mt19937 fill(seed);
    for (uint32_t i = 0; i < 0x8000; i += 4) mem_write_le32(guest_ram + (DATA & 0x1FFFFFFF) + i, fill());
    for (uint32_t i = 0; i < SCRATCHPAD_SIZE; i += 4) mem_write_le32(guest_scratchpad + i, fill());
    for (uint32_t r = 1; r < 26; ++r) g_cpu.gpr[r] = fill();
    timers_reg_write(0x1F801128, period);
    timers_reg_write(0x1F801124, TIMER_MODE_RESET_AT_TARGET | TIMER_MODE_IRQ_AT_TARGET | TIMER_MODE_REPEAT);
    i_mask = 1u << 6;
    g_cpu.cop0[SR] = 0x40000401;   // COP2 usable, IM2, interrupts on

    std::vector<MachineState> states;
    bios_backend_register(recording_backend());
    bios_backend_activate(recording_backend());
    recording = &states;
    const uint64_t start = dirty_counters.dirty_ram_insns;
    uint32_t pc = CODE;
    for (uint32_t guard = 0; pc != 0 && guard < 1000000; ++guard) {
        if (forget) interp_decode_cache_flush();
        if (!dispatch_dynamic(&g_cpu, pc, 0)) {
            ADD_FAILURE() << "not runnable: " << std::hex << pc;
            break;
        }
        if (interp_bail) {
            ADD_FAILURE() << "bail at " << std::hex << bail_pc << ": " << bail_reason;
            break;
        }
        pc = g_cpu.pc;
    }
    recording = nullptr;
    *insns = dirty_counters.dirty_ram_insns - start;
    flush_deferred_cycles();
    states.push_back(capture(0, GUEST_RAM_2MB));
    overclock_reset();
    return states;
}

// Runs program on the reference path and on the blocks with timer interrupts every period
// cycles and compares the states at every interrupt and at the end. At least min_insns
// instructions and min_irqs interrupts must have run.
void paths_match(const std::vector<uint32_t>& program, uint32_t seed, uint32_t period, uint32_t multiplier,
                 uint64_t min_insns, uint32_t min_irqs, bool forget = false) {
    uint64_t ref_insns = 0, blk_insns = 0;
    const std::vector<MachineState> ref = run_random(program, seed, period, true, &ref_insns, multiplier, forget);
    const std::vector<MachineState> blk = run_random(program, seed, period, false, &blk_insns, multiplier, forget);
    EXPECT_GE(ref_insns, min_insns) << "the program is too short";
    EXPECT_EQ(ref_insns, blk_insns);
    EXPECT_GT(ref.size(), size_t(min_irqs)) << "too few interrupts";
    EXPECT_GT(ram_word(IRQ_COUNT), min_irqs);
    ASSERT_EQ(ref.size(), blk.size()) << "interrupt count differs";
    for (size_t i = 0; i < ref.size(); ++i) {
        expect_same(ref[i], blk[i], i + 1 == ref.size() ? "end" : "interrupt " + std::to_string(i));
        if (testing::Test::HasFatalFailure()) return;
    }
}

void random_programs_match(std::initializer_list<uint32_t> seeds, bool mask_writes, bool load_runs = false,
                           uint32_t multiplier = 1, bool slot_edges = false, bool load_chains = false) {
    for (uint32_t seed : seeds) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Gen gen{std::mt19937(seed), {}};
        gen.mask_writes = mask_writes;
        gen.load_runs = load_runs;
        gen.slot_edges = slot_edges;
        gen.load_chains = load_chains;
        const std::vector<uint32_t> program = gen.program(600, 300);
        paths_match(program, seed, 3000 + seed * 1700, multiplier, 1000000, 20);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(InterpBlocks, RandomProgramsMatchTheReferencePathAtEveryInterrupt) {
    PathGuard guard;
    random_programs_match({1u, 2u, 3u}, false);
}

// Branches, calls and returns whose delay slot is a load or a store run it in the block: the
// slot's load into the branch's own register, its reads of a timer and of unmapped space, its
// address errors (the exception names the branch), with interrupts at block boundaries and
// inside, as the reference path leaves them; overclocked too (every charge at once).
TEST(InterpBlocks, MemoryDelaySlotsMatchTheReferencePathAtEveryInterrupt) {
    PathGuard guard;
    random_programs_match({41u, 42u, 43u}, false, false, 1, true);
    if (testing::Test::HasFatalFailure()) return;
    random_programs_match({44u}, true, true, 1, true);
    if (testing::Test::HasFatalFailure()) return;
    random_programs_match({45u}, false, true, 2, true);
}

// The runner skips the dispatcher's after-branch checks while they would find nothing to do; a
// line unmasked inside a block must still be taken at the same branch as on the reference path.
TEST(InterpBlocks, InterruptMaskWritesInsideBlocksMatchTheReferencePath) {
    PathGuard guard;
    random_programs_match({4u, 5u}, true);
}

// An overclocked CPU scales every charge, so none of them defers: the runner charges each one
// as it comes, through its slow path, and must still match the reference path.
TEST(InterpBlocks, OverclockedProgramsMatchTheReferencePath) {
    PathGuard guard;
    for (uint32_t multiplier : {2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "multiplier " << multiplier);
        random_programs_match({9u}, false, true, multiplier);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// Loads followed by runs of instructions on their credit, the loaded register named early, late
// or never, loads into r0 and loads of the same register back to back: the runner's shortcuts
// for those states leave the scoreboard as the step does.
TEST(InterpBlocks, LoadsAndWhatRunsOnTheirCreditMatchTheReferencePath) {
    PathGuard guard;
    random_programs_match({7u, 8u}, false, true);
}

// Loads that meet the load before them still in flight (byte, halfword and word loads back to
// back, into the register the one before wrote, into r0 or into another), overclocked too:
// the runner's shortcut for a load issued while one is in flight and nothing else counts
// leaves the scoreboard and the clock as the step does.
TEST(InterpBlocks, LoadsBackToBackMatchTheReferencePath) {
    PathGuard guard;
    random_programs_match({51u, 52u, 53u}, false, false, 1, false, true);
    if (testing::Test::HasFatalFailure()) return;
    random_programs_match({54u}, true, true, 2, true, true);
}

// A run stopped by its instruction budget right after any of two or three loads back to back
// (each width, into the register the load before wrote, into r0, into another) leaves the
// scoreboard, registers and clock the step leaves there: what the next run or a saved state
// starts from.
TEST(InterpBlocks, RunsStoppedAmidLoadsBackToBackLeaveTheStepsScoreboard) {
    constexpr uint32_t LBU = 0x24, LB = 0x20, LHU = 0x25, LH = 0x21, LW = 0x23;
    constexpr uint32_t T0 = 8, T1 = 9, T2 = 10;
    struct Load { uint32_t op, rt, off; };
    struct Case { const char* name; std::vector<Load> loads; };
    const Case cases[] = {
        {"byte, byte", {{LBU, T0, 0}, {LBU, T1, 1}}},
        {"byte into the register the byte before wrote", {{LBU, T0, 0}, {LB, T0, 3}}},
        {"word into the register the word before wrote", {{LW, T0, 0}, {LW, T0, 4}}},
        {"byte after a word", {{LW, T0, 0}, {LBU, T1, 5}}},
        {"word after a byte", {{LB, T0, 2}, {LW, T1, 8}}},
        {"halfwords into r0 and then another", {{LH, 0, 2}, {LHU, T0, 6}, {LH, 0, 10}}},
        {"three into one register", {{LHU, T2, 0}, {LBU, T2, 7}, {LW, T2, 12}}},
        {"a byte into r0 between two words", {{LW, T0, 0}, {LB, 0, 1}, {LW, T1, 4}}},
    };
    PathGuard guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> program = {i_op(0x0F, 0, S6, DATA >> 16), 0};
        for (const Load& l : c.loads) program.push_back(i_op(l.op, S6, l.rt, l.off));
        program.push_back(r_op(T0, T1, T2, 0, 0x21));   // addu t2, t0, t1: on the loads' credit
        program.push_back(r_op(T2, T0, T1, 0, 0x26));   // xor t1, t2, t0
        program.push_back(0x00000008);                  // jr zero
        program.push_back(0);
        const uint32_t after_loads = 2 + uint32_t(c.loads.size());
        for (uint32_t max = 3; max <= after_loads + 1; ++max) {
            SCOPED_TRACE(testing::Message() << "stopped after " << max << " instructions");
            MachineState s[2];
            uint32_t executed[2] = {}, next[2] = {};
            int32_t rc[2] = {};
            uint64_t cycles[2] = {};
            for (bool reference : {true, false}) {
                interp_test_power_on();
                interp_reference_set(reference);
                put_code(CODE, program);
                for (uint32_t i = 0; i < 16; i += 4) put_word((DATA & 0x1FFFFFFF) + i, 0x80F1E2D3u + i * 0x01010101u);
                run_guest(CODE);   // the code in the executed-code map: the blocks run it warm
                for (uint32_t r = 1; r < 32; ++r) g_cpu.gpr[r] = r * 0x01000193u;
                const uint64_t before = cycles_now();
                uint32_t last_word = 0;
                rc[reference] = reference ? mips_interp_run(&g_cpu, CODE, 0, max, &executed[reference], &last_word, &next[reference])
                                          : interp_block_run(&g_cpu, CODE, 0, max, &executed[reference], &last_word, &next[reference]);
                flush_deferred_cycles();
                cycles[reference] = cycles_now() - before;
                s[reference] = capture(0, GUEST_RAM_2MB);
                s[reference].cycles = 0;
            }
            EXPECT_EQ(rc[0], rc[1]);
            EXPECT_EQ(executed[0], executed[1]);
            EXPECT_EQ(next[0], next[1]);
            EXPECT_EQ(cycles[0], cycles[1]);
            expect_same(s[1], s[0], "the run's end");
            if (testing::Test::HasFailure()) return;
        }
    }
}

// Straight-line code longer than the instruction cache, run over and over: every line's first
// word misses, and the runner runs lines of register-only instructions, RAM loads and RAM
// stores as planned lines, from one line to the next. The lines are made of the shapes below
// (one letter a word), in a random order: loads early and late in their line, with the loaded
// register named on their credit or not, loads back to back and into r0, a load ending a line
// after a COP0 or GTE read left the scoreboard quiet with another latency, byte loads (never
// planned), and scratchpad accesses at each place in a line (a planned line given up there).
struct LineShapes {
    Gen gen;
    uint32_t loaded = 1;   // the register the last load wrote

    uint32_t word(char c) {
        switch (c) {
        case 'a': return gen.alu();
        case 'u': return gen.pick(2) ? r_op(loaded, gen.reg(), gen.reg(), 0, 0x21) : r_op(gen.reg(), loaded, gen.reg(), 0, 0x26);
        case 'l': {
            static const uint32_t loads[] = {0x21, 0x23, 0x25};   // lh lw lhu
            const uint32_t op = loads[gen.pick(3)];
            loaded = gen.reg();
            return i_op(op, S6, loaded, gen.pick(0x4000) * 2 & (op == 0x23 ? ~3u : ~1u));
        }
        case 'z': return i_op(0x23, S6, 0, gen.pick(0x2000) * 4);                    // lw zero
        case 'b': return i_op(gen.pick(2) ? 0x20 : 0x24, S6, gen.reg(), gen.pick(0x8000));   // lb lbu
        case 's': {
            static const uint32_t stores[] = {0x28, 0x29, 0x2B};  // sb sh sw
            const uint32_t op = stores[gen.pick(3)];
            return i_op(op, S6, gen.reg(), gen.pick(0x4000) * 2 & (op == 0x2B ? ~3u : ~1u));
        }
        case 'L': return i_op(0x23, S5, gen.reg(), gen.pick(0x100) * 4);              // lw from the scratchpad
        case 'S': return i_op(0x2B, S5, gen.reg(), gen.pick(0x100) * 4);              // sw to the scratchpad
        case 'm': return 0x40000000u | gen.reg() << 16 | 12u << 11;                   // mfc0 r, SR
        case 'g': return 0x48000000u | gen.reg() << 16 | gen.pick(32) << 11;          // mfc2
        default: return 0;                                                            // nop
        }
    }

    // With distinct, the lines are that many lines' words, each used over and over.
    std::vector<uint32_t> program(uint32_t lines, uint32_t passes, uint32_t distinct = 0) {
        static const char* const shapes[] = {
            "aaaa", "aaaa", "laaa", "luaa", "lauu", "alua", "aalu", "aaal", "laal", "llaa", "lual", "zaaa",
            "lsaa", "slau", "saas", "lssu", "ssss", "amaa", "aaga", "baaa", "Laaa", "lLaa", "laSa", "alaS",
            "aaaL", "Saaa",
        };
        std::vector<uint32_t>& code = gen.code;
        code.clear();
        gen.emit(i_op(0x0F, 0, S5, SCRATCH >> 16));
        gen.emit(i_op(0x0F, 0, S6, DATA >> 16));
        gen.emit(i_op(0x09, 0, T8, passes));
        gen.emit(0);
        std::vector<uint32_t> few;
        for (uint32_t i = 0; i < distinct; ++i) {
            const char* const shape = shapes[gen.pick(sizeof shapes / sizeof shapes[0])];
            for (uint32_t w = 0; w < 4; ++w) few.push_back(word(shape[w]));
        }
        const uint32_t top = uint32_t(code.size());
        for (uint32_t i = 0; i < lines; ++i) {
            if (distinct != 0) {
                const uint32_t at = 4 * gen.pick(distinct);
                for (uint32_t w = 0; w < 4; ++w) gen.emit(few[at + w]);
                continue;
            }
            const char* const shape = shapes[gen.pick(sizeof shapes / sizeof shapes[0])];
            for (uint32_t w = 0; w < 4; ++w) gen.emit(word(shape[w]));
        }
        gen.emit(i_op(0x09, T8, T8, 0xFFFF));
        gen.emit(i_op(0x05, T8, 0, uint32_t(int32_t(top) - int32_t(code.size()) - 1)));
        gen.emit(0);
        gen.emit(0x00000008);   // jr zero: back to the host
        gen.emit(0);
        return code;
    }
};

TEST(InterpBlocks, PlannedLinesMatchTheReferencePath) {
    PathGuard guard;
    struct Case { uint32_t seed, period, multiplier; };
    static const Case cases[] = {
        {21, 1500, 1},   // deadlines now and then inside a line's cycles
        {22, 4100, 1},
        {23, 377, 1},    // short batches: lines that do not fit the room left
        {24, 2900, 2},   // overclocked: every charge at once, nothing planned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", period " << c.period << ", multiplier " << c.multiplier);
        LineShapes shapes{Gen{std::mt19937(c.seed), {}}};
        const std::vector<uint32_t> program = shapes.program(1400, 60);
        paths_match(program, c.seed, c.period, c.multiplier, 300000, 20);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// A short loop of the same line shapes, its block re-entered through its self link pass after
// pass with every word of it in the cache: its passes run planned up to the closing branch.
// Scratchpad accesses give a pass up at their record, byte loads and COP0 or GTE reads leave
// the loop unplanned, short batches leave passes that do not fit the room left.
TEST(InterpBlocks, PlannedSelfLoopPassesMatchTheReferencePath) {
    PathGuard guard;
    struct Case { uint32_t seed, lines, passes, period, multiplier; };
    static const Case cases[] = {
        {41, 1, 30000, 1500, 1},
        {42, 2, 20000, 377, 1},   // short batches: passes that do not fit the room left
        {43, 3, 15000, 4100, 1},
        {44, 5, 9000, 2900, 1},
        {45, 2, 20000, 2900, 2},  // overclocked: every charge at once, nothing planned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", lines " << c.lines << ", period " << c.period
                                        << ", multiplier " << c.multiplier);
        for (uint32_t round = 0; round < 4; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            LineShapes shapes{Gen{std::mt19937(c.seed * 16 + round), {}}};
            const std::vector<uint32_t> program = shapes.program(c.lines, c.passes);
            paths_match(program, c.seed, c.period, c.multiplier, 100000, 20);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

// A self loop one of whose loads goes to the scratchpad every fourth pass and to RAM otherwise: a pass run planned gives its plan up at that record, the records before it given
// their bookkeeping, and the record runs as a step. The loop's next pass runs unplanned (the
// step forgot the self link), and the ones after that planned again.
TEST(InterpBlocks, PlannedSelfLoopPassesGivenUpMidwayMatchTheReferencePath) {
    PathGuard guard;
    constexpr uint32_t FLIP = 20, FLIP_MASK = 19;   // the flipped base, RAM ^ scratchpad
    const uint32_t lw_ram = i_op(0x23, S6, 8, 0x40), lw_flip = i_op(0x23, FLIP, 9, 0x44);
    const uint32_t sw_flip = i_op(0x2B, FLIP, 10, 0x84);
    // flip = s6 ^ ((t8 & 3) == 0 ? mask : 0): the scratchpad every fourth pass, so that a pass
    // that gives up follows two passes through the self link.
    const std::vector<uint32_t> flip = {
        i_op(0x0C, T8, 14, 3),               // andi t6, t8, 3
        i_op(0x0B, 14, 14, 1),               // sltiu t6, t6, 1
        r_op(0, 14, 14, 0, 0x23),            // subu t6, zero, t6
        r_op(14, FLIP_MASK, 14, 0, 0x24),    // and t6, t6, mask
        r_op(S6, 14, FLIP, 0, 0x26),         // xor flip, s6, t6
    };
    const uint32_t on_load = r_op(8, 11, 11, 2, 0x21);              // addu t3, t0, t3: on t0's credit
    const uint32_t sum = r_op(9, 10, 10, 0, 0x21);                   // addu t2, t1, t2
    const uint32_t sum_again = r_op(9, 13, 13, 0, 0x21);             // addu t5, t1, t5
    const uint32_t alu = i_op(0x09, 12, 12, 3);                      // addiu t4, t4, 3
    constexpr uint32_t F = 0;   // the flip's five words
    struct Case {
        const char* what;
        std::vector<uint32_t> body;
    };
    const Case cases[] = {
        {"given up after a load on its credit", {lw_ram, alu, on_load, F, lw_flip, sum, sum_again}},
        {"given up first", {F, lw_flip, alu, sum, lw_ram, alu, on_load}},
        {"given up right after a load", {alu, F, lw_ram, lw_flip, on_load, sum}},
        {"given up late", {lw_ram, alu, on_load, F, alu, alu, lw_flip, alu, sum_again}},
        {"given up with a load on its credit", {F, alu, lw_ram, alu, lw_flip, on_load, sum}},
        // A store keeps the loop's tag checks on (it may reach the cache): never planned.
        {"store to the scratchpad", {lw_ram, alu, on_load, F, alu, sum, sw_flip, alu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t period : {377u, 1500u, 4100u}) {
            SCOPED_TRACE(testing::Message() << "period " << period);
            std::vector<uint32_t> code = {
                i_op(0x0F, 0, S6, DATA >> 16),        // lui s6, DATA
                i_op(0x0F, 0, FLIP, DATA >> 16),
                i_op(0x0F, 0, FLIP_MASK, (DATA ^ SCRATCH) >> 16),
                i_op(0x09, 0, T8, 12000),             // addiu t8, zero, passes
            };
            const uint32_t top = uint32_t(code.size());
            for (uint32_t w : c.body) {
                if (w == F) code.insert(code.end(), flip.begin(), flip.end());
                else code.push_back(w);
            }
            code.push_back(i_op(0x09, T8, T8, 0xFFFF));
            code.push_back(i_op(0x05, T8, 0, uint32_t(int32_t(top) - int32_t(code.size()) - 1)));
            code.push_back(0);
            code.push_back(0x00000008);   // jr zero: back to the host
            code.push_back(0);
            paths_match(code, period, period, 1, 90000, 20);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

// Self loops closed by each kind of conditional branch (the planned pass goes on from after the
// branch's tick, each kind through its own condition), with a load in the body.
TEST(InterpBlocks, PlannedSelfLoopPassesEndedByEveryBranchKindMatchTheReferencePath) {
    PathGuard guard;
    constexpr uint32_t T7 = 15, T9 = 25;
    struct Case {
        const char* what;
        uint32_t test;     // works out t7 or t9 from t8 after the count went down
        uint32_t branch;   // back to the top while t8 != 0 (offset filled in)
    };
    const Case cases[] = {
        {"beq", i_op(0x0B, T8, T9, 1), i_op(0x04, T9, 0, 0)},          // sltiu t9, t8, 1; beq t9, zero
        {"bne", i_op(0x09, T8, T9, 0), i_op(0x05, T9, 0, 0)},          // addiu t9, t8, 0; bne t9, zero
        {"blez", r_op(0, T8, T7, 0, 0x23), i_op(0x06, T7, 0, 0)},      // subu t7, zero, t8; blez t7 (t8 >= 0)
        {"bgtz", i_op(0x09, T8, T7, 0), i_op(0x07, T7, 0, 0)},         // bgtz t7
        {"bltz", r_op(0, T8, T7, 0, 0x23), i_op(0x01, T7, 0, 0)},      // bltz t7
        {"bgez", i_op(0x09, T8, T7, 0xFFFF), i_op(0x01, T7, 1, 0)},    // addiu t7, t8, -1; bgez t7
        {"bltzal", r_op(0, T8, T7, 0, 0x23), i_op(0x01, T7, 16, 0)},   // bltzal t7
        {"bgezal", i_op(0x09, T8, T7, 0xFFFF), i_op(0x01, T7, 17, 0)}, // bgezal t7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t period : {377u, 2900u}) {
            SCOPED_TRACE(testing::Message() << "period " << period);
            std::vector<uint32_t> code = {
                i_op(0x0F, 0, S6, DATA >> 16),   // lui s6, DATA
                i_op(0x09, 0, T8, 15000),        // addiu t8, zero, passes
            };
            const uint32_t top = uint32_t(code.size());
            code.push_back(i_op(0x23, S6, 8, 0x40));         // lw t0, 0x40(s6)
            code.push_back(i_op(0x09, 12, 12, 3));           // addiu t4, t4, 3
            code.push_back(r_op(8, 11, 11, 0, 0x21));        // addu t3, t0, t3
            code.push_back(i_op(0x09, RA, RA, 1));           // addiu ra, ra, 1: a link rewrites it
            code.push_back(i_op(0x09, T8, T8, 0xFFFF));      // addiu t8, t8, -1
            code.push_back(c.test);
            code.push_back(c.branch | (uint32_t(int32_t(top) - int32_t(code.size()) - 1) & 0xFFFF));
            code.push_back(r_op(11, 12, 13, 0, 0x26));       // xor t5, t3, t4 (the delay slot)
            // blez runs one more pass (t8 = 0 passes its test): the loop still ends.
            code.push_back(0x00000008);   // jr zero: back to the host
            code.push_back(0);
            paths_match(code, period, period, 1, 90000, 20);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

// The same lines over and over: the builder's line memo holds them and gives each block it builds
// their plans, so a block's first run, inside the runner call that built it, runs them planned,
// each entered after lines that leave the scoreboard quiet or settling. With the decoded code
// flushed before every dispatch, every call builds its blocks again.
TEST(InterpBlocks, LinesPlannedWhereTheyAreBuiltMatchTheReferencePath) {
    PathGuard guard;
    struct Case { uint32_t seed, distinct, period, multiplier; bool forget; };
    static const Case cases[] = {
        {32, 12, 377, 1, true},    // short batches: lines that do not fit the room left
        {32, 6, 1500, 1, true},
        {36, 3, 2000, 1, true},
        {31, 6, 1500, 1, true},    // a COP0 read among the lines: short blocks, built mid-line
        {33, 12, 4100, 1, false},  // built once, then planned as before
        {34, 6, 2900, 2, true},    // overclocked: every charge at once, nothing planned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", lines " << c.distinct << ", period " << c.period
                                        << ", multiplier " << c.multiplier << ", forget " << c.forget);
        LineShapes shapes{Gen{std::mt19937(c.seed), {}}};
        const std::vector<uint32_t> program = shapes.program(1400, 30, c.distinct);
        paths_match(program, c.seed, c.period, c.multiplier, 150000, 20, c.forget);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// A store in a delay slot that rewrites code: a self loop's closing branch rewriting the loop's
// first word (its own block, re-entered through the self link), and a call rewriting its callee
// before it runs. From the passes after the rewrite on, the new words run, on the blocks as on
// the reference path, warm and cold.
TEST(InterpBlocks, CodeRewrittenInADelaySlotRunsAsRewritten) {
    using namespace mips;
    constexpr uint32_t T3 = 11, T4 = 12, T5 = 13, T6 = 14, T7 = 15, T8R = 24;
    // t4 = t3 ? t1 : t5 (t3 is 0 or 1).
    const std::vector<uint32_t> pick_word = {
        r_op(ZERO, T3, T6, 0, 0x23), r_op(T1, T6, T7, 0, 0x24), r_op(T6, ZERO, T6, 0, 0x27),
        r_op(T5, T6, T8R, 0, 0x24), r_op(T7, T8R, T4, 0, 0x25),
    };
    const std::vector<uint32_t> head = {
        addiu(T2, ZERO, 100), addiu(V0, ZERO, 0), lui(T0, 0x8001),
        lui(T1, 0x2442), ori(T1, T1, 5), lui(T5, 0x2442), ori(T5, T5, 1),   // addiu v0, v0, 5 / 1
    };
    struct Case {
        const char* name;
        std::vector<uint32_t> program;
        uint32_t v0;
    };
    std::vector<Case> cases;
    {
        // loop (word 7): the word rewritten from the 51st pass on.
        std::vector<uint32_t> p = head;
        p.push_back(addiu(V0, V0, 1));
        p.push_back(addiu(T2, T2, -1));
        p.push_back(i_op(0x0B, T2, T3, 50));   // sltiu t3, t2, 50
        p.insert(p.end(), pick_word.begin(), pick_word.end());
        p.push_back(i_op(0x05, T2, ZERO, uint32_t(7 - int32_t(p.size()) - 1)));   // bne t2, zero, loop
        p.push_back(sw(T4, 7 * 4, T0));
        p.push_back(jr(ZERO));
        p.push_back(NOP);
        cases.push_back({"self loop rewriting its own first word", p, 51 + 49 * 5});
    }
    {
        // loop (word 7): the callee's word rewritten by the call's delay slot, every pass.
        std::vector<uint32_t> p = head;
        p.push_back(i_op(0x0C, T2, T3, 1));   // andi t3, t2, 1
        p.insert(p.end(), pick_word.begin(), pick_word.end());
        const size_t call = p.size();
        const uint32_t callee = 0x80010000 + 4 * uint32_t(call + 7);
        p.push_back(0x0C000000u | ((callee >> 2) & 0x3FFFFFF));   // jal callee
        p.push_back(sw(T4, int32_t(callee & 0xFFFF), T0));
        p.push_back(addiu(T2, T2, -1));
        p.push_back(i_op(0x05, T2, ZERO, uint32_t(7 - int32_t(p.size()) - 1)));   // bne t2, zero, loop
        p.push_back(NOP);
        p.push_back(jr(ZERO));
        p.push_back(NOP);
        p.push_back(addiu(V0, V0, 1));   // callee: rewritten before it runs
        p.push_back(jr(RA));
        p.push_back(NOP);
        cases.push_back({"call rewriting its callee", p, 50 * 5 + 50 * 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineState s[2];
        int path = 0;
        on_both_paths([&] {
            for (int pass = 0; pass < 2; ++pass) {
                SCOPED_TRACE(testing::Message() << "pass " << pass);
                put_code(0x80010000, c.program);
                run_guest(0x80010000);
                EXPECT_FALSE(interp_bail) << (bail_reason ? bail_reason : "");
                EXPECT_EQ(g_cpu.gpr[V0], c.v0);
            }
            flush_deferred_cycles();
            s[path] = capture(0, GUEST_RAM_2MB);
            s[path++].cycles = psx_cycle_count;
        });
        expect_same(s[1], s[0], c.name);
    }
}

// A loop of `count` calls made by call (a JAL, or a JALR through t9 = callee), with v0 and v1
// cleared first.
std::vector<uint32_t> call_loop(uint32_t call, uint32_t callee, uint32_t count) {
    using namespace mips;
    constexpr uint32_t T9 = 25;
    return {
        lui(T9, callee >> 16), ori(T9, T9, callee & 0xFFFF), addiu(T2, ZERO, int32_t(count)),
        addiu(V0, ZERO, 0), addiu(V1, ZERO, 0),
        call, NOP,                                            // word 5: the loop
        addiu(T2, T2, -1), i_op(0x05, T2, ZERO, uint32_t(-4)), NOP,   // bne t2, zero, loop
        jr(ZERO), NOP,
    };
}

uint32_t jal_to(uint32_t target) { return 0x0C000000u | ((target >> 2) & 0x3FFFFFF); }
uint32_t jalr_t9() { return r_op(25, 0, 31, 0, 0x09); }

// A device that installs the fixture's dispatch tables at its first tick from cycle `when` on;
// with plant, it then makes every call block's remembered row look-up current, as a missed
// change of the tables' serial would leave it.
struct TablesSwitchDevice {
    static inline uint64_t when = 0;
    static inline bool done = false;
    static inline bool plant = false;
    static uint32_t next_tick() { return 64; }
    static void tick(uint32_t) {
        if (done || psx_cycle_count < when) return;
        done = true;
        dispatch_tables_set(fixture_bios_table(), fixture_game_table());
        if (plant)
            for (interp_blocks_detail::Block& b : interp_blocks_detail::blocks)
                if (b.call_memo.tables != 0) b.call_memo.tables = dispatch_tables_serial;
    }
};

// Calls that run as plain jumps in the blocks (nothing at the target for the call's rules to do)
// follow what is in force at each call: the target gaining a translated row between runs and
// in the middle of one (a device installs the tables), losing it again, and the call watch
// armed over a JALR site. Translated entries, watched calls and the machine state as the
// reference path leaves them. (The blocks run only while no table has rows: a change while
// they run is the one they must notice.) A remembered row look-up planted as current when the
// tables change is followed by the runner, and the comparison tells it apart.
TEST(InterpBlocks, CallsFollowTheRowsAndWatchesInForceAtEachCall) {
    constexpr uint32_t CALLS = 300;
    constexpr uint32_t SITE = 0x00010000 + 5 * 4;   // the loop's call, in KUSEG: JAL reaches the game row
    const uint32_t game_b = fx::GAME_B;              // physical, as its row names it
    enum Change { ROWS_ON, ROWS_OFF, ROWS_ON_MID_RUN, WATCH_ON };
    struct Case {
        const char* name;
        std::vector<uint32_t> program;
        std::vector<Change> runs;   // what changes before each run after the first
    };
    const Case cases[] = {
        {"JAL: rows installed, removed", call_loop(jal_to(game_b), game_b, CALLS), {ROWS_ON, ROWS_OFF}},
        {"JALR: rows installed, removed", call_loop(jalr_t9(), game_b, CALLS), {ROWS_ON, ROWS_OFF}},
        {"JAL: rows installed while the loop runs", call_loop(jal_to(game_b), game_b, CALLS), {ROWS_ON_MID_RUN}},
        {"JALR: watch armed over the site", call_loop(jalr_t9(), game_b, CALLS), {WATCH_ON}},
    };
    struct Outcome {
        std::vector<size_t> entries;     // translated entries per run
        std::vector<uint64_t> watched;   // watched calls per run
        MachineState state;
    };
    auto run_case = [&](const Case& c, bool reference, bool plant) {
        Outcome o;
        interp_test_power_on();
        interp_reference_set(reference);
        fixture_load_game_text();
        put_code(0x00010000, c.program);
        std::vector<Change> changes = c.runs;
        changes.insert(changes.begin(), ROWS_OFF);
        for (Change change : changes) {
            if (change == ROWS_ON) dispatch_tables_set(fixture_bios_table(), fixture_game_table());
            if (change == ROWS_OFF) dispatch_tables_set(nullptr, nullptr);
            if (change == WATCH_ON) interp_call_watch_set(SITE, SITE + 4);
            if (change == ROWS_ON_MID_RUN) {
                TablesSwitchDevice::plant = plant;
                device_arm<TablesSwitchDevice>(2000);
            }
            const size_t entries = fixture_entries.size();
            const uint64_t watched = interp_call_watch_total();
            run_guest(0x00010000);
            EXPECT_FALSE(interp_bail) << (bail_reason ? bail_reason : "");
            EXPECT_EQ(g_cpu.gpr[mips::V1], CALLS) << "the callee's count";
            o.entries.push_back(fixture_entries.size() - entries);
            o.watched.push_back(interp_call_watch_total() - watched);
            if (change == ROWS_ON_MID_RUN) {
                EXPECT_TRUE(TablesSwitchDevice::done);
                scheduler_device_ops_default();
            }
        }
        flush_deferred_cycles();
        o.state = capture(0, GUEST_RAM_2MB);
        o.state.cycles = psx_cycle_count;
        return o;
    };
    PathGuard guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome ref = run_case(c, true, false);
        const Outcome blk = run_case(c, false, false);
        EXPECT_EQ(ref.entries, blk.entries) << "translated entries per run";
        EXPECT_EQ(ref.watched, blk.watched) << "watched calls per run";
        expect_same(ref.state, blk.state, c.name);
        // The rows and the watch are reached at all: the cases show something.
        const Change last = c.runs.back();
        if (last == ROWS_ON_MID_RUN) {
            EXPECT_GT(ref.entries.back(), 0u);
            EXPECT_LT(ref.entries.back(), CALLS);
        } else if (last == WATCH_ON) {
            EXPECT_EQ(ref.watched.back(), CALLS);
        } else {
            EXPECT_EQ(ref.entries, (std::vector<size_t>{0, CALLS, 0}));
        }
    }
    // The remembered look-up is what keeps the blocks' calls from the rules: planted as current
    // when the rows come, it sends every later call of the run past the row, which the
    // comparison catches.
    const Case planted = {"JAL: rows installed while the loop runs, memo planted",
                          call_loop(jal_to(game_b), game_b, CALLS), {ROWS_ON_MID_RUN}};
    const Outcome ref = run_case(planted, true, true);
    const Outcome blk = run_case(planted, false, true);
    EXPECT_GT(ref.entries.back(), 0u);
    EXPECT_EQ(blk.entries.back(), 0u) << "the planted memo was not what the runner went by";
    EXPECT_NE(ref.entries, blk.entries) << "the comparison does not tell a stale memo apart";
}

// The machine state at the end of a run, with the RAM size put back to 2 MiB after it.
MachineState end_state_back_to_2mb() {
    flush_deferred_cycles();
    MachineState s = capture(0, GUEST_RAM_2MB);
    s.cycles = psx_cycle_count;
    ram_8mb_request_clear();
    ram_size_apply();
    return s;
}

// An exit remembers the block it went to; the RAM size changes between two runs, so that the
// call's target, past 2 MiB, is code of its own before (8 MiB) and a mirror of other code after.
// Both runs run the code the target holds under the size in force, as on the reference path.
TEST(InterpBlocks, ExitsLinkedUnderOneRamSizeRunTheCodeOfTheNext) {
    using namespace mips;
    constexpr uint32_t CALLEE = 0x80230000;   // 0x30000 under 2 MiB
    uint32_t v0[2][2] = {};
    MachineState s[2];
    int path = 0;
    on_both_paths([&] {
        put_code(0x80010000, call_loop(jal_to(CALLEE), CALLEE, 200));
        put_code(0x80030000, {jr(RA), addiu(V0, V0, 1)});
        put_code(0x80230000, {jr(RA), addiu(V0, V0, 100)});
        ram_8mb_request(1);
        ram_size_apply();
        for (int run = 0; run < 2; ++run) {
            if (run == 1) {
                ram_8mb_request_clear();
                ram_size_apply();
            }
            // Into the loop itself, whose exit to the callee is the remembered one.
            g_cpu.gpr[T2] = 200;
            g_cpu.gpr[V0] = 0;
            run_guest(0x80010000 + 5 * 4);
            EXPECT_FALSE(interp_bail) << (bail_reason ? bail_reason : "");
            v0[path][run] = g_cpu.gpr[V0];
        }
        s[path++] = end_state_back_to_2mb();
    });
    EXPECT_EQ(v0[0][0], 20000u);
    EXPECT_EQ(v0[0][1], 200u);
    EXPECT_EQ(v0[1][0], v0[0][0]);
    EXPECT_EQ(v0[1][1], v0[0][1]) << "the blocks ran the 8 MiB code after the size changed";
    expect_same(s[0], s[1], "end");
}

// A loop of calls (a JAL, and a JALR through a register) goes to its callee as a plain jump and
// back through the exits' remembered blocks. A device turns the callee's delay-slot word into a
// NOP while the loop runs; the calls after it run the new word on the blocks as on the
// reference path.
TEST(InterpBlocks, CalleeRewrittenWhileTheCallsRunRunsTheNewCode) {
    using namespace mips;
    constexpr uint32_t CALLEE = 0x80011000;
    for (bool jalr : {false, true}) {
        SCOPED_TRACE(jalr ? "JALR" : "JAL");
        uint32_t v0[2] = {};
        int path = 0;
        on_both_paths([&] {
            put_code(CALLEE, {jr(RA), addiu(V0, V0, 1)});   // the slot becomes a NOP
            run_warm_then_rewritten(call_loop(jalr ? jalr_t9() : jal_to(CALLEE), CALLEE, 2000), 0x11004);
            v0[path++] = g_cpu.gpr[V0];
        });
        EXPECT_GT(v0[0], 0u);
        EXPECT_LT(v0[0], 2000u) << "reference path: the rewrite came too late";
        EXPECT_EQ(v0[1], v0[0]) << "the blocks ran the callee's old word";
    }
}

}  // namespace

namespace {

// A register jump that goes to a different target on each pass of its loop (a JALR through a
// table of four callees) reaches each one from warm blocks. Between runs one callee's delay-slot
// word is rewritten by a host write, and then the RAM size changes so that another callee, past
// 2 MiB, becomes a mirror of other code. Every run calls what the targets hold then, as on the
// reference path.
TEST(InterpBlocks, RegisterJumpOverSeveralTargetsRunsWhatEachHoldsAtTheTime) {
    using namespace mips;
    constexpr uint32_t S1 = 17, S5 = 21, RA = 31;
    constexpr uint32_t TABLE = 0x80010800, FAR = 0x80230000, NEAR = 0x80012000;
    constexpr uint32_t CALLS = 400;
    const std::vector<uint32_t> program = {
        lui(S1, TABLE >> 16), ori(S1, S1, TABLE & 0xFFFF), addiu(S5, ZERO, int32_t(CALLS)), addiu(V0, ZERO, 0),
        i_op(0x0C, S5, T0, 3),          // word 4, the loop: t0 = (s5 & 3) * 4
        r_op(0, T0, T0, 2, 0x00), r_op(T0, S1, T0, 0, 0x21), lw(T2, 0, T0), NOP,
        r_op(T2, 0, RA, 0, 0x09),       // jalr t2
        addiu(S5, S5, -1),
        i_op(0x05, S5, ZERO, uint32_t(-8)), NOP,   // bne s5, zero, loop
        jr(ZERO), NOP,
    };
    // Callees: one past 2 MiB (a mirror of 0x80030000 under 2 MiB) and three packed together,
    // the last of which is rewritten.
    const uint32_t near_b = NEAR, near_c = NEAR + 8, near_d = NEAR + 20;
    const uint32_t expect[3] = {CALLS / 4 * (1000 + 3 + 7 + 11), CALLS / 4 * (1000 + 3 + 7 + 13),
                                CALLS / 4 * (1 + 3 + 7 + 13)};
    uint32_t v0[2][3] = {};
    MachineState s[2];
    int path = 0;
    on_both_paths([&] {
        put_code(0x80010000, program);
        put_code(TABLE, {FAR, near_b, near_c, near_d});
        put_code(0x80030000, {jr(RA), addiu(V0, V0, 1)});
        put_code(FAR, {jr(RA), addiu(V0, V0, 1000)});
        put_code(near_b, {jr(RA), addiu(V0, V0, 3)});
        put_code(near_c, {addiu(V0, V0, 7), jr(RA), NOP});
        put_code(near_d, {jr(RA), addiu(V0, V0, 11)});
        ram_8mb_request(1);
        ram_size_apply();
        for (int run = 0; run < 3; ++run) {
            if (run == 1) host_write32(near_d + 4, addiu(V0, V0, 13));
            if (run == 2) {
                ram_8mb_request_clear();
                ram_size_apply();
            }
            run_guest(0x80010000);
            EXPECT_FALSE(interp_bail) << (bail_reason ? bail_reason : "");
            v0[path][run] = g_cpu.gpr[V0];
        }
        s[path++] = end_state_back_to_2mb();
    });
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        EXPECT_EQ(v0[0][run], expect[run]) << "reference path";
        EXPECT_EQ(v0[1][run], v0[0][run]) << "the blocks called code a target no longer holds";
    }
    expect_same(s[0], s[1], "end");
}

}  // namespace
