// Shared set-up of the overlay tests: a private cache root per test, shards compiled from C at
// test time by tcc or gcc into the cache layout, and manifests written beside them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/overlay/overlay_manifest.h"

// A fresh folder that lives until the process ends: a mapped shard is never unloaded, and the
// dynamic loader would take a new file with a reused inode for the old library.
std::string overlay_test_dir(const std::string& prefix);

// Compiles C source into a shared library at out with compiler ("tcc" or "gcc"). The source
// may include "runtime/overlay/overlay_module.h". False (log filled) on failure.
bool build_shard(const std::string& compiler, const std::string& source, const std::string& out,
                 std::string* log = nullptr);

// C source of a shard: the interface exports (overlay_abi returning abi, overlay_pair_id when
// pair is nonzero, overlay_init, overlay_flush_cycles) plus extra (function definitions).
std::string shard_source(const std::string& extra, uint32_t abi = 0x2001E, uint64_t pair = 0, bool init = true,
                         bool flush = true);
// A function export "func_XXXXXXXX" whose body is body (cpu is `c`, the host table `api`).
std::string shard_func(uint32_t addr, const std::string& body = "c->pc = c->gpr[31];");

// One manifest function: address, CRC and ranges (start, length).
struct ManifestFunc {
    uint32_t addr;
    uint32_t crc;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};
// The same as an in-memory entry (valid flag set).
ManifestEntry manifest_entry(uint32_t addr, const std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t crc = 0);
std::string manifest_text(const std::vector<ManifestFunc>& funcs, const char* extra_header = "");
void write_file_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// CRC-32 of guest RAM over the ranges, as the manifests carry it.
uint32_t ram_ranges_crc(const std::vector<std::pair<uint32_t, uint32_t>>& ranges);

// Power-on of the core and of the overlay runtime, RAM cleared, with the overlay switches of
// the environment removed.
void overlay_test_power_on();
// Cache root (created), game id "game", configuration hash 0xC0FFEE01.
struct OverlayTestCache {
    std::string root;
    std::string tree(const char* backend) const;   // base folder of a backend tree (created)
    std::string seg_dir(const char* backend, const char* seg) const;
};
OverlayTestCache overlay_test_cache();
void overlay_test_init(const OverlayTestCache& cache);
