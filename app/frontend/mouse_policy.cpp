/*
 * Lets one registered policy turn mouse movement into right-stick bytes while a held left button
 * keeps the mouse captured. Window input enters through mouse_policy_handle_input and
 * mouse_policy_handle_motion, which check time stamps and pass events to the policy;
 * mouse_policy_observe_pad then asks the policy for a stick and overwrites the pad's bytes. They
 * share one static state, and release is the common way out of a capture. The frame and pad calls
 * must keep coming, since a gap above 250 ms between observations ends the capture.
 */
#include "app/frontend/mouse_policy.h"

#include <cmath>
#include <cstdio>

#include "app/frontend/host_window.h"
#include "app/frontend/keybinds.h"
#include "platform/clock.h"
#include "platform/sdl_input.h"

int radial_deadzone(int x, int y, int deadzone, int anti, uint8_t* out_x, uint8_t* out_y) {
    anti = anti < 0 ? 0 : anti > 32767 ? 32767 : anti;
    const double len = std::sqrt(double(x) * x + double(y) * y);
    const int dz = deadzone > 0 ? deadzone : 0;
    // A deadzone of 32767 would make the divisor below zero, and a length of 0 would be divided by
    // in scale.
    if (deadzone >= 32767 || len <= dz || len == 0.0) {
        *out_x = *out_y = 0x80;
        return 0;
    }
    // Rescales the length, not each axis, so the direction holds. With x 20000, y 0, deadzone 8000
    // and anti 0, t is 12000 / 24767, about 0.485, the new x is 15876, and 15876 >> 8 plus 128
    // gives 190.
    double t = ((len < 32767.0 ? len : 32767.0) - dz) / (32767.0 - dz);
    t = t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
    const double scale = ((32767.0 - anti) * t + anti) / len;
    auto to_byte = [](double v) {
        long r = std::lround(v);
        r = r < -32767 ? -32768 : r > 32767 ? 32767 : r;
        return uint8_t((r >> 8) + 128);
    };
    *out_x = to_byte(x * scale);
    *out_y = to_byte(y * scale);
    return 1;
}

namespace {

constexpr uint64_t kWindowNs = 250000000;

struct MousePolicy {
    MousePolicyReg reg;
    bool registered;
    // Last observation.
    uint16_t buttons;
    bool input_neutral, focused, pad_present, pad_analog, right_stick_moved, start_pressed, trigger_bound;
    uint64_t observed_at;
    bool observed;
    // Stamp of the newest accepted input; older stamps are refused as out of order.
    uint64_t accepted_at;
    bool has_accepted;
    // Stamps before this are refused, so input from before the last release cannot start or feed a
    // capture.
    uint64_t valid_from;
    // trigger_latched bars a drag until the trigger has been let go; drag_pending means kind 3 was
    // sent and neither kind 4 nor kind 0 has ended it yet; hold_by_click makes the matching left
    // release count as consumed, even when the capture failed or ended early.
    bool captured, left_down, trigger_down, trigger_latched, hold_by_click, drag_pending, bound_reported,
        capture_fail_reported;
    void* window;
};
MousePolicy mp = [] {
    MousePolicy p{};
    p.buttons = 0xFFFF;
    return p;
}();

uint64_t (*clock_now)() = nullptr;
bool (*focus_probe)() = nullptr;

uint64_t now_ns() { return clock_now ? clock_now() : monotonic_ns(); }
bool window_focused() {
    if (focus_probe) return focus_probe();
    return host_window_exists() && host_window_has_focus();
}

// Kinds sent: 0 released, 1 captured, 2 motion, 3 trigger down, 4 trigger up. The event lives on
// this stack frame, so the callback must copy what it keeps.
void send(uint32_t kind, uint64_t time, double dx = 0, double dy = 0) {
    if (!mp.registered) return;
    const MousePolicyEvent e{32, kind, time, dx, dy};
    mp.reg.event(&e);
}

bool (*capture_hook)(bool) = nullptr;
bool set_capture(bool on) { return capture_hook ? capture_hook(on) : sdl_set_relative_mouse(on) == 0; }

void mark_held_over(int input) {
    int32_t code = 0;
    if (input >= 1 && input <= 5) code = 512 + input;
    else if (input == MOUSE_INPUT_ESCAPE) code = 41;
    else if (input == MOUSE_INPUT_LALT) code = 226;
    keybinds_mark_held_over(1, code);
}

// Can run with nothing captured and still sends kind 0. left_down is left as it is, so capturing
// again takes a new left press, and a trigger still down is latched and cannot start a drag.
void release() {
    if (mp.captured) set_capture(false);
    mp.valid_from = mp.observed_at;
    mp.has_accepted = mp.captured = mp.drag_pending = false;
    mp.trigger_latched = mp.trigger_down;
    send(0, 0);
}

bool stale(uint64_t a, uint64_t now) {
    // Stamps from the future fail too, since now - a then wraps to a huge value. A stamp equal to
    // accepted_at passes, so two events may share one.
    return now - a > kWindowNs || now < a || a < mp.valid_from || (mp.has_accepted && a < mp.accepted_at);
}

bool eligible() {
    return mp.registered && mp.input_neutral && mp.focused && mp.pad_present && mp.pad_analog &&
           !mp.right_stick_moved && !mp.start_pressed && mp.reg.allowed(mp.buttons) != 0;
}

int32_t trigger_code() { return mp.reg.trigger == 1 ? 515 : mp.reg.trigger == 2 ? 226 : 0; }

bool trigger_bound_p1() {
    const int32_t code = trigger_code();
    if (!code) return false;
    for (int r = 0; r < KEYBINDS_INPUTS; ++r)
        if (keybinds_get(1, r) == code || keybinds_get_secondary(1, r) == code) return true;
    return false;
}

void observe(uint64_t now) {
    mp.focused = window_focused();
    mp.trigger_bound = trigger_bound_p1();
    if (mp.observed && (now < mp.observed_at || now - mp.observed_at > kWindowNs)) {
        // Set before release, which copies observed_at into valid_from.
        mp.observed_at = now;
        release();
    } else {
        mp.observed_at = now;
        if (!eligible()) release();
    }
    mp.observed = true;
    if (mp.trigger_bound) {
        mp.bound_reported = true;   // "Mouse hold disabled: control is bound to P1" (notify does nothing)
        // Binding the trigger during a capture ends the drag but not the capture; moving
        // accepted_at up to now refuses input stamped earlier.
        if (mp.captured && !mp.trigger_latched) {
            mp.trigger_latched = true;
            if (mp.drag_pending) {
                mp.drag_pending = false;
                send(4, 0);
                if (mp.accepted_at < now) mp.accepted_at = now;
            }
        }
    } else {
        mp.bound_reported = false;
    }
}

// The trigger's own release, from an event or from the frame's look at its current state.
void trigger_release(uint64_t a, uint64_t now) {
    mp.trigger_down = false;
    mp.trigger_latched = false;
    if (mp.captured && mp.drag_pending) {
        mp.drag_pending = false;
        send(4, 0);
        // A stamp older than the window is replaced by the last observation, and accepted_at is
        // moved forward only.
        uint64_t t = stale(a, now) && now - a > kWindowNs ? mp.observed_at : a;
        if (t > mp.accepted_at) mp.accepted_at = t;
    }
}

void left_release(uint64_t a, uint64_t now, int* consumed) {
    mp.left_down = false;
    *consumed = mp.hold_by_click ? 1 : 0;
    const bool was_captured = mp.captured;
    // Worked out before release, which moves valid_from and clears has_accepted, both read by
    // stale.
    const bool fresh = !stale(a, now) && eligible() && now >= mp.observed_at && now - mp.observed_at <= kWindowNs;
    if (mp.captured || mp.hold_by_click) release();
    mp.hold_by_click = false;
    // Lets a quick second click count: its stamp may be later than this release yet earlier than
    // the observed_at that release put in valid_from.
    if (was_captured && fresh) mp.valid_from = a;
}

int state_machine(int input, bool pressed, bool repeat, uint64_t a, uint64_t now) {
    int consumed = 0;
    if (input == MOUSE_INPUT_LEFT) {
        if (pressed) {
            if (repeat || mp.left_down || mp.captured || !mp.registered) return 0;
            // Recorded even if the press is then refused, so the button must go up before another
            // try.
            mp.left_down = true;
            if (!(mp.input_neutral && mp.focused && mp.pad_present && mp.pad_analog)) return 0;
            if (mp.right_stick_moved || mp.start_pressed || !mp.reg.allowed(mp.buttons)) return 0;
            if (stale(a, now)) {
                release();
                return 0;
            }
            mp.accepted_at = a;
            mp.has_accepted = true;
            // Keeps player 1's own Mouse1 binding from firing during the hold.
            mark_held_over(MOUSE_INPUT_LEFT);
            mp.hold_by_click = true;
            if (set_capture(true)) {
                mp.captured = true;
                mp.trigger_latched = mp.trigger_down;
                send(1, a);
            } else {
                // release turns capture off only if captured is set, which it is not here.
                set_capture(false);
                release();
                mp.capture_fail_reported = true;   // "Mouse capture failed; native controls remain active"
            }
            return 1;
        }
        left_release(a, now, &consumed);
        return consumed;
    }
    const int trigger_input = mp.reg.trigger == 1 ? MOUSE_INPUT_RIGHT : mp.reg.trigger == 2 ? MOUSE_INPUT_LALT : 0;
    if (mp.registered && trigger_input && input == trigger_input) {
        if (pressed) {
            if (repeat || mp.trigger_down) return 0;
            mp.trigger_down = true;
            if (mp.captured && !mp.trigger_bound && !mp.trigger_latched) {
                if (stale(a, now)) {
                    release();
                    return 0;
                }
                mp.accepted_at = a;
                mp.has_accepted = true;
                mp.drag_pending = true;
                send(3, a);
            }
            return 0;
        }
        trigger_release(a, now);
        return 0;
    }
    if (input == MOUSE_INPUT_ESCAPE && pressed && mp.captured) {
        mark_held_over(MOUSE_INPUT_ESCAPE);
        release();
        return 1;
    }
    return 0;
}

}  // namespace

int mouse_policy_register(const MousePolicyReg* reg) {
    if (!reg || mp.registered || reg->struct_size != 32 || reg->trigger > 2 || !reg->allowed || !reg->event ||
        !reg->stick) {
        std::fprintf(stderr,
                     "tanvelisk: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is "
                     "already registered)\n",
                     reg ? reg->struct_size : 0u, 32u);
        return 0;
    }
    mp.reg = *reg;
    if (mp.captured) set_capture(false);
    // Set before release, since send drops events while nothing is registered; the new policy thus
    // starts with a kind 0.
    mp.registered = true;
    mp.captured = false;
    release();
    return 1;
}

void local_mouse_policy_reset() {
    if (mp.captured) set_capture(false);
    // Sends no event to the policy being dropped. The clock, focus and capture hooks lie outside
    // mp and survive.
    mp = MousePolicy{};
    mp.buttons = 0xFFFF;
}

int mouse_policy_active() { return mp.registered ? 1 : 0; }

void mouse_policy_release() {
    release();
    // Blocks a new capture until mouse_policy_observe_pad reports a pad again.
    mp.pad_present = false;
}

bool mouse_policy_engaged() { return mp.captured; }

void mouse_policy_frame(void* window, bool input_neutral) {
    if (!mp.registered) return;
    if (window != mp.window) release();
    mp.window = window;
    mp.input_neutral = input_neutral;
    const uint64_t now = now_ns();
    observe(now);
    const uint32_t buttons = sdl_mouse_buttons();
    int consumed = 0;
    // Looks at the current button and key state, so a release whose event did not arrive still
    // ends the hold.
    if (mp.left_down && !(buttons & 1u)) left_release(now, now, &consumed);
    if (mp.reg.trigger == 2) {
        if (!sdl_keyboard_state()[226]) trigger_release(now, now);
    } else if (mp.reg.trigger == 1) {
        if (!(buttons & 4u)) trigger_release(now, now);
    }
}

void mouse_policy_update(bool input_neutral) { mouse_policy_frame(mp.window, input_neutral); }

int mouse_policy_handle_input(int input, bool pressed, bool repeat, uint64_t stamp_ns, bool on_window) {
    if (input < 1 || input > 7) return 0;
    int32_t code = input <= 5 ? 512 + input : input == MOUSE_INPUT_ESCAPE ? 41 : 226;
    int consumed = 0;
    if (keybinds_key_held_over(1, code)) {
        consumed = 1;
        if (!pressed) keybinds_clear_held_over(1, code);
    }
    if (!mp.registered) return consumed;
    // Presses count on the policy's window only; a mouse button's release counts anywhere.
    if (!on_window && (pressed || input > 5)) return consumed;
    // Runs before the two results are joined, because input consumed as held over must still reach
    // the state machine.
    const int sm = state_machine(input, pressed, repeat, stamp_ns, now_ns());
    return consumed || sm;
}

void mouse_policy_window_lost() {
    if (mp.registered) release();
}

int mouse_policy_handle_motion(double dx, double dy, uint64_t stamp_ns, bool on_window) {
    if (!mp.registered || !on_window || !mp.captured) return 0;
    if (!eligible()) {
        release();
        return 0;
    }
    // Such a delta is dropped without ending the capture or moving accepted_at.
    if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e9 || std::fabs(dy) > 1e9) return 0;
    if (stale(stamp_ns, now_ns())) {
        release();
        return 0;
    }
    mp.accepted_at = stamp_ns;
    if (dx != 0.0 || dy != 0.0) send(2, stamp_ns, dx, dy);
    return 0;
}

void mouse_policy_observe_pad(int present, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
    if (!mp.registered) return;
    mp.pad_present = present != 0;
    mp.pad_analog = type != 0;
    // Expects the pad's own bytes: a stick value written below and passed in again would count as
    // movement and end the capture.
    mp.right_stick_moved = (rx && *rx != 0x80) || (ry && *ry != 0x80);
    mp.start_pressed = !(buttons & 0x0008);
    mp.buttons = buttons;
    const uint64_t now = now_ns();
    observe(now);
    if (!mp.captured) return;
    if (!eligible()) {
        release();
        return;
    }
    MousePolicyStick s{16, 0, 0x80, 0x80};
    mp.reg.stick(now, &s);
    // An answer outside these limits ends the capture; active 0 leaves the pad's bytes alone.
    if (s.struct_size != 16 || s.active >= 2 || s.x >= 256 || s.y >= 256) {
        release();
        return;
    }
    if (s.active == 1 && rx && ry) {
        *rx = uint8_t(s.x);
        *ry = uint8_t(s.y);
    }
}

// Null brings back monotonic_ns.
void mouse_policy_set_clock(uint64_t (*now)()) { clock_now = now; }
void mouse_policy_set_focus_probe(bool (*focused)()) { focus_probe = focused; }
void mouse_policy_set_capture(bool (*capture)(bool on)) { capture_hook = capture; }
