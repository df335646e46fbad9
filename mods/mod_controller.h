// Controller sources: the per-frame table of host callbacks the frontend fills, and the
// per-player sampler that merges host input with a mod's controller source and pad transform.
// Also the controller policies and mode overrides mods install.
#pragma once
#include <cstdint>

#include "runtime/savestate/pad_input.h"   // PadReport

struct ModControllerState {
    uint32_t struct_size;   // 28
    uint32_t buttons;       // active low
    uint32_t lx, ly, rx, ry;
    uint32_t analog;        // 0 or 1
};
struct HostPadSample {
    PadReport reading;
    uint32_t capabilities;  // bit 0 gamepad, bit 1 left trigger, bit 2 right trigger
    uint32_t left_trigger, right_trigger;   // 0..255
};
struct ModPadFrame {
    uint32_t player;
    uint32_t suppressed;
};
struct ModPadReport {
    PadReport report;
};

// Eleven 8-byte words: the forced button word (also the context handed to every callback)
// and ten callbacks. Only read_pad, neutral_pad, read_pad_with_input, notify_sampled and
// pad_report are required; the sampler checks the others.
struct ControllerSourceOps {
    union {
        uint16_t forced_buttons;
        uint64_t context;
    };
    uint32_t (*input_suppressed)(uint64_t ctx, int player, PadReport* reading);
    int (*read_pad)(uint64_t ctx, int player, PadReport* reading, uint32_t suppressed);
    int (*mod_source)(uint64_t ctx, int player, ModControllerState* state, uint32_t* neutral);
    void (*neutral_pad)(uint64_t ctx, int player, PadReport* reading);
    void (*read_pad_with_input)(uint64_t ctx, int player, const ModControllerState* state, uint32_t suppressed,
                                PadReport* reading);
    void (*notify_sampled)(uint64_t ctx);
    void (*pad_report)(uint64_t ctx, int present, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry);
    void (*gamepad_info)(uint64_t ctx, int player, uint32_t* capabilities, uint32_t* left, uint32_t* right);
    int (*pad_transform)(uint64_t ctx, int player, const HostPadSample* in, const ModPadFrame* frame,
                         ModPadReport* out);
    int (*read_pad_raw)(uint64_t ctx, int player, uint16_t* buttons, uint32_t* sticks);
};
static_assert(sizeof(ControllerSourceOps) == 88, "eleven 8-byte words");

// Samples one player's pad through the table; 0 when the player has no pad.
int controller_source_sample_pad(const ControllerSourceOps& ops, int player, PadReport* out);

// Mod controller sources and pad transforms. NOT YET BUILT: no mod provides either, so the
// poll delivers nothing, the transform replaces nothing and chooses no pad type (-1).
int mod_controller_source_poll(int player, ModControllerState* state, uint32_t* neutral);
int mod_pad_transform_apply(int player, const HostPadSample* in, const ModPadFrame* frame, ModPadReport* out);
int mod_pad_transform_type(int port);
int mod_controller_source_present(int player);   // NOT YET BUILT: no source installed, 0

struct ControllerPolicyQuery {
    uint32_t struct_size;   // 48
    uint32_t player, port, mode, host_mode, stick_active, dpad_active, buttons, lx, ly, rx, ry;
};
struct ControllerPolicy {
    uint32_t (*callback)(const ControllerPolicyQuery* query);   // null: no policy
    int32_t initial_mode;   // 1 or 2
    int32_t dualshock;      // 0 or 1
};
// Installs player 0/1's policy; 0 with a message for a bad player, mode or flag.
int mod_set_controller_policy(int player, uint32_t (*callback)(const ControllerPolicyQuery*), int initial_mode,
                              int dualshock);
const ControllerPolicy* controller_policy(int player);   // null when none is installed
int mod_set_controller_mode(int player, int mode);         // override 1/2; 0 with a message otherwise
int controller_mode_override(int player);                  // -1 none
void mod_controller_reset();   // no policies, no overrides
