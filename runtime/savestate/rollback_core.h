// What the rollback core tells the rest of the system.
#pragma once
#include <cstdint>

// The resume-PC candidate kept by the rollback core (0 none).
uint32_t rb_sticky_pc();
