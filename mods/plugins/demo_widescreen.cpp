/*
 * Translates option texts into a choice struct, then applies that struct to the HUD handling, the
 * native-wide flag and the display aspect. The translation starts from the struct's defaults and
 * overwrites a field only for text it recognises, so missing or unknown options need no error
 * path.
 */
#include "mods/plugins/demo_widescreen.h"

#include <cstdio>
#include <cstring>

#include "mods/mod_plugin_registry.h"
#include "mods/mod_policy.h"
#include "mods/mod_plugins.h"
#include "runtime/gte/widescreen_setup.h"

namespace {

bool is(const char* value, const char* text) { return value && std::strcmp(value, text) == 0; }

// "16:9" or "21:9"; false for anything else.
bool named_aspect(const char* value, uint32_t* num, uint32_t* den) {
    // The outputs are written only on a match, so a caller that ignores the result keeps the
    // aspect it had set before.
    if (is(value, "16:9")) *num = 16, *den = 9;
    else if (is(value, "21:9")) *num = 21, *den = 9;
    else return false;
    return true;
}

// Only the exact words "true" and "false" count. Null or other text, such as "1", leaves *out at
// its default.
void flag(const char* value, bool* out) {
    if (is(value, "true")) *out = true;
    else if (is(value, "false")) *out = false;
}

}  // namespace

DemoWidescreenChoice demo_widescreen_choice(const char* aspect, const char* adaptive_limit, const char* native_wide,
                                            const char* hud_squash, const char* sprite_anchor) {
    DemoWidescreenChoice c;
    if (is(aspect, "adaptive")) {
        c.adaptive = true;
        c.num = 21, c.den = 9;   // the package's default limit
        // With aspect "adaptive", a limit of "16:9" gives 16:9, "none" gives 0:0, and a missing or
        // unknown limit keeps the 21:9 set just above.
        if (is(adaptive_limit, "none")) c.num = c.den = 0;
        else named_aspect(adaptive_limit, &c.num, &c.den);
    } else {
        // The adaptive limit is not looked at here, so it has no effect on a fixed aspect.
        named_aspect(aspect, &c.num, &c.den);
    }
    flag(native_wide, &c.native_wide);
    flag(hud_squash, &c.hud_squash);
    if (is(sprite_anchor, "in_place")) c.anchor_in_place = true;
    return c;
}

void demo_widescreen_activate() {
    char aspect[16], limit[16], native_wide[8], hud[8], anchor[16];
    const auto get = [](const char* option, char* buf, uint32_t size) -> const char* {
        // Null tells demo_widescreen_choice that the option is missing, and keeps an unfilled
        // buffer from being compared.
        return mod_current_option_get(option, buf, size) ? buf : nullptr;
    };
    const DemoWidescreenChoice c =
        demo_widescreen_choice(get("aspect", aspect, sizeof aspect), get("adaptive_limit", limit, sizeof limit),
                               get("native_wide", native_wide, sizeof native_wide), get("hud_squash", hud, sizeof hud),
                               get("sprite_anchor", anchor, sizeof anchor));
    ws_set_auto_ui_squash(c.hud_squash);
    ws_set_auto_ui_in_place(c.anchor_in_place);
    mod_set_native_wide(c.native_wide);
    // An adaptive aspect starts at 16:9 and then follows the window up to its limit.
    if (c.adaptive) {
        mod_set_display_aspect(16, 9, false);
        // The last argument marks the aspect as adaptive, and 0:0 is passed through here when
        // there is no limit.
        mod_set_display_aspect(c.num, c.den, true);
    } else {
        mod_set_display_aspect(c.num, c.den, false);
    }
}

namespace {

[[maybe_unused]] const bool registered =
    TanveliskV4::mod_plugin_register_activate("demo.widescreen", demo_widescreen_activate);

}  // namespace
