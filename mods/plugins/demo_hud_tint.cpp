#include "mods/plugins/demo_hud_tint.h"

#include <cstdio>
#include <cstring>

#include "mods/mod_host_services.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_plugins.h"
#include "mods/plugins/demo_options.h"
#include "runtime/gpu/gpu_state.h"

namespace {

constexpr const char* kPluginId = "demo.hud-tint";

struct Tint {
    const char* name;
    uint16_t colour;   // bits 0-4 red, 5-9 green, 10-14 blue
};
constexpr Tint kTints[] = {{"red", 0x001F}, {"green", 0x03E0}, {"blue", 0x7C00}, {"gold", 0x02BF}};

uint16_t palette[kDemoFontClutEntries];
uint32_t staging = 0;   // guest address of the palette on its way to VRAM; 0: nothing to do

}  // namespace

uint16_t demo_hud_tint_colour(const char* name) {
    for (const Tint& t : kTints)
        if (name && std::strcmp(name, t.name) == 0) return t.colour;
    return 0;
}

void demo_hud_tint_palette(uint16_t colour, uint16_t out[kDemoFontClutEntries]) {
    out[0] = 0;
    for (uint32_t i = 1; i < kDemoFontClutEntries; ++i) out[i] = colour;
}

void demo_hud_tint_activate() {
    char name[16] = "";
    mod_current_option_get("colour", name, sizeof name);
    uint16_t colour = demo_hud_tint_colour(name);
    if (colour == 0) colour = demo_hud_tint_colour(std::strcpy(name, "red"));
    demo_hud_tint_palette(colour, palette);
    staging = demo_option_u32("staging", 0) & ~3u;
    if (staging == 0) {
        std::fprintf(stderr, "tanvelisk: %s: no guest RAM to stage the palette in\n", kPluginId);
        return;
    }
    std::printf("tanvelisk: %s: HUD text in %s\n", kPluginId, name);
}

void demo_hud_tint_frame() {
    // Before the game runs, the boot code owns the GPU; its own font palette arrives later and
    // is tinted again at the next VBlank.
    if (staging == 0 || !mod_host_game_started()) return;
    // A VBlank may come while the game is halfway through a GP0 command or a VRAM transfer of its
    // own; the palette then waits for the next one rather than cut into it.
    if (gpu.gp0_state != GP0_IDLE || gpu.vram_read_active) return;
    if (!mod_host_ram_write(staging, reinterpret_cast<const uint8_t*>(palette), sizeof palette)) return;
    mod_host_vram_upload(kDemoFontClutX, kDemoFontClutY, kDemoFontClutEntries, 1, staging);
}

namespace {

[[maybe_unused]] const bool registered =
    TanveliskV4::mod_plugin_register_activate(kPluginId, demo_hud_tint_activate) &
    TanveliskV4::mod_plugin_register_frame(kPluginId, demo_hud_tint_frame);

}  // namespace
