// Start-up steps 9 to 11 in process: the mod seams in their order, the launch timing stages and
// the BIOS landing in guest ROM.
#include "app/startup/media_choice.h"

#include "runtime/trace/launch_timing.h"
#include "app/startup/path_cfg.h"
#include "app/startup/title_config.h"
#include "app/config_steps_testlib.h"
#include "mods/mod_internal_resolution.h"
#include "mods/mod_runtime.h"
#include "mods/mod_plugin_registry.h"
#include "mods/netplay_plan.h"
#include "mods/title_profile.h"
#include "runtime/savestate/netplay_offer.h"
#include "render/passes/render_pass_run.h"
#include "runtime/config/game_config.h"
#include "runtime/core/bios_image.h"
#include "runtime/overlay/bios_backend.h"
#include "runtime/overlay/overlay_runtime.h"
#include "runtime/overlay/overlay_store_setup.h"
#include "runtime/gte/widescreen_engine.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace {

const std::string kRom = GUEST_DIR "/synthetic_rom.rom";

TEST(MediaChoice, ModSeamsAreCalledInTheirOrderAndTheBiosReachesRom) {
    ScratchDir dir;
    StepContext s(dir.path, {"tanvelisk-game", "--headless", "--bios", kRom});
    headless = true;
    bios_backend_registry_reset();
    launch_timing_reset();
    s.ctx.bios_arg = kRom.c_str();
    s.ctx.bios_arg_given = true;
    overlay_cache_setup.filled = true;
    overlay_cache_setup.overlay_cache = true;
    overlay_cache_setup.base_dir = dir.path.string();
    ASSERT_TRUE(mod_set_internal_resolution(720));   // a choice of the previous launch
    render_pass_set_netplay_allowed(1);   // a switch of the previous launch
    ws_set_local_viewport_active(true, 1);   // a local viewport of the previous launch
    SeamRecord seams;
    bool ok9 = false, ok10 = false, ok11 = false;
    Output o = capture([&] {
        ok9 = mods_step(s.ctx);
        ok10 = disc_choice_step(s.ctx);
        ok11 = bios_choice_step(s.ctx);
    });
    EXPECT_TRUE(ok9 && ok10 && ok11) << o.err;
    EXPECT_TRUE(seams.in_order({"rewind_set_title_blocked", "savestate_block",
                                "overclock_set_override"}));
    EXPECT_FALSE(ws_local_viewport_flag()) << "outside netplay the display aspect shows no local viewport";
    EXPECT_EQ(render_pass_netplay_allowed(), 0) << "render passes are reset at launch";
    EXPECT_EQ(std::count(seams.names.begin(), seams.names.end(), "mod_plans_active"), 0);   // asked in netplay only
    EXPECT_EQ(mod_internal_resolution_get(), 0u);   // cleared with the other per-launch policies
    EXPECT_TRUE(s.ctx.disc_path.empty());   // no title, no disc: a run without disc
    EXPECT_EQ(s.ctx.bios_path, kRom);
    // The overlay set-up ran first; no tool chain lies beside the executable.
    const std::string base = dir.path.string();
    EXPECT_EQ(o.out, "tanvelisk: additive overlay capture store = " + base +
                         "/overlay_captures.json (+ .d history)\n"
                         "tanvelisk: tcc tier active but no bundled toolchain at " + base +
                         "/overlay_toolchain (overlay gaps -> interpreter)\n"
                         "tanvelisk runtime: loading BIOS from " + kRom + "\n");
    EXPECT_TRUE(overlay_runtime_initialised());
    EXPECT_EQ(bios_image_wordsum, psx_bios_image.image_wordsum);

    // The commit of an empty selection runs every stage but the disc hash (no disc) and the
    // derived disc (none in the plan), each inside the commit, inside the runtime commit; then
    // the plug-in activation.
    LaunchTimingSample ev[10];
    uint64_t total = 0;
    ASSERT_EQ(launch_timing_read(ev, nullptr, 10, &total, nullptr), 9u);
    const uint32_t stages[] = {LAUNCH_OVERLAY_JOIN, LAUNCH_PREPARE_RESOURCES, LAUNCH_RESOLVE, LAUNCH_OVERLAY_VERIFY,
                               LAUNCH_SAVE_STATE,   LAUNCH_BUILD_DISC_INDEX,  LAUNCH_COMMIT, LAUNCH_RUNTIME_COMMIT};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(ev[i].stage, stages[i]) << i;
        EXPECT_EQ(ev[i].ok, 1u) << i;
    }
    for (size_t i = 1; i < 6; ++i) EXPECT_EQ(ev[i].parent_id, ev[6].scope_id) << i;
    EXPECT_EQ(ev[6].parent_id, ev[7].scope_id);
    EXPECT_EQ(ev[8].stage, uint32_t(LAUNCH_PLUGIN_ACTIVATION));
    EXPECT_EQ(ev[8].ok, 1u);
    EXPECT_FALSE(fs::exists(dir.path / "mods"));   // nothing chosen, nothing to save: no folder made
    title_config_reset();
    bios_backend_registry_reset();
    launch_timing_reset();
    main_static_init();
}

TEST(MediaChoice, ANetplayLaunchSettlesItsModsInsteadOfTheUsualCommit) {
    ScratchDir dir;
    for (const bool plan : {false, true}) {
        StepContext s(dir.path);
        headless = true;
        s.ctx.netplay.enabled = true;
        GameConfig cfg;
        cfg.content_negotiation = plan;
        s.ctx.game_config = std::make_shared<const GameConfig>(cfg);
        launch_timing_reset();
        netplay_mod_plan_fingerprint_set("stale");
        mod_runtime().plan_ready = false;   // no mods folder read: nothing to commit
        capture([&] { EXPECT_TRUE(disc_choice_step(s.ctx)); });
        // No mods folder, no plan: the published fingerprint is emptied, the own-view path keeps it.
        EXPECT_EQ(netplay_mod_plan_fingerprint(), plan ? "" : "stale") << plan;
        LaunchTimingSample ev[4];
        ASSERT_EQ(launch_timing_read(ev, nullptr, 4, nullptr, nullptr), 1u) << plan;   // no launch commit
        EXPECT_EQ(ev[0].stage, LAUNCH_RUNTIME_COMMIT) << plan;
    }
    main_static_init();
}

void title_sim_activate() {}

// With a title profile the netplay launch runs the profile's session check, in the display mode
// the host's aspect asks for.
TEST(MediaChoice, ANetplayLaunchWithATitleProfileRunsItsSessionCheck) {
    ScratchDir dir;
    StepContext s(dir.path);
    headless = true;
    s.ctx.netplay.enabled = true;
    title_profile_reset();
    TitleNetplayProfile profile{};
    profile.id = "title.sim.media-test";
    profile.name = "Duel";
    profile.mode_mask = 3;
    ASSERT_TRUE(title_profile_register(&profile));
    ASSERT_TRUE(TanveliskV4::mod_plugin_register_activate("title.sim.media-test", title_sim_activate));
    netplay_session_offer_reset();
    netplay_session_offer()->offer_present = 1;
    std::snprintf(netplay_session_offer()->display_aspect, 100, "16:9");
    mod_runtime().plan_ready = true;
    Output o = capture([&] { EXPECT_TRUE(disc_choice_step(s.ctx)); });
    EXPECT_NE(o.out.find("tanvelisk: title netplay profile Duel (title.sim.media-test)\n"), std::string::npos) << o.out;
    EXPECT_EQ(title_profile_mode(), 1u);
    EXPECT_TRUE(title_session_active());
    EXPECT_EQ(mod_runtime().active_plan.fingerprint, "Duel");

    // A session check that fails stops the launch with its reason.
    mod_runtime().plan_ready = false;
    o = capture([&] { EXPECT_FALSE(disc_choice_step(s.ctx)); });
    EXPECT_NE(o.err.find("tanvelisk: cannot clear mods for netplay: Title netplay simulation plugin is not registered\n"),
              std::string::npos) << o.err;
    title_profile_reset();
    netplay_session_offer_reset();
    mod_runtime().active_plan = TanveliskV4::ModResolution{};
    main_static_init();
}

TEST(MediaChoice, CommandLineOverridesAreAppliedBeforeTheBiosChoice) {
    ScratchDir dir;
    StepContext s(dir.path);
    headless = true;
    bios_backend_registry_reset();
    s.ctx.window_title_arg = "Custom";
    s.ctx.memcard_dir_arg = "cards/../saves";
    s.ctx.card_path[0] = "/x/card1.mcd";
    s.ctx.card_path[1] = "/x/card2.mcd";
    Output o = capture([&] { EXPECT_FALSE(bios_choice_step(s.ctx)); });   // no BIOS anywhere
    EXPECT_NE(o.err.find("tanvelisk: no BIOS selected; exiting.\n"), std::string::npos) << o.err;
    EXPECT_EQ(s.ctx.window_title, "Custom");
    EXPECT_EQ(s.ctx.memcard_dir, (dir.path / "saves").string());
    EXPECT_TRUE(s.ctx.card_path[0].empty());
    EXPECT_TRUE(s.ctx.card_path[1].empty());
    EXPECT_EQ(bios_backend_active(), nullptr);
    bios_backend_registry_reset();
    main_static_init();
}

}  // namespace

namespace {

// Scripted answers to the open-file prompt; an exhausted script cancels.
std::vector<std::string> answers;
std::vector<std::string> prompts;
bool scripted_prompt(const std::string& title, const std::string&, std::string& out, const char* switch_name) {
    prompts.push_back(std::string(switch_name) + " " + title);
    if (answers.empty()) return false;
    out = answers.front();
    answers.erase(answers.begin());
    return true;
}
struct ScriptedPrompt {
    explicit ScriptedPrompt(std::vector<std::string> a) {
        answers = std::move(a);
        prompts.clear();
        open_file_prompt = scripted_prompt;
    }
    ~ScriptedPrompt() { open_file_prompt = prompt_open_file; }
};

TEST(MediaChoice, PromptsAskAgainUntilAFileIsAcceptedAndRememberIt) {
    ScratchDir dir;
    const fs::path base = dir.path / "base";
    fs::create_directories(base / "discs");
    const fs::path iso = make_boot_iso(base / "discs", "Game.iso");
    ASSERT_FALSE(iso.empty());
    write_file(dir.path / "zeros.bin", std::string(524288, '\0'));
    StepContext s(base);
    headless = true;
    bios_backend_registry_reset();
    s.ctx.game_config_path = (dir.path / "game.toml").string();   // a title is in force, its disc missing
    s.ctx.game_id = "SLUS-00004";
    {
        ScriptedPrompt script({(dir.path / "missing.iso").string(), iso.string()});
        Output o = capture([&] { EXPECT_TRUE(disc_choice_step(s.ctx)); });
        EXPECT_EQ(prompts.size(), 2u);
        EXPECT_NE(o.err.find("Disc Image Not Found"), std::string::npos) << o.err;
        EXPECT_EQ(s.ctx.disc_path, iso.string());
        EXPECT_EQ(read_file(base / "disc.cfg"), "discs/Game.iso\n");
    }
    {
        ScriptedPrompt script({(dir.path / "zeros.bin").string(), kRom});
        Output o = capture([&] { EXPECT_TRUE(bios_choice_step(s.ctx)); });
        ASSERT_EQ(prompts.size(), 2u);
        EXPECT_EQ(prompts[0], "--bios Tanvelisk \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS (this build ships its "
                              "own BIOS)");
        EXPECT_NE(o.err.find("BIOS Mismatch"), std::string::npos) << o.err;
        EXPECT_EQ(s.ctx.bios_path, kRom);
        EXPECT_EQ(read_file(base / "bios.cfg"), kRom + "\n");   // outside the base folder: absolute
    }
    // Next time both come from the remembered files, without a prompt.
    StepContext again(base);
    headless = true;
    again.ctx.game_config_path = s.ctx.game_config_path;
    {
        ScriptedPrompt script({});
        capture([&] {
            EXPECT_TRUE(disc_choice_step(again.ctx));
            EXPECT_TRUE(bios_choice_step(again.ctx));
        });
        EXPECT_TRUE(prompts.empty());
        EXPECT_EQ(again.ctx.disc_path, iso.string());
        EXPECT_EQ(again.ctx.bios_path, kRom);
    }
    // Cancelling the BIOS prompt ends the run.
    fs::remove(base / "bios.cfg");
    {
        ScriptedPrompt script({});
        Output o = capture([&] { EXPECT_FALSE(bios_choice_step(again.ctx)); });
        EXPECT_EQ(prompts.size(), 1u);
        EXPECT_NE(o.err.find("tanvelisk: no BIOS selected; exiting.\n"), std::string::npos);
    }
    bios_backend_registry_reset();
    main_static_init();
}

}  // namespace
