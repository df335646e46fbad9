// The mod runtime's launch step over temporary mods trees, the image fingerprint of plain files,
// cue/bin pairs and CHD images, and the launch timing ring as the runtime copies it out.
#include "mods/mod_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "mods/mod_launch_stages.h"
#include "mods/mod_selection_query.h"
#include "mods_testlib.h"
#include "runtime/cdrom/chd/cd_fixture.h"
#include "runtime/cdrom/hash.h"
#include "runtime/trace/launch_timing.h"

namespace fs = std::filesystem;
using namespace TanveliskV4;

namespace {

// SHA-256 of the three bytes "abc", the content the tests write into their stand-alone executable
// and .iso files.
const char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A feature-style package with one HD-texture plug-in and a resource "pack" of the format.
void write_texture_package(const fs::path& mods, const std::string& id, const std::string& game,
                           const std::string& format) {
    write_text(mods / "installed" / id / "1.0.0" / "manifest.toml",
               manifest_text("id = \"" + id + "\"",
                             "[[target]]\ngame_id = \"" + game + "\"\n" + feature("f") +
                                 "[[plugin]]\nfeature = \"f\"\nid = \"psx.hd-textures\"\n"
                                 "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"" +
                                 format + "\"\n"));
}

// Stdout and stderr are kept apart because the launch step uses both: ignored manifests are
// reported on stderr, selections that are kept but inactive on stdout.
struct Applied {
    bool ok = false;
    std::string error, out, err;
};

// Runs one launch step with both streams captured. Its lasting result is in the shared
// mod_runtime(), which the tests read afterwards, so a later call replaces what an earlier one
// left. The entry address is fixed, and the boot_pc check depends on it.
Applied apply(const fs::path& mods, const std::string& game, const std::string& exe = "") {
    Applied a;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    a.ok = mods_apply_at_launch(mods, game, 0x80010000, exe, &a.error);
    a.out = testing::internal::GetCapturedStdout();
    a.err = testing::internal::GetCapturedStderr();
    return a;
}

// Hashes the first frames of a raw image at 2352 bytes each. The file must hold at least that many
// bytes. Widening to size_t before multiplying matters, since a 32-bit product would wrap above
// 1,826,091 frames.
std::string hex_of_file_frames(const std::string& bin, uint32_t frames) {
    const std::vector<uint8_t> bytes = cd_read_file(bin);
    uint8_t digest[32];
    sha256(bytes.data(), size_t(frames) * 2352, digest);
    return sha256_hex(digest);
}

}  // namespace

TEST(ModRuntimeApply, ReportsProvisionsTexturePacksAndFingerprintsTheExecutable) {
    ScopedTempDir dir("modrt-apply");
    const fs::path mods = dir.path() / "mods";
    write_texture_package(mods, "any.game", "*", "folder");              // any title: provisioned
    write_texture_package(mods, "this.game", "A b/c.d", "directory");    // this title: provisioned
    write_texture_package(mods, "file.pack", "*", "file");               // a file: never provisioned
    write_texture_package(mods, "chosen.pack", "*", "folder");           // already chosen: kept
    write_texture_package(mods, "other.game", "ZZZ-1", "folder");        // another title: skipped
    write_text(mods / "installed" / "broken" / "1.0.0" / "manifest.toml", "format_version = \n");
    fs::create_directories(dir.path() / "mine");
    // Two cases in one file: x is enabled but not in the catalog, which produces the stdout note,
    // and chosen.pack already has a folder for its resource, which provisioning must leave alone.
    write_text(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"x\"\nenabled = true\n"
                                    "[[feature]]\npackage_id = \"chosen.pack\"\nid = \"f\"\nenabled = true\n"
                                    "[feature.resources]\npack = \"" + (dir.path() / "mine").string() + "\"\n");
    write_text(dir.path() / "game.exe", "abc");

    const Applied a = apply(mods, "A b/c.d", (dir.path() / "game.exe").string());
    // The broken manifest costs only its own package: the launch still succeeds and the problem
    // appears as a warning on stderr.
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_NE(a.err.find("tanvelisk: mod manifest ignored: "), std::string::npos) << a.err;
    EXPECT_NE(a.err.find("broken"), std::string::npos) << a.err;
    EXPECT_EQ(a.out, "tanvelisk: mod selection kept but inactive: x is not in this build's mod catalog\n");

    const ModRuntime& rt = mod_runtime();
    // The folder is named after the game, not the package, so any.game and this.game share it. The
    // space, the slash and the dot of "A b/c.d" each become an underscore.
    const fs::path folder = fs::absolute(mods / "texture-packs" / "A_b_c_d");
    EXPECT_TRUE(fs::is_directory(folder / "replacements"));
    EXPECT_TRUE(fs::is_directory(folder / "dumps"));
    EXPECT_EQ(mod_feature_resource_get(rt.manager, "any.game", "f", "pack"), folder);
    EXPECT_EQ(mod_feature_resource_get(rt.manager, "this.game", "f", "pack"), folder);
    EXPECT_TRUE(mod_feature_resource_get(rt.manager, "file.pack", "f", "pack").empty());
    EXPECT_TRUE(mod_feature_resource_get(rt.manager, "other.game", "f", "pack").empty());
    EXPECT_EQ(mod_feature_resource_get(rt.manager, "chosen.pack", "f", "pack"), dir.path() / "mine");
    EXPECT_TRUE(rt.plan_ready);
    EXPECT_EQ(rt.game_id, "A b/c.d");
    // The entry address 0x80010000 is stored without its segment bits, as the physical address
    // 0x00010000.
    EXPECT_EQ(rt.boot_pc, 0x00010000u);
    EXPECT_EQ(rt.exe_fingerprint, kAbcDigest);

    // An empty game id gives the folder "game"; a missing executable leaves no fingerprint.
    const Applied b = apply(mods, "", (dir.path() / "missing.exe").string());
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_TRUE(fs::is_directory(mods / "texture-packs" / "game" / "dumps"));
    // The earlier run left a digest here, so an empty value also proves that the old one was not
    // carried over. A missing executable is not an error: ok stays true and last_error stays
    // empty.
    EXPECT_TRUE(mod_runtime().exe_fingerprint.empty());
    EXPECT_TRUE(mod_runtime().last_error.empty());
}

TEST(ModRuntimeApply, TexturePackFolderNames) {
    struct Case { const char* id; const char* folder; };
    // Letters, digits, '-' and '_' are kept and other bytes become '_'. Replacement is per byte:
    // the backslash gives one underscore and the two UTF-8 bytes of é give two more. Dots are
    // replaced as well, so the id ".." can't name the parent folder.
    const Case cases[] = {{"", "game"}, {"A b/c.d", "A_b_c_d"}, {"SLUS-00001_x", "SLUS-00001_x"}, {"..", "__"},
                          {"\\é", "___"}};
    for (const Case& c : cases) EXPECT_EQ(mod_texture_pack_folder_name(c.id), c.folder) << c.id;
}

TEST(ModRuntimeApply, ASecondApplyLeavesNothingOfTheFirst) {
    ScopedTempDir dir("modrt-again");
    ASSERT_TRUE(apply(dir.path() / "mods", "G").ok);
    // This reference stays good across the second apply, because the runtime is one shared object
    // that is cleared in place, not replaced.
    ModRuntime& rt = mod_runtime();
    // A launch over an empty mods tree would leave most of these fields empty anyway, so they are
    // filled by hand with stale values. A field added to ModRuntime is covered only if it is set
    // here and checked below.
    rt.active_plan.ok = true;
    rt.active_plan.fingerprint = std::string(64, 'a');
    rt.active_plan.patches.resize(2);
    rt.resolved_plan = rt.active_plan;
    rt.raw_patch_index[3] = {0};
    rt.user_patch_index[4] = {1};
    rt.raw_overlay_index[5] = {0};
    rt.user_overlay_index[6] = {0};
    rt.data_extents.push_back({100, 1, nullptr});
    rt.track_extents.push_back({150, 1, 0, nullptr});
    rt.appended_track_start = 100;
    rt.disc_fingerprint = std::string(64, 'b');
    rt.stock_disc_path = "/x.cue";
    rt.derived_disc_path = "/y.bin";
    rt.boot_patches_done = rt.boot_rejected = rt.disc_service_on = rt.disc_overlay_disabled = true;
    rt.last_error = "old";
    // This value goes in through its setter, but it lands in the same runtime object, so the next
    // apply has to clear it too.
    netplay_mod_plan_fingerprint_set("net");

    ASSERT_TRUE(apply(dir.path() / "mods", "H").ok);
    EXPECT_FALSE(rt.active_plan.ok);
    EXPECT_TRUE(rt.active_plan.fingerprint.empty() && rt.active_plan.patches.empty());
    EXPECT_TRUE(rt.resolved_plan.patches.empty());
    EXPECT_TRUE(rt.raw_patch_index.empty() && rt.user_patch_index.empty());
    EXPECT_TRUE(rt.raw_overlay_index.empty() && rt.user_overlay_index.empty());
    EXPECT_TRUE(rt.data_extents.empty() && rt.track_extents.empty());
    EXPECT_EQ(rt.appended_track_start, 0u);
    EXPECT_TRUE(rt.disc_fingerprint.empty() && rt.exe_fingerprint.empty());
    EXPECT_TRUE(rt.stock_disc_path.empty() && rt.derived_disc_path.empty());
    EXPECT_FALSE(rt.boot_patches_done || rt.boot_rejected || rt.disc_service_on || rt.disc_overlay_disabled);
    EXPECT_TRUE(rt.last_error.empty());
    EXPECT_TRUE(rt.netplay_plan_fingerprint.empty());
    // The new game id and the ready flag survive, so the clearing must happen before the new
    // launch writes its results.
    EXPECT_EQ(rt.game_id, "H");
    EXPECT_TRUE(rt.plan_ready);
}

TEST(ModRuntimeApply, AnUnreadableSelectionLeavesThePlanUnready) {
    ScopedTempDir dir("modrt-bad-state");
    write_text(dir.path() / "mods" / "state.toml", "format_version = 99\n");
    const Applied a = apply(dir.path() / "mods", "G");
    // Unlike a broken manifest, a selection file that can't be read fails the whole launch step.
    // The same message goes to the caller and into last_error.
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.error.find("state.toml"), std::string::npos) << a.error;
    EXPECT_FALSE(mod_runtime().plan_ready);
    EXPECT_EQ(mod_runtime().last_error, a.error);
}

TEST(ImageFingerprint, FilesCueSheetsAndChdImages) {
    ScopedTempDir dir("modrt-fp");
    write_text(dir.path() / "abc.iso", "abc");
    std::string fp, error;
    EXPECT_TRUE(image_fingerprint(dir.path() / "abc.iso", fp, &error));
    EXPECT_EQ(fp, kAbcDigest);
    // An empty path counts as success with an empty fingerprint, and it must also wipe the digest
    // left in fp by the call before.
    EXPECT_TRUE(image_fingerprint("", fp, &error));
    EXPECT_TRUE(fp.empty());

    // A .bin with a complete .cue beside it: the cue sheet is what would be mounted.
    CdFixture fx;
    cd_write_fixture(&fx, CdFixtureSpec{});
    // The .bin path is passed in, yet the expected digest is that of the .cue text. The track data
    // is not part of the fingerprint on this route.
    ASSERT_TRUE(image_fingerprint(fx.bin, fp, &error)) << error;
    uint8_t digest[32];
    // This helper returns 0 on success, unlike image_fingerprint, which returns true.
    ASSERT_EQ(hash_file_sha256(fx.cue, digest), 0);
    EXPECT_EQ(fp, sha256_hex(digest));

    // A CHD: the SHA-256 of its raw frames 0 to lead-out - 1, whatever its compression.
    const std::string chd = fx.dir + "/disc.chd";
    std::string log;
    ASSERT_TRUE(run_chdman({"createcd", "-i", fx.cue, "-o", chd, "-f"}, &log)) << log;
    ASSERT_TRUE(image_fingerprint(chd, fp, &error)) << error;
    const uint32_t frames = uint32_t(fx.image.size() / 2352);
    // The CHD is compared with the raw frames of the .bin, while the cue route above hashes the
    // sheet. The same disc therefore has different fingerprints in its two forms.
    EXPECT_EQ(fp, hex_of_file_frames(fx.bin, frames));

    struct Case { fs::path path; std::string message; };
    write_text(dir.path() / "bad.chd", "not a chd");
    // The extension picks the route before the file is opened: a missing .iso can't be
    // fingerprinted, while a missing .chd gives the same decode message as a damaged one.
    const Case cases[] = {
        {dir.path() / "none.iso", "cannot fingerprint image: " + (dir.path() / "none.iso").string()},
        {dir.path() / "none.chd", "cannot decode image fingerprint: " + (dir.path() / "none.chd").string()},
        {dir.path() / "bad.chd", "cannot decode image fingerprint: " + (dir.path() / "bad.chd").string()},
    };
    for (const Case& c : cases) {
        // A leftover value shows that a failed call clears the output, so a caller can't mistake
        // an earlier image's digest for this one.
        fp = "stale";
        error.clear();
        EXPECT_FALSE(image_fingerprint(c.path, fp, &error)) << c.path;
        EXPECT_EQ(error, c.message);
        EXPECT_TRUE(fp.empty());
    }
}

TEST(LaunchTimings, CopyHandsOutTheNewestRecordsWithTheirSequence) {
    // The timing ring is shared by the whole process, so it is reset before counting and again at
    // the end; records from other launches would shift each number below.
    launch_timing_reset();
    for (int i = 0; i < 300; ++i) {
        // The scope writes its record when it is destroyed at the end of each pass, so 300 passes
        // give sequence numbers 1 to 300, with ok set for even i.
        PerfScope scope(LAUNCH_COMMIT);
        if (i % 2 == 0) scope.mark_ok();
    }
    HostLaunchTimings records[10];
    uint64_t total = 0, overwritten = 0;
    ASSERT_EQ(host_launch_timings_copy(records, 10, &total, &overwritten), 10u);
    EXPECT_EQ(total, 300u);
    // The ring keeps 256 records: 300 written minus 256 kept leaves 44 overwritten, and the oldest
    // survivor has sequence 45.
    EXPECT_EQ(overwritten, 44u);
    for (uint32_t i = 0; i < 10; ++i) {
        // The newest ten come out oldest first, 291 to 300. Sequence numbers start at 1 and i at
        // 0, so records[0] stems from pass 290, which is even and therefore ok.
        EXPECT_EQ(records[i].seq, 291u + i);
        EXPECT_EQ(records[i].scope_id, 291u + i);
        EXPECT_EQ(records[i].stage, uint32_t(LAUNCH_COMMIT));
        EXPECT_EQ(records[i].ok, (290u + i) % 2 == 0 ? 1u : 0u);
    }
    // Without a buffer nothing is copied and the count is 0. The counter outputs are optional and
    // may be null.
    EXPECT_EQ(host_launch_timings_copy(nullptr, 10, &total, nullptr), 0u);
    HostLaunchTimings all[300];
    // There is room for 300 records, but the result is limited by what the ring still holds.
    EXPECT_EQ(host_launch_timings_copy(all, 300, nullptr, nullptr), 256u);
    EXPECT_EQ(all[0].seq, 45u);
    EXPECT_STREQ(mod_launch_stage_name(0), "provider_commit");
    EXPECT_STREQ(mod_launch_stage_name(10), "build_disc_index");
    EXPECT_STREQ(mod_launch_stage_name(15), "provider_netplay_commit");
    // Stage 15 is the last with a name; a number past it gives "unknown" rather than a null
    // pointer.
    EXPECT_STREQ(mod_launch_stage_name(16), "unknown");
    launch_timing_reset();
}
