/*
 * Runs guest functions through the overlay dispatcher and checks which engine served each call,
 * what it returned and what was counted or recorded. A test calls start() to set up the machine,
 * writes C bodies that stand for the guest code, has load() compile and register them as a shard,
 * sets the registers with args(), and then enters overlay_native_dispatch or dispatch_dynamic.
 * Cycle counts come from interp_cycles(), which has to run before load(), because a registered
 * shard would otherwise serve the measured call. Registers, guest RAM, counters and environment
 * switches are process-wide, so start() and TearDown() put them into a known state around each
 * test.
 */
#include "runtime/overlay/overlay_dispatch.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "overlay_testlib.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/icache.h"
#include "runtime/core/interlocks.h"
#include "runtime/core/lockstep.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/irq.h"
#include "runtime/overlay/overlay_accessors.h"
#include "runtime/overlay/overlay_cache.h"
#include "runtime/overlay/overlay_candidates.h"
#include "diagnostics/commands/debug_cmd_dispatch.h"
#include "runtime/trace/event_ring.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_loader_status.h"
#include "runtime/overlay/overlay_reports.h"
#include "runtime/overlay/overlay_shadow.h"
#include "../../diagnostics/debug_cmd_testlib.h"
#include "../../diagnostics/json_check_testlib.h"
#include "../core/interp_testlib.h"

namespace {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
// Entry points 0x20 bytes apart, with F_ADD at RAM offset 0x110000, where start() loads the guest
// image. F_ADD returns a0 + a1, F_STORE raises the word at a0 by one and returns it, F_DEV writes
// a0 to the register at 0x1F801074 and reads it back, and F_CALLER calls F_ADD with a JAL.
constexpr uint32_t F_ADD = 0x80110000, F_STORE = 0x80110020, F_DEV = 0x80110040, F_CALLER = 0x80110060;
constexpr uint32_t RET = 0x80110F00;     // return address: no code runs there
// RAM offset 0x120000, the index the tests use in guest_ram. It lies outside every code range
// below, so storing there does not touch the code of a candidate.
constexpr uint32_t DATA = 0x80120000;    // the storing function's word
constexpr uint32_t KSEG0 = 0x80000000;
// Three instructions: the add at +0, the JR at +4 and its delay slot at +8.
const Ranges R_ADD = {{F_ADD, 12}};
const Ranges R_ADD_WIDE = {{F_ADD, 32}};   // with the nops after it
const Ranges R_STORE = {{F_STORE, 24}};
const Ranges R_DEV = {{F_DEV, 24}};

// One function of a shard. The body is C text in which c is the CPU context, api the host's
// callbacks and pending the cycles charged; the ranges are the guest bytes whose CRC the manifest
// carries, as pairs of address and length.
struct Fn {
    uint32_t addr;
    std::string body;
    Ranges ranges;
};

// A shard reports its time by adding to pending, which the dispatcher flushes into the scheduler's
// clock. For n = 3 the text is "pending += 3u;".
std::string cycles(uint64_t n) { return "pending += " + std::to_string(n) + "u;"; }

// The machine of these tests: the fixture functions in RAM, the instruction cache off so that
// both halves of a comparison charge the same cycles, the overlay switches given in env.
class OverlayDispatch : public ::testing::Test {
protected:
    OverlayTestCache cache;

    // The switches are placed in the environment before the resets and overlay_test_init run. A
    // test may call this again to begin anew, as the table-driven tests do for each case.
    void start(const std::vector<std::pair<const char*, const char*>>& env = {}) {
        overlay_test_power_on();
        // Cleared before env is applied, so neither a previous start in the same test nor the
        // surrounding shell can turn these two on.
        for (const char* n : {"PSX_OVERLAY_FP_LOG", "PSX_OVERLAY_UNIT_DEFER"}) unsetenv(n);
        for (const auto& e : env) setenv(e.first, e.second, 1);
        // Set after the loop over env, so a test cannot switch the cache back on by passing the
        // variable.
        setenv("PSX_ICACHE", "0", 1);
        icache_reset();
        // Without the load-delay model the scoreboard stays as it is, as these hand-written
        // shards leave it.
        setenv("PSX_LOAD_DELAY", "0", 1);
        interlocks_env_reload();
        overlay_fp_log_reset();
        load_guest("ovl_dispatch.bin", 0x110000);
        cache = overlay_test_cache();
        overlay_test_init(cache);
        // The stack pointer, 256 bytes below the end of the 2 MB RAM.
        g_cpu.gpr[29] = 0x801FFF00;
        // The load scoreboard as running code leaves it: no load retired, none in flight.
        g_cpu.last_load_reg = g_cpu.pending_load_reg = LOAD_REG_NONE;
    }
    // The variables go first and the resets follow, so that the reloaded settings are the
    // defaults. The insn freeze test also calls this by hand between its passes, so it has to
    // stand being run twice.
    void TearDown() override {
        for (const char* n : {"PSX_ICACHE", "PSX_LOAD_DELAY", "PSX_OVERLAY_DIFF", "PSX_OVERLAY_DIFF_ADDR", "PSX_OVERLAY_NATIVE_OFF", "PSX_OVERLAY_FP_LOG",
                              "PSX_RUNTIME_PERF_DIAG"})
            unsetenv(n);
        icache_reset();
        interlocks_env_reload();
        // Set by the tests that enter a function at an interior PC.
        cps_code_linked = 0;
        overlay_fp_log_reset();
    }

    // Builds one tcc shard of the functions and loads it; the candidate index of the first.
    int load(const std::vector<Fn>& fns) {
        // The serial grows over the whole process, so each shard gets a path of its own. With a
        // reused path the dynamic loader could hand back the library that is already open instead
        // of the new one.
        static int serial = 0;
        char name[64];
        std::snprintf(name, sizeof name, "00110000_%08X.so", ++serial);
        const std::string path = cache.tree("tcc") + "/" + name;
        std::string src, log;
        std::vector<ManifestFunc> manifest;
        for (const Fn& f : fns) {
            src += shard_func(f.addr, f.body);
            // The CRC is taken from guest RAM as it is now, so load() has to come after start()
            // and before a test alters the code bytes.
            manifest.push_back({f.addr, ram_ranges_crc(f.ranges), f.ranges});
        }
        // The ASSERT macros need a function that returns void, so a failed build is reported here
        // with the compiler's log and the test carries on.
        EXPECT_TRUE(build_shard("tcc", shard_source(src), path, &log)) << log;
        write_file_text(shard_sidecar(path, ".ranges"), manifest_text(manifest));
        // Read before the load: the count of candidates so far is the index that the first new one
        // takes.
        const int first = overlay_candidate_count();
        EXPECT_GT(overlay_dll_load(path.c_str(), nullptr), 0);
        return first;
    }

    // Arguments of a call and its return address.
    static void args(uint32_t a0, uint32_t a1) {
        g_cpu.gpr[4] = a0;
        g_cpu.gpr[5] = a1;
        g_cpu.gpr[31] = RET;
        // Cleared so that a PC of RET after the call proves that the function set it. Shards that
        // look at c->pc for an interior entry depend on the dispatcher to fill it in.
        g_cpu.pc = 0;
    }
};

// Guest cycles the interpreter takes for a function (the machine's state is put back).
uint64_t interp_cycles(uint32_t f, uint32_t a0, uint32_t a1) {
    // The registers, the whole RAM and the interrupt mask are saved, the last because F_DEV writes
    // it. The scheduler's clock is not put back, so a test that measures time has to take its own
    // start value after this call.
    const CpuContext saved = g_cpu;
    std::vector<uint8_t> ram(guest_ram, guest_ram + 0x200000);
    const uint32_t mask = i_mask;
    g_cpu.gpr[4] = a0;
    g_cpu.gpr[5] = a1;
    g_cpu.gpr[31] = RET;
    const uint64_t t0 = scheduler_now();
    // RET is both the return address in $ra and the address at which the run ends, so n covers
    // just this one call.
    dispatch_dynamic(&g_cpu, f, RET);
    const uint64_t n = scheduler_now() - t0;
    g_cpu = saved;
    std::memcpy(guest_ram, ram.data(), ram.size());
    i_mask = mask;
    return n;
}

// The extra text lands inside the sum, so add_body(3, " + 1") gives "c->gpr[2] = c->gpr[4] +
// c->gpr[5] + 1; c->pc = c->gpr[31]; pending += 3u;". That is how a test gets a shard with a wrong
// result but the right cycles.
std::string add_body(uint64_t n, const char* extra = "") {
    return std::string("c->gpr[2] = c->gpr[4] + c->gpr[5]") + extra + "; c->pc = c->gpr[31]; " + cycles(n);
}

// A reference to the live counters: two uses around a call can see different values. Tests that
// need the old value copy it first.
const OverlayDispatchStats& st() { return overlay_dispatch_stats(); }

// The first divergence recorded, for failure messages.
std::string describe() {
    // Guards the dereference below, since the text is also built where no record is expected.
    if (overlay_shadow_record_count() == 0) return "no divergence";
    const ShadowDivergence& d = *overlay_shadow_record(0);
    char text[200];
    std::snprintf(text, sizeof text, "kind %d index %d native 0x%X interp 0x%X trace kind %d ops %u/%u at 0x%X",
                  d.kind, d.index, d.reg_native, d.reg_interp, d.trace_kind, d.trace_ops, d.replay_ops, d.trace_addr);
    return text;
}

TEST_F(OverlayDispatch, AddFunctionRunsNatively) {
    start();
    const uint64_t n = interp_cycles(F_ADD, 1, 2);
    const int ci = load({{F_ADD, add_body(n), R_ADD}});
    args(40, 2);
    // Taken after interp_cycles(), whose own run has moved the clock.
    const uint64_t t0 = scheduler_now();
    EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_ADD));
    EXPECT_EQ(g_cpu.gpr[2], 42u);
    EXPECT_EQ(g_cpu.pc, RET);
    EXPECT_EQ(scheduler_now() - t0, n) << "the module's cycles were flushed";
    EXPECT_EQ(st().dispatch_native, 1u);
    EXPECT_EQ(st().calls_total, 1u);
    const NativeCallRecord& r = overlay_native_ring()[0];
    // An entry at the start of a function is logged by its physical address, 0x80110000 without
    // the segment bits; an interior entry keeps the full PC.
    EXPECT_EQ(r.addr, 0x110000u);
    EXPECT_EQ(r.crc, overlay_candidate_at(ci)->crc);
    EXPECT_EQ(r.seq, 1u);
    EXPECT_EQ(r.returned, 1u);
    EXPECT_EQ(st().segment_native, 0u) << "KSEG0 is not counted";
    // Both start with values the checks would reject, so the getter has to write them.
    int depth = -1;
    uint32_t in_progress = 1;
    overlay_region_stack_get(&depth, &in_progress);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(in_progress, 0u);
    EXPECT_EQ(overlay_current_flush(), nullptr);

    // The KSEG1 form has no candidate of its segment: interpreted and counted apart.
    args(1, 1);
    EXPECT_FALSE(overlay_native_dispatch(&g_cpu, 0xA0110000));
    EXPECT_EQ(st().segment_alias_interp, 1u);
}

TEST_F(OverlayDispatch, InterpretedCallsReachTheHookAndTheFpLog) {
    start({{"PSX_OVERLAY_FP_LOG", "1"}});
    const uint64_t n = interp_cycles(F_ADD, 1, 2);
    load({{F_ADD, add_body(n), R_ADD}});
    args(5, 6);
    // A marker that F_ADD overwrites, so the record's registers before and after the call can be
    // told apart.
    g_cpu.gpr[2] = 0xDEAD;
    // F_CALLER has no shard and is interpreted; its JAL to F_ADD is what reaches the native hook.
    // The result is 5 + 6 = 11.
    dispatch_dynamic(&g_cpu, F_CALLER, RET);
    EXPECT_EQ(g_cpu.gpr[2], 11u);
    EXPECT_EQ(g_cpu.pc, RET);
    EXPECT_EQ(st().dispatch_native, 1u) << "the JAL target ran natively";
    // Asserted because the record is dereferenced next. Records are asked for by sequence number,
    // which begins at 1.
    ASSERT_EQ(overlay_fp_log_written(), 1u);
    const FpLogRecord& r = *overlay_fp_log_record(1);
    EXPECT_EQ(r.addr, 0x110000u);
    EXPECT_EQ(r.native, 1u);
    EXPECT_EQ(r.in_regs[2], 0xDEADu);
    EXPECT_EQ(r.out_regs[2], 11u);
    // JAL leaves the address after its delay slot in $ra, so the call sits at F_CALLER + 8 and
    // returns to 0x80110070.
    EXPECT_EQ(r.in_regs[31], F_CALLER + 0x10);
    EXPECT_EQ(r.in_crc, overlay_regs_crc(r.in_regs));
    EXPECT_EQ(r.out_crc, overlay_regs_crc(r.out_regs));
    EXPECT_NE(r.in_crc, r.out_crc);
    EXPECT_EQ(overlay_irq_mode_get(), 0) << "the call-unit depth is back";
}

TEST_F(OverlayDispatch, KernelSegmentTwoFallsBack) {
    start();
    args(0, 0);
    // Such an address counts in both counters, as a segment alias and as a fallback to the
    // interpreter.
    EXPECT_FALSE(overlay_native_dispatch(&g_cpu, 0xC0110000));
    EXPECT_EQ(st().segment_alias_interp, 1u);
    EXPECT_EQ(st().dispatch_interp_fallback, 1u);
    overlay_runtime_reset();
    EXPECT_FALSE(overlay_native_dispatch(&g_cpu, 0xC0110000));
    EXPECT_EQ(st().dispatch_interp_fallback, 0u) << "nothing is counted without the runtime";
}

// The add function as plain host code, for candidates registered without building a shard. It
// charges no cycles.
void add_native(CpuContext* c) {
    c->gpr[2] = c->gpr[4] + c->gpr[5];
    c->pc = c->gpr[31];
}

TEST_F(OverlayDispatch, MissStampServesARepeatedMissUntilAnEpochMoves) {
    struct Case {
        const char* what;
        void (*move)();
    };
    // Each move has to make the dispatcher search again while the candidate stays valid. The write
    // at 0x80110F80 and the page at 0x1FF000 both lie outside the add function's 12 bytes, so its
    // CRC still matches.
    const Case cases[] = {
        {"a shard load", [] { overlay_candidate_epoch_bump(); }},
        {"a write into a native page", [] { bus_write32(0x80110F80, 1); }},
        {"a new dirty page", [] { ram_write_notify(0x1FF000, 4); }},
    };
    for (const Case& c : cases) {
        start();
        args(2, 3);
        EXPECT_FALSE(overlay_native_dispatch(&g_cpu, F_ADD)) << c.what;
        // The stamp table is indexed by the word address. The mask acts as a modulo because
        // MISS_STAMP_COUNT is taken as a power of two.
        EXPECT_EQ(overlay_miss_stamps[(F_ADD >> 2) & (MISS_STAMP_COUNT - 1)].pc, F_ADD);
        // A candidate made without a shard load leaves the epochs alone: the stamp still answers.
        const ManifestEntry e = manifest_entry(F_ADD, R_ADD, ram_ranges_crc(R_ADD));
        ASSERT_EQ(overlay_candidate_create(0x110000, add_native, &e, -1, 1), 1);
        EXPECT_FALSE(overlay_native_dispatch(&g_cpu, F_ADD)) << c.what;
        // The candidate is valid by now, yet the stamped miss answers first. This is the stale
        // answer that an epoch move has to end.
        EXPECT_EQ(st().dispatch_native, 0u) << c.what;
        c.move();
        EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_ADD)) << c.what;
        EXPECT_EQ(g_cpu.gpr[2], 5u) << c.what;
    }
}

TEST_F(OverlayDispatch, WrittenAndRestoredCodeIsCheckedAgainWithoutTheFastPath) {
    start();
    load({{F_ADD, add_body(interp_cycles(F_ADD, 1, 2)), R_ADD}});
    args(1, 2);
    ASSERT_TRUE(overlay_native_dispatch(&g_cpu, F_ADD));
    // A copy, not a reference, so the later checks can compare with the counts from before the
    // writes.
    const OverlayCandidateStats before = overlay_candidate_stats();
    const uint8_t old = guest_ram[0x110008];
    // Flips one bit in the delay slot's word and puts it back. The bytes end up the same, but the
    // writes go over the bus and so the page counts as written: the next call has to recompute the
    // CRC once instead of trusting its earlier validation.
    bus_write8(F_ADD + 8, uint8_t(old ^ 0x40));
    bus_write8(F_ADD + 8, old);
    args(1, 2);
    EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_ADD));
    EXPECT_EQ(overlay_candidate_stats().gen_fastpath, before.gen_fastpath);
    EXPECT_EQ(overlay_candidate_stats().reval_attempts, before.reval_attempts + 1);
    EXPECT_EQ(st().dispatch_native, 2u);

    // Changed for good: stale, interpreted, counted.
    bus_write8(F_ADD + 8, uint8_t(old ^ 0x40));
    args(1, 2);
    EXPECT_FALSE(overlay_native_dispatch(&g_cpu, F_ADD));
    // With the bit left flipped the CRC no longer matches, so the candidate is refused and taken
    // out of the registered count.
    EXPECT_EQ(overlay_candidate_stats().stale_blocked, before.stale_blocked + 1);
    EXPECT_EQ(overlay_candidate_stats().registered, 0u);
}

// Returns a value that 1 + 2 cannot give, which shows that this candidate ran and not the shard.
void add_native_99(CpuContext* c) {
    c->gpr[2] = 99;
    c->pc = c->gpr[31];
}

// A PC that ran natively is served again without the candidate walk; every change that can
// alter the walk's choice, its verdict or the call's own switches is seen on the next call.
TEST_F(OverlayDispatch, RepeatedEntryFollowsEveryChangeOfItsCandidate) {
    struct Case {
        const char* what;
        void (*change)(int ci);
        bool handled;         // the next call is handled
        uint32_t v0;          // and returns this
        bool native;          // it ran as a native call (not a comparison)
        bool recomputed;      // its validation recomputed the CRC
    };
    // Each row changes one thing between two equal calls. Ageing and a state load keep the
    // candidate but force one CRC recomputation; the blocked rows leave v0 at the 0 set before the
    // call; diff mode still handles the call, but as a comparison, so the native count stays.
    const Case cases[] = {
        {"nothing", [](int) {}, true, 3, true, false},
        {"validations aged", [](int) { overlay_region_generation_age(); }, true, 3, true, true},
        {"a state loaded", [](int) { guest_memory_after_state_load(); }, true, 3, true, true},
        {"a better candidate", [](int) {
             // Created without an epoch move, as in the miss stamp test, but here the next call
             // must see it: a remembered hit may not hide a better candidate, whereas a remembered
             // miss may.
             const ManifestEntry e = manifest_entry(F_ADD, R_ADD, ram_ranges_crc(R_ADD));
             overlay_candidate_create(0x110000, add_native_99, &e, -1, 2);
         }, true, 99, true, false},
        {"blacklisted", [](int ci) { overlay_candidate_at(ci)->state = 2; }, false, 0, false, false},
        {"device traffic seen", [](int ci) { overlay_candidate_at(ci)->device_touch = 1; }, false, 0, false, false},
        {"the PC blocked", [](int) { native_block_add(F_ADD); }, false, 0, false, false},
        {"native execution off", [](int) { overlay_native_exec_set(0); }, false, 0, false, false},
        {"diff mode on", [](int) { overlay_diff_mode_set(1); }, true, 3, false, false},
    };
    for (const Case& c : cases) {
        start();
        const int ci = load({{F_ADD, add_body(interp_cycles(F_ADD, 1, 2)), R_ADD}});
        args(1, 2);
        ASSERT_TRUE(overlay_native_dispatch(&g_cpu, F_ADD)) << c.what;
        c.change(ci);
        const OverlayCandidateStats before = overlay_candidate_stats();
        const uint64_t native_before = st().dispatch_native;
        args(1, 2);
        // The first call left 3 here, which would pass for the result of a second call that never
        // ran.
        g_cpu.gpr[2] = 0;
        EXPECT_EQ(overlay_native_dispatch(&g_cpu, F_ADD), c.handled) << c.what;
        EXPECT_EQ(g_cpu.gpr[2], c.v0) << c.what;
        EXPECT_EQ(st().dispatch_native, native_before + (c.native ? 1 : 0)) << c.what;
        // With no recomputation and a native run, the generation fast path must have served the
        // validation, which the next check counts.
        EXPECT_EQ(overlay_candidate_stats().reval_attempts, before.reval_attempts + (c.recomputed ? 1 : 0)) << c.what;
        if (c.native && !c.recomputed)
            EXPECT_EQ(overlay_candidate_stats().gen_fastpath, before.gen_fastpath + 1) << c.what;
        // Puts back the global switches that the last rows changed, so they cannot reach the next
        // case or the next test.
        native_block_clear();
        overlay_native_exec_set(1);
        overlay_diff_mode_set(0);
    }
    EXPECT_EQ(overlay_shadow_stats().shadow_calls, 1u) << "the last case compared";
}

TEST_F(OverlayDispatch, BadCodeShapeStaysInTheInterpreter) {
    start();
    // The ranges end before the JR's delay slot.
    const int ci = load({{F_ADD, add_body(3), {{F_ADD, 8}}}});
    // State 1 marks a candidate refused for its code shape, here a range of 8 bytes that covers +0
    // to +7 and misses the slot at +8. State 0 is usable and 2 is blacklisted.
    EXPECT_EQ(overlay_candidate_at(ci)->state, 1);
    args(1, 2);
    EXPECT_FALSE(overlay_native_dispatch(&g_cpu, F_ADD));
    EXPECT_EQ(st().dispatch_native, 0u);
}

TEST_F(OverlayDispatch, NativeExecutionOffCountsWouldRun) {
    start({{"PSX_OVERLAY_NATIVE_OFF", "1"}});
    load({{F_ADD, add_body(3), R_ADD}});
    args(1, 2);
    EXPECT_FALSE(overlay_native_dispatch(&g_cpu, F_ADD));
    // The candidate was found and would have run; the switch alone stopped it, so the call goes
    // into this counter and not into the native one.
    EXPECT_EQ(st().would_run, 1u);
    EXPECT_EQ(st().dispatch_native, 0u);
    EXPECT_FALSE(overlay_hook_armed) << "the interpreter's call hook is off";
    char buf[512];
    overlay_native_ring_json(buf, sizeof buf);
    // json_error returns an empty string for well-formed text.
    EXPECT_EQ(json_error(buf), "");
    EXPECT_NE(std::strstr(buf, "\"native_exec\":0,\"calls_total\":0,\"would_run\":1"), nullptr) << buf;
}

TEST_F(OverlayDispatch, BailOutHandsTheCallBackToTheInterpreter) {
    start();
    guest_ram[0x120000] = 7;
    // Asks to bail before it changes anything.
    const int ci = load({{F_STORE, "api->api_bailout(c, 0x80110020u, 1u);", R_STORE}});
    // The shard returns without setting c->pc or storing anything. The dispatcher then reports the
    // call as not handled, so the caller can still interpret it from the start.
    args(DATA, 0);
    EXPECT_FALSE(overlay_native_dispatch(&g_cpu, F_STORE));
    EXPECT_EQ(st().dispatch_native, 0u);
    EXPECT_EQ(st().dispatch_interp_fallback, 1u);
    // A request left standing would be taken for one of the next call.
    EXPECT_FALSE(overlay_bail_request().requested);
    // The shard function did return to the dispatcher, even though its work was handed back.
    EXPECT_EQ(overlay_native_ring()[0].returned, 1u);
    // Bailing out is no fault of the candidate, so it stays usable.
    EXPECT_EQ(overlay_candidate_at(ci)->state, 0);
    // Dynamic dispatch interprets it then: the word rises once.
    args(DATA, 0);
    dispatch_dynamic(&g_cpu, F_STORE, RET);
    EXPECT_EQ(guest_ram[0x120000], 8);
    EXPECT_EQ(g_cpu.gpr[2], 8u);
}

TEST_F(OverlayDispatch, StoreIntoRunningCodeBlacklistsOnce) {
    start();
    // Both addresses lie in the nops, inside the 32-byte range but beyond the 12 bytes that run. A
    // nop is a zero word and zeros are written, so the contents do not change: the store itself is
    // what blacklists.
    const int ci = load({{F_ADD, "c->write8(0x80110010u, 0); c->write8(0x80110011u, 0); " + add_body(3), R_ADD_WIDE}});
    args(1, 2);
    // The call already under way finishes natively; the blacklisting takes effect from the next
    // one.
    EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_ADD));
    EXPECT_EQ(overlay_candidate_at(ci)->state, 2);
    EXPECT_EQ(st().selfmod_blacklisted, 1u) << "the second store found it blacklisted";
    // The address is that of the first store. The second one, at 0x110011, left no trace because
    // the candidate was already out.
    EXPECT_EQ(st().last_write_addr, 0x110010u);
    EXPECT_EQ(st().last_write_size, 1u);
    EXPECT_STREQ(overlay_loader_last_msg_get(), "blacklist self-mod entry 0x00110000 (write 0x00110010)");
    EXPECT_EQ(overlay_candidate_stats().registered, 0u);
    args(1, 2);
    EXPECT_FALSE(overlay_native_dispatch(&g_cpu, F_ADD)) << "never native again";
}

TEST_F(OverlayDispatch, ProbeFollowsAnInteriorRun) {
    start();
    cps_code_linked = 1;
    // The body has two entries: at +4 it leaves the mark 77 in a register that the add path does
    // not touch, otherwise it adds. The mark proves which path ran.
    const int ci = load({{F_ADD, "if (c->pc == 0x80110004u) { c->gpr[3] = 77; c->pc = c->gpr[31]; return; } " + add_body(3),
                          R_ADD}});
    overlay_cps_probe_arm(F_ADD + 4);
    args(1, 2);
    EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_ADD + 4));
    EXPECT_EQ(g_cpu.gpr[3], 77u) << "resumed at the interior PC";
    // A reference to the live probe, so the second call below shows up in p.outcome without
    // fetching it again.
    const OverlayCpsProbe& p = overlay_cps_probe();
    EXPECT_EQ(p.count, 1u);
    EXPECT_EQ(p.ci, ci);
    EXPECT_EQ(p.chosen_addr, 0x110000u);
    EXPECT_EQ(p.chosen_nranges, 1);
    EXPECT_EQ(p.cands_in_range, 1u);
    EXPECT_EQ(p.crc_matched, 1);
    EXPECT_EQ(p.outcome, 2);
    // Blocked by the native block list: reason 4.
    native_block_add(F_ADD);
    args(1, 2);
    EXPECT_FALSE(overlay_native_dispatch(&g_cpu, F_ADD + 4));
    EXPECT_EQ(p.outcome, 4);
    EXPECT_EQ(native_block_hits(), 1u);
    EXPECT_EQ(st().would_run, 1u);
}

// ---- Shadow comparison ----

TEST_F(OverlayDispatch, ThirtyTwoCleanComparisonsThenNative) {
    start({{"PSX_OVERLAY_DIFF", "1"}});
    cps_code_linked = 1;
    const uint64_t n = interp_cycles(F_ADD, 1, 2);
    // Entering at the JR takes fewer instructions than the whole function, so its cycles are
    // measured apart and charged in the shard's other branch.
    const uint64_t n_tail = interp_cycles(F_ADD + 4, 1, 2);
    // Resumes at the JR when entered there.
    const int ci = load({{F_ADD, "if (c->pc == 0x80110004u) { c->pc = c->gpr[31]; " + cycles(n_tail) + " return; } " +
                                     add_body(n),
                          R_ADD}});
    for (int i = 0; i < 32; ++i) {
        args(uint32_t(i), 100);
        // While comparisons last, a handled call is not a native one: it returns true, the
        // interpreter's result stands and dispatch_native stays 0.
        EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_ADD));
        EXPECT_EQ(g_cpu.gpr[2], uint32_t(i + 100));
        EXPECT_EQ(g_cpu.pc, RET);
        if (i == 0) {
            // An interior PC waits for the 32 clean comparisons.
            args(1, 2);
            EXPECT_FALSE(overlay_native_dispatch(&g_cpu, F_ADD + 4));
            EXPECT_EQ(st().interior_gated, 1u);
        }
    }
    EXPECT_EQ(overlay_shadow_record_count(), 0) << describe();
    EXPECT_EQ(overlay_shadow_stats().shadow_calls, 32u);
    EXPECT_EQ(overlay_shadow_stats().divergences, 0u);
    EXPECT_EQ(overlay_candidate_at(ci)->diff_passes, 32u);
    EXPECT_EQ(st().dispatch_native, 0u);
    // The comparison changes these switches while it runs; they have to be back before ordinary
    // code goes on.
    EXPECT_FALSE(overlay_in_shadow());
    EXPECT_TRUE(overlay_native_exec());
    EXPECT_EQ(lockstep_mode, 0);

    // The 33rd call at the entry is the first to run natively, and the interior PC, refused after
    // one comparison, is open now too.
    args(1, 2);
    EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_ADD));
    EXPECT_EQ(st().dispatch_native, 1u);
    args(1, 2);
    EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_ADD + 4));
    EXPECT_EQ(st().dispatch_native, 2u);
    EXPECT_EQ(overlay_native_ring()[1].addr, F_ADD + 4) << "the interior form records the full PC";
}

TEST_F(OverlayDispatch, DiffAddressComparesOnlyWhatItSelects) {
    // 0x80110024 is F_STORE + 4, inside that function's 24 bytes and outside the add function's
    // 12, so just the one candidate is compared.
    start({{"PSX_OVERLAY_DIFF", "1"}, {"PSX_OVERLAY_DIFF_ADDR", "0x80110024"}});
    const uint64_t n = interp_cycles(F_ADD, 1, 2);
    // The store shard is wrong on purpose: it returns 5 and stores nothing. The interpreter turns
    // the word 1 into 2, so a v0 of 2 shows whose result was kept.
    load({{F_ADD, add_body(n), R_ADD}, {F_STORE, "c->gpr[2] = 5; c->pc = c->gpr[31];", R_STORE}});
    args(1, 2);
    EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_ADD)) << "not selected: native at once";
    EXPECT_EQ(st().dispatch_native, 1u);
    EXPECT_EQ(overlay_shadow_stats().shadow_calls, 0u);
    guest_ram[0x120000] = 1;
    args(DATA, 0);
    EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_STORE)) << "the diff address lies in its ranges";
    EXPECT_EQ(overlay_shadow_stats().shadow_calls, 1u);
    EXPECT_EQ(g_cpu.gpr[2], 2u) << "the interpreter's result";
    EXPECT_EQ(st().dispatch_native, 1u);
}

TEST_F(OverlayDispatch, WrongResultDivergesAndStaysInterpreted) {
    start({{"PSX_OVERLAY_DIFF", "1"}});
    const int ci = load({{F_ADD, add_body(interp_cycles(F_ADD, 1, 2), " + 1"), R_ADD}});
    args(20, 22);
    EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_ADD));
    EXPECT_EQ(g_cpu.gpr[2], 42u) << "the interpreter's result stands";
    ASSERT_EQ(overlay_shadow_record_count(), 1);
    const ShadowDivergence& d = *overlay_shadow_record(0);
    // Kind 2 is a register difference and the index is the register, here v0 with 20 + 22 + 1 = 43
    // against 42. A ram_off of -1 means that no RAM byte differed.
    EXPECT_EQ(d.kind, 2);
    EXPECT_EQ(d.index, 2);
    EXPECT_EQ(d.reg, 2);
    EXPECT_EQ(d.reg_native, 43u);
    EXPECT_EQ(d.reg_interp, 42u);
    EXPECT_EQ(d.ram_off, -1);
    // This flag, not the state, keeps the candidate out of native execution from now on; the loop
    // at the end shows that it is not compared again either.
    EXPECT_EQ(overlay_candidate_at(ci)->device_touch, 1u);
    EXPECT_EQ(overlay_candidate_at(ci)->state, 0) << "a divergence alone does not blacklist";
    EXPECT_TRUE(overlay_shadow_capture().captured);
    uint32_t captured = 0;
    overlay_shadow_stats_get(nullptr, nullptr, &captured);
    EXPECT_EQ(captured, 0x110000u);
    char buf[1024];
    overlay_shadow_detail_json(buf, sizeof buf);
    EXPECT_EQ(json_error(buf), "");
    // 0x2B and 0x2A are the 43 and 42 of the record above.
    EXPECT_NE(std::strstr(buf, "{\"r\":2,\"name\":\"v0\",\"native\":\"0x0000002B\",\"interp\":\"0x0000002A\"}"), nullptr)
        << buf;

    for (int i = 0; i < 3; ++i) {
        args(1, 2);
        EXPECT_FALSE(overlay_native_dispatch(&g_cpu, F_ADD));
    }
    EXPECT_EQ(overlay_shadow_stats().shadow_calls, 1u);
    EXPECT_EQ(st().dispatch_native, 0u);
}

TEST_F(OverlayDispatch, CycleOnlyDifferenceIsKind15) {
    start({{"PSX_OVERLAY_DIFF", "1"}});
    const uint64_t n = interp_cycles(F_ADD, 1, 2);
    // The result is right and the shard charges five cycles too many, so time is the one thing
    // that can differ.
    load({{F_ADD, add_body(n + 5), R_ADD}});
    args(1, 2);
    const uint64_t t0 = scheduler_now();
    EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_ADD));
    EXPECT_EQ(scheduler_now() - t0, n) << "the guest's clock advances by the interpreter's run alone";
    ASSERT_EQ(overlay_shadow_record_count(), 1);
    const ShadowDivergence& d = *overlay_shadow_record(0);
    EXPECT_EQ(d.kind, 15);
    EXPECT_EQ(d.reg_native, uint32_t(n + 5));
    EXPECT_EQ(d.reg_interp, uint32_t(n));
    EXPECT_EQ(d.cycle_native, int64_t(n + 5));
    EXPECT_EQ(d.cycle_interp, int64_t(n));
}

TEST_F(OverlayDispatch, SeventeenthDivergenceOfOneAddressIsCountedNotRecorded) {
    start({{"PSX_OVERLAY_DIFF", "1"}});
    const int ci = load({{F_ADD, add_body(interp_cycles(F_ADD, 1, 2), " + 1"), R_ADD}});
    // One more call than the 16 records kept for one address. The total goes on counting to 17
    // while the list stops; its last entry has index 15 and sequence number 16.
    for (int i = 0; i < 17; ++i) {
        // Without this the first divergence would have sent the following calls to the interpreter
        // without a comparison.
        overlay_candidate_at(ci)->device_touch = 0;   // another chance, as a fresh candidate would get
        args(1, 2);
        EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_ADD));
    }
    EXPECT_EQ(overlay_shadow_stats().divergences, 17u);
    EXPECT_EQ(overlay_shadow_record_count(), 16);
    EXPECT_EQ(overlay_shadow_record(15)->seq, 16u);
}

TEST_F(OverlayDispatch, InterruptDuringAComparisonBlacklists) {
    start({{"PSX_OVERLAY_DIFF", "1"}});
    const int ci = load({{F_ADD, add_body(interp_cycles(F_ADD, 1, 2)), R_ADD}});
    // A pending, enabled interrupt that the dispatcher's entry poll would deliver.
    i_mask = 1;
    i_stat = 1;
    // Bit 0 enables interrupts and bit 10 unmasks the hardware line on which the interrupt
    // controller reports, so the source set in i_stat and i_mask is deliverable.
    g_cpu.cop0[COP0_SR] = 0x401;
    args(1, 2);
    EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_ADD));
    // The interpreter's result, 1 + 2, is kept even though the comparison could not be judged.
    EXPECT_EQ(g_cpu.gpr[2], 3u);
    ASSERT_EQ(overlay_shadow_record_count(), 1);
    EXPECT_EQ(overlay_shadow_record(0)->kind, 18);
    EXPECT_EQ(overlay_candidate_at(ci)->state, 2);
    EXPECT_EQ(overlay_candidate_stats().registered, 0u);
    EXPECT_STREQ(overlay_loader_last_msg_get(), "blacklist shadow scheduler divergence 0x00110000");
    EXPECT_EQ(i_stat & 1, 1u) << "the interrupt is still pending for the next check";
}

TEST_F(OverlayDispatch, UnrecordableTrafficSkipsTheComparison) {
    start({{"PSX_OVERLAY_DIFF", "1"}});
    guest_ram[0x120000] = 7;
    // Returns a wrong value and stores nothing, so any trace of the native half would show in v0
    // or in the word.
    const int ci = load({{F_STORE, "c->gpr[2] = 0xBAD; c->pc = c->gpr[31];", R_STORE}});
    // The comparison needs the same recorder for its own trace. With it taken, the call is
    // interpreted and counted as skipped.
    ASSERT_TRUE(lockstep_record_begin()) << "another recording holds the trace";
    args(DATA, 0);
    EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_STORE));
    uint32_t ops = 0;
    // Released before the checks, so a failing one cannot leave the recorder busy for the next
    // test.
    lockstep_record_end(&ops, nullptr);
    EXPECT_EQ(overlay_shadow_stats().skipped_device, 1u);
    EXPECT_EQ(overlay_shadow_stats().shadow_calls, 1u);
    EXPECT_EQ(overlay_shadow_stats().divergences, 0u);
    EXPECT_EQ(guest_ram[0x120000], 8) << "the function ran once, in the interpreter";
    EXPECT_EQ(g_cpu.gpr[2], 8u);
    // A skipped comparison proves nothing, so it does not count towards the 32 clean ones.
    EXPECT_EQ(overlay_candidate_at(ci)->diff_passes, 0u);
    EXPECT_FALSE(overlay_in_shadow());
}

// The callback the escaping shard calls: what an exception exit does when a comparison started
// inside the exception that ends (the check, then the long jump past the comparison).
std::jmp_buf escape_target;
// Has C linkage because the shard's C code calls it through a plain function pointer. The check
// has to come before the jump: longjmp never returns through the dispatcher, so the code there
// that would end the comparison does not run.
extern "C" void escape_now() {
    overlay_shadow_check(0);
    std::longjmp(escape_target, 1);
}

TEST_F(OverlayDispatch, EscapeFromTheNativeHalfRestoresTheSavedBlock) {
    start({{"PSX_OVERLAY_DIFF", "1"}});
    const uint64_t n = interp_cycles(F_ADD, 1, 2);
    // The callback's address comes in a2 (low) and a3 (high).
    const int ci = load({{F_ADD,
                          "void (*f)(void) = (void (*)(void))(((uint64_t)c->gpr[7] << 32) | c->gpr[6]); f(); " +
                              add_body(n),
                          R_ADD}});
    // A value that is easy to recognise, to be found again once the escape has put the saved state
    // back.
    exec_mode = 7;
    args(1, 2);
    const uint64_t p = reinterpret_cast<uint64_t>(&escape_now);
    // A host pointer has 64 bits and a guest register 32, so it travels in halves that the shard
    // joins: 0x7F1234567890 would go as 0x34567890 in a2 and 0x7F12 in a3.
    g_cpu.gpr[6] = uint32_t(p);
    g_cpu.gpr[7] = uint32_t(p >> 32);
    // setjmp returns 0 at first and 1 after the longjmp, which skips the block and goes on with
    // the checks. The locals used there are not changed after setjmp, so their values are still
    // defined.
    if (setjmp(escape_target) == 0) {
        overlay_native_dispatch(&g_cpu, F_ADD);
        FAIL() << "the native half did not escape";
    }
    EXPECT_FALSE(overlay_in_shadow());
    EXPECT_TRUE(overlay_native_exec());
    EXPECT_TRUE(overlay_hook_armed);
    EXPECT_EQ(exec_mode, 7u);
    EXPECT_EQ(overlay_shadow_stats().escapes, 1u);
    EXPECT_EQ(overlay_shadow_stats().escapes_native, 1u);
    EXPECT_EQ(overlay_candidate_at(ci)->device_touch, 1u);
    EXPECT_EQ(lockstep_mode, 0);
    EXPECT_EQ(lockstep_stepping, 0);
    EXPECT_FALSE(time_override_active);
    EXPECT_EQ(overlay_shadow_candidate(), -1);
    int on = -1;
    overlay_irq_suppress_get(&on, nullptr, nullptr);
    EXPECT_EQ(on, 0);
    // The escape was not a comparison's end: nothing else changed, and the candidate never
    // runs natively again.
    EXPECT_EQ(overlay_shadow_stats().divergences, 0u);
    // The jump left the dispatcher without unwinding its region stack, so it is emptied by hand
    // before the next call.
    overlay_region_stack_set(0, 0);
    args(1, 2);
    EXPECT_FALSE(overlay_native_dispatch(&g_cpu, F_ADD));
}

TEST_F(OverlayDispatch, ComparedStoreLeavesMemoryAsTheInterpreterAlone) {
    // The interpreter-only run first.
    start();
    // The word is 41 here and again before the compared run, so both runs start from the same data
    // and have to end at 42.
    mem_write_le32(guest_ram + 0x120000, 41);
    args(DATA, 0);
    dispatch_dynamic(&g_cpu, F_STORE, RET);
    // Copied before interp_cycles() below runs the function a second time.
    const std::vector<uint8_t> alone(guest_ram, guest_ram + 0x200000);
    const uint32_t v0 = g_cpu.gpr[2];
    const uint64_t n = interp_cycles(F_STORE, DATA, 0);

    start({{"PSX_OVERLAY_DIFF", "1"}});
    mem_write_le32(guest_ram + 0x120000, 41);
    // The shard also sets register 8, because the interpreted code leaves the new value there and
    // scratch registers are compared like the others.
    load({{F_STORE,
           "uint32_t v = api->api_load_u32(c, c->gpr[4], 8u, 1u << 4) + 1u; c->write32(c->gpr[4], v); c->gpr[8] = v; "
           "c->gpr[2] = v; c->pc = c->gpr[31]; " + cycles(n),
           R_STORE}});
    args(DATA, 0);
    EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_STORE));
    EXPECT_EQ(overlay_shadow_stats().shadow_calls, 1u);
    EXPECT_EQ(overlay_shadow_stats().divergences, 0u) << describe();
    EXPECT_EQ(g_cpu.gpr[2], v0);
    EXPECT_EQ(mem_read_le32(guest_ram + 0x120000), 42u);
    EXPECT_EQ(std::memcmp(alone.data(), guest_ram, alone.size()), 0) << "RAM differs from the interpreter-only run";
}

TEST_F(OverlayDispatch, DeviceRegisterTrafficIsReplayedNotRepeated) {
    start({{"PSX_OVERLAY_DIFF", "1"}});
    // Writes 0x15 to the interrupt mask but puts the old value back, so the mask checked at the
    // end comes from the dispatched call.
    const uint64_t n = interp_cycles(F_DEV, 0x15, 0);
    // Register 8 gets the base address that the guest code builds for its access, 0x1F800000, with
    // 0x1074 as the offset. Leaving it out would be a register difference.
    load({{F_DEV,
           "c->gpr[8] = 0x1F800000u; c->write32(0x1F801074u, c->gpr[4]); c->gpr[2] = c->read32(0x1F801074u); "
           "c->pc = c->gpr[31]; " + cycles(n),
           R_DEV}});
    args(0x15, 0);
    EXPECT_TRUE(overlay_native_dispatch(&g_cpu, F_DEV));
    EXPECT_EQ(overlay_shadow_stats().divergences, 0u) << describe();
    EXPECT_EQ(g_cpu.gpr[2], 0x15u);
    EXPECT_EQ(i_mask, 0x15u);
    // Native half's own write never reached the device: a replayed mismatch would have shown.
    EXPECT_EQ(overlay_shadow_stats().skipped_device, 0u);
}

// ---- Reports ----

TEST_F(OverlayDispatch, JsonWritersStayWellFormedInAnyBuffer) {
    start();
    char buf[8192];
    // With no candidates the writers must still give a complete empty list.
    overlay_candidates_json(buf, sizeof buf);
    EXPECT_STREQ(buf, "[]");
    overlay_candidate_table_json(F_ADD, buf, sizeof buf);
    EXPECT_STREQ(buf, "[]");
    overlay_native_ring_json(buf, sizeof buf);
    EXPECT_NE(std::strstr(buf, "\"recent\":[]"), nullptr) << buf;

    load({{F_ADD, add_body(3), R_ADD}, {F_STORE, add_body(3), R_STORE}, {F_DEV, add_body(3), R_DEV}});
    overlay_cache_rescan();   // indexes the shard's manifest
    // Forty ring entries are far more than 700 bytes can hold, which forces the writer to leave
    // some out.
    for (int i = 0; i < 40; ++i) {
        args(1, 2);
        overlay_native_dispatch(&g_cpu, F_ADD);
    }
    // Turned on after the loop, so that the calls above run natively and fill the ring.
    overlay_diff_mode_set(1);
    using Writer = size_t (*)(char*, size_t);
    // The table reports take an entry address as well, so lambdas without captures wrap them into
    // the common signature.
    const Writer writers[] = {
        overlay_shadow_json,
        overlay_shadow_detail_json,
        overlay_native_ring_json,
        overlay_candidates_json,
        [](char* b, size_t s) { return overlay_candidate_table_json(F_ADD, b, s); },
        [](char* b, size_t s) { return overlay_recovered_regions_json(F_ADD, b, s); },
    };
    for (size_t w = 0; w < sizeof writers / sizeof writers[0]; ++w) {
        for (size_t size : {size_t(8192), size_t(700), size_t(420)}) {
            const size_t n = writers[w](buf, size);
            // The length must leave room for the terminating zero and agree with strlen. A short
            // buffer may drop list items but has to end in closed, valid JSON.
            EXPECT_LT(n, size) << "writer " << w;
            EXPECT_EQ(std::strlen(buf), n) << "writer " << w;
            EXPECT_EQ(json_error(buf), "") << "writer " << w << " size " << size << ": " << buf;
        }
    }
    overlay_native_ring_json(buf, 700);
    EXPECT_GE(count_of(buf, "\"seq\":"), 1u);
    EXPECT_LT(count_of(buf, "\"seq\":"), 40u) << "the small buffer holds part of the list";
    overlay_candidates_json(buf, sizeof buf);
    EXPECT_EQ(count_of(buf, "\"addr\":"), 3u);
    overlay_recovered_regions_json(F_ADD, buf, sizeof buf);
    EXPECT_NE(std::strstr(buf, "\"entry\":\"0x80110000\""), nullptr) << buf;
    EXPECT_NE(std::strstr(buf, "\"loaded\":1,"), nullptr) << buf;
    EXPECT_NE(std::strstr(buf, "\"match\":1,\"contains\":1}"), nullptr) << buf;
}

TEST_F(OverlayDispatch, GettersAndHotFunction) {
    start({{"PSX_RUNTIME_PERF_DIAG", "1"}});
    load({{F_ADD, add_body(3), R_ADD}, {F_STORE, add_body(3), R_STORE}});
    for (int i = 0; i < 5; ++i) {
        args(1, 2);
        overlay_native_dispatch(&g_cpu, F_ADD);
    }
    args(1, 2);
    overlay_native_dispatch(&g_cpu, F_STORE);
    uint32_t addr = 0;
    uint64_t count = 0;
    overlay_hot_function_get(&addr, &count);
    EXPECT_EQ(addr, 0x110000u);
    EXPECT_EQ(count, 5u);
    // Reading the hot function empties its tally, so a second read finds no calls.
    overlay_hot_function_get(&addr, &count);
    EXPECT_EQ(count, 0u);

    // The fallback variable starts at 9, so the expected 0 has to come from the getter.
    uint64_t native = 0, fallback = 9, loads = 0;
    overlay_loader_counters_get(&loads, nullptr, nullptr, &native, &fallback, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_EQ(loads, 1u);
    // Five calls of the add function and one of the store function.
    EXPECT_EQ(native, 6u);
    EXPECT_EQ(fallback, 0u);
    EXPECT_EQ(overlay_valid_candidate_count(), 2u);
    OverlayLoaderStatus s{};
    overlay_loader_status(&s);
    EXPECT_EQ(s.active, 1u);
    EXPECT_EQ(s.disp_native, 6u);
    EXPECT_EQ(s.loads_allowed, 1u);
    // Room for seven characters and the terminator, fewer than the cache path has, to show that
    // the copy is cut and still terminated.
    char root[8], game[64];
    int active = 0;
    overlay_cache_info_get(&active, nullptr, nullptr, root, sizeof root, game, sizeof game, nullptr, 0, nullptr, nullptr,
                           nullptr);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(std::strlen(root), 7u) << "cut to the buffer";
    EXPECT_STREQ(game, "game");
}

// The instruction freeze counts the native calls the dispatcher logs at its address: the third
// freezes the trace and latches that call's registers; insn_freeze_target clears the freeze.
// Without the call log the watch is not evaluated at all.
TEST_F(OverlayDispatch, InsnFreezeFreezesTheTraceAtTheNthLoggedNativeCall) {
    for (const bool logged : {true, false}) {
        SCOPED_TRACE(logged ? "call log on" : "call log off");
        // Runs the same steps with and without the call log; the watch hangs on the log, so only
        // the first pass may freeze.
        if (logged) start({{"PSX_OVERLAY_FP_LOG", "1"}});
        else start();
        const uint64_t n = interp_cycles(F_ADD, 1, 2);
        load({{F_ADD, add_body(n), R_ADD}});
        debug_cmd_dispatch_reset();
        trace_frozen = false;
        // The address is given with its segment and comes back as the physical one, which is how
        // native calls are logged.
        EXPECT_EQ(run_command(cmd_insn_freeze, "{\"addr\":\"80110000\",\"nth\":3}"),
                  "{\"id\":7,\"ok\":true,\"freeze_addr\":\"0x00110000\",\"nth\":3}\n\n");
        for (uint32_t i = 1; i <= 4; ++i) {
            args(i, 100);
            dispatch_dynamic(&g_cpu, F_ADD, RET);
            EXPECT_EQ(g_cpu.gpr[2], i + 100);
            // Frozen from call 3 onwards. Call 4 still raises the count to 4, but the registers
            // latched at call 3 stay.
            EXPECT_EQ(trace_frozen, logged && i >= 3) << "call " << i;
        }
        EXPECT_EQ(st().dispatch_native, 4u) << "every call ran natively";
        const std::string status = run_command(cmd_insn_freeze_status, "");
        EXPECT_EQ(status, logged ? "{\"id\":7,\"ok\":true,\"freeze_addr\":\"0x00110000\",\"nth\":3,\"count\":4,"
                                   "\"frozen\":1,\"insn_log_seq\":0}\n\n"
                                 : "{\"id\":7,\"ok\":true,\"freeze_addr\":\"0x00110000\",\"nth\":3,\"count\":0,"
                                   "\"frozen\":0,\"insn_log_seq\":0}\n\n");
        const std::string snap = run_command(cmd_insn_freeze_snapshot, "");
        EXPECT_EQ(json_error(snap), "");
        if (logged) {
            char head[160];
            std::snprintf(head, sizeof head,
                          "{\"id\":7,\"ok\":true,\"valid\":1,\"pc\":\"0x80110000\",\"insn\":\"0x%08X\",",
                          mem_read_le32(guest_ram + 0x110000));
            // Only the head is compared, since the registers follow it. The instruction word is
            // read from RAM, so the test does not fix the encoding.
            EXPECT_EQ(snap.compare(0, std::strlen(head), head), 0) << snap;
            // The arguments of call 3: a0 is 3 and a1 is 100, which is 0x64.
            EXPECT_NE(snap.find("\"a0\":\"0x00000003\",\"a1\":\"0x00000064\""), std::string::npos) << snap;
            EXPECT_NE(snap.find("\"ra\":\"0x80110F00\"}}"), std::string::npos) << snap;
        } else {
            EXPECT_NE(snap.find("\"valid\":0,\"pc\":\"0x00000000\""), std::string::npos) << snap;
        }
        EXPECT_EQ(run_command(cmd_insn_freeze_target, "{\"target\":\"80110000\"}"),
                  "{\"id\":7,\"ok\":true,\"freeze_on_target\":\"0x80110000\"}\n\n");
        EXPECT_FALSE(trace_frozen);
        EXPECT_NE(run_command(cmd_insn_freeze_snapshot, "").find("\"valid\":0,"), std::string::npos);
        debug_cmd_dispatch_reset();
        // Done by hand because start() runs again for the second pass, which must not find the
        // first one's settings.
        TearDown();
    }
}

TEST_F(OverlayDispatch, FpLogFileHoldsTheLastRecordsOldestFirst) {
    start({{"PSX_OVERLAY_FP_LOG", "1"}});
    EXPECT_TRUE(overlay_fp_log_enabled());
    const std::string path = overlay_test_dir("ovl-fp") + "/fp.json";
    args(1, 2);
    uint32_t regs[34];
    overlay_regs_snapshot(regs, &g_cpu);
    // An empty log still writes a valid file and returns 0, the number of records.
    EXPECT_EQ(overlay_fp_log_json(path.c_str()), 0);
    EXPECT_EQ(json_error(read_text(path)), "");
    // Three more than the log holds, so records 1 to 3 are overwritten. The file then starts at
    // sequence 4 and ends at 65539, which makes 65536 records.
    for (uint32_t i = 0; i < FP_LOG_RECORDS + 3; ++i) {
        g_cpu.gpr[2] = i;
        overlay_fp_log_push(F_ADD, regs, &g_cpu, i & 1);
    }
    EXPECT_EQ(overlay_fp_log_json(path.c_str()), int(FP_LOG_RECORDS));
    const std::string text = read_text(path);
    EXPECT_EQ(json_error(text), "");
    EXPECT_EQ(text.compare(0, 10, "[{\"seq\":4,"), 0) << text.substr(0, 40);
    EXPECT_NE(text.find("{\"seq\":65539,"), std::string::npos);
    EXPECT_EQ(count_of(text, "\"seq\":"), size_t(FP_LOG_RECORDS));
    // The directory does not exist, so the file cannot be opened; -1 tells this apart from the 0
    // of an empty log.
    EXPECT_EQ(overlay_fp_log_json("/nonexistent-dir/fp.json"), -1);
}

}  // namespace
