/*
 * Checks which file a disc path resolves to before mounting. The resolve tests fill a temporary
 * folder with one-sector images and cue sheets, pass one path to disc_mount_resolve and compare
 * the returned paths, flags and message. Both directions are covered: a cue that must give way to
 * an image, and an image that must give way to a cue. Messages are compared whole, so rewording
 * one in the resolver breaks its test. The last test exercises the path helpers on their own.
 */
#include "runtime/cdrom/disc_mount.h"

#include "runtime/cdrom/disc_testlib.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The first test and the first fallback row share this sheet and differ only in whether the second
// BIN exists.
const char kTwoTrackCue[] =
    "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
    "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";

}  // namespace

TEST(DiscMount, CompleteCueIsMounted) {
    TempDir dir;
    write_file(dir / "Game (Track 1).bin", Bytes(2352));
    write_file(dir / "Game (Track 2).bin", Bytes(2352));
    write_text(dir / "Game.cue", kTwoTrackCue);
    DiscMountChoice c = disc_mount_resolve(dir / "Game.cue");
    EXPECT_EQ(c.path, dir / "Game.cue");
    EXPECT_EQ(c.mount_path, dir / "Game.cue");
    // The sheet is what gets mounted, while data_path names the BIN of its MODE2 track.
    EXPECT_EQ(c.data_path, dir / "Game (Track 1).bin");
    EXPECT_EQ(c.is_cue, 1);
    EXPECT_EQ(c.fell_back, 0);
    EXPECT_EQ(c.switched_to_cue, 0);
    EXPECT_EQ(c.message, "");
}

TEST(DiscMount, UnusableCueSheets) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // created beside the cue
        const char* cue;                 // nullptr: no cue file at all
        std::string mount;               // expected mount file name
        uint8_t fell_back;
        std::string message;
    };
    const Case cases[] = {
        {"audio track missing: fall back to the data BIN",
         {"Game (Track 1).bin"}, kTwoTrackCue, "Game (Track 1).bin", 1,
         "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling back to "
         "\"Game (Track 1).bin\". CD audio tracks described by the cue will not be available."},
        {"WAVE only, no sibling image",
         {"song.wav"}, "FILE \"song.wav\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n", "Game.cue", 0,
         "The cue sheet \"Game.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
         "geometry and cannot be mounted."},
        {"WAVE with a sibling image of the same stem",
         {"song.wav", "Game.img"}, "FILE \"song.wav\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n", "Game.img", 1,
         "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling back to \"Game.img\". "
         "CD audio tracks described by the cue will not be available."},
        {"sibling found by the folder scan in any letter case",
         {"Game.ISO"}, "FILE \"song.wav\" WAVE\n", "Game.ISO", 1,
         "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling back to \"Game.ISO\". "
         "CD audio tracks described by the cue will not be available."},
        {"two missing BINs",
         {}, "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\nFILE \"b b.bin\" BINARY\n", "Game.cue", 0,
         "The cue sheet \"Game.cue\" references files that are not next to it: \"a.bin\", \"b b.bin\"."},
        {"no FILE", {}, "REM nothing here\n", "Game.cue", 0, "The cue sheet \"Game.cue\" names no FILE."},
        {"cannot be read", {}, nullptr, "Game.cue", 0, "The cue sheet \"Game.cue\" could not be read."},
    };
    for (const Case& c : cases) {
        // Each row gets its own folder, so an image left by an earlier row cannot be picked up as
        // a sibling.
        TempDir dir;
        for (const std::string& f : c.files) write_file(dir / f, Bytes(2352));
        // A null cue leaves Game.cue absent, which is how the row for an unreadable sheet is
        // produced.
        if (c.cue) write_text(dir / "Game.cue", c.cue);
        DiscMountChoice m = disc_mount_resolve(dir / "Game.cue");
        EXPECT_EQ(m.mount_path, dir / c.mount) << c.name;
        // After a fallback data_path follows the image. Without one, both paths stay on the cue
        // that was asked for, although it cannot be mounted.
        EXPECT_EQ(m.data_path, m.fell_back ? m.mount_path : dir / "Game.cue") << c.name;
        EXPECT_EQ(m.fell_back, c.fell_back) << c.name;
        // This is 0 even in rows where mount_path still names Game.cue: the flag tells of a usable
        // sheet, not of a file extension.
        EXPECT_EQ(m.is_cue, 0) << c.name;
        EXPECT_EQ(m.message, c.message) << c.name;
    }
}

TEST(DiscMount, BinSwitchesToTheCueThatReferencesIt) {
    TempDir dir;
    write_file(dir / "Game.bin", Bytes(2352));
    write_file(dir / "t2.bin", Bytes(2352));
    write_file(dir / "t3.bin", Bytes(2352));
    // The data track stands second and its name differs in letter case, so neither taking the
    // first FILE nor comparing names exactly would give Game.bin as data_path.
    write_text(dir / "Game.cue",
               "FILE \"t2.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n"
               "FILE \"GAME.BIN\" BINARY\n TRACK 02 MODE2/2352\n INDEX 01 00:00:00\n"
               "FILE \"t3.bin\" BINARY\n TRACK 03 AUDIO\n INDEX 01 00:00:00\n");
    DiscMountChoice c = disc_mount_resolve(dir / "Game.bin");
    EXPECT_EQ(c.mount_path, dir / "Game.cue");
    EXPECT_EQ(c.data_path, dir / "Game.bin") << "the data track's file, found without letter case";
    EXPECT_EQ(c.is_cue, 1);
    EXPECT_EQ(c.switched_to_cue, 1);
    EXPECT_EQ(c.message,
              "Mounting \"Game.cue\" instead of \"Game.bin\" so the disc's 3 tracks (including CD audio) are available.");
}

TEST(DiscMount, FolderScanFindsAnotherCue) {
    TempDir dir;
    write_file(dir / "Game.bin", Bytes(2352));
    // This sheet shares the stem of Game.bin but references another image, so a matching name
    // alone must not win. Other.CUE has to be found by the scan, upper-case extension included.
    write_text(dir / "Game.cue", "FILE \"Else.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    // With Else.bin present, Game.cue is complete. It is passed over because it does not reference
    // Game.bin, not because a file is missing.
    write_file(dir / "Else.bin", Bytes(2352));
    write_text(dir / "Other.CUE", "FILE \"Game.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    DiscMountChoice c = disc_mount_resolve(dir / "Game.bin");
    EXPECT_EQ(c.mount_path, dir / "Other.CUE");
    EXPECT_EQ(c.switched_to_cue, 1);
    EXPECT_EQ(c.message, "") << "a one-track sheet switches quietly";
}

TEST(DiscMount, ImagesWithoutAReferencingCueStay) {
    TempDir dir;
    write_file(dir / "Game.bin", Bytes(2352));
    write_file(dir / "Else.bin", Bytes(2352));
    write_text(dir / "Game.cue", "FILE \"Else.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    // This sheet does reference Game.bin, but gone.bin is absent, so switching to it would lead to
    // an incomplete disc. Game.cue above is turned down for the other reason: it is complete but
    // names a different image.
    write_text(dir / "Broken.cue", "FILE \"Game.bin\" BINARY\nFILE \"gone.bin\" BINARY\n");
    // Only Game.bin exists in the folder. The other names show that a path is handed back
    // unchanged even when nothing is there.
    for (const char* name : {"Game.bin", "disc.chd", "disc.CHD", "notes.txt"}) {
        DiscMountChoice c = disc_mount_resolve(dir / name);
        EXPECT_EQ(c.mount_path, dir / name) << name;
        EXPECT_EQ(c.data_path, dir / name) << name;
        EXPECT_EQ(c.is_cue + c.switched_to_cue + c.fell_back, 0) << name;
        EXPECT_EQ(c.message, "") << name;
    }
    EXPECT_EQ(disc_mount_resolve("").mount_path, "");
}

TEST(DiscMount, PathHelpers) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    write_file(dir / "sub/a.bin", Bytes(4));
    EXPECT_TRUE(paths_same_file(dir / "sub/a.bin", dir / "sub/../sub/./a.bin"));
    // Neither path exists, so the comparison rests on the text alone: backslashes count as
    // separators and "y\.." cancels out, which leaves nothing/x.bin on both sides.
    EXPECT_TRUE(paths_same_file(dir / "nothing/x.bin", dir / "nothing\\y\\..\\x.bin")) << "lexical fallback";
    EXPECT_FALSE(paths_same_file(dir / "sub/a.bin", dir / "sub/b.bin"));
    // Backslashes split the path on every host, including those where they are ordinary name
    // characters.
    EXPECT_EQ(path_file_name("C:\\games\\Game.cue"), "Game.cue");
    EXPECT_EQ(path_file_name("/x/y/Game.bin"), "Game.bin");
    EXPECT_EQ(path_make_absolute("/abs/x.cue"), "/abs/x.cue");
    // A relative path is joined to the current directory, whereas the absolute one above comes
    // back as it was.
    EXPECT_EQ(path_make_absolute("rel.cue"), (std::filesystem::current_path() / "rel.cue").string());
}
