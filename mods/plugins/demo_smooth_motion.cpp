/*
 * Maps two option texts to numeric interpolation settings and passes them to the mod policy on
 * activation. The mapping works on plain strings, apart from the code that reads the options.
 */
#include "mods/plugins/demo_smooth_motion.h"

#include <cstring>

#include "mods/mod_plugin_registry.h"
#include "mods/mod_policy.h"
#include "mods/mod_plugins.h"

namespace {

bool is(const char* value, const char* text) { return value && std::strcmp(value, text) == 0; }

}  // namespace

DemoSmoothMotionChoice demo_smooth_motion_choice(const char* rate, const char* blend) {
    DemoSmoothMotionChoice c;
    // Text such as "120" needs no branch, because whatever matches neither test leaves the
    // struct's 120 in place.
    if (is(rate, "240")) c.rate = 240;
    else if (is(rate, "display")) c.rate = 0;
    if (is(blend, "adaptive")) c.blend = 1;
    return c;
}

void demo_smooth_motion_activate() {
    char rate[16], blend[16];
    const auto get = [](const char* option, char* buf, uint32_t size) -> const char* {
        // Null marks an option that could not be read, so is() matches nothing and the
        // uninitialised buffer is not looked at.
        return mod_current_option_get(option, buf, size) ? buf : nullptr;
    };
    const DemoSmoothMotionChoice c = demo_smooth_motion_choice(get("rate", rate, sizeof rate), get("blend", blend, sizeof blend));
    mod_set_interpolation_rate(c.rate);
    mod_set_interpolation_blend(c.blend);
}

namespace {

[[maybe_unused]] const bool registered =
    TanveliskV4::mod_plugin_register_activate("demo.smooth-motion", demo_smooth_motion_activate);

}  // namespace
