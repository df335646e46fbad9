/*
 * Turns shard libraries on disk into registered native candidates. A load reads the manifest
 * beside the library, checks it against the folder, the free table space and the mapped module,
 * then passes the module the host table and offers its covered exports to the candidate table.
 * Small shards may be mapped early by a background thread; the lazy load takes its own reference
 * and then drops the early one. Publications join the same load with a module that is already
 * mapped. The loader's own state has no lock, as that thread touches only warm states, warm
 * handles and the two atomic counters.
 */
#include "runtime/overlay/overlay_loader.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/shared_lib.h"
#include "platform/thread_name.h"
#include "platform/thread_priority.h"
#include "runtime/overlay/overlay_candidates.h"
#include "runtime/overlay/overlay_freeze.h"
#include "runtime/overlay/overlay_layout.h"
#include "runtime/overlay/overlay_runtime.h"
#include "runtime/overlay/overlay_shard_check.h"
#include "runtime/savestate/session_frontend.h"

// Belongs to the warm-up thread once that has started, and is deleted there. Each item pairs a
// table index with the path seen at queueing time, so the thread can tell when the index has come
// to mean another shard.
struct OverlayWarmJob {
    uint64_t not_before_ms;
    std::vector<std::pair<int, std::string>> items;
};

// Indexed by the owner slot that each candidate is created with.
void (*overlay_owner_flushes[OVERLAY_OWNER_MAX])();

namespace {

// Identity of a pair whose manifest entries all became candidates. A second copy of it under
// another path is recognised by this and needs no candidates of its own.
struct Bundle {
    uint64_t pair_id;
    std::vector<ManifestEntry> entries;
    int rank;
    int kind;
};

struct Loader {
    // Holds the paths of duplicates as well as of kept modules, so it can be longer than the load
    // count in the statistics.
    std::vector<std::string> loaded;
    std::vector<Bundle> bundles;
    OverlayLoaderStats stats;
    // Set when a full candidate table made the early mappings useless; no warm-up starts after
    // that until the reset.
    bool warm_released;
};

Loader ld;
// Queued items the thread has not finished with, including those it will skip.
std::atomic<uint32_t> warm_pending{0};
std::atomic<uint32_t> warm_loaded{0};
// The warm-up thread and the emulation thread meet only on a shard's warm state and handle;
// the lock keeps a table entry from moving while the warm-up checks that it is still its shard.
std::mutex warm_lock;

int32_t& warm_state(OverlayDll* d) { return d->warm_state; }

// Changes the state only if it is still the expected one. A false result means the other thread
// got there first, and the caller must then look at the state again before it touches the handle.
bool warm_cas(OverlayDll* d, int32_t from, int32_t to) {
    return std::atomic_ref<int32_t>(warm_state(d)).compare_exchange_strong(from, to);
}

void release(void* module) { shlib_unload(module); }

// Looks at whole path components, ignoring case. A gcc component wins wherever it stands, tcc
// counts when there is no gcc, and anything else gives 0: a/tcc/x.so is 1, a/tcc/gcc/x.so is 2,
// a/tcc2/x.so is 0.
int rank_from_path(const char* path) {
    int rank = 0;
    const char* p = path;
    while (*p) {
        const char* q = p;
        while (*q && *q != '/' && *q != '\\') ++q;
        const size_t n = size_t(q - p);
        if (n == 3 && strncasecmp(p, "gcc", 3) == 0) return 2;
        if (n == 3 && strncasecmp(p, "tcc", 3) == 0) rank = 1;
        p = *q ? q + 1 : q;
    }
    return rank;
}

// The segment of the folder holding the shard.
uint32_t parent_segment(const char* path) {
    const std::string s(path);
    const size_t slash = s.find_last_of("/\\");
    // A bare file name has no folder to read the segment from and gets 0x80000000.
    return slash == std::string::npos ? 0x80000000u : overlay_dir_segment(s.substr(0, slash));
}

// Range starts are compared by their low 29 bits, so 0x80010000 and 0xA0010000 are the same start,
// while entry addresses must agree in full.
bool entries_equal(const ManifestEntry& a, const ManifestEntry& b) {
    if (a.addr != b.addr || a.crc != b.crc || a.valid != b.valid || a.nranges != b.nranges) return false;
    for (int i = 0; i < a.nranges && i < MANIFEST_MAX_RANGES; ++i)
        if ((a.range_start[i] & 0x1FFFFFFFu) != (b.range_start[i] & 0x1FFFFFFFu) || a.range_len[i] != b.range_len[i])
            return false;
    return true;
}

// Step 19's name rule: "func_" plus 8 characters that begin with a nonzero hex number.
bool func_export_address(const std::string& name, uint32_t* addr) {
    // Parsing stops at the first character that is not a hex digit: func_80012345 gives
    // 0x80012345, func_12zz0000 gives 0x12, and func_00000000 is refused.
    if (name.size() != 13 || name.compare(0, 5, "func_") != 0) return false;
    uint32_t v = 0;
    int digits = 0;
    for (size_t i = 5; i < name.size() && std::isxdigit(static_cast<unsigned char>(name[i])); ++i, ++digits)
        v = v << 4 | uint32_t(std::isdigit(static_cast<unsigned char>(name[i])) ? name[i] - '0'
                                                                                : (std::tolower(name[i]) - 'a' + 10));
    if (digits == 0 || v == 0) return false;
    *addr = v;
    return true;
}

// A shard refused before mapping gets the note of the check it failed; an export the module
// interface requires gets the same note as a mapped module that lacks it.
void note_refusal(const char* path, const ShardRefusal& r) {
    const std::string& e = r.missing_export;
    if (e == "overlay_abi")
        overlay_loader_note("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion",
                            path, 0u, OVERLAY_MODULE_ABI);
    else if (e == "overlay_init") overlay_loader_note("no overlay_init in %s", path);
    else if (e == "overlay_flush_cycles") overlay_loader_note("no ABI-v11 cycle flush export in %s", path);
    else if (!e.empty())
        overlay_loader_note("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, e.c_str());
    else overlay_loader_note("refusing %s before loading: %s -- DLL left to interpreter", path, r.why.c_str());
}

template <typename T>
T symbol(void* module, const char* name) {
    return reinterpret_cast<T>(shlib_symbol(module, name));
}

// Steps 4-20; the result and whether the module was kept.
int load_steps(const char* path, void*& module, int index, int rank, const Manifest& m) {
    // The module is passed by reference, so clearing it here also clears the caller's copy and
    // nobody unloads it a second time. The result 0 keeps the path out of the loaded list.
    auto fail = [&]() {
        release(module);
        module = nullptr;
        return 0;
    };
    // 5.
    const uint32_t dir_seg = parent_segment(path);
    if (m.segment != dir_seg) {
        overlay_loader_note("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                            shard_sidecar(path, OVERLAY_MANIFEST_SUFFIX).c_str(), m.segment, dir_seg);
        return fail();
    }
    // 6-7.
    const int bundle = m.has_pair ? overlay_pair_bundle_find(rank, m.header_kind, m.pair_id, m.entries, m.count) : -1;
    if (index >= 0 && bundle < 0) {
        OverlayDll* d = overlay_dll_at(index);
        // With slots left, the manifest's count decides. With none left, a shard already marked is
        // dropped quietly and any other is marked through its indexed count or, failing that, its
        // function count. The count is raised to at least 1, since a request for 0 slots is never
        // a shortfall.
        if (overlay_candidate_count() < NATIVE_CANDIDATE_MAX) {
            if (overlay_candidate_shortfall(index, m.count)) return fail();
        } else if (d->shortfall) {
            return fail();
        } else {
            int n = d->indexed > 0 ? d->indexed : d->functions;
            if (n < 1) n = 1;
            if (overlay_candidate_shortfall(index, n)) return fail();
        }
    }
    // 8.
    if (module == nullptr) {
        ShardRefusal refusal;
        module = shard_vet_and_load(path, &m, &refusal);
        if (module == nullptr) {
            note_refusal(path, refusal);
            return fail();
        }
    }
    // 9.
    auto abi = symbol<uint32_t (*)()>(module, "overlay_abi");
    // This is the first export called; the others are not used until the value matches.
    const uint32_t value = abi ? abi() : 0;
    if (value != OVERLAY_MODULE_ABI) {
        overlay_loader_note("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion",
                            path, value, OVERLAY_MODULE_ABI);
        return fail();
    }
    // 10.
    auto pair = symbol<uint64_t (*)()>(module, "overlay_pair_id");
    // Both sides must agree on whether there is a pair id at all, and then on its value.
    if ((pair != nullptr) != (m.has_pair != 0) || (pair && pair() != m.pair_id)) {
        overlay_loader_note("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in "
                            "progress)",
                            path);
        return fail();
    }
    // 11-13.
    auto init = symbol<void (*)(const OverlayHostApi*)>(module, "overlay_init");
    if (init == nullptr) {
        overlay_loader_note("no overlay_init in %s", path);
        return fail();
    }
    // Each manifest entry needs its export, spelled with eight upper-case digits: 0x8001abcd is
    // looked up as func_8001ABCD. One missing name refuses the whole module.
    for (int i = 0; i < m.count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "func_%08X", m.entries[i].addr);
        if (shlib_symbol(module, name) == nullptr) {
            overlay_loader_note("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
            return fail();
        }
    }
    auto flush = symbol<void (*)()>(module, "overlay_flush_cycles");
    if (flush == nullptr) {
        overlay_loader_note("no ABI-v11 cycle flush export in %s", path);
        return fail();
    }
    // 14.
    if (m.has_pair && overlay_pair_bundle_find(rank, m.header_kind, m.pair_id, m.entries, m.count) >= 0) {
        ld.stats.pair_aliases += 1;
        overlay_loader_note("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        release(module);
        module = nullptr;
        return -1;
    }
    // 15-16.
    const uint64_t slot = ld.stats.loads;
    if (slot >= uint64_t(OVERLAY_OWNER_MAX)) {
        overlay_loader_note("overlay DLL owner table full for %s", path);
        return fail();
    }
    // All or nothing: with 10 slots free, a manifest of 12 entries registers none and adds 12 to
    // the overflow count.
    if (NATIVE_CANDIDATE_MAX - overlay_candidate_count() < m.count) {
        ld.stats.candidate_overflow += uint64_t(m.count);
        overlay_loader_note("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); "
                            "native coverage is falling back to the interpreter",
                            NATIVE_CANDIDATE_MAX, path, m.count);
        return fail();
    }
    // 17. The export table is read from the file the module was mapped from.
    std::vector<std::string> exports;
    std::string why;
    const int fd = shlib_open(path);
    const bool have_exports = fd >= 0 && shlib_fd_exports(fd, &exports, &why);
    shlib_close_fd(fd);
    if (!have_exports) {
        overlay_loader_note("no export dir in %s", path);
        return fail();
    }
    // 18.
    init(overlay_host_api());
    overlay_owner_flushes[slot] = flush;
    // 19.
    const uint64_t overflow_before = ld.stats.candidate_overflow;
    int candidates = 0;
    for (const std::string& name : exports) {
        uint32_t addr;
        if (!func_export_address(name, &addr)) continue;
        // An export counts as covered only if the manifest has its full address with at least one
        // code range. Otherwise it is counted as unregistered and never becomes a candidate.
        const ManifestEntry* entry = nullptr;
        for (int i = 0; i < m.count && entry == nullptr; ++i)
            if (m.entries[i].addr == addr && m.entries[i].nranges >= 1) entry = &m.entries[i];
        if (entry == nullptr) {
            ld.stats.unregistered_funcs += 1;
            continue;
        }
        auto fn = symbol<NativeFunction>(module, name.c_str());
        // The lookup used the full address, but the candidate is filed under the low 29 bits:
        // 0x80012345 becomes 0x00012345.
        candidates += overlay_candidate_create(addr & 0x1FFFFFFFu, fn, entry, int(slot), uint8_t(rank));
    }
    // 20.
    if (m.has_pair && candidates == m.count) overlay_pair_bundle_add(rank, m.header_kind, m.pair_id, m.entries, m.count);
    if (ld.stats.candidate_overflow != overflow_before)
        overlay_loader_note("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage "
                            "is falling back to the interpreter. Raise CAND_CAP.",
                            NATIVE_CANDIDATE_MAX, path, candidates,
                            (unsigned long long)(ld.stats.candidate_overflow - overflow_before));
    else
        overlay_loader_note("loaded %s -> %d candidates (%u no-manifest)", path, candidates,
                            unsigned(ld.stats.unregistered_funcs));
    // With no candidate the module is unloaded, so its flush pointer is cleared first; it would
    // otherwise point into unmapped code.
    if (candidates == 0) {
        overlay_owner_flushes[slot] = nullptr;
        return fail();
    }
    return candidates;
}

}  // namespace

// Takes over the module handle whatever happens: it is kept on success and released on refusal or
// for a duplicate. A null handle means that the library is still to be mapped from the path.
// Returns the number of candidates, 0 when refused, or -1 for a duplicate of a registered pair.
int overlay_dll_load(const char* path, void* module) {
    // 1.
    if (ld.loaded.size() >= size_t(OVERLAY_LOADED_MAX)) {
        overlay_loader_note("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                            "MAX_LOADED_DLLS.",
                            OVERLAY_LOADED_MAX, path);
        release(module);
        return 0;
    }
    // 2-3.
    const int index = overlay_dll_find(path);
    // A shard found in the table keeps the rank noted there; the path is examined only for one
    // that is not listed, such as a new publication.
    const int rank = index >= 0 ? overlay_dll_at(index)->rank : rank_from_path(path);
    const uint64_t t0 = perf_counter();
    // 4.
    Manifest m;
    int result = 0;
    const std::string mpath = shard_sidecar(path, OVERLAY_MANIFEST_SUFFIX);
    if (!manifest_parse(mpath.c_str(), &m) || m.count <= 0) {
        overlay_loader_note("no/empty manifest %s — DLL left to interpreter", mpath.c_str());
        release(module);
        module = nullptr;
    } else {
        result = load_steps(path, module, index, rank, m);
    }
    // 21.
    const uint64_t freq = perf_frequency();
    // Multiplying before dividing keeps short times from vanishing: 5,000 ticks at 10 MHz give 500
    // microseconds. Refused loads are timed too.
    const uint64_t us = freq > 0 ? (perf_counter() - t0) * 1000000ull / freq : 0;
    ld.stats.load_us_last = us;
    ld.stats.load_us_total += us;
    if (us > ld.stats.load_us_max) ld.stats.load_us_max = us;
    manifest_free(&m);
    // 22.
    if (result != 0) {
        overlay_candidate_epoch_bump();
        ld.loaded.emplace_back(path);
        if (result > 0) ld.stats.loads += 1;
    }
    return result;
}

void overlay_resident_preload() {
    int dlls = 0, candidates = 0;
    for (int i = 0; i < overlay_dll_count(); ++i) {
        OverlayDll* d = overlay_dll_at(i);
        // Only resident shards with every function indexed are taken early; a partly indexed one
        // or one marked short of slots is passed over.
        if (!d->resident || d->functions < 1 || d->functions != d->indexed || d->shortfall) continue;
        if (overlay_loaded_contains(d->path)) continue;
        // The copy keeps the path valid during the load even if the table entry changes or moves.
        const std::string path = d->path;
        const int n = overlay_dll_load(path.c_str(), nullptr);
        if (n > 0) {
            ++dlls;
            candidates += n;
        }
    }
    if (dlls > 0)
        overlay_loader_note("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", dlls, candidates);
}

// Returns 1 when the shard cannot get the slots it needs. The mark stays on the shard, so the
// overflow is counted and logged once: with 3 slots free and 5 needed, the first call adds 5, and
// later calls just return 1.
int overlay_candidate_shortfall(int dll_index, int needed) {
    OverlayDll* d = overlay_dll_at(dll_index);
    if (needed <= 0 || d == nullptr) return 0;
    if (d->shortfall) return 1;
    const int free_slots = NATIVE_CANDIDATE_MAX - overlay_candidate_count();
    if (free_slots >= needed) return 0;
    // While some slots remain, smaller shards may still fit, so only this shard's early mapping is
    // given up. A full table makes them all pointless, and they are released together once.
    if (free_slots > 0 || ld.warm_released) {
        overlay_warm_release(dll_index);
    } else {
        for (int i = 0; i < overlay_dll_count() && i < OVERLAY_DLL_MAX; ++i) overlay_warm_release(i);
        ld.warm_released = true;
    }
    d->shortfall = 1;
    ld.stats.candidate_overflow += uint64_t(needed);
    overlay_loader_note("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
                        "native coverage is falling back to the interpreter",
                        NATIVE_CANDIDATE_MAX, d->path, needed, free_slots);
    return 1;
}

int overlay_pair_bundle_find(int rank, int header_kind, uint64_t pair_id, const ManifestEntry* entries, int count) {
    // Kind -1 takes no part in sharing: it is neither found here nor added below.
    if (header_kind == -1) return -1;
    for (size_t b = 0; b < ld.bundles.size(); ++b) {
        const Bundle& x = ld.bundles[b];
        if (x.rank != rank || x.kind != header_kind || x.pair_id != pair_id || int(x.entries.size()) != count) continue;
        bool same = true;
        // The same pair id is not enough; each entry has to match in the same order.
        for (int i = 0; i < count && same; ++i) same = entries_equal(x.entries[size_t(i)], entries[i]);
        if (same) return int(b);
    }
    return -1;
}

void overlay_pair_bundle_add(int rank, int header_kind, uint64_t pair_id, const ManifestEntry* entries, int count) {
    // When the list is full the pair is simply not recorded, and later copies of it load as
    // modules of their own.
    if (header_kind == -1 || count <= 0 || ld.bundles.size() >= size_t(OVERLAY_BUNDLE_MAX)) return;
    if (overlay_pair_bundle_find(rank, header_kind, pair_id, entries, count) >= 0) return;
    ld.bundles.push_back(Bundle{pair_id, std::vector<ManifestEntry>(entries, entries + count), rank, header_kind});
}

bool overlay_loaded_contains(const char* path) {
    for (const std::string& p : ld.loaded)
        if (overlay_path_equal(p.c_str(), path)) return true;
    return false;
}

int overlay_loaded_count() { return int(ld.loaded.size()); }

void overlay_warm_release(int dll_index) {
    OverlayDll* d = overlay_dll_at(dll_index);
    if (d == nullptr) return;
    std::lock_guard<std::mutex> hold(warm_lock);
    // A queued shard has no handle yet, so cancelling is enough: the thread finds the state
    // changed and unloads whatever it mapped. A mapped shard is unloaded here, with handle and
    // state cleared under the lock so that nobody else can take the handle.
    if (warm_cas(d, WARM_QUEUED, WARM_CANCELLED)) return;
    if (std::atomic_ref<int32_t>(warm_state(d)).load() == WARM_MAPPED) {
        void* h = d->warm_handle;
        d->warm_handle = nullptr;
        std::atomic_ref<int32_t>(warm_state(d)).store(WARM_IDLE);
        shlib_unload(h);
    }
}

// Works through the job once its start time has come and deletes it at the end. Each item is
// checked under the lock, mapped without it, and checked again before the result is stored.
void overlay_warm_thread(OverlayWarmJob* job) {
    platform_thread_set_name("overlay-warm");
    platform_thread_nice(10);
    while (host_ticks_ms() < job->not_before_ms) host_sleep_ms(50);
    for (const auto& item : job->items) {
        bool queued;
        {
            std::lock_guard<std::mutex> hold(warm_lock);
            OverlayDll* d = overlay_dll_at(item.first);
            queued = d != nullptr && item.second == d->path &&
                     std::atomic_ref<int32_t>(warm_state(d)).load() == WARM_QUEUED;
        }
        void* lib = nullptr;
        if (queued) {
            ShardRefusal refusal;
            // The lock is not held while the file is checked and mapped, so the emulation thread
            // need not wait for disk work.
            lib = shard_vet_and_load(item.second.c_str(), nullptr, &refusal);
            std::lock_guard<std::mutex> hold(warm_lock);
            OverlayDll* d = overlay_dll_at(item.first);
            // The table entry may have moved (a preflight removal) or the warm-up been cancelled.
            if (d != nullptr && item.second == d->path && warm_cas(d, WARM_QUEUED, lib ? WARM_MAPPED : WARM_FAILED)) {
                d->warm_handle = lib;
                if (lib) warm_loaded.fetch_add(1);
                // The handle now belongs to the table entry and must not reach the unload after
                // this block.
                lib = nullptr;
            } else if (d != nullptr && item.second == d->path) {
                // The same shard was cancelled during the mapping. Its state returns to idle, and
                // the library is unloaded below.
                d->warm_handle = nullptr;
                std::atomic_ref<int32_t>(warm_state(d)).store(WARM_IDLE);
            }
        }
        shlib_unload(lib);
        // Skipped and failed items count down as well, or overlay_warm_wait_idle would never
        // return.
        warm_pending.fetch_sub(1);
    }
    delete job;
}

// Queues the idle shards of region 0x00010000 that have 1 to 8 functions and no shortfall mark,
// then starts the thread. The first pass only finds out whether there is such a shard before the
// lock is taken.
void overlay_warm_start() {
    auto* job = new OverlayWarmJob{host_ticks_ms() + overlay_warm_delay_ms, {}};
    bool any = false;
    for (int i = 0; i < overlay_dll_count(); ++i) {
        const OverlayDll* d = overlay_dll_at(i);
        any = any || (d->region == 0x00010000u && !d->shortfall && d->functions >= 1 && d->functions <= 8);
    }
    if (any && overlay_warm_enabled() && !ld.warm_released && overlay_candidate_count() < NATIVE_CANDIDATE_MAX) {
        std::lock_guard<std::mutex> hold(warm_lock);
        for (int i = 0; i < overlay_dll_count(); ++i) {
            OverlayDll* d = overlay_dll_at(i);
            if (d->region != 0x00010000u || d->shortfall || d->functions < 1 || d->functions > 8) continue;
            // Only idle shards can be queued, so one that is mapped, failed or still cancelled is
            // left as it is.
            if (!warm_cas(d, WARM_IDLE, WARM_QUEUED)) continue;
            job->items.emplace_back(i, std::string(d->path));
            // Counted before the thread exists, so a wait that begins right after the start
            // already sees the work.
            warm_pending.fetch_add(1);
        }
    }
    if (job->items.empty()) {
        delete job;
        return;
    }
    try {
        // Nobody joins the thread; warm_pending reaching zero is the sign that its items are done.
        std::thread(overlay_warm_thread, job).detach();
    } catch (...) {
        // No thread was started, so the job is still owned here: states and counter are put back,
        // which lets a later start queue the same shards.
        std::lock_guard<std::mutex> hold(warm_lock);
        for (const auto& item : job->items) {
            OverlayDll* d = overlay_dll_at(item.first);
            if (d) warm_cas(d, WARM_QUEUED, WARM_IDLE);
            warm_pending.fetch_sub(1);
        }
        delete job;
    }
}

// Must not be called with the warm lock held, because the thread needs that lock to finish its
// items and the count would never reach zero.
void overlay_warm_wait_idle() {
    while (warm_pending.load() != 0) host_sleep_ms(5);
}

uint32_t overlay_warm_pending() { return warm_pending.load(); }
uint32_t overlay_warm_loaded() { return warm_loaded.load(); }

bool final_path_of_name(const char* path, std::string* out) { return path && shlib_final_path(path, out); }

// Answers 1 only if the resolved path lies inside the resolved cache root and its file name parses
// as a shard name. The output path is written only in that case.
int overlay_publication_path_check(const char* path, std::string* canonical) {
    if (!overlay_runtime_initialised() || path == nullptr || *path == 0) return 0;
    std::string root;
    if (!overlay_canonical_root(&root)) {
        overlay_loader_note("publication rejected: cache root %s does not canonicalize", overlay_cache_root());
        return 0;
    }
    std::string final_path;
    if (!final_path_of_name(path, &final_path) || !shlib_path_inside(final_path, root)) return 0;
    const size_t slash = final_path.rfind('/');
    if (!shard_name_parse(final_path.c_str() + slash + 1, nullptr, nullptr)) return 0;
    if (canonical) *canonical = final_path;
    return 1;
}

// Maps the library without registering anything. The caller owns the record until it passes it to
// overlay_publication_load or overlay_publication_discard.
OverlayPublication* overlay_publication_open(const char* path) {
    std::string canonical;
    // The record stores the path in a fixed array, so a longer one is refused here and not cut
    // off.
    if (!overlay_publication_path_check(path, &canonical) || canonical.size() >= size_t(OVERLAY_PATH_MAX)) return nullptr;
    ShardRefusal refusal;
    // The checks run on the open file, which is then mapped through its descriptor.
    void* module = shard_vet_and_load(canonical.c_str(), nullptr, &refusal);
    if (module == nullptr) return nullptr;
    auto* record = new OverlayPublication{};
    record->module = module;
    std::snprintf(record->path, sizeof record->path, "%s", canonical.c_str());
    return record;
}

// Uses up the record on every path, so the caller must not touch it afterwards. The result is that
// of overlay_dll_load, with -1 for a duplicate pair.
int overlay_publication_load(OverlayPublication* record) {
    if (record == nullptr) return 0;
    // The path is checked again because the files or the loaded list may have changed since the
    // record was opened.
    if (overlay_loading_frozen() || netplay_resimulating() || !overlay_publication_path_check(record->path, nullptr) ||
        overlay_loaded_contains(record->path)) {
        overlay_publication_discard(record);
        return 0;
    }
    // The load now owns the module, so only the record itself is deleted.
    const int result = overlay_dll_load(record->path, record->module);
    delete record;
    return result;
}

void overlay_publication_discard(OverlayPublication* record) {
    if (record == nullptr) return;
    shlib_unload(record->module);
    delete record;
}

const OverlayLoaderStats& overlay_loader_stats() {
    // Refusals are counted by the shard check and copied in at each read.
    ld.stats.shards_refused = shard_refusals();
    return ld.stats;
}

std::mutex& overlay_warm_mutex() { return warm_lock; }

bool overlay_dll_already_loaded(int index) {
    OverlayDll* d = overlay_dll_at(index);
    if (d == nullptr) return false;
    const int count = overlay_loaded_count();
    // The loaded list only grows between resets, so the remembered answer holds while its length
    // is unchanged and the path comparison is skipped.
    if (d->loaded_check_count != count) {
        d->loaded_check_answer = overlay_loaded_contains(d->path) ? 1 : 0;
        d->loaded_check_count = count;
    }
    return d->loaded_check_answer != 0;
}

// Returns 1 only if the load created candidates; a shard that is loaded, failed, short of slots or
// without functions gives 0 at once.
int overlay_lazy_load_dll(int index) {
    OverlayDll* d = overlay_dll_at(index);
    if (d == nullptr || d->load_failed || d->shortfall || d->functions < 1 || overlay_dll_already_loaded(index)) return 0;
    overlay_candidate_stats_mut().file_found = 1;
    {
        std::lock_guard<std::mutex> hold(warm_lock);
        // A warm-up still waiting is no longer needed. If the thread is mapping the file right
        // now, it sees the cancelled state and drops its library.
        warm_cas(d, WARM_QUEUED, WARM_CANCELLED);
    }
    const std::string path = d->path;
    const int result = overlay_dll_load(path.c_str(), nullptr);
    // The entry is looked up again, as the old pointer may not survive the load.
    d = overlay_dll_at(index);
    if (d == nullptr) return result > 0 ? 1 : 0;
    // A duplicate pair also ends here with -1; another attempt would gain nothing, since its
    // candidates already exist.
    if (result < 1) d->load_failed = 1;
    // The warm-up's reference is only an early mapping: drop it now that the loader holds its own.
    void* warm = nullptr;
    {
        std::lock_guard<std::mutex> hold(warm_lock);
        if (std::atomic_ref<int32_t>(warm_state(d)).load() == WARM_MAPPED) {
            warm = d->warm_handle;
            d->warm_handle = nullptr;
            std::atomic_ref<int32_t>(warm_state(d)).store(WARM_IDLE);
        }
    }
    // Unloaded after the lock is released, and after the load, so a library mapped early stays
    // mapped throughout.
    shlib_unload(warm);
    return result > 0 ? 1 : 0;
}

void overlay_loader_count_candidate_overflow(uint64_t n) { ld.stats.candidate_overflow += n; }

void overlay_loader_reset() {
    // Comes first because a running warm-up still changes shard states and the loaded counter,
    // which is cleared below.
    overlay_warm_wait_idle();
    ld.loaded.clear();
    std::memset(overlay_owner_flushes, 0, sizeof overlay_owner_flushes);
    ld.bundles.clear();
    ld.stats = OverlayLoaderStats{};
    ld.warm_released = false;
    warm_loaded.store(0);
    shard_refusals_reset();
}
