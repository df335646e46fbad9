#include "app/frontend/frontend_frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "app/frontend/frame_present.h"
#include "app/frontend/dynres.h"
#include "app/frontend/frame_reports.h"
#include "app/frontend/frontend_rumble.h"
#include "app/frontend/host_input.h"
#include "app/frontend/host_menus.h"
#include "app/frontend/host_window.h"
#include "app/frontend/post_load_probe.h"
#include "app/startup/startup.h"
#include "app/startup/startup_hooks.h"
#include "app/frontend/turbo_loads.h"
#include "runtime/trace/latency.h"
#include "mods/mod_controller.h"
#include "mods/mod_policy.h"
#include "platform/clock.h"
#include "render/gl/gl_backend.h"
#include "render/passes/render_pass_run.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_speed.h"
#include "runtime/cdrom/cdrom_state_blob.h"
#include "runtime/core/bus.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/hle_bios.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/run_loop.h"
#include "runtime/devices/audio_out.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/pad.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/selfcheck_replay.h"
#include "runtime/savestate/session_frontend.h"

FrontendSettings frontend_settings = frontend_settings_default();
bool savestate_menu_open = false;
int32_t savestate_menu_slot = 0;
int32_t host_render_pass_running = 0;
bool fast_forward_latched = false;
FramePacer frontend_pacer{};
uint64_t frontend_pacer_wait_ticks = 0;
uint32_t direct_shortcut_buttons = 0;

namespace {

constexpr int kFastForwardUnlimited = 0;
constexpr int kGamepadBack = 4;

struct FrontendState {
    uint32_t direct_mask;           // bit n: shortcut n acts without Back
    uint32_t still_held;            // direct shortcut buttons held since they acted
    bool shortcut_was_held[4];
    // Fast forward.
    int ff_speed;                   // -1 unread, 0 unlimited, 2..16
    bool ff_running;
    uint32_t ff_present_counter;
    int32_t ff_active;              // read by fast_forward_active
    // Turbo loads (the decision itself is kept by turbo_loads).
    uint32_t turbo_present_counter;
    // Automatic FMV skip.
    uint32_t fmv_last_decodes;
    int32_t fmv_hold;
    uint32_t fmv_present_counter;
    // Audio hand-off.
    bool fmv_muted;
    int32_t unmute_countdown;
    bool turbo_muted;
    // Netplay FMV present division.
    int net_fmv_div;                // -1 unread
    int net_fmv_wait;
    // Display aspect in force.
    int aspect_w, aspect_h;
};
FrontendState power_on_state() {
    FrontendState s{};
    s.ff_speed = -1;
    s.net_fmv_div = -1;
    s.aspect_w = 4;
    s.aspect_h = 3;
    return s;
}

FrontendState fs = power_on_state();
std::vector<void (*)()>* frame_hooks = nullptr;

// A whole number lo..hi from the environment; anything else (or nothing) gives the fallback.
int env_int_in(const char* name, int lo, int hi, int fallback) {
    const char* v = std::getenv(name);
    if (!v) return fallback;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return end != v && *end == '\0' && n >= lo && n <= hi ? int(n) : fallback;
}

// PSX_FAST_FORWARD_SPEED, read once: "max", "MAX" or "0" unlimited, 2..16 taken, else 4.
int fast_forward_speed() {
    if (fs.ff_speed >= 0) return fs.ff_speed;
    const char* v = std::getenv("PSX_FAST_FORWARD_SPEED");
    const bool unlimited = v && (!std::strcmp(v, "max") || !std::strcmp(v, "MAX") || !std::strcmp(v, "0"));
    fs.ff_speed = unlimited ? kFastForwardUnlimited : env_int_in("PSX_FAST_FORWARD_SPEED", 2, 16, 4);
    return fs.ff_speed;
}

// PSX_NET_FMV_PRESENT_DIV, read once: 1..8, else 2.
int net_fmv_present_div() {
    if (fs.net_fmv_div < 0) fs.net_fmv_div = env_int_in("PSX_NET_FMV_PRESENT_DIV", 1, 8, 2);
    return fs.net_fmv_div;
}

bool rewind_direct() { return (fs.direct_mask & 1u) && rewind_enabled(); }

bool shortcut_direct(int index) {
    return index == SHORTCUT_REWIND ? rewind_direct() : (fs.direct_mask >> index) & 1u;
}

int32_t shortcut_code(int index) {
    const FrontendSettings& s = frontend_settings;
    const int32_t codes[4] = {s.rewind_pad, s.save_state_menu_pad, s.fast_forward_pad, s.fast_forward_toggle_pad};
    return codes[index];
}

// The single button of a chord code, -1 when the code is not a one-button chord.
int single_chord_button(int32_t code) {
    if (code < 1001) return -1;
    const uint32_t mask = uint32_t(code - 1000);
    if (mask >> 26) return -1;
    return (mask & (mask - 1)) == 0 ? __builtin_ctz(mask) : -1;
}

void update_direct_shortcut_buttons() {
    uint32_t m = 0;
    for (int i = 0; i < 4; ++i) {
        if (!shortcut_direct(i)) continue;
        const int b = single_chord_button(shortcut_code(i));
        if (b >= 0) m |= 1u << b;
    }
    fs.still_held = (fs.still_held | m) & player_gamepad_buttons(0);
    direct_shortcut_buttons = fs.still_held | m;
}

bool shortcut_rising(int index) {
    const bool now = shortcut_held(index, shortcut_code(index));
    const bool rising = now && !fs.shortcut_was_held[index];
    fs.shortcut_was_held[index] = now;
    return rising;
}

void menu_step() {
    mouse_policy_update(host_input_neutral());
    handle_menu_keys();
    if (shortcut_rising(SHORTCUT_SAVESTATE_MENU) && !rewind_browser_open()) {
        mouse_policy_release();
        if (!rewind_browser_open()) {
            if (savestate_menu_open) {
                savestate_menu_open = false;
                savestate_menu_set(0, savestate_menu_slot);
                osd_show_message("Save states closed", 800);
            } else {
                savestate_menu_open = true;
                savestate_menu_set(1, savestate_menu_slot);
            }
        }
    }
    if (shortcut_rising(SHORTCUT_REWIND) && !rewind_browser_open()) {
        mouse_policy_release();
        rewind_open();
    }
    if (shortcut_rising(SHORTCUT_FAST_FORWARD_TOGGLE)) fast_forward_latched = !fast_forward_latched;
    rewind_frame_hook();
    rewind_tick(host_ticks_ms());
    if (savestate_menu_open) savestate_menu_loop();
    if (rewind_browser_open()) pause_loop();
}

void pads_step() {
    mod_controller_cache_invalidate();
    if (!selfcheck_in_replay()) {
        if (headless) {
            uint16_t buttons = 0xFFFF;
            if (selfcheck_input_mash(&buttons)) {
                pad_apply_forced_buttons(buttons);
            } else {
                pad_set_buttons(0, 0xFFFF);
                pad_set_buttons(1, 0xFFFF);
            }
        } else {
            frontend_sample_pads();
        }
    }
    apply_hold_pads();
    selfcheck_frame_tick(0);
}

// Step 9: the turbo decision of this frame, kept (with its transitions) by turbo_loads.
bool turbo_step(bool netplay) {
    const bool busy = game_started() && (cdrom_loading_active() || cdrom_post_load_boost_pending());
    TurboFrameInputs in{};
    in.allowed = !netplay && !selfcheck_in_replay();
    in.busy = busy;
    in.data_read = cdrom_data_read_active();
    in.boot_turbo = hle_boot_turbo_active() && !game_started();
    in.tail_frames = frontend_settings.turbo_tail_frames;
    in.frame = uint32_t(cur_frame);
    in.host_ms = host_ticks_ms();
    return turbo_loads_frame(in);
}

// True when this frame skips a movie.
bool fmv_skip_step(bool netplay) {
    const FrontendSettings& s = frontend_settings;
    if (!s.auto_skip_fmv || netplay || selfcheck_in_replay()) return false;
    const uint32_t decodes = mdec_decode_count();
    const bool xa = cdrom_xa_stream_active();
    bool skip = false;
    if (decodes != fs.fmv_last_decodes && xa) {
        fs.fmv_hold = 4;
        skip = true;
    } else if (decodes != fs.fmv_last_decodes && s.fmv_skip_no_xa) {
        fs.fmv_hold = s.fmv_skip_no_xa_hold;
        skip = true;
    } else if (fs.fmv_hold > 0) {
        fs.fmv_hold -= 1;
        skip = fs.fmv_hold >= 1 && (xa || s.fmv_skip_no_xa);
    }
    fs.fmv_last_decodes = decodes;
    if (!skip) return false;
    if (s.fmv_skip_total_table == 0) {
        pad_set_buttons(0, 0xFFF7);   // Start
    } else {
        const uint32_t id = bus_read8(s.fmv_skip_movie_id);
        host_write16(s.fmv_skip_total_table + 2 * id, s.fmv_skip_end_total);
    }
    return true;
}

void audio_step(bool skipping, int turbo_speed) {
    audio_set_frame(uint32_t(cur_frame));
    if (skipping) {
        if (!fs.fmv_muted) {
            host_audio_mute();
            fs.fmv_muted = true;
        }
        audio_mode = AUDIO_MODE_SKIP;
        fs.unmute_countdown = 8;
        turbo_loads_audio_done(false, 0);
        return;
    }
    if (fs.fmv_muted) {
        fs.unmute_countdown -= 1;
        if (fs.unmute_countdown > 0) {
            turbo_loads_audio_done(false, 0);
            return;
        }
        fs.fmv_muted = false;
        host_audio_unmute();
    }
    if (turbo_loads_discard_audio(turbo_speed)) {
        if (!fs.turbo_muted) {
            fs.turbo_muted = true;
            audio_event_push(AUDIO_EV_MUTE, 0, 2);
        }
        audio_mode = AUDIO_MODE_DISCARD;
        const uint64_t before = discarded_frames;
        host_audio_pump(true);
        turbo_loads_audio_done(true, discarded_frames - before);
    } else {
        audio_mode = AUDIO_MODE_PLAY;
        if (fs.turbo_muted) {
            fs.turbo_muted = false;
            fade_in_remaining = AUDIO_FADE_FRAMES;
            underrun_resync = true;
            audio_event_push(AUDIO_EV_UNMUTE, AUDIO_FADE_FRAMES, 2);
        }
        host_audio_pump(false);
        turbo_loads_audio_done(false, 0);
    }
}

void aspect_step() {
    const FrontendSettings& s = frontend_settings;
    // The adaptive aspect is the frontend's own or the one a mod selected (with the mod's range
    // and native wide); a mod's also becomes the aspect its display policy decides from.
    ModPolicy& p = mod_policy;
    if ((!s.adaptive_aspect && !p.adaptive) || !host_window_exists()) return;
    int w = 0, h = 0;
    host_window_size_pixels(&w, &h);
    if (w <= 0 || h <= 0) return;
    int aw = 4, ah = 3;
    if (p.adaptive) adaptive_display_aspect(w, h, int(p.range_num), int(p.range_den), &aw, &ah);
    else adaptive_display_aspect(w, h, s.adaptive_max_w, s.adaptive_max_h, &aw, &ah);
    const bool native_wide = s.native_widescreen || (p.adaptive && mod_native_wide_get() != 0);
    if (native_wide && aw * 3 > ah * 4) gl_clamp_aspect_to_gpu_limit(640, &aw, &ah);
    if (aw == fs.aspect_w && ah == fs.aspect_h) return;
    fs.aspect_w = aw;
    fs.aspect_h = ah;
    if (p.adaptive) {
        p.aspect_num = uint32_t(aw);
        p.aspect_den = uint32_t(ah);
    }
    set_display_aspect(aw, ah);
    if (soft_present_exists()) {
        const int scale = soft_present_scale();
        soft_present_set_logical_size(aw * scale * 480 / ah, scale * 480);
    }
    mod_display_policy_apply();
}

// Step 15. True when the frame ends here without presenting; *paced when it was paced.
bool fast_forward_step(FrontendFrameResult* r, bool* paced) {
    host_refresh_pacing(0, 0);
    const uint8_t* keys = keybinds_keyboard_state();
    const bool focus = !host_window_exists() || host_window_has_focus();
    const bool held = (focus && host_keymap_action_held(HOTKEY_TURBO, keys, keybinds_mod_state())) ||
                      fast_forward_latched || shortcut_held(SHORTCUT_FAST_FORWARD, frontend_settings.fast_forward_pad);
    if (held) {
        const int speed = fast_forward_speed();
        if (!fs.ff_running && !fast_forward_latched) {
            char text[32];
            if (speed == kFastForwardUnlimited) std::snprintf(text, sizeof text, "Fast forward: max");
            else std::snprintf(text, sizeof text, "Fast forward: %dx", speed);
            osd_show_message(text, 900);
        }
        fs.ff_running = true;
        fs.ff_active = 1;
        render_pass_fast_forward = 1;
        // A fast-forward frame is paced here or, at unlimited speed, not at all: the presented
        // frames of an unlimited run are not held back to the normal period either.
        *paced = true;
        if (speed >= 2 && pacing_frame_ms > 0.0) {
            frame_pacer_wait(&frontend_pacer, pacing_frame_ms / speed);
            latency_mark(1);
        }
        const uint32_t modulo = (speed == kFastForwardUnlimited || speed > 4) ? 4 : 2;
        fs.ff_present_counter = (fs.ff_present_counter + 1) % modulo;
        if (fs.ff_present_counter != 0) {
            r->skip_present = 1;
            return true;
        }
        return false;
    }
    fs.ff_present_counter = 0;
    fs.ff_running = false;
    if (!turbo_loads_turbo()) return false;
    const int tspeed = frontend_settings.turbo_speed;
    if (pacing_frame_ms > 0.0 && tspeed >= 2) {
        frame_pacer_wait(&frontend_pacer, pacing_frame_ms / tspeed);
        latency_mark(1);
        *paced = true;
    }
    fs.turbo_present_counter = (fs.turbo_present_counter + 1) % 30;
    if (fs.turbo_present_counter != 0) {
        r->skip_present = 1;
        return true;
    }
    return false;
}

// Step 16. True when the frame was presented.
bool present_step(bool netplay, bool skipping, bool paced) {
    if (skipping) {
        fs.fmv_present_counter = (fs.fmv_present_counter + 1) % 30;
        if (fs.fmv_present_counter != 0) return false;
    }
    if (netplay && gpu_display_is_24bit() && mdec_active_within(8)) {
        if (fs.net_fmv_wait > 0) {
            fs.net_fmv_wait -= 1;
            return false;
        }
        fs.net_fmv_wait = net_fmv_present_div() - 1;
    }
    if (!netplay && !selfcheck_in_replay() && !paced) {
        if (frame_pacer_enabled()) {
            const uint64_t t0 = pacer_clock->counter();
            frame_pacer_wait(&frontend_pacer, pacing_frame_ms);
            const uint64_t waited = pacer_clock->counter() - t0;
            if (dynres_enabled()) frontend_pacer_wait_ticks += waited;
            frame_report_add_pacer_ticks(waited);
        }
        latency_mark(1);
    }
    if (frontend_settings.low_latency_input && !selfcheck_window_active()) {
        // Sample the pads again as late as possible, after the pacing wait.
        host_gamepads_update();
        if (mouse_policy_engaged()) {
            mouse_policy_update(host_input_neutral());
            handle_menu_keys();
            if (savestate_menu_open) savestate_menu_loop();
            if (rewind_browser_open()) pause_loop();
            mouse_policy_update(host_input_neutral());
        } else {
            host_events_pump();
        }
        frontend_sample_pads();
        apply_hold_pads();
        latency_input_update();
    }
    if (gpu_display24_settle_tick()) return false;
    if (netplay && netplay_resimulating()) {
        represent_last_frame();
        return false;
    }
    present_frame();
    return true;
}

}  // namespace

bool host_input_neutral() {
    const HostModalState m{0,
                           headless ? 1 : 0,
                           netplay_active() ? 1 : 0,
                           netplay_resimulating() ? 1 : 0,
                           selfcheck_window_active() ? 1 : 0,
                           selfcheck_in_replay() ? 1 : 0,
                           host_render_pass_running,
                           savestate_menu_open ? 1 : 0,
                           rewind_browser_open() ? 1 : 0,
                           post_load_input_guard() ? 1 : 0};
    const int32_t* w = &m.zero;
    for (size_t i = 0; i < sizeof m / sizeof *w; ++i)
        if (w[i] != 0) return false;
    return true;
}

bool shortcut_held(int index, int32_t code) {
    if (index < 0 || index > 3 || code <= 0) return false;
    const uint32_t buttons = player_gamepad_buttons(0);
    const bool back = (buttons >> kGamepadBack) & 1u;
    if (code <= 26) return back && ((buttons >> (code - 1)) & 1u);
    if (code >= 100 && code <= 111) {
        const int axis = (code - 100) / 2;
        const int value = player_gamepad_axis(0, axis);
        return back && ((code & 1) ? value > 16000 : value < -16000);
    }
    if (code < 1001) return false;
    const uint32_t mask = uint32_t(code - 1000);
    if (mask >> 26) return false;
    if ((buttons & mask) != mask) return false;
    const bool single = (mask & (mask - 1)) == 0;
    return !single || shortcut_direct(index) || back;
}

int direct_shortcut_mark(int n) {
    if (n < 0 || n > 3) return 0;
    fs.direct_mask |= 1u << n;
    return 1;
}

int fast_forward_active() { return fs.ff_active; }

void frontend_fmv_state_get(int32_t* auto_skip, uint32_t* total_table, uint32_t* movie_id,
                            int32_t* no_xa_hold, const char** game_toml) {
    const FrontendSettings& s = frontend_settings;
    if (auto_skip) *auto_skip = s.auto_skip_fmv;
    if (total_table) *total_table = s.fmv_skip_total_table;
    if (movie_id) *movie_id = s.fmv_skip_movie_id;
    if (no_xa_hold) *no_xa_hold = s.fmv_skip_no_xa_hold;
    if (game_toml) *game_toml = s.game_config_path ? s.game_config_path : "(null)";
}

void frame_hook_register(void (*hook)()) {
    if (!hook) return;
    if (!frame_hooks) {
        frame_hooks = new std::vector<void (*)()>;
        static bool release_registered = false;
        if (!release_registered) {
            release_registered = true;
            std::atexit([] {
                delete frame_hooks;
                frame_hooks = nullptr;
            });
        }
    }
    frame_hooks->push_back(hook);
}

void adaptive_display_aspect(int w, int h, int max_w, int max_h, int* out_w, int* out_h) {
    *out_w = 4;
    *out_h = 3;
    if (!(4 * h < 3 * (w - 1))) return;
    const bool max_set = max_w > 0 && max_h > 0;
    if (!max_set || int64_t(w) * max_h < int64_t(max_w) * h) {
        const int g = std::gcd(w, h);
        *out_w = w / g;
        *out_h = h / g;
    } else {
        *out_w = max_w;
        *out_h = max_h;
    }
}

void frontend_frame(FrontendFrameResult* r) {
    // 1. Count the frame.
    *r = FrontendFrameResult{0, 0, -1};
    resume_pending_clear();
    cur_frame += 1;
    mouse_policy_update(host_input_neutral());
    // 2-4. Reports, controller shortcuts, events and menus.
    frame_reports_run();
    update_direct_shortcut_buttons();
    if (!headless) menu_step();
    // 5-6. Netplay menu or the pads.
    const bool netplay = netplay_active();
    r->netplay = netplay ? 1 : 0;
    if (netplay) netplay_menu_frame();
    else pads_step();
    // 7-8. Rumble, latency, CD-ROM boost.
    if (!headless || rumble_trace_on()) rumble_frame();
    latency_frame_begin();
    const bool resim = netplay && netplay_resimulating();
    if (!resim && !selfcheck_in_replay()) cdrom_post_load_boost_tick();
    // 9-12. Turbo loads, FMV skip, sound, the fast-forward flag and the frame hooks.
    const bool turbo = turbo_step(netplay);
    const bool skipping = fmv_skip_step(netplay);
    if (!resim && !selfcheck_in_replay()) audio_step(skipping, frontend_settings.turbo_speed);
    fs.ff_active = (turbo || skipping) ? 1 : 0;
    render_pass_fast_forward = fs.ff_active;
    if (frame_hooks)
        for (void (*hook)() : *frame_hooks) hook();
    // 13-14. Display aspect and the widescreen boot phase.
    aspect_step();
    widescreen_boot_phase_frame();
    mod_display_policy_apply();
    // 15-16. Fast forward and turbo decimation, pacing, presentation.
    bool paced = false, presented = false;
    if (headless || !fast_forward_step(r, &paced)) presented = present_step(netplay, skipping, paced);
    // 17. End of the frame.
    if (perf_diagnostics_on()) frame_end_stamp();
    post_load_probe_frame(turbo ? 1 : 0, presented ? 1 : 0);
}

FrontendSettings frontend_settings_default() {
    FrontendSettings s{};
    s.turbo_tail_frames = 6;
    s.fmv_skip_no_xa_hold = 4;
    return s;
}

void frontend_frame_reset() {
    fs = power_on_state();
    render_pass_fast_forward = 0;
    frontend_settings = frontend_settings_default();
    savestate_menu_open = false;
    savestate_menu_slot = 0;
    host_render_pass_running = 0;
    fast_forward_latched = false;
    frontend_pacer = FramePacer{};
    frontend_pacer_wait_ticks = 0;
    direct_shortcut_buttons = 0;
    delete frame_hooks;
    frame_hooks = nullptr;
    rumble_reset();
    turbo_loads_reset();
}

int frontend_fast_forward_speed() { return fast_forward_speed(); }
