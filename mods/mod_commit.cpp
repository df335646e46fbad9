/*
 * Takes a launch from a known disc path to an activated mod plan. The steps run in a fixed order
 * (disc fingerprint, media, resolve, activate) and share their results through the one ModRuntime
 * object. Without a ready plan they are skipped and the launch counts as successful. The netplay
 * path goes the other way: it empties the plan state in that same object and leaves its manager
 * alone.
 */
#include "mods/mod_commit.h"

#include <cstdio>

#include "runtime/trace/launch_timing.h"
#include "mods/mod_activation.h"
#include "mods/mod_dispatch_hooks.h"
#include "mods/mod_media_prepare.h"
#include "mods/mod_runtime.h"
#include "mods/mod_event_counters.h"
#include "mods/mod_session.h"

using namespace TanveliskV4;

bool mod_launch_commit(const std::string& disc_path, std::string* error_out, bool save_selection) {
    PerfScope scope(LAUNCH_COMMIT);
    ModRuntime& rt = mod_runtime();
    rt.own_view_only = false;
    if (!rt.plan_ready) {
        scope.mark_ok();
        return true;
    }
    // The fingerprint is stored together with the path it came from, so a second commit with the
    // same path skips the hash. If hashing fails, the launch still goes on, with an empty
    // fingerprint handed to the resolver.
    if (std::filesystem::path(disc_path) != rt.stock_disc_path) {
        PerfScope hash(LAUNCH_DISC_HASH);
        if (!disc_path.empty()) mod_event_counter_add("startup.disc_hash", 1);
        std::string fingerprint, ignored;
        if (image_fingerprint(disc_path, fingerprint, &ignored)) hash.mark_ok();
        else fingerprint.clear();
        rt.stock_disc_path = disc_path;
        rt.disc_fingerprint = fingerprint;
    }
    if (!mod_commit_prepare_media(disc_path, error_out)) return false;
    ModResolution plan;
    {
        PerfScope resolve(LAUNCH_RESOLVE);
        plan = rt.manager.resolve(rt.game_id, rt.exe_fingerprint, rt.disc_fingerprint, false);
        if (plan.ok) resolve.mark_ok();
    }
    // The plan is moved into the activation, so it must not be read after this call.
    const bool ok = mod_features_activate(std::move(plan), save_selection, !save_selection, error_out);
    if (ok) scope.mark_ok();
    return ok;
}

bool mod_launch_commit_default(const std::string& disc_path, std::string* error_out) {
    mod_runtime();
    return mod_launch_commit(disc_path, error_out, true);
}

bool mod_commit_prepare_media(const std::string& disc_path, std::string* error_out) {
    PerfScope scope(LAUNCH_PREPARE_RESOURCES);
    ModRuntime& rt = mod_runtime();
    if (!rt.plan_ready) {
        scope.mark_ok();
        return true;
    }
    if (!mod_media_prepare_for_launch(rt.manager, rt.game_id, disc_path, &rt.last_error)) {
        if (error_out) *error_out = rt.last_error;
        return false;
    }
    scope.mark_ok();
    return true;
}

bool mods_clear_for_netplay(std::string* error_out) {
    // The title session ends even when no plan is ready; the early return below skips only the
    // clearing of plan state.
    title_session_end();
    ModRuntime& rt = mod_runtime();
    if (error_out) error_out->clear();
    if (!rt.plan_ready) return true;
    mod_plan_hooks_clear();
    rt.data_extents.clear();
    rt.track_extents.clear();
    rt.appended_track_start = 0;
    rt.current_plugin = nullptr;
    rt.active_plan = ModResolution{};
    rt.resolved_plan = ModResolution{};
    rt.raw_patch_index.clear();
    rt.user_patch_index.clear();
    rt.raw_overlay_index.clear();
    rt.user_overlay_index.clear();
    rt.derived_disc_path.clear();
    rt.boot_patches_done = false;
    rt.boot_rejected = false;
    rt.disc_service_on = false;
    rt.disc_overlay_disabled = false;
    rt.own_view_only = false;
    rt.last_error.clear();
    std::printf("tanvelisk: mods cleared for netplay (vanilla session)\n");
    return true;
}

int mod_runtime_zero() { return 0; }
