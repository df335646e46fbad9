/*
 * Each slot is loaded lazily and remembers the outcome, so parsing happens once until a reset.
 * post_shader settles the user path, resets the user slot if the path may have moved, loads it,
 * then updates the mask need. The queries only read the slots and load nothing, so they answer
 * false until post_preset_ensure_loaded has run.
 */
#include "render/post/post_slots.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/env.h"
#include "render/gl/gl_state.h"
#include "render/post/post_fx.h"
#include "render/gl/renderer_options.h"

PostPresetSlot post_slots[POST_SLOT_COUNT];
PostShaderSetting post_setting;

namespace {

// Indexed by slot number. The null stands at POST_SLOT_USER, which post_preset_ensure_loaded sends
// to the file branch before this table is read.
const char* const kBuiltinNames[POST_SLOT_COUNT] = {"bloom", nullptr, "fxaa", "fxaa_hq"};

void clear_slot(PostPresetSlot& slot) {
    // pfx_free must come first, since the memset wipes the preset it works from along with the
    // loaded and failed flags.
    pfx_free(&slot.preset);
    std::memset(&slot, 0, sizeof slot);
}

// The user slot starts over: its GL objects (when a context exists), bodies and state go.
void reset_user_slot() {
    PostPresetSlot& slot = post_slots[POST_SLOT_USER];
    // The GL objects go while their handles are still in the slot; clear_slot zeroes those
    // handles.
    if (gl_state.gl_context != nullptr) post_fx_delete_slot_gl(slot);
    clear_slot(slot);
}

void set_path(const char* path) {
    std::snprintf(post_setting.post_shader_path, sizeof post_setting.post_shader_path, "%s", path ? path : "");
}

}  // namespace

int post_preset_ensure_loaded(int slot_index) {
    if (slot_index < 0 || slot_index >= POST_SLOT_COUNT) return 0;
    PostPresetSlot& slot = post_slots[slot_index];
    if (slot.failed) return 0;
    if (slot.loaded) return 1;
    char msg[256] = {};
    int ok = 0;
    if (slot_index == POST_SLOT_USER) {
        ok = pfx_load_file(post_setting.post_shader_path, &slot.preset, msg, sizeof msg);
        if (ok)
            std::printf("tanvelisk: post shader '%s' (%d passes%s)\n", post_setting.post_shader_path, slot.preset.pass_count,
                        slot.preset.reads_mask ? ", mask" : "");
    } else {
        const char* name = kBuiltinNames[slot_index];
        ok = pfx_parse(pfx_builtin_preset_text(name), name, pfx_builtin_shader, nullptr, &slot.preset, msg,
                       sizeof msg);
    }
    if (!ok) {
        std::printf("tanvelisk: post effect '%s' not loaded: %s\n",
                    slot_index == POST_SLOT_USER ? post_setting.post_shader_path : "built-in", msg);
        std::fflush(stdout);
        slot.failed = 1;
        return 0;
    }
    std::fflush(stdout);
    slot.loaded = 1;
    return 1;
}

void post_shader(const char* path) {
    gl_sync_reason("post_shader");
    // Once latched, a later call changes neither path nor slot, so a user preset that failed stays
    // failed.
    if (!post_setting.post_shader_env_latched) {
        if (env_live_isset("PSX_POST_SHADER")) {
            post_setting.post_shader_env_latched = true;
            set_path(env_live_get("PSX_POST_SHADER").c_str());
        } else {
            set_path(path);
        }
        // The slot follows the path it was loaded from.
        reset_user_slot();
    }
    // With an empty path the user slot stays unloaded and unfailed, and no load error is printed.
    if (post_setting.post_shader_path[0] != '\0') post_preset_ensure_loaded(POST_SLOT_USER);
    gl_update_post_fx_mask();
}

bool post_slot_reads_mask(int slot_index) {
    if (slot_index < 0 || slot_index >= POST_SLOT_COUNT) return false;
    const PostPresetSlot& slot = post_slots[slot_index];
    if (slot_index == POST_SLOT_USER && post_setting.post_shader_path[0] == '\0') return false;
    return slot.loaded && !slot.failed && slot.preset.reads_mask;
}

bool post_user_preset_loaded() {
    const PostPresetSlot& slot = post_slots[POST_SLOT_USER];
    return post_setting.post_shader_path[0] != '\0' && slot.loaded && !slot.failed;
}

void post_presets_clear_slots() {
    for (PostPresetSlot& slot : post_slots) clear_slot(slot);
}

void post_presets_reset() {
    post_presets_clear_slots();
    post_setting.post_shader_path[0] = '\0';
    post_setting.post_shader_env_latched = false;
}
