// Choosing among a title's discs by number and finding a path in the list by its disc key.
#include "app/startup/disc_choice.h"

#include "app/startup/startup.h"
#include "app/startup/title_config.h"
#include "app/app_testlib.h"
#include "mods/mod_runtime.h"
#include "runtime/cdrom/disc_inspect.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(DiscChoice, SelectByNumberAndFindByKey) {
    const std::vector<std::string> discs = {"/g/game (Disc 1).cue", "/g/game (Disc 2).cue"};
    struct Select { std::vector<std::string> list; int n; const char* current; const char* expect; };
    // Numbers count from 1, and 0 or a number past the end keeps the current path. So does a list
    // with a single disc, even for number 1. If the current file already is the wanted disc by
    // name, it is kept, so a user's own copy in another folder is not swapped for the listed one.
    const Select selects[] = {
        {discs, 2, "", "/g/game (Disc 2).cue"},
        {discs, 2, "/other/GAME (DISC 2).bin", "/other/GAME (DISC 2).bin"},   // already that disc
        {discs, 1, "/g/game (Disc 2).cue", "/g/game (Disc 1).cue"},
        {discs, 0, "/x.cue", "/x.cue"},
        {discs, 3, "/x.cue", "/x.cue"},
        {{"/g/only.cue"}, 1, "/x.cue", "/x.cue"},
    };
    for (const Select& c : selects)
        EXPECT_EQ(select_disc_by_number(c.list, c.n, c.current), c.expect) << c.n << " " << c.current;

    // Only the file name without folder and extension is compared, in any case. The result counts
    // from 0, unlike the disc numbers above, so "Disc 2" is found at 1.
    EXPECT_EQ(disc_list_index(discs, "D:/x/game (disc 2).CUE"), 1);
    EXPECT_EQ(disc_list_index(discs, "game (Disc 1).bin"), 0);
    EXPECT_EQ(disc_list_index(discs, "game (Disc 3).bin"), -1);
    EXPECT_EQ(disc_list_index(discs, ""), -1);
}

// Runs the identity check with stderr captured (the notices go there; headless shows no box).
struct Checked {
    bool accepted;
    std::string err;
};
Checked check(const std::string& path, const std::string& id) {
    testing::internal::CaptureStderr();
    const bool ok = disc_identity_check(path, id);
    // Text still held in the stream's buffer would be absent from the capture, so it is flushed
    // before the capture is read.
    std::fflush(stderr);
    return {ok, testing::internal::GetCapturedStderr()};
}

TEST(DiscChoice, IdentityCheckRefusesOnlyWhatCannotBeOpened) {
    main_static_init();
    // Set after main_static_init(), which could otherwise put it back to its start-up value.
    headless = true;
    ScratchDir dir;
    const std::filesystem::path iso = make_boot_iso(dir.path, "Game (Disc 1).iso");
    ASSERT_FALSE(iso.empty());
    write_file(dir.path / "plain.bin", std::string(64 * 1024, '\0'));   // opens, no ISO9660 header
    const std::string warn_tail = "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.\n";

    struct Case { std::string path, id; bool accepted; std::string err; };
    // Only the file that cannot be opened is refused; a missing header or a wrong id just warns.
    // The id is compared and printed in upper case, so "slus-99999" appears as SLUS-99999 in the
    // message.
    const Case cases[] = {
        {iso.string(), "SLUS-00004", true, ""},
        {iso.string(), "", true, ""},   // no id: any readable image passes silently
        {iso.string(), "slus-99999", true,
         "Disc Image Warning: The disc header is readable, but it does not contain the expected game ID SLUS-99999 "
         "in the early disc metadata." + warn_tail},
        {(dir.path / "plain.bin").string(), "", true,
         "Disc Image Warning: No ISO9660 CD001 header was found at the standard PS1 disc locations." + warn_tail},
        {(dir.path / "missing.iso").string(), "SLUS-00004", false,
         "Disc Image Not Found: Could not open the disc image or its CUE-referenced BIN file.\n\nSelected path:\n" +
             (dir.path / "missing.iso").string() + "\n"},
    };
    for (const Case& c : cases) {
        Checked r = check(c.path, c.id);
        EXPECT_EQ(r.accepted, c.accepted) << c.path << " " << c.id;
        EXPECT_EQ(r.err, c.err) << c.path << " " << c.id;
    }

    // With per-disc ids, a disc whose stem matches none of them is checked against no id at all,
    // and the matching one against its own id rather than the title's.
    disc_game_ids["GAME (DISC 1)"] = "SLUS-77777";
    EXPECT_EQ(expected_disc_game_id("/x/other.iso", "SLUS-00004"), "");
    EXPECT_EQ(expected_disc_game_id("/y/game (disc 1).cue", "SLUS-00004"), "SLUS-77777");
    EXPECT_EQ(check(iso.string(), "SLUS-00004").err.find("Disc Image Warning: The disc header is readable, but it "
                                                          "does not contain the expected game ID SLUS-77777"),
              0u);
    // The same image under a name with no entry. It does not contain SLUS-99999, yet the check
    // stays silent because no id is expected for that name.
    write_file(dir.path / "other.iso", read_file(iso));
    EXPECT_EQ(check((dir.path / "other.iso").string(), "SLUS-99999").err, "");
    main_static_init();
}

TEST(DiscChoice, NetplayRequirementsTakeThePerDiscFingerprint) {
    main_static_init();
    title_config_reset();
    netplay_disc_requirement.require_cue = true;
    netplay_disc_requirement.required_tracks = 3;
    netplay_disc_requirement.disc_fp = "title";
    // Asked before any per-disc entry exists, so the title's fingerprint applies.
    EXPECT_EQ(disc_netplay_requirements("/a/Disc 2.cue").required_disc_fp, "title");
    disc_netplay_fingerprints["DISC 2"] = "second";
    // The per-disc entry replaces only the fingerprint; the CUE rule and the track count still
    // come from the title.
    const NetplayDiscRequirements r = disc_netplay_requirements("/b/disc 2.bin");
    EXPECT_EQ(r.required_disc_fp, "second");
    EXPECT_EQ(r.require_cue, 1);
    EXPECT_EQ(r.required_tracks, 3);
    // A disc without an entry falls back to the title's fingerprint. This differs from the game
    // ids, where an unmatched disc gets an empty id once there are per-disc ones.
    EXPECT_EQ(disc_netplay_requirements("/b/disc 3.bin").required_disc_fp, "title");
    title_config_reset();
    main_static_init();
}

TEST(DiscChoice, MountedDiscIsTheModsPrivateDiscWhenThereIsOne) {
    // A reference into the shared mod runtime, so assigning to it changes what mounted_disc_path()
    // sees. It is emptied first and last to keep other tests apart from this one.
    std::filesystem::path& derived = mod_runtime().derived_disc_path;
    derived.clear();
    EXPECT_EQ(mounted_disc_path("/d/stock.cue"), "/d/stock.cue");
    derived = "/m/cache.bin";
    testing::internal::CaptureStdout();
    EXPECT_EQ(mounted_disc_path("/d/stock.cue"), "/m/cache.bin");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tanvelisk: stock disc remains /d/stock.cue; mounting private mod cache /m/cache.bin\n");
    derived.clear();
}

}  // namespace
