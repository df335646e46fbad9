/*
 * Once per host frame, merges each emulated pad's motor values with the pulse asked for by the
 * host and sends the result to that player's gamepad. rumble_pulse sends nothing itself: it
 * records a request in rs, stamped with the current rumble frame. rumble_frame advances that count
 * and then serves both slots, so a pulse takes effect at the next step.
 */
#include "app/frontend/frontend_rumble.h"

#include <cstdio>

#include "app/frontend/host_input.h"
#include "platform/env.h"
#include "runtime/devices/pad.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/session_frontend.h"

namespace {

struct RumbleSlot {
    uint8_t small, large;     // last values sent
    bool sent_once;
    bool rejection_reported;
};
struct RumblePulse {
    uint8_t small, strength, pending;
    int32_t frame;            // rumble frame of the request
};
struct RumbleState {
    RumbleSlot slot[2];
    RumblePulse pulse[2];
    int32_t frame;            // frames on which the rumble step ran
    bool first_frame_done;
};
RumbleState rs{};

EnvSwitch trace_switch{"PSX_RUMBLE_TRACE", EnvRule::NonZero};

void rumble_slot(int i, bool very_first) {
    RumbleSlot& s = rs.slot[i];
    uint8_t small = 0, large = 0;
    pad_get_rumble(i, &small, &large);
    const RumblePulse& p = rs.pulse[i];
    // The count advances before the slots are served, so a pulse stamped at frame 10 acts on
    // frames 11 to 17. Age alone ends it, as pending stays set.
    if (p.pending && rs.frame - p.frame <= 7) {
        // A pulse only adds to what the game asks: large 40 with strength 128 gives 128, while
        // large 200 stays 200.
        if (p.small && small == 0) small = 0xFF;
        if (large < p.strength) large = p.strength;
    }
    const bool changed = !s.sent_once || small != s.small || large != s.large;
    const bool trace = rumble_trace_on();
    if (!player_gamepad_open(i)) {
        if (trace && (changed || very_first))
            std::printf("tanvelisk rumble: slot=%d small=%u large=%u host=none\n", i + 1, small, large);
    } else {
        // On the first frame changed is true even with both motors still, so very_first keeps a
        // needless stop from being sent.
        const bool on = small != 0 || large != 0;
        // Motors that stopped are told once (duration 0); running ones every frame.
        if (on || (changed && !very_first)) {
            // Times 257 spreads a byte over the full 16-bit range: 255 becomes 65535 and 0 stays
            // 0.
            const int rc = player_gamepad_rumble(i, uint16_t(large * 257), small ? 0xFFFF : 0, on ? 100 : 0);
            // Running motors are sent every frame, so without this flag one refusing controller
            // would print the message every frame.
            if (rc != 0 && !s.rejection_reported) {
                s.rejection_reported = true;
                std::fprintf(stderr, "tanvelisk runtime: controller for slot %d rejected rumble: %s\n", i + 1,
                             player_gamepad_error());
            }
        }
        if (trace && (changed || very_first))
            std::printf("tanvelisk rumble: slot=%d small=%u large=%u\n", i + 1, small, large);
    }
    s.small = small;
    s.large = large;
    s.sent_once = true;
}

}  // namespace

bool rumble_trace_on() { return env_switch(trace_switch); }

int rumble_pulse(int slot, int small_motor, int strength) {
    if (slot < 0 || slot > 1) return 0;
    // During netplay a replayed frame or the other player's slot is accepted but records nothing,
    // so a pulse neither repeats in resimulation nor shakes the wrong gamepad.
    if (netplay_active()) {
        if (netplay_resimulating() || slot != netplay_local_slot()) return 1;
        slot = netplay_local_slot();
        if (slot < 0 || slot > 1) slot = 0;
    }
    RumblePulse& p = rs.pulse[slot];
    p.small = small_motor ? 1 : 0;
    p.strength = uint8_t(strength > 255 ? 255 : strength < 0 ? 0 : strength);
    p.pending = 1;
    p.frame = rs.frame;
    return 1;
}

void rumble_frame() {
    rs.frame += 1;
    const bool very_first = !rs.first_frame_done;
    rumble_slot(0, very_first);
    rumble_slot(1, very_first);
    rs.first_frame_done = true;
}

void rumble_reset() {
    rs = RumbleState{};
    env_switch_forget(trace_switch);
}
