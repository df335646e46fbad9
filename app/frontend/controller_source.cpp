/*
 * Builds the pad readings served through a table of callbacks, from the slots' gamepads, the
 * keyboard, developer gamepads, mods and a forced button word. A host read settles the mode first,
 * from the slot, the multitap and the controller policy, then evaluates buttons and sticks for it.
 * Button words are active low, so 0xFFFF is idle and sources merge with AND; a stick byte of 0x80
 * is centred. The readers share pad_slots, gamepad_deadzone and the cached developer flag. Players
 * count from 0 here, but from 1 in keybinds calls and policy queries.
 */
#include "app/frontend/controller_source.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/frontend/frontend_frame.h"
#include "app/frontend/host_input.h"
#include "app/frontend/host_menus.h"
#include "app/frontend/keybinds.h"
#include "app/frontend/mouse_policy.h"
#include "app/frontend/pad_mapping.h"
#include "runtime/devices/pad.h"
#include "runtime/savestate/netplay.h"
#include "runtime/savestate/session_frontend.h"

namespace {

int dev_state = -1;   // -1 unread, 0 off, 1 on

constexpr uint32_t FLAG_SLOT = 1, FLAG_KEYBOARD = 2, FLAG_DEV = 4;

// True while a multitap is active that does not carry analog pads; callers then start from mode 2
// whatever the slot says.
bool multitap_blocks_analog(int port) { return pad_multitap_active(port) && !pad_multitap_analog(); }

// Every connected gamepad, opened when needed (and then left open), with its GUID text.
template <typename F>
void each_gamepad(F f) {
    const int n = sdl_joystick_count();
    for (int i = 0; i < n; ++i) {
        if (!sdl_joystick_is_gamepad(i)) continue;
        SdlGamepad g = sdl_gamepad_from_instance(sdl_joystick_instance(i));
        if (!g) g = sdl_gamepad_open(i);
        if (!g) continue;
        // The text lives in this local buffer, so f has to copy it if it needs it after returning.
        char guid[40];
        sdl_joystick_guid_text(i, guid, sizeof guid);
        f(g, guid);
    }
}

// ANDing active-low words keeps a press from either pad: 0xFFFE & 0xFFF7 = 0xFFF6 has both buttons
// down. Without gamepads the word stays 0xFFFF. A pad with no mapping of its own uses
// default_mapping.
uint16_t gamepad_word_any(bool analog) {
    uint16_t w = 0xFFFF;
    each_gamepad([&](SdlGamepad g, const char* guid) {
        const PadMapping* m = device_mapping(guid);
        w &= pad_buttons_from_gamepad(m ? *m : default_mapping, g, analog, gamepad_deadzone, 0);
    });
    return w;
}

// Reads the slot's own source alone. Besides host_read_pad's preview for the policy, it also gives
// the final buttons once the mode is known, so analog must match the purpose of the call.
uint16_t preview_buttons(int player, const PadSlot& s, bool analog) {
    if (s.kind == 2) return pad_buttons_from_gamepad(pad_mapping_for_slot(s), s.gamepad, analog, s.deadzone,
                                                     player == 0 ? direct_shortcut_buttons : 0);
    if (s.kind == 1) return keybinds_pad_buttons(keybinds_keyboard_state(), player + 1);
    return 0xFFFF;
}

void neutral(PadReport* r) { *r = PadReport{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0}; }

// The four direction bits are all set when the pad is idle. For 0xFFEF the masked value is 0x00E0,
// so a direction is held.
bool dpad_pressed(uint16_t w) { return (w & 0x00F0) != 0x00F0; }

}  // namespace

bool dev_input_enabled() {
    if (dev_state < 0) {
        const char* v = std::getenv("PSX_DEV_INPUT");
        char t[16] = {};
        if (v) {
            while (*v && std::isspace(static_cast<unsigned char>(*v))) ++v;
            size_t n = 0;
            // Copies at most 15 characters in lower case, leaving room for the terminator; " Yes "
            // ends up as "yes" after both trims.
            for (; v[n] && n < sizeof t - 1; ++n) t[n] = char(std::tolower(static_cast<unsigned char>(v[n])));
            while (n > 0 && std::isspace(static_cast<unsigned char>(t[n - 1]))) t[--n] = '\0';
        }
        dev_state = v && (!std::strcmp(t, "1") || !std::strcmp(t, "on") || !std::strcmp(t, "yes") ||
                          !std::strcmp(t, "true"))
                        ? 1
                        : 0;
    }
    return dev_state == 1;
}

void controller_source_reset() { dev_state = -1; }

// Returns mode untouched when the player has no policy. Otherwise it describes the current input
// to the policy callback and takes its answer, 1 or 2, as the new mode.
int controller_policy_mode(int player, int player_number, int mode, uint32_t flags, int slot, uint16_t buttons,
                           const uint8_t sticks[4]) {
    const ControllerPolicy* pol = controller_policy(player);
    if (!pol) return mode;
    // A slot number outside 0 and 1 falls back to slot 0, which keeps the array access in range.
    const PadSlot& s = pad_slots[slot < 0 || slot > 1 ? 0 : slot];
    ControllerPolicyQuery q{};
    q.struct_size = 48;
    q.player = uint32_t(player_number);
    q.port = uint32_t(player);
    q.mode = q.host_mode = mode == 2 ? 2 : 1;
    const bool dev = flags & FLAG_DEV;
    if (s.kind == 2 && s.gamepad) {
        const double len = std::hypot(sdl_gamepad_axis(s.gamepad, 0), sdl_gamepad_axis(s.gamepad, 1));
        q.stick_active = len > pad_slot_threshold(s);
        q.dpad_active = dpad_pressed(pad_buttons_from_gamepad(pad_mapping_for_slot(s), s.gamepad, true, s.deadzone, 0));
    }
    if (dev) {
        each_gamepad([&](SdlGamepad g, const char*) {
            // Measures the stick's distance from centre, not each axis: at a deadzone of 3277, x =
            // 3000 and y = 3000 give about 4243 and count as active.
            if (std::hypot(sdl_gamepad_axis(g, 0), sdl_gamepad_axis(g, 1)) > gamepad_deadzone) q.stick_active = 1;
        });
        if (dpad_pressed(gamepad_word_any(true))) q.dpad_active = 1;
    }
    if (keybinds_any_dpad(keybinds_keyboard_state(), player + 1)) q.dpad_active = 1;
    q.buttons = buttons;
    q.lx = sticks[0];
    q.ly = sticks[1];
    q.rx = sticks[2];
    q.ry = sticks[3];
    const uint32_t answer = pol->callback(&q);
    // Another answer is reported on stderr and dropped, so the caller keeps the mode it asked
    // with.
    if (answer == 1 || answer == 2) return int(answer);
    std::fprintf(stderr, "tanvelisk: mod controller policy returned invalid mode %u (player %u)\n", answer,
                 uint32_t(player_number));
    return mode;
}

// Reads a player's host pad in two steps: a preview that lets the policy decide the mode, then the
// real evaluation in that mode. raw asks for analog evaluation and stick values even if the mode
// is digital.
int host_read_pad(int player, PadReport* reading, bool suppressed, bool raw) {
    if (!reading || player < 0 || player > 1) return 0;
    neutral(reading);
    const bool dev = dev_input_enabled() && player == 0;
    const PadSlot& s = pad_slots[player];
    // The reading is already neutral with present 0 at this point, so a caller that ignores the
    // return value still sees an idle, absent pad.
    if (s.kind == 0 && !dev) return 0;
    int mode = s.mode;
    if (multitap_blocks_analog(player)) mode = 2;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    // The sticks are needed before the mode is final, because the policy query carries them; a
    // policy alone is therefore reason enough to read them.
    if (mode == 1 || s.is_wheel || raw || controller_policy(player)) pad_slot_sticks(s, player + 1, sticks);
    const uint16_t preview = preview_buttons(player, s, true);
    const uint32_t flags = (s.kind ? FLAG_SLOT : 0) | FLAG_KEYBOARD | (dev ? FLAG_DEV : 0);
    mode = controller_policy_mode(player, player + 1, mode, flags, player, preview, sticks);
    const uint8_t type = s.is_wheel ? 2 : mode == 1 ? 1 : 0;
    // Suppression comes after the policy call so that the type still follows the current mode; the
    // pad stays present but idle.
    if (suppressed) {
        *reading = PadReport{0xFFFF, {0x80, 0x80, 0x80, 0x80}, type, 1};
        return 1;
    }
    const bool evaluation = raw || s.is_wheel || mode == 1;
    uint16_t buttons = preview_buttons(player, s, evaluation);
    // Lets the player's keyboard bindings work beside a gamepad. For a keyboard slot the same bits
    // are ANDed twice, which changes nothing.
    buttons &= keybinds_pad_buttons(keybinds_keyboard_state(), player + 1);
    if (dev) buttons &= gamepad_word_any(evaluation);
    if (raw || mode == 1) {
        keybinds_stick_axes(keybinds_keyboard_state(), player + 1, sticks);
        if (dev) any_gamepad_sticks(sticks);
    }
    // The policy may have turned an analog slot digital after its sticks were read, so they are
    // centred again here.
    if (mode != 1 && !raw && !s.is_wheel) sticks[0] = sticks[1] = sticks[2] = sticks[3] = 0x80;
    *reading = PadReport{buttons, {sticks[0], sticks[1], sticks[2], sticks[3]}, type, 1};
    return 1;
}

// Updates sticks in place. A stick inside the deadzone leaves its pair as it was, and when several
// pads are off centre the last one in the list wins.
void any_gamepad_sticks(uint8_t sticks[4]) {
    each_gamepad([&](SdlGamepad g, const char*) {
        uint8_t x = 0x80, y = 0x80;
        radial_deadzone(sdl_gamepad_axis(g, 0), sdl_gamepad_axis(g, 1), gamepad_deadzone, anti_deadzone, &x, &y);
        if (x != 0x80 || y != 0x80) sticks[0] = x, sticks[1] = y;
        x = y = 0x80;
        radial_deadzone(sdl_gamepad_axis(g, 2), sdl_gamepad_axis(g, 3), gamepad_deadzone, anti_deadzone, &x, &y);
        if (x != 0x80 || y != 0x80) sticks[2] = x, sticks[3] = y;
    });
}

uint32_t ctlsrc_input_suppressed(uint64_t, int, PadReport*) { return post_load_input_guard() ? 1 : 0; }

int ctlsrc_read_pad(uint64_t, int player, PadReport* reading, uint32_t suppressed) {
    return host_read_pad(player, reading, suppressed != 0, false);
}

int ctlsrc_mod_source(uint64_t, int player, ModControllerState* state, uint32_t* neutral_out) {
    // The sign is tested before the cast, since -1 would otherwise reach the mod as player
    // 4294967295.
    return player >= 0 && mod_controller_source_poll(uint32_t(player), state, neutral_out) ? 1 : 0;
}

// Prepares the port without reading a device: it sets the connected and DualShock states and
// returns an idle reading marked present. A policy's dualshock and initial_mode take precedence
// over the slot's mode.
void ctlsrc_neutral_pad(uint64_t, int player, PadReport* reading) {
    if (player < 0 || player > 1 || !reading) return;
    const PadSlot& s = pad_slots[player];
    const int mode = multitap_blocks_analog(player) ? 2 : s.mode;
    const ControllerPolicy* pol = controller_policy(player);
    pad_set_connected(player, (s.kind != 0 || (player == 0 && dev_input_enabled())) ? 1 : 0);
    pad_set_dualshock(player, pol ? pol->dualshock : (mode != 2 || s.is_wheel) ? 1 : 0);
    const int type_mode = pol ? pol->initial_mode : mode;
    *reading = PadReport{0xFFFF, {0x80, 0x80, 0x80, 0x80}, uint8_t(type_mode == 1 ? 1 : 0), 1};
}

// Completes a reading whose buttons the caller has already filled in: they go to the policy as
// they stand, and the sticks come from state.
void ctlsrc_read_pad_with_input(uint64_t, int player, const ModControllerState* state, uint32_t suppressed,
                                PadReport* r) {
    if (player < 0 || player > 1 || !state || !r) return;
    // Limits instead of truncating: 300 becomes 255, where a plain cast would give 44.
    auto clamp = [](uint32_t v) { return uint8_t(v > 255 ? 255 : v); };
    r->sticks[0] = clamp(state->lx);
    r->sticks[1] = clamp(state->ly);
    r->sticks[2] = clamp(state->rx);
    r->sticks[3] = clamp(state->ry);
    r->present = 1;
    const PadSlot& s = pad_slots[player];
    const bool blocked = multitap_blocks_analog(player);
    int mode = blocked ? 2 : s.mode;
    const int over = controller_mode_override(player);
    // An override of 1 or 2 replaces the slot's mode, but not while the multitap blocks analog.
    if ((over == 1 || over == 2) && (!blocked || pad_multitap_analog())) mode = over;
    const int effective = state->analog ? mode : 2;
    const uint32_t flags = (s.kind ? FLAG_SLOT : 0) | FLAG_KEYBOARD | (player == 0 && dev_input_enabled() ? FLAG_DEV : 0);
    const int answer = controller_policy_mode(player, player + 1, effective, flags, player, r->buttons, r->sticks);
    // This check outranks the policy: a state without analog, or a blocked port, reports type 0
    // with centred sticks even if the answer was 1.
    if (!state->analog || blocked) {
        r->type = 0;
        std::memset(r->sticks, 0x80, 4);
    } else {
        r->type = answer == 1 ? 1 : 0;
        if (answer != 1) std::memset(r->sticks, 0x80, 4);
    }
    // Comes after the policy has seen the real input; type and present are left alone, so the game
    // sees the same pad with nothing pressed.
    if (suppressed) {
        r->buttons = 0xFFFF;
        std::memset(r->sticks, 0x80, 4);
    }
    const ControllerPolicy* pol = controller_policy(player);
    pad_set_connected(player, 1);
    pad_set_dualshock(player, pol ? pol->dualshock : effective != 2 ? 1 : 0);
}

void ctlsrc_notify_sampled(uint64_t) { mouse_policy_release(); }

void ctlsrc_pad_report(uint64_t, int present, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
    mouse_policy_observe_pad(present, type, buttons, rx, ry);
}

// Clears the outputs first, so an early return reports no gamepad. In caps, 1 means an open
// gamepad, 2 that axis 4 exists and 4 that axis 5 exists; each output pointer may be null.
void ctlsrc_gamepad_info(uint64_t, int player, uint32_t* caps, uint32_t* left, uint32_t* right) {
    if (caps) *caps = 0;
    if (left) *left = 0;
    if (right) *right = 0;
    if (player < 0 || player > 1) return;
    const PadSlot& s = pad_slots[player];
    if (s.kind != 2 || !s.gamepad) return;
    // Maps 0..32767 to 0..255 rounded to nearest: 16384 gives (8355840 + 32767) / 65534 = 128. The
    // largest product still fits a 32-bit int.
    auto scale = [](int v) -> uint32_t { return v <= 0 ? 0 : v >= 32767 ? 255 : uint32_t((v * 510 + 32767) / 65534); };
    uint32_t c = 1;
    if (sdl_gamepad_has_axis(s.gamepad, 4)) {
        c |= 2;
        if (left) *left = scale(sdl_gamepad_axis(s.gamepad, 4));
    }
    if (sdl_gamepad_has_axis(s.gamepad, 5)) {
        c |= 4;
        if (right) *right = scale(sdl_gamepad_axis(s.gamepad, 5));
    }
    if (caps) *caps = c;
}

int ctlsrc_pad_transform(uint64_t, int player, const ModPadInput* in, const ModPadFrame* frame, ModPadFrame* out) {
    return player >= 0 && mod_pad_transform_apply(uint32_t(player), in, frame, out) ? 1 : 0;
}

int ctlsrc_read_pad_raw(uint64_t, int player, uint16_t* buttons, uint32_t* sticks) {
    if (player < 0 || player > 1) return 0;
    PadReport r{};
    if (!host_read_pad(player, &r, false, true)) return 0;
    if (buttons) *buttons = r.buttons;
    // The first stick byte goes lowest, so four centred bytes pack to 0x80808080.
    if (sticks) *sticks = uint32_t(r.sticks[0]) | uint32_t(r.sticks[1]) << 8 | uint32_t(r.sticks[2]) << 16 |
                          uint32_t(r.sticks[3]) << 24;
    return 1;
}

void controller_source_ops_fill(ControllerSourceOps* ops) {
    ops->context = 0;
    ops->forced_buttons = 0xFFFF;
    ops->input_suppressed = ctlsrc_input_suppressed;
    ops->read_pad = ctlsrc_read_pad;
    ops->mod_source = ctlsrc_mod_source;
    ops->neutral_pad = ctlsrc_neutral_pad;
    ops->read_pad_with_input = ctlsrc_read_pad_with_input;
    ops->notify_sampled = ctlsrc_notify_sampled;
    ops->pad_report = ctlsrc_pad_report;
    ops->gamepad_info = ctlsrc_gamepad_info;
    ops->pad_transform = ctlsrc_pad_transform;
    ops->read_pad_raw = ctlsrc_read_pad_raw;
}

// Writes the forced word straight to port 0 instead of returning a reading, and derives the left
// stick from its direction bits. The policy is asked with centred sticks, since no device is read.
void pad_apply_forced_buttons(uint16_t w) {
    pad_set_buttons(0, w);
    const PadSlot& s = pad_slots[0];
    // With no slot but developer input on, the port counts as analog; otherwise the slot's own
    // mode applies.
    int mode = (s.kind != 0 || !dev_input_enabled()) ? s.mode : 1;
    if (const ControllerPolicy* pol = controller_policy(0)) {
        const ControllerPolicyQuery q{48, 1, 0, uint32_t(mode), uint32_t(mode), 0, dpad_pressed(w) ? 1u : 0u, w,
                                      0x80, 0x80, 0x80, 0x80};
        const uint32_t a = pol->callback(&q);
        if (a == 1 || a == 2) mode = int(a);
        else std::fprintf(stderr, "tanvelisk: mod controller policy returned invalid mode %u (player %u)\n", a, 1u);
    }
    uint8_t x = 0x80, y = 0x80;
    if (mode == 1) {
        // A clear bit is a press: 0xFFDF gives x = 255 and 0xFF7F gives x = 0. With both clear,
        // 0x0020 wins; y works likewise, with 0x0040 winning.
        x = !(w & 0x0020) ? 255 : !(w & 0x0080) ? 0 : 0x80;
        y = !(w & 0x0040) ? 255 : !(w & 0x0010) ? 0 : 0x80;
    }
    const uint8_t type = s.is_wheel ? 2 : mode == 1 ? 1 : 0;
    pad_set_sticks(0, x, y, 0x80, 0x80);
    pad_set_type(0, type);
    selfcheck_record_input(0, w, x, y, 0x80, 0x80, type);
}

// Follows the same preview, policy and evaluation order as host_read_pad, but takes buttons from
// the slot's own source alone: the keyboard is not merged into a gamepad slot, and FLAG_DEV is not
// passed.
int admit_read_pad(int player, PadReport* reading) {
    if (!reading || player < 0 || player > 1) return 0;
    neutral(reading);
    const PadSlot& s = pad_slots[player];
    if (s.kind == 0) return 0;
    int mode = multitap_blocks_analog(player) ? 2 : s.mode;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    if (mode == 1 || s.is_wheel || controller_policy(player)) pad_slot_sticks(s, player + 1, sticks);
    const uint16_t preview = preview_buttons(player, s, true);
    mode = controller_policy_mode(player, player + 1, mode, FLAG_SLOT | FLAG_KEYBOARD, player, preview, sticks);
    const bool analog = mode == 1 || s.is_wheel;
    const uint16_t buttons = preview_buttons(player, s, analog);
    if (!analog) sticks[0] = sticks[1] = sticks[2] = sticks[3] = 0x80;
    const uint8_t type = s.is_wheel ? 2 : mode == 1 ? 1 : 0;
    *reading = PadReport{buttons, {sticks[0], sticks[1], sticks[2], sticks[3]}, type, 1};
    return 1;
}

// Logs the host's own view of bit 0x0008 beside the one in the captured word. Both sides of the
// pair are true when pressed, although the words are active low.
void admit_start_bisect_sample(const uint16_t* pad_word, int player) {
    if (!start_bisect_enabled() || !pad_word || player < 0 || player > 1) return;
    const PadSlot& s = pad_slots[player];
    bool host = false;
    if (s.kind == 1) host = !(keybinds_pad_buttons(keybinds_keyboard_state(), player + 1) & 0x0008);
    else if (s.kind == 2) host = sdl_gamepad_button(s.gamepad, 6);
    start_bisect_log("cap", 0, host, !(*pad_word & 0x0008), -1, -1, 0, rb_tip_hold() ? 1 : 0,
                     netplay_resimulating() ? 1 : 0);
}

// Combines the mapped pad word with fixed keys and direct gamepad buttons, so the menu can still
// be worked when the pad's mapping has been changed.
PauseMenuInput pause_menu_nav_input() {
    const uint8_t* keys = keybinds_keyboard_state();
    const PadSlot& s = pad_slots[0];
    uint16_t w = 0xFFFF;
    if (s.kind == 2) w = pad_buttons_from_gamepad(pad_mapping_for_slot(s), s.gamepad, true, s.deadzone,
                                                  direct_shortcut_buttons);
    else if (s.kind == 1) w = keybinds_pad_buttons(keys, 1);
    const SdlGamepad g = s.kind == 2 ? s.gamepad : nullptr;
    const int x = sdl_gamepad_axis(g, 0);
    PauseMenuInput in{};
    // The stick must pass 16000, nearly half its range, before it moves the selection, whatever
    // deadzone the slot has.
    in.left = !(w & 0x0080) || keys[80] || sdl_gamepad_button(g, 13) || x < -16000;
    in.right = !(w & 0x0020) || keys[79] || sdl_gamepad_button(g, 14) || x > 16000;
    in.confirm = !(w & 0x4000) || keys[40] || keys[44] || sdl_gamepad_button(g, 0);
    in.back = !(w & 0x0001) || !(w & 0x0004) || !(w & 0x2000) || keys[41] || keys[42] || sdl_gamepad_button(g, 1) ||
              sdl_gamepad_button(g, 4) || sdl_gamepad_button(g, 8);
    return in;
}

int pad_stick_query(int player, uint8_t sticks[4]) {
    sticks[0] = sticks[1] = sticks[2] = sticks[3] = 0x80;
    // During netplay or its re-simulation the local sticks are withheld, and the caller gets
    // centred bytes with 0.
    if (netplay_active() || netplay_resimulating() || player < 0 || player > 1) return 0;
    const PadSlot& s = pad_slots[player];
    if (s.kind == 1 || (s.kind == 2 && s.gamepad)) {
        pad_slot_sticks(s, player + 1, sticks);
        return 1;
    }
    // Reached for player 0 when the slot is empty or its gamepad is not open. Gamepads are applied
    // after the keyboard, so an off-centre stick replaces the keyboard's values.
    if (player == 0 && dev_input_enabled()) {
        keybinds_stick_axes(keybinds_keyboard_state(), 1, sticks);
        any_gamepad_sticks(sticks);
        return 1;
    }
    return 0;
}
