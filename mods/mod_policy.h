// The mod policy: how a mod asks the game to be paced and presented (display aspect, native
// VBlank pacing, presentation blending, FMV skip, bezel artwork, load acceleration, disc speed,
// controller overrides, native wide). Every setter checks its arguments, stores the value and
// prints one line; a refused value changes nothing. Start-up resets the policy after the launch
// commit and reads it after the plug-ins ran; the host frame applies the display part each frame.
#pragma once
#include <cstdint>
#include <string>


// A mod's presentation policy for a player's pad: the frontend asks the callback each frame.
struct ControllerPolicyQuery {
    uint32_t struct_size;   // 48
    uint32_t player, port, mode, host_mode, stick_active, dpad_active, buttons, lx, ly, rx, ry;
};
struct ControllerPolicy {
    uint32_t (*callback)(const ControllerPolicyQuery* query);   // null: no policy
    int32_t initial_mode;   // 1 or 2
    int32_t dualshock;      // the flag, 0 or 1
};

struct ModPolicy {
    uint32_t aspect_num = 4, aspect_den = 3;   // fixed aspect, or the initial one of an adaptive aspect
    bool adaptive = false;
    uint32_t range_num = 16, range_den = 9;    // widest adaptive aspect; 0:0 no limit
    bool native_pacing = false;
    double pacing_period_ms = 1000.0 / 60.0, frame_period_ms = 1000.0 / 60.0;   // 1000 / rate, 0 uncapped
    uint32_t native_rate = 0;                  // the selected rate, 0 uncapped
    int32_t vsync = 1;                         // host vsync mode; some setters force 0
    uint32_t renderer = 1;                     // 0 software, 1 OpenGL, 2 Vulkan
    bool interpolation = false;
    uint32_t interpolation_rate = 0, interpolation_blend = 0, interpolation_source = 0;
    uint32_t auto_skip_fmv = 0;
    std::string bezel;
    int32_t load_multiplier = -1, load_release_frames = -1;   // -1 not set
    int32_t disc_divisor = -1, disc_instant_budget = -1;      // -1 not set
    int32_t controller_mode[2] = {-1, -1};                    // 1 or 2, -1 not set
    ControllerPolicy presentation[2] = {{nullptr, 1, 0}, {nullptr, 1, 0}};   // no callback: not set
    uint32_t native_wide = 0;
    int32_t applied_mode = -1;                 // -1: apply again
    uint32_t applied_num = 0, applied_den = 0;
    bool pre_game_hold = false;
    int32_t logical_width = 0;                 // the letterboxed width a fixed aspect gave the window renderer
    bool split_half = false;                   // the last apply gave each player half the width
    // What start-up configured, read by mod_display_policy_apply.
    double fov_scale = 1.0;
    bool split_vertical = false, split_projection = false;   // the title's split-screen layout and widening
    uint32_t sprite_anchor_addr = 0, hud_sprite_squash = 0;  // the title's view values for the engine
};
extern ModPolicy mod_policy;

// Start-up's own values, set before the launch and kept by mod_policies_reset.
struct ModPolicyStartup {
    int32_t vsync;
    uint32_t renderer;
    bool interpolation;
    uint32_t interpolation_rate;
    uint32_t auto_skip_fmv;
    double pacing_period_ms, frame_period_ms;
    uint32_t native_wide;
    double fov_scale;
    bool split_vertical, split_projection;
    uint32_t sprite_anchor_addr, hud_sprite_squash;   // [widescreen] sprite_anchor_addr, hud_sprt_squash
};
void mod_policy_configure(const ModPolicyStartup& s);

// The frontend's window renderer: a fixed mod aspect letterboxes it to num x (480 x scale) / den
// by 480 x scale.
struct ModWindowPresenter {
    bool (*exists)();
    int (*scale)();   // the output scale factor
    void (*set_logical_size)(int w, int h);
};
void mod_policy_set_window_presenter(const ModWindowPresenter* presenter);   // null: none
void mod_policies_reset();     // the not-set values of one launch; start-up's values stay
void mod_policy_power_on();    // tests: start-up's defaults and the not-set values

// Setters; each returns whether the value was accepted.
bool mod_set_display_aspect(uint32_t num, uint32_t den, bool adaptive);
bool mod_select_display_aspect(uint32_t num, uint32_t den);
bool mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den);
bool mod_set_native_vblank_pacing(uint32_t rate);
bool mod_set_interpolation_rate(uint32_t rate);
bool mod_set_interpolation_blend(uint32_t blend);
bool mod_set_interpolation_source(uint32_t source);
bool mod_set_auto_skip_fmv(uint32_t value);
bool mod_set_bezel_artwork(const char* path);
// The bezel artwork a mod selected (as the mod gave it), empty when none.
const std::string& mod_bezel_artwork();
bool mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);   // multiplier 0 = uncapped
bool mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);             // divisor 0: instant reads
bool mod_set_controller_mode(uint32_t player, uint32_t mode);
bool mod_set_controller_presentation(uint32_t player, uint32_t (*callback)(const ControllerPolicyQuery*),
                                     uint32_t initial_mode, bool flag);
bool mod_set_native_wide(bool on);

// Hands the display aspect to the widescreen engine and the GTE; cheap when nothing changed.
void mod_display_policy_apply();
// The frontend's end of the pre-game 4:3 hold: once the game has started, the hold is lifted
// and the next apply reaches the engine with the selected aspect. True when it ended the hold.
bool mod_display_policy_end_hold();

// Readers.
int mod_native_wide_get();
int32_t mod_disc_speed_divisor();      // a mod-selected disc speed divisor (0 instant), -1 none
int32_t mod_instant_rate();            // a mod-selected instant read budget, 0 none
double mod_native_vblank_rate();       // a mod's own VBlank rate in Hz, 0 none or uncapped
int mod_selected_controller_mode(int player);    // -1 none
int mod_load_acceleration(int* release_frames);  // the multiplier, -1 none (release frames then 6)
const ControllerPolicy* controller_policy(int player);   // null when none is installed
int controller_mode_override(int player);                // -1 none
bool mod_display_split_allowed();      // the display policy gives each player half of a split screen
