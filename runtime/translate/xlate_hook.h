// The text-translation hook on the guest dispatch path.
#pragma once
#include <cstdint>

struct CpuContext;

// Called at every function entry the BIOS dispatcher reaches; may point the argument registers
// at translated strings. Returns at once unless translation or capture is on.
void xlate_string_hook(CpuContext* cpu, uint32_t pc);
