// The render passes' guard on device reads inside a run-until window. The guard on VRAM writes
// (render_pass_refused) is declared with the pass state in render_pass_state.h.
#pragma once
#include <cstdint>

// 1 lets the I/O read through; 0 makes it read 0 without reaching the device.
int32_t render_pass_device_guard(uint32_t address, uint32_t width);
