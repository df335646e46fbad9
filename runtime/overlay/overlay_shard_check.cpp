/*
 * Decides whether a shard may be mapped, and maps it on request. Both public checks go through
 * vet_open, which opens the file once and holds that descriptor while it checks location, manifest
 * and exported names in turn. On success the caller owns the descriptor and must close it; a
 * failed vet_open adds one to the shared refusal count.
 */
#include "runtime/overlay/overlay_shard_check.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/shared_lib.h"
#include "runtime/overlay/overlay_layout.h"
#include "runtime/overlay/overlay_runtime.h"

namespace {

std::atomic<uint64_t> refusals{0};

// Opens and checks the shard; the open descriptor on success, else -1 with *why.
int vet_open(const char* path, const Manifest* manifest, ShardRefusal* refusal) {
    std::string* why = &refusal->why;
    refusal->missing_export.clear();
    std::string root, final_path;
    if (!overlay_canonical_root(&root)) {
        *why = "the cache root does not canonicalize";
        return -1;
    }
    const int fd = shlib_open(path);
    if (fd < 0) {
        *why = "cannot open";
        return -1;
    }
    auto refuse = [&](const std::string& reason) {
        *why = reason;
        shlib_close_fd(fd);
        return -1;
    };
    if (!shlib_fd_final_path(fd, &final_path)) return refuse("no final path");
    if (!shlib_fd_trusted(fd, final_path, root, why)) return refuse(*why);
    // own stays zeroed when the caller passes a manifest, so the manifest_free calls release only
    // what was parsed here and never the caller's data.
    Manifest own{};
    const Manifest* m = manifest;
    if (m == nullptr) {
        if (!manifest_parse(shard_sidecar(path, OVERLAY_MANIFEST_SUFFIX).c_str(), &own)) return refuse("no valid manifest");
        m = &own;
    }
    if (m->entries == nullptr || m->count <= 0) {
        manifest_free(&own);
        return refuse("no valid manifest");
    }
    std::vector<std::string> names;
    if (!shlib_fd_exports(fd, &names, why)) {
        manifest_free(&own);
        return refuse(*why);
    }
    std::sort(names.begin(), names.end());
    auto has = [&](const char* n) { return std::binary_search(names.begin(), names.end(), std::string(n)); };
    std::string missing;
    // missing keeps the first name not found, fixed names before manifest entries, and once set it
    // stops further lookups.
    for (const char* n : {"overlay_abi", "overlay_init", "overlay_flush_cycles"})
        if (missing.empty() && !has(n)) missing = n;
    for (int i = 0; i < m->count && missing.empty(); ++i) {
        // Five characters, eight hex digits and the terminator take 14 bytes: 0x80012340 gives
        // func_80012340.
        char name[16];
        std::snprintf(name, sizeof name, "func_%08X", m->entries[i].addr);
        if (!has(name)) missing = name;
    }
    manifest_free(&own);
    refusal->missing_export = missing;
    if (!missing.empty()) return refuse("does not export " + missing);
    return fd;
}

}  // namespace

bool shard_vet(const char* path, const Manifest* manifest, ShardRefusal* refusal) {
    const int fd = vet_open(path, manifest, refusal);
    if (fd < 0) {
        refusals.fetch_add(1);
        return false;
    }
    shlib_close_fd(fd);
    return true;
}

void* shard_vet_and_load(const char* path, const Manifest* manifest, ShardRefusal* refusal) {
    const int fd = vet_open(path, manifest, refusal);
    if (fd < 0) {
        refusals.fetch_add(1);
        return nullptr;
    }
    // Loaded from the checked descriptor, because opening the path again could yield another file.
    // A failure here returns null with a reason but does not raise the refusal count.
    void* lib = shlib_load_fd(fd, &refusal->why);
    shlib_close_fd(fd);
    return lib;
}

uint64_t shard_refusals() { return refusals.load(); }
void shard_refusals_reset() { refusals.store(0); }
