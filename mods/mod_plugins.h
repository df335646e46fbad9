// Plug-in activation, per-frame callbacks and the services through which plug-in code reads its
// own options and resources and drives texture replacement. The active plan lists plug-in
// entries (trusted code compiled into the program, one package and feature each); activation
// runs their activation callbacks once at launch and installs the hooks they registered, and
// the GPU's VBlank runs their per-frame callbacks. Every callback runs with the hook context set
// to its plug-in (no CPU context, no replace request) and gets the previous context back after,
// also when it throws.
#pragma once
#include <cstdint>

// VBlanks seen since power-on; the event counters stamp it.
extern uint64_t mod_frame_count;

// Launch step after the plan is committed: undoes what an earlier activation switched on, then
// (with an active plan) runs each plug-in's activation callback in plan order, each in a timed
// "plugin_callback" scope, and installs the plan's hooks. An exception from a callback closes the
// open scopes unsuccessful, restores the hook context and goes on to the caller.
void mod_plugins_activate();
// At every VBlank: counts the frame, then runs the per-frame callbacks of an active plan in plan
// order unless own_view_only is set.
void mod_plugins_frame();

// The value text of an option of a feature of the active plan into dst (with its NUL). False with
// dst empty for a missing plan or value, an empty value or a value that does not fit.
bool mod_option_get(const char* package_id, const char* feature_id, const char* option, char* dst, uint32_t dst_size);
// The same for the running plug-in's own package and feature; false outside a callback.
bool mod_current_option_get(const char* option, char* dst, uint32_t dst_size);
// The path (UTF-8) of the resource `name` the player selected for the running plug-in's feature.
bool mod_current_resource_path(const char* name, char* dst, uint32_t dst_size);
// Opens the texture pack named by a resource of the running plug-in; prints the outcome.
bool hd_textures_apply(const char* resource_name, bool replacements, bool dumping);

// Plug-in services.
bool mod_host_game_started();   // the game's entry has been dispatched
bool mod_host_hd_dump_set(bool on);   // false unless a texture-pack session has a root
bool mod_host_hd_reload();            // reloads the texture pack; prints a failure
