// Precision engine: record addressing, the generation rule, suspension, the value check and the
// start-up decision of the precision options.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/big_block.h"
#include "precision_testlib.h"
#include "runtime/core/memory_map.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gte/geometry_correction.h"
#include "runtime/gte/geometry_settings.h"
#include "runtime/gte/pgxp.h"

namespace {

// With the mask at 0x1FFFFF, segment bits drop out and RAM repeats every 2 MB, so 0xA0600004
// shares the record of 0x00000004. Outside the shadowed areas the lookup gives null, so a caller
// has to test the pointer before use.
TEST(Pgxp, RecordAddressing) {
    precision_power_on();
    ram_mirror_mask = 0x1FFFFF;
    if (pgxp_memory == nullptr) {   // before the first enable
        EXPECT_EQ(pgxp_memory_shadow(0x00000010), nullptr);
    }
    ASSERT_TRUE(pgxp_enable(1));
    struct Case { uint32_t a, b; } same[] = {
        {0x00000000, 0x00200000}, {0x00000000, 0x80000000}, {0x00000004, 0xA0600004},
        {0x1F800004, 0x9F800004}, {0x00800010, 0x80800010}, {0x1F000008, 0xBF000008},
    };
    for (const Case& c : same)
        EXPECT_EQ(pgxp_memory_shadow(c.a), pgxp_memory_shadow(c.b)) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(pgxp_memory_shadow(0x1F800004), &pgxp_scratch[1]);
    EXPECT_EQ(pgxp_memory_shadow(0x1F800000), &pgxp_scratch[0]);
    // One record covers one 32-bit word, so 0x00800000 / 4 gives index 0x200000. The megabyte at
    // 0x1F000000 starts at index 0x400000; its last word adds 0x3FFFF and ends at 0x43FFFF.
    EXPECT_EQ(pgxp_memory_shadow(0x00800000), &pgxp_memory[0x200000]);
    EXPECT_EQ(pgxp_memory_shadow(0x1F0FFFFC), &pgxp_memory[0x43FFFF]);
    // Boundary cases: 0x1F800400 is the first address after the 1 KB scratchpad, and 0x1F100000
    // the first after the megabyte at 0x1F000000.
    for (uint32_t none : {0x1F800400u, 0x1F801000u, 0x1FC00000u, 0x01000000u, 0x1F100000u})
        EXPECT_EQ(pgxp_memory_shadow(none), nullptr) << std::hex << none;
    ram_mirror_mask = 0x7FFFFF;   // 8 MB: no mirror at 2 MB
    EXPECT_NE(pgxp_memory_shadow(0x00000000), pgxp_memory_shadow(0x00200000));
    // The mask is a global, so the 2 MB value goes back for whatever test runs next.
    ram_mirror_mask = 0x1FFFFF;
}

// Invalidation only moves the generation on, which makes older records stale without visiting
// them. When the counter wraps, old stamps could match again, so that one bump has to clear the
// records themselves.
TEST(Pgxp, GenerationsInvalidateAndWrapClears) {
    precision_power_on();
    ASSERT_TRUE(pgxp_enable(1));
    pgxp_set_generation(5);
    PgxpValue* r = pgxp_memory_shadow(0x80001000);
    *r = precise_record(0x00100020, 0x200000, 0x100000, 0, 3);
    pgxp_cpu_regs[8] = *r;
    EXPECT_TRUE(pgxp_current(*r));
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_generation(), 6u);
    EXPECT_FALSE(pgxp_current(*r));
    EXPECT_EQ(r->value, 0x00100020u);   // a bump does not touch memory

    // The generation is set before the record is built because precise_record stamps the one in
    // force. Register 8 still holds its copy from generation 5, so the wrap must clear stale
    // records as well as current ones. Counting restarts at 1, which keeps a zeroed record,
    // generation 0, from matching.
    pgxp_set_generation(0xFFFFFFFFu);
    *r = precise_record(0x00100020, 0x200000, 0x100000, 0, 3);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_generation(), 1u);
    static const PgxpValue zero{};
    EXPECT_EQ(std::memcmp(r, &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&pgxp_cpu_regs[8], &zero, sizeof zero), 0);
}

// Suspensions count, so two suspends need two resumes. An invalidation asked for in between leaves
// the generation at g until the outermost resume, which raises it to g + 1 in a single step.
TEST(Pgxp, SuspendNestsAndDefersTheBump) {
    precision_power_on();
    ASSERT_TRUE(pgxp_enable(1));
    const uint32_t g = pgxp_generation();
    pgxp_suspend();
    pgxp_suspend();
    EXPECT_FALSE(pgxp_active());
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_generation(), g);
    pgxp_resume();
    EXPECT_FALSE(pgxp_active());
    EXPECT_EQ(pgxp_generation(), g);
    pgxp_resume();
    EXPECT_TRUE(pgxp_active());
    EXPECT_EQ(pgxp_generation(), g + 1);
    pgxp_resume();   // at depth 0: nothing
    EXPECT_EQ(pgxp_suspend_depth(), 0u);
    EXPECT_EQ(pgxp_generation(), g + 1);
}

TEST(Pgxp, EnableAllocatesOnceAndStaysOffWithoutTheShadow) {
    precision_power_on();
    // The failed allocation can only be provoked while no shadow exists. If an earlier test in
    // this process has enabled the engine, the block is skipped.
    if (pgxp_memory == nullptr) {
        big_block_fail_next(2);   // ring and shadow
        EXPECT_FALSE(pgxp_enable(1));
        EXPECT_FALSE(pgxp_enabled());
        big_block_fail_next(0);
    }
    EXPECT_TRUE(pgxp_enable(1));
    const uint32_t g = pgxp_generation();
    EXPECT_TRUE(pgxp_enable(1));   // no change: returns at once
    EXPECT_EQ(pgxp_generation(), g);
    // The return value is the resulting state, not success, so switching off gives false. It also
    // moves the generation on, leaving records from before the switch stale.
    EXPECT_FALSE(pgxp_enable(0));
    EXPECT_EQ(pgxp_generation(), g + 1);
}

// Each half of the word guards its own flags: a changed low half leaves 0x22 of 0x3F, a changed
// high half leaves 0x11. Bits 0x0C fall with either change. The record takes over the live word in
// every case, so a second check against the same word finds no difference.
TEST(Pgxp, ValueCheckDropsOnlyTheChangedHalf) {
    struct Case { uint32_t value; uint16_t flags; uint32_t live; uint16_t expect; };
    const Case cases[] = {
        {0x00200010, 0x3F, 0x00200011, 0x22},   // low half changed: y and its sub-pixel bit stay
        {0x00200010, 0x3F, 0x00210010, 0x11},   // high half changed
        {0x00200010, 0x3F, 0x00200010, 0x3F},   // unchanged
        {0x00200010, 0x0F, 0x12345678, 0x00},
    };
    for (const Case& c : cases) {
        PgxpValue r = precise_record(c.value, 1, 2, 9, c.flags);
        pgxp_value_check(r, c.live);
        EXPECT_EQ(r.flags, c.expect) << std::hex << c.live;
        EXPECT_EQ(r.value, c.live);
    }
}

TEST(Pgxp, ModOptionsLatch) {
    precision_power_on();
    int32_t cpu = -1, cull = -1;
    pgxp_set_mod_options(0, 1, 1);
    EXPECT_EQ(pgxp_peek_mod_options(&cpu, &cull), 0);
    EXPECT_EQ(cpu, 0);   // not pending: nothing counts
    // A pending value other than 0 reads back as 1. Take empties the latch, whereas peek only
    // looks, so the order of the two calls matters.
    pgxp_set_mod_options(5, 1, 0);
    EXPECT_EQ(pgxp_take_mod_options(&cpu, &cull), 1);
    EXPECT_EQ(cpu, 1);
    EXPECT_EQ(cull, 0);
    EXPECT_EQ(pgxp_peek_mod_options(&cpu, &cull), 0);   // taken
}

// Clears the variables on entry, so the caller's environment cannot sway a row, and again on exit,
// so one row's switches do not reach the next.
struct EnvGuard {
    const char* names[4] = {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",
                            "PSX_PGXP_CULLING"};
    EnvGuard() { clear(); }
    ~EnvGuard() { clear(); }
    void clear() {
        for (const char* n : names) unsetenv(n);
    }
};

TEST(GeometrySettings, DecisionTable) {
    struct Case {
        const char* name;
        const char* culling_env;   // PSX_PGXP_CULLING, null unset
        const char* geometry_env;
        int32_t mod_pending, mod_cpu, mod_culling;
        PrecisionRequest q;
        PrecisionDecision expect;
        float tolerance;
        bool fallback;
    };
    // A pending mod turns on geometry correction and perspective texturing by itself, even with
    // game requests off; its other two values choose CPU mode and culling. Culling also needs
    // geometry correction, so its switch alone decides nothing. With game requests off the four
    // decisions drop to 0, yet the given tolerance of 0.5 still arrives. A tolerance of -1 is
    // expected where the request gives none, whatever number it carries.
    const Case cases[] = {
        {"requests as given", nullptr, nullptr, 0, 0, 0, {1, 1, 1, 0.75f, 1, 1, 1, 0, 0, 0}, {1, 1, 1, 0}, 0.75f, true},
        {"no tolerance or fallback given", nullptr, nullptr, 0, 0, 0, {1, 0, 0, 0.75f, 1, 0, 0, 0, 0, 0}, {1, 0, 0, 0}, -1.0f, false},
        {"game requests off", nullptr, nullptr, 0, 0, 0, {1, 1, 1, 0.5f, 0, 1, 0, 0, 1, 0}, {0, 0, 0, 0}, 0.5f, false},
        {"mod asks for everything", nullptr, nullptr, 1, 1, 1, {0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0}, {1, 1, 1, 1}, -1.0f, false},
        {"mod culling but culling_off", nullptr, nullptr, 1, 0, 1, {0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 1}, {1, 1, 0, 0}, -1.0f, false},
        {"culling switch without geometry correction", "1", nullptr, 0, 0, 0, {0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}, -1.0f, false},
        {"culling switch with geometry correction", "1", nullptr, 0, 0, 0, {1, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 1}, -1.0f, false},
        {"geometry switch off beats the request", nullptr, "0", 0, 0, 0, {1, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}, -1.0f, false},
        {"geometry switch on beats game_requests_off", "", "1", 0, 0, 0, {0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 0}, -1.0f, false},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        precision_power_on();
        // Starts at 0 in each row, so the value read back below comes from this row's decision.
        // The switches and the mod latch must also be in place before the apply call, which reads
        // them.
        gpu_set_texture_correction(0);
        if (c.culling_env) setenv("PSX_PGXP_CULLING", c.culling_env, 1);
        if (c.geometry_env) setenv("PSX_GEOMETRY_CORRECTION", c.geometry_env, 1);
        pgxp_set_mod_options(c.mod_pending, c.mod_cpu, c.mod_culling);
        PrecisionDecision d{};
        PrecisionDiagnostics diag{};
        geometry_settings_apply(&d, c.q, &diag);
        EXPECT_EQ(d.geometry_correction, c.expect.geometry_correction) << c.name;
        EXPECT_EQ(d.perspective_texturing, c.expect.perspective_texturing) << c.name;
        EXPECT_EQ(d.cpu_mode, c.expect.cpu_mode) << c.name;
        EXPECT_EQ(d.culling, c.expect.culling) << c.name;
        // From here the live settings are compared with d rather than the table, which shows that
        // the decision was carried out and not just reported. The engine itself runs when either
        // geometry correction or perspective texturing needs it.
        EXPECT_EQ(geometry_correction_enabled(), d.geometry_correction != 0) << c.name;
        EXPECT_EQ(gpu_texture_correction(), d.perspective_texturing) << c.name;
        EXPECT_EQ(pgxp_cpu_mode(), d.cpu_mode != 0) << c.name;
        EXPECT_EQ(pgxp_culling(), d.culling != 0) << c.name;
        EXPECT_FLOAT_EQ(pgxp_tolerance(), c.tolerance) << c.name;
        EXPECT_EQ(pgxp_position_fallback(), c.fallback) << c.name;
        EXPECT_EQ(pgxp_enabled(), d.geometry_correction || d.perspective_texturing) << c.name;
        // The diagnostics tell an unset switch, -1, from one that is set but does not start with
        // 1, which gives 0.
        EXPECT_EQ(diag.env_culling, c.culling_env ? (c.culling_env[0] == '1' ? 1 : 0) : -1) << c.name;
        EXPECT_EQ(diag.mod_pending, c.mod_pending) << c.name;
        int32_t cpu, cull;
        EXPECT_EQ(pgxp_peek_mod_options(&cpu, &cull), 0) << c.name;   // the latch was taken
    }
    // The last row leaves geometry correction on, and these settings outlive the test.
    gpu_set_texture_correction(0);
    geometry_correction_enable(false);
}

}  // namespace
