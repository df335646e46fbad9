// The disc writer of the build (psxfix cdimage, run by add_psx_disc's script): its cue/bin and
// the chdman CHD made from them open with the runtime's disc readers; SYSTEM.CNF is found through
// the ISO9660 directory in a sector with the Mode 2 Form 1 layout, a correct EDC and P/Q parity
// that satisfy the Reed-Solomon check equations; the audio track holds the PCM after its pregap.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/spawn.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_sector.h"
#include "runtime/cdrom/iso9660.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void spill(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// EDC written out bit by bit (reflected, polynomial 0xD8018001, start 0).
uint32_t edc_bitwise(const uint8_t* p, size_t n) {
    uint32_t x = 0;
    for (size_t i = 0; i < n; ++i) {
        x ^= p[i];
        for (int b = 0; b < 8; ++b) x = (x & 1) ? (x >> 1) ^ 0xD8018001u : x >> 1;
    }
    return x;
}

uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
        b >>= 1;
    }
    return r;
}

// Both syndromes of a codeword of n symbols are zero: sum c_i and sum c_i alpha^(n-1-i).
bool codeword_ok(const uint8_t* c, int n) {
    uint8_t s0 = 0, s1 = 0, w = 1;
    for (int i = n - 1; i >= 0; --i) {
        s0 ^= c[i];
        s1 ^= gf_mul(c[i], w);
        w = gf_mul(w, 2);
    }
    return s0 == 0 && s1 == 0;
}

// The P (43 columns of 24 + 2) and Q (26 diagonals of 43 + 2) codewords of a Mode 2 sector,
// its header read as zeros. The words are 16 bits: each byte plane is its own code.
bool parity_ok(const uint8_t* sector) {
    uint8_t s[2352];
    std::memcpy(s, sector, 2352);
    std::memset(s + 12, 0, 4);
    const uint8_t* d = s + 12;   // 1170 words from the header on, P parity and Q parity after
    for (int plane = 0; plane < 2; ++plane) {
        for (int col = 0; col < 43; ++col) {
            uint8_t c[26];
            for (int row = 0; row < 26; ++row) c[row] = d[2 * (row * 43 + col) + plane];
            if (!codeword_ok(c, 26)) return false;
        }
        for (int diag = 0; diag < 26; ++diag) {
            uint8_t c[45];
            for (int k = 0; k < 43; ++k) c[k] = d[2 * ((44 * k + 43 * diag) % 1118) + plane];
            c[43] = d[2 * (1118 + diag) + plane];
            c[44] = d[2 * (1144 + diag) + plane];
            if (!codeword_ok(c, 45)) return false;
        }
    }
    return true;
}

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

struct Disc {
    ScopedTempDir dir{"cdimage"};
    Bytes cnf, pcm;
    uint32_t data_sectors = 0;
};

// SYSTEM.CNF, an EXE-sized file and a folder in the data track; 1000.5 sectors of a counting
// stereo ramp as the audio (the last sector padded with zeros).
void make_disc(Disc& d) {
    const std::string root = d.dir / "root";
    fs::create_directories(root + "/DATA");
    const std::string cnf = "BOOT = cdrom:\\DEMO.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
    d.cnf.assign(cnf.begin(), cnf.end());
    spill(root + "/SYSTEM.CNF", d.cnf);
    spill(root + "/DEMO.EXE", Bytes(20000, 0x5A));
    spill(root + "/DATA/MUSIC.DAT", Bytes(3000, 0x33));
    d.pcm.resize(size_t(2352) * 1000 + 1176);
    for (size_t i = 0; i < d.pcm.size() / 2; ++i) {
        const uint16_t v = uint16_t(i * 7);
        d.pcm[2 * i] = uint8_t(v);
        d.pcm[2 * i + 1] = uint8_t(v >> 8);
    }
    spill(d.dir / "music.raw", d.pcm);
    SpawnResult r = platform_spawn({"genisoimage", "-quiet", "-iso-level", "1", "-sysid", "PLAYSTATION", "-V", "CDTEST",
                                    "-o", d.dir / "disc.iso", root});
    ASSERT_EQ(r.status, 0) << "genisoimage";
    d.data_sectors = uint32_t(fs::file_size(d.dir / "disc.iso") / 2048);
    r = platform_spawn({PSXFIX_PATH, "cdimage", "--iso", d.dir / "disc.iso", "--cdda", d.dir / "music.raw", "--out",
                        d.dir / "disc.bin", "--cue", d.dir / "disc.cue"},
                       SpawnOptions{.merge_stderr = true});
    ASSERT_EQ(r.status, 0) << r.output;
    r = platform_spawn({"chdman", "createcd", "-i", d.dir / "disc.cue", "-o", d.dir / "disc.chd", "-f"});
    ASSERT_EQ(r.status, 0) << "chdman createcd";
}

TEST(PsxfixCdimage, DataAndAudioTracksReadBackThroughCueAndChd) {
    Disc d;
    ASSERT_NO_FATAL_FAILURE(make_disc(d));
    const uint32_t audio_start = d.data_sectors + 150;
    const uint32_t audio_sectors = 1001;
    for (const char* name : {"disc.cue", "disc.chd"}) {
        SCOPED_TRACE(name);
        DiscImage img;
        ASSERT_TRUE(disc_image_open(&img, d.dir / name));
        ASSERT_TRUE(disc_image_read_pvd(&img));
        EXPECT_EQ(disc_image_volume_id(&img), "CDTEST");
        ASSERT_EQ(disc_image_track_count(&img), 2u);
        EXPECT_FALSE(disc_image_track_is_audio(&img, 1));
        EXPECT_TRUE(disc_image_track_is_audio(&img, 2));
        EXPECT_EQ(disc_image_track_start(&img, 1), 0u);
        EXPECT_EQ(disc_image_track_start(&img, 2), audio_start) << "a 2-second pregap before the audio";
        EXPECT_EQ(disc_image_leadout(&img), audio_start + audio_sectors);

        // SYSTEM.CNF through the directory, and its sector's raw layout.
        IsoDirEntry e;
        ASSERT_TRUE(disc_image_find_file(&img, "SYSTEM.CNF", &e));
        EXPECT_EQ(e.size, d.cnf.size());
        Bytes got(d.cnf.size());
        EXPECT_EQ(disc_image_read_file(&img, "SYSTEM.CNF", got.data(), got.size()), d.cnf.size());
        EXPECT_EQ(got, d.cnf);
        ASSERT_TRUE(disc_image_find_file(&img, "DATA/MUSIC.DAT", &e));
        EXPECT_EQ(e.size, 3000u);
        for (uint32_t lba : {0u, 16u, e.lba, d.data_sectors - 1}) {
            SCOPED_TRACE("data LBA " + std::to_string(lba));
            uint8_t s[2352];
            ASSERT_TRUE(disc_image_read_2352(&img, lba, s));
            static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
            EXPECT_EQ(std::memcmp(s, sync, 12), 0);
            const uint32_t a = lba + 150;
            EXPECT_EQ(s[12], bcd(a / 4500));
            EXPECT_EQ(s[13], bcd(a / 75 % 60));
            EXPECT_EQ(s[14], bcd(a % 75));
            EXPECT_EQ(s[15], 2) << "mode 2";
            EXPECT_EQ(std::memcmp(s + 16, s + 20, 4), 0) << "subheader twice";
            EXPECT_EQ(s[18] & 0x20, 0) << "form 1";
            const uint32_t edc = uint32_t(s[0x818]) | uint32_t(s[0x819]) << 8 | uint32_t(s[0x81A]) << 16 |
                                 uint32_t(s[0x81B]) << 24;
            EXPECT_EQ(edc, edc_bitwise(s + 16, 2056));
            EXPECT_TRUE(parity_ok(s)) << "P/Q parity";
        }

        // The pregap is silence; the track holds the PCM, then zeros to the sector's end.
        uint8_t s[2352];
        ASSERT_TRUE(disc_image_read_2352(&img, audio_start - 1, s));
        EXPECT_EQ(Bytes(s, s + 2352), Bytes(2352, 0)) << "pregap";
        Bytes audio;
        for (uint32_t i = 0; i < audio_sectors; ++i) {
            ASSERT_TRUE(disc_image_read_2352(&img, audio_start + i, s)) << "audio sector " << i;
            audio.insert(audio.end(), s, s + 2352);
        }
        EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.end(), audio.begin())) << "samples";
        EXPECT_TRUE(std::all_of(audio.begin() + std::ptrdiff_t(d.pcm.size()), audio.end(), [](uint8_t b) { return b == 0; }));
    }
}

// What the writer refuses, with a line naming the fault and no disc written.
TEST(PsxfixCdimage, RefusesInputThatIsNotAnIsoImage) {
    ScopedTempDir dir("cdimage_bad");
    Bytes iso(2048 * 20, 0);
    std::memcpy(iso.data() + 16 * 2048, "\x01" "CD001", 6);
    struct Case { const char* name; Bytes iso; bool cdda_empty; const char* says; };
    const Case cases[] = {
        {"empty file", {}, false, "not an ISO9660 image"},
        {"no volume descriptor", Bytes(2048 * 20, 0), false, "not an ISO9660 image"},
        {"partial sector", Bytes(iso.begin(), iso.end() - 100), false, "not an ISO9660 image"},
        {"empty audio", iso, true, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spill(dir / "in.iso", c.iso);
        spill(dir / "a.raw", c.cdda_empty ? Bytes{} : Bytes(4, 1));
        fs::remove(dir / "out.bin");
        fs::remove(dir / "out.cue");
        SpawnResult r = platform_spawn({PSXFIX_PATH, "cdimage", "--iso", dir / "in.iso", "--cdda", dir / "a.raw", "--out",
                                        dir / "out.bin", "--cue", dir / "out.cue"},
                                       SpawnOptions{.merge_stderr = true});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir / "out.bin"));
        EXPECT_FALSE(fs::exists(dir / "out.cue"));
    }
}

}  // namespace
