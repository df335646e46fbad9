/*
 * Checks the cue sheet parser and its path lookup by writing small sheets into a temporary folder
 * and comparing the parsed files and tracks with expected values. Parsing tests go through one
 * helper that writes the text and parses it, while the unreadable-sheet and path tests call the
 * library directly. Files named by a sheet are created beforehand only where a test depends on
 * their presence. The cases pin down lenient behaviour: lines that are not understood are skipped
 * without failing the sheet.
 */
#include "runtime/cdrom/cue_sheet.h"

#include "runtime/cdrom/disc_testlib.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Each call overwrites the same t.cue, so a test can parse several sheets in turn. Names in the
// sheet resolve against dir, so files that should be found must be written there before the call.
CueSheet parse_text(const TempDir& dir, const std::string& text) {
    write_text(dir / "t.cue", text);
    return cue_sheet_parse(dir / "t.cue");
}

}  // namespace

// Of the eight lines, four yield a file. The unclosed quote, the empty name, the TITLE that merely
// contains the word FILE and the REM line yield none, while extra spaces and a carriage return do
// no harm.
TEST(CueSheet, FileLines) {
    TempDir dir;
    write_file(dir / "My Game (Track 1).bin", Bytes(2352));
    write_file(dir / "plain.bin", Bytes(2352));
    CueSheet s = parse_text(dir,
                            "FILE \"My Game (Track 1).bin\" BINARY\n"
                            "FILE plain.bin binary\n"
                            "file \"song.wav\" WAVE\n"
                            "FILE \"unclosed.bin BINARY\n"
                            "FILE \"\" BINARY\n"
                            "TITLE \"ANOTHER FILE\"\n"
                            "REM FILE \"rem.bin\" BINARY\n"
                            "  FILE   spaced.bin   MOTOROLA  \r\n");
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.files.size(), 4u);
    EXPECT_EQ(s.files[0].name, "My Game (Track 1).bin");
    EXPECT_EQ(s.files[0].binary, 1);
    EXPECT_EQ(s.files[0].exists, 1);
    EXPECT_EQ(s.files[0].path, dir / "My Game (Track 1).bin");
    EXPECT_EQ(s.files[1].name, "plain.bin");
    EXPECT_EQ(s.files[1].binary, 1) << "type word in lower case";
    EXPECT_EQ(s.files[2].name, "song.wav");
    EXPECT_EQ(s.files[2].binary, 0);
    EXPECT_EQ(s.files[2].exists, 0);
    EXPECT_EQ(s.files[3].name, "spaced.bin");
    // MOTOROLA is a raw type too, yet only the word BINARY sets the flag.
    EXPECT_EQ(s.files[3].binary, 0);
    EXPECT_TRUE(cue_sheet_has_non_binary(s));
    // song.wav and spaced.bin are neither binary nor on disk.
    EXPECT_FALSE(cue_sheet_is_complete(s));
}

// Times become frame counts at 75 per second: 03:12:40 is 192 x 75 + 40 = 14440. A track is filed
// under the file open at its INDEX 01, not at its TRACK line, which is why track 7 lands in b.bin.
TEST(CueSheet, TracksIndexesAndGaps) {
    TempDir dir;
    CueSheet s = parse_text(dir,
                            "FILE \"a.bin\" BINARY\n"
                            "    track 01 mode2/2352\n"
                            "      POSTGAP 00:01:00\n"         // before INDEX 01: ignored
                            "      index 01 00:00:00\n"
                            "      PREGAP 00:05:00\n"          // after INDEX 01: ignored
                            "  TRACK 02 AUDIO\n"
                            "    PREGAP 00:02:00\n"
                            "    INDEX 00 03:10:40\n"
                            "    INDEX 01 03:12:40\n"
                            "    POSTGAP 00:00:10\n"
                            "  TRACK 03 MODE1/2048\n"
                            "    INDEX 01 04:00:00\n"
                            "  TRACK 04 MODE1\n"
                            "    INDEX 01 05:00:00\n"
                            "  TRACK 05 MODE2/2340\n"
                            "    INDEX 01 06:00:00\n"
                            "  TRACK 06 MODE2/2336\n"
                            "    INDEX 02 06:30:00\n"          // other index numbers ignored
                            "    INDEX 01 07:00:00\n"
                            "  TRACK 07 MODE2/2352\n"
                            "FILE \"b.bin\" BINARY\n"          // track 7 starts in b.bin
                            "    INDEX 01 00:00:00\n"
                            "  TRACK 08 AUDIO\n"
                            "    INDEX 01 -1:00:00\n"          // negative time: not understood
                            "    INDEX 01 99999999:00:00\n"    // beyond any disc: not understood
                            "    INDEX 01 00:00:05\n");
    ASSERT_TRUE(s.ok);
    struct Want { int32_t number; uint8_t audio; size_t file; uint32_t i1, i0; uint8_t has0; uint32_t pre, post, size; };
    // Rows 4 and 5 expect sector size 0: a mode with no size, or with an unsupported one such as
    // 2340, still gives a track. Track 8 ends at frame 5 because its two bad INDEX 01 lines leave
    // it waiting for a usable one.
    const Want want[] = {
        {1, 0, 0, 0, 0, 0, 0, 0, 2352},
        {2, 1, 0, 14440, 14290, 1, 150, 10, 2352},
        {3, 0, 0, 18000, 0, 0, 0, 0, 2048},
        {4, 0, 0, 22500, 0, 0, 0, 0, 0},
        {5, 0, 0, 27000, 0, 0, 0, 0, 0},
        {6, 0, 0, 31500, 0, 0, 0, 0, 2336},
        {7, 0, 1, 0, 0, 0, 0, 0, 2352},
        {8, 1, 1, 5, 0, 0, 0, 0, 2352},
    };
    // Stops here on a count mismatch, so the loop never indexes past the parsed tracks.
    ASSERT_EQ(s.tracks.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        const CueTrack& t = s.tracks[i];
        const Want& w = want[i];
        EXPECT_EQ(t.number, w.number) << "row " << i;
        EXPECT_EQ(t.audio, w.audio) << "row " << i;
        EXPECT_EQ(t.file_index, w.file) << "row " << i;
        EXPECT_EQ(t.index1, w.i1) << "row " << i;
        EXPECT_EQ(t.index0, w.i0) << "row " << i;
        EXPECT_EQ(t.has_index0, w.has0) << "row " << i;
        EXPECT_EQ(t.pregap, w.pre) << "row " << i;
        EXPECT_EQ(t.postgap, w.post) << "row " << i;
        EXPECT_EQ(t.sector_size, w.size) << "row " << i;
    }
    EXPECT_EQ(cue_sheet_first_data_file(s), 0u);
}

// Multi-file sheets often keep track N+1's pregap at the end of track N's file: INDEX 00
// belongs to the file open at that line, INDEX 01 to the next one.
TEST(CueSheet, IndexZeroInTheFileBeforeIndexOne) {
    TempDir dir;
    CueSheet s = parse_text(dir,
                            "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                            "TRACK 02 AUDIO\nPREGAP 00:00:03\nINDEX 00 01:00:00\n"
                            "FILE b.bin BINARY\nINDEX 01 00:00:00\nPOSTGAP 00:00:04\n"
                            "TRACK 03 AUDIO\nINDEX 00 00:10:00\nINDEX 01 00:12:00\n");
    ASSERT_EQ(s.tracks.size(), 3u);
    const CueTrack& t2 = s.tracks[1];
    EXPECT_EQ(t2.number, 2);
    // The track has two file numbers: INDEX 01 fixes file_index, INDEX 00 fixes index0_file. Its
    // index0 of 4500 (one minute) is therefore a position in a.bin, while index1 counts from the
    // start of b.bin.
    EXPECT_EQ(t2.file_index, 1u);
    EXPECT_EQ(t2.index0_file, 0u);
    EXPECT_EQ(t2.has_index0, 1);
    EXPECT_EQ(t2.index0, 4500u);
    EXPECT_EQ(t2.index1, 0u);
    EXPECT_EQ(t2.pregap, 3u);
    // POSTGAP comes after INDEX 01, so it has to reach a track that is already complete.
    EXPECT_EQ(t2.postgap, 4u);
    EXPECT_EQ(s.tracks[2].file_index, 1u);
    EXPECT_EQ(s.tracks[2].index0_file, 1u) << "an INDEX 00 in the track's own file";
    EXPECT_EQ(s.tracks[2].index0, 750u);
}

TEST(CueSheet, IndexNeedsTrackAndFile) {
    TempDir dir;
    CueSheet s = parse_text(dir, "TRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
    EXPECT_TRUE(s.ok);
    EXPECT_TRUE(s.files.empty());
    EXPECT_TRUE(s.tracks.empty());
    // Zero is also the answer when there are no files at all, so a caller must check files before
    // using it as an index.
    EXPECT_EQ(cue_sheet_first_data_file(s), 0u);

    // The first INDEX 01 has no track before it, and the second belongs to track 0; neither may
    // produce an entry.
    s = parse_text(dir, "FILE a.bin BINARY\nINDEX 01 00:00:00\nTRACK 00 MODE1/2048\nINDEX 01 00:00:00\n");
    EXPECT_TRUE(s.tracks.empty()) << "no pending track, and track 0 never completes";
}

TEST(CueSheet, FirstDataFileSkipsAudio) {
    TempDir dir;
    CueSheet s = parse_text(dir,
                            "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                            "FILE b.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n");
    // Track 1 is audio in file 0, so the answer comes from track 2 in file 1.
    EXPECT_EQ(cue_sheet_first_data_file(s), 1u);
}

TEST(CueSheet, UnreadableSheets) {
    TempDir dir;
    EXPECT_EQ(cue_sheet_parse(dir / "missing.cue").ok, 0);
    EXPECT_EQ(cue_sheet_parse(dir.path).ok, 0) << "a folder is not a sheet";
    // Asserted because a pipe that was never created would let the next check pass merely as a
    // missing file. Opening a pipe for plain reading blocks until a writer appears, so a parser
    // that tried it would hang the test.
    ASSERT_TRUE(make_fifo(dir / "pipe.cue"));
    EXPECT_EQ(cue_sheet_parse(dir / "pipe.cue").ok, 0) << "a named pipe is refused, not waited on";
    // One byte over 1 MiB, 1048577 bytes in all.
    write_file(dir / "huge.cue", Bytes((1u << 20) + 1, 'A'));
    EXPECT_EQ(cue_sheet_parse(dir / "huge.cue").ok, 0) << "far too large to be a cue sheet";
    write_file(dir / "binary.cue", pattern_bytes(5000, 1));
    CueSheet s = cue_sheet_parse(dir / "binary.cue");
    // ok reports that the sheet could be read, not that it holds any usable file or track.
    EXPECT_EQ(s.ok, 1) << "garbage is read leniently";
}

// The lookup returns a path whether or not the file exists. Backslashes count as folder
// separators, and a file name that differs only in letter case comes back in its on-disk spelling.
TEST(CueSheet, ResolvesNamesNextToTheSheet) {
    TempDir dir;
    std::filesystem::create_directory(dir / "tracks");
    write_file(dir / "tracks/disc.bin", Bytes(16));
    write_file(dir / "lower.bin", Bytes(16));
    const std::string f = dir.path;
    EXPECT_EQ(cue_resolve_file_path(f, "tracks\\disc.bin"), dir / "tracks/disc.bin");
    EXPECT_EQ(cue_resolve_file_path(f, "LOWER.BIN"), dir / "lower.bin") << "found without letter case";
    // The folder is tracks on disk, so the differently cased folder finds nothing and the name
    // comes back as asked, with only the separator changed.
    EXPECT_EQ(cue_resolve_file_path(f, "TRACKS\\DISC.BIN"), dir / "TRACKS/DISC.BIN")
        << "only the file name is matched without case";
    // With no match, the result is still the plain name beside the sheet, so callers must test for
    // existence themselves.
    EXPECT_EQ(cue_resolve_file_path(f, "nothing.bin"), dir / "nothing.bin");
    // Names that would leave the sheet's folder are looked for by file name beside it.
    EXPECT_EQ(cue_resolve_file_path(f, "C:\\rips\\lower.bin"), dir / "lower.bin");
    EXPECT_EQ(cue_resolve_file_path(f, "/etc/lower.bin"), dir / "lower.bin");
    EXPECT_EQ(cue_resolve_file_path(f, "../../lower.bin"), dir / "lower.bin");
    // Starting inside a real subfolder does not help: one step down and two up ends above the
    // sheet's folder, so only the last name is kept.
    EXPECT_EQ(cue_resolve_file_path(f, "tracks/../../passwd"), dir / "passwd");
}
