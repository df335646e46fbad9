// The mod host-service guard: while a mod's host service runs, some core policies refuse changes.
#pragma once
#include <cstdint>

int32_t mods_guard_active();   // non-zero (the refusal code) while the guard is active
