// The derived-disc service as the CD-ROM drive sees it: the active plan's disc patches and
// overlays on sectors read through the drive's disc access layer, the guard that switches them
// off, the sector indexes activation builds, and the building services plug-ins call while
// their activation runs (appended data sectors, a replacement track table).
#include "mods/derived_disc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mod_plan_testlib.h"
#include "mods/mod_activation.h"
#include "mods/mod_runtime.h"
#include "runtime/cdrom/cdrom_disc_access.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_testlib.h"

using namespace TanveliskV4;

namespace {

// Builds small disc images and mod plans in memory or in a temporary folder, runs them through
// real activation, and checks what comes back from sector reads and from the building calls. One
// global runtime is shared by these tests, so a test starts by replacing it through activate() and
// ends by clearing its ready flag. The service tests open a disc and compare the bytes read with
// the untouched source bytes. The building tests go further and open a plug-in's activation window
// with open_activation(), because the append and track calls succeed only inside it, then shut it
// with close_activation().
const std::string kFp(64, 'c');

// A clean runtime with the plan active and its indexes built, the service on.
ModRuntime& activate(ModResolution plan, const std::string& stock = "") {
    // Assigning a fresh ModRuntime drops whatever an earlier test left, including its indexes,
    // extents and the disabled flag. The reference is to the global object, so a second activate()
    // in the same test changes what older references see.
    ModRuntime& rt = mod_runtime();
    rt = ModRuntime{};
    mod_catalog_init(rt.manager, std::filesystem::path());
    rt.plan_ready = true;
    // The stock path has to be in place before activation, which can already need the image. The
    // plan is taken by value, so the caller's own copy survives the move below.
    rt.stock_disc_path = stock;
    plan.ok = true;
    if (plan.fingerprint.empty()) plan.fingerprint = kFp;
    std::string error;
    EXPECT_TRUE(mod_features_activate(std::move(plan), false, false, &error)) << error;
    rt.disc_service_on = true;
    return rt;
}

// The offset is flat over the whole disc, not relative to a sector: LBA times 2352 for the raw
// target, LBA times 2048 for the user target. The replacement is hex text, so "a1a2" becomes two
// bytes.
ModPlanPatch disc_patch(uint32_t target, uint64_t offset, const Bytes& expected, const std::string& replacement) {
    ModPlanPatch p;
    p.target = target;
    p.address = offset;
    p.expected = expected;
    p.replacement = hx(replacement);
    return p;
}

// An overlay carries no expected bytes, unlike a patch, so it has no such guard to satisfy. Its
// length may cross sector borders or be zero.
ModPlanOverlay overlay(uint32_t target, uint64_t offset, size_t length, uint8_t fill) {
    ModPlanOverlay o;
    o.target = target;
    o.offset = offset;
    o.payload.assign(length, fill);
    o.package_id = "p";
    o.feature_id = "f";
    return o;
}

// A cue/bin of 40 raw Mode 2 Form 1 sectors whose user bytes are pattern bytes.
struct RawDisc {
    // Members are initialised in declaration order, and the order matters: raw is made from user,
    // and cue is made from dir.
    TempDir dir;
    Bytes user = pattern_bytes(40 * 2048, 7);
    Bytes raw = raw_from_iso(user, 2);
    std::string cue = dir / "d.cue";
    RawDisc() {
        write_file(dir / "d.bin", raw);
        write_text(cue, "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    }
    // Points into raw, so it is valid only while the RawDisc lives, and lba must be below 40. In
    // these Mode 2 frames the user bytes begin at byte 24, after sync, header and subheader.
    const uint8_t* frame(uint32_t lba) const { return raw.data() + size_t(lba) * 2352; }
};

// An ASSERT that fails inside f leaves only f, so the capture is still closed and its text
// returned.
std::string stderr_of(const std::function<void()>& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(DerivedDiscService, PatchesAndOverlaysReachTheDrivesReads) {
    RawDisc disc;
    const uint32_t raw_at = 100, user_at = 5;
    ModResolution plan;
    // The expected bytes are copied from the image itself, so the guard passes. This patch touches
    // bytes 100 and 101 of the raw frame at LBA 20.
    plan.patches.push_back(disc_patch(MOD_TARGET_DISC_RAW, 2352ull * 20 + raw_at,
                                      Bytes(disc.frame(20) + raw_at, disc.frame(20) + raw_at + 2), "a1a2"));
    // User offset 5 of LBA 21 is byte 24 + 5 = 29 of the raw frame, which is where the expected
    // byte is taken from.
    plan.patches.push_back(disc_patch(MOD_TARGET_DISC_USER, 2048ull * 21 + user_at,
                                      Bytes(disc.frame(21) + 24 + user_at, disc.frame(21) + 24 + user_at + 1), "b1"));
    // The 2148 bytes split into 48 at the end of sector 30, all 2048 of sector 31 and 52 at the
    // start of sector 32.
    plan.overlays.push_back(overlay(MOD_TARGET_DISC_USER, 2048ull * 30 + 2000, 2048 + 100, 0xEE));   // 30, 31, 32
    ModRuntime& rt = activate(plan);
    DiscImage* img = cdrom_disc_open(disc.cue.c_str());
    ASSERT_NE(img, nullptr);

    uint8_t buf[2352];
    ASSERT_EQ(cdrom_disc_read_2352(img, 20, buf, sizeof buf), 1);
    EXPECT_EQ(buf[raw_at], 0xA1);
    EXPECT_EQ(buf[raw_at + 1], 0xA2);
    EXPECT_EQ(std::memcmp(buf, disc.frame(20), raw_at), 0);
    ASSERT_EQ(cdrom_disc_read_2352(img, 21, buf, sizeof buf), 1);   // the user pass of a raw read
    EXPECT_EQ(buf[24 + user_at], 0xB1);
    ASSERT_EQ(cdrom_disc_read_2048(img, 21, buf, sizeof buf), 1);   // and of a user-data read
    EXPECT_EQ(buf[user_at], 0xB1);

    // The overlay over three sectors changes each in its own part.
    for (uint32_t lba = 30; lba <= 32; ++lba) {
        ASSERT_EQ(cdrom_disc_read_2048(img, int32_t(lba), buf, sizeof buf), 1);
        // The half-open range [from, to) is the overlaid part of this sector; bytes outside it
        // must still equal the image.
        const size_t from = lba == 30 ? 2000 : 0, to = lba == 30 ? 2048 : lba == 31 ? 2048 : 52;
        for (size_t i = 0; i < 2048; ++i) {
            const uint8_t want = i >= from && i < to ? 0xEE : disc.user[size_t(lba) * 2048 + i];
            ASSERT_EQ(buf[i], want) << "lba " << lba << " byte " << i;
        }
    }

    // With the service off the drive reads the image unchanged.
    rt.disc_service_on = false;
    // The flag is consulted when a sector is read, so switching it off works on an image that is
    // already open. The match also shows that earlier patching changed only the caller's buffer.
    ASSERT_EQ(cdrom_disc_read_2352(img, 20, buf, sizeof buf), 1);
    EXPECT_EQ(std::memcmp(buf, disc.frame(20), 2352), 0);
    cdrom_disc_free(img);
    rt.plan_ready = false;
}

TEST(DerivedDiscService, Mode1AndForm2FramesGetTheRawPassOnly) {
    Bytes user(2048, 0x11);
    struct Case { const char* what; int mode; bool form2; bool user_pass; };
    const Case cases[] = {{"mode 2 form 1", 2, false, true}, {"mode 2 form 2", 2, true, false}, {"mode 1", 1, false, false}};
    for (const Case& c : cases) {
        // The frame is built in memory and handed straight to derived_disc_read() below, which
        // edits it in place, so no image file is needed.
        Bytes frame = raw_sector(9, user.data(), c.mode);
        // Byte 18 is the submode byte of the first subheader copy, and bit 0x20 marks the sector
        // as Form 2.
        if (c.form2) frame[18] |= 0x20;
        ModResolution plan;
        // The raw patch rewrites the mode byte with the number of the mode the frame was built
        // for. It therefore passes its guard without turning the frame into another kind before
        // the user pass is decided.
        plan.patches.push_back(disc_patch(MOD_TARGET_DISC_RAW, 2352ull * 9 + 15, {frame[15]}, c.mode == 2 ? "02" : "01"));
        plan.patches.push_back(disc_patch(MOD_TARGET_DISC_USER, 2048ull * 9 + 1, {0x11}, "77"));
        plan.overlays.push_back(overlay(MOD_TARGET_DISC_USER, 2048ull * 9 + 2, 1, 0x88));
        ModRuntime& rt = activate(plan);
        derived_disc_read(9, 1, frame.data(), 2352);
        // Mode 1 has no subheader, so its user data starts at byte 16 instead of 24. Both user
        // writes are looked for there: the patch at +1 and the overlay at +2.
        const size_t user_at = c.mode == 2 ? 24 : 16;
        EXPECT_EQ(frame[user_at + 1], c.user_pass ? 0x77 : 0x11) << c.what;
        EXPECT_EQ(frame[user_at + 2], c.user_pass ? 0x88 : 0x11) << c.what;
        rt.plan_ready = false;
    }
}

TEST(DerivedDiscService, AFailedGuardIsReportedOnceAndSwitchesEveryPatchOff) {
    RawDisc disc;
    ModResolution plan;
    plan.patches.push_back(disc_patch(MOD_TARGET_DISC_USER, 2048ull * 5, {0x00, 0x00, 0x00}, "010101"));
    // Replaces the placeholder guard from the line above. Byte 0 matches the disc and byte 1 is
    // its complement, so the mismatch is certain but does not lie on the first byte.
    plan.patches.back().expected = {disc.user[2048 * 5], uint8_t(disc.user[2048 * 5 + 1] ^ 0xFF), 0};
    // This patch is valid by itself; it is here to show that one bad guard takes its neighbours
    // down as well.
    plan.patches.push_back(disc_patch(MOD_TARGET_DISC_USER, 2048ull * 6, {disc.user[2048 * 6]}, "ff"));
    ModRuntime& rt = activate(plan);
    DiscImage* img = cdrom_disc_open(disc.cue.c_str());
    ASSERT_NE(img, nullptr);
    uint8_t buf[2048];
    // Four reads, two of them on the bad sector, must give a single message. The reads themselves
    // still succeed, because a rejected plan is no disc error.
    const std::string err = stderr_of([&] {
        for (int pass = 0; pass < 2; ++pass)
            for (int32_t lba : {5, 6}) ASSERT_EQ(cdrom_disc_read_2048(img, lba, buf, sizeof buf), 1);
    });
    // The "+0" is where the patch starts within its sector, not the place of the differing byte,
    // which is at 1.
    EXPECT_EQ(err, "tanvelisk: disc mod plan " + kFp +
                       " rejected at LBA 5+0 (expected-byte guard failed; disc overlay disabled)\n");
    EXPECT_TRUE(rt.disc_overlay_disabled);
    ASSERT_EQ(cdrom_disc_read_2048(img, 6, buf, sizeof buf), 1);
    EXPECT_EQ(std::memcmp(buf, &disc.user[2048 * 6], 2048), 0);   // the good patch is off too
    cdrom_disc_free(img);
    rt.plan_ready = false;
}

TEST(DerivedDiscService, IndexesKeyEveryWriteByTheSectorsItTouches) {
    ModResolution plan;
    plan.patches.push_back(disc_patch(MOD_TARGET_DISC_RAW, 2352ull * 20 + 100, {0}, "01"));
    plan.patches.push_back(disc_patch(MOD_TARGET_MAIN_EXE, 0x80010000, {0}, "01"));
    plan.patches.push_back(disc_patch(MOD_TARGET_DISC_USER, 2048ull * 7 + 2047, {0}, "01"));
    plan.overlays.push_back(overlay(MOD_TARGET_DISC_USER, 2048ull * 3 + 2000, 100, 1));
    plan.overlays.push_back(overlay(MOD_TARGET_DISC_RAW, 2352ull * 2, 2352, 1));
    plan.overlays.push_back(overlay(MOD_TARGET_DISC_RAW, 2352ull * 9, 0, 1));   // no bytes: not indexed
    plan.overlays[0].expected_sha256.clear();   // an empty digest is never read (there is no stock disc)
    ModRuntime& rt = activate(plan, "/no/such/disc.cue");
    // Index values are positions in the plan's full patch list, counting patches for other
    // targets. The executable patch at position 1 is in neither disc index, so the user patch
    // keeps position 2.
    EXPECT_EQ(rt.raw_patch_index, (ModSectorIndex{{20, {0}}}));
    EXPECT_EQ(rt.user_patch_index, (ModSectorIndex{{7, {2}}}));
    // The overlay of 100 bytes from offset 2000 of sector 3 puts 48 bytes there and 52 in sector
    // 4, so both sectors list it. The patch on byte 2047 above stays in sector 7 alone.
    EXPECT_EQ(rt.user_overlay_index, (ModSectorIndex{{3, {0}}, {4, {0}}}));
    // An overlay that ends exactly on a sector border must not be listed under the next sector, 3.
    EXPECT_EQ(rt.raw_overlay_index, (ModSectorIndex{{2, {1}}}));
    rt.plan_ready = false;
}

namespace {

// Stored 2,336-byte sectors whose two subheader copies agree (or not, for one of them).
std::shared_ptr<const std::vector<uint8_t>> stored_sectors(uint32_t count, int32_t broken = -1) {
    // A stored sector is a frame without its 16 bytes of sync and header: two 4-byte subheader
    // copies, then the data.
    auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(count) * 2336);
    for (uint32_t s = 0; s < count; ++s) {
        uint8_t* p = bytes->data() + size_t(s) * 2336;
        // The fill depends on the sector number, so reading a neighbouring sector by mistake shows
        // up in a comparison.
        for (size_t i = 0; i < 2336; ++i) p[i] = uint8_t(s + i);
        const uint8_t sub[4] = {1, 0, 8, 0};
        std::memcpy(p, sub, 4);
        std::memcpy(p + 4, sub, 4);
        // Byte 6 belongs to the second copy, which now holds 9 where the first holds 8. The
        // default of -1 matches no sector.
        if (int32_t(s) == broken) p[6] = 9;
    }
    return bytes;
}

// The runtime inside a plug-in's activation, the plug-in owning resources of these names.
ModRuntime& open_activation(const std::string& stock,
                            std::vector<std::pair<std::string, std::shared_ptr<const std::vector<uint8_t>>>> resources) {
    // The plug-in and its resources share package "p" and feature "f", which is what makes the
    // resources its own.
    ModResolution plan;
    plan.plugins.push_back({"test.plugin", "p", "f", 0, 0, 0});
    for (auto& [name, bytes] : resources) {
        ModPlanResource r;
        r.package_id = "p";
        r.feature_id = "f";
        r.resource_id = name;
        r.media = bytes;
        plan.resources.push_back(r);
    }
    ModRuntime& rt = activate(plan, stock);
    rt.plugin_activation_open = true;
    // The pointer goes into the plan held by the runtime, so it can be taken only after activate()
    // has moved the plan there.
    rt.current_plugin = &rt.active_plan.plugins[0];
    return rt;
}

// Must run before the next activation replaces the plan that current_plugin points into.
void close_activation(ModRuntime& rt) {
    rt.plugin_activation_open = false;
    rt.current_plugin = nullptr;
    rt.plan_ready = false;
    rt.data_extents.clear();
    rt.track_extents.clear();
    rt.appended_track_start = 0;
}

// Formats a sector count as minutes, seconds and frames, with 75 frames a second and 4500 a
// minute. For example 449800 gives 99:57:25.
std::string msf(uint32_t sector) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", sector / 4500, sector / 75 % 60, sector % 75);
    return text;
}

}  // namespace

TEST(DerivedDiscBuilding, AppendedSectorsFollowTheLeadOutUpToTheLimit) {
    RawDisc disc;   // lead-out 40
    // A disc whose lead-out lies just below the limit: a long postgap is not stored in the file.
    write_text(disc.dir / "far.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    POSTGAP " +
                                         msf(449850 - 40 - 10) + "\n");
    ModRuntime& rt = open_activation(disc.cue, {{"data", stored_sectors(12)}, {"bad", stored_sectors(3, 1)}});
    uint32_t start = 7;
    // Stored sectors 1, 2 and 3 become LBA 40 to 42. The next call adds stored sectors 0 and 1 as
    // LBA 43 and 44.
    ASSERT_TRUE(derived_disc_append_sectors("data", 2336, 3, &start));   // from the second stored sector
    EXPECT_EQ(start, 40u);
    ASSERT_TRUE(derived_disc_append_sectors("data", 0, 2, &start));
    EXPECT_EQ(start, 43u);
    // The size stays that of the image; the appended sectors show only in the limit, which rises
    // from 40 to 45. An argument already beyond them, 50, comes back unchanged.
    EXPECT_EQ(derived_disc_size(), 40u);
    EXPECT_EQ(derived_disc_sector_limit(40), 45u);
    EXPECT_EQ(derived_disc_sector_limit(50), 50u);

    uint8_t frame[2352];
    ASSERT_EQ(derived_disc_read_sector(41, 1, frame, sizeof frame), 1);
    const uint8_t head[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x02, 0x41, 2};
    EXPECT_EQ(std::memcmp(frame, head, 16), 0);   // 41 + 150 = 00:02:41
    // LBA 41 is the second sector of the first run, which began at stored sector 1, hence stored
    // sector 2.
    EXPECT_EQ(std::memcmp(frame + 16, stored_sectors(12)->data() + 2 * 2336, 2336), 0);
    ASSERT_EQ(derived_disc_read_sector(44, 0, frame, 2048), 1);
    // LBA 44 is stored sector 1 of the second run. A user-data read skips the 8 subheader bytes.
    EXPECT_EQ(std::memcmp(frame, stored_sectors(12)->data() + 1 * 2336 + 8, 2048), 0);
    EXPECT_EQ(derived_disc_read_sector(45, 0, frame, 2048), 0);
    // One byte short of a whole frame is refused instead of being cut off.
    EXPECT_EQ(derived_disc_read_sector(41, 1, frame, 2351), 0);

    struct Case { const char* what; const char* resource; uint64_t offset; uint32_t count; };
    const Case refused[] = {
        {"no sectors", "data", 0, 0},           {"unknown resource", "nope", 0, 1},
        {"past the resource", "data", 0, 13},   {"offset past the resource", "data", 2336ull * 12, 1},
        {"subheader copies differ", "bad", 0, 3},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(derived_disc_append_sectors(c.resource, c.offset, c.count, &start)) << c.what;
        // A refused call resets the output to 0, so the start of an earlier success cannot be
        // mistaken for its own.
        EXPECT_EQ(start, 0u) << c.what;
    }
    EXPECT_EQ(rt.data_extents.size(), 2u);
    close_activation(rt);

    // Up to LBA 449,850 and not one sector more.
    ModRuntime& far = open_activation(disc.dir / "far.cue", {{"data", stored_sectors(12)}});
    // The lead-out is at 40 + 449800 = 449840, so 11 sectors would end at 449851 while 10 end
    // exactly at the limit.
    EXPECT_FALSE(derived_disc_append_sectors("data", 0, 11, &start));
    EXPECT_TRUE(derived_disc_append_sectors("data", 0, 10, &start));
    EXPECT_EQ(start, 449840u);
    EXPECT_FALSE(derived_disc_append_sectors("data", 0, 1, &start));
    close_activation(far);

    // A disc of 99 tracks has no room for another.
    std::string cue = "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    for (int t = 2; t <= 99; ++t) {
        char line[80];
        // Tracks 2 to 99 start at sectors 102 to 199, all within the 220 sectors of the file
        // written below.
        std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %s\n", t, msf(100 + uint32_t(t)).c_str());
        cue += line;
    }
    write_file(disc.dir / "many.bin", Bytes(2352 * 220, 0));
    // Keeps the track lines and swaps only the first line, so that the sheet names the longer
    // file.
    write_text(disc.dir / "many.cue", "FILE \"many.bin\" BINARY" + cue.substr(cue.find('\n')));
    {
        // Confirms that the sheet really opens with 99 tracks; otherwise the refusal below could
        // come from a disc that failed to open.
        DiscImage img;
        disc_image_init(&img);
        ASSERT_TRUE(disc_image_open(&img, disc.dir / "many.cue"));
        EXPECT_EQ(disc_image_track_count(&img), 99u);
        disc_image_close(&img);
    }
    ModRuntime& many = open_activation(disc.dir / "many.cue", {{"data", stored_sectors(1)}});
    EXPECT_FALSE(derived_disc_append_sectors("data", 0, 1, &start));
    close_activation(many);
}

TEST(DerivedDiscBuilding, AReplacementTrackTableChangesEverythingOrNothing) {
    TempDir dir;
    // Track 1 data (16 sectors), track 2 audio (20 sectors from 16).
    write_file(dir / "a.bin", Bytes(2352 * 36, 0));
    write_text(dir / "a.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                              "  TRACK 02 AUDIO\n    INDEX 01 00:00:16\n");
    auto frames = std::make_shared<std::vector<uint8_t>>(2352 * 30, 0x5A);
    ModRuntime& rt = open_activation(dir / "a.cue", {{"music", frames}});

    // A spec names either a resource, with byte offset and sector count, or, with a null name, a
    // track of the image by its number in the last field.
    const DerivedTrackSpec three[] = {{"music", 0, 10, 0}, {"music", 2352 * 10, 5, 0}, {"music", 2352 * 15, 15, 0}};
    uint32_t starts[3];
    int32_t counts[3];
    ASSERT_TRUE(derived_disc_set_tracks(three, 3, starts, counts));
    // The tracks are laid end to end: 10 sectors from 150, 5 from 160 and 15 from 165, ending at
    // 180. That end is what track info 0 reports.
    EXPECT_EQ(starts[0], 150u);
    EXPECT_EQ(starts[1], 160u);
    EXPECT_EQ(starts[2], 165u);
    EXPECT_EQ(counts[2], 15);
    // The image's data track stays as track 1, so three specs make four tracks.
    EXPECT_EQ(derived_disc_track_count(), 4u);
    EXPECT_EQ(derived_disc_track_info(2), 150u);
    EXPECT_EQ(derived_disc_track_info(1), 0u);   // track 1 reads as 0
    EXPECT_EQ(derived_disc_track_info(0), 180u);
    EXPECT_EQ(derived_disc_track_info(5), 0u);
    uint8_t frame[2352];
    int32_t mapped = -1;
    // Result 1 means the frame was filled from a resource. Sector 161 lies in the second new
    // track.
    EXPECT_EQ(derived_disc_raw_sector(161, frame, sizeof frame, &mapped), 1);
    EXPECT_EQ(frame[0], 0x5A);

    // A bad third spec: the list stays as it was and both outputs are zero.
    const DerivedTrackSpec bad[] = {{nullptr, 0, 0, 2}, {"music", 0, 1, 0}, {"music", 0, 31, 0}};
    // Stale values make the zero check below meaningful. The first two specs are valid and the
    // third asks for 31 of 30 sectors, so nothing may be kept until the whole list has been
    // checked.
    starts[0] = counts[0] = 9;
    EXPECT_FALSE(derived_disc_set_tracks(bad, 3, starts, counts));
    EXPECT_EQ(rt.track_extents.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(starts[i] == 0 && counts[i] == 0) << i;

    // The image's own audio track: its sectors map back to the image.
    ASSERT_TRUE(derived_disc_set_tracks(bad, 1, starts, counts));
    // Placement continues at 180, after the first list, since the failed call used up no room.
    EXPECT_EQ(starts[0], 180u);
    EXPECT_EQ(counts[0], 20);
    // Result 2 means the caller must read the image itself, at the mapped sector: 181 is one past
    // the track's start, and track 2 starts at image sector 16, giving 17.
    EXPECT_EQ(derived_disc_raw_sector(181, frame, sizeof frame, &mapped), 2);
    EXPECT_EQ(mapped, 17);

    // In turn: the data track, a track the disc lacks, an offset on an image track, no sectors, a
    // resource together with a track number, an unknown resource and a negative offset.
    const DerivedTrackSpec refused[] = {{nullptr, 0, 0, 1},   {nullptr, 0, 0, 3},     {nullptr, 1, 0, 2},
                                        {"music", 0, 0, 0},   {"music", 0, 1, 1},     {"none", 0, 1, 0},
                                        {"music", -1, 1, 0}};
    for (const DerivedTrackSpec& s : refused) EXPECT_FALSE(derived_disc_set_tracks(&s, 1, starts, counts));
    EXPECT_FALSE(derived_disc_set_tracks(three, 0, starts, counts));
    // With the data track, 99 more would make 100 tracks. The arrays here hold three entries, so
    // the count has to be refused before any of them is walked.
    EXPECT_FALSE(derived_disc_set_tracks(three, 99, starts, counts));
    EXPECT_FALSE(derived_disc_set_tracks(nullptr, 1, starts, counts));

    // Outside plug-in activation every building call fails, whatever its arguments.
    rt.plugin_activation_open = false;
    uint32_t start = 0;
    EXPECT_FALSE(derived_disc_set_tracks(three, 1, starts, counts));
    EXPECT_FALSE(derived_disc_append_sectors("music", 0, 1, &start));
    EXPECT_FALSE(derived_disc_track_append(1, 0, nullptr, &start));
    // Three extents from the first list and one from the second: a new table adds extents and
    // leaves the older ones in place.
    EXPECT_EQ(rt.track_extents.size(), 4u);
    rt.disc_service_on = false;
    EXPECT_EQ(derived_disc_track_count(), 0u);
    close_activation(rt);
}
