/*
 * Feeds the two emulated controller ports and keeps each player's slot paired with an SDL gamepad.
 * The state shared by nearly everything here is pad_slots: open_controller_for_slot decides which
 * device a slot holds and what pad its port presents, the player_gamepad functions read that
 * device, and frontend_sample_pads moves one report per active port into the port. Nothing else
 * here opens a gamepad, so the slots must be reconciled before one can be read. PSX button words
 * are active low: 0xFFFF means nothing is pressed.
 */
#include "app/frontend/host_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/frontend/controller_source.h"
#include "app/frontend/keybinds.h"
#include "app/frontend/pad_mapping.h"
#include "app/frontend/wheel_name.h"
#include "mods/mod_controller.h"
#include "platform/sdl_events.h"
#include "platform/sdl_input.h"
#include "runtime/core/seam_log.h"
#include "runtime/devices/pad.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/pad_input.h"
#include "runtime/savestate/session_frontend.h"

namespace {

int players = 1;
// PSX_HOLD_PADS: -1 unread, else the number of words read.
int hold_count = -1;
unsigned hold_words[2] = {0xFFFF, 0xFFFF};
// Backs the pointer keybinds_keyboard_state() returns, so each call overwrites what earlier
// callers still hold.
uint8_t keyboard_frame[SDL_INPUT_KEY_COUNT];

// Bit 3 is Start and a clear bit means held: 0xFFF7 gives true, 0xFFFF false.
bool start_held(uint16_t w) { return !(w & 0x0008); }

// The motors are stopped while the handle is still open. preferred_instance is kept, so
// find_gamepad can pick the same device again.
void close_gamepad(PadSlot& s) {
    if (s.gamepad) {
        if (s.rumble_small || s.rumble_large) sdl_gamepad_rumble(s.gamepad, 0, 0, 0);
        sdl_gamepad_close(s.gamepad);
        s.gamepad = nullptr;
        s.instance_id = -1;
    }
    s.is_wheel = 0;
    s.rumble_small = s.rumble_large = s.rumble_sent = s.rumble_rejected = 0;
}

// The device index of the gamepad this slot should open, -1 when none.
int find_gamepad(const PadSlot& s, const PadSlot& other) {
    const int n = sdl_joystick_count();
    int by_guid = -1, first = -1;
    for (int i = 0; i < n; ++i) {
        if (!sdl_joystick_is_gamepad(i)) continue;
        const int32_t id = sdl_joystick_instance(i);
        // A device the other slot has open is never shared.
        if (other.gamepad && id == other.instance_id) continue;
        // A device the other slot remembers is left for it even while that slot has nothing open.
        // With devices 3 and 5 and slot 2 preferring 3, slot 1 without a preference gets 5.
        if (other.kind == 2 && id == other.preferred_instance && id != s.preferred_instance) continue;
        char guid[40];
        sdl_joystick_guid_text(i, guid, sizeof guid);
        const bool guid_ok = !s.guid[0] || !std::strcmp(s.guid, guid);
        if (id == s.preferred_instance && s.preferred_instance >= 0 && guid_ok) return i;
        if (by_guid < 0 && s.guid[0] && !std::strcmp(s.guid, guid)) by_guid = i;
        if (first < 0) first = i;
    }
    // Falls back from the remembered instance to the first GUID match, then to the first gamepad
    // not reserved.
    return by_guid >= 0 ? by_guid : first;
}

void set_port_pad(int port, const PadSlot& s) {
    const ControllerPolicy* pol = controller_policy(port);
    const int base = pol ? pol->initial_mode : s.mode;
    pad_set_connected(port, s.kind != 0 ? 1 : 0);
    // A policy decides when there is one. Otherwise only mode 2 without a wheel turns DualShock
    // off.
    pad_set_dualshock(port, pol ? pol->dualshock : (s.mode != 2 || s.is_wheel) ? 1 : 0);
    const uint32_t transform = mod_pad_transform_type(uint32_t(port));
    // The mod transform wins over the wheel, and the wheel over the mode; 0xFFFFFFFF means no
    // transform. With neither, mode 1 gives type 1 and other modes type 0.
    const int type = transform != 0xFFFFFFFFu ? int(transform) : s.is_wheel ? 2 : base == 1 ? 1 : 0;
    // Must follow the call above, because types 1 and 2 need DualShock on even when the policy
    // said off.
    if (type == 1 || type == 2) pad_set_dualshock(port, 1);
    pad_set_type_and_sticks(port, type, 0x80, 0x80, 0x80, 0x80);
}

}  // namespace

void frontend_sample_pads() {
    ControllerSourceOps ops;
    controller_source_ops_fill(&ops);
    uint16_t forced = 0xFFFF;
    // Forced input replaces the whole sampling pass: the mouse is let go, port 0 gets the word and
    // no device is read this frame.
    if (selfcheck_input_mash(&forced)) {
        mouse_policy_release();
        pad_apply_forced_buttons(forced);
        return;
    }
    const int tick = start_consumer_sim();   // 0 unless the Start consumer tracer is on
    for (int port = 0; port < players; ++port) {
        PadReport r;
        if (!controller_source_sample_pad(ops, port, &r)) continue;
        sio_pad_apply_report(port, r);
        selfcheck_record_input(port, r.buttons, r.sticks[0], r.sticks[1], r.sticks[2], r.sticks[3], r.type);
        if (start_consumer_enabled()) start_consumer_log(port, tick, r.buttons);
        if (port == 0 && start_bisect_enabled()) {
            const PadSlot& s = pad_slots[0];
            bool raw = false;
            if (s.kind == 1) raw = start_held(keybinds_pad_buttons(keybinds_keyboard_state(), 1));
            else if (s.kind == 2) raw = sdl_gamepad_button(s.gamepad, 6);
            // Read back after the report was applied, so the log can compare Start at the device,
            // in the report and in the port.
            const int32_t word = pad_get_buttons(0);
            start_bisect_log("offline", tick, raw, start_held(r.buttons), start_held(r.buttons),
                             start_held(uint16_t(word)), 1, 0, 0);
        }
    }
}

void apply_hold_pads() {
    if (hold_count < 0) {
        hold_count = 0;
        if (const char* v = std::getenv("PSX_HOLD_PADS")) {
            const int n = std::sscanf(v, "%x,%x", &hold_words[0], &hold_words[1]);
            // sscanf returns -1 for an empty value; storing 0 instead keeps the variable from
            // being read again on every call. "FFF7" gives 1 and holds Start on port 0 only,
            // "FFF7,FFFF" gives 2.
            hold_count = n > 0 ? n : 0;
        }
        if (hold_count > 0) std::printf("tanvelisk: PSX_HOLD_PADS %d port(s)\n", hold_count);
    }
    if (hold_count <= 0) return;
    pad_set_buttons(0, uint16_t(hold_words[0]));
    if (hold_count >= 2) {
        // Port 1 may have been set disconnected by a slot of kind 0, so it is plugged in before
        // its word is set.
        pad_set_connected(1, 1);
        pad_set_buttons(1, uint16_t(hold_words[1]));
    }
}

int open_controller_for_slot() {
    mouse_policy_release();
    const bool netplay = netplay_active();
    for (int n = 0; n < 2; ++n) {
        PadSlot& s = pad_slots[n];
        const PadSlot& other = pad_slots[1 - n];
        if (s.gamepad) {
            char guid[40];
            sdl_gamepad_guid_text(s.gamepad, guid, sizeof guid);
            // A pad is also dropped when its GUID is not the one the slot names, which lets the
            // search below run again for the right one.
            const bool keep = sdl_gamepad_connected(s.gamepad) && s.kind == 2 && (!s.guid[0] || !std::strcmp(s.guid, guid));
            if (!keep) close_gamepad(s);
        }
        if (s.kind == 2 && !s.gamepad) {
            const int index = find_gamepad(s, other);
            if (index >= 0) {
                if (SdlGamepad g = sdl_gamepad_open(index)) {
                    s.gamepad = g;
                    // Remembering the instance makes this device the first choice at the next
                    // search. If opening fails, the slot stays empty and the next call tries
                    // again.
                    s.instance_id = s.preferred_instance = sdl_gamepad_instance(g);
                    const char* name = sdl_gamepad_name(g);
                    s.is_wheel = is_wheel_controller_name(name) ? 1 : 0;
                    std::printf("tanvelisk runtime: opened controller for slot %d (instance %d): %s\n", n + 1,
                                s.instance_id, name && *name ? name : "(unnamed)");
                    if (s.is_wheel)
                        std::printf("tanvelisk runtime: steering wheel detected for slot %d; using JogCon SIO input\n",
                                    n + 1);
                    s.rumble_small = s.rumble_large = s.rumble_sent = s.rumble_rejected = 0;
                }
            }
        }
        // During netplay the devices are still opened and closed, but the port's connection and
        // pad type are left alone.
        if (!netplay) set_port_pad(n, s);
    }
    return 1;
}

// Leaves kind and preferred_instance as they are, so a later open_controller_for_slot can pair the
// same devices again.
void close_player_gamepads() {
    for (PadSlot& s : pad_slots) {
        if (!s.gamepad) continue;
        if (s.rumble_small || s.rumble_large) sdl_gamepad_rumble(s.gamepad, 0, 0, 0);
        sdl_gamepad_close(s.gamepad);
        s.gamepad = nullptr;
        s.instance_id = -1;
    }
    for (PadSlot& s : pad_slots) s.rumble_small = s.rumble_large = s.rumble_sent = s.rumble_rejected = 0;
}

// Clamps to the two ports: 0 gives 1, 5 gives 2.
void host_input_set_players(int n) { players = n >= 2 ? 2 : 1; }

const uint8_t* keybinds_keyboard_state() {
    keybinds_keyboard_state(sdl_keyboard_state(), keyboard_frame);
    return keyboard_frame;
}

uint32_t keybinds_mod_state() { return sdl_mod_state(); }

// Buttons 0 and 6 held give 0x41. Here a set bit means held, the reverse of the PSX button words;
// without a gamepad the result is 0.
uint32_t player_gamepad_buttons(int player) {
    if (player < 0 || player > 1 || !pad_slots[player].gamepad) return 0;
    uint32_t m = 0;
    for (int b = 0; b < SDL_INPUT_BUTTON_COUNT; ++b)
        if (sdl_gamepad_button(pad_slots[player].gamepad, b)) m |= 1u << b;
    return m;
}

int player_gamepad_axis(int player, int axis) {
    if (player < 0 || player > 1) return 0;
    return sdl_gamepad_axis(pad_slots[player].gamepad, axis);
}

bool player_gamepad_open(int slot) { return slot >= 0 && slot <= 1 && pad_slots[slot].gamepad; }

int player_gamepad_rumble(int slot, uint16_t low, uint16_t high, uint32_t ms) {
    if (slot < 0 || slot > 1 || !pad_slots[slot].gamepad) return -1;
    PadSlot& s = pad_slots[slot];
    const int rc = sdl_gamepad_rumble(s.gamepad, low, high, ms);
    // Only the high byte is kept, so 0x8000 is stored as 0x80. The levels are recorded whatever
    // the call returned, and closing the gamepad uses them to decide whether to send a stop.
    s.rumble_small = uint8_t(high >> 8);
    s.rumble_large = uint8_t(low >> 8);
    s.rumble_sent = 1;
    return rc;
}

const char* player_gamepad_error() { return sdl_input_error(); }

void host_gamepads_update() { sdl_input_update(); }
// NOT YET BUILT (window events): nothing is pumped.
void host_events_pump() { seam_note("host_events_pump"); }

void host_input_reset() {
    pad_mapping_reset();
    keybinds_reset();
    mod_policy_power_on();
    controller_source_reset();
    local_mouse_policy_reset();
    players = 1;
    // Back to unread, so the next apply_hold_pads looks at the environment again.
    hold_count = -1;
    hold_words[0] = hold_words[1] = 0xFFFF;
}
