/*
 * Turns mod callbacks into pad data the rest of the program can use. Per-player slots hold an
 * optional source, which supplies a whole pad state, and an optional transform, which rewrites a
 * sampled one. Callback results are checked before delivery, and removing a callback yields one
 * neutral result so that no button stays held. The sampler at the end does not touch the slots
 * itself: it reaches sources, transforms and host pads through the function table it is given, in
 * the order suppression, source, host pad, transform, report.
 */
#include "mods/mod_controller.h"

#include <cstdio>

namespace {

// Buttons are active low, so 0xFFFF means nothing is pressed; 0x80 centres each stick.
constexpr ModControllerState kNeutralState{28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1};

// Source and transform are tracked separately, each with its own pending release and failure
// count. The cached fields keep one poll's answer until the cache is invalidated or the source is
// set again.
struct PlayerControl {
    ModControllerSourceFn source;
    uint8_t source_release_pending;
    uint8_t source_cached;
    ModControllerState cached_state;
    uint8_t cached_released;
    uint32_t source_invalid_count;
    ModPadTransform transform;
    uint8_t transform_installed;
    uint8_t transform_release_pending;
    uint32_t transform_invalid_count;
};
PlayerControl players[2] = {};

// The 1st, the 601st, ... failure is reported.
bool report_failure(uint32_t& count) { return count++ % 600 == 0; }

ModPadFrame neutral_frame(uint32_t type) { return ModPadFrame{40, 0xFFFF, type, 0x80, 0x80, 0x80, 0x80, 0, 0, 0}; }

// The type is bounded before it is used as a shift count. With allowed set to 10 (types 1 and 3),
// type 1 gives 10 >> 1 = 5, whose low bit is set, and passes; type 2 gives 10 >> 2 = 2 and is
// refused.
bool frame_valid(const ModPadFrame& f, uint32_t allowed) {
    return f.struct_size == 40 && f.buttons <= 0xFFFF && f.type <= 3 && (allowed >> f.type & 1) && f.lx <= 255 &&
           f.ly <= 255 && f.rx <= 255 && f.ry <= 255 && f.aux0 <= 255 && f.aux1 <= 255 && f.aux2 <= 255;
}

}  // namespace

bool mod_controller_source_set(uint32_t player, ModControllerSourceFn callback) {
    if (player > 1) return false;
    PlayerControl& p = players[player];
    // A new source cancels a release still waiting from the old one. Removing a source arms the
    // release only if one was installed, so clearing an empty slot does not produce a neutral
    // state.
    if (callback) p.source_release_pending = 0;
    else if (p.source) p.source_release_pending = 1;
    p.source = callback;
    // Dropping the cached answer makes the change visible to the next poll, even within the same
    // frame.
    p.source_cached = 0;
    p.source_invalid_count = 0;
    return true;
}

void mod_controller_sources_clear() {
    for (uint32_t i = 0; i < 2; ++i) {
        mod_controller_source_set(i, nullptr);
        players[i].cached_released = 0;
    }
}

void mod_controller_cache_invalidate() { players[0].source_cached = players[1].source_cached = 0; }

bool mod_controller_source_present(uint32_t player) { return player <= 1 && players[player].source; }

bool mod_controller_source_poll(uint32_t player, ModControllerState* state, uint32_t* released) {
    if (released) *released = 0;
    if (player >= 2 || !state) return false;
    PlayerControl& p = players[player];
    // Past this test and the cached branch, either a release is pending or a source is set, so the
    // call further down never goes through a null pointer.
    if (!p.source && !p.source_release_pending && !p.source_cached) return false;
    if (p.source_cached) {
        *state = p.cached_state;
        // Repeated polls before the next invalidation return the same released flag as well as the
        // same state.
        if (released) *released = p.cached_released;
        return true;
    }
    *state = kNeutralState;
    uint8_t rel = 0;
    if (p.source_release_pending) {
        p.source_release_pending = 0;
        rel = 1;
    } else if (p.source(player, state)) {
        const ModControllerState s = *state;
        // The sticks are range checked even when analog is 0, so a source that ignores them must
        // still leave values up to 255.
        const bool ok = s.struct_size == 28 && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 &&
                        s.ry <= 255 && s.analog <= 1;
        if (!ok) {
            if (report_failure(p.source_invalid_count))
                std::fprintf(stderr,
                             "tanvelisk: mod controller source (player %u) returned an invalid state (struct_size %u, "
                             "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so "
                             "far)\n",
                             player, s.struct_size, 28u, s.buttons, s.lx, s.ly, s.rx, s.ry, s.analog,
                             p.source_invalid_count);
            *state = kNeutralState;
        } else if (s.analog == 0) {
            state->lx = state->ly = state->rx = state->ry = 0x80;
        }
    } else {
        *state = kNeutralState;   // nothing filled: whatever the source left is not used
    }
    p.cached_state = *state;
    p.cached_released = rel;
    p.source_cached = 1;
    if (released) *released = rel;
    return true;
}

// A null registration removes the transform. A rejected one returns before anything is stored, so
// the transform already installed stays in force.
bool mod_pad_transform_set(uint32_t player, const ModPadTransform* r) {
    if (player >= 2) return false;
    PlayerControl& p = players[player];
    if (!r) {
        if (p.transform_installed) p.transform_release_pending = 1;
        p.transform_installed = 0;
        p.transform = ModPadTransform{};
        return true;
    }
    // The initial type must be one of the allowed ones: allowed_types 6 permits types 1 and 2, so
    // an initial_type of 0 is refused.
    const bool ok = r->struct_size == 24 && r->callback && r->allowed_types >= 1 && r->allowed_types <= 15 &&
                    r->initial_type <= 3 && (r->allowed_types >> r->initial_type & 1);
    if (!ok) {
        std::fprintf(stderr,
                     "tanvelisk: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     player, r->struct_size, 24u, r->callback ? "set" : "NULL", r->allowed_types, r->initial_type);
        return false;
    }
    p.transform = *r;
    p.transform_installed = 1;
    p.transform_release_pending = 0;
    p.transform_invalid_count = 0;
    return true;
}

void mod_pad_transforms_clear() {
    for (uint32_t i = 0; i < 2; ++i) {
        mod_pad_transform_set(i, nullptr);
        players[i].transform_invalid_count = 0;
    }
}

uint32_t mod_pad_transform_type(uint32_t player) {
    if (player >= 2 || !players[player].transform_installed) return 0xFFFFFFFFu;
    return players[player].transform.initial_type;
}

bool mod_pad_transform_apply(uint32_t player, const ModPadInput* input, const ModPadFrame* requested,
                             ModPadFrame* out) {
    if (player >= 2 || !input || !out) return false;
    PlayerControl& p = players[player];
    if (!p.transform_installed && !p.transform_release_pending) return false;
    // Only the release is left to deliver: one neutral frame in the type the pad already had.
    // Later calls return false until a transform is installed again.
    if (!p.transform_installed) {
        p.transform_release_pending = 0;
        *out = neutral_frame(input->type);
        return true;
    }
    const ModPadFrame start = requested ? *requested
                                        : ModPadFrame{40, input->buttons, input->type, input->lx, input->ly,
                                                      input->rx, input->ry, 0, 0, 0};
    ModPadFrame frame = start;
    // The callback edits a copy. When it returns zero, its edits are dropped and the starting
    // frame goes out without a validity check.
    if (!p.transform.callback(input, &frame)) {
        *out = start;
        return true;
    }
    if (frame_valid(frame, p.transform.allowed_types)) {
        *out = frame;
        return true;
    }
    // The neutral replacement uses the input's type, because the type in the rejected frame may
    // itself be the invalid part.
    if (report_failure(p.transform_invalid_count))
        std::fprintf(stderr,
                     "tanvelisk: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                     "buttons 0x%x); delivering neutral (%u so far)\n",
                     player, frame.struct_size, frame.type, frame.buttons, p.transform_invalid_count);
    *out = neutral_frame(input->type);
    return true;
}

bool frame_decision_all_clear(const uint32_t decisions[10]) {
    if (!decisions) return false;
    for (int i = 0; i < 10; ++i)
        if (decisions[i]) return false;
    return true;
}

bool controller_source_sample_pad(const ControllerSourceOps& ops, int player, PadReport* pad) {
    if (!pad || player < 0 || player > 1) return false;
    *pad = PadReport{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
    const uint64_t ctx = ops.context;
    // The answer is taken once and reused below, so reading, triggers, transform output and
    // reporting all agree for this sample.
    const bool suppressed = ops.input_suppressed && ops.input_suppressed(ctx, player, pad) != 0;
    bool result = true;
    ModControllerState state{};
    uint32_t released = 0;
    const bool has_state = ops.mod_source && ops.mod_source(ctx, player, &state, &released) != 0;
    bool supplied = false;
    // On release the neutral pad stands as it is; neither the host pad nor the transform is
    // consulted.
    if (has_state && released) {
        ops.neutral_pad(ctx, player, pad);
    } else {
        if (has_state) {
            PadReport host{};
            const bool read = ops.read_pad(ctx, player, &host, suppressed) != 0;
            // With active-low buttons, AND merges presses: 0xFFFE from the mod and 0xFFF7 from the
            // host give 0xFFF6, both held. A host pad that cannot be read contributes 0xFFFF,
            // which presses nothing.
            pad->buttons = uint16_t(state.buttons & (read ? host.buttons : 0xFFFFu));   // pressed on either
            ops.read_pad_with_input(ctx, player, &state, suppressed, pad);
            supplied = true;
        } else if (!ops.read_pad(ctx, player, pad, suppressed)) {
            result = false;
        } else {
            // Marking a suppressed sample as supplied keeps the raw read below from showing the
            // transform input that was meant to be held back.
            supplied = suppressed;
        }
        if (result && ops.pad_transform) {
            // The requested frame keeps the sampled values, while input may be replaced with raw
            // ones below. The transform can thus see real stick movement and still start from the
            // pad as sampled.
            const ModPadFrame requested{40, pad->buttons, pad->type, pad->sticks[0], pad->sticks[1],
                                        pad->sticks[2], pad->sticks[3], 0, 0, 0};
            ModPadInput input{44, uint32_t(player), pad->buttons, pad->sticks[0], pad->sticks[1], pad->sticks[2],
                              pad->sticks[3], pad->type, 0, 0, 0};
            uint16_t raw_buttons = 0xFFFF;
            uint32_t raw_sticks = 0;
            // A digital pad still shows its sticks to the transform.
            if (!supplied && pad->type == 0 && ops.read_pad_raw &&
                ops.read_pad_raw(ctx, player, &raw_buttons, &raw_sticks)) {
                // The four sticks are packed with lx in the lowest byte: 0x80FF0010 unpacks to lx
                // 0x10, ly 0x00, rx 0xFF and ry 0x80.
                input.buttons = raw_buttons;
                input.lx = raw_sticks & 0xFF;
                input.ly = raw_sticks >> 8 & 0xFF;
                input.rx = raw_sticks >> 16 & 0xFF;
                input.ry = raw_sticks >> 24;
            }
            if (ops.gamepad_info) ops.gamepad_info(ctx, player, &input.gamepad, &input.left_trigger, &input.right_trigger);
            if (suppressed) input.left_trigger = input.right_trigger = 0;
            ModPadFrame out{};
            if (ops.pad_transform(ctx, player, &input, &requested, &out)) {
                // Neutral values are forced after the transform has run, so it cannot press
                // anything while input is suppressed. Its choice of pad type is still kept.
                if (suppressed) {
                    out.buttons = 0xFFFF;
                    out.lx = out.ly = out.rx = out.ry = 0x80;
                    out.aux0 = out.aux1 = out.aux2 = 0;
                }
                pad->buttons = uint16_t(out.buttons);
                pad->type = uint8_t(out.type);
                uint32_t s[4] = {out.lx, out.ly, out.rx, out.ry};
                // A type 0 pad carries no sticks, so they are centred whatever the transform
                // wrote. For type 3 only lx keeps its place, and ly, rx and ry are not used.
                if (out.type == 0) s[0] = s[1] = s[2] = s[3] = 0x80;
                else if (out.type == 3) s[1] = out.aux2, s[2] = out.aux0, s[3] = out.aux1;
                for (int i = 0; i < 4; ++i) pad->sticks[i] = uint8_t(s[i]);
            }
        }
    }
    // Only player 0 drives the report, and this runs even when no pad could be read.
    if (player == 0) {
        if (suppressed || pad->type == 3) ops.notify_sampled(ctx);
        else ops.pad_report(ctx, pad->present, pad->type, pad->buttons, &pad->sticks[2], &pad->sticks[3]);
    }
    return result;
}
