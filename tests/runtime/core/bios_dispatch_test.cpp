#include "runtime/core/bios_dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "common/temp_dir.h"
#include "runtime/core/bus.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/icache.h"
#include "runtime/core/load_delay.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/scheduler.h"
#include "translated_fixture.h"

namespace {

enum { V0 = 2, V1 = 3, A0 = 4, T0 = 8, SP = 29, RA = 31 };
constexpr uint32_t SP0 = 0x801FFF00;

std::vector<uint32_t> entries(std::initializer_list<uint32_t> l) { return l; }

TEST(BiosDispatch, HostCallEndsAtStopOnlyWithTheEntryStack) {
    // The recursion returns to the same address as the host call waits for; only the return
    // made with the entry stack pointer ends the call.
    for (uint32_t depth : {0u, 1u, 3u}) {
        dispatch_test_power_on();
        g_cpu.gpr[A0] = depth;
        g_cpu.gpr[RA] = fx::REC_RET;
        bios_entry_call(&g_cpu, fx::REC, fx::REC_RET);
        EXPECT_EQ(g_cpu.pc, 0u) << "depth " << depth;
        EXPECT_EQ(g_cpu.gpr[SP], SP0) << "depth " << depth;
        EXPECT_EQ(g_cpu.gpr[V0], 1u) << "base case runs once, depth " << depth;
        EXPECT_EQ(g_cpu.gpr[V1], depth) << "one epilogue per frame, depth " << depth;
        EXPECT_EQ(fixture_entries.size(), 2 * depth + 1) << "depth " << depth;
        EXPECT_EQ(static_hits, 2 * depth + 1);
        EXPECT_EQ(dispatch_depth, 0);
        EXPECT_EQ(deferral_depth, 0);
        EXPECT_EQ(bail_first + bail_resolved + bail_flattened, 0u);
    }
}

TEST(BiosDispatch, ReturnToStopWithAStackOnTheScratchpadEndsTheCall) {
    // Code that switched to a scratchpad stack and returns with ra = stop has returned.
    dispatch_test_power_on();
    bios_call_hook = [](CpuContext* cpu, uint32_t phys) {
        if (phys != 0xB0) return 0;
        cpu->gpr[29] = 0x1F8003F0;
        return 1;
    };
    g_cpu.gpr[RA] = fx::LEAF;
    bios_entry_call(&g_cpu, 0xB0, fx::LEAF);
    EXPECT_EQ(g_cpu.pc, 0u);
    EXPECT_TRUE(fixture_entries.empty());
    EXPECT_EQ(dispatch_depth, 0);
}

TEST(BiosDispatch, StopWithoutContinuationAtTheStopFrameIsAReturn) {
    dispatch_test_power_on();
    g_cpu.gpr[RA] = fx::LEAF;
    bios_entry_call(&g_cpu, fx::STOPPER, fx::LEAF);
    EXPECT_EQ(g_cpu.pc, 0u);
    EXPECT_EQ(fixture_entries, entries({fx::STOPPER & 0x1FFFFFFF}));
    EXPECT_EQ(bail_first, 0u);
    EXPECT_FALSE(bail_pending);
}

// Writes a vector stub of one of the two shapes into RAM at 0xA0, 0xB0 or 0xC0.
void put_stub(uint32_t phys, bool four, uint32_t t) {
    if (four) {
        const uint32_t hi = (t >> 16) + ((t & 0x8000) ? 1 : 0);
        mem_write_le32(guest_ram + phys + 0, 0x3C080000 | (hi & 0xFFFF));   // lui t0, hi
        mem_write_le32(guest_ram + phys + 4, 0x25080000 | (t & 0xFFFF));    // addiu t0, t0, lo
        mem_write_le32(guest_ram + phys + 8, 0x01000008);                   // jr t0
        mem_write_le32(guest_ram + phys + 12, 0);                           // nop
    } else {
        mem_write_le32(guest_ram + phys + 0, 0x24080000 | (t & 0xFFFF));    // addiu t0, zero, imm
        mem_write_le32(guest_ram + phys + 4, 0x01000008);                   // jr t0
        mem_write_le32(guest_ram + phys + 8, 0);
        mem_write_le32(guest_ram + phys + 12, 0);
    }
}

uint64_t cycles_of(void (*run)()) {
    const uint64_t before = scheduler_now();
    run();
    return scheduler_now() - before;
}

TEST(BiosDispatch, VectorStubsAreSteppedByTheDispatcher) {
    struct Case {
        uint32_t vector;
        bool four;          // LUI/ADDIU/JR/NOP, else ADDIU/JR/NOP/NOP
        uint32_t target;    // where the stub jumps
        uint32_t entry;     // the fixture function that runs there
    };
    static const Case cases[] = {
        {0xA0, true, fx::LEAF, fx::LEAF & 0x1FFFFFFF},
        {0xB0, true, fx::LEAF, fx::LEAF & 0x1FFFFFFF},
        {0xC0, true, fx::LEAF, fx::LEAF & 0x1FFFFFFF},
        {0xA0, false, fx::KFUNC, fx::KFUNC},
        {0xB0, false, fx::KFUNC, fx::KFUNC},
    };
    for (const Case& c : cases) {
        // What the callee alone costs, and what stepping the stub's instructions costs.
        static const Case* cur;
        cur = &c;
        dispatch_test_power_on();
        const uint64_t callee = cycles_of([] { bios_entry_dispatch(&g_cpu, cur->target); });
        dispatch_test_power_on();
        const uint64_t steps = cycles_of([] {
            static const uint32_t four[] = {0x100, 0x100, 0x101, 0x001}, three[] = {0x101, 0x101, 0x001};
            const uint32_t* m = cur->four ? four : three;
            for (uint32_t i = 0; i < (cur->four ? 4u : 3u); ++i) {
                icache_fetch_hook(&g_cpu, cur->vector | (i * 4));
                step_retire(&g_cpu, m[i]);
            }
        });

        dispatch_test_power_on();
        put_stub(c.vector, c.four, c.target);
        const uint64_t total = cycles_of([] { bios_entry_dispatch(&g_cpu, cur->vector); });
        EXPECT_EQ(g_cpu.gpr[T0], c.target) << std::hex << c.vector << " four " << c.four;
        EXPECT_EQ(g_cpu.gpr[V0], 1u) << std::hex << c.vector;
        EXPECT_EQ(fixture_entries, entries({c.entry})) << std::hex << c.vector;
        EXPECT_EQ(static_hits, 1u) << "no table row for the vector itself";
        EXPECT_GE(steps, c.four ? 4u : 3u);
        EXPECT_EQ(total, callee + steps) << std::hex << c.vector << " four " << c.four;
        ASSERT_EQ(dispatch_ring_seq(), 2u);
        DispatchRingEntry first, second;
        dispatch_ring_entry(&first, 0);
        dispatch_ring_entry(&second, 1);
        EXPECT_EQ(first.pc, c.vector);
        EXPECT_EQ(second.pc, c.target);
    }
}

TEST(BiosDispatch, OtherVectorContentsRunAsCode) {
    // Not a stub shape: the words are ordinary code and go to the interpreter.
    dispatch_test_power_on();
    mem_write_le32(guest_ram + 0xA0, 0x03E00008);   // jr ra
    mem_write_le32(guest_ram + 0xA4, 0x24420005);   // addiu v0, v0, 5
    bios_entry_dispatch(&g_cpu, 0xA0);
    EXPECT_EQ(g_cpu.gpr[V0], 5u);
    EXPECT_EQ(g_cpu.gpr[T0], 0u);
    EXPECT_TRUE(fixture_entries.empty());
}

TEST(BiosDispatch, HleCallHookServesTheVectorOrLetsTheStubRun) {
    for (int answer : {1, 0}) {
        dispatch_test_power_on();
        put_stub(0xB0, true, fx::LEAF);
        static int hook_answer;
        static std::vector<uint32_t> asked;
        hook_answer = answer;
        asked.clear();
        bios_call_hook = [](CpuContext*, uint32_t phys) {
            asked.push_back(phys);
            return phys == 0xB0 ? hook_answer : 0;
        };
        g_cpu.gpr[RA] = 0xBFC0FFF0;
        bios_entry_call(&g_cpu, 0x800000B0, 0xBFC0FFF0);
        if (answer) {
            EXPECT_EQ(g_cpu.gpr[T0], 0u) << "hook served the call: no stub";
            EXPECT_EQ(asked, entries({0xB0})) << "the hook sees the physical PC";
        } else {
            EXPECT_EQ(g_cpu.gpr[T0], fx::LEAF);
            EXPECT_EQ(g_cpu.gpr[V0], 1u) << "the stub's target ran";
        }
    }
}

TEST(BiosDispatch, NestedBailIsFlattenedByTheOutermostLevel) {
    // HOSTCALL runs STOPPER as a nested call that never returns to its stop PC; the nested
    // level raises the latch and returns, the outermost level continues at ra.
    dispatch_test_power_on();
    fixture_hostcall_pc = fx::STOPPER;
    fixture_hostcall_stop = 0xBFC0FFF0;
    g_cpu.gpr[RA] = fx::STOPPER;
    bios_entry_dispatch(&g_cpu, fx::HOSTCALL);
    EXPECT_EQ(bail_first, 1u);
    EXPECT_EQ(bail_flattened, 1u);
    EXPECT_EQ(bail_resolved, 0u);
    EXPECT_FALSE(bail_pending);
    EXPECT_EQ(fixture_entries, entries({fx::HOSTCALL & 0x1FFFFFFF, fx::STOPPER & 0x1FFFFFFF, fx::STOPPER & 0x1FFFFFFF}));
    EXPECT_EQ(g_cpu.gpr[V0], 2u);
    EXPECT_EQ(dispatch_depth, 0);
    EXPECT_EQ(deferral_depth, 0);
}

TEST(BiosDispatch, BailIsResolvedByTheLevelWaitingForAStopPc) {
    dispatch_test_power_on();
    fixture_hostcall_pc = fx::STOPPER;
    fixture_hostcall_stop = 0xBFC0FFF0;
    g_cpu.gpr[RA] = fx::STOPPER;
    bios_entry_call(&g_cpu, fx::HOSTCALL, fx::LEAF);
    EXPECT_EQ(bail_first, 1u);
    EXPECT_EQ(bail_resolved, 1u);
    EXPECT_EQ(bail_flattened, 0u);
    EXPECT_FALSE(bail_pending);
    EXPECT_EQ(g_cpu.pc, 0u);
    EXPECT_EQ(g_cpu.gpr[SP], SP0);
    EXPECT_EQ(fixture_entries, entries({fx::HOSTCALL & 0x1FFFFFFF, fx::STOPPER & 0x1FFFFFFF}));
    EXPECT_EQ(dispatch_depth, 0);
}

TEST(BiosDispatchDeathTest, MissingTargetStubIsAFatalDispatch) {
    // The fatal dispatch writes its report into the working folder: a folder of this test's own.
    const ScopedTempDir dir("core3-missing-target");
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir.path());
            dispatch_test_power_on();
            bios_entry_dispatch(&g_cpu, fx::MISSING);
        },
        testing::ExitedWithCode(1), "FAIL-FAST unknown dispatch: addr=0xBFC02000 phys=0x1FC02000");
}

TEST(BiosDispatch, EveryAddressFormFoldsToItsTableKey) {
    struct Case {
        uint32_t target;
        uint32_t entry;       // current_entry_pc of the function that ran
        uint32_t v0, v1;      // what it added
        bool miss;            // recorded as a BIOS segment miss
    };
    static const Case cases[] = {
        {0xBFC01000, 0x1FC01000, 1, 0, false},   // ROM, its own KSEG1 form
        {0x9FC01000, 0x1FC01000, 1, 0, true},    // ROM through KSEG0
        {0x1FC01000, 0x1FC01000, 1, 0, true},    // ROM physical
        {0xBFC01018, 0x1FC01000, 0, 1, false},   // ROM resume label
        {0x00000600, 0x600, 1, 0, false},        // kernel: physical RAM (the hook form)
        {0x80000600, 0x600, 1, 0, true},         // kernel through KSEG0
        {0xA0000600, 0x600, 1, 0, true},         // kernel through KSEG1
        {0x00200600, 0x600, 1, 0, false},        // kernel through a 2 MB RAM mirror
        {0xBFC1E5D4, 0x600, 1, 0, true},         // kernel through its ROM source bytes
        {0x00000610, 0x600, 0, 1, false},        // kernel label, RAM form
        {0xBFC1E5E4, 0x600, 0, 1, true},         // kernel label, ROM form
        {0x80030010, 0x1FC0A510, 1, 0, false},   // shell: KSEG0 RAM (the hook form)
        {0x00030010, 0x1FC0A510, 1, 0, true},    // shell: physical RAM
        {0xBFC0A510, 0x1FC0A510, 1, 0, true},    // shell: its ROM source form
    };
    static const GameDispatchTable no_game = {};
    for (const Case& c : cases) {
        dispatch_test_power_on();
        dispatch_tables_set(fixture_bios_table(), &no_game);
        fixture_load_bios_copies();
        const uint64_t misses = segment_miss_total();
        bios_entry_dispatch(&g_cpu, c.target);
        EXPECT_EQ(fixture_entries, entries({c.entry})) << std::hex << c.target;
        EXPECT_EQ(g_cpu.gpr[V0], c.v0) << std::hex << c.target;
        EXPECT_EQ(g_cpu.gpr[V1], c.v1) << std::hex << c.target;
        EXPECT_EQ(segment_miss_total() - misses, c.miss ? 1u : 0u) << std::hex << c.target;
        if (c.miss) {
            SegmentMissEntry e;
            segment_miss_entry(&e, uint32_t(segment_miss_total() - 1));
            EXPECT_EQ(e.pc, c.target);
            EXPECT_EQ(e.kind, 1u);
            EXPECT_EQ(segment_kind_name(e.kind), std::string("bios"));
        }
    }
}

TEST(BiosDispatch, ShellRunsFromTheTableUntilTheGameOwnsIt) {
    // The game's text image covers the shell window. While RAM holds the BIOS shell (stored by
    // the CPU, different from the image) the shell's translation runs (v0 + 1); once the game has
    // started, or when RAM there is the game's intact text, the code there is interpreted (v0 + 2).
    dispatch_test_power_on();
    fixture_load_game_text();
    fixture_load_bios_copies();
    bios_entry_dispatch(&g_cpu, 0x80030010);
    EXPECT_EQ(g_cpu.gpr[V0], 1u);

    dispatch_test_power_on();
    fixture_load_game_text();
    fixture_load_bios_copies();
    game_started_set(true);
    bios_entry_dispatch(&g_cpu, 0x80030010);
    EXPECT_EQ(g_cpu.gpr[V0], 2u);

    dispatch_test_power_on();
    fixture_load_bios_copies();
    text_guard_set_image(0x10000, guest_ram + 0x10000, 0x40000);
    bios_entry_dispatch(&g_cpu, 0x80030010);
    EXPECT_EQ(g_cpu.gpr[V0], 2u);
}

TEST(BiosDispatch, ChangedKernelCodeIsInterpreted) {
    dispatch_test_power_on();
    fixture_load_bios_copies();
    bios_entry_dispatch(&g_cpu, fx::KFUNC);
    EXPECT_EQ(g_cpu.gpr[V0], 1u);
    EXPECT_EQ(fixture_entries, entries({fx::KFUNC}));

    // The game patches the kernel function: its RAM copy no longer matches ROM.
    g_cpu.write32(0x80000600, 0x24420002);   // addiu v0, v0, 2
    fixture_entries.clear();
    g_cpu.gpr[V0] = 0;
    bios_entry_dispatch(&g_cpu, fx::KFUNC);
    EXPECT_EQ(g_cpu.gpr[V0], 2u);
    EXPECT_TRUE(fixture_entries.empty());
}

TEST(BiosDispatch, PcWithoutARowIsInterpreted) {
    dispatch_test_power_on();
    fixture_rom_word(0x1FC04000, 0x24020055);   // addiu v0, zero, 0x55
    fixture_rom_word(0x1FC04004, 0x03E00008);   // jr ra
    fixture_rom_word(0x1FC04008, 0);
    bios_entry_dispatch(&g_cpu, fx::NO_ROW);
    EXPECT_EQ(g_cpu.gpr[V0], 0x55u);
    EXPECT_EQ(static_hits, 0u);

    // The same with the build's own (empty) tables.
    dispatch_test_power_on();
    dispatch_tables_set(nullptr, nullptr);
    fixture_rom_word(0x1FC04000, 0x24020055);
    fixture_rom_word(0x1FC04004, 0x03E00008);
    fixture_rom_word(0x1FC04008, 0);
    bios_entry_dispatch(&g_cpu, fx::NO_ROW);
    EXPECT_EQ(g_cpu.gpr[V0], 0x55u);
}

}  // namespace
