// Texture pack: everything that belongs to one texture-pack folder in pack mode: where it
// lies, the replacement index built from its "replacements" folder, its config.yaml options,
// the dump capture state and the worker that loads replacement images and writes dumps.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "render/textures/pack_config.h"
#include "render/textures/replacement_index.h"
#include "render/textures/texture_pack_records.h"

struct TexturePack {
    std::string root;         // pack root: absolute, lexically normal, UTF-8
    std::string warnings;     // warning texts joined by "; "
    std::string status_text;  // rebuilt by texpack_stats
    std::filesystem::path replacements_dir;
    std::filesystem::path dumps_dir;

    // Replacement index (filled while opening, read-only afterwards).
    std::vector<ReplacementEntry> entries;
    ReplacementHashLists upload_index[3];                      // per mode, is_page 0
    std::unordered_map<uint64_t, PageSlot> page_index[3];      // per mode, by packed rectangle
    std::unordered_map<std::string, uint32_t> name_index;      // canonical name to position

    // Dump capture.
    std::vector<UploadSnapshot> upload_snapshots;
    std::vector<PageSourceRef> page_sources;
    std::deque<std::shared_ptr<Source>> pending_sources;
    std::vector<CopyRecapture> copy_recaptures;
    uint32_t copy_dest[4] = {};
    bool copy_recapture_pending = false;
    std::vector<HashCacheEntry> hash_cache;
    std::vector<PageQueryCacheEntry> page_query_cache;
    std::shared_ptr<DumpHistory> dump_history;
    TexturePackOptions options;
    uint64_t pending_source_bytes = 0;
    uint64_t pending_palette_records = 0;
    uint64_t dumps_queued = 0;
    uint64_t hash_cache_bytes_max = 64ull << 20;
    uint64_t hash_cache_entries_max = 256;
    uint64_t capture_generation = 1;
    std::string dump_error;
    uint64_t ignored_count = 0;
    uint64_t ambiguous_count = 0;
    bool candidate_budget_warned = false;
    uint32_t sample_calls = 0;
    int64_t next_checkpoint_ns = 0;

    // Worker: worker_mutex guards every field from here to worker_error.
    std::mutex worker_mutex;
    std::condition_variable worker_wake;
    std::unordered_map<uint64_t, ImageSlot> image_cache;
    std::deque<uint64_t> load_queue;
    std::deque<DumpJob> dump_queue;
    std::thread worker_thread;
    uint64_t replacement_cache_bytes_max = 64ull << 20;  // 0 switches loading off
    uint64_t decoded_bytes = 0;
    uint64_t dump_queue_bytes = 0;
    uint64_t cache_clock = 0;
    uint64_t decoded_images = 0;
    uint64_t decode_evictions = 0;
    bool worker_stop = false;
    bool dump_busy = false;
    bool load_busy = false;               // a replacement image loads with the lock released
    std::string worker_error;
    std::condition_variable worker_idle;  // notified after every job (tests wait on it)
};

struct TexturePackStats {
    const char* root;
    const char* diagnostic;  // valid until the next texpack_stats call or the pack's destruction
    uint64_t replacement_count;
    uint64_t ambiguous;
    uint64_t ignored;
    uint64_t dumped_textures;
    uint64_t pending_dump_sources;
    uint64_t pending_palette_records;
    uint64_t pending_source_bytes;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
};

// Bounds on the work an open does on a damaged or hostile folder. Reaching any fails the open.
struct TexturePackLimits {
    uint64_t scan_entries = 1048576;  // directory entries visited
    uint64_t files = 262144;          // candidate image files
    uint64_t entries = 262144;        // index entries
    uint64_t config_bytes = 1048576;  // size of config.yaml
    uint64_t hashes_ini_bytes = 16777216;   // size of an asset root's Hashes.ini (about 260,000 lines)
};
const TexturePackLimits& texpack_limits();
// Tests only: lower the limits; texpack_reset_limits restores the built-in values.
void texpack_set_limits_for_test(const TexturePackLimits& limits);
void texpack_reset_limits();

// Opens the pack at root (UTF-8). On success *out holds it; on failure *out is null and err
// receives the reason (cut to err_len - 1 bytes).
bool texpack_open(const char* root, TexturePack** out, char* err, size_t err_len);
// Finishes pending dumps, stops the worker and frees the pack. A null pack does nothing.
void texpack_free(TexturePack* pack);
// Constructor and destructor of the record (the destructor stops and joins the worker first).
void texpack_init(TexturePack* pack);
void texpack_destroy(TexturePack* pack);
// Destroys and frees the pack the holder points to, and nulls the holder.
void texpack_reset(TexturePack*& holder);
// Counts one skipped item and adds its text to the warning list while that is under 2 KiB.
void texpack_warn(TexturePack* pack, const char* text);
// Copies text into the caller's buffer, cut to fit; nothing when err is null or err_len 0.
void write_error_text(char* err, size_t err_len, const char* text);
// Statistics and diagnostic text; a null pack leaves out zeroed.
void texpack_stats(TexturePack* pack, TexturePackStats* out);
void texpack_get_options(const TexturePack* pack, TexturePackOptions* out);
bool texpack_linear_filter(const TexturePack* pack);
uint64_t texpack_capture_generation(const TexturePack* pack);

// Pushes every pending dump through the worker and waits for it: 1 done, -1 failed (text in
// msg when given), -1 for a null pack.
int texpack_finish_dumps(TexturePack* pack, char* msg, uint64_t msg_size);
