// What the renderer asks of the mod runtime: the texture banks and the texture override of the
// OpenGL batches, the guarded guest access of the interpolation tables, the hook context a render
// pass checkpoint keeps, and the option values and interpolation policy of the frame pass planner.
// The renderer and the mod runtime sit side by side and include nothing of each other; start-up
// fills this table in (app/startup/render_mod_wiring.h). Until then every entry answers as it
// does with no mod loaded.
#pragma once
#include <cstdint>

struct CpuContext;

// The mod hook context as a render pass checkpoint keeps and compares it.
struct RenderModHookState {
    uint32_t hook_depth;
    const void* current_plugin;   // the plug-in whose callback runs, only compared
    CpuContext* hook_cpu;
    uint8_t hook_replace;
};

struct RenderModServices {
    // The bank's pixels and size; null and 0 x 0 by default.
    const uint16_t* (*texture_bank_lookup)(uint32_t index, int* width, int* height);
    // A selected bank replaces the texture (false by default: the override is off).
    bool (*texture_override_applies)(bool bank_selected, uint32_t mask_flag, uint32_t mode);
    // A title netplay session runs whose profile lets banks be used with dual authority (false).
    bool (*title_session_flags_textures)();
    // Guest access on behalf of mod code; by default plain bus reads and host writes.
    uint32_t (*guest_read16)(uint32_t addr);
    uint32_t (*guest_read32)(uint32_t addr);
    void (*guest_write16)(uint32_t addr, uint32_t value);
    void (*guest_write32)(uint32_t addr, uint32_t value);
    // Copies the hook context out (all zero by default) and back (nothing by default).
    void (*hook_context_save)(RenderModHookState* out);
    void (*hook_context_restore)(const RenderModHookState* in);
    // An option value of an active package's feature (false by default: none).
    bool (*option_get)(const char* package_id, const char* feature_id, const char* option, char* dst,
                       uint32_t dst_size);
    // The frame-interpolation policy; false by default (nothing there to take it).
    bool (*set_interpolation_rate)(uint32_t rate);
    bool (*set_interpolation_blend)(uint32_t blend);
    bool (*set_interpolation_source)(uint32_t source);
};

extern RenderModServices render_mod;   // every entry is set
void render_mod_services_set(const RenderModServices& services);   // null entries keep the default
void render_mod_services_reset();   // every entry back to its default
