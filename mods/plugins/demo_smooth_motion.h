// The demo title's smooth-motion plug-in ("demo.smooth-motion"): turns its package's options into
// the mod policy's frame interpolation (present rate and blend) when the plan's plug-ins are
// activated. Registered before main, as the title's own trusted code.
#pragma once
#include <cstdint>

// What the package's options ask for, read from their texts; a value the plug-in does not know
// keeps that option's default.
struct DemoSmoothMotionChoice {
    uint32_t rate = 120;   // presents per second; 0 follows the display's refresh
    uint32_t blend = 0;    // the presentation's blend: 0 linear crossfade, 1 motion-adaptive
};
DemoSmoothMotionChoice demo_smooth_motion_choice(const char* rate, const char* blend);   // null: default

void demo_smooth_motion_activate();   // "demo.smooth-motion"
