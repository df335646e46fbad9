/*
 * Carries a resolved plan through its phases in a fixed order: netplay checks, overlay
 * verification, derived disc, saved selection, then installation into the ModRuntime that
 * mod_runtime() returns. The helpers share that runtime: they read the stock disc path and the
 * manager from it and signal failure by returning false, with the reason kept in last_error.
 * Whatever can fail runs before the old plan's hooks and extents are cleared, and the sector
 * indexes are built last because they refer to positions in the installed plan.
 */
#include "mods/mod_activation.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "mods/mod_dispatch_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/mod_session.h"
#include "mods/mod_state.h"
#include "mods/mod_xdelta.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/fs_publish.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_sector.h"
#include "runtime/cdrom/hash.h"
#include "runtime/trace/launch_timing.h"

namespace fs = std::filesystem;
using namespace TanveliskV4;

namespace {

// The result is false in every case, so a caller can record the reason and leave, or clear its ok
// flag, in one statement.
bool stage_fail(ModRuntime& rt, const std::string& text) {
    rt.last_error = text;
    return false;
}

// Besides checking the form of a SHA-256, this keeps path separators and dots out of a text that
// derived_disc turns into a file name.
bool fingerprint_text_valid(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// SHA-256 of an overlay's stock range read from a CHD image, in sectors of the write's kind.
bool chd_range_digest(ModRuntime& rt, const ModPlanOverlay& o, std::string* hex) {
    const std::string path = rt.stock_disc_path.string();
    DiscImage img;
    disc_image_init(&img);
    if (!disc_image_open(&img, path)) return stage_fail(rt, "cannot open stock CHD range: " + path);
    const bool raw = o.target == MOD_TARGET_DISC_RAW;
    const uint64_t s = raw ? 2352 : 2048;
    const uint64_t leadout = disc_image_leadout(&img);
    Sha256Context ctx;
    sha256_init(&ctx);
    uint8_t sector[2352];
    uint64_t done = 0;
    const uint64_t length = o.payload.size();
    bool ok = true;
    // Each pass hashes up to the end of one sector. For user data at offset 5000 with 3000 bytes,
    // the first pass takes sector 2 from byte 904 (1144 bytes) and the second takes sector 3 from
    // byte 0 (1856 bytes).
    while (done < length) {
        const uint64_t at = o.offset + done, lba = at / s, pos = at % s;
        // The bound is tested at 64 bits, before lba is narrowed to 32 bits for the read. This
        // loop leaves by break, not return, so the image is still closed below.
        if (lba >= leadout) {
            ok = stage_fail(rt, "overlay expected range exceeds stock CHD");
            break;
        }
        if (!(raw ? disc_image_read_2352(&img, uint32_t(lba), sector) : disc_image_read_2048(&img, uint32_t(lba), sector))) {
            ok = stage_fail(rt, "cannot decode stock CHD overlay range");
            break;
        }
        const uint64_t n = s - pos < length - done ? s - pos : length - done;
        sha256_update(&ctx, sector + pos, size_t(n));
        done += n;
    }
    disc_image_close(&img);
    if (!ok) return false;
    uint8_t digest[32];
    sha256_final(&ctx, digest);
    *hex = sha256_hex(digest);
    return true;
}

// The same from the stock disc's data file: user bytes of a raw-frame file are read from inside
// their frames, one user sector at a time.
bool file_range_digest(ModRuntime& rt, const ModPlanOverlay& o, std::string* hex) {
    fs::path data;
    disc_cue_open(data);
    // An empty path is how a failed lookup shows here.
    if (data.empty()) return false;
    std::FILE* f = fs_open_read(data.string());
    if (f == nullptr) return stage_fail(rt, "cannot open stock image range: " + data.string());
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    if (std::fseek(f, 0, SEEK_END) != 0) return stage_fail(rt, "cannot size stock image: " + data.string());
    const long end = std::ftell(f);
    // The sign is tested before the conversion: -1 as an unsigned size would be enormous and let
    // any range pass the bound below.
    if (end < 0) return stage_fail(rt, "cannot size stock image: " + data.string());
    const uint64_t size = uint64_t(end);
    uint8_t raw_frames = 0;
    const bool user = o.target == MOD_TARGET_DISC_USER;
    if (user && !disc_open_track_file(rt.stock_disc_path.string(), &raw_frames))
        return stage_fail(rt, "cannot determine stock image sector geometry: " + rt.stock_disc_path.string());
    // Only user-data offsets need translating. A raw overlay's offset already counts bytes of the
    // file, and so does a user offset when the file has no raw frames.
    const bool inside_frames = user && raw_frames;
    Sha256Context ctx;
    sha256_init(&ctx);
    uint8_t piece[2048];
    const uint64_t length = o.payload.size();
    for (uint64_t done = 0; done < length;) {
        const uint64_t b = o.offset + done;
        uint64_t pos = b, n = length - done < 2048 ? length - done : 2048;
        if (inside_frames) {
            // Skips whole 2352-byte frames, then the 24 bytes that precede user data in a mode 2
            // frame. User byte 5000 lies in sector 2 at 904, so pos is 2 * 2352 + 24 + 904 = 5632,
            // and n is cut to 1144 because the bytes after it in the file are not user data.
            pos = (b / 2048) * 2352 + 24 + b % 2048;
            if (n > 2048 - b % 2048) n = 2048 - b % 2048;
        }
        // pos is compared first so that size - pos cannot wrap below zero.
        if (pos > size || n > size - pos) return stage_fail(rt, "overlay expected range exceeds stock image");
        if (std::fseek(f, long(pos), SEEK_SET) != 0 || std::fread(piece, 1, size_t(n), f) != n)
            return stage_fail(rt, "cannot read stock image overlay range");
        sha256_update(&ctx, piece, size_t(n));
        done += n;
    }
    uint8_t digest[32];
    sha256_final(&ctx, digest);
    *hex = sha256_hex(digest);
    return true;
}

// Stops at the first overlay that fails. The digest covers as many stock bytes as the payload is
// long, starting at the overlay's offset.
bool overlay_verify(ModRuntime& rt, const ModResolution& plan) {
    const bool chd = path_has_extension(rt.stock_disc_path.string(), ".chd");
    for (const ModPlanOverlay& o : plan.overlays) {
        // An overlay that declares no digest is not compared with the stock disc at all.
        if (o.expected_sha256.empty()) continue;
        std::string hex;
        if (!(chd ? chd_range_digest(rt, o, &hex) : file_range_digest(rt, o, &hex))) return false;
        if (hex != o.expected_sha256) {
            if (rt.last_error.empty()) rt.last_error = o.package_id + "/" + o.feature_id + ": stock overlay range checksum failed";
            return false;
        }
    }
    return true;
}

// A file that cannot be hashed counts as a mismatch, so an unreadable cache entry is rebuilt
// instead of ending the activation.
bool file_digest_is(const fs::path& path, const std::string& expected) {
    uint8_t digest[32];
    return hash_file_sha256(path.string(), digest) == 0 && sha256_hex(digest) == expected;
}

// Builds the derived disc of the plan's first derived-disc record into the cache, or reuses the
// cached one.
bool derived_disc(ModRuntime& rt, const ModResolution& plan, fs::path* out) {
    const ModPlanDerivedDisc& rec = plan.derived_discs.front();
    const std::string& label = rec.package_id;
    std::string fp, error;
    const bool fp_ok = image_fingerprint(rec.patch, fp, &error);
    // The underlying error is passed on only when the record declares no digest; otherwise an
    // unreadable patch and a changed one both report a failed checksum.
    if (!fp_ok || fp != rec.patch_sha256)
        return stage_fail(rt, !fp_ok && rec.patch_sha256.empty() ? error : label + ": derived-disc patch checksum failed");
    if (!fingerprint_text_valid(plan.fingerprint)) return stage_fail(rt, label + ": derived-disc cache name is invalid");

    const fs::path cache_dir = rt.manager.root / "cache";
    const fs::path cache = cache_dir / (plan.fingerprint + ".bin");
    std::error_code ec;
    // The output check runs first, so an entry it turns down is never hashed. A hit returns before
    // the decoder is looked up, so a cached disc needs no xdelta3.
    if (derived_disc_output_ok(cache, rec) && file_digest_is(cache, rec.output_sha256)) {
        *out = cache;
        return true;
    }
    fs::create_directories(cache_dir, ec);
    if (ec) return stage_fail(rt, "cannot create derived-disc cache: " + ec.message());

    const std::string env = env_string("TANVELISK_XDELTA3");
    // With a mod root of game/mods the default decoder is game/xdelta3; a non-empty environment
    // value replaces it.
    const fs::path decoder = env.empty() ? rt.manager.root.parent_path() / "xdelta3" : fs::path(env);
    if (!fs::is_regular_file(decoder, ec))
        return stage_fail(rt, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
    // It runs with the player's rights: only a decoder nobody else could have put or changed there.
    std::string untrusted;
    if (!fs_file_trusted(decoder.string(), &untrusted))
        return stage_fail(rt, "the xdelta3 decoder is not trusted, so it is not run: " + untrusted);

    fs::path source;
    disc_cue_open(source);
    if (source.empty()) return false;

    // The process id keeps two processes that build the same disc from writing one file, and
    // staying in the cache folder makes publishing a plain rename.
    const fs::path tmp = cache_dir / (plan.fingerprint + ".tmp." + std::to_string(fs_process_id()));
    fs::remove(tmp, ec);
    std::printf("tanvelisk: building derived disc for %s...\n", label.c_str());
    // Flushed now so that the message appears before the long decoder run.
    std::fflush(stdout);
    // Every failure after the decoder starts goes through here, so no partial output stays behind.
    // keep_error leaves last_error untouched, for a step that has its own reason to report.
    auto drop = [&](bool keep_error, const std::string& text) {
        fs::remove(tmp, ec);
        if (!keep_error) rt.last_error = text;
        return false;
    };
    if (!xdelta3_run(decoder, source, rec.patch, tmp)) return drop(true, "");
    // Size and digest are checked under the temporary name; the cache name is given only to output
    // that passed both.
    if (!derived_disc_output_ok(tmp, rec)) return drop(false, label + ": derived disc has the wrong output size");
    std::string out_fp;
    if (!image_fingerprint(tmp, out_fp, &error)) return drop(false, error);
    if (out_fp != rec.output_sha256) return drop(false, label + ": derived disc checksum failed");
    if (!fs_publish_rename(tmp.string(), cache.string())) {
        // An old entry that failed the check above may be blocking the rename, so it is removed
        // and the rename tried once more.
        fs::remove(cache, ec);
        if (!fs_publish_rename(tmp.string(), cache.string()))
            return drop(false, "cannot publish derived-disc cache: " + std::generic_category().message(errno));
    }
    std::printf("tanvelisk: cached derived disc %s\n", cache.string().c_str());
    *out = cache;
    return true;
}

// The lists hold positions in active_plan, so they must be rebuilt whenever that plan is replaced.
// Within one sector the positions ascend, which keeps plan order.
void build_disc_index(ModRuntime& rt) {
    rt.raw_patch_index.clear();
    rt.user_patch_index.clear();
    rt.raw_overlay_index.clear();
    rt.user_overlay_index.clear();
    const ModResolution& plan = rt.active_plan;
    for (size_t i = 0; i < plan.patches.size(); ++i) {
        const ModPlanPatch& p = plan.patches[i];
        // A patch is filed only under the sector that holds its address: user address 5000 goes to
        // sector 2. Patches for other targets enter neither index.
        if (p.target == MOD_TARGET_DISC_RAW) rt.raw_patch_index[uint32_t(p.address / 2352)].push_back(i);
        else if (p.target == MOD_TARGET_DISC_USER) rt.user_patch_index[uint32_t(p.address / 2048)].push_back(i);
    }
    for (size_t i = 0; i < plan.overlays.size(); ++i) {
        const ModPlanOverlay& o = plan.overlays[i];
        // Without this, the - 1 below would wrap for an empty payload at offset 0 and yield a huge
        // last sector.
        if (o.payload.empty()) continue;
        const bool raw = o.target == MOD_TARGET_DISC_RAW;
        const uint64_t s = raw ? 2352 : 2048;
        ModSectorIndex& index = raw ? rt.raw_overlay_index : rt.user_overlay_index;
        // An overlay is filed under each sector it touches: user offset 5000 with 3000 bytes ends
        // at byte 7999, giving sectors 2 and 3.
        const uint64_t first = o.offset / s, last = (o.offset + o.payload.size() - 1) / s;
        for (uint64_t lba = first; lba <= last && lba <= 0xFFFFFFFFu; ++lba) index[uint32_t(lba)].push_back(i);
    }
}

}  // namespace

bool mod_features_activate(ModResolution plan, bool save_selection, bool netplay_checks, std::string* error_out) {
    ModRuntime& rt = mod_runtime();
    // Recorded before any check, so resolved_plan shows the latest attempt even when it fails,
    // while active_plan still holds the one in force.
    rt.resolved_plan = plan;
    for (const ModAutoEnabled& a : plan.auto_enabled)
        std::printf("tanvelisk: mod feature %s/%s activated implicitly (required by %s/%s)\n", a.package_id.c_str(),
                    a.feature_id.c_str(), a.required_by_package_id.c_str(), a.required_by_feature_id.c_str());
    rt.last_error.clear();
    auto failed = [&] {
        if (error_out) *error_out = rt.last_error;
        return false;
    };
    if (!plan.ok) {
        for (size_t i = 0; i < plan.errors.size(); ++i) rt.last_error += (i ? "\n" : "") + plan.errors[i];
        return failed();
    }
    if (netplay_checks) {
        for (const ModPlanResource& r : plan.resources) {
            // A resource without loaded media counts as size 0 and is refused.
            const uint64_t size = r.media ? r.media->size() : 0;
            if (size == 0 || r.sha256.size() != 64) {
                rt.last_error = r.package_id + "/" + r.feature_id +
                                ": netplay requires a verified size and SHA-256 for resource " + r.resource_id;
                return failed();
            }
        }
        if (!netplay_mod_plan_check(&rt.last_error)) return failed();
    }
    {
        // Each scope is marked ok only at its end; an early return leaves it unmarked.
        PerfScope scope(LAUNCH_OVERLAY_VERIFY);
        if (!overlay_verify(rt, plan)) return failed();
        scope.mark_ok();
    }
    // Stays empty when the plan has no derived disc, and assigning it below then drops the
    // previous plan's path.
    fs::path derived;
    if (!plan.derived_discs.empty()) {
        PerfScope scope(LAUNCH_DERIVED_DISC);
        if (!derived_disc(rt, plan, &derived)) return failed();
        scope.mark_ok();
    }
    if (save_selection) {
        // An empty selection with no state file is what a missing file already means: a launch
        // without any mod choice leaves the mods folder untouched.
        PerfScope scope(LAUNCH_SAVE_STATE);
        std::error_code ec;
        const bool blank = rt.manager.selections.empty() && rt.manager.sources.empty() &&
                           !fs::exists(rt.manager.root / "state.toml", ec);
        // Saving comes before installation, so a selection that cannot be written also stops the
        // plan from becoming active.
        if (!blank && !mod_state_save(rt.manager, &rt.last_error)) return failed();
        scope.mark_ok();
    }
    // From here on there is no failing return, so the old plan's state can be torn down.
    mod_plan_hooks_clear();
    rt.data_extents.clear();
    rt.track_extents.clear();
    rt.appended_track_start = 0;
    rt.current_plugin = nullptr;
    // plan is moved from here and must not be read afterwards; the index builder reads
    // rt.active_plan, so it has to follow.
    rt.active_plan = std::move(plan);
    {
        PerfScope scope(LAUNCH_BUILD_DISC_INDEX);
        build_disc_index(rt);
        scope.mark_ok();
    }
    rt.derived_disc_path = derived;
    rt.boot_patches_done = false;
    rt.boot_rejected = false;
    // Success leaves last_error empty; *error_out is written only on failure.
    rt.last_error.clear();
    return true;
}
