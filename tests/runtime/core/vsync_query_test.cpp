// VSync-query HLE against an assembled routine with the expected layout: the native query path
// leaves exactly what interpreting the routine leaves (registers, stack words, cycles) without
// reading GPUSTAT; the fallbacks; the event-horizon jump; the site lists.
#include "runtime/core/vsync_query.h"

#include <gtest/gtest.h>

#include <string>

#include "clock_testlib.h"
#include "interp_testlib.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/core/core_setup.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/precise_slices.h"
#include "runtime/core/scheduler.h"
#include "runtime/gpu/gpu_ports.h"

namespace {

// Each test starts from the same rebuilt guest machine: the fixture loads the routine, plants the
// variables it reads and sets the registers of a caller. A test then enters the routine either
// through the interpreter or through the native path and checks what is left in registers, RAM,
// the clock and the counters. The clock, the CD-ROM state, the slice flag and the query statistics
// are globals, so a case that needs a fresh start has to power on again before it changes any
// input.
constexpr uint32_t FUNC = 0x80019000;
constexpr uint32_t COUNTER = 0x80090010, GPUSTAT_PTR = 0x80090020, TIMER1_PTR = 0x80090024,
                   TIMER1_CACHE = 0x80090028;
constexpr uint32_t CALLER = 0x80001000;   // jr zero: the caller ends the run
constexpr uint32_t SP0 = 0x801FFF00;
enum { V0 = 2, V1 = 3, A0 = 4, S0 = 16, S1 = 17, SP = 29, RA = 31 };

// Snapshot of what a run leaves behind, taken the same way after the interpreted and the native
// run so that the two can be compared field by field.
struct Machine {
    uint32_t gpr[32];
    uint32_t pc;
    uint32_t stack[3];
    uint64_t cycles;
    uint32_t gpustat_reads;
};

struct VsyncQueryTest : ::testing::Test {
    void SetUp() override { power_on(); }
    void TearDown() override {
        g_cdrom.reading = 0;
        vsync_query_reset();
    }
    // Static and callable in the middle of a test, which is how one test compares two runs or
    // loops over cases. It overwrites registers and guest variables and clears the CD-ROM reading
    // flag, so a case must apply its own changes afterwards.
    static void power_on() {
        interp_test_power_on();
        fakes.logging = false;
        vsync_query_reset();
        g_cdrom.reading = 0;
        ASSERT_FALSE(guest_file("vsync_query_routine.bin").empty()) << "fixture missing";
        // The loader and put_word take physical addresses, so the mask strips the segment bits:
        // 0x80019000 becomes 0x00019000.
        load_guest("vsync_query_routine.bin", FUNC & 0x1FFFFFFF);
        put_word(CALLER & 0x1FFFFFFF, 0x00000008);
        put_word(COUNTER & 0x1FFFFFFF, 0x1234);
        put_word(GPUSTAT_PTR & 0x1FFFFFFF, 0x1F801814);
        put_word(TIMER1_PTR & 0x1FFFFFFF, 0x1F801110);
        put_word(TIMER1_CACHE & 0x1FFFFFFF, 0x55);
        // All ones (-1) selects the query the native path handles; zero is the waiting call, which
        // it declines.
        g_cpu.gpr[A0] = 0xFFFFFFFF;
        // S0 and S1 get distinct marker values so that their saved copies can be recognised in the
        // stack words and a swapped or missing restore shows up.
        g_cpu.gpr[S0] = 0xAAAA;
        g_cpu.gpr[S1] = 0xBBBB;
        g_cpu.gpr[SP] = SP0;
        g_cpu.gpr[RA] = CALLER;
        gpustat_read_count = 0;
        cycles_now();
    }
    // start must be read after the latest power_on, because the snapshot stores elapsed cycles and
    // not the absolute clock.
    static Machine machine(uint64_t start) {
        Machine m{};
        for (int i = 0; i < 32; ++i) m.gpr[i] = g_cpu.gpr[i];
        m.pc = g_cpu.pc;
        // The routine's frame is 32 bytes with its saves from offset 16, so these are the words at
        // 0x801FFEF0, 0x801FFEF4 and 0x801FFEF8, holding S0, S1 and RA in that order.
        for (uint32_t i = 0; i < 3; ++i) m.stack[i] = ram_word(SP0 - 32 + 16 + 4 * i);
        m.cycles = cycles_now() - start;
        m.gpustat_reads = gpustat_read_count;
        return m;
    }
    static int run_native() {
        return vsync_query_hle_run(&g_cpu, FUNC, COUNTER, GPUSTAT_PTR, TIMER1_PTR, TIMER1_CACHE);
    }
};

TEST_F(VsyncQueryTest, NativeQueryLeavesWhatTheRoutineLeaves) {
    uint64_t start = cycles_now();
    dispatch_dynamic(&g_cpu, FUNC, CALLER);
    const Machine interpreted = machine(start);
    ASSERT_EQ(interpreted.pc, CALLER);
    // Also shows that the read counter works, which gives the native run's zero its meaning.
    ASSERT_EQ(interpreted.gpustat_reads, 1u) << "the routine itself reads GPUSTAT";

    power_on();
    start = cycles_now();
    ASSERT_EQ(run_native(), 1);
    const Machine native = machine(start);
    EXPECT_EQ(native.gpr[V0], 0x1234u) << "the counter";
    EXPECT_EQ(native.gpr[V1], 0x55u) << "the cached counter value";
    EXPECT_EQ(native.gpr[S0], 0xAAAAu);
    EXPECT_EQ(native.gpr[S1], 0xBBBBu);
    EXPECT_EQ(native.gpr[SP], SP0);
    EXPECT_EQ(native.gpr[RA], CALLER);
    EXPECT_EQ(native.pc, CALLER);
    EXPECT_EQ(native.stack[0], 0xAAAAu);
    EXPECT_EQ(native.stack[1], 0xBBBBu);
    EXPECT_EQ(native.stack[2], CALLER);
    EXPECT_EQ(native.gpustat_reads, 0u) << "no GPUSTAT read";
    // Only the results and the registers the routine must preserve are compared; a difference in
    // A0 or a temporary would not fail here.
    for (int r : {V0, V1, S0, S1, SP, RA}) EXPECT_EQ(native.gpr[r], interpreted.gpr[r]) << "r" << r;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(native.stack[i], interpreted.stack[i]) << "stack word " << i;
    EXPECT_EQ(native.cycles, interpreted.cycles);
    EXPECT_GT(native.cycles, 22u) << "at least one cycle per instruction";
    EXPECT_EQ(vsync_query_stats().handled, 1u);
}

// A declined call must return 0 with the clock and the stack pointer untouched, so that the
// routine can still run from its entry. Exactly one fallback counter may rise for it.
TEST_F(VsyncQueryTest, FallbacksChargeNothing) {
    struct Case { const char* what; uint32_t a0, gpustat_ptr_word, timer1_ptr_word; bool enabled, in_slice; int counter; };
    enum { MODE, DIAGNOSTIC, LAYOUT };
    // Each row departs from the accepted setup in one respect. The last one, for example, points
    // the timer variable at 0x1F801114 instead of 0x1F801110, and being switched off counts as a
    // mode fallback.
    const Case cases[] = {
        {"waiting call", 0, 0x1F801814, 0x1F801110, true, false, MODE},
        {"switched off", 0xFFFFFFFF, 0x1F801814, 0x1F801110, false, false, MODE},
        {"inside a precise slice", 0xFFFFFFFF, 0x1F801814, 0x1F801110, true, true, DIAGNOSTIC},
        {"GPUSTAT variable", 0xFFFFFFFF, 0, 0x1F801110, true, false, LAYOUT},
        {"counter variable", 0xFFFFFFFF, 0x1F801814, 0x1F801114, true, false, LAYOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        power_on();
        g_cpu.gpr[A0] = c.a0;
        put_word(GPUSTAT_PTR & 0x1FFFFFFF, c.gpustat_ptr_word);
        put_word(TIMER1_PTR & 0x1FFFFFFF, c.timer1_ptr_word);
        vsync_query_set_enabled(c.enabled);
        const uint64_t start = cycles_now();
        const uint32_t sp = g_cpu.gpr[SP];
        slice_active = c.in_slice ? 1 : 0;
        EXPECT_EQ(run_native(), 0);
        // Cleared straight after the call because the flag is global; the EXPECT above does not
        // leave the function on failure, so this line is still reached.
        slice_active = 0;
        EXPECT_EQ(cycles_now(), start);
        EXPECT_EQ(g_cpu.gpr[SP], sp);
        const VsyncQueryStats s = vsync_query_stats();
        EXPECT_EQ(s.calls, 1u);
        EXPECT_EQ(s.handled, 0u);
        EXPECT_EQ(s.fallback_mode, c.counter == MODE ? 1u : 0u);
        EXPECT_EQ(s.fallback_diagnostic, c.counter == DIAGNOSTIC ? 1u : 0u);
        EXPECT_EQ(s.fallback_layout, c.counter == LAYOUT ? 1u : 0u);
    }
}

TEST_F(VsyncQueryTest, RegisteredRoutineIsTriedOnlyAtItsEntry) {
    EXPECT_EQ(vsync_query_hle_try(&g_cpu, FUNC), 0) << "nothing registered";
    vsync_query_register(FUNC, COUNTER, GPUSTAT_PTR, TIMER1_PTR, TIMER1_CACHE);
    EXPECT_EQ(vsync_query_hle_try(&g_cpu, FUNC + 4), 0);
    // Neither the try with nothing registered nor the one at FUNC + 4 counts as a call, so the
    // address is matched before any statistics change.
    EXPECT_EQ(vsync_query_stats().calls, 0u);
    EXPECT_EQ(vsync_query_hle_try(&g_cpu, FUNC), 1);
    EXPECT_EQ(g_cpu.pc, CALLER);
}

// While the CD-ROM loads, a call from a listed return address first jumps to the next event
// when it lies 65..1,200,000 cycles ahead (the CD-ROM's own event stands in for a nearer one).
TEST_F(VsyncQueryTest, EventHorizonJump) {
    // next and cdrom are countdowns in cycles, 0xFFFFFFFF meaning no event, and jumped is the
    // expected skip. With next at 40, below the minimum of 65, a CD-ROM event at 500 gives a jump
    // of 500, while without one there is no jump.
    struct Case { const char* what; uint32_t next, cdrom; bool extra; uint64_t jumped; };
    const Case cases[] = {
        {"40 cycles, no CD-ROM event", 40, 0xFFFFFFFF, false, 0},
        {"40 cycles, CD-ROM 500 ahead", 40, 500, false, 500},
        {"2,000,000 cycles", 2000000, 0xFFFFFFFF, false, 0},
        {"100,000 cycles", 100000, 0xFFFFFFFF, false, 100000},
        {"100,000 cycles, extra list", 100000, 0xFFFFFFFF, true, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        power_on();
        // Has to follow power_on, which clears the flag.
        g_cdrom.reading = 1;
        if (c.extra) vsync_query_add_extra_horizon_site(CALLER);
        else vsync_query_add_horizon_site(CALLER);
        scheduler_sync();
        fakes.dev[FAKE_TIMERS].countdown = c.next;
        fakes.dev[FAKE_CDROM].countdown = c.cdrom;
        scheduler_sync();
        ASSERT_EQ(run_native(), 1);
        const VsyncQueryStats s = vsync_query_stats();
        EXPECT_EQ(c.extra ? s.extra_horizon_cycles : s.horizon_cycles, c.jumped);
        EXPECT_EQ(c.extra ? s.extra_horizon_hits : s.horizon_hits, c.jumped ? 1u : 0u);
        // The two lists keep separate counts, so a hit on one must leave the other at zero.
        EXPECT_EQ(c.extra ? s.horizon_hits : s.extra_horizon_hits, 0u);
    }
    // Not loading, or a caller on no list: no jump.
    power_on();
    vsync_query_add_horizon_site(CALLER);
    scheduler_sync();
    fakes.dev[FAKE_TIMERS].countdown = 100000;
    ASSERT_EQ(run_native(), 1);
    // The first call had a listed caller but no loading; this one has loading but an unlisted
    // caller, so each condition is tested alone.
    g_cdrom.reading = 1;
    g_cpu.gpr[RA] = CALLER + 8;
    // Set again so that the second call is a query whatever the first left in A0.
    g_cpu.gpr[A0] = 0xFFFFFFFF;
    ASSERT_EQ(run_native(), 1);
    // Nonzero starting values prove that the function really writes the zeros.
    uint64_t hits = 7, cycles = 7;
    vsync_query_horizon_stats(&hits, &cycles);
    EXPECT_EQ(hits, 0u);
    EXPECT_EQ(cycles, 0u);
}

TEST_F(VsyncQueryTest, SiteListsHoldFortyEightDistinctSites) {
    vsync_query_add_horizon_site(0);
    // Offers 49 distinct addresses, 0x80010000 to 0x800100C0, one more than the list holds, so the
    // count must stop at 48.
    for (uint32_t i = 0; i < 49; ++i) vsync_query_add_horizon_site(0x80010000 + 4 * i);
    vsync_query_add_extra_horizon_site(0x80010000);
    // The repeated address must not take a second slot, hence the expected count of 1.
    vsync_query_add_extra_horizon_site(0x80010000);
    char json[1024];
    const int n = vsync_query_stats_json(json, sizeof json);
    const std::string s(json, size_t(n));
    EXPECT_NE(s.find("\"horizon_sites\":48,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"extra_horizon_sites\":1,"), std::string::npos) << s;
    // rfind with position 0 matches only at the start of the text, so this pins the order of the
    // leading fields too.
    EXPECT_EQ(s.rfind("\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,\"horizon_any\":0,", 0), 0u)
        << s;
}

// A registered routine that no translated code enters is reported inactive, with its entry PC,
// whether or not the switch is on: the dispatch table of this build has no row for it.
TEST_F(VsyncQueryTest, RegisteredRoutineWithoutATranslationIsReportedInactive) {
    char json[1024];
    std::string s(json, size_t(vsync_query_stats_json(json, sizeof json)));
    EXPECT_NE(s.find(",\"func\":\"0x00000000\",\"active\":0"), std::string::npos) << s;
    vsync_query_register(0x80012340, COUNTER, GPUSTAT_PTR, TIMER1_PTR, TIMER1_CACHE);
    s.assign(json, size_t(vsync_query_stats_json(json, sizeof json)));
    EXPECT_NE(s.find(",\"func\":\"0x80012340\",\"active\":0"), std::string::npos) << s;
    EXPECT_EQ(s.rfind("\"enabled\":1,", 0), 0u) << s;
    // A buffer too small for the whole text is cut and still NUL-terminated.
    char small[16];
    // The return value is the number of characters written without the NUL, 15 for a 16-byte
    // buffer, and not the full length as snprintf would give. Callers can therefore use it
    // directly as a string length.
    EXPECT_EQ(vsync_query_stats_json(small, sizeof small), 15);
    EXPECT_EQ(std::string(small), std::string(s, 0, 15));
}

}  // namespace
