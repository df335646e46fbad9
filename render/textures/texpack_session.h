// Texture-pack session: the one active texture-replacement folder of the process, with its
// pack, the asset-root tracker when the folder is an asset root, the composed images and the
// counters. Opening, reloading and closing, switching dumping, and the flag queries the
// renderer asks for every reported VRAM change and textured draw. There is no lock: every
// change parks the render thread through the renderer's sync first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "render/textures/sampled_region.h"
#include "render/textures/texpack_renderer.h"
#include "render/textures/texture_pack.h"
#include "render/textures/upload_tracker.h"

// The record hd_diag fills; field names are the keys of the debug command's JSON reply.
struct HdDiagInfo {
    const char* root;
    int32_t active;
    int32_t replacements;
    int32_t dump;
    int32_t format;   // 1 asset root, 2 pack folder, 0 no session
    uint64_t draw_queries;
    uint64_t matched_draws;
    uint64_t ready_draws;
    uint64_t applied_draws;
    uint64_t dumped_textures;   // in the session's own block: captures the pack accepted
    uint64_t replacement_count;
    const char* diagnostic;
    uint64_t pending_dump_sources;
    uint64_t composition_hits;
    uint64_t composition_builds;
    uint64_t composition_pixels;
    uint64_t gl_uploads;
    uint64_t gl_evictions;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
};

struct Composition;   // a composed replacement image, owned through shared references

struct TexturePackSession {
    std::string path;                 // as opened; a reload reopens it
    UploadTracker* tracker = nullptr; // asset-root mode when set
    TexturePack* pack = nullptr;
    uint8_t replacements_on = 0;
    uint8_t dumps_on = 0;
    uint8_t dump_failed = 0;
    uint8_t copy_pending = 0;
    std::vector<std::shared_ptr<Composition>> compositions;
    uint64_t composition_bytes = 0;
    uint64_t composition_clock = 0;
    std::string last_error;
    std::deque<std::string> diagnostic_texts;   // every text hd_diag handed out
    std::vector<uint64_t> recent_uploads;       // x, y, w, h as four u16 in memory order
    HdDiagInfo stats{};                         // dumped_textures holds the accepted captures
};

extern TexturePackSession* g_texpack_session;
extern uint64_t texpack_generation;
extern const uint16_t* g_texpack_vram;
extern bool g_texpack_replay;


// 1 installed (or closed), 0 failed with the reason in err; the previous session stays then.
int texpack_open_session(const char* path, int replacements, int dumps, char* err, size_t err_len);
void texpack_close_session();
int texpack_reload(char* err, size_t err_len);
// Stores the new session in the slot, then destroys the one that was there.
void texpack_replace_session(TexturePackSession** slot, TexturePackSession* session);
void texpack_destroy_session(TexturePackSession* session);
void hd_set_dump(int on);
void texpack_reset_tracking();
// The reset-all-tracking step on one session (no-op for null).
void texpack_reset_all_tracking(TexturePackSession* s);
void texpack_destroy_at_exit();

int texpack_replacements_on();
int texpack_dumps_on_session();
int texpack_tracking_on_session();
void texpack_set_vram(const uint16_t* image);
void texpack_bind_vram(uint16_t* image);
void texpack_set_replay(int on);
// Rebuilds tracking after VRAM was restored from a snapshot.
void texpack_restage_after_snapshot();

// Start-up: opens the session named by PS1_VELMORA_HD_TEXTURE_ROOT with the flags of
// PS1_VELMORA_HD_REPLACEMENTS and PS1_VELMORA_HD_DUMP (on when they begin with "1"). Nothing
// when the root is unset or empty; a failure prints "VELMORA_TEXTURES failed: ...". Returns the
// open's result, or 1 when nothing was asked.
int texpack_startup_from_env();

// Runs one queued texture-replacement event record (kind, then six words) as the render thread's
// executor does: 0 write, 1 upload (read from VRAM), 2 write begin, 3 copy begin with the
// record's (destination x, destination y, w, h, source x, source y), 4 copy end, others write.
void texpack_texture_event(int kind, int a, int b, int c, int d, int e, int f);

// hd_diag and the renderer's counters.
void hd_diag(HdDiagInfo* out);

// Blob of the tracked uploads (the save-state side file) and the tracker data inside it.
void put_u32le(std::vector<uint8_t>& out, uint32_t value);
int tracker_serialize(const UploadTracker* t, uint8_t** out, size_t* out_len);
int tracker_data_validate(const uint8_t* data, size_t len);
int tracker_data_parse(const uint8_t* data, size_t len, uint64_t* next_id, std::vector<TrackedUpload>* uploads);
int tracker_deserialize(UploadTracker* t, const uint8_t* data, size_t len);
// The save states' side (runtime/savestate/hd_residency.h). Saving gives 1 with a new heap blob
// (freed with free) when a pack is active, else 0; loading gives 1 when the blob belongs to the
// active pack and the current VRAM and the tracking was restored.
int texpack_save_tracking(uint8_t** out_data, size_t* out_len);
int texpack_load_tracking(const uint8_t* data, size_t len);

// Start-up: attaches texture replacement to the runtime's seams (the VRAM binder the renderer
// wrappers call and the save states' residency side). Calling it again changes nothing.
void texpack_attach_runtime_hooks();
