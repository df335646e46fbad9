// Mod-plan byte patches with a small game whose entry is the boot PC: the boot guard, the
// writes, and the re-application after a state load (guarded after a refused boot).
#include "mods/mod_plan_patches.h"

#include <gtest/gtest.h>

#include <string>

#include "mod_plan_testlib.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "runtime/core/interp_testlib.h"

using namespace TanveliskV4;

namespace {

constexpr uint32_t kEntry = 0x80010000;
constexpr uint32_t kData = 0x80010018;   // the word the game copies to its result

const std::string kFp = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

ModPlanPatch exe_patch(uint32_t address, const std::string& expected, const std::string& replacement) {
    ModPlanPatch p;
    p.target = MOD_TARGET_MAIN_EXE;
    p.address = address;
    p.expected = hx(expected);
    p.replacement = hx(replacement);
    return p;
}

// The game in RAM and the plan active, as launch and activation leave them.
ModRuntime& install_plan(std::vector<ModPlanPatch> patches, std::vector<ModPlanPlugin> plugins = {}) {
    interp_test_power_on();
    load_guest("mod_boot.bin", 0x10000);
    ModRuntime& rt = mod_runtime();
    rt.active_plan = ModResolution{};
    rt.active_plan.ok = true;
    rt.active_plan.fingerprint = kFp;
    rt.active_plan.patches = std::move(patches);
    rt.active_plan.plugins = std::move(plugins);
    rt.plan_ready = true;
    rt.boot_pc = kEntry & 0x1FFFFFFF;
    rt.boot_patches_done = rt.boot_rejected = rt.own_view_only = false;
    return rt;
}

struct Printed {
    std::string out, err;
};

template <typename F>
Printed captured(F&& f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Printed r;
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

const std::string kApplied = "tanvelisk: mod plan " + kFp;

int restores = 0;
const ModPlanPlugin* restore_saw = nullptr;
void count_restore() {
    ++restores;
    restore_saw = mod_runtime().current_plugin;
}

}  // namespace

TEST(ModPlanBoot, PatchesAreWrittenWhenTheGuestReachesTheBootPc) {
    struct Case {
        const char* what;
        std::vector<ModPlanPatch> patches;
        uint32_t entry;
        uint32_t result;     // the word the game saw
        int64_t reject_at;   // -1: applied, else the first failing address
    };
    ModPlanPatch disc;
    disc.target = MOD_TARGET_DISC_RAW;
    disc.address = 2352 * 20;
    disc.expected = hx("00");
    disc.replacement = hx("01");
    ModPlanPatch sparse = exe_patch(kData, "44332211", "");
    sparse.sparse = {{1, hx("aa")}, {3, hx("bb")}};
    const Case cases[] = {
        {"whole patch", {exe_patch(kData, "44332211", "88776655")}, kEntry, 0x55667788, -1},
        {"through KSEG1", {exe_patch(kData, "44332211", "88776655")}, 0xA0010000, 0x55667788, -1},
        {"sparse fields", {sparse}, kEntry, 0xBB22AA44, -1},
        {"disc only: nothing in RAM", {disc}, kEntry, 0x11223344, -1},
        {"guard mismatch", {exe_patch(kData, "44339911", "88776655")}, kEntry, 0x11223344, int64_t(kData + 2)},
        {"second expects the first's bytes",
         {exe_patch(kData, "44332211", "88776655"), exe_patch(kData, "88", "99")}, kEntry, 0x11223344,
         int64_t(kData)},
    };
    for (const Case& c : cases) {
        ModRuntime& rt = install_plan(c.patches);
        const Printed r = captured([&] { run_guest(c.entry); });
        EXPECT_EQ(ram_word(0x80020000), c.result) << c.what;
        EXPECT_TRUE(rt.boot_patches_done) << c.what;
        if (c.reject_at < 0) {
            EXPECT_EQ(r.out, "tanvelisk: applied mod plan " + kFp + "\n") << c.what;
            EXPECT_EQ(r.err, "") << c.what;
        } else {
            char line[200];
            std::snprintf(line, sizeof line,
                          "tanvelisk: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                          kFp.c_str(), uint32_t(c.reject_at));
            EXPECT_EQ(r.err, line) << c.what;
            EXPECT_EQ(r.out, "") << c.what;
            EXPECT_TRUE(rt.boot_rejected) << c.what;
        }
        // The boot step runs once: a second arrival changes nothing.
        const Printed again = captured([&] { mod_plan_apply_at_boot(kEntry); });
        EXPECT_EQ(again.out + again.err, "") << c.what;
    }
    // Not the boot PC, or no plan ready: nothing happens.
    ModRuntime& rt = install_plan({exe_patch(kData, "44332211", "88776655")});
    mod_plan_apply_at_boot(kEntry + 4);
    rt.plan_ready = false;
    mod_plan_apply_at_boot(kEntry);
    EXPECT_FALSE(rt.boot_patches_done);
    EXPECT_EQ(ram_word(kData), 0x11223344u);
    rt.plan_ready = false;
}

TEST(ModPlanLoad, ALoadBeforeBootWithPatchedRamPassesAndSetsDone) {
    ModRuntime& rt = install_plan({exe_patch(kData, "44332211", "88776655")});
    put_word(kData & 0x1FFFFFFF, 0x55667788);   // the state was saved with the patch in place
    const Printed r = captured([] { mod_plan_reapply_after_load(); });
    EXPECT_EQ(r.out, "tanvelisk: reapplied mod plan " + kFp + " after savestate restore\n");
    EXPECT_TRUE(rt.boot_patches_done);
    EXPECT_EQ(ram_word(kData), 0x55667788u);
    const Printed boot = captured([] { run_guest(kEntry); });
    EXPECT_EQ(boot.out + boot.err, "");   // the boot step has nothing left to do
    rt.plan_ready = false;
}

TEST(ModPlanLoad, AfterARefusedBootALoadIsGuardedAgain) {
    ModRuntime& rt = install_plan({exe_patch(kData, "44332211", "88776655")});
    put_word(kData & 0x1FFFFFFF, 0x11223300);   // not the bytes the plan was made for
    captured([] { run_guest(kEntry); });
    ASSERT_TRUE(rt.boot_rejected);

    // A state whose RAM does not match either: refused, nothing written.
    put_word(kData & 0x1FFFFFFF, 0x11220000);   // first byte 00: neither stock 44 nor patched 88
    const Printed refused = captured([] { mod_plan_reapply_after_load(); });
    char line[200];
    std::snprintf(line, sizeof line,
                  "tanvelisk: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                  kFp.c_str(), kData);
    EXPECT_EQ(refused.err, line);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(ram_word(kData), 0x11220000u);

    // A state holding the stock bytes passes the guard and gets the patch.
    put_word(kData & 0x1FFFFFFF, 0x11223344);
    const Printed passed = captured([] { mod_plan_reapply_after_load(); });
    EXPECT_EQ(passed.err, "");
    EXPECT_EQ(passed.out, "tanvelisk: reapplied mod plan " + kFp + " after savestate restore\n");
    EXPECT_EQ(ram_word(kData), 0x55667788u);
    EXPECT_FALSE(rt.boot_rejected);

    // Once written, a load rewrites the patch without a guard.
    put_word(kData & 0x1FFFFFFF, 0);
    captured([] { mod_plan_reapply_after_load(); });
    EXPECT_EQ(ram_word(kData), 0x55667788u);
    rt.plan_ready = false;
}

TEST(ModPlanLoad, PluginsRestoreOnEveryLoadExceptUnderOwnViewOnly) {
    ASSERT_TRUE(mod_plugin_register_after_restore("test.modrt.restore", count_restore));
    ModPlanPlugin plugin;
    plugin.plugin_id = "test.modrt.restore";
    plugin.package_id = "p";
    plugin.feature_id = "f";
    ModRuntime& rt = install_plan({}, {plugin});
    restores = 0;
    const Printed r = captured([] {
        mod_plan_reapply_after_load();
        mod_plan_reapply_after_load();
    });
    EXPECT_EQ(r.out + r.err, "");   // no patch written, nothing printed
    EXPECT_EQ(restores, 2);
    EXPECT_EQ(restore_saw, &rt.active_plan.plugins[0]);
    EXPECT_EQ(rt.current_plugin, nullptr);

    rt.own_view_only = true;
    rt.active_plan.patches = {exe_patch(kData, "44332211", "88776655")};
    mod_plan_reapply_after_load();
    EXPECT_EQ(restores, 2);
    EXPECT_EQ(ram_word(kData), 0x11223344u);
    rt.own_view_only = false;
    rt.plan_ready = false;
}
