/*
 * Releases a held button for part of each period by editing the pad word in a transform callback.
 * Activation fills turbo_mask and turbo_period from the options before it registers the callback,
 * which reads both together with the global frame counter. The pad arithmetic depends on its
 * arguments alone.
 */
#include "mods/plugins/demo_turbo.h"

#include <cstdio>
#include <cstring>

#include "mods/mod_controller.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_plugins.h"
#include "mods/plugins/demo_options.h"

namespace {

constexpr const char* kPluginId = "demo.turbo";

struct TurboButton {
    const char* name;
    uint32_t mask;   // bit of the pad word
};
constexpr TurboButton kButtons[] = {{"l1", 0x0400},     {"r1", 0x0800},    {"triangle", 0x1000},
                                    {"circle", 0x2000}, {"cross", 0x4000}, {"square", 0x8000}};

uint32_t turbo_mask = 0;
uint32_t turbo_period = 4;

int turbo_transform(const ModPadInput* input, ModPadFrame* frame) {
    frame->buttons = demo_turbo_buttons(input->buttons, turbo_mask, turbo_period, mod_frame_count);
    return 1;
}

}  // namespace

uint32_t demo_turbo_buttons(uint32_t buttons, uint32_t button_mask, uint32_t period, uint64_t frame) {
    // Period 0 would divide by zero in the modulo, and period 1 would count every frame as
    // released.
    if (period < 2) period = 2;
    const bool held = (buttons & button_mask) == 0;
    // The division rounds down, so an odd period is released longer: with 5, frames 0 and 1 stay
    // pressed and frames 2 to 4 are released.
    const bool off_half = frame % period >= period / 2;
    // Setting the bit means released, since the word is active low. A button that is not held
    // passes through unchanged.
    return held && off_half ? buttons | button_mask : buttons;
}

uint32_t demo_turbo_button_mask(const char* name) {
    for (const TurboButton& b : kButtons)
        if (name && std::strcmp(name, b.name) == 0) return b.mask;
    return 0;
}

void demo_turbo_activate() {
    char name[16] = "";
    mod_current_option_get("button", name, sizeof name);
    turbo_mask = demo_turbo_button_mask(name);
    // Text that names no button falls back to cross. The name is replaced as well because the log
    // line prints it.
    if (turbo_mask == 0) {
        std::strcpy(name, "cross");
        turbo_mask = demo_turbo_button_mask(name);
    }
    turbo_period = demo_option_u32("period", 4);
    // Every pad type may pass; the player starts with a digital pad, as the game expects.
    const ModPadTransform registration{sizeof(ModPadTransform), 0xF, 0, turbo_transform};
    if (!mod_pad_transform_set(0, &registration)) return;
    // turbo_period keeps the raw option value, so the message repeats the floor of 2 that
    // demo_turbo_buttons applies.
    std::printf("tanvelisk: %s: turbo on %s every %u frames\n", kPluginId, name,
                turbo_period < 2 ? 2 : turbo_period);
}

namespace {

[[maybe_unused]] const bool registered = TanveliskV4::mod_plugin_register_activate(kPluginId, demo_turbo_activate);

}  // namespace
