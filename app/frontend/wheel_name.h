// Steering wheels are told apart from gamepads only by the name the host reports for them.
#pragma once

// True when the lower-cased name holds a wheel keyword ("wheel", "g29", "thrustmaster", ...);
// a plain substring test. Null or empty: false.
bool is_wheel_controller_name(const char* name);
