// Plug-in activation, per-frame callbacks and the option and resource services, with test
// plug-ins in the registry over plans built in memory.
#include "mods/mod_plugins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/trace/launch_timing.h"
#include "app/startup/render_mod_wiring.h"
#include "common/temp_dir.h"
#include "mod_plugin_plan_testlib.h"
#include "mods/mod_dispatch_hooks.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "render/textures/texpack_session.h"
#include "runtime/devices/irq.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/core/memory_map.h"
#include "runtime/gte/widescreen_engine.h"

using namespace TanveliskV4;

namespace {

// The callbacks below capture nothing, so they report through this shared vector. A test that uses
// it clears it first, because entries from an earlier test would otherwise show up in its
// comparison.
std::vector<std::string> calls;

// Read from inside a callback, this shows which plug-in the runtime has made current at that
// moment. A null context gives "(none)" rather than a crash, so a missing context appears as a
// plain string mismatch.
std::string current_id() {
    const ModPlanPlugin* p = mod_runtime().current_plugin;
    return p ? p->plugin_id : "(none)";
}

// Serves only as a non-null callback that activation has to remove; no test looks at its answer.
int yes() { return 1; }

// The vector starts at full size because launch_timing_read writes straight into its storage. It
// is then cut to the returned count, so size() tells how many scopes have been recorded since the
// last launch_timing_reset.
std::vector<LaunchTimingSample> timings() {
    std::vector<LaunchTimingSample> out(256);
    out.resize(launch_timing_read(out.data(), nullptr, out.size(), nullptr, nullptr));
    return out;
}

}  // namespace

// Three switches are turned on by hand first: the 8 MB RAM request, the native 4:3 callback and a
// texture-pack session. Activation has to clear all three even with no plug-in to run, or the
// choices of one launch would leak into the next. The step is still timed, as a single successful
// sample.
TEST(ModPlugins, ActivationWithoutAPlanStillUndoesEarlierSwitches) {
    plugin_plan_reset();
    ram_8mb_request(1);
    ws_set_native_43_callback(yes);
    ScopedTempDir dir;
    char err[512];
    ASSERT_EQ(texpack_open_session((dir.path() / "pack").string().c_str(), 1, 0, err, sizeof err), 1) << err;
    launch_timing_reset();
    testing::internal::CaptureStdout();
    mod_plugins_activate();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ram_8mb_requested);
    EXPECT_EQ(ws_state.native_43_callback, nullptr);
    HdDiagInfo info{};
    hd_diag(&info);
    // A closed session may report its root as null or as an empty string, and both count as closed
    // here.
    EXPECT_TRUE(info.root == nullptr || info.root[0] == '\0');
    const std::vector<LaunchTimingSample> t = timings();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].stage, uint32_t(LAUNCH_PLUGIN_ACTIVATION));
    EXPECT_EQ(t[0].ok, 1u);
}

// The registration order (one, two) is the reverse of the plan order (two, one), so the expected
// log can only come from following the plan.
TEST(ModPlugins, ActivationRunsCallbacksInPlanOrderWithTimedLabels) {
    plugin_plan_reset();
    calls.clear();
    mod_plugin_set_activate("test.one", [] { calls.push_back("one " + current_id()); });
    mod_plugin_set_activate("test.two", [] {
        calls.push_back("two " + current_id() + (mod_runtime().plugin_activation_open ? " open" : ""));
    });
    const std::string long_package = "pkg." + std::string(66, 'p');   // 70 characters
    plugin_plan_install({{"test.two", "pkg.two", "f2"}, {"test.one", long_package, "f1"}});
    launch_timing_reset();
    mod_plugins_activate();
    EXPECT_EQ(calls, (std::vector<std::string>{"two test.two open", "one test.one"}));
    EXPECT_FALSE(mod_runtime().plugin_activation_open);
    EXPECT_EQ(mod_runtime().current_plugin, nullptr);
    const std::vector<LaunchTimingSample> t = timings();   // children end first
    ASSERT_EQ(t.size(), 3u);
    // Scopes are recorded as they end: t[0] is the callback of test.two, t[1] that of test.one,
    // and t[2] the activation step that encloses them.
    EXPECT_EQ(t[0].stage, uint32_t(LAUNCH_PLUGIN_CALLBACK));
    EXPECT_STREQ(t[0].package_label, "pkg.two");
    EXPECT_STREQ(t[0].feature_label, "f2");
    EXPECT_EQ(t[0].labels_truncated, 0u);
    // A label keeps 63 characters, so the 70-character package loses its last 7 and sets
    // labels_truncated. Cutting a label does not make the sample unsuccessful.
    EXPECT_EQ(std::strlen(t[1].package_label), 63u);
    EXPECT_EQ(std::string(t[1].package_label), long_package.substr(0, 63));
    EXPECT_EQ(t[1].labels_truncated, 1u);
    EXPECT_EQ(t[1].ok, 1u);
    EXPECT_EQ(t[2].stage, uint32_t(LAUNCH_PLUGIN_ACTIVATION));
    EXPECT_EQ(t[2].ok, 1u);
    plugin_plan_reset();
}

// The exception has to reach the caller, yet everything opened on the way must be closed: the
// plug-in context, the activation window and both timing scopes.
TEST(ModPlugins, AThrowingCallbackClosesItsScopesUnsuccessfulAndRestoresTheContext) {
    plugin_plan_reset();
    mod_plugin_set_activate("test.bad", [] { throw std::runtime_error("broken plug-in"); });
    // This hook is accepted before activation but not yet installed, which lets the hook total
    // further down show how far the step got before the throw.
    ASSERT_TRUE(mod_host_add_entry_hook("test.bad", 0x80010100, [](CpuContext*, uint32_t) {}));
    plugin_plan_install({{"test.bad", "pkg.bad", "f"}});
    ModRuntime& rt = mod_runtime();
    const ModPlanPlugin* outer = &rt.active_plan.plugins[0];
    rt.current_plugin = outer;   // a context from an enclosing callback
    launch_timing_reset();
    EXPECT_THROW(mod_plugins_activate(), std::runtime_error);
    // The context goes back to what it was before the call, not to null, so a nested activation
    // would not lose the context of its enclosing callback.
    EXPECT_EQ(rt.current_plugin, outer);
    EXPECT_EQ(rt.hook_cpu, nullptr);
    EXPECT_FALSE(rt.plugin_activation_open);
    EXPECT_EQ(mod_function_hook_total(), 0u);   // the step ended before the hooks went in
    const std::vector<LaunchTimingSample> t = timings();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].stage, uint32_t(LAUNCH_PLUGIN_CALLBACK));
    EXPECT_EQ(t[0].ok, 0u);
    EXPECT_EQ(t[1].stage, uint32_t(LAUNCH_PLUGIN_ACTIVATION));
    EXPECT_EQ(t[1].ok, 0u);
    // Activation restored this pointer rather than clearing it, so the test clears it before
    // resetting the plan it points into.
    rt.current_plugin = nullptr;
    plugin_plan_reset();
}

TEST(ModPlugins, FrameCallbacksRunInPlanOrderUnlessOwnViewOnly) {
    plugin_plan_reset();
    calls.clear();
    mod_plugin_set_frame("test.x", [] { calls.push_back("x " + current_id()); });
    mod_plugin_set_frame("test.y", [] { calls.push_back("y " + current_id()); });
    // The counter is compared relative to this value, since earlier tests may already have
    // advanced it.
    const uint64_t frames = mod_frame_count;
    mod_plugins_frame();   // no plan: counts only
    EXPECT_TRUE(calls.empty());
    plugin_plan_install({{"test.y", "pkg.y", "f"}, {"test.x", "pkg.x", "f"}});
    gpu_vblank();   // the GPU's VBlank runs them
    EXPECT_EQ(calls, (std::vector<std::string>{"y test.y", "x test.x"}));
    // With own_view_only set, the plug-ins are skipped but the frame is still counted. That makes
    // three counted frames in all: one without a plan, one from gpu_vblank and this one.
    mod_runtime().own_view_only = true;
    mod_plugins_frame();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(mod_frame_count, frames + 3);
    irq_reset();
    EXPECT_EQ(mod_runtime().current_plugin, nullptr);
    plugin_plan_reset();
}

TEST(ModPlugins, OptionValuesFitTheBufferWithTheirNul) {
    plugin_plan_reset();
    char buf[16];
    // The filler makes the check for a leading NUL meaningful: a refused call has to write the
    // terminator itself.
    std::memset(buf, 'z', sizeof buf);
    EXPECT_FALSE(mod_option_get("pkg", "f", "o", buf, sizeof buf));   // no plan
    EXPECT_EQ(buf[0], '\0');
    // Option keys have the form package/feature/option. With 16 bytes, 15 characters and the NUL
    // just fit, while 16 characters would need 17 bytes.
    plugin_plan_install({{"test.o", "pkg", "f"}},
                        {{"pkg/f/fifteen", std::string(15, 'a')}, {"pkg/f/sixteen", std::string(16, 'b')},
                         {"pkg/f/empty", ""}});
    EXPECT_TRUE(mod_option_get("pkg", "f", "fifteen", buf, sizeof buf));
    EXPECT_EQ(std::string(buf), std::string(15, 'a'));
    EXPECT_FALSE(mod_option_get("pkg", "f", "sixteen", buf, sizeof buf));
    // The buffer still held the fifteen-character value from the call before, so a NUL here shows
    // that a value too long is neither cut short nor left stale.
    EXPECT_EQ(buf[0], '\0');
    // An option that is present but empty is reported like a missing one.
    EXPECT_FALSE(mod_option_get("pkg", "f", "empty", buf, sizeof buf));
    EXPECT_FALSE(mod_option_get("pkg", "f", "missing", buf, sizeof buf));
    EXPECT_FALSE(mod_option_get(nullptr, "f", "fifteen", buf, sizeof buf));
    EXPECT_FALSE(mod_option_get("pkg", "f", "fifteen", buf, 0));
    EXPECT_FALSE(mod_current_option_get("fifteen", buf, sizeof buf));   // outside a callback
    plugin_plan_reset();
}

TEST(ModPlugins, CurrentOptionsAndResourcesBelongToTheRunningPlugin) {
    plugin_plan_reset();
    // Static, so that the callback can reach it without a capture.
    static std::vector<std::string> seen;
    seen.clear();
    mod_plugin_set_activate("test.r", [] {
        char buf[64];
        // The lookup takes package and feature from the running plug-in. It finds pkg.r/f/speed,
        // which is 7, and not the 9 stored under feature g.
        seen.push_back(mod_current_option_get("speed", buf, sizeof buf) ? buf : "-");
        seen.push_back(mod_current_resource_path("art", buf, sizeof buf) ? buf : "-");
        seen.push_back(mod_current_resource_path("other", buf, sizeof buf) ? buf : "-");
        seen.push_back(mod_current_resource_path("", buf, sizeof buf) ? buf : "-");
        // "/art/frame.png" has 14 characters and needs 15 bytes with its NUL, so a size of 8 is
        // refused instead of returning a shortened path.
        seen.push_back(mod_current_resource_path("art", buf, 8) ? buf : "-");   // does not fit
    });
    plugin_plan_install({{"test.r", "pkg.r", "f"}}, {{"pkg.r/f/speed", "7"}, {"pkg.r/g/speed", "9"}},
                        {{"pkg.r/g/art", "/elsewhere.png"}, {"pkg.r/f/art", "/art/frame.png"}});
    char buf[64];
    EXPECT_FALSE(mod_current_resource_path("art", buf, sizeof buf));   // outside a callback
    mod_plugins_activate();
    EXPECT_EQ(seen, (std::vector<std::string>{"7", "/art/frame.png", "-", "-", "-"}));
    plugin_plan_reset();
}

TEST(ModPlugins, HdTexturesApplyReportsEachOutcome) {
    plugin_plan_reset();
    ScopedTempDir dir;
    const std::string good = (dir.path() / "pack").string();
    // A regular file, not a folder. The "failed" row asks for a pack below it, which cannot be
    // created on any file system.
    const std::string file = (dir.path() / "file").string();
    { FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    static bool result = false;
    mod_plugin_set_activate("test.hd", [] { result = hd_textures_apply("pack", true, false); });
    struct Case {
        const char* what;
        std::string path;   // empty: no resource
        bool ok;
        // An empty out_has leaves stdout unchecked, whereas an empty err_has demands that stderr
        // is empty.
        std::string out_has, err_has;
    };
    const Case cases[] = {
        {"missing", "", false, "", "tanvelisk: HD textures require a selected pack folder\n"},
        {"opened", good, true, "tanvelisk: HD textures: " + good + " (replacements on, dumping off)\n", ""},
        {"failed", file + "/sub", false, "", "tanvelisk: HD textures: "},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> res;
        if (!c.path.empty()) res["pkg.hd/f/pack"] = c.path;
        plugin_plan_install({{"test.hd", "pkg.hd", "f"}}, {}, res);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        mod_plugins_activate();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.ok) << c.what;
        if (!c.out_has.empty()) EXPECT_NE(out.find(c.out_has), std::string::npos) << c.what << ": " << out;
        // rfind with position 0 matches only at the start of the text, so the error line must
        // begin with the expected words; whatever follows them may vary by platform.
        if (c.err_has.empty()) EXPECT_EQ(err, "") << c.what;
        else EXPECT_EQ(err.rfind(c.err_has, 0), 0u) << c.what << ": " << err;
    }
    // The "opened" row started a session, and this makes sure none is left for later tests.
    texpack_close_session();
    plugin_plan_reset();
}

// The texture-pack services need an open session with a root; a failed reload is printed.
TEST(ModPlugins, HdDumpAndReloadNeedAnOpenPack) {
    render_mod_wiring_install();
    texpack_close_session();
    EXPECT_FALSE(mod_host_hd_dump_set(true));
    ScopedTempDir dir;
    char err[512];
    testing::internal::CaptureStdout();
    ASSERT_EQ(texpack_open_session((dir.path() / "pack").string().c_str(), 1, 0, err, sizeof err), 1) << err;
    EXPECT_TRUE(mod_host_hd_dump_set(true));
    HdDiagInfo info{};
    hd_diag(&info);
    // The session was opened with 0 as its dump argument, so the 1 read here comes from
    // mod_host_hd_dump_set.
    EXPECT_EQ(info.dump, 1);
    EXPECT_TRUE(mod_host_hd_reload());
    testing::internal::GetCapturedStdout();
    texpack_close_session();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mod_host_hd_reload());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tanvelisk: HD textures: No texture-pack session is active.\n");
}
