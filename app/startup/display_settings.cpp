/*
 * Runs the display settings menus and stores each choice as text in g_port_ini.
 * display_settings_dialog loops over the main menu and hands each button to one box function,
 * which asks, maps the button index to values and stores them. Screen mode and image fit take
 * effect at once, while the other boxes announce the next launch. Button order and table order
 * must match throughout, because the index is the only link between them.
 */
#include <string>

#include "app/frontend/host_window.h"
#include "app/frontend/message_boxes.h"
#include "app/startup/port_ini.h"
#include "app/frontend/settings_dialogs.h"
#include "platform/env.h"
#include "platform/sdl_window.h"

namespace {
// Adds or replaces the value in memory only; each box does its own saving or notifying afterwards.
void set_key(const char* key, const std::string& value) { g_port_ini.values[key] = value; }

void resolution_box() {
    // Rows follow the button order. Button 2 stores 1440p, 3440, 1440 and 21:9; the two 1440p rows
    // differ only in width and aspect, so all four keys have to be written together.
    static const struct { const char* res; const char* w; const char* h; const char* aspect; } rows[] = {
        {"1080p", "1920", "1080", "16:9"}, {"1440p", "2560", "1440", "16:9"},
        {"1440p", "3440", "1440", "21:9"}, {"4k", "3840", "2160", "16:9"}};
    const int b = show_button_box("Resolution preset",
                                  "Choose render resolution and presentation ratio. Applies next launch.",
                                  {"1080p 16:9", "1440p 16:9", "1440p 21:9", "4K 16:9", "Cancel"});
    // A negative answer and Cancel, which is index 4, both leave the settings untouched.
    if (b < 0 || b > 3) return;
    set_key("resolution", rows[b].res);
    set_key("width", rows[b].w);
    set_key("height", rows[b].h);
    set_key("aspect", rows[b].aspect);
    export_port_settings_env();
    notify_settings_saved(true);
}

void screen_mode_box() {
    const int m = show_button_box("Screen mode", "Choose screen mode",
                                  {"Windowed", "Borderless fullscreen", "Exclusive fullscreen", "Cancel"});
    if (m < 0 || m > 2) return;
    // The mode is applied before anything is stored, so a mode the window refuses never reaches
    // screen_mode or the saved settings. The index doubles as the stored value: 0 windowed, 1
    // borderless, 2 exclusive.
    if (apply_screen_mode(host_window, uint32_t(m)) != 0) {
        show_info_box(sdl_error_text());
        return;
    }
    screen_mode = uint32_t(m);
    set_key("fullscreen", std::to_string(m));
    port_ini_save_or_warn();
}

void image_fit_box() {
    const int b = show_button_box("Image fit",
                                  "Fill Screen covers the full window and can stretch the picture.\n"
                                  "Aspect fit preserves the selected presentation ratio.\n"
                                  "These choices apply immediately.",
                                  {"Fill Screen", "Original proportions", "Fit 16:9", "Fit 21:9", "Cancel"});
    if (b < 0 || b > 3) return;
    static const char* const aspects[] = {nullptr, "native", "16:9", "21:9"};
    // Button 0 turns fill on and leaves the stored aspect alone, so the earlier ratio is still
    // there when fill is turned off. Buttons 1 to 3 turn fill off and pick a ratio: button 2
    // stores fill 0 and aspect 16:9.
    set_key("fill", b == 0 ? "1" : "0");
    if (aspects[b]) set_key("aspect", aspects[b]);
    export_port_settings_env();   // the presenter reads the new values at its next frame
    port_ini_save_or_warn();
}

void refresh_box() {
    static const char* const rates[] = {"0", "60", "120", "144", "165", "180", "200", "240"};
    const int b = show_button_box(
        "Refresh rate",
        "Custom rates require exclusive fullscreen. Unsupported modes fall back to desktop refresh. Applies next launch.",
        {"Desktop", "60 Hz", "120 Hz", "144 Hz", "165 Hz", "180 Hz", "200 Hz", "240 Hz", "Cancel"});
    if (b < 0 || b > 7) return;
    set_key("refresh", rates[b]);
    // A custom rate needs exclusive fullscreen, so it also stores mode 2: button 3 gives refresh
    // 144 and fullscreen 2. Desktop keeps the stored screen mode. The running window is not
    // switched here.
    if (b != 0) set_key("fullscreen", "2");
    notify_settings_saved(true);
}

void quality_box() {
    struct Choice {
        const char* label;
        const char* value;
    };
    struct Box {
        const char* title;
        const char* key;
        Choice choices[3];
    };
    // Boxes follow the button order of the first menu. The stored value is not the button index:
    // xBR is button 2 but stores 3. A box with fewer than three choices must keep its null entries
    // last, or the button index would no longer match the choices index.
    static const Box boxes[] = {
        {"Antialiasing", "aa", {{"Off", "off"}, {"FXAA", "fxaa"}, {"FXAA high quality", "fxaa_hq"}}},
        {"Texture filtering", "filter", {{"Nearest", "0"}, {"Bilinear", "1"}, {"xBR", "3"}}},
        {"VSync", "vsync", {{"Off", "0"}, {"On", "1"}, {"Adaptive", "-1"}}},
        {"Color style", "style", {{"Neutral", "neutral"}, {"Crisp and vibrant", "vibrant"}, {nullptr, nullptr}}},
        {"Bloom", "bloom", {{"Off", "0"}, {"Subtle", "0.1"}, {"Medium", "0.25"}}},
    };
    const int b = show_button_box("Picture quality", "These settings apply next launch.",
                                  {"Antialiasing", "Texture filtering", "VSync", "Color style", "Bloom", "Back"});
    if (b < 0 || b > 4) return;
    const Box& box = boxes[b];
    std::vector<const char*> labels;
    for (const Choice& c : box.choices)
        if (c.label) labels.push_back(c.label);
    // Counted before Cancel is added, so n is also the index of Cancel. Color style has two
    // labels, which makes Cancel index 2 and keeps its null third choice out of reach.
    const int n = int(labels.size());
    labels.push_back("Cancel");
    const int c = show_button_box(box.title, "Choose", labels);
    if (c < 0 || c >= n) return;
    set_key(box.key, box.choices[c].value);
    notify_settings_saved(true);
}
}  // namespace

void display_settings_dialog() {
    for (;;) {
        // Built anew on each pass, so a change made in the image fit box shows when the menu
        // returns.
        std::string text = "Fill Screen: ";
        text += env_live_get("PS1_VELMORA_FILL_SCREEN")[0] == '1' ? "On" : "Off";
        text += "\nFill Screen stretches the active image to the entire window.\n"
                "Aspect fit can leave bars. Resolution does not change the game camera.";
        const int b = show_button_box("Display settings", text.c_str(),
                                      {"Resolution preset", "Screen mode", "Image fit", "Refresh rate",
                                       "Picture quality", "Back"});
        switch (b) {
        case 0: resolution_box(); break;
        case 1: screen_mode_box(); break;
        case 2: image_fit_box(); break;
        case 3: refresh_box(); break;
        case 4: quality_box(); break;
        // Back and a negative answer both end the loop.
        default: return;
        }
    }
}
