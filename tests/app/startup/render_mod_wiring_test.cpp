// The renderer and the mod runtime joined at start-up: apart, each side answers as with the other
// absent; joined, each sees the other's real state.
#include "app/startup/render_mod_wiring.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/temp_dir.h"
#include "mods/mod_gpu_hooks.h"
#include "mods/mod_hook_context.h"
#include "mods/mod_render_services.h"
#include "render/mod_services.h"
#include "render/textures/texpack_session.h"

namespace {

// The four values are distinct and fill the 2 by 2 bank, so the memcmp over sizeof kPixels in the
// joined case compares the whole image rather than one repeated value.
const uint16_t kPixels[4] = {1, 2, 3, 4};

// Mod-side state every case sets up: a bank in slot 7, the override on, a hook running.
struct ModState {
    ModState() {
        texture_banks_reset();
        EXPECT_TRUE(texture_bank_register(7, 2, 2, kPixels));
        mod_texture_override_set(true);
        const ModHookState hook{2, nullptr, nullptr, 1};
        mod_hook_context_restore(&hook);
    }
    // Banks, override, hook context and wiring are process-wide, so whatever a case changes must
    // be undone here. The first case removes the wiring, and without the install below it would
    // stay removed for later tests.
    ~ModState() {
        texture_banks_reset();
        mod_texture_override_set(false);
        mod_hook_context_restore(nullptr);
        render_mod_wiring_install();   // as start-up leaves it for the tests that follow
    }
};

TEST(RenderModWiring, ApartEachSideAnswersAsWithTheOtherAbsent) {
    ModState mods;
    render_mod_wiring_remove();
    // Starting at -1 lets the zero checks below show that a missed lookup still writes both sizes.
    int w = -1, h = -1;
    EXPECT_EQ(render_mod.texture_bank_lookup(7, &w, &h), nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(render_mod.texture_override_applies(true, 0, 0));
    EXPECT_FALSE(render_mod.title_session_flags_textures());
    // The values start out non-empty (depth 9, a plug-in pointer, replace 1), so the empty results
    // below must have been written by the save.
    RenderModHookState hook{9, &w, nullptr, 1};
    render_mod.hook_context_save(&hook);
    EXPECT_EQ(hook.hook_depth, 0u);
    EXPECT_EQ(hook.current_plugin, nullptr);
    EXPECT_EQ(hook.hook_replace, 0);
    char text[17] = {};
    EXPECT_FALSE(render_mod.option_get("pkg", "feature", "option", text, sizeof text));
    EXPECT_FALSE(render_mod.set_interpolation_blend(2));

    EXPECT_FALSE(mod_render.render_pass_active());
    EXPECT_FALSE(mod_render.texpack_has_root());
    ScopedTempDir dir;
    char err[128] = {};
    EXPECT_EQ(mod_render.texpack_open_session((dir.path() / "pack").string().c_str(), 1, 0, err, sizeof err), 0);
    EXPECT_STRNE(err, "") << "a refused session says why";
    EXPECT_FALSE(mod_render.texpack_has_root()) << "nothing was opened";
}

TEST(RenderModWiring, JoinedEachSideSeesTheOthersState) {
    ModState mods;
    render_mod_wiring_install();
    int w = 0, h = 0;
    const uint16_t* pixels = render_mod.texture_bank_lookup(7, &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(std::memcmp(pixels, kPixels, sizeof kPixels), 0);
    EXPECT_TRUE(render_mod.texture_override_applies(true, 0, 0));
    // Differs from the accepted call above just in the second argument, 1 instead of 0, while the
    // override stays on.
    EXPECT_FALSE(render_mod.texture_override_applies(true, 1, 0)) << "the mask flag still rules it out";

    RenderModHookState hook{};
    render_mod.hook_context_save(&hook);
    EXPECT_EQ(hook.hook_depth, 2u);
    EXPECT_EQ(hook.hook_replace, 1);
    // Depth 5 and replace 0 both differ from the 2 and 1 that ModState set, so reading them back
    // through the mod runtime's own save proves the restore crossed over.
    hook.hook_depth = 5;
    hook.hook_replace = 0;
    render_mod.hook_context_restore(&hook);
    ModHookState now{};
    mod_hook_context_save(&now);
    EXPECT_EQ(now.hook_depth, 5u) << "a checkpoint's restore reaches the mod runtime";
    EXPECT_EQ(now.hook_replace, 0);

    ScopedTempDir dir;
    char err[512] = {};
    // What opening a session prints is captured and dropped, to keep it out of the test log; the
    // verdict rests on the return value and err.
    testing::internal::CaptureStdout();
    const int opened = mod_render.texpack_open_session((dir.path() / "pack").string().c_str(), 1, 0, err, sizeof err);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(opened, 1) << err;
    EXPECT_TRUE(mod_render.texpack_has_root());
    mod_render.texpack_close_session();
    EXPECT_FALSE(mod_render.texpack_has_root());
}

}  // namespace
