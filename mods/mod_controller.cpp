#include "mods/mod_controller.h"

#include <cstdio>

namespace {
ControllerPolicy policies[2] = {};
int32_t mode_overrides[2] = {-1, -1};
}  // namespace

int controller_source_sample_pad(const ControllerSourceOps& ops, int player, PadReport* out) {
    if (!out) return 0;
    *out = PadReport{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
    const uint64_t ctx = ops.context;
    const uint32_t suppressed = ops.input_suppressed ? ops.input_suppressed(ctx, player, out) : 0;
    ModControllerState state{};
    uint32_t neutral = 0;
    const bool modded = ops.mod_source && ops.mod_source(ctx, player, &state, &neutral) != 0;
    if (modded && neutral) {
        ops.neutral_pad(ctx, player, out);
        if (player == 0) ops.notify_sampled(ctx);
        return 1;
    }
    if (modded) {
        PadReport host{};
        const bool has = ops.read_pad(ctx, player, &host, suppressed) != 0;
        out->buttons = uint16_t(state.buttons & (has ? host.buttons : 0xFFFFu));
        ops.read_pad_with_input(ctx, player, &state, suppressed, out);
    } else if (!ops.read_pad(ctx, player, out, suppressed)) {
        if (player == 0) ops.notify_sampled(ctx);
        return 0;
    }
    if (ops.pad_transform) {
        HostPadSample in{*out, 0, 0, 0};
        if (!suppressed && !modded && out->type == 0 && ops.read_pad_raw) {
            uint16_t b = 0xFFFF;
            uint32_t s = 0x80808080u;
            if (ops.read_pad_raw(ctx, player, &b, &s)) {
                in.reading.buttons = b;
                for (int i = 0; i < 4; ++i) in.reading.sticks[i] = uint8_t(s >> (8 * i));
            }
        }
        if (ops.gamepad_info) ops.gamepad_info(ctx, player, &in.capabilities, &in.left_trigger, &in.right_trigger);
        if (suppressed) in.left_trigger = in.right_trigger = 0;
        const ModPadFrame frame{uint32_t(player), suppressed};
        ModPadReport result{*out};
        if (ops.pad_transform(ctx, player, &in, &frame, &result)) *out = result.report;
    }
    if (player == 0) {
        if (!suppressed && out->type != 3) ops.pad_report(ctx, out->present, out->type, out->buttons, &out->sticks[2], &out->sticks[3]);
        else ops.notify_sampled(ctx);
    }
    return 1;
}

int mod_controller_source_poll(int, ModControllerState*, uint32_t*) { return 0; }
int mod_controller_source_present(int) { return 0; }
int mod_pad_transform_apply(int, const HostPadSample*, const ModPadFrame*, ModPadReport*) { return 0; }
int mod_pad_transform_type(int) { return -1; }

int mod_set_controller_policy(int player, uint32_t (*callback)(const ControllerPolicyQuery*), int initial_mode,
                              int dualshock) {
    if (player < 0 || player > 1 || (initial_mode != 1 && initial_mode != 2) || (dualshock != 0 && dualshock != 1)) {
        std::fprintf(stderr, "tanvelisk: mod controller policy rejected (player %d, mode %d, dualshock %d)\n", player,
                     initial_mode, dualshock);
        return 0;
    }
    policies[player] = ControllerPolicy{callback, initial_mode, dualshock};
    return 1;
}

const ControllerPolicy* controller_policy(int player) {
    if (player < 0 || player > 1 || !policies[player].callback) return nullptr;
    return &policies[player];
}

int mod_set_controller_mode(int player, int mode) {
    if (player < 0 || player > 1 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "tanvelisk: mod controller mode rejected (player %d, mode %d)\n", player, mode);
        return 0;
    }
    mode_overrides[player] = mode;
    return 1;
}

int controller_mode_override(int player) { return player >= 0 && player <= 1 ? mode_overrides[player] : -1; }

void mod_controller_reset() {
    policies[0] = policies[1] = ControllerPolicy{};
    mode_overrides[0] = mode_overrides[1] = -1;
}
