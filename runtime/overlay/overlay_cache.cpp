#include "runtime/overlay/overlay_cache.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/dir_match.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/shared_lib.h"
#include "runtime/core/memory_map.h"
#include "runtime/core/ram_tracking.h"
#include "runtime/overlay/overlay_candidates.h"
#include "runtime/overlay/overlay_freeze.h"
#include "runtime/overlay/overlay_layout.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_runtime.h"
#include "runtime/overlay/overlay_shard_check.h"
#include "runtime/savestate/session_frontend.h"

namespace fs = std::filesystem;

namespace {

struct PageNode {
    int32_t link;
    int32_t next;
};

// The big tables are made on first use: a run without overlay_cache never pays for them.
struct Index {
    OverlayDll* dlls;
    int dll_count;
    RangeLink* links;
    int link_count;
    int32_t hash_head[RANGE_LINK_MAX];
    int32_t dll_head[OVERLAY_DLL_MAX];
    int32_t page_head[OVERLAY_RAM_PAGES];
    int32_t page_tail[OVERLAY_RAM_PAGES];
    PageNode* nodes;
    int node_count;
    bool overflow;
};

Index* ix;
uint32_t native_entry_bits[GUEST_RAM_CAPACITY / 4 / 32];

Index& index() {
    if (ix == nullptr) {
        ix = static_cast<Index*>(std::calloc(1, sizeof(Index)));
        ix->dlls = static_cast<OverlayDll*>(std::calloc(OVERLAY_DLL_MAX, sizeof(OverlayDll)));
        ix->links = static_cast<RangeLink*>(std::calloc(RANGE_LINK_MAX, sizeof(RangeLink)));
        ix->nodes = static_cast<PageNode*>(std::calloc(RANGE_LINK_PAGE_NODES, sizeof(PageNode)));
        if (!ix->dlls || !ix->links || !ix->nodes) std::abort();
    }
    return *ix;
}

void clear_links() {
    Index& x = index();
    x.link_count = 0;
    x.node_count = 0;
    x.overflow = false;
    for (int32_t& h : x.hash_head) h = -1;
    for (int32_t& h : x.dll_head) h = -1;
    for (uint32_t p = 0; p < OVERLAY_RAM_PAGES; ++p) x.page_head[p] = x.page_tail[p] = -1;
    std::memset(native_entry_bits, 0, sizeof native_entry_bits);
}

}  // namespace

uint32_t overlay_dir_segment(const std::string& dir) {
    const size_t slash = dir.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
    if (name.size() == 9) {
        if (strncasecmp(name.c_str(), "seg-kuseg", 9) == 0) return 0;
        if (strncasecmp(name.c_str(), "seg-kseg1", 9) == 0) return 0xA0000000u;
    }
    return 0x80000000u;
}

namespace {

uint64_t write_time(const std::string& path) {
    std::error_code ec;
    const auto t = fs::last_write_time(path, ec);
    return ec ? 0 : uint64_t(t.time_since_epoch().count());
}

std::vector<std::string> shard_names(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& n : fs_dir_matching(dir, OVERLAY_SHARD_PATTERN))
        if (shard_name_parse(n.c_str(), nullptr, nullptr)) out.push_back(n);
    return out;
}

void index_dir(const std::string& dir, uint8_t rank) {
    Index& x = index();
    for (const std::string& name : shard_names(dir)) {
        if (x.dll_count >= OVERLAY_DLL_MAX) {
            overlay_loader_note("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED — their regions "
                                "will run interpreted. Raise CACHE_IDX_CAP.",
                                OVERLAY_DLL_MAX, dir.c_str());
            return;
        }
        const std::string path = dir + "/" + name;
        if (path.size() >= size_t(OVERLAY_PATH_MAX) || overlay_dll_find(path.c_str()) >= 0) continue;
        std::lock_guard<std::mutex> hold(overlay_warm_mutex());
        OverlayDll& d = x.dlls[x.dll_count];
        d = OverlayDll{};
        shard_name_parse(name.c_str(), &d.region, &d.second);
        d.segment = overlay_dir_segment(dir);
        d.mtime = write_time(path);
        d.rank = rank;
        d.loaded_check_count = -1;
        std::snprintf(d.path, sizeof d.path, "%s", path.c_str());
        d.resident = shard_resident_marker(path) ? 1 : 0;
        ++x.dll_count;
    }
}

// Maps each shard once (after the pre-load checks) and asks its ABI; shards that fail leave the
// table but stay on disk. A folder whose shards all pass gets the marker and is not asked again.
void preflight_dir(const std::string& dir) {
    char marker[1100];
    std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir.c_str(), OVERLAY_MODULE_ABI);
    std::error_code ec;
    if (!fs::is_directory(dir, ec) || fs::exists(marker, ec)) return;
    int rejected = 0, kept = 0;
    for (const std::string& name : shard_names(dir)) {
        const std::string path = dir + "/" + name;
        ShardRefusal refusal;
        void* lib = shard_vet_and_load(path.c_str(), nullptr, &refusal);
        auto abi = lib ? reinterpret_cast<uint32_t (*)()>(shlib_symbol(lib, "overlay_abi")) : nullptr;
        const bool ok = abi != nullptr && abi() == OVERLAY_MODULE_ABI;
        shlib_unload(lib);
        if (ok) {
            ++kept;
            continue;
        }
        ++rejected;
        const int i = overlay_dll_find(path.c_str());
        if (i >= 0) overlay_dll_remove(i);
    }
    if (rejected > 0) {
        overlay_loader_note("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir.c_str());
        return;
    }
    fs_write_file_atomic(marker, "", 0);
}

void index_tree(const char* backend, uint8_t rank) {
    const std::string base = overlay_tree_dir(backend);
    for (const std::string& dir : {base, base + "/seg-kuseg", base + "/seg-kseg1"}) {
        index_dir(dir, rank);
        preflight_dir(dir);
    }
}

void add_page_node(int32_t link, uint32_t page) {
    Index& x = index();
    // Links are added in order, so the newest can only be at the tail.
    if (x.page_tail[page] >= 0 && x.nodes[x.page_tail[page]].link == link) return;
    if (x.node_count >= RANGE_LINK_PAGE_NODES) {
        x.overflow = true;
        return;
    }
    const int32_t n = x.node_count++;
    x.nodes[n] = {link, -1};
    if (x.page_tail[page] >= 0) x.nodes[x.page_tail[page]].next = n;
    else x.page_head[page] = n;
    x.page_tail[page] = n;
}

// Links one manifest's entries; false when a limit stopped linking altogether.
bool link_manifest(int di, const Manifest& m) {
    Index& x = index();
    OverlayDll& d = x.dlls[di];
    for (int k = 0; k < m.count; ++k) {
        const ManifestEntry& e = m.entries[k];
        if (!e.valid || e.nranges < 1) continue;
        overlay_native_entry_set(e.addr & 0x1FFFFFFFu);
        if (x.link_count >= RANGE_LINK_MAX) {
            x.overflow = true;
            return false;
        }
        const int32_t li = x.link_count++;
        RangeLink& l = x.links[li];
        l = RangeLink{};
        l.dll = di;
        l.entry = e;
        l.state = 255;
        l.next_dll = x.dll_head[di];
        x.dll_head[di] = li;
        const uint32_t h = range_link_hash(e.addr & 0x1FFFFFFFu);
        l.next_hash = x.hash_head[h];
        x.hash_head[h] = li;
        ++d.indexed;
        for (int r = 0; r < e.nranges; ++r) {
            const uint32_t start = e.range_start[r] & 0x1FFFFFFFu;
            if (start > 0x7FFFFFu) continue;
            const uint32_t masked = start & ram_mirror_mask;
            if (uint64_t(masked) + e.range_len[r] <= guest_ram_size) native_pages_mark(masked, e.range_len[r]);
            uint32_t last = uint32_t((uint64_t(start) + e.range_len[r] - 1) >> 12);
            if (last > OVERLAY_RAM_PAGES - 1) last = OVERLAY_RAM_PAGES - 1;
            for (uint32_t p = start >> 12; p <= last; ++p) {
                add_page_node(li, p);
                if (x.overflow) return false;
            }
        }
    }
    return true;
}

void hash_mismatch_search(const char* backend) {
    char expected[128];
    std::snprintf(expected, sizeof expected, "cg%d_%08x_gc%08x_f%u", OVERLAY_CODEGEN_VERSION, OVERLAY_CODEGEN_HASH,
                  overlay_config_hash(), OVERLAY_FLAVOUR);
    const std::string parent =
        std::string(overlay_cache_root()) + "/" + overlay_game_id() + "/" + backend + "/" + OVERLAY_ARCH_ABI;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, 2, "cg") != 0 || name == expected || !it->is_directory(ec)) continue;
        if (fs_dir_matching(parent + "/" + name, OVERLAY_SHARD_PATTERN).empty()) continue;
        overlay_loader_note(
            "*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The autocompile is "
            "writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED "
            "(slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS build's framework.",
            backend, expected, backend, name.c_str());
    }
}

void print_inventory() {
    const std::string v = env_string("PSX_OVERLAY_CACHE_INVENTORY");
    if (!env_truth(v.c_str(), EnvRule::NonZero)) return;
    Index& x = index();
    std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", x.dll_count,
                 OVERLAY_ARCH_ABI);
    for (int i = 0; i < x.dll_count; ++i) {
        const OverlayDll& d = x.dlls[i];
        const char* slash = std::strrchr(d.path, '/');
        std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : d.path, d.region,
                     d.functions, d.resident ? ", BIOS-resident" : "");
    }
    std::fflush(stderr);
}

}  // namespace

std::string overlay_tree_dir(const char* backend) {
    char buf[1100];
    std::snprintf(buf, sizeof buf, "%s/%s/%s/%s/cg%d_%08x_gc%08x_f%u", overlay_cache_root(), overlay_game_id(), backend,
                  OVERLAY_ARCH_ABI, OVERLAY_CODEGEN_VERSION, OVERLAY_CODEGEN_HASH, overlay_config_hash(),
                  OVERLAY_FLAVOUR);
    return buf;
}

const char* overlay_arch_abi() { return OVERLAY_ARCH_ABI; }

void overlay_cache_index() {
    Index& x = index();
    index_tree(OVERLAY_BACKEND_GCC, 2);
    index_tree(OVERLAY_BACKEND_TCC, 1);
    for (int i = 0; i < x.dll_count; ++i) x.dlls[i].resident = shard_resident_marker(x.dlls[i].path) ? 1 : 0;
    clear_links();
    bool linking = true;
    for (int i = 0; i < x.dll_count; ++i) {
        OverlayDll& d = x.dlls[i];
        d.functions = 0;
        d.indexed = 0;
        d.linked = 0;
        const std::string mpath = shard_sidecar(d.path, OVERLAY_MANIFEST_SUFFIX);
        Manifest m;
        if (!manifest_parse(mpath.c_str(), &m)) continue;
        if (m.segment != d.segment) {
            overlay_loader_note("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
                                mpath.c_str(), m.segment, d.segment);
        } else {
            d.linked = 1;
            d.functions = m.count;
            if (linking) linking = link_manifest(i, m);
        }
        manifest_free(&m);
    }
    for (int i = 0; i < overlay_candidate_count(); ++i) overlay_native_entry_set(overlay_candidate_at(i)->addr);
    if (x.dll_count == 0) {
        hash_mismatch_search(OVERLAY_BACKEND_GCC);
        hash_mismatch_search(OVERLAY_BACKEND_TCC);
    }
    print_inventory();
}

void overlay_cache_rescan() {
    if (!overlay_runtime_initialised() || overlay_loading_frozen() || netplay_resimulating()) return;
    overlay_cache_index();
    overlay_resident_preload();
    overlay_recovered_regions_clear();
    overlay_candidate_epoch_bump();
}

int overlay_dll_count() { return ix ? ix->dll_count : 0; }

OverlayDll* overlay_dll_at(int i) { return ix && i >= 0 && i < ix->dll_count ? &ix->dlls[i] : nullptr; }

bool overlay_path_equal(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char ca = *a == '\\' ? '/' : char(std::tolower(static_cast<unsigned char>(*a)));
        char cb = *b == '\\' ? '/' : char(std::tolower(static_cast<unsigned char>(*b)));
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

int overlay_dll_find(const char* path) {
    for (int i = 0; i < overlay_dll_count(); ++i)
        if (overlay_path_equal(ix->dlls[i].path, path)) return i;
    return -1;
}

void overlay_dll_remove(int i) {
    if (!ix || i < 0 || i >= ix->dll_count) return;
    overlay_warm_release(i);
    std::lock_guard<std::mutex> hold(overlay_warm_mutex());
    ix->dlls[i] = ix->dlls[ix->dll_count - 1];
    --ix->dll_count;
}

int range_link_count() { return ix ? ix->link_count : 0; }
RangeLink* range_link_at(int i) { return ix && i >= 0 && i < ix->link_count ? &ix->links[i] : nullptr; }
uint32_t range_link_hash(uint32_t phys) { return (phys * 31153u) & 0xFFFFu; }
int32_t range_link_hash_first(uint32_t phys) { return ix ? ix->hash_head[range_link_hash(phys)] : -1; }
int32_t range_link_dll_first(int dll) { return ix && dll >= 0 && dll < OVERLAY_DLL_MAX ? ix->dll_head[dll] : -1; }
int32_t range_link_page_first(uint32_t page) { return ix && page < OVERLAY_RAM_PAGES ? ix->page_head[page] : -1; }
int32_t range_link_node_next(int32_t node) { return ix->nodes[node].next; }
int32_t range_link_node_link(int32_t node) { return ix->nodes[node].link; }
bool range_link_overflow() { return ix && ix->overflow; }

void overlay_native_entry_set(uint32_t phys) {
    if (phys < GUEST_RAM_CAPACITY && (phys & 3) == 0) native_entry_bits[phys >> 7] |= 1u << ((phys >> 2) & 31);
}

bool overlay_native_entry_test(uint32_t phys) {
    return phys < GUEST_RAM_CAPACITY && (native_entry_bits[phys >> 7] >> ((phys >> 2) & 31)) & 1;
}

void overlay_cache_reset() {
    if (ix) {
        ix->dll_count = 0;
        clear_links();
    }
    std::memset(native_entry_bits, 0, sizeof native_entry_bits);
}
