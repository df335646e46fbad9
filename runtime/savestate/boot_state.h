// The boot state: a snapshot written once when the game starts, when one has been requested.
#pragma once

struct CpuContext;

void boot_state_capture(CpuContext* cpu);   // nothing is ever requested yet: does nothing
