/*
 * Keeps one process-wide line count that the setter range-checks, the getter returns and the clear
 * puts back to 0.
 */
#include "mods/mod_internal_resolution.h"

static uint32_t mod_internal_resolution = 0;

bool mod_set_internal_resolution(uint32_t lines) {
    if (lines != 0 && (lines < 120 || lines > 8192)) return false;
    mod_internal_resolution = lines;
    return true;
}

uint32_t mod_internal_resolution_get() { return mod_internal_resolution; }
void mod_internal_resolution_clear() { mod_internal_resolution = 0; }
