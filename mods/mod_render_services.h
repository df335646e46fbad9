// What the mod runtime asks of the renderer: whether a render pass runs, the texture pack session
// a plug-in opens, dumps to and reloads, the GTE frames captured for generated frames, and the
// display aspect and interpolation blend a mod selects. The mod runtime and the renderer sit side
// by side and include nothing of each other; start-up fills this table in
// (app/startup/render_mod_wiring.h). Until then every entry answers as it does with no renderer.
#pragma once
#include <cstddef>

struct ModRenderServices {
    bool (*render_pass_active)();   // false by default
    // Opens a texture pack session at path; false with a message in err by default.
    int (*texpack_open_session)(const char* path, int replacements, int dumps, char* err, size_t err_len);
    void (*texpack_close_session)();   // nothing by default
    int (*texpack_reload)(char* err, size_t err_len);   // 0 with a message by default
    bool (*texpack_has_root)();   // a session with a texture pack folder is open; false by default
    void (*texpack_set_dump)(int on);   // nothing by default
    void (*gte_capture_reset)();   // nothing by default
    void (*set_display_aspect)(int w, int h);   // nothing by default
    void (*set_interpolation_blend)(int mode);   // nothing by default
};

extern ModRenderServices mod_render;   // every entry is set
void mod_render_services_set(const ModRenderServices& services);   // null entries keep the default
void mod_render_services_reset();   // every entry back to its default
