// Controller sources and pad transforms: a mod may supply a player's pad state each frame, or see
// every sampled pad and rewrite it (and choose the pad type). Records exchanged with plug-in code
// begin with a struct_size that must match; a bad record is replaced by neutral input and
// reported on the 1st failure and then once every 600. Also the per-player sampler that walks
// the frontend's controller-source table.
#pragma once
#include <cstdint>

#include "mods/mod_policy.h"                 // controller presentation policies and mode overrides
#include "runtime/savestate/pad_input.h"   // PadReport

// What a controller source fills: buttons active low, sticks 0..255 (0x80 centre); analog 0
// means the sticks are ignored and delivered centred.
struct ModControllerState {
    uint32_t struct_size;   // 28
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
    uint32_t analog;        // 0 or 1
};
// What a pad transform is shown.
struct ModPadInput {
    uint32_t struct_size;   // 44
    uint32_t player;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
    uint32_t type;          // pad type 0..3
    uint32_t gamepad;       // bit 0 a gamepad serves the player, bit 1 left trigger axis, bit 2 right
    uint32_t left_trigger, right_trigger;   // 0..255
};
// The frame a pad transform edits. Type 3 takes its four analog bytes from lx, aux2, aux0, aux1.
struct ModPadFrame {
    uint32_t struct_size;   // 40
    uint32_t buttons;
    uint32_t type;          // 0..3, its bit set in the transform's allowed types
    uint32_t lx, ly, rx, ry;
    uint32_t aux0, aux1, aux2;
};
using ModControllerSourceFn = int (*)(uint32_t player, ModControllerState* state);   // non-zero: filled
using ModPadTransformFn = int (*)(const ModPadInput* input, ModPadFrame* frame);   // non-zero: use the frame
struct ModPadTransform {
    uint32_t struct_size;     // 24
    uint32_t allowed_types;   // bit mask of pad types 0..3, 1..15
    uint32_t initial_type;    // its bit set in allowed_types
    ModPadTransformFn callback;
};
static_assert(sizeof(ModControllerState) == 28 && sizeof(ModPadInput) == 44 && sizeof(ModPadFrame) == 40 &&
                  sizeof(ModPadTransform) == 24,
              "record sizes plug-ins check");

// The frontend's per-frame controller-source table: a context value passed first to every slot
// (the self-check input keeps its forced button word there) and ten callbacks. Slots 1, 3, 8, 9
// and 10 may be empty.
struct ControllerSourceOps {
    union {
        uint16_t forced_buttons;
        uint64_t context;
    };
    uint32_t (*input_suppressed)(uint64_t ctx, int player, PadReport* reading);                 // 1
    int (*read_pad)(uint64_t ctx, int player, PadReport* reading, uint32_t suppressed);          // 2
    int (*mod_source)(uint64_t ctx, int player, ModControllerState* state, uint32_t* released);  // 3
    void (*neutral_pad)(uint64_t ctx, int player, PadReport* reading);                           // 4
    void (*read_pad_with_input)(uint64_t ctx, int player, const ModControllerState* state, uint32_t suppressed,
                                PadReport* reading);                                             // 5
    void (*notify_sampled)(uint64_t ctx);                                                        // 6
    void (*pad_report)(uint64_t ctx, int present, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry);   // 7
    void (*gamepad_info)(uint64_t ctx, int player, uint32_t* capabilities, uint32_t* left, uint32_t* right);  // 8
    int (*pad_transform)(uint64_t ctx, int player, const ModPadInput* input, const ModPadFrame* requested,
                         ModPadFrame* out);                                                      // 9
    int (*read_pad_raw)(uint64_t ctx, int player, uint16_t* buttons, uint32_t* sticks);          // 10
};
static_assert(sizeof(ControllerSourceOps) == 88, "eleven 8-byte words");

// Samples one player's pad through the table; false when the player has no pad.
bool controller_source_sample_pad(const ControllerSourceOps& ops, int player, PadReport* out);

// Plug-in services: install (or with null remove) a player's source or transform.
bool mod_controller_source_set(uint32_t player, ModControllerSourceFn callback);
bool mod_pad_transform_set(uint32_t player, const ModPadTransform* registration);
void mod_controller_sources_clear();     // start-up, before the mods apply
void mod_pad_transforms_clear();         // start-up
void mod_controller_cache_invalidate();  // the frontend, at the start of every host frame
bool mod_controller_source_present(uint32_t player);
// The player's source state for this frame (the source is called at most once per frame);
// released = 1 once after the source was removed.
bool mod_controller_source_poll(uint32_t player, ModControllerState* state, uint32_t* released);
uint32_t mod_pad_transform_type(uint32_t player);   // the transform's initial type, 0xFFFFFFFF none
// Runs the player's transform on input (requested: the frame to start from, null: from input).
bool mod_pad_transform_apply(uint32_t player, const ModPadInput* input, const ModPadFrame* requested,
                             ModPadFrame* out);
// True when all ten words of the frontend's per-frame decision record are 0.
bool frame_decision_all_clear(const uint32_t decisions[10]);
