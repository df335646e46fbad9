// The renderer and the mod runtime ask things of each other through two tables, each declared by
// the side that asks (render/mod_services.h, mods/mod_render_services.h). Start-up fills both in
// before anything runs; a test that needs the two sides joined calls the same function.
#pragma once

void render_mod_wiring_install();   // both tables point at the real services
void render_mod_wiring_remove();    // both tables back to their defaults (tests)
