// The boot state: a snapshot file written once, when the game's entry point is first reached
// (when a capture was armed), and readable later by path; slot files load the same way.
#pragma once
#include <cstdint>

struct CpuContext;

// Reads the whole snapshot file at path and loads it (snapshot_load). 0 with the machine
// unchanged when the file is missing, has a bad size or does not load.
int boot_state_load_file(const char* path, uint32_t bios, uint32_t entry, CpuContext* cpu);
// Arms the capture: the next boot_state_capture writes to path (at most 511 characters kept).
void boot_state_set_capture(const char* path, uint32_t bios, uint32_t entry);
// Called at the first dispatch of the game's entry PC: when armed, writes the snapshot and
// disarms, whether or not the write succeeded. Nothing arms it in a normal run.
void boot_state_capture(CpuContext* cpu);
