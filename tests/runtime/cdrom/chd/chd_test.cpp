// CHD reader against images made by chdman from cue/bin fixtures: every codec, every frame,
// and images that are truncated, damaged or need a parent.
#include "runtime/cdrom/chd/chd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "runtime/cdrom/chd/cd_fixture.h"
#include "runtime/cdrom/chd/chd_internal.h"
#include "runtime/cdrom/chd/chd_writer.h"

namespace {

// unique_ptr skips the deleter for a null pointer, so the result of a failed chd_open can be held
// in a ChdPtr as well.
struct ChdCloser {
    void operator()(ChdFile* c) const { chd_close(c); }
};
using ChdPtr = std::unique_ptr<ChdFile, ChdCloser>;

// chdman must be present: a missing tool fails the test rather than skipping it.
std::string make_chd(const CdFixture& fx, const std::string& name, const std::vector<std::string>& extra) {
    // EXPECT is used because ASSERT can't be used in a function that returns a value. After a
    // failure the path is still returned, and the caller's check on chd_open ends the test.
    EXPECT_FALSE(chdman_path().empty()) << "chdman (Debian package mame-tools) is not installed";
    const std::string out = fx.dir + "/" + name;
    // The -f flag lets chdman overwrite an existing output, which callers rely on when they reuse
    // a name, such as m2.chd in a loop.
    std::vector<std::string> args = {"createcd", "-f", "-i", fx.cue, "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string log;
    EXPECT_TRUE(run_chdman(args, &log)) << log;
    return out;
}

// Rounds up to a multiple of four frames, the boundary on which chdman starts each track: 45
// becomes 48, while 60 stays 60.
uint32_t round4(uint32_t v) { return (v + 3) & ~3u; }

// Reads every frame of both tracks back and compares it with the bin (audio big-endian in the
// CHD, subcode all zero since the fixture has none).
void expect_frames_match(ChdFile* chd, const CdFixture& fx, const std::string& what) {
    std::vector<ChdTrack> tracks;
    std::string error;
    // An ASSERT here leaves only this function. The caller carries on with its next codec, and the
    // test still counts as failed.
    ASSERT_TRUE(chd_get_tracks(chd, &tracks, &error)) << what << ": " << error;
    ASSERT_EQ(tracks.size(), 2u) << what;
    EXPECT_EQ(tracks[0].number, 1u);
    EXPECT_EQ(tracks[0].type, fx.spec.data_mode == 1 ? CHD_TRACK_MODE1_RAW : CHD_TRACK_MODE2_RAW) << what;
    EXPECT_EQ(tracks[0].frames, fx.spec.data_sectors) << what;
    EXPECT_EQ(tracks[1].number, 2u);
    EXPECT_EQ(tracks[1].type, CHD_TRACK_AUDIO) << what;
    EXPECT_EQ(tracks[1].frames, fx.spec.audio_sectors) << what;
    // The INDEX 00 part counts both in the track's frames and as its pregap, because its sectors
    // are stored in the image.
    EXPECT_EQ(tracks[1].pregap, fx.spec.audio_index0) << what;
    if (fx.spec.audio_index0 > 0) {
        EXPECT_TRUE(tracks[1].pregap_stored) << what;
    }

    uint8_t frame[CHD_FRAME_BYTES];
    const uint8_t zeros[CHD_SUBCODE_BYTES] = {};
    // The bin has no padding between tracks but the CHD does. With 45 data sectors, bin sector 45
    // is the first audio sector and sits at frame 48.
    const uint32_t audio_base = round4(fx.spec.data_sectors);
    const uint32_t total = fx.spec.data_sectors + fx.spec.audio_sectors;
    for (uint32_t i = 0; i < total; ++i) {
        const bool audio = i >= fx.spec.data_sectors;
        const uint64_t index = audio ? audio_base + (i - fx.spec.data_sectors) : i;
        ASSERT_TRUE(chd_read_frame(chd, index, frame, &error)) << what << " frame " << index << ": " << error;
        const uint8_t* src = &fx.image[size_t(i) * 2352];
        if (audio) {
            // The bin holds little-endian samples, so each byte pair is swapped before the
            // comparison. Data frames are compared as they come.
            for (int b = 0; b < 2352; b += 2) std::swap(frame[b], frame[b + 1]);   // stored big-endian
        }
        ASSERT_EQ(0, std::memcmp(frame, src, 2352)) << what << ": sector " << i << " differs";
        // The 96 subcode bytes follow the 2352 sector bytes in each frame. The frame buffer is
        // reused, so this also catches a reader that leaves them unwritten.
        ASSERT_EQ(0, std::memcmp(frame + 2352, zeros, sizeof zeros)) << what << ": subcode of sector " << i;
    }
}

struct CodecCase {
    const char*              name;
    std::vector<std::string> args;
    uint32_t                 first_codec;   // expected compressors[0], 0 for none
};

// Packs four characters with the first in the top byte, the order of the header's codec fields:
// "cdlz" becomes 0x63646C7A. The string must have at least four characters.
uint32_t tag(const char* s) {
    // Going through uint8_t first keeps a negative char from being sign-extended over the other
    // bytes.
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
}

}  // namespace

TEST(Chd, EveryCodecReadsBackEveryFrame) {
    // With no -c argument, chdman is expected to put cdlz in the first slot. The last four codecs
    // are the general ones, which treat a hunk as plain bytes and know nothing of CD frames.
    const CodecCase cases[] = {
        {"default", {}, tag("cdlz")},
        {"cdzl", {"-c", "cdzl"}, tag("cdzl")},
        {"cdlz", {"-c", "cdlz"}, tag("cdlz")},
        {"cdfl", {"-c", "cdfl"}, tag("cdfl")},
        {"none", {"-c", "none"}, 0},
        {"zlib", {"-c", "zlib"}, tag("zlib")},
        {"lzma", {"-c", "lzma"}, tag("lzma")},
        {"huff", {"-c", "huff"}, tag("huff")},
        {"flac", {"-c", "flac"}, tag("flac")},
    };
    CdFixture fx;
    CdFixtureSpec spec;
    // A CD codec may drop parity that it can rebuild. In this sector the rebuilt parity would be
    // wrong, so the image has to keep the stored bytes and the reader has to return them.
    spec.bad_parity_sector = 5;
    cd_write_fixture(&fx, spec);
    for (const CodecCase& c : cases) {
        const std::string path = make_chd(fx, std::string(c.name) + ".chd", c.args);
        std::string error;
        ChdPtr chd(chd_open(path, &error));
        ASSERT_TRUE(chd) << c.name << ": " << error;
        // The reference points into the open file and is used only while chd holds it.
        const ChdHeader& h = chd_get_header(chd.get());
        EXPECT_EQ(h.unit_bytes, CHD_FRAME_BYTES) << c.name;
        // Reading by frame needs whole frames in each hunk, and this must hold for the general
        // codecs too.
        EXPECT_EQ(h.hunk_bytes % CHD_FRAME_BYTES, 0u) << c.name;
        EXPECT_EQ(h.compressors[0], c.first_codec) << c.name;
        expect_frames_match(chd.get(), fx, c.name);
    }
}

// Mode 2 data and an audio track whose INDEX 00 part is stored in the image (PGTYPE V...).
TEST(Chd, Mode2AndStoredPregapReadBack) {
    CdFixture fx;
    CdFixtureSpec spec;
    spec.data_mode = 2;
    // 45 is not a multiple of four, so the audio track starts after three padding frames and the
    // index arithmetic in expect_frames_match is put to use.
    spec.data_sectors = 45;
    spec.audio_sectors = 90;
    spec.audio_index0 = 30;
    spec.bad_parity_sector = 10;
    cd_write_fixture(&fx, spec);
    for (const char* codecs : {"cdlz,cdzl,cdfl", "cdzl"}) {
        // Each pass overwrites m2.chd. The ChdPtr of the pass before has closed it by then.
        const std::string path = make_chd(fx, "m2.chd", {"-c", codecs});
        std::string error;
        ChdPtr chd(chd_open(path, &error));
        ASSERT_TRUE(chd) << codecs << ": " << error;
        expect_frames_match(chd.get(), fx, codecs);
    }
}

namespace {

// A hunk of CD frames: mode 1 sectors (with intact parity except one), then audio-like bytes.
std::vector<uint8_t> cd_hunk(uint32_t frames, uint32_t first_lba, int spoil = -1) {
    std::vector<uint8_t> h(size_t(frames) * CHD_FRAME_BYTES, 0);
    for (uint32_t i = 0; i < frames; ++i) {
        uint8_t* f = &h[size_t(i) * CHD_FRAME_BYTES];
        // Every third frame is no data sector, and the others alternate by index between modes 1
        // and 2. Eight frames give modes 1, 2, pattern, 2, 1, pattern, 1, 2, so one hunk mixes
        // frames with and without parity that can be rebuilt.
        if (i % 3 != 2) {
            cd_build_data_sector(f, first_lba + i, i % 2 ? 2 : 1, 3);
            // Byte 0x850 lies in the parity. spoil works only on an index that holds a data
            // sector: 4 does, 2 and 5 would change nothing, and -1 spoils none.
            if (int(i) == spoil) f[0x850] ^= 1;
        } else {
            for (int b = 0; b < 2352; ++b) f[b] = uint8_t(b * 7 + i);
        }
        // The subcode differs by frame and is not zero, so a codec that loses it or mixes up
        // frames is caught. The chdman fixtures can't show this, as their subcode is all zero.
        for (int b = 0; b < 96; ++b) f[2352 + b] = uint8_t(i * 11 + b);   // subcode is kept too
    }
    return h;
}

// Describes a compressed hunk. Its kind is the index of the codec in the compressors array, and
// the CRC is taken over the decompressed data, not over the payload.
TestHunk codec_hunk(uint8_t slot, const std::vector<uint8_t>& payload, const std::vector<uint8_t>& data) {
    TestHunk h;
    h.kind = slot;
    h.payload = payload;
    h.crc = test_crc16(data.data(), data.size());
    return h;
}

// Base spec with one track of 16 frames. Reads by hunk or frame go by the hunks and not by this
// count: tests with three hunks read frame 17 from the same metadata.
TestChdSpec cd_spec() {
    TestChdSpec s;
    s.metadata.push_back({CHD_META_CDROM_TRACK2, test_cht2(1, "MODE1_RAW", 16)});
    return s;
}

// Start LBAs 0, 8 and 16 give each hunk its own headers and user data, so a read that returns the
// wrong hunk fails the comparison.
std::vector<std::vector<uint8_t>> three_cd_hunks() { return {cd_hunk(8, 0), cd_hunk(8, 8), cd_hunk(8, 16)}; }

// An image of the hunks, each compressed with one CD codec.
TestChdSpec cd_codec_spec(const char* tag, TestCdCodec codec, const std::vector<std::vector<uint8_t>>& hunks) {
    TestChdSpec s = cd_spec();
    s.compressors[0] = test_tag(tag);
    // All hunks use slot 0, the only slot filled here. Each hunk must be as long as the spec's
    // hunk_bytes.
    for (const auto& h : hunks) s.hunks.push_back(codec_hunk(0, test_cd_compress(codec, h), h));
    return s;
}

std::string write_temp(const CdFixture& fx, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string p = fx.dir + "/" + name;
    cd_write_file(p, bytes);
    return p;
}

// Offers the folder of a CdFixture without writing a disc, so that write_temp accepts it. The cue,
// bin and image members stay empty.
struct TempDir : CdFixture {
    TempDir() { cd_make_temp_dir(this); }
};

}  // namespace

// Codecs chdman here cannot write (Zstandard), hunks of 64 KiB and more (3-byte data sizes),
// uncompressed hunks and references to earlier hunks, from the test writer.
TEST(Chd, WriterImagesReadBack) {
    TempDir tmp;
    // Frame 4 of the first hunk has spoiled parity, which the codecs have to carry through
    // unchanged.
    const std::vector<uint8_t> a = cd_hunk(8, 0, 4), b = cd_hunk(8, 8);
    // 27 frames of 2448 bytes exceed 65,535, the largest size that fits in two bytes.
    const std::vector<uint8_t> big = cd_hunk(27, 100);   // 66,096 bytes
    struct Case {
        const char*                       name;
        TestChdSpec                       spec;
        std::vector<std::vector<uint8_t>> expect;   // decompressed hunks in order
    };
    std::vector<Case> cases;
    {
        TestChdSpec s = cd_spec();
        s.compressors[0] = test_tag("cdzs");
        s.hunks = {codec_hunk(0, test_cd_compress(TestCdCodec::zstd, a), a),
                   codec_hunk(0, test_cd_compress(TestCdCodec::zstd, b), b)};
        cases.push_back({"cdzs", s, {a, b}});
    }
    {
        TestChdSpec s = cd_spec();
        s.compressors[0] = test_tag("cdzl");
        // Must be set along with the hunk, since the spec's default is eight frames.
        s.hunk_bytes = uint32_t(big.size());
        s.hunks = {codec_hunk(0, test_cd_compress(TestCdCodec::deflate, big), big)};
        cases.push_back({"cdzl 27 frames", s, {big}});
    }
    {
        TestChdSpec s = cd_spec();
        s.compressors[0] = test_tag("cdzs");
        s.hunk_bytes = uint32_t(big.size());
        s.hunks = {codec_hunk(0, test_cd_compress(TestCdCodec::zstd, big), big)};
        cases.push_back({"cdzs 27 frames", s, {big}});
    }
    {
        TestChdSpec s = cd_spec();
        // Two slots are in use, so hunk 0 has kind 0 and hunk 1 has kind 1. Reading them in turn
        // shows that each hunk is decoded by its own codec.
        s.compressors[0] = test_tag("zstd");
        s.compressors[1] = test_tag("zlib");
        TestHunk raw;
        raw.kind = 4;
        raw.payload = b;
        raw.crc = test_crc16(b.data(), b.size());
        // A reference to an earlier hunk carries no payload. Reading hunk 3 has to give the data
        // of hunk 0, which is why a appears again at the end of the expected list.
        TestHunk self;
        self.kind = 5;
        self.ref = 0;
        s.hunks = {codec_hunk(0, test_zstd_compress(a), a), codec_hunk(1, test_deflate_raw(b), b), raw, self};
        cases.push_back({"zstd, zlib, uncompressed, self", s, {a, b, b, a}});
    }
    for (const Case& c : cases) {
        const std::string path = write_temp(tmp, "w.chd", build_test_chd(c.spec));
        std::string error;
        ChdPtr chd(chd_open(path, &error));
        ASSERT_TRUE(chd) << c.name << ": " << error;
        std::vector<uint8_t> out(c.spec.hunk_bytes);
        for (size_t i = 0; i < c.expect.size(); ++i) {
            ASSERT_TRUE(chd_read(chd.get(), uint32_t(i), out.data(), &error)) << c.name << " hunk " << i << ": " << error;
            EXPECT_EQ(out, c.expect[i]) << c.name << " hunk " << i;
        }
        // The index equal to the hunk count is the first invalid one and has to fail.
        EXPECT_FALSE(chd_read(chd.get(), uint32_t(c.expect.size()), out.data(), &error)) << c.name;
    }
}

// Damaged or unsupported images are refused at open with a message that names the fault.
TEST(Chd, RefusesBadImagesAtOpen) {
    TempDir tmp;
    const std::vector<uint8_t> a = cd_hunk(8, 0);
    // Builds a fresh spec on each call, so that a fault put in for one case can't carry over into
    // the next.
    auto good = [&] {
        TestChdSpec s = cd_spec();
        s.compressors[0] = test_tag("cdzl");
        s.hunks = {codec_hunk(0, test_cd_compress(TestCdCodec::deflate, a), a)};
        return s;
    };
    const std::vector<uint8_t> valid = build_test_chd(good());
    struct Case {
        const char*          name;
        std::vector<uint8_t> bytes;
        const char*          message;   // part of the error text
    };
    std::vector<Case> cases;
    cases.push_back({"empty file", {}, "truncated"});
    // 0x40 bytes end inside the header, which runs up to 0x7C.
    cases.push_back({"truncated header", std::vector<uint8_t>(valid.begin(), valid.begin() + 0x40), "truncated"});
    // The map is the last thing in the file, so dropping three bytes cuts into it while the header
    // still gives its full length.
    cases.push_back({"truncated map", std::vector<uint8_t>(valid.begin(), valid.end() - 3), "beyond the end"});
    cases.push_back({"truncated hunks", [&] {
                         // Cut the file inside the hunk data but keep the map: its entries point
                         // past the new end.
                         TestChdSpec s = good();
                         // The hunk offsets then start at 1 GB in a file of a few kilobytes, and
                         // open has to compare them with the file size.
                         s.first_offset = 1 << 30;
                         return build_test_chd(s);
                     }(), "beyond the end"});
    {
        std::vector<uint8_t> v = valid;
        std::memcpy(v.data(), "MComprHX", 8);
        cases.push_back({"signature", v, "not a CHD"});
        v = valid;
        // Byte 15 is the low byte of the big-endian version field at 12 to 15.
        v[15] = 4;
        cases.push_back({"version 4", v, "version 4"});
    }
    {
        TestChdSpec s = good();
        s.parent = true;
        cases.push_back({"parent checksum", build_test_chd(s), "parent"});
        s = good();
        TestHunk p;
        // Kind 6 refers to a hunk of a parent image. This header names no parent, so the refusal
        // has to come from the map entry.
        p.kind = 6;
        p.ref = 0;
        s.hunks.push_back(p);
        cases.push_back({"parent hunk", build_test_chd(s), "parent"});
    }
    {
        TestChdSpec s = good();
        s.hunks[0].kind = 3;   // slot 3 names no codec
        cases.push_back({"empty codec slot", build_test_chd(s), "names no codec"});
        s = good();
        s.hunks[0].kind = 14;
        cases.push_back({"unknown hunk type", build_test_chd(s), "unknown hunk type"});
        s = good();
        // No hunk uses slot 1. An unknown codec there is still reason to refuse the image at open.
        s.compressors[1] = test_tag("avhu");
        cases.push_back({"unknown codec", build_test_chd(s), "'avhu' is not supported"});
        s = good();
        TestHunk self;
        self.kind = 5;
        // The image has two hunks, so 7 points at none of them.
        self.ref = 7;
        s.hunks.push_back(self);
        cases.push_back({"self reference past the end", build_test_chd(s), "cannot use"});
        s = good();
        s.hunk_bytes = 0;
        cases.push_back({"zero hunk size", build_test_chd(s), "hunk size"});
        s = good();
        // The default hunk of 19,584 bytes is not a whole number of 1000-byte units.
        s.unit_bytes = 1000;
        cases.push_back({"unit size", build_test_chd(s), "unit size"});
        s = good();
        // 2^40 bytes in hunks of 19,584 would make more than 56 million hunks, while the map
        // describes one. The claim has to be refused before memory is set aside for it.
        s.logical_bytes = uint64_t(1) << 40;
        cases.push_back({"absurd size", build_test_chd(s), "hunks"});
    }
    {
        std::vector<uint8_t> v = valid;
        // The map offset is an 8-byte big-endian field at 0x28. Its low four bytes are enough for
        // an image this small.
        const size_t map_at = size_t(v[0x2C]) << 24 | size_t(v[0x2D]) << 16 | size_t(v[0x2E]) << 8 | v[0x2F];
        for (int i = 0; i < 4; ++i) v[map_at + i] = 0xFF;   // a 4 GB compressed map
        cases.push_back({"map size", v, "beyond the end"});
    }
    {
        std::vector<uint8_t> v = valid;
        v[v.size() - 1] ^= 0x10;   // a bit of the map's entries
        cases.push_back({"map bit flipped", v, "CHD hunk"});
    }
    for (const Case& c : cases) {
        const std::string path = write_temp(tmp, "bad.chd", c.bytes);
        std::string error;
        ChdPtr chd(chd_open(path, &error));
        EXPECT_FALSE(chd) << c.name;
        // The message has to name the fault, so an image that is refused for some other reason
        // fails the case too.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": got \"" << error << "\"";
    }
    std::string error;
    EXPECT_EQ(chd_open(tmp.dir + "/missing.chd", &error), nullptr);
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// A chdman image made against a parent needs that parent: refused.
TEST(Chd, RefusesChdmanChildImages) {
    CdFixture fx;
    cd_write_fixture(&fx, CdFixtureSpec{});
    const std::string parent = make_chd(fx, "parent.chd", {});
    // -op names the parent. The child is made from the same cue, and its header then records that
    // it depends on parent.chd.
    const std::string child = make_chd(fx, "child.chd", {"-op", parent});
    std::string error;
    ChdPtr chd(chd_open(child, &error));
    EXPECT_FALSE(chd);
    EXPECT_NE(error.find("parent"), std::string::npos) << error;
}

// A corrupt hunk fails its read every time (nothing stale is served), and the other hunks read.
TEST(Chd, CorruptHunkFailsAndIsRetried) {
    TempDir tmp;
    const std::vector<uint8_t> a = cd_hunk(8, 0), b = cd_hunk(8, 8);
    TestChdSpec s = cd_spec();
    s.compressors[0] = test_tag("cdzl");
    s.hunks = {codec_hunk(0, test_cd_compress(TestCdCodec::deflate, a), a),
               codec_hunk(0, test_cd_compress(TestCdCodec::deflate, b), b)};
    s.hunks[1].crc ^= 1;   // hunk 1 decompresses but does not match its CRC
    // Copies s with its wrong CRC and then replaces hunk 1 entirely. The new hunk has the right
    // CRC for b, so in t the decompression itself has to fail.
    TestChdSpec t = s;
    t.hunks[1] = codec_hunk(0, std::vector<uint8_t>(40, 0xEE), b);   // hunk 1 is not deflate at all
    for (const TestChdSpec* spec : {&s, &t}) {
        const std::string path = write_temp(tmp, "c.chd", build_test_chd(*spec));
        std::string error;
        ChdPtr chd(chd_open(path, &error));
        ASSERT_TRUE(chd) << error;
        uint8_t frame[CHD_FRAME_BYTES];
        // Frame 9 is in hunk 1 and frame 2 in hunk 0. Reading the good hunk in between makes the
        // second round try hunk 1 again, when any buffer holds other data.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_FALSE(chd_read_frame(chd.get(), 9, frame, &error));
            EXPECT_NE(error.find("CHD hunk 1"), std::string::npos) << error;
            ASSERT_TRUE(chd_read_frame(chd.get(), 2, frame, &error)) << error;
            EXPECT_EQ(0, std::memcmp(frame, &a[2 * CHD_FRAME_BYTES], CHD_FRAME_BYTES));
        }
        // Two hunks of eight frames end at frame 15.
        EXPECT_FALSE(chd_read_frame(chd.get(), 16, frame, &error));   // past the last hunk
    }
}

// A cdlz hunk that fails inside its LZMA data (damaged bytes, or a data size that cuts the stream
// short) fails its read every time, and the decoder it leaves behind decodes the other hunks from
// a clean start, before and after it.
TEST(Chd, FailedLzmaHunkLeavesTheDecoderReusable) {
    TempDir tmp;
    const std::vector<std::vector<uint8_t>> hunks = three_cd_hunks();
    TestChdSpec good = cd_codec_spec("cdlz", TestCdCodec::lzma, hunks);
    // Hunk payload: one bitmap byte for 8 frames, the 2-byte LZMA data size, the LZMA data.
    const std::vector<uint8_t>& p = good.hunks[1].payload;
    // The size field is big-endian: p[1] is the high byte and p[2] the low one.
    const uint32_t lzma_len = uint32_t(p[1]) << 8 | p[2];
    // Makes sure that the damage at a third and the cut at half both fall well inside the stream.
    ASSERT_GT(lzma_len, 64u);
    // Both copies are taken from the intact spec, and p keeps referring to good, which is not
    // changed afterwards.
    TestChdSpec damaged = good, short_data = good;
    // The 3 skips the bitmap byte and the size field. With 300 bytes of LZMA data, payload bytes
    // 103 to 110 are changed.
    for (uint32_t i = lzma_len / 3; i < lzma_len / 3 + 8; ++i) damaged.hunks[1].payload[3 + i] ^= 0x5A;
    // Only the size field is halved and the payload keeps its length. A size of 600 becomes 300,
    // written as 0x01 0x2C, so the decoder is given half the stream.
    short_data.hunks[1].payload[1] = uint8_t((lzma_len / 2) >> 8);
    short_data.hunks[1].payload[2] = uint8_t(lzma_len / 2);
    const struct {
        const char*        name;
        const TestChdSpec* spec;
        bool               hunk1_ok;
    } cases[] = {{"intact", &good, true}, {"damaged", &damaged, false}, {"short", &short_data, false}};
    for (const auto& c : cases) {
        const std::string path = write_temp(tmp, "l.chd", build_test_chd(*c.spec));
        std::string error;
        ChdPtr chd(chd_open(path, &error));
        ASSERT_TRUE(chd) << c.name << ": " << error;
        uint8_t frame[CHD_FRAME_BYTES];
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Frame 3 is in hunk 0, 9 and 10 in hunk 1, 17 in hunk 2 and 2 in hunk 0 again. The
            // bad hunk is thus tried twice running, with good hunks decoded before and after it.
            for (uint64_t f : {3, 9, 10, 17, 2}) {
                const auto& h = hunks[f / 8];
                const bool ok = chd_read_frame(chd.get(), f, frame, &error);
                if (f / 8 == 1 && !c.hunk1_ok) {
                    EXPECT_FALSE(ok) << c.name << " frame " << f;
                    EXPECT_NE(error.find("CHD hunk 1"), std::string::npos) << c.name << ": " << error;
                    // After a failed read the contents of frame don't matter, so the comparison is
                    // skipped.
                    continue;
                }
                ASSERT_TRUE(ok) << c.name << " frame " << f << ": " << error;
                EXPECT_EQ(0, std::memcmp(frame, &h[(f % 8) * CHD_FRAME_BYTES], CHD_FRAME_BYTES))
                    << c.name << " frame " << f;
            }
        }
    }
}

// Hunks read in any order, and a read that fails part-way (the file shrank after opening) leaves
// the other hunks readable, before and after it in the file.
TEST(Chd, ReadsInAnyOrderAndAfterAFailedRead) {
    TempDir tmp;
    const std::vector<std::vector<uint8_t>> hunks = three_cd_hunks();
    const TestChdSpec s = cd_codec_spec("cdzl", TestCdCodec::deflate, hunks);
    const std::string path = write_temp(tmp, "o.chd", build_test_chd(s));
    std::string error;
    ChdPtr chd(chd_open(path, &error));
    ASSERT_TRUE(chd) << error;
    std::vector<uint8_t> out(s.hunk_bytes);
    // Goes backwards, forwards and to the same hunk twice, so the reader can't depend on file
    // order or on the hunk it read last.
    for (uint32_t i : {2, 0, 1, 1, 0, 2}) {
        ASSERT_TRUE(chd_read(chd.get(), i, out.data(), &error)) << "hunk " << i << ": " << error;
        EXPECT_EQ(out, hunks[i]) << "hunk " << i;
    }
    // Hunk 2 is last in the data, so the cut leaves five bytes of it and keeps hunks 0 and 1
    // whole. The map is already in memory from chd_open, so losing it from the file does no harm.
    std::filesystem::resize_file(path, chd->map[2].offset + 5);
    // Hunks 0 and 1 are read between the two failures, which shows that a short read leaves no
    // error state or wrong file position behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(chd_read(chd.get(), 2, out.data(), &error));
        EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
        for (uint32_t i : {0, 1}) {
            ASSERT_TRUE(chd_read(chd.get(), i, out.data(), &error)) << "hunk " << i << ": " << error;
            EXPECT_EQ(out, hunks[i]) << "hunk " << i;
        }
    }
}

// Self references that loop end with an error, not a hang or a stack overflow.
TEST(Chd, SelfReferenceLoopFails) {
    TempDir tmp;
    TestChdSpec s = cd_spec();
    TestHunk h0, h1;
    // Hunk 0 refers to 1 and 1 back to 0. Both targets exist, so open accepts the image, and the
    // loop shows only when a read follows the references.
    h0.kind = h1.kind = 5;
    h0.ref = 1;
    h1.ref = 0;
    s.hunks = {h0, h1};
    const std::string path = write_temp(tmp, "loop.chd", build_test_chd(s));
    std::string error;
    ChdPtr chd(chd_open(path, &error));
    ASSERT_TRUE(chd) << error;
    std::vector<uint8_t> out(s.hunk_bytes);
    EXPECT_FALSE(chd_read(chd.get(), 0, out.data(), &error));
    EXPECT_NE(error.find("loop"), std::string::npos) << error;
}

// Frames need hunks made of whole frames; the CD codecs refuse other hunk sizes too.
TEST(Chd, HunkSizeNotWholeFramesIsRefusedForFrames) {
    TempDir tmp;
    std::vector<uint8_t> data(4096, 0x5A);
    TestChdSpec s = cd_spec();
    // Unit and hunk size are changed together to keep the unit size valid, so the image still
    // opens.
    s.hunk_bytes = s.unit_bytes = 4096;
    s.compressors[0] = test_tag("cdzl");
    TestHunk raw;
    raw.kind = 4;
    raw.payload = data;
    raw.crc = test_crc16(data.data(), data.size());
    // Hunk 0 is stored uncompressed and hunk 1 goes to a CD codec. Only the first can be read
    // whole, because copying needs no division into frames.
    s.hunks = {raw, codec_hunk(0, test_deflate_raw(data), data)};
    const std::string path = write_temp(tmp, "odd.chd", build_test_chd(s));
    std::string error;
    ChdPtr chd(chd_open(path, &error));
    ASSERT_TRUE(chd) << error;
    uint8_t frame[CHD_FRAME_BYTES];
    EXPECT_FALSE(chd_read_frame(chd.get(), 0, frame, &error));
    EXPECT_NE(error.find("not a whole number of CD frames"), std::string::npos) << error;
    std::vector<uint8_t> out(4096);
    EXPECT_TRUE(chd_read(chd.get(), 0, out.data(), &error)) << error;
    EXPECT_EQ(out, data);
    // The refusal is for the hunk size: a CD codec has to split its output into frames before it
    // can decode.
    EXPECT_FALSE(chd_read(chd.get(), 1, out.data(), &error));
    EXPECT_NE(error.find("whole number"), std::string::npos) << error;
}

// Track descriptions: the long and short forms, the binary table, and the faults that refuse them.
TEST(Chd, TrackDescriptions) {
    TempDir tmp;
    struct Case {
        const char*           name;
        std::vector<TestMeta> meta;
        bool                  ok;
        uint32_t              count;
        const char*           message;
    };
    // A 4-byte track count is followed by room for 99 entries of 24 bytes. Numbers are big-endian,
    // so setting byte 3 to 2 gives two tracks.
    std::string chcd(4 + 99 * 24, '\0');
    chcd[3] = 2;
    chcd[4 + 3] = 1;           // track 1 MODE1_RAW
    // The frame count takes bytes 16 to 19 of an entry. Setting byte 19 gives 50, and setting byte
    // 18 to 1 in the next entry gives 256, which tells the two byte orders apart.
    chcd[4 + 19] = 50;         // 50 frames
    chcd[4 + 24 + 3] = 7;      // track 2 AUDIO
    chcd[4 + 24 + 18] = 1;     // 256 frames
    const Case cases[] = {
        {"long form", {{CHD_META_CDROM_TRACK2, test_cht2(1, "MODE2_RAW", 300)},
                       {CHD_META_CDROM_TRACK2, test_cht2(2, "AUDIO", 200, 150, "VAUDIO")}}, true, 2, ""},
        {"short form", {{CHD_META_CDROM_TRACK, std::string("TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:10") + '\0'}},
         true, 1, ""},
        {"binary table", {{CHD_META_CDROM_OLD, chcd}}, true, 2, ""},
        {"first track is 2", {{CHD_META_CDROM_TRACK2, test_cht2(2, "MODE1_RAW", 10)}}, false, 0, "out of sequence"},
        {"gap in numbers", {{CHD_META_CDROM_TRACK2, test_cht2(1, "MODE1_RAW", 10)},
                            {CHD_META_CDROM_TRACK2, test_cht2(3, "AUDIO", 10)}}, false, 0, "out of sequence"},
        {"no frames", {{CHD_META_CDROM_TRACK2, test_cht2(1, "MODE1_RAW", 0)}}, false, 0, "no frames"},
        {"unknown type", {{CHD_META_CDROM_TRACK2, test_cht2(1, "MODE3", 10)}}, false, 0, "unknown type"},
        {"garbage line", {{CHD_META_CDROM_TRACK2, "TRACK:1 TYPE"}}, false, 0, "does not parse"},
        {"no tracks", {{test_tag("GDDD"), "CYLS:1,HEADS:1,SECS:1,BPS:512"}}, false, 0, "no CD track"},
    };
    for (const Case& c : cases) {
        TestChdSpec s;
        s.metadata = c.meta;
        // One valid hunk of zeros lets the image open, so a bad track description is reported by
        // chd_get_tracks and not by chd_open.
        TestHunk z;
        z.kind = 4;
        z.payload.assign(s.hunk_bytes, 0);
        z.crc = test_crc16(z.payload.data(), z.payload.size());
        s.hunks = {z};
        const std::string path = write_temp(tmp, "t.chd", build_test_chd(s));
        std::string error;
        ChdPtr chd(chd_open(path, &error));
        ASSERT_TRUE(chd) << c.name << ": " << error;
        std::vector<ChdTrack> tracks;
        EXPECT_EQ(chd_get_tracks(chd.get(), &tracks, &error), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(tracks.size(), c.count) << c.name;
        } else {
            // A failed call must leave no partial list, even when the first track was good, as in
            // the case with a gap in the numbers.
            EXPECT_TRUE(tracks.empty()) << c.name;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": got \"" << error << "\"";
        }
    }
}

TEST(Chd, TrackFieldsAndMetadataLookup) {
    TempDir tmp;
    TestChdSpec s;
    // An entry with another tag sits between the two tracks, so the track search has to step over
    // it and go on.
    s.metadata = {{CHD_META_CDROM_TRACK2, test_cht2(1, "MODE2_RAW", 300)},
                  {test_tag("XTRA"), "other"},
                  {CHD_META_CDROM_TRACK2, test_cht2(2, "AUDIO", 200, 150, "VAUDIO")}};
    TestHunk z;
    z.kind = 4;
    z.payload.assign(s.hunk_bytes, 0);
    z.crc = test_crc16(z.payload.data(), z.payload.size());
    s.hunks = {z};
    const std::string path = write_temp(tmp, "m.chd", build_test_chd(s));
    std::string error;
    ChdPtr chd(chd_open(path, &error));
    ASSERT_TRUE(chd) << error;
    std::vector<ChdTrack> t;
    ASSERT_TRUE(chd_get_tracks(chd.get(), &t, &error)) << error;
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].type, CHD_TRACK_MODE2_RAW);
    EXPECT_EQ(t[0].frames, 300u);
    // Track 1 is described without a pregap. Track 2 has 150 pregap frames, and its type with a
    // leading V marks them as stored in the image.
    EXPECT_FALSE(t[0].pregap_stored);
    EXPECT_EQ(t[1].type, CHD_TRACK_AUDIO);
    EXPECT_EQ(t[1].pregap, 150u);
    EXPECT_TRUE(t[1].pregap_stored);
    EXPECT_EQ(t[1].subtype, "NONE");
    std::string text;
    // The index counts only entries with the same tag: XTRA is second in the chain but has index
    // 0.
    EXPECT_EQ(chd_get_metadata(chd.get(), test_tag("XTRA"), 0, &text), CHD_META_OK);
    EXPECT_EQ(text, "other");
    // Index 2 asks for a third entry of a tag that occurs twice. That is reported as not found and
    // not as an error, which is how a caller knows where the list ends.
    EXPECT_EQ(chd_get_metadata(chd.get(), CHD_META_CDROM_TRACK2, 2, &text), CHD_META_NOT_FOUND);
    EXPECT_EQ(chd_get_metadata(chd.get(), CHD_META_CDROM_TRACK, 0, &text), CHD_META_NOT_FOUND);
}

// A metadata chain that points back at itself or past the end is an error, not a hang.
TEST(Chd, DamagedMetadataChain) {
    TempDir tmp;
    TestChdSpec s = cd_spec();
    TestHunk z;
    z.kind = 4;
    z.payload.assign(s.hunk_bytes, 0);
    z.crc = test_crc16(z.payload.data(), z.payload.size());
    s.hunks = {z};
    std::vector<uint8_t> bytes = build_test_chd(s);
    // The only entry sits at 0x7C; its next pointer is at 0x84.
    struct Case { uint64_t next; const char* message; };
    for (const Case& c : {Case{0x7C, "loops"}, Case{uint64_t(1) << 40, "beyond the end"}}) {
        // Writes the pointer high byte first. All eight bytes are replaced in each pass, so
        // nothing remains of the previous case.
        for (int i = 0; i < 8; ++i) bytes[0x84 + i] = uint8_t(c.next >> (8 * (7 - i)));
        const std::string path = write_temp(tmp, "meta.chd", bytes);
        std::string error;
        ChdPtr chd(chd_open(path, &error));
        // Open has to succeed, since the chain is followed only when metadata is asked for.
        ASSERT_TRUE(chd) << error;
        std::string text;
        // Asks for a tag that isn't there, which forces the search past the first entry and onto
        // the bad pointer.
        EXPECT_EQ(chd_get_metadata(chd.get(), test_tag("NONE"), 0, &text, &error), CHD_META_ERROR);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        std::vector<ChdTrack> tracks;
        // The one track entry is itself intact, yet the list is refused because the search for
        // further tracks runs into the damage.
        EXPECT_FALSE(chd_get_tracks(chd.get(), &tracks, &error));
        EXPECT_TRUE(tracks.empty());
    }
}

// Random damage anywhere in a chdman image: open and read everything; refusals are fine, a crash
// or sanitizer report is not.
TEST(Chd, SurvivesRandomDamage) {
    CdFixture fx;
    CdFixtureSpec spec;
    spec.data_sectors = 20;
    spec.audio_sectors = 30;
    cd_write_fixture(&fx, spec);
    const std::vector<uint8_t> clean = cd_read_file(make_chd(fx, "clean.chd", {}));
    ASSERT_FALSE(clean.empty());
    // A fixed start value makes the damage the same in every run for the same clean image, so a
    // failing iteration can be repeated.
    uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    uint8_t frame[CHD_FRAME_BYTES];
    for (int iter = 0; iter < 300; ++iter) {
        std::vector<uint8_t> v = clean;
        const int flips = 1 + int(next() % 4);
        // The XOR value runs from 1 to 255 and is never zero, so each flip changes its byte. Two
        // flips may still hit the same one.
        for (int i = 0; i < flips; ++i) v[next() % v.size()] ^= uint8_t(1 + next() % 255);
        // Every tenth image, starting with the first, is also cut to a random length below its
        // full size, which can be zero.
        if (iter % 10 == 0) v.resize(next() % v.size());
        const std::string path = write_temp(fx, "damaged.chd", v);
        std::string error;
        ChdPtr chd(chd_open(path, &error));
        if (!chd) {
            // Whatever the damage, a refused image must come with a message.
            EXPECT_FALSE(error.empty());
            continue;
        }
        std::vector<ChdTrack> tracks;
        chd_get_tracks(chd.get(), &tracks, &error);
        // Results are ignored, because damage may or may not reach a given frame. The range goes
        // beyond the fixture's 50 sectors, so padding and frames past the end are tried too.
        for (uint64_t f = 0; f < 60; ++f) chd_read_frame(chd.get(), f, frame, &error);
    }
}
