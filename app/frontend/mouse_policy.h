// Two small input services: the radial deadzone that turns a stick's raw axes into PS1 stick
// bytes, and the local mouse policy, which lets a registered policy take the mouse as a
// camera-like control while a trigger is held and the game allows it.
#pragma once
#include <cstdint>

// Circular deadzone with a rescaled live zone starting at anti_deadzone; returns 1 when the
// stick is outside the deadzone, 0 when it was centred.
int radial_deadzone(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y);

struct MousePolicyEvent {
    uint32_t struct_size;   // 32
    uint32_t kind;          // 0 release, 1 hold began, 2 motion, 3 trigger pressed, 4 trigger released
    uint64_t time;          // nanoseconds
    double dx, dy;
};
struct MousePolicyStick {
    uint32_t struct_size;   // 16
    uint32_t active;        // 0 or 1
    uint32_t x, y;          // 0..255
};
struct MousePolicyReg {
    uint32_t struct_size;   // 32
    uint32_t trigger;       // 0 none, 1 right mouse button, 2 left Alt
    uint32_t (*allowed)(uint32_t buttons);
    void (*event)(const MousePolicyEvent* event);
    void (*stick)(uint64_t time, MousePolicyStick* stick);
};

// Inputs the policy's state machine takes.
enum : int { MOUSE_INPUT_LEFT = 1, MOUSE_INPUT_RIGHT = 3, MOUSE_INPUT_ESCAPE = 6, MOUSE_INPUT_LALT = 7 };

int mouse_policy_register(const MousePolicyReg* reg);   // 1 accepted, 0 rejected (one line)
void local_mouse_policy_reset();   // released, unregistered, everything cleared
int mouse_policy_active();         // 1 while a policy is registered
void mouse_policy_release();       // releases any hold and forgets the pad
bool mouse_policy_engaged();       // the policy holds the mouse
// Once per frame: the window (opaque, null when none) and whether the host is input-neutral.
void mouse_policy_frame(void* window, bool input_neutral);
void mouse_policy_update(bool input_neutral);   // mouse_policy_frame on the current window
// One input event: input 1..5 mouse buttons, 6 Escape, 7 left Alt; stamped in nanoseconds.
// Returns nonzero when the event is consumed and must not reach the game.
int mouse_policy_handle_input(int input, bool pressed, bool repeat, uint64_t stamp_ns, bool on_window);
// The policy's window was hidden, minimized or lost focus, or the mouse went away: any hold ends.
void mouse_policy_window_lost();
int mouse_policy_handle_motion(double dx, double dy, uint64_t stamp_ns, bool on_window);
// The sampled player-1 pad; may replace its right-stick bytes while a hold runs.
void mouse_policy_observe_pad(int present, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry);

// Tests: the clock the policy reads (nanoseconds) and whether the window has focus; null puts
// the host's back.
void mouse_policy_set_clock(uint64_t (*now_ns)());
void mouse_policy_set_focus_probe(bool (*focused)());
void mouse_policy_set_capture(bool (*capture)(bool on));   // true when the capture change worked
