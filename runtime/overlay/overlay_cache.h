// The overlay shard cache: the directory layout the tool chain fills, the table of shards found
// there (the cache index), the ABI preflight with its marker files, and the range-link index
// built from the shards' manifests, through which the loaders find the shard that covers a
// guest address.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/overlay/overlay_manifest.h"

constexpr int OVERLAY_DLL_MAX = 4096;
constexpr int OVERLAY_PATH_MAX = 768;          // 767 characters
constexpr int RANGE_LINK_MAX = 65536;
constexpr int RANGE_LINK_PAGE_NODES = 524288;
constexpr uint32_t OVERLAY_RAM_PAGES = 2048;

// Warm-up states of a shard.
enum : int32_t { WARM_FAILED = -1, WARM_IDLE = 0, WARM_QUEUED = 1, WARM_MAPPED = 2, WARM_CANCELLED = 3 };

struct OverlayDll {
    uint32_t region;                // first name group
    uint32_t second;                // second name group
    uint32_t segment;               // from the folder: seg-kuseg 0, seg-kseg1 0xA0000000, else 0x80000000
    uint64_t mtime;                 // last write time (nanoseconds)
    int32_t functions;              // manifest entries once linked
    int32_t indexed;                // range links made for it
    uint8_t rank;                   // 2 gcc, 1 tcc
    uint8_t linked;                 // manifest parsed and its segment matched
    uint8_t load_failed;            // a lazy load gave no candidate
    int32_t resident;               // BIOS-resident marker present
    int32_t shortfall;              // suppressed: the candidate table had no room
    int32_t loaded_check_count;     // loaded-list count at the last "already loaded" test, -1 none
    int32_t loaded_check_answer;
    int32_t warm_state;             // WARM_*; shared with the warm-up thread (atomic access)
    void* warm_handle;              // the warm-up's reference to the mapped library
    char path[OVERLAY_PATH_MAX];
};

struct RangeLink {
    int32_t dll;                    // DLL table index
    ManifestEntry entry;
    uint32_t gen_sum;               // page-generation sum at the last check
    uint8_t state;                  // 255 not compared, 0 matches memory, 1 does not
    int32_t next_hash;              // next link whose address hashes alike
    int32_t next_dll;               // next link of the same DLL
};

// The two backend trees' base folders of this runtime.
std::string overlay_tree_dir(const char* backend);
const char* overlay_arch_abi();

void overlay_cache_index();
void overlay_cache_rescan();

int overlay_dll_count();
OverlayDll* overlay_dll_at(int i);                   // null out of range
int overlay_dll_find(const char* path);              // table index, -1 when absent
// Paths compare without case, '/' and '\\' alike.
bool overlay_path_equal(const char* a, const char* b);

// Range-link index.
int range_link_count();
RangeLink* range_link_at(int i);
int32_t range_link_hash_first(uint32_t phys);        // first link whose address hashes like phys
int32_t range_link_dll_first(int dll);               // first link of a DLL
// Links on a 4 KiB page: first node, then node_next; node_link gives the link of a node.
int32_t range_link_page_first(uint32_t page);
int32_t range_link_node_next(int32_t node);
int32_t range_link_node_link(int32_t node);
bool range_link_overflow();
uint32_t range_link_hash(uint32_t phys);

// Native-entry bitmap: one bit per RAM word (8 MB).
void overlay_native_entry_set(uint32_t phys);
bool overlay_native_entry_test(uint32_t phys);

// The segment a shard folder stands for: "seg-kuseg" 0, "seg-kseg1" 0xA0000000 (either case),
// any other folder 0x80000000. dir is the folder's path; its last component counts.
uint32_t overlay_dir_segment(const std::string& dir);

// Removes table entry i, moving the last entry into its place (the preflight).
void overlay_dll_remove(int i);

void overlay_cache_reset();
