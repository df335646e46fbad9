#include <gtest/gtest.h>

#include <cstdio>

#include "mods/donor_media.h"
#include "runtime/cdrom/chd/cd_fixture.h"
#include "runtime/cdrom/disc_testlib.h"
#include "runtime/cdrom/hash.h"

using namespace TanveliskV4;

namespace {

std::string digest_of(const Bytes& bytes) {
    uint8_t d[32];
    sha256(bytes.data(), bytes.size(), d);
    return sha256_hex(d);
}

struct Verdict {
    bool ok = false;
    std::string message;
    DonorMedia media;
};

Verdict verify(const std::string& path, const std::string& format, uint64_t size, const std::string& digest) {
    Verdict v;
    v.media = std::make_shared<const std::vector<uint8_t>>(1, 0);   // must be reset
    v.message = "stale";                                           // must be cleared
    v.ok = donor_media_verify(path, format, size, digest, v.media, &v.message);
    EXPECT_EQ(v.ok, v.media != nullptr) << path;
    if (v.ok) {
        EXPECT_EQ(v.message, "");
    }
    return v;
}

std::string msf(uint32_t sectors) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
    return text;
}

Bytes iso_fixture() { return make_iso({{"DATA.BIN", pattern_bytes(40000, 3)}, {"README.TXT", pattern_bytes(900, 4)}}, "DONOR"); }

// A cue/bin of the ISO as a MODE2/2352 data track, then an audio track whose 150-sector
// pregap (INDEX 00) lies in the same file.
std::string write_cue_bin(const TempDir& dir, const Bytes& iso) {
    const uint32_t data = uint32_t(iso.size() / 2048);
    Bytes bin = raw_from_iso(iso, 2);
    Bytes audio = audio_sectors(150 + 75, 9);
    bin.insert(bin.end(), audio.begin(), audio.end());
    write_file(dir / "disc.bin", bin);
    write_text(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                 "  TRACK 02 AUDIO\n    INDEX 00 " + msf(data) + "\n    INDEX 01 " + msf(data + 150) + "\n");
    return dir / "disc.cue";
}

// The three byte orders of one ROM: big-endian, 16-bit halves swapped, 32-bit words reversed.
Bytes rom_big_endian(size_t n) {
    Bytes rom = pattern_bytes(n, 11);
    rom[0] = 0x80, rom[1] = 0x37, rom[2] = 0x12, rom[3] = 0x40;
    return rom;
}
Bytes rom_order(const Bytes& be, int order) {
    Bytes out = be;
    for (size_t i = 0; i < out.size(); i += 4) {
        if (order == 1) out[i] = be[i + 1], out[i + 1] = be[i], out[i + 2] = be[i + 3], out[i + 3] = be[i + 2];
        if (order == 2) out[i] = be[i + 3], out[i + 1] = be[i + 2], out[i + 2] = be[i + 1], out[i + 3] = be[i];
    }
    return out;
}

}  // namespace

TEST(DonorMedia, RefusesBadSizeOrDigestBeforeAnyFileAccess) {
    const std::string good(64, 'a');
    std::string upper = good;
    upper[10] = 'A';
    struct Case { uint64_t size; std::string digest; };
    const Case cases[] = {
        {0, good}, {0x20000001, good}, {16, upper}, {16, good.substr(1)}, {16, good + "0"}, {16, std::string(64, 'g')},
    };
    for (const Case& c : cases) {
        // The path does not exist: the refusal comes first.
        Verdict v = verify("/nonexistent/donor.bin", "file", c.size, c.digest);
        EXPECT_FALSE(v.ok);
        EXPECT_EQ(v.message, "invalid donor size or SHA-256") << c.size << " " << c.digest;
    }
    EXPECT_EQ(verify("/nonexistent/donor.bin", "zip", 16, good).message, "unsupported donor media format");
}

TEST(DonorMedia, PlainFileMustHaveExactlyTheDeclaredBytes) {
    TempDir dir;
    const Bytes data = pattern_bytes(5000, 1);
    write_file(dir / "donor.dat", data);
    Bytes longer = data;
    longer.push_back(0);
    write_file(dir / "longer.dat", longer);
    const std::string digest = digest_of(data);

    Verdict ok = verify(dir / "donor.dat", "file", data.size(), digest);
    ASSERT_TRUE(ok.ok) << ok.message;
    EXPECT_EQ(*ok.media, data);

    EXPECT_EQ(verify(dir / "longer.dat", "file", data.size(), digest).message, "donor file size does not match");
    EXPECT_EQ(verify(dir / "donor.dat", "file", data.size() + 1, digest).message, "donor file size does not match");
    EXPECT_EQ(verify(dir / "donor.dat", "file", data.size(), digest_of(longer)).message, "donor SHA-256 does not match");
    // A file that cannot be examined reports the file system's own text.
    Verdict missing = verify(dir / "missing.dat", "file", data.size(), digest);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.message.find("No such file"), std::string::npos) << missing.message;
    // A folder is not a donor file.
    EXPECT_FALSE(verify(dir.path, "file", data.size(), digest).ok);
}

TEST(DonorMedia, RomVerifiesInEveryByteOrderAgainstTheBigEndianDigest) {
    TempDir dir;
    const Bytes be = rom_big_endian(4096);
    const std::string digest = digest_of(be);
    for (int order = 0; order < 3; ++order) {
        const std::string path = dir / ("rom" + std::to_string(order) + ".z64");
        write_file(path, rom_order(be, order));
        Verdict v = verify(path, "n64-rom", be.size(), digest);
        ASSERT_TRUE(v.ok) << "order " << order << ": " << v.message;
        EXPECT_EQ(*v.media, be) << "order " << order;
        // As a plain file the stored order is what counts.
        EXPECT_EQ(verify(path, "file", be.size(), digest).ok, order == 0) << "order " << order;
    }

    // Larger than one read chunk: every chunk is put in order before it is hashed.
    const Bytes big = rom_big_endian(9 << 20);
    write_file(dir / "big.n64", rom_order(big, 2));
    Verdict large = verify(dir / "big.n64", "n64-rom", big.size(), digest_of(big));
    ASSERT_TRUE(large.ok) << large.message;
    EXPECT_TRUE(*large.media == big);

    Bytes unknown = be;
    unknown[0] = 0x12;
    write_file(dir / "unknown.z64", unknown);
    EXPECT_EQ(verify(dir / "unknown.z64", "n64-rom", be.size(), digest).message, "unrecognized N64 ROM byte order");

    for (size_t n : {60u, 66u}) {
        write_file(dir / "small.z64", rom_big_endian(n));
        EXPECT_EQ(verify(dir / "small.z64", "n64-rom", n, digest).message, "invalid N64 ROM size") << n;
    }
}

TEST(DonorMedia, DiscVerifiesTheUserDataOfItsDataTrack) {
    const Bytes iso = iso_fixture();
    ASSERT_GT(iso.size(), 17u * 2048);
    const std::string digest = digest_of(iso);
    TempDir dir;

    // One track: the lead-out ends the data track.
    write_file(dir / "plain.iso", iso);
    Verdict plain = verify(dir / "plain.iso", "psx-disc", iso.size(), digest);
    ASSERT_TRUE(plain.ok) << plain.message;
    EXPECT_EQ(*plain.media, iso);

    // A volume larger than one read chunk.
    const Bytes big = make_iso({{"MOVIE.STR", pattern_bytes(5 << 20, 8)}}, "BIG");
    write_file(dir / "big.iso", big);
    Verdict large = verify(dir / "big.iso", "psx-disc", big.size(), digest_of(big));
    ASSERT_TRUE(large.ok) << large.message;
    EXPECT_TRUE(*large.media == big);

    // Data + audio: track 2's pregap starts the audio; it is not hashed.
    const std::string cue = write_cue_bin(dir, iso);
    Verdict cue_bin = verify(cue, "psx-disc", iso.size(), digest);
    ASSERT_TRUE(cue_bin.ok) << cue_bin.message;
    EXPECT_EQ(*cue_bin.media, iso);

    // The same disc as a CHD gives the same verdict and bytes.
    if (chdman_path().empty()) GTEST_SKIP() << "chdman is not installed";
    std::string log;
    ASSERT_TRUE(run_chdman({"createcd", "-i", cue, "-o", dir / "disc.chd"}, &log)) << log;
    Verdict chd = verify(dir / "disc.chd", "psx-disc", iso.size(), digest);
    ASSERT_TRUE(chd.ok) << chd.message;
    EXPECT_EQ(*chd.media, iso);
}

TEST(DonorMedia, DiscRefusals) {
    const Bytes iso = iso_fixture();
    const std::string digest = digest_of(iso);
    TempDir dir;

    // Volume space smaller than the track: extra sectors after the volume.
    Bytes padded = iso;
    padded.resize(iso.size() + 4 * 2048, 0);
    write_file(dir / "padded.iso", padded);
    EXPECT_EQ(verify(dir / "padded.iso", "psx-disc", padded.size(), digest_of(padded)).message,
              "donor data-track size does not match");

    write_file(dir / "plain.iso", iso);
    EXPECT_EQ(verify(dir / "plain.iso", "psx-disc", iso.size() - 2048, digest).message,
              "donor data-track size does not match");
    EXPECT_EQ(verify(dir / "plain.iso", "psx-disc", iso.size(), std::string(64, '0')).message,
              "donor SHA-256 does not match");

    // A volume whose block size is not 2048.
    Bytes odd = iso;
    odd[16 * 2048 + 128] = 0x00, odd[16 * 2048 + 129] = 0x04, odd[16 * 2048 + 130] = 0x04, odd[16 * 2048 + 131] = 0x00;
    write_file(dir / "odd.iso", odd);
    EXPECT_EQ(verify(dir / "odd.iso", "psx-disc", iso.size(), digest).message,
              "donor disc is not a 2048-byte ISO9660 volume");
    write_file(dir / "noise.iso", pattern_bytes(40 * 2048, 5));
    EXPECT_EQ(verify(dir / "noise.iso", "psx-disc", 40 * 2048, digest).message,
              "donor disc is not a 2048-byte ISO9660 volume");

    // A raw sector of the data track with mode 0.
    Bytes raw = raw_from_iso(iso, 1);
    raw[20 * 2352 + 15] = 0;
    write_file(dir / "mode0.bin", raw);
    EXPECT_EQ(verify(dir / "mode0.bin", "psx-disc", iso.size(), digest).message,
              "donor volume contains a non-data sector");

    EXPECT_EQ(verify(dir / "missing.cue", "psx-disc", iso.size(), digest).message, "cannot open donor disc");
    // An image too short to hold sector 16.
    write_file(dir / "tiny.iso", Bytes(4 * 2048, 0));
    EXPECT_EQ(verify(dir / "tiny.iso", "psx-disc", 4 * 2048, digest).message, "cannot read donor volume sector");
}
