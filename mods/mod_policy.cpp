/*
 * Keeps the display, pacing, interpolation, disc, controller and bezel choices in one shared
 * policy object and pushes the display part to the widescreen and projection code. Setters check
 * their arguments before changing anything, so a refusal keeps the earlier choice. Some setters
 * only store a value that the getters at the end report; others also call the render services or
 * mod_display_policy_apply. That function works out the effective aspect, skips the push when
 * nothing changed, and holds 4:3 until the game has started and mod_display_policy_end_hold has
 * been called.
 */
#include "mods/mod_policy.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "mods/mod_render_services.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gte/gte_rtps.h"
#include "runtime/gte/widescreen_cull.h"
#include "runtime/gte/widescreen_engine.h"
#include "runtime/gte/widescreen_gpu.h"
#include "runtime/savestate/netplay.h"

ModPolicy mod_policy;

namespace {
// Null until a presenter is set. Only the pointer is kept, so the presenter has to stay alive for
// as long as it is set here.
const ModWindowPresenter* window_presenter = nullptr;
}  // namespace

void mod_policy_set_window_presenter(const ModWindowPresenter* presenter) { window_presenter = presenter; }

namespace {

// Both terms 1..99 and at least as wide as 4:3.
bool aspect_valid(uint32_t num, uint32_t den) {
    // Cross-multiplying avoids fractions: 16:9 passes because 48 >= 36, and 5:4 fails because 15 <
    // 16.
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && uint64_t(num) * 3 >= uint64_t(den) * 4;
}

// Zero is a special request, not a rate: the pacing setter takes it as uncapped and the
// interpolation setter as the display's refresh rate.
bool rate_valid(uint32_t rate) { return rate == 0 || (rate >= 60 && rate <= 1000); }

}  // namespace

// Copies the startup settings without range checks. These fields and the ones mod_policies_reset
// restores do not overlap, so undoing mod choices such as a changed vsync or renderer takes both
// calls.
void mod_policy_configure(const ModPolicyStartup& s) {
    ModPolicy& p = mod_policy;
    p.vsync = s.vsync;
    p.renderer = s.renderer;
    p.interpolation = s.interpolation;
    p.interpolation_rate = s.interpolation_rate;
    p.auto_skip_fmv = s.auto_skip_fmv;
    p.pacing_period_ms = s.pacing_period_ms;
    p.frame_period_ms = s.frame_period_ms;
    p.native_wide = s.native_wide;
    p.fov_scale = s.fov_scale;
    p.split_vertical = s.split_vertical;
    p.split_projection = s.split_projection;
    p.sprite_anchor_addr = s.sprite_anchor_addr;
    p.hud_sprite_squash = s.hud_sprite_squash;
}

void mod_policies_reset() {
    ModPolicy& p = mod_policy;
    p.aspect_num = 4;
    p.aspect_den = 3;
    p.adaptive = false;
    p.range_num = 16;
    p.range_den = 9;
    p.native_pacing = false;
    p.native_rate = 0;
    p.interpolation_blend = 0;
    p.interpolation_source = 0;
    p.bezel.clear();
    // In the load, disc and controller fields -1 means that no mod has chosen a value; zero cannot
    // serve because it is a valid multiplier and divisor.
    p.load_multiplier = p.load_release_frames = -1;
    p.disc_divisor = p.disc_instant_budget = -1;
    p.controller_mode[0] = p.controller_mode[1] = -1;
    // The null callback is what makes controller_policy report that the player has no policy.
    p.presentation[0] = p.presentation[1] = ControllerPolicy{nullptr, 1, 0};
    // No real mode is -1, so the next mod_display_policy_apply that gets past the hold pushes its
    // result even if the aspect is the same as before.
    p.applied_mode = -1;
    p.applied_num = p.applied_den = 0;
    p.split_half = false;
}

// Unlike mod_policies_reset this replaces the whole object, including the startup settings, the
// logical width and the pre-game hold.
void mod_policy_power_on() { mod_policy = ModPolicy{}; }

bool mod_select_display_aspect(uint32_t num, uint32_t den) {
    if (!aspect_valid(num, den)) {
        std::fprintf(stderr, "tanvelisk: mod rejected invalid display aspect %u:%u\n", num, den);
        return false;
    }
    mod_policy.aspect_num = num;
    mod_policy.aspect_den = den;
    mod_policy.adaptive = false;
    std::printf("tanvelisk: mod selected fixed display aspect %u:%u\n", num, den);
    return true;
}

bool mod_set_display_aspect(uint32_t num, uint32_t den, bool adaptive) {
    // The adaptive form only records the range; the window size and the applied display aspect are
    // left alone on this path.
    if (adaptive) return mod_set_adaptive_display_aspect(num, den);
    if (!mod_select_display_aspect(num, den)) return false;
    mod_render.set_display_aspect(int(num), int(den));
    const ModWindowPresenter* wp = window_presenter;
    // The presenter and its callbacks are optional: without an existing window the resize is
    // skipped, and a missing scale callback counts as 1.
    if (wp && wp->exists && wp->exists()) {
        const int lines = 480 * (wp->scale ? wp->scale() : 1);
        // The width follows from the line count and is rounded down: 16:9 at scale 2 has 960 lines
        // and a width of 1706. The product is taken in 64 bits before dividing.
        mod_policy.logical_width = int32_t(int64_t(num) * lines / den);
        wp->set_logical_size(mod_policy.logical_width, lines);
    }
    mod_policy.applied_mode = -1;
    mod_display_policy_apply();
    return true;
}

bool mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den) {
    // 0:0 stands for no upper limit and has to skip aspect_valid, which refuses zero terms.
    const bool unlimited = max_num == 0 && max_den == 0;
    if (!unlimited && !aspect_valid(max_num, max_den)) {
        std::fprintf(stderr, "tanvelisk: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
        return false;
    }
    ModPolicy& p = mod_policy;
    // The fixed aspect fields keep their values and serve as the initial shape.
    p.adaptive = true;
    p.range_num = max_num;
    p.range_den = max_den;
    if (unlimited)
        std::printf("tanvelisk: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
                    "limit)\n",
                    int(p.aspect_num), int(p.aspect_den));
    else
        std::printf("tanvelisk: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                    int(p.aspect_num), int(p.aspect_den), max_num, max_den);
    return true;
}

bool mod_set_native_vblank_pacing(uint32_t rate) {
    if (!rate_valid(rate)) {
        std::fprintf(stderr, "tanvelisk: mod rejected invalid native VBlank rate %u FPS\n", rate);
        return false;
    }
    ModPolicy& p = mod_policy;
    p.native_pacing = true;
    p.native_rate = rate;
    // Zero must not reach the division; it gives a period of 0.0, while 60 gives about 16.6667 ms.
    p.pacing_period_ms = p.frame_period_ms = rate ? 1000.0 / rate : 0.0;
    // Waiting for the display could hold presents below a fast or uncapped rate. At 60 FPS the
    // vsync setting stays as it was.
    if (rate == 0 || rate > 60) p.vsync = 0;
    if (rate == 0)
        std::printf("tanvelisk: mod selected uncapped native guest VBlank pacing\n");
    else
        std::printf("tanvelisk: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", rate,
                    p.pacing_period_ms);
    return true;
}

bool mod_set_interpolation_rate(uint32_t rate) {
    if (!rate_valid(rate)) {
        std::fprintf(stderr, "tanvelisk: mod rejected invalid interpolated frame rate %u FPS\n", rate);
        return false;
    }
    // Interpolation changes presentation settings only; the native pacing fields and periods keep
    // their values.
    ModPolicy& p = mod_policy;
    p.renderer = 1;
    p.vsync = 0;
    p.interpolation = true;
    p.interpolation_rate = rate;
    if (rate != 0)
        std::printf("tanvelisk: mod selected presentation-only temporal blending at %u presents/s; guest timing "
                    "remains stock (no motion vectors)\n",
                    rate);
    else
        std::printf("tanvelisk: mod selected display-refresh presentation-only temporal blending; guest timing "
                    "remains stock (no motion vectors)\n");
    return true;
}

bool mod_set_interpolation_blend(uint32_t blend) {
    // The values are the presentation's own blend modes, which the render-pass planner also sets
    // through here: 0 blends linearly, 1 adapts to motion, 2 holds for render passes.
    static const char* const names[] = {"linear crossfade", "motion-adaptive clarity",
                                        "hold (render passes supply in-between frames)"};
    // This check also guards the lookup in names, which has exactly three entries.
    if (blend > 2) {
        std::fprintf(stderr, "tanvelisk: mod rejected invalid frame-interpolation blend %u\n", blend);
        return false;
    }
    mod_policy.interpolation_blend = blend;
    mod_render.set_interpolation_blend(int(blend));
    std::printf("tanvelisk: frame-interpolation blend = %s\n", names[blend]);
    return true;
}

bool mod_set_interpolation_source(uint32_t source) {
    if (source > 1) {
        std::fprintf(stderr, "tanvelisk: mod rejected invalid frame-interpolation source %u\n", source);
        return false;
    }
    mod_policy.interpolation_source = source;
    std::printf("tanvelisk: frame-interpolation source = %s\n", source ? "guest frame flips" : "every guest VBlank");
    return true;
}

bool mod_set_auto_skip_fmv(uint32_t value) {
    // A negative argument arrives as a huge unsigned number and is refused here; the cast in the
    // message shows it as negative again.
    if (value > 1) {
        std::fprintf(stderr, "tanvelisk: mod rejected invalid auto-skip-FMV value %d\n", int(value));
        return false;
    }
    mod_policy.auto_skip_fmv = value;
    std::printf("tanvelisk: mod %s automatic FMV skipping\n", value ? "enabled" : "disabled");
    return true;
}

bool mod_set_bezel_artwork(const char* path) {
    // A path is at most 1,024 bytes; a longer text is cut there rather than read past.
    const size_t len = path ? strnlen(path, 1024) : 0;
    if (len == 0) {
        std::fputs("tanvelisk: mod rejected empty bezel artwork path\n", stderr);
        return false;
    }
    // The measured length is used because the text may have no NUL within its first 1,024 bytes.
    // The message prints the stored copy for the same reason.
    mod_policy.bezel.assign(path, len);
    mod_policy.renderer = 1;
    std::printf("tanvelisk: mod selected bezel artwork %s\n", mod_policy.bezel.c_str());
    return true;
}

const std::string& mod_bezel_artwork() { return mod_policy.bezel; }

bool mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    // These limits keep both values well within int32_t, so an accepted one can never be mistaken
    // for the -1 that marks no choice.
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "tanvelisk: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return false;
    }
    mod_policy.load_multiplier = int32_t(multiplier);
    mod_policy.load_release_frames = int32_t(release_frames);
    return true;
}

bool mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
    const bool paced = divisor >= 1 && divisor <= 1024;
    const bool instant = divisor == 0 && instant_budget >= 1 && instant_budget <= 256;
    if (!paced && !instant) {
        std::fprintf(stderr, "tanvelisk: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                     instant_budget);
        return false;
    }
    mod_policy.disc_divisor = int32_t(divisor);
    // A paced choice drops any budget passed with it: (4, 20) stores 4 and -1, while (0, 8) stores
    // 0 and 8, which mod_instant_rate then reports as 8.
    mod_policy.disc_instant_budget = paced ? -1 : int32_t(instant_budget);
    return true;
}

bool mod_set_controller_mode(uint32_t player, uint32_t mode) {
    if (player > 1 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "tanvelisk: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return false;
    }
    mod_policy.controller_mode[player] = int32_t(mode);
    return true;
}

bool mod_set_controller_presentation(uint32_t player, uint32_t (*callback)(const ControllerPolicyQuery*),
                                     uint32_t initial_mode, bool flag) {
    if (!callback || player > 1 || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "tanvelisk: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return false;
    }
    // The whole entry is replaced, so a later call for the same player takes over the callback,
    // mode and flag together.
    mod_policy.presentation[player] = ControllerPolicy{callback, int32_t(initial_mode), flag ? 1 : 0};
    return true;
}

bool mod_set_native_wide(bool on) {
    mod_policy.native_wide = on ? 1 : 0;
    // Forgetting the applied mode forces a full push, even where the computed mode and aspect come
    // out unchanged.
    mod_policy.applied_mode = -1;
    mod_display_policy_apply();
    return true;
}

void mod_display_policy_apply() {
    ModPolicy& p = mod_policy;
    // The display stays 4:3 until the game has started; the frontend lifts the hold on the first
    // frame after the start (mod_display_policy_end_hold).
    if (!p.pre_game_hold && !game_started()) {
        p.pre_game_hold = true;
        p.applied_mode = -1;
        ws_set_aspect(4, 3);
        ws_set_display_aspect(4, 3, p.sprite_anchor_addr, p.hud_sprite_squash, 0);
    }
    const double x = p.fov_scale;
    // A scale of zero, below zero or NaN falls through to the neutral 1:1 ratio.
    if (x > 0 && x != 1.0) {
        // The scale becomes a ratio over 1000, rounded to nearest: 1.25 gives 1000 and 1250.
        // Clamping comes before the cast because converting an out-of-range double to int32_t is
        // undefined; 0.0001 rounds to 0 and is raised to 1.
        const double scaled = std::floor(x * 1000.0 + 0.5);
        gte_set_fov_ratio(1000, scaled < 1.0 ? 1 : scaled > 2147483647.0 ? INT32_MAX : int32_t(scaled));
    } else {
        gte_set_fov_ratio(1, 1);
    }
    // The field-of-view ratio above takes effect even during the hold; only the aspect waits.
    if (p.pre_game_hold) return;

    uint32_t num = p.aspect_num, den = p.aspect_den;
    const bool s = p.split_vertical, proj = p.split_projection;
    const bool a = netplay_active();
    const bool v = gpu_vertical_split_active() != 0;
    bool widen = p.native_wide != 0;
    // With a vertical split, split projection rules out native wide altogether. Without it, a
    // netplay session uses native wide only while the GPU reports an active split, whatever the
    // setting says. In other cases the setting stands.
    if (s && proj) widen = false;
    else if (s && a) widen = v;

    int32_t mode;
    bool half = false;
    // The order decides: a 4:3 shape gives mode 0 even with native wide on, and native wide wins
    // over the pass-only test.
    if (uint64_t(num) * 3 == uint64_t(den) * 4) mode = 0;
    else if (widen) mode = 2;
    else if (ws_pass_only()) mode = 0;
    else {
        mode = 1;
        if (s && a && v && uint64_t(num) * 3 > uint64_t(den) * 4) {
            DisplayGeometry g{};
            ws_display_metrics(&g);
            if (g.width > 0 && g.height > 0 && den > 0) {
                // While a netplay split is active the aspect is doubled in width and reduced: 16:9
                // becomes 32:9, and 16:10 becomes 32:10 and then 16:5. Only the local copies
                // change, so the selected aspect is not doubled again on the next call.
                const uint32_t wide = num * 2, d = std::gcd(wide, den);
                num = wide / d;
                den = den / d;
                half = true;
            }
        }
    }
    // Stored before the early return so that mod_display_split_allowed reflects this call even
    // when nothing is pushed.
    p.split_half = half;
    // Only the mode and the final ratio are compared. A change to the sprite anchor or the HUD
    // squash alone does not get past this line unless applied_mode is first set to -1.
    if (mode == p.applied_mode && num == p.applied_num && den == p.applied_den) return;
    p.applied_mode = mode;
    p.applied_num = num;
    p.applied_den = den;
    // Only mode 1 passes the wide ratio to ws_set_aspect; modes 0 and 2 leave it at 4:3. The
    // display aspect below gets the computed ratio in every mode.
    if (mode == 1) ws_set_aspect(int32_t(num), int32_t(den));
    else ws_set_aspect(4, 3);
    ws_set_display_aspect(int32_t(num), int32_t(den), p.sprite_anchor_addr, p.hud_sprite_squash, mode);
}

// Returns true once per hold, at the first call after the game has started. It only lifts the hold
// and clears the applied mode; the selected aspect takes effect at the next
// mod_display_policy_apply.
bool mod_display_policy_end_hold() {
    ModPolicy& p = mod_policy;
    if (!p.pre_game_hold || !game_started()) return false;
    p.pre_game_hold = false;
    p.applied_mode = -1;
    return true;
}

int mod_native_wide_get() { return int(mod_policy.native_wide); }

int32_t mod_disc_speed_divisor() { return mod_policy.disc_divisor; }

int32_t mod_instant_rate() {
    // Zero covers both a paced drive and no disc choice, since a divisor of -1 fails the first
    // test.
    return mod_policy.disc_divisor == 0 && mod_policy.disc_instant_budget > 0 ? mod_policy.disc_instant_budget : 0;
}

double mod_native_vblank_rate() {
    // Uncapped pacing also reports 0.0, so this result alone does not tell it from no pacing
    // choice.
    return mod_policy.native_pacing && mod_policy.native_rate ? double(mod_policy.native_rate) : 0.0;
}

int mod_selected_controller_mode(int player) {
    return player >= 0 && player <= 1 ? mod_policy.controller_mode[player] : -1;
}

int mod_load_acceleration(int* release_frames) {
    // Without a chosen multiplier the release count is 6 and the return value is -1. A multiplier
    // of 0 counts as chosen and reports its own release count.
    if (release_frames) *release_frames = mod_policy.load_multiplier >= 0 ? mod_policy.load_release_frames : 6;
    return mod_policy.load_multiplier;
}

const ControllerPolicy* controller_policy(int player) {
    if (player < 0 || player > 1 || !mod_policy.presentation[player].callback) return nullptr;
    // The pointer refers to the live policy, so a later setter call or reset changes what the
    // caller sees through it.
    return &mod_policy.presentation[player];
}

int controller_mode_override(int player) { return mod_selected_controller_mode(player); }

// Reports the outcome of the last mod_display_policy_apply that got past the hold, not the split
// state at the time of the call.
bool mod_display_split_allowed() { return mod_policy.split_half; }
