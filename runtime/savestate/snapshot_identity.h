// The identities this build stamps into every snapshot header and expects back when it reads
// one. They are fixed values of this build and live here only: a snapshot from a build with
// other translated code, another BIOS or another execution profile is refused by its header.
#pragma once
#include <cstdint>

// The translated guest code this build carries. No translated functions are linked, so this is
// the identity of the empty tables.
constexpr uint32_t SNAPSHOT_CODEGEN_HASH = 0x7A4E5C01;
// The BIOS this build runs: its own synthetic ROM. Callers pass it as the bios identity.
constexpr uint32_t SNAPSHOT_BUILD_BIOS_IDENTITY = 0x53594E31;
// Terms of the execution-profile tag: XORed in when the run has 8 MB of RAM, and always.
constexpr uint32_t SNAPSHOT_RAM_MODE_TERM = 0x08A3B7C5;
constexpr uint32_t SNAPSHOT_PROFILE_TERM = 0x1D2C4E69;

constexpr uint32_t SNAPSHOT_ABI_TAG = 0x0002001E;
constexpr uint32_t SNAPSHOT_CODEGEN_VERSION = 18;
