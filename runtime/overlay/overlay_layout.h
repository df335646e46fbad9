// Where native overlay shards live and what they are called on this platform: the cache layout
// and names the overlay tool chain writes and the runtime reads. The tool chain itself is not
// part of the program; these values are the whole contract about its output.
#pragma once
#include <cstdint>

#include "runtime/overlay/overlay_module.h"
#include "runtime/savestate/snapshot_identity.h"

constexpr const char* OVERLAY_ARCH_ABI = "linux-x64";     // the architecture folder of every cache tree
constexpr const char* OVERLAY_SHARD_SUFFIX = ".so";       // shard libraries: "%08x_%08x.so", "%08x_%08x_%08x.so"
constexpr const char* OVERLAY_SHARD_PATTERN = "*_*.so";
constexpr const char* OVERLAY_MANIFEST_SUFFIX = ".ranges";
constexpr const char* OVERLAY_RESIDENT_SUFFIX = ".resident";
constexpr const char* OVERLAY_RESIDENT_MARK = "tanvelisk bios resident shard v1";
constexpr int OVERLAY_CODEGEN_VERSION = 18;
constexpr uint32_t OVERLAY_FLAVOUR = 2;
// The code generator this build was made with; BIOS modules report the same value.
constexpr uint32_t OVERLAY_CODEGEN_HASH = SNAPSHOT_CODEGEN_HASH;
// Backend trees, highest rank first.
constexpr const char* OVERLAY_BACKEND_GCC = "gcc";        // rank 2
constexpr const char* OVERLAY_BACKEND_TCC = "tcc";        // rank 1
constexpr uint32_t OVERLAY_SHARD_NAME_SHORT = 20;         // 8 hex, '_', 8 hex, ".so"
constexpr uint32_t OVERLAY_SHARD_NAME_LONG = 29;          // three groups
