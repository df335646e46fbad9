// The package half of the disc writer (psxfix discfile): for a disc cdimage made, the sectors to
// append after its lead-out hold the new file as Mode 2 Form 1 data with a correct EDC, and the
// manifest's directory patch names the file's record as the disc holds it and points it at the
// lead-out the disc reader reports, with the new size.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/spawn.h"
#include "runtime/cdrom/chd/cd_ecc.h"
#include "runtime/cdrom/disc_image.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes slurp(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void spill(const fs::path& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// The value of `key = <value>` in the manifest, quotes removed; empty when absent.
std::string manifest_value(const std::string& text, const std::string& key) {
    const size_t at = text.find("\n" + key + " = ");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 4, end = text.find('\n', from);
    std::string v = text.substr(from, end - from);
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

Bytes unhex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }

const char* kTemplate =
    "\nlba = @disc:lba@\nrecord = @disc:record@\nexpected = \"@disc:expected@\"\nreplace = \"@disc:replace@\"\n"
    "size = @disc:size@\nsha256 = \"@disc:sha256@\"\n";

// A disc with SYSTEM.CNF and DATA.BIN (3,000 bytes) and an audio track, as the demo's is made.
void make_disc(const fs::path& dir) {
    fs::create_directories(dir / "root");
    spill(dir / "root/SYSTEM.CNF", "BOOT = cdrom:\\DEMO.EXE;1\r\n");
    spill(dir / "root/DATA.BIN", std::string(3000, 'd'));
    spill(dir / "music.raw", std::string(2352 * 300, '\0'));
    SpawnResult r = platform_spawn({"genisoimage", "-quiet", "-iso-level", "1", "-sysid", "PLAYSTATION", "-V", "T",
                                    "-o", dir / "disc.iso", dir / "root"});
    ASSERT_EQ(r.status, 0) << "genisoimage";
    r = platform_spawn({PSXFIX_PATH, "cdimage", "--iso", dir / "disc.iso", "--cdda", dir / "music.raw", "--out",
                        dir / "disc.bin", "--cue", dir / "disc.cue"},
                       SpawnOptions{.merge_stderr = true});
    ASSERT_EQ(r.status, 0) << r.output;
    spill(dir / "template.toml", kTemplate);
}

SpawnResult discfile(const fs::path& dir, const std::string& name) {
    return platform_spawn({PSXFIX_PATH, "discfile", "--bin", dir / "disc.bin", "--cue", dir / "disc.cue", "--file",
                           name, "--with", dir / "new.dat", "--sectors", dir / "new.sectors", "--template",
                           dir / "template.toml", "--out", dir / "manifest.toml"},
                          SpawnOptions{.merge_stderr = true});
}

}  // namespace

TEST(PsxfixDiscfile, SectorsAndDirectoryPatchForOneFile) {
    ScopedTempDir tmp("psxfix-discfile");
    const fs::path dir = tmp.path();
    ASSERT_NO_FATAL_FAILURE(make_disc(dir));
    std::string replacement(5000, '\0');
    for (size_t i = 0; i < replacement.size(); ++i) replacement[i] = char(i * 13 + 1);
    spill(dir / "new.dat", replacement);
    const SpawnResult r = discfile(dir, "DATA.BIN");
    ASSERT_EQ(r.status, 0) << r.output;

    const std::string manifest = [&] {
        const Bytes b = slurp(dir / "manifest.toml");
        return std::string(b.begin(), b.end());
    }();
    EXPECT_EQ(manifest.find("@disc:"), std::string::npos) << manifest;
    DiscImage img;
    ASSERT_TRUE(disc_image_open(&img, dir / "disc.cue"));
    const uint32_t lead_out = disc_image_leadout(&img);
    EXPECT_EQ(manifest_value(manifest, "lba"), std::to_string(lead_out));

    // Three stored sectors: the subheader pair, the new bytes (zero after the end), the EDC.
    const Bytes sectors = slurp(dir / "new.sectors");
    ASSERT_EQ(sectors.size(), 3u * 2336);
    EXPECT_EQ(manifest_value(manifest, "size"), std::to_string(sectors.size()));
    EXPECT_EQ(manifest_value(manifest, "sha256").size(), 64u);
    for (size_t s = 0; s < 3; ++s) {
        const uint8_t* p = sectors.data() + s * 2336;
        EXPECT_EQ(std::memcmp(p, p + 4, 4), 0) << s;
        EXPECT_EQ(p[2], 0x08) << "a data sector: " << s;
        for (size_t i = 0; i < 2048; ++i) {
            const size_t at = s * 2048 + i;
            ASSERT_EQ(p[8 + i], at < replacement.size() ? uint8_t(replacement[at]) : 0) << "sector " << s << " byte " << i;
        }
        EXPECT_EQ(le32(p + 8 + 2048), cd_edc_compute(p, 8 + 2048)) << s;
    }

    // The patch: at the extent field of DATA.BIN's record, the disc's own bytes expected, and
    // the lead-out and the new size (both byte orders) written.
    const Bytes bin = slurp(dir / "disc.bin");
    const uint64_t record = std::stoull(manifest_value(manifest, "record"), nullptr, 16);
    const uint64_t raw = record / 2048 * 2352 + 24 + record % 2048;
    ASSERT_LT(raw + 40, bin.size());
    const Bytes expected = unhex(manifest_value(manifest, "expected")), replace = unhex(manifest_value(manifest, "replace"));
    ASSERT_EQ(expected.size(), 16u);
    ASSERT_EQ(replace.size(), 16u);
    EXPECT_EQ(std::memcmp(bin.data() + raw, expected.data(), 16), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bin.data() + raw + 31), 10), "DATA.BIN;1");
    EXPECT_EQ(le32(expected.data() + 8), 3000u);
    EXPECT_EQ(le32(replace.data()), lead_out);
    EXPECT_EQ(be32(replace.data() + 4), lead_out);
    EXPECT_EQ(le32(replace.data() + 8), 5000u);
    EXPECT_EQ(be32(replace.data() + 12), 5000u);
}

TEST(PsxfixDiscfile, AFileNotOnTheDiscIsRefused) {
    ScopedTempDir tmp("psxfix-discfile");
    const fs::path dir = tmp.path();
    ASSERT_NO_FATAL_FAILURE(make_disc(dir));
    spill(dir / "new.dat", "x");
    const SpawnResult r = discfile(dir, "NOPE.BIN");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("NOPE.BIN is not in the root directory"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir / "manifest.toml"));
    EXPECT_FALSE(fs::exists(dir / "new.sectors"));
}
