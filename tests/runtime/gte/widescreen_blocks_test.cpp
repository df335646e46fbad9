// The block runner's widescreen variant against the step-by-step reference path: warm blocks
// with widescreen sites configured leave the registers, RAM and clock the reference leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "precision_testlib.h"
#include "ws_program_testlib.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/interp_testlib.h"
#include "runtime/core/interpreter.h"
#include "runtime/core/memory_map.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gte/widescreen_cull.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_setup.h"
#include "runtime/gte/widescreen_sites.h"

namespace {

constexpr uint32_t PROGRAM = 0x80010000;

// The widescreen tables switched on for a 16:9 display.
void widescreen_on(const std::string& tables) {
    ws_reset();
    gpu = GpuState{};
    gpu.hres1 = 1;
    ws_title_setup(tables);
    ws_set_display_aspect(16, 9, 0, 0, 1);
}

struct Outcome {
    std::vector<uint32_t> regs;
    std::vector<uint8_t> ram;
};

// Runs the program `runs` times from power-on with the given widescreen tables, through the
// blocks or the reference path; midway (when given) changes the sites after half the runs.
Outcome run_program(const char* file, const std::string& tables, uint32_t a0, int runs, bool reference,
                    const std::function<void()>& midway = {}) {
    interp_test_power_on();
    precision_power_on();
    widescreen_on(tables);
    EXPECT_NE(interp_hooks_current() & INTERP_HOOK_WIDESCREEN, 0u);
    interp_reference_set(reference);
    load_guest(file, PROGRAM & 0x1FFFFFFF);
    // The loop's table, with clip edges (0 and 320) here and there for its load site.
    for (uint32_t i = 0; i < 256; ++i)
        put_word(0x30000 + 4 * i, i % 16 == 3 ? 320 : i % 16 == 7 ? 0 : i * 0x9E3779B9u);
    for (int run = 0; run < runs; ++run) {
        if (midway && run == runs / 2) midway();
        g_cpu.gpr[4] = a0;
        run_guest(PROGRAM);
    }
    interp_reference_from_env();
    Outcome o;
    o.regs.assign(g_cpu.gpr, g_cpu.gpr + 32);
    o.regs.push_back(g_cpu.hi);
    o.regs.push_back(g_cpu.lo);
    o.regs.push_back(uint32_t(cycles_now()));
    o.regs.push_back(uint32_t(cycles_now() >> 32));
    o.ram.assign(guest_ram + 0x10000, guest_ram + 0x40000);
    // The widescreen counters the rules keep.
    const WsTerrainAngleCounters& angle = ws_terrain_angle_counters();
    o.regs.insert(o.regs.end(), {uint32_t(angle.calls), uint32_t(angle.identity_43), angle.max_vanilla, angle.max_widened});
    ws_reset();
    return o;
}

void expect_same(const Outcome& blocks, const Outcome& reference) {
    EXPECT_EQ(blocks.regs, reference.regs) << "registers, HI/LO, clock and widescreen counters";
    ASSERT_EQ(blocks.ram.size(), reference.ram.size());
    for (size_t i = 0; i < blocks.ram.size(); ++i)
        if (blocks.ram[i] != reference.ram[i]) {
            ADD_FAILURE() << std::hex << "RAM differs first at 0x" << (0x10000 + i);
            break;
        }
}

// The site program (branches, a compare, an add, a constant, loads and a store at their sites)
// with automatic screen-width recognition on, warm: its records run as blocks from the second
// run on.
TEST(WidescreenBlocks, SiteProgramWarmLeavesTheReferencePathsState) {
    const std::vector<uint8_t> program = guest_file("ws_sites.bin");
    ASSERT_FALSE(program.empty());
    const std::string tables = ws_sites_program_tables(program, PROGRAM, "auto_screen_x = true\n");
    const Outcome blocks = run_program("ws_sites.bin", tables, 0, 6, false);
    const Outcome reference = run_program("ws_sites.bin", tables, 0, 6, true);
    expect_same(blocks, reference);
    // The sites widened (m = 53 at 16:9): the BGEZ of -53 taken, the SLTI of 362 true, the bias
    // added, the edge load widened.
    auto result = [&](int i) {
        uint32_t w;
        std::memcpy(&w, &blocks.ram[(INTERP_RESULTS & 0x1FFFFFFF) - 0x10000 + 4 * i], 4);
        return w;
    };
    EXPECT_EQ(result(0), 0u);
    EXPECT_EQ(result(2), 1u);
    EXPECT_EQ(result(3), 163u);
    EXPECT_EQ(result(5), uint32_t(-53));
}

// The loop program with sites in its hot loop (the table load, an add in a return's delay
// slot) and automatic screen-width recognition on, warm: its inner block runs through its self
// link and its lines and passes run planned.
TEST(WidescreenBlocks, HotLoopWithSitesLeavesTheReferencePathsState) {
    const std::vector<uint8_t> program = guest_file("interp_bench.bin");
    ASSERT_FALSE(program.empty());
    const uint32_t lw = site_of(program, PROGRAM, 0x8D0A0000);             // lw $t2, 0($t0)
    const uint32_t addiu = site_of(program, PROGRAM, 0x24420001);          // addiu $v0, $v0, 1 (jr's slot)
    const std::string tables =
        "[widescreen.cull]\nauto_screen_x = true\n"
        "bias_sites = [" + site_hex(addiu) + "]\n"
        "clip_edge_x_load_sites = [" + site_hex(lw) + "]\n";
    for (const char* sites : {"", "with sites"}) {
        SCOPED_TRACE(sites);
        const std::string t = *sites ? tables : "[widescreen.cull]\nauto_screen_x = true\n";
        const Outcome blocks = run_program("interp_bench.bin", t, 8, 3, false);
        const Outcome reference = run_program("interp_bench.bin", t, 8, 3, true);
        expect_same(blocks, reference);
    }
    // Sites set while the blocks are warm (the load, and a terrain angle at the add, which
    // counts its calls): the variant's runs after it apply them.
    const auto set_sites = [&] {
        const uint32_t edge = lw, angle = addiu, angle_word = 0x24420001;
        ws_set_clip_edge_x_load_sites(&edge, 1, 320);
        ws_set_cull_angle_sites(&angle, &angle_word, 1);
    };
    const std::string t = "[widescreen.cull]\nauto_screen_x = true\n";
    expect_same(run_program("interp_bench.bin", t, 8, 4, false, set_sites),
                run_program("interp_bench.bin", t, 8, 4, true, set_sites));
}

}  // namespace
