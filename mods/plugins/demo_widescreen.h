// The demo title's widescreen plug-in ("demo.widescreen"): turns its package's options into the
// mod policy's display aspect, native-wide flag and HUD handling when the plan's plug-ins are
// activated. Registered before main, as the title's own trusted code.
#pragma once
#include <cstdint>

// What the package's options ask for, read from their texts; a value the plug-in does not know
// keeps that option's default.
struct DemoWidescreenChoice {
    uint32_t num = 16, den = 9;           // fixed aspect, or the widest adaptive one (0:0 no limit)
    bool adaptive = false;
    bool native_wide = false;
    bool hud_squash = true;                // the HUD's packets are squashed back to their 4:3 shape
    bool anchor_in_place = false;          // HUD sprites keep their place instead of moving to the edges
};
DemoWidescreenChoice demo_widescreen_choice(const char* aspect, const char* adaptive_limit, const char* native_wide,
                                            const char* hud_squash, const char* sprite_anchor);   // null: default

void demo_widescreen_activate();   // "demo.widescreen"
