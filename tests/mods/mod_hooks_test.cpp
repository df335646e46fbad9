// Mod hook dispatch with a small game run by the interpreter: function hooks of two plug-ins at
// one PC (entry order, replace requests, replace callbacks), a dispatch hook in the reserved
// window, a word hook on code the game overwrites, the own-view sandbox, and the hook context.
#include "mods/mod_dispatch_hooks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "mod_plugin_plan_testlib.h"
#include "mods/mod_guard.h"
#include "mods/mod_hook_context.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/exc_testlib.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/interp_blocks.h"
#include "runtime/core/interp_hooks.h"
#include "runtime/core/interp_testlib.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/devices/irq.h"

using namespace TanveliskV4;

namespace {

constexpr uint32_t kEntry = 0x80010000;
constexpr uint32_t kFuncA = 0x80010100;
constexpr uint32_t kFuncB = 0x80010140;
constexpr uint32_t kHooked = 0x80010184;
constexpr uint32_t kHookedWord = 0x24080005;   // addiu t0, zero, 5
constexpr uint32_t kDispatchPc = 0x8F000100;
constexpr uint32_t kResults = 0x80020000;

// What the callbacks saw, in order.
std::vector<std::string> calls;
bool a_asks_replace = false;
int b_replace_result = 0;
uint32_t word_hook_s1 = 0xFFFFFFFF;
uint32_t sandbox_read = 0xFFFFFFFF;

std::string current_id() {
    const ModPlanPlugin* p = mod_runtime().current_plugin;
    return p ? p->plugin_id : "(none)";
}

void a_entry(CpuContext* ctx, uint32_t pc) {
    calls.push_back("a.entry " + current_id() + (mod_runtime().hook_cpu == ctx ? " cpu" : " ?") +
                    (pc == kFuncA ? "" : " pc?"));
    if (a_asks_replace) {
        ctx->gpr[2] = 77;
        EXPECT_TRUE(mod_host_replace_current(ctx));
    }
}
void b_entry(CpuContext*, uint32_t) { calls.push_back("b.entry " + current_id()); }
int a_replace_b(CpuContext* ctx, uint32_t) {
    calls.push_back("a.replace " + current_id());
    if (b_replace_result) ctx->gpr[2] = 88;
    return b_replace_result;
}
void b_entry_b(CpuContext*, uint32_t) { calls.push_back("b.entry_b " + current_id()); }
void dispatch_cb(CpuContext* ctx, uint32_t pc) {
    calls.push_back("dispatch " + current_id() + (pc == kDispatchPc ? "" : " pc?"));
    ctx->gpr[2] = 0x99;
}
void word_cb(CpuContext* ctx, uint32_t addr) {
    calls.push_back("word " + current_id() + (mod_runtime().hook_cpu == nullptr ? "" : " cpu?") +
                    (addr == kHooked ? "" : " addr?"));
    word_hook_s1 = ctx->gpr[17];
    ctx->gpr[0] = 0x1234;   // the dispatcher puts r0 back
}
void sandbox_entry(CpuContext* ctx, uint32_t) {
    calls.push_back("sandbox " + current_id());
    ctx->gpr[2] = 55;
    ctx->write32(kResults + 0x20, 0xDEAD);
    sandbox_read = ctx->read32(0x1F801000);
    EXPECT_EQ(mods_guard_active(), 1);
    EXPECT_FALSE(mod_host_replace_current(ctx));   // no effect in the sandbox
}

// The registry hooks of the test plug-ins, the plan [test.a, test.b, test.w, test.d] and the game.
void install(bool own_view = false) {
    plugin_plan_reset();
    calls.clear();
    a_asks_replace = false;
    b_replace_result = 0;
    word_hook_s1 = sandbox_read = 0xFFFFFFFF;
    ASSERT_TRUE(mod_host_add_entry_hook("test.a", kFuncA, a_entry));
    ASSERT_TRUE(mod_host_add_entry_hook("test.b", kFuncA, b_entry));
    ASSERT_TRUE(mod_host_add_replace_hook("test.a", kFuncB, a_replace_b));
    ASSERT_TRUE(mod_host_add_entry_hook("test.b", kFuncB, b_entry_b));
    ASSERT_TRUE(mod_host_add_dispatch_hook("test.d", kDispatchPc, dispatch_cb));
    ASSERT_TRUE(mod_host_add_word_hook("test.w", kHooked, kHookedWord, word_cb));
    std::vector<PluginPlanEntry> plan = {
        {"test.a", "pkg.a", "f"}, {"test.b", "pkg.b", "f"}, {"test.w", "pkg.w", "f"}, {"test.d", "pkg.d", "f"}};
    if (own_view) {
        ASSERT_TRUE(mod_host_add_entry_hook("test.s", kFuncA, sandbox_entry));
        plan.push_back({"test.s", "pkg.s", "f", true});
    }
    plugin_plan_install(plan);
    interp_test_power_on();
    load_guest("mod_hooks.bin", kEntry & 0x1FFFFFFF);
    mod_plugins_activate();
    mod_runtime().own_view_only = own_view;
}

struct Results {
    uint32_t a, b, dispatch, t0, a_runs, passes;
};
Results run() {
    run_guest(kEntry);
    return {ram_word(kResults), ram_word(kResults + 4), ram_word(kResults + 8), ram_word(kResults + 12),
            ram_word(kResults + 16), ram_word(kResults + 20)};
}

}  // namespace

TEST(ModHooks, ActivationInstallsThePlansHooks) {
    install();
    EXPECT_EQ(mod_function_hook_total(), 4u);
    EXPECT_EQ(mod_dispatch_hook_count(), 1u);
    EXPECT_EQ(mod_word_hook_count(), 1u);
    EXPECT_TRUE(mod_function_hooks_registered);
    EXPECT_TRUE(mod_word_hooks_registered);
    mod_plan_hooks_clear();
    EXPECT_EQ(mod_function_hook_total(), 0u);
    EXPECT_FALSE(mod_function_hooks_registered);
    EXPECT_FALSE(mod_word_hooks_registered);
    plugin_plan_reset();
}

// The same on the decoded blocks and on the step-by-step reference path.
TEST(ModHooks, EntryHooksRunInPlanOrderAndTheFunctionRuns) {
    for (const bool reference : {false, true}) {
        install();
        interp_reference_set(reference);
        const Results r = run();
        interp_reference_from_env();
        EXPECT_EQ(r.a, 1u) << reference;
        EXPECT_EQ(r.a_runs, 1u);
        EXPECT_EQ(r.b, 2u);             // the replace callback returned 0: func_b ran
        EXPECT_EQ(r.dispatch, 0x99u);   // served by the dispatch hook, back at ra
        EXPECT_EQ(r.t0, 6u);
        EXPECT_EQ(r.passes, 2u);
        const std::vector<std::string> want = {"a.entry test.a cpu", "b.entry test.b",  "a.replace test.a",
                                               "b.entry_b test.b",   "dispatch test.d", "word test.w"};
        EXPECT_EQ(calls, want) << reference;
        EXPECT_EQ(word_hook_s1, 0u);    // before the first pass's increment; not again once overwritten
        EXPECT_EQ(g_cpu.gpr[0], 0u);
        EXPECT_EQ(mod_runtime().current_plugin, nullptr);   // the context is empty again
        EXPECT_EQ(mod_runtime().hook_depth, 0);
    }
    plugin_plan_reset();
}

TEST(ModHooks, AReplaceRequestSkipsTheLaterHooksAndTheFunction) {
    install();
    a_asks_replace = true;
    b_replace_result = 1;
    const Results r = run();
    EXPECT_EQ(r.a, 77u);       // the hook's v0, execution went on at ra
    EXPECT_EQ(r.a_runs, 0u);   // func_a never ran
    EXPECT_EQ(r.b, 88u);       // replaced by the replace callback
    const std::vector<std::string> want = {"a.entry test.a cpu", "a.replace test.a", "dispatch test.d",
                                           "word test.w"};
    EXPECT_EQ(calls, want);
    plugin_plan_reset();
}

TEST(ModHooks, DispatchHookRunRefusesAddressesAboveKseg1) {
    install();
    EXPECT_EQ(mod_dispatch_hook_run(&g_cpu, 0xC0000000), 0);
    EXPECT_EQ(mod_dispatch_hook_run(nullptr, kDispatchPc), 0);
    EXPECT_EQ(mod_dispatch_hook_run(&g_cpu, 0x8F000104), 0);   // nothing there
    g_cpu.gpr[31] = 0x80012345;
    EXPECT_EQ(mod_dispatch_hook_run(&g_cpu, 0x0F000100), 1);    // any segment form
    EXPECT_EQ(g_cpu.pc, 0x80012345u);
    plugin_plan_reset();
}

// Under the own-view gate only the host-output plug-in's entry hook runs, on a copy: the real
// registers and memory stay, and the dispatch and word hooks do not run at all.
TEST(ModHooks, OwnViewSandboxLeavesTheGuestUnchanged) {
    install(true);
    mem_control_regs[0] = 0x1F000000;   // what a bus read there would give
    const uint64_t accesses = io_access_count;
    g_cpu.gpr[2] = 3;
    g_cpu.gpr[31] = 0x80015550;
    g_cpu.pc = 0;
    EXPECT_FALSE(mod_hooks_dispatch(&g_cpu, kFuncA));   // the function runs
    EXPECT_EQ(g_cpu.gpr[2], 3u);                        // the sandbox hook's v0 went to its copy
    EXPECT_EQ(g_cpu.pc, 0u);
    EXPECT_EQ(ram_word(kResults + 0x20), 0u);           // its store too
    EXPECT_EQ(sandbox_read, 0u);                        // an I/O register reads 0, no device touched
    EXPECT_EQ(io_access_count, accesses);
    EXPECT_EQ(calls, std::vector<std::string>{"sandbox test.s"});
    EXPECT_EQ(mod_dispatch_hook_run(&g_cpu, kDispatchPc), 0);
    mod_word_hooks_dispatch(&g_cpu, kHooked, kHookedWord);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(mods_guard_active(), 0);
    EXPECT_EQ(mod_runtime().sandbox_depth, 0);
    EXPECT_EQ(mod_runtime().current_plugin, nullptr);
    plugin_plan_reset();
}

TEST(ModHooks, HookContextSaveAndRestoreRoundTrip) {
    plugin_plan_reset();
    const ModResolution& plan = plugin_plan_install({{"test.a", "pkg.a", "f"}});
    ModRuntime& rt = mod_runtime();
    rt.hook_depth = 2;
    rt.current_plugin = &plan.plugins[0];
    rt.hook_cpu = &g_cpu;
    rt.hook_replace = 1;
    ModHookState saved{};
    EXPECT_EQ(mod_hook_context_save(&saved), 1);
    EXPECT_TRUE(mod_hook_active());
    mod_hook_context_restore(nullptr);
    EXPECT_FALSE(mod_hook_active());
    EXPECT_EQ(rt.current_plugin, nullptr);
    saved.hook_replace = 7;   // restored as 0 or 1
    mod_hook_context_restore(&saved);
    EXPECT_EQ(rt.hook_depth, 2);
    EXPECT_EQ(rt.current_plugin, &plan.plugins[0]);
    EXPECT_EQ(rt.hook_cpu, &g_cpu);
    EXPECT_EQ(rt.hook_replace, 1);
    mod_hook_context_restore(nullptr);
    plugin_plan_reset();
}

TEST(ModHooks, StaticHooksRunOnlyWithTheOfflineProbeExactlyOne) {
    struct Case {
        const char* env;
        bool runs;
    };
    const Case cases[] = {{nullptr, false}, {"1 ", false}, {"0", false}, {"1", true}};
    static int runs = 0;
    for (const Case& c : cases) {
        plugin_plan_reset();
        if (c.env) setenv("PSX_GAME_FILTER_OFFLINE_PROBE", c.env, 1);
        else unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        mod_dispatch_hooks_reset();
        runs = 0;
        ASSERT_TRUE(game_filter_add_replace_hook(kFuncB, [](CpuContext*, uint32_t) { return ++runs, 1; }));
        EXPECT_TRUE(game_filter_add_replace_hook(kFuncB | 0xA0000000, [](CpuContext*, uint32_t) { return 0; }));
        EXPECT_FALSE(game_filter_add_hook(0, nullptr, [](CpuContext*, uint32_t) { return 0; }));
        EXPECT_FALSE(game_filter_add_entry_hook(kFuncB, nullptr));
        g_cpu.gpr[31] = 0x80015550;
        EXPECT_EQ(mod_hooks_dispatch(&g_cpu, kFuncB), c.runs) << (c.env ? c.env : "(unset)");
        EXPECT_EQ(runs, c.runs ? 1 : 0);
    }
    unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    mod_dispatch_hooks_reset();
    plugin_plan_reset();
}

namespace {

struct InterruptSeen {
    ModHookState before, after;
    uint32_t handler_runs;
    bool delivered;
} irq_seen;

// An entry hook whose guest work takes an interrupt: the handler calls func_b (hooked too)
// before it returns.
void interrupted_entry(CpuContext* ctx, uint32_t) {
    mod_hook_context_save(&irq_seen.before);
    ctx->cop0[COP0_SR] = 0x401;
    i_mask = i_stat = 1;
    const uint64_t seq = exception_seq();
    check_interrupts(ctx, kFuncA);
    irq_seen.delivered = exception_seq() != seq;
    irq_seen.handler_runs = ram_word(0x80001100);
    mod_hook_context_save(&irq_seen.after);
}

}  // namespace

TEST(ModHooks, AnInterruptInsideAHookLeavesTheContextAsItWas) {
    plugin_plan_reset();
    calls.clear();
    irq_seen = InterruptSeen{};
    ASSERT_TRUE(mod_host_add_entry_hook("test.i", kFuncA, interrupted_entry));
    ASSERT_TRUE(mod_host_add_replace_hook("test.a", kFuncB, a_replace_b));
    plugin_plan_install({{"test.i", "pkg.i", "f"}, {"test.a", "pkg.a", "f"}});
    exc_test_power_on();
    load_guest("mod_hooks.bin", kEntry & 0x1FFFFFFF);
    // Handler: count, call func_b, acknowledge, return to EPC.
    put_code(0x80001000, {mips::lui(mips::T0, 0x8000), mips::lw(mips::T1, 0x1100, mips::T0), mips::NOP,
                          mips::addiu(mips::T1, mips::T1, 1), mips::sw(mips::T1, 0x1100, mips::T0),
                          0x0C000000 | ((kFuncB & 0x0FFFFFFF) >> 2), mips::NOP,   // jal func_b
                          mips::lui(mips::K1, 0x1F80), mips::sw(mips::ZERO, 0x1070, mips::K1),
                          mips::mfc0(mips::K0, 14), mips::NOP, mips::jr(mips::K0), mips::rfe()});
    exc_vector_install(0x80001000);
    mod_plugins_activate();
    g_cpu.gpr[31] = 0x80015550;
    EXPECT_FALSE(mod_hooks_dispatch(&g_cpu, kFuncA));
    EXPECT_TRUE(irq_seen.delivered);
    EXPECT_EQ(irq_seen.handler_runs, 1u);
    EXPECT_EQ(calls, std::vector<std::string>{"a.replace test.a"});   // the nested hook ran
    EXPECT_EQ(irq_seen.before.hook_depth, 1u);
    EXPECT_EQ(irq_seen.after.hook_depth, irq_seen.before.hook_depth);
    EXPECT_EQ(irq_seen.after.current_plugin, irq_seen.before.current_plugin);
    EXPECT_EQ(irq_seen.after.hook_cpu, irq_seen.before.hook_cpu);
    EXPECT_EQ(irq_seen.after.hook_replace, irq_seen.before.hook_replace);
    EXPECT_EQ(mod_runtime().hook_depth, 0);
    i_mask = i_stat = 0;
    plugin_plan_reset();
}

TEST(ModHooksDeathTest, AWordHookThatMovesThePcStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScopedTempDir dir;   // the fatal stop writes its report into the working folder
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    plugin_plan_reset();
    ASSERT_TRUE(mod_host_add_word_hook("test.jump", kHooked, kHookedWord,
                                       [](CpuContext* ctx, uint32_t) { ctx->pc += 8; }));
    plugin_plan_install({{"test.jump", "pkg.j", "f"}});
    interp_test_power_on();
    load_guest("mod_hooks.bin", kEntry & 0x1FFFFFFF);
    mod_plugins_activate();
    EXPECT_EXIT(mod_word_hooks_dispatch(&g_cpu, kHooked, kHookedWord), testing::ExitedWithCode(1),
                "mod word hook of plugin test.jump changed pc at 0x80010184");
    std::filesystem::current_path(cwd);
    plugin_plan_reset();
}

// A word hook on a branch's delay slot runs each time the slot runs, on both interpreter paths,
// and a word hook registered while blocks are already decoded still runs.
TEST(ModHooks, WordHooksOnADelaySlotAndOnDecodedCode) {
    static int slot_runs = 0;
    for (const bool reference : {false, true}) {
        plugin_plan_reset();
        interp_test_power_on();
        ASSERT_TRUE(mod_host_add_dispatch_hook("test.d", kDispatchPc, dispatch_cb));
        plugin_plan_install({{"test.d", "pkg.d", "f"}});
        mod_plugins_activate();
        load_guest("mod_hooks.bin", kEntry & 0x1FFFFFFF);
        interp_reference_set(reference);
        run_guest(kEntry);   // decode everything once without word hooks
        load_guest("mod_hooks.bin", kEntry & 0x1FFFFFFF);   // the loop rewrote its first word
        slot_runs = 0;
        ASSERT_TRUE(mod_host_add_word_hook("test.slot", 0x800101A4, 0, [](CpuContext*, uint32_t) { ++slot_runs; }));
        plugin_plan_install({{"test.d", "pkg.d", "f"}, {"test.slot", "pkg.slot", "f"}});
        mod_plugins_activate();
        run_guest(kEntry);
        interp_reference_from_env();
        EXPECT_EQ(slot_runs, 2) << reference;   // the loop's two passes
    }
    plugin_plan_reset();
}
