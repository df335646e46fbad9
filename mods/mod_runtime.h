// The mod runtime's one process-wide record: the package manager with the player's selection,
// the activated mod plan with the sector indexes of its disc writes, the fingerprints and paths
// of the launch and a handful of flags. Every mod-runtime operation reaches it through
// mod_runtime(), which builds it on first use. Also the first launch step, which points the
// manager at the mods folder and readies the plan for commit, and the SHA-256 image identity.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_catalog.h"
#include "mods/mod_resolution.h"

// Data sectors appended after the mounted disc's lead-out: sector_count stored sectors of 2,336
// bytes (a Mode 2 sector without sync and header) at data.
struct DerivedDiscExtent {
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    const uint8_t* data = nullptr;
};

// One audio track of a replacement track table: raw frames at data, or the image's own sectors
// from source_lba when data is null.
struct DerivedTrackExtent {
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    int32_t source_lba = 0;
    const uint8_t* data = nullptr;
};

// Sector LBA -> positions (ascending) of the plan's patches or overlay writes touching it.
using ModSectorIndex = std::map<uint32_t, std::vector<size_t>>;

struct ModRuntime {
    std::vector<DerivedDiscExtent> data_extents;
    std::vector<DerivedTrackExtent> track_extents;
    uint32_t appended_track_start = 0;
    bool plugin_activation_open = false;
    TanveliskV4::ModPackageManager manager;
    TanveliskV4::ModResolution active_plan;
    TanveliskV4::ModResolution resolved_plan;
    ModSectorIndex raw_patch_index;
    ModSectorIndex user_patch_index;
    ModSectorIndex raw_overlay_index;
    ModSectorIndex user_overlay_index;
    std::string game_id;
    std::string last_error;
    std::string exe_fingerprint;    // 64 lower-case hex digits, or empty
    std::string disc_fingerprint;   // 64 lower-case hex digits, or empty
    std::filesystem::path stock_disc_path;
    std::filesystem::path derived_disc_path;
    uint32_t boot_pc = 0;           // masked with 0x1FFFFFFF
    bool plan_ready = false;
    bool boot_patches_done = false;
    // The boot guard refused the plan. A later state load then checks the guard again before it
    // writes anything, as a load before boot does: a refused plan is never written unguarded.
    bool boot_rejected = false;
    bool disc_service_on = false;
    bool disc_overlay_disabled = false;
    bool own_view_only = false;
    const TanveliskV4::ModPlanPlugin* current_plugin = nullptr;   // points into active_plan

    // Beside the record, with the same lifetime.
    std::string netplay_plan_fingerprint;
    std::unique_ptr<TanveliskV4::ModPackageManager> saved_manager;
    bool launch_flag = false;
};

// The record, built on first use (thread-safe) and destroyed at process exit.
ModRuntime& mod_runtime();

// First launch step: resets what an earlier launch left, rescans the catalog under mods_root,
// loads the selection, reports ignored manifests and orphaned selections, provisions
// texture-pack folders and fingerprints the executable image. False with the reason in
// *error_out (when given) when the catalog or the selection cannot be read; the game then runs
// without mods.
bool mods_apply_at_launch(const std::filesystem::path& mods_root, const std::string& game_id, uint32_t boot_pc,
                          const std::string& exe_path, std::string* error_out);

// SHA-256 identity of an image as 64 lower-case hex digits: of the file that would be mounted
// for path, or for a CHD of its decoded raw frames 0 to lead-out - 1. An empty path gives an
// empty fingerprint. False with the reason in *error_out (when given).
bool image_fingerprint(const std::filesystem::path& path, std::string& fingerprint_out, std::string* error_out);

// The texture-pack folder name of a game id: every character that is not an ASCII letter,
// digit, '-' or '_' becomes '_'; "game" for an empty id.
std::string mod_texture_pack_folder_name(const std::string& game_id);

// The active plan's fingerprint; empty while no plan is active.
std::string mod_plan_name();

void netplay_mod_plan_fingerprint_set(const std::string& fingerprint);

// What start-up computes for netplay: whether it uses package mod plans.
void mod_launch_flag_set(bool netplay_plan);
bool mod_launch_flag();
