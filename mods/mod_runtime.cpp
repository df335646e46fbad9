/*
 * Keeps the one shared mod record and prepares it for each launch. mods_apply_at_launch wipes what
 * an earlier launch left, points the package manager at the mods folder, reads the catalog and
 * then the selection, binds texture-pack folders and hashes the executable image; plan_ready goes
 * up last. Folders are bound through the ordinary selection edits, so the same checks apply. The
 * small accessors at the end work on the same record, so it matters whether they are called before
 * or after that reset.
 */
#include "mods/mod_runtime.h"

#include <cstdio>
#include <system_error>

#include "mods/mod_dispatch_hooks.h"
#include "mods/mod_selection_edit.h"
#include "mods/mod_selection_query.h"
#include "mods/mod_state.h"
#include "mods/mod_session.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_mount.h"
#include "runtime/cdrom/disc_sector.h"
#include "runtime/cdrom/hash.h"

namespace fs = std::filesystem;
using namespace TanveliskV4;

namespace {

// The manager starts with an empty root; mods_apply_at_launch gives it the real one.
ModRuntime make_runtime() {
    ModRuntime rt;
    mod_catalog_init(rt.manager, fs::path());
    return rt;
}

bool fail(std::string* error_out, const std::string& text) {
    if (error_out) *error_out = text;
    return false;
}

// Creates <folder>/replacements and <folder>/dumps for every HD-texture plug-in of a package
// that targets this game and names a folder resource "pack" the player has not chosen yet,
// and selects the folder. Failures are reported and do not stop the launch.
void provision_texture_packs(ModRuntime& rt, const fs::path& mods_root) {
    const std::string folder_name = mod_texture_pack_folder_name(rt.game_id);
    // Binding a folder changes the manager's selections or sources, not its packages, so this
    // iteration stays valid.
    for (const auto& [id, versions] : rt.manager.packages) {
        (void)versions;
        // Looks only at the version the player's selection picks, which is why the versions map
        // goes unused.
        const ModPackage* pkg = mod_catalog_find_package(rt.manager, id);
        if (!pkg) continue;
        bool targeted = false;
        for (const ModTarget& t : pkg->targets)
            if (t.game_id == rt.game_id || t.game_id == "*") targeted = true;
        if (!targeted) continue;
        for (const ModPlugin& plugin : pkg->plugins) {
            if (plugin.id != "psx.hd-textures") continue;
            const std::string& feature = plugin.feature;
            // Also non-empty for a usable default inside the package or a bound shared source, so
            // those keep their path. When two packages share one source, the first binds it and
            // the second stops here.
            if (!mod_feature_resource_get(rt.manager, id, feature, "pack").empty()) continue;
            const ModResource* res = mod_resource_find(pkg->resources, feature, "pack");
            if (!res || !mod_resource_wants_folder(*res)) continue;
            std::error_code ec;
            // Absolute, so the stored choice does not depend on the working directory. Root "mods"
            // and game id "GAME.01" give a path ending in mods/texture-packs/GAME_01.
            fs::path folder = fs::absolute(mods_root / "texture-packs" / folder_name, ec);
            std::string problem;
            // Both folders must exist before the bind below, because mod_feature_resource_set
            // refuses a path that is not a directory. Each step runs only while ec is clear, so
            // the first failure is the one reported.
            if (!ec) fs::create_directories(folder / "replacements", ec);
            if (!ec) fs::create_directories(folder / "dumps", ec);
            if (ec) problem = ec.message();
            else if (!mod_feature_resource_set(rt.manager, id, feature, "pack", folder, &problem) && problem.empty())
                problem = "cannot select texture pack folder";
            if (!problem.empty()) std::fprintf(stderr, "tanvelisk: texture pack folder: %s\n", problem.c_str());
        }
    }
}

}  // namespace

ModRuntime& mod_runtime() {
    static ModRuntime rt = make_runtime();
    return rt;
}

std::string mod_texture_pack_folder_name(const std::string& game_id) {
    if (game_id.empty()) return "game";
    std::string out = game_id;
    for (char& c : out) {
        // Explicit ASCII ranges keep the result independent of the locale. The test is per byte: a
        // two-byte UTF-8 letter becomes two underscores.
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!keep) c = '_';
    }
    return out;
}

bool mods_apply_at_launch(const fs::path& mods_root, const std::string& game_id, uint32_t boot_pc,
                          const std::string& exe_path, std::string* error_out) {
    title_session_end();
    ModRuntime& rt = mod_runtime();
    rt.saved_manager.reset();
    rt.netplay_plan_fingerprint.clear();
    mod_catalog_set_root(rt.manager, fs::path());

    mod_plan_hooks_clear();
    rt.data_extents.clear();
    rt.track_extents.clear();
    rt.appended_track_start = 0;

    rt.active_plan = ModResolution{};
    rt.resolved_plan = ModResolution{};
    // Points into active_plan, which was just replaced, so it has to be nulled along with it.
    rt.current_plugin = nullptr;
    // The four indexes hold positions in the old plan's patches and overlay writes, which mean
    // nothing beside an empty plan.
    rt.raw_patch_index.clear();
    rt.user_patch_index.clear();
    rt.raw_overlay_index.clear();
    rt.user_overlay_index.clear();
    rt.game_id.clear();
    rt.last_error.clear();
    rt.exe_fingerprint.clear();
    rt.disc_fingerprint.clear();
    rt.stock_disc_path.clear();
    rt.derived_disc_path.clear();
    rt.boot_pc = 0;
    rt.plan_ready = false;
    rt.boot_patches_done = false;
    rt.boot_rejected = false;
    rt.disc_service_on = false;
    rt.disc_overlay_disabled = false;

    mod_catalog_set_root(rt.manager, fs::path(mods_root));
    rt.game_id = game_id;
    // Clears the top three bits: 0x80010000 and 0xA0010000 both become 0x00010000.
    rt.boot_pc = boot_pc & 0x1FFFFFFF;

    // The selection is loaded only after the catalog refresh succeeds. If either fails, plan_ready
    // stays false from the reset above.
    if (!mod_catalog_refresh(rt.manager, &rt.last_error) || !mod_state_load(rt.manager, &rt.last_error))
        return fail(error_out, rt.last_error);

    for (const std::string& text : rt.manager.ignored_manifests)
        std::fprintf(stderr, "tanvelisk: mod manifest ignored: %s\n", text.c_str());
    for (const std::string& id : mod_selection_orphans(rt.manager))
        std::printf("tanvelisk: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());

    // Needs the catalog, the loaded selection and rt.game_id; run before the state load, it could
    // not see a folder the player chose earlier.
    provision_texture_packs(rt, mods_root);

    // An unreadable executable image does not fail the launch: the fingerprint stays empty and the
    // error text is dropped.
    if (!image_fingerprint(exe_path, rt.exe_fingerprint, &rt.last_error)) {
        rt.exe_fingerprint.clear();
        rt.last_error.clear();
    }
    rt.plan_ready = true;
    return true;
}

bool image_fingerprint(const fs::path& path, std::string& fingerprint_out, std::string* error_out) {
    fingerprint_out.clear();
    if (path.empty()) return true;
    const std::string given = path.string();
    const DiscMountChoice choice = disc_mount_resolve(given);
    // The mount choice may name a different file from the one given, and that file is hashed.
    // Error texts still quote the given path.
    const std::string file = choice.mount_path.empty() ? given : choice.mount_path;
    uint8_t digest[32];
    if (path_has_extension(file, ".chd")) {
        DiscImage img;
        disc_image_init(&img);
        if (!disc_image_open(&img, file)) return fail(error_out, "cannot decode image fingerprint: " + given);
        Sha256Context ctx;
        sha256_init(&ctx);
        uint8_t frame[2352];
        // Hashing decoded frames makes the result independent of how the CHD was compressed. A
        // lead-out of 3 feeds frames 0, 1 and 2, which is 7,056 bytes.
        const uint32_t leadout = disc_image_leadout(&img);
        for (uint32_t lba = 0; lba < leadout; ++lba) {
            if (!disc_image_read_2352(&img, lba, frame)) {
                disc_image_close(&img);
                return fail(error_out, "cannot finish decoding image fingerprint: " + given);
            }
            sha256_update(&ctx, frame, sizeof frame);
        }
        disc_image_close(&img);
        sha256_final(&ctx, digest);
    } else {
        const int rc = hash_file_sha256(file, digest);
        if (rc == 1) return fail(error_out, "cannot fingerprint image: " + given);
        if (rc != 0) return fail(error_out, "cannot finish fingerprinting image: " + given);
    }
    fingerprint_out = sha256_hex(digest);
    return true;
}

std::string mod_plan_name() {
    const ModRuntime& rt = mod_runtime();
    return rt.active_plan.ok ? rt.active_plan.fingerprint : std::string();
}

// mods_apply_at_launch clears this value, so it lasts only when set after that call.
void netplay_mod_plan_fingerprint_set(const std::string& fingerprint) {
    mod_runtime().netplay_plan_fingerprint = fingerprint;
}

// Unlike the fingerprint above, this flag is not touched by mods_apply_at_launch and may be set
// before it.
void mod_launch_flag_set(bool netplay_plan) { mod_runtime().launch_flag = netplay_plan; }
bool mod_launch_flag() { return mod_runtime().launch_flag; }
