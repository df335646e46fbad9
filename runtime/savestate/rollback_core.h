// What the rollback core tells the rest of the system. No rollback session exists in this build.
#pragma once
#include <cstdint>

// The resume-PC candidate kept by the rollback core: 0, none (the save-state service skips it).
uint32_t rb_sticky_pc();
