// The launch commit over a disc and mods made by the test: a raw Mode 2 cue/bin holding an ISO
// tree (and its CHD), a feature package with a raw patch, a user patch and a three-sector overlay
// with its stock digest, and a legacy package with a derived disc made by xdelta3 -e. Also the
// overlay range check against the stock image and the netplay vanilla clear.
#include "mods/mod_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/trace/launch_timing.h"
#include "common/temp_dir.h"
#include "mods/derived_disc.h"
#include "mods/mod_activation.h"
#include "mods/mod_runtime.h"
#include "mods/mod_event_counters.h"
#include "mods_testlib.h"
#include "platform/spawn.h"
#include "runtime/cdrom/cdrom_disc_access.h"
#include "runtime/cdrom/hash.h"
#include "runtime/cdrom/resident_testlib.h"

namespace fs = std::filesystem;
using namespace TanveliskV4;

namespace {

const char kGame[] = "SLUS-00001";

std::string hex_of(const uint8_t* data, size_t n) {
    uint8_t d[32];
    sha256(data, n, d);
    return sha256_hex(d);
}
std::string hex_of(const Bytes& b) { return hex_of(b.data(), b.size()); }
// Writes the bytes themselves as lower-case hex, without hashing them: A1 02 becomes "a102". The
// manifests use this form for the expected bytes of a patch.
std::string hex_text(const uint8_t* data, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) out += {digits[data[i] >> 4], digits[data[i] & 15]};
    return out;
}

// A null value starts the scope with the variable unset, while "" sets it to an empty string. The
// destructor unsets it and does not bring back an earlier value, and the name is kept as a
// pointer, so it must outlive the object.
struct ScopedVar {
    const char* name;
    ScopedVar(const char* n, const char* value) : name(n) {
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    ~ScopedVar() { unsetenv(name); }
};

struct Printed {
    bool ok = false;
    std::string error, out, err;
};

// The disc, the mods tree and what the test expects of them.
struct Fixture {
    // Declared first because members are initialized in order and the mods path below is built
    // from it.
    ScopedTempDir dir{"modrt-commit"};
    ResidentDisc disc;
    Bytes iso, bin, target;
    fs::path mods = dir.path() / "mods";
    uint64_t overlay_offset = 0;

    Fixture() {
        resident_make_disc(dir.path().string(), "disc", 3, true, &disc);
        // The two images show the same sectors in different sizes: sector n starts at 2048 * n in
        // the ISO and at 2352 * n in the raw bin. Offsets into one cannot be used in the other.
        iso = read_file(disc.iso);
        bin = read_file((dir.path() / "disc.bin").string());
        // The derived disc: the stock data file with a few bytes changed.
        target = bin;
        // Bytes 39,984 to 40,047 change, all in sector 17. Sectors 18 to 22 stay as in the stock
        // disc, so the expected bytes and digest of the feature package hold for the derived disc
        // too.
        for (size_t i = 2352 * 17; i < 2352 * 17 + 64; ++i) target[i] ^= 0x5A;
        write_file((dir.path() / "target.bin").string(), target);
        const fs::path pkg = mods / "installed" / "legacy.disc" / "1.0.0";
        fs::create_directories(pkg);
        // The stock bin is the source (-s), so the patch turns it into target.bin. Both files must
        // be on disk before the encoder runs.
        const SpawnResult enc = platform_spawn({"/usr/bin/xdelta3", "-e", "-f", "-s", (dir.path() / "disc.bin").string(),
                                                (dir.path() / "target.bin").string(), (pkg / "p.vcdiff").string()});
        // A constructor cannot use the ASSERT forms, which return from the function, so a failed
        // encoder is only recorded here and the set-up goes on.
        EXPECT_EQ(enc.status, 0);
        const Bytes patch = read_file((pkg / "p.vcdiff").string());
        // The digests and the size are computed from the files just made, so the manifest stays
        // right if the test disc changes.
        write_text(pkg / "manifest.toml",
                   manifest_text("id = \"legacy.disc\"", std::string(kTarget) + "[[derived_disc]]\npatch = \"p.vcdiff\"\n"
                                 "patch_sha256 = \"" + hex_of(patch) + "\"\noutput_sha256 = \"" + hex_of(target) +
                                 "\"\noutput_size = " + std::to_string(target.size()) + "\n"));

        // The feature package, made for this disc (the digest of the cue sheet that is mounted): a
        // raw patch in sector 18, a user patch in sector 19 and an overlay over user sectors 20 to
        // 22 with the digest of the stock bytes under it.
        const fs::path fpkg = mods / "installed" / "disc.mods" / "1.0.0";
        // The overlay starts at user byte 42,860 and is 2,348 bytes long: 148 bytes end sector 20,
        // 2,048 fill sector 21 and 152 begin sector 22. This covers a partial start, a whole
        // sector and a partial end.
        overlay_offset = 2048ull * 20 + 1900;
        const Bytes payload(2048 + 300, 0xEE);
        fs::create_directories(fpkg);
        write_file((fpkg / "ov.bin").string(), payload);
        // The expected bytes are taken from the built images at the very offsets written in the
        // manifest: 42,436 in the bin and 38,919 in the ISO. Changing an offset in one place only
        // would break the match.
        const std::string raw_expected = hex_text(&bin[2352 * 18 + 100], 2);
        const std::string user_expected = hex_text(&iso[2048 * 19 + 7], 1);
        write_text(fpkg / "manifest.toml",
                   manifest_text("id = \"disc.mods\"",
                                 std::string(kTarget) + "disc_sha256 = \"" + hex_of(read_file(disc.cue)) + "\"\n" +
                                     feature("f", "default_enabled = true\n") +
                                     "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = " +
                                     std::to_string(2352 * 18 + 100) + "\nexpected = \"" + raw_expected +
                                     "\"\nreplace = \"a1a2\"\n"
                                     "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " +
                                     std::to_string(2048 * 19 + 7) + "\nexpected = \"" + user_expected +
                                     "\"\nreplace = \"b1\"\n"
                                     "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " +
                                     std::to_string(overlay_offset) + "\nfile = \"ov.bin\"\nsha256 = \"" + hex_of(payload) +
                                     "\"\nexpected_sha256 = \"" + hex_of(&iso[overlay_offset], payload.size()) + "\"\n"));
        // The legacy package is switched on by this state file, whereas the feature package relies
        // on its default_enabled line.
        write_text(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"legacy.disc\"\nenabled = true\n");
    }

    // The name comes from the plan resolved last, so this is meaningful only after an apply, and
    // its answer can change with the next one.
    fs::path cache() const {
        return mods / "cache" / (mod_runtime().resolved_plan.fingerprint + ".bin");
    }
    // Resolves the mods into the shared runtime, which commit then activates for a disc. Both
    // helpers capture stdout and stderr, and gtest allows one capture per stream at a time, so
    // they cannot be called while a test is capturing.
    Printed apply() const {
        Printed p;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        p.ok = mods_apply_at_launch(mods, kGame, 0x80010000, "", &p.error);
        p.out = testing::internal::GetCapturedStdout();
        p.err = testing::internal::GetCapturedStderr();
        return p;
    }
    Printed commit(const std::string& disc_path) const {
        Printed p;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        p.ok = mod_launch_commit(disc_path, &p.error, true);
        p.out = testing::internal::GetCapturedStdout();
        p.err = testing::internal::GetCapturedStderr();
        return p;
    }
    // Only the cache files are left in the cache folder (no temporary output).
    std::vector<std::string> cache_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(mods / "cache")) names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to make lists
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The runtime is shared by all the tests in the process, so each ends by switching off its plan
// and the disc service. The active plan and its indexes stay filled, so a test that needs a blank
// runtime assigns a new one itself.
void end_plan() {
    ModRuntime& rt = mod_runtime();
    rt.plan_ready = false;
    rt.disc_service_on = false;
}

}  // namespace

TEST(ModCommit, BuildsTheDerivedDiscInTheCacheAndTimesEveryStage) {
    Fixture fx;
    ScopedVar xd("TANVELISK_XDELTA3", "/usr/bin/xdelta3");
    const Printed a = fx.apply();
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.err, "");
    // Reset after the apply, so the samples read at the end belong to this commit alone.
    launch_timing_reset();
    const Printed c = fx.commit(fx.disc.cue);
    ASSERT_TRUE(c.ok) << c.error;
    const ModRuntime& rt = mod_runtime();
    ASSERT_TRUE(rt.active_plan.ok);
    EXPECT_EQ(c.out, "tanvelisk: building derived disc for legacy.disc...\ntanvelisk: cached derived disc " +
                         fx.cache().string() + "\n");
    EXPECT_EQ(read_file(fx.cache().string()), fx.target);
    EXPECT_EQ(rt.derived_disc_path, fx.cache());
    EXPECT_EQ(mod_session_disc_path(), fx.cache().string());
    EXPECT_EQ(fx.cache_files(), std::vector<std::string>{fx.cache().filename().string()});
    // The indexes are keyed by sector: raw byte 42,436 / 2,352 gives 18 and user byte 38,919 /
    // 2,048 gives 19. The overlay has one entry for each of sectors 20, 21 and 22.
    EXPECT_EQ(rt.raw_patch_index.count(18), 1u);
    EXPECT_EQ(rt.user_patch_index.count(19), 1u);
    EXPECT_EQ(rt.user_overlay_index.size(), 3u);
    EXPECT_TRUE(fs::exists(fx.mods / "state.toml"));

    // The drive reads the derived disc with the plan's patches and overlay in place.
    derived_disc_service_enable();
    DiscImage* img = cdrom_disc_open(rt.derived_disc_path.c_str());
    ASSERT_NE(img, nullptr);
    uint8_t frame[2352];
    ASSERT_EQ(cdrom_disc_read_2352(img, 17, frame, sizeof frame), 1);
    EXPECT_EQ(std::memcmp(frame, &fx.target[2352 * 17], 2352), 0);   // the delta's change
    ASSERT_EQ(cdrom_disc_read_2352(img, 18, frame, sizeof frame), 1);
    EXPECT_EQ(frame[100], 0xA1);
    EXPECT_EQ(frame[101], 0xA2);
    // This read returns user data only, so index 7 is the user offset within the sector. The
    // 2,352-byte reads above index the raw frame instead.
    ASSERT_EQ(cdrom_disc_read_2048(img, 19, frame, sizeof frame), 1);
    EXPECT_EQ(frame[7], 0xB1);
    // Sector 21 is the one the overlay covers completely, so its first and last bytes must both
    // come from the payload.
    ASSERT_EQ(cdrom_disc_read_2048(img, 21, frame, sizeof frame), 1);
    EXPECT_EQ(frame[0], 0xEE);
    EXPECT_EQ(frame[2047], 0xEE);
    cdrom_disc_free(img);

    LaunchTimingSample ev[16];
    const size_t n = launch_timing_read(ev, nullptr, 16, nullptr, nullptr);
    // Sorting by scope id gives the order in which the stages began. The commit encloses the
    // others and comes first, so ev[0] can serve as their parent below.
    std::sort(ev, ev + n, [](const LaunchTimingSample& a, const LaunchTimingSample& b) { return a.scope_id < b.scope_id; });
    const uint32_t order[] = {LAUNCH_COMMIT,         LAUNCH_DISC_HASH,   LAUNCH_PREPARE_RESOURCES, LAUNCH_RESOLVE,
                              LAUNCH_OVERLAY_VERIFY, LAUNCH_DERIVED_DISC, LAUNCH_SAVE_STATE,       LAUNCH_BUILD_DISC_INDEX};
    ASSERT_EQ(n, 8u);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(ev[i].stage, order[i]) << i;
        EXPECT_EQ(ev[i].ok, 1u) << i;
        // The nesting is one level deep: the commit has no parent, and the other seven stages
        // belong directly to it.
        EXPECT_EQ(ev[i].parent_id, i == 0 ? 0 : ev[0].scope_id) << i;
    }
    end_plan();
}

TEST(ModCommit, TheCacheIsReusedOnlyWhenItsDigestMatches) {
    Fixture fx;
    {
        ScopedVar xd("TANVELISK_XDELTA3", "/usr/bin/xdelta3");
        ASSERT_TRUE(fx.apply().ok);
        ASSERT_TRUE(fx.commit(fx.disc.cue).ok);
    }
    const fs::path cache = fx.cache();
    {
        ScopedVar xd("TANVELISK_XDELTA3", "/bin/false");   // a decoder that would fail: not needed
        ASSERT_TRUE(fx.apply().ok);
        const Printed c = fx.commit(fx.disc.cue);
        EXPECT_TRUE(c.ok) << c.error;
        // A reused cache prints neither the building line nor the cached line.
        EXPECT_EQ(c.out, "");
        // One byte changed, same size: rebuilt, so the failing decoder is run.
        Bytes bytes = read_file(cache.string());
        bytes[1000] ^= 1;
        write_file(cache.string(), bytes);
        ASSERT_TRUE(fx.apply().ok);
        const Printed d = fx.commit(fx.disc.cue);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, "trusted xdelta3 decoder failed with exit code 1");
        // The failed rebuild removes its temporary output and leaves a file under the cache name.
        // That file is not accepted later, as the next block shows by building again.
        EXPECT_EQ(fx.cache_files(), std::vector<std::string>{cache.filename().string()});
    }
    {
        ScopedVar xd("TANVELISK_XDELTA3", "/usr/bin/xdelta3");
        ASSERT_TRUE(fx.apply().ok);
        const Printed e = fx.commit(fx.disc.cue);
        ASSERT_TRUE(e.ok) << e.error;
        EXPECT_NE(e.out.find("building derived disc"), std::string::npos);
        EXPECT_EQ(read_file(cache.string()), fx.target);
    }
    {
        ScopedVar xd("TANVELISK_XDELTA3", "");   // empty counts as unset: the decoder beside the mods folder
        // The cache from the previous block is valid and would be reused without looking for a
        // decoder, so it has to go first.
        fs::remove(cache);
        ASSERT_TRUE(fx.apply().ok);
        const Printed f = fx.commit(fx.disc.cue);
        EXPECT_FALSE(f.ok);
        // With the variable empty, the decoder is looked for in the parent of the mods folder,
        // which here is the temporary folder itself.
        EXPECT_EQ(f.error, "this mod needs the trusted xdelta3 decoder, but it is missing: " +
                               (fx.dir.path() / "xdelta3").string());
    }
    end_plan();
}

// The decoder beside the mods folder runs with the player's rights: a copy anyone else could
// have put or changed there (writable by the group or others, or in such a folder) is refused
// with its reason, and nothing is built.
TEST(ModCommit, AnUntrustedDecoderIsNotRun) {
    Fixture fx;
    const fs::path decoder = fx.dir.path() / "xdelta3";
    fs::copy_file("/usr/bin/xdelta3", decoder, fs::copy_options::overwrite_existing);
    ScopedVar xd("TANVELISK_XDELTA3", "");
    // The owner may still run the file, so the group write bit is the only reason left to refuse
    // it.
    fs::permissions(decoder, fs::perms::owner_all | fs::perms::group_write);
    ASSERT_TRUE(fx.apply().ok);
    const Printed a = fx.commit(fx.disc.cue);
    EXPECT_FALSE(a.ok);
    // The message names the resolved path, so the expected text is made canonical too, in case the
    // temporary folder is reached through a link.
    EXPECT_EQ(a.error, "the xdelta3 decoder is not trusted, so it is not run: " + fs::canonical(decoder).string() +
                           ": file owned by another user or writable by group or others");
    EXPECT_FALSE(fs::exists(fx.cache()));
    // Only the mode differs from the refused commit. The same file at the same place is now run,
    // which ties the refusal to the permissions.
    fs::permissions(decoder, fs::perms::owner_all);
    ASSERT_TRUE(fx.apply().ok);
    const Printed b = fx.commit(fx.disc.cue);
    EXPECT_TRUE(b.ok) << b.error;
    EXPECT_EQ(read_file(fx.cache().string()), fx.target);
    end_plan();
}

TEST(ModCommit, ABadDecoderOutputOrCacheNameIsRefusedAndLeavesNoTemporaryFile) {
    Fixture fx;
    ScopedVar xd("TANVELISK_XDELTA3", "/usr/bin/xdelta3");
    ASSERT_TRUE(fx.apply().ok);
    ASSERT_TRUE(fx.commit(fx.disc.cue).ok);
    // This must be a copy: each activation stores its plan in the runtime, so a reference would
    // change under the loop.
    const ModResolution good = mod_runtime().resolved_plan;
    const fs::path active = mod_runtime().derived_disc_path;
    struct Case { const char* what; std::string fingerprint; int64_t size_delta; bool bad_digest; std::string error; };
    const Case cases[] = {
        {"wrong size", std::string(64, 'd'), 1, false, "legacy.disc: derived disc has the wrong output size"},
        {"wrong digest", std::string(64, 'e'), 0, true, "legacy.disc: derived disc checksum failed"},
        {"upper-case name", std::string(64, 'A'), 0, false, "legacy.disc: derived-disc cache name is invalid"},
        {"path in the name", "../" + std::string(61, 'a'), 0, false, "legacy.disc: derived-disc cache name is invalid"},
    };
    for (const Case& c : cases) {
        ModResolution plan = good;
        plan.fingerprint = c.fingerprint;
        // The decoder's output is correct, so the checks are made to fail by altering what the
        // plan expects, here by one byte of size.
        plan.derived_discs[0].output_size += c.size_delta;
        if (c.bad_digest) plan.derived_discs[0].output_sha256 = std::string(64, '0');
        std::string error;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(mod_features_activate(plan, false, false, &error)) << c.what;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(fx.cache_files().size(), 1u) << c.what;   // the good cache only
        EXPECT_EQ(mod_runtime().derived_disc_path, active) << c.what;   // the active plan stays
    }
    end_plan();
}

TEST(ModCommit, OverlayRangesAreCheckedAgainstTheStockImage) {
    Fixture fx;
    ModRuntime& rt = mod_runtime();
    auto check = [&](const std::string& stock, uint32_t target, uint64_t offset, size_t length,
                     const std::string& digest) {
        // Each check starts from a blank runtime, so no index, path or active plan from the
        // previous call can affect the answer.
        rt = ModRuntime{};
        rt.plan_ready = true;
        rt.stock_disc_path = stock;
        ModResolution plan;
        plan.ok = true;
        plan.fingerprint = std::string(64, 'f');
        ModPlanOverlay o;
        o.target = target;
        o.offset = offset;
        // The content is irrelevant here: the payload's length sets how many stock bytes are
        // hashed, and the digest is compared with those.
        o.payload.assign(length, 1);
        o.expected_sha256 = digest;
        o.package_id = "p";
        o.feature_id = "f";
        plan.overlays.push_back(o);
        std::string error;
        // The result is not needed, since an empty error stands for success in the checks below.
        mod_features_activate(plan, false, false, &error);
        return error;
    };
    // User bytes 2,040..2,055 of a raw file: 8 bytes at 2,064 and 8 at 2,376.
    Bytes pieces(fx.bin.begin() + 2064, fx.bin.begin() + 2072);
    // A raw sector has 24 bytes before its user data, so user byte 2,040 lies at 24 + 2,040 =
    // 2,064 and user byte 2,048 at 2,352 + 24 = 2,376. The range skips the rest of the first
    // sector and the start of the second.
    pieces.insert(pieces.end(), fx.bin.begin() + 2376, fx.bin.begin() + 2384);
    const std::string user_digest = hex_of(pieces);
    EXPECT_EQ(user_digest, hex_of(&fx.iso[2040], 16));
    // The same range must give the same digest from the cue/bin and from the CHD, whatever the
    // container.
    EXPECT_EQ(check(fx.disc.cue, MOD_TARGET_DISC_USER, 2040, 16, user_digest), "");
    EXPECT_EQ(check(fx.disc.chd, MOD_TARGET_DISC_USER, 2040, 16, user_digest), "");
    // A raw range is contiguous: it runs from byte 7,061 to 10,060, crossing from sector 3 into
    // sector 4 with nothing skipped.
    EXPECT_EQ(check(fx.disc.cue, MOD_TARGET_DISC_RAW, 2352 * 3 + 5, 3000, hex_of(&fx.bin[2352 * 3 + 5], 3000)), "");
    EXPECT_EQ(check(fx.disc.chd, MOD_TARGET_DISC_RAW, 2352 * 3 + 5, 3000, hex_of(&fx.bin[2352 * 3 + 5], 3000)), "");
    EXPECT_EQ(check(fx.disc.cue, MOD_TARGET_DISC_USER, 2040, 16, std::string(64, '0')),
              "p/f: stock overlay range checksum failed");
    const uint64_t sectors = fx.bin.size() / 2352;
    // This range starts at the first user byte after the last sector. The next one has two bytes
    // inside the image and two past it, and is refused as a whole instead of being shortened.
    EXPECT_EQ(check(fx.disc.chd, MOD_TARGET_DISC_USER, sectors * 2048, 4, std::string(64, '0')),
              "overlay expected range exceeds stock CHD");
    EXPECT_EQ(check(fx.disc.cue, MOD_TARGET_DISC_USER, sectors * 2048 - 2, 4, std::string(64, '0')),
              "overlay expected range exceeds stock image");
    // A plain ISO holds user data only, so here the user offset is also the file offset.
    EXPECT_EQ(check(fx.disc.iso, MOD_TARGET_DISC_USER, 2040, 16, hex_of(&fx.iso[2040], 16)), "");
    // With a digest to check, the missing file is an error. Without one, as in the call after it,
    // there is nothing to compare and the file is not opened.
    EXPECT_EQ(check((fx.dir.path() / "gone.iso").string(), MOD_TARGET_DISC_USER, 0, 1, std::string(64, '0')),
              "cannot open stock image range: " + (fx.dir.path() / "gone.iso").string());
    EXPECT_EQ(check((fx.dir.path() / "gone.iso").string(), MOD_TARGET_DISC_USER, 0, 1, ""), "");   // never read
    end_plan();
}

TEST(ModCommit, CommitWithoutAPlanAndTheNetplayClear) {
    Fixture fx;
    ModRuntime& rt = mod_runtime();
    rt.plan_ready = false;
    launch_timing_reset();
    std::string error = "stale";
    // Without a ready plan the commit succeeds and does no work: its own stage is the only one
    // timed.
    EXPECT_TRUE(mod_launch_commit(fx.disc.cue, &error, true));
    LaunchTimingSample ev[4];
    ASSERT_EQ(launch_timing_read(ev, nullptr, 4, nullptr, nullptr), 1u);
    EXPECT_EQ(ev[0].stage, uint32_t(LAUNCH_COMMIT));
    EXPECT_EQ(ev[0].ok, 1u);

    // Before any plan is ready the clear says nothing and only empties the error.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mods_clear_for_netplay(&error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(error, "");

    ScopedVar xd("TANVELISK_XDELTA3", "/usr/bin/xdelta3");
    ASSERT_TRUE(fx.apply().ok);
    // The counter runs for the whole process, so the test compares it with this starting value and
    // not with zero.
    const uint64_t hashed = mod_event_counter("startup.disc_hash");
    // Both commits fall within this one timing period, so a second disc hash would show up in the
    // count below.
    launch_timing_reset();
    ASSERT_TRUE(fx.commit(fx.disc.cue).ok);
    ASSERT_TRUE(fx.commit(fx.disc.cue).ok);   // the same disc: fingerprinted once
    EXPECT_EQ(mod_event_counter("startup.disc_hash"), hashed + 1);
    LaunchTimingSample all[32];
    const size_t n = launch_timing_read(all, nullptr, 32, nullptr, nullptr);
    EXPECT_EQ(std::count_if(all, all + n, [](const LaunchTimingSample& s) { return s.stage == LAUNCH_DISC_HASH; }), 1);
    EXPECT_FALSE(rt.disc_fingerprint.empty());

    // Switched on by hand so that the clear has something to switch off.
    rt.disc_service_on = true;
    error = "stale";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mods_clear_for_netplay(&error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tanvelisk: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(error, "");
    // The clear drops what was active but leaves the resolved plan ready. That is why the commit
    // below can activate the mods again without another apply.
    EXPECT_TRUE(rt.plan_ready);
    EXPECT_FALSE(rt.active_plan.ok);
    EXPECT_TRUE(rt.derived_disc_path.empty() && rt.raw_patch_index.empty() && rt.user_overlay_index.empty());
    EXPECT_FALSE(rt.disc_service_on);
    EXPECT_FALSE(rt.disc_fingerprint.empty());   // kept for the next commit

    const Printed again = fx.commit(fx.disc.cue);
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_TRUE(rt.active_plan.ok);
    EXPECT_FALSE(rt.derived_disc_path.empty());
    end_plan();
}

TEST(ModActivation, RefusedPlansLeaveTheActivePlanAsItWas) {
    ModRuntime& rt = mod_runtime();
    rt = ModRuntime{};
    rt.plan_ready = true;
    rt.active_plan.ok = true;
    rt.active_plan.fingerprint = std::string(64, '1');
    // The fingerprint of ones and this index entry are markers: if a refused plan replaced
    // anything, one of them would be gone.
    rt.raw_patch_index[4] = {0};

    ModResolution failed;
    failed.errors = {"a/f: first problem", "b/g: second problem"};
    // The fields are the package and feature that were switched on, then the package and feature
    // that needed them, so the notice reads dep/core, required by a/f.
    failed.auto_enabled.push_back({"dep", "core", "a", "f"});
    std::string error;
    testing::internal::CaptureStdout();
    // The notice is printed even though the plan is then refused. Its errors are joined with a
    // newline, and the same text goes to the caller and to last_error.
    EXPECT_FALSE(mod_features_activate(failed, true, false, &error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tanvelisk: mod feature dep/core activated implicitly (required by a/f)\n");
    EXPECT_EQ(error, "a/f: first problem\nb/g: second problem");
    EXPECT_EQ(rt.last_error, error);
    EXPECT_EQ(rt.resolved_plan.errors.size(), 2u);   // the copy is kept even so

    // Netplay needs every resource verified by size and digest.
    ModResolution unverified;
    unverified.ok = true;
    unverified.fingerprint = std::string(64, '2');
    ModPlanResource r;
    r.package_id = "p";
    r.feature_id = "f";
    r.resource_id = "bios";
    r.sha256 = std::string(64, 'a');
    unverified.resources.push_back(r);   // no media: size 0
    EXPECT_FALSE(mod_features_activate(unverified, false, true, &error));
    EXPECT_EQ(error, "p/f: netplay requires a verified size and SHA-256 for resource bios");
    // The size is now 3, but "short" is not a 64-digit digest, so the other half of the rule fails
    // with the same message.
    unverified.resources[0].media = std::make_shared<const std::vector<uint8_t>>(3, 0);
    unverified.resources[0].sha256 = "short";
    EXPECT_FALSE(mod_features_activate(unverified, false, true, &error));
    EXPECT_EQ(error, "p/f: netplay requires a verified size and SHA-256 for resource bios");

    // Three refusals have passed and both markers are still there, so a plan is judged before
    // anything active is replaced.
    EXPECT_EQ(rt.active_plan.fingerprint, std::string(64, '1'));
    EXPECT_EQ(rt.raw_patch_index.count(4), 1u);
    unverified.resources[0].sha256 = std::string(64, 'a');
    EXPECT_TRUE(mod_features_activate(unverified, false, true, &error)) << error;
    EXPECT_EQ(rt.active_plan.fingerprint, std::string(64, '2'));
    // The accepted plan has no patches, so the old entry for sector 4 disappears: the indexes are
    // replaced and not merged.
    EXPECT_TRUE(rt.raw_patch_index.empty());
    end_plan();
}
