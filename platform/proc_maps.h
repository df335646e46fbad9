// The process's memory layout as the kernel lists it in /proc/self/maps: which addresses are
// mapped and readable, which belong to an executable image, and where a thread's stack lies.
// Used by the crash reports, so everything here works inside a signal handler: the table is
// read with open/read into static storage and nothing allocates.
#pragma once
#include <cstddef>
#include <cstdint>

// Reads /proc/self/maps again into the cached table; false when it cannot be read (the old
// table stays).
bool platform_maps_load();
// The table was read at least once.
bool platform_maps_loaded();
// Every byte of [address, address + length) lies in readable mapped memory (by the table).
bool platform_maps_readable(uintptr_t address, size_t length);
// The file-backed executable image holding address: the lowest address at which that file is
// mapped (the image's base) and the file's full path (static storage). False when address is
// not in an executable file mapping.
bool platform_maps_module(uintptr_t address, uintptr_t* base, const char** path);
// The mapping that holds address: its bounds [low, high). False when none does.
bool platform_maps_region(uintptr_t address, uintptr_t* low, uintptr_t* high);
// The running executable: its base and the bounds of its executable load segment. False when
// not found in the table.
bool platform_maps_executable_text(uintptr_t* base, uintptr_t* text_low, uintptr_t* text_high);
