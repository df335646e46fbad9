/*
 * Holds a single override state that commands change through a reference and that hosts and
 * controller-port polls read through getters. The button getters use up what they return: each
 * call counts one frame off a forced word or a route step, so a duration is really a number of
 * calls. The stick, trigger and host-layer getters only read.
 */
#include "diagnostics/commands/debug_input.h"

#include "runtime/core/host_frame.h"
#include "runtime/devices/pad.h"

namespace {

DebugInputOverride initial() {
    DebugInputOverride o{};
    // The marker is -1 because 0 is a valid forced word. The frame counts stay 0 from the braces
    // above.
    o.pad1_buttons = -1;
    o.pad2_buttons = -1;
    o.lx = o.ly = o.rx = o.ry = 0x80;
    o.host_buttons = 0xFFFF;
    for (uint8_t& s : o.host_sticks) s = 0x80;
    o.cold_boot_pad_type = -1;
    o.pad1_type = -1;
    return o;
}

DebugInputOverride input = initial();

// A forced word with its countdown: the override ends after the last counted frame.
int32_t forced_word(int32_t& word, uint32_t& frames) {
    if (word < 0) return -1;
    const int32_t result = word;
    // The word is saved before it can be cleared, so the last counted call still returns it. With
    // frames at 3, three calls give the word and the fourth gives -1. A count of 0 on entry skips
    // the decrement, and the word then holds until it is changed.
    if (frames > 0 && --frames == 0) word = -1;
    return result;
}

// One poll of a port: the route or forced word replaces the buttons; port 1 also takes the
// forced sticks and pad type.
bool poll_source(int port, uint16_t* buttons, uint8_t sticks[4]) {
    const int32_t word = port == 0 ? debug_input_pad1_buttons() : debug_input_pad2_buttons();
    if (port == 0) {
        // Sticks and pad type are applied even when no button word is forced and the function
        // returns false.
        if (input.sticks_on) {
            sticks[0] = input.lx;
            sticks[1] = input.ly;
            sticks[2] = input.rx;
            sticks[3] = input.ry;
        }
        // Comparing first avoids setting the same type again on each poll.
        if (input.pad1_type >= 0 && pad_get_type(0) != input.pad1_type) pad_set_type(0, input.pad1_type);
    }
    if (word < 0) return false;
    *buttons = uint16_t(word);
    return true;
}

}  // namespace

void debug_input_attach_pad() { pad_set_poll_override(poll_source); }

DebugInputOverride& debug_input() { return input; }

int32_t debug_input_pad1_buttons() {
    DebugInputOverride& o = input;
    // A running route hides the forced word, whose countdown stands still meanwhile. Before the
    // start frame the forced word still applies.
    if (o.route_playing && o.route_current < o.route_steps && cur_frame >= o.route_start_frame) {
        const int32_t buttons = o.route[o.route_current].buttons;
        if (o.route_frames_left > 0) o.route_frames_left -= 1;
        // Whoever starts a route must also load route_frames_left for its first step. Steps of 2
        // and 1 frames give the first word twice and the second once, and that third call ends the
        // route. A step of 0 frames still lasts one call.
        if (o.route_frames_left == 0) {
            o.route_current += 1;
            if (o.route_current < o.route_steps) o.route_frames_left = o.route[o.route_current].frames;
            else o.route_playing = false;
        }
        return buttons;
    }
    return forced_word(o.pad1_buttons, o.pad1_frames);
}

int32_t debug_input_pad2_buttons() { return forced_word(input.pad2_buttons, input.pad2_frames); }

bool debug_input_sticks(uint32_t* packed) {
    if (!input.sticks_on) return false;
    // Each byte is widened before its shift, because a uint8_t would promote to int and 0x80 << 24
    // does not fit there. Centred sticks pack to 0x80808080.
    if (packed) *packed = uint32_t(input.lx) | uint32_t(input.ly) << 8 | uint32_t(input.rx) << 16 | uint32_t(input.ry) << 24;
    return true;
}

bool debug_input_triggers(uint8_t* lt, uint8_t* rt) {
    if (!input.triggers_on) return false;
    if (lt) *lt = input.lt;
    if (rt) *rt = input.rt;
    return true;
}

bool debug_input_host_layer(uint16_t* buttons, uint32_t* sticks, uint8_t* lt, uint8_t* rt) {
    if (!input.host_on) return false;
    if (buttons) *buttons = input.host_buttons;
    if (sticks)
        *sticks = uint32_t(input.host_sticks[0]) | uint32_t(input.host_sticks[1]) << 8 |
                  uint32_t(input.host_sticks[2]) << 16 | uint32_t(input.host_sticks[3]) << 24;
    if (lt) *lt = input.host_lt;
    if (rt) *rt = input.host_rt;
    return true;
}

int32_t debug_input_cold_boot_pad_type() { return input.cold_boot_pad_type; }
bool debug_turbo_enabled() { return input.turbo; }

// Also drops the route and turbo; a poll override already attached stays attached.
void debug_input_reset() { input = initial(); }
