// The code-shape check: whether guest code in a set of RAM ranges has a shape translated native
// code supports (no branch-likely or coprocessor branches, and every branch's delay slot inside
// the ranges and not itself a branch).
#pragma once
#include <cstdint>

int overlay_code_check(const uint32_t* starts, const uint32_t* lengths, int count);
