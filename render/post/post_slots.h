// The four post-processing preset slots and their loader: 0 the built-in "bloom", 1 the user's
// preset file, 2 "fxaa" and 3 "fxaa_hq", visited by the runner in that order. A slot is empty,
// loaded or failed; a failed slot costs nothing per frame and stays off until post_shader
// resets the user slot. The user path comes from post_shader or, when it is set at all (even
// empty), PSX_POST_SHADER, which then holds for the whole run.
#pragma once
#include <cstdint>

#include "render/post/post_preset.h"

// The runner's GL objects of one pass (made on first run, kept, resized on size changes).
struct PostPassGl {
    uint32_t program;
    int32_t loc_rcp, loc_size, loc_org, loc_uv_rect;
    int32_t loc_inputs[PFX_MAX_INPUTS];
    int32_t loc_uniforms[PFX_MAX_UNIFORMS];
    uint32_t out_texture, out_fbo;      // the last pass has none: it draws into the window
    int32_t out_w, out_h;
    uint32_t down_texture, down_fbo;    // the picture scaled down for source_down inputs
    int32_t down_w, down_h;
};

struct PostPresetSlot {
    PostPreset preset;
    int32_t loaded, failed;
    PostPassGl gl[PFX_MAX_PASSES];
};

enum : int { POST_SLOT_BLOOM = 0, POST_SLOT_USER = 1, POST_SLOT_FXAA = 2, POST_SLOT_FXAA_HQ = 3, POST_SLOT_COUNT = 4 };

extern PostPresetSlot post_slots[POST_SLOT_COUNT];
struct PostShaderSetting {
    char post_shader_path[1024];   // the user preset; empty: none
    bool post_shader_env_latched;  // PSX_POST_SHADER was present: later paths are ignored
};
extern PostShaderSetting post_setting;

// 1 when the slot is loaded and usable; loads it on first use, printing the outcome for the
// user slot and any failure (once: a failed slot is not tried again).
int post_preset_ensure_loaded(int slot);
// The renderer settings operation: sets (or, with PSX_POST_SHADER present, ignores) the user
// preset path, resets and loads the user slot, and re-evaluates the mask need.
void post_shader(const char* path);
// The slot is loaded, usable and samples the primitive mask (the user slot also needs a path).
bool post_slot_reads_mask(int slot);
bool post_user_preset_loaded();        // a user preset is loaded and did not fail
// Frees every preset and zeroes the slots and their GL handles (no GL calls).
void post_presets_clear_slots();
// Power-on: slots cleared, no path, the environment latch open (tests).
void post_presets_reset();
