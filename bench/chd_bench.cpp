// Sequential raw (2,352-byte) reads of one disc as a CHD made by chdman and as its cue/bin,
// in MB per second of sectors delivered. Needs chdman (Debian package mame-tools).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "runtime/cdrom/chd/cd_ecc.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_sector.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kDataSectors = 6000;    // about 14 MB of mode 1 sectors
constexpr uint32_t kAudioSectors = 3000;   // 40 seconds of audio

// Packs two decimal digits into one byte, so 47 becomes 0x47; holds for 0 to 99 only.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// Writes disc.bin/disc.cue and the CHDs into a temporary folder once per process.
struct BenchDisc {
    std::string dir, cue, chd_default, chd_cdzl, chd_cdlz, chd_none;
    // Stays false unless all four CHDs were made; read_all checks it before it opens an image.
    bool        ok = false;

    BenchDisc() {
        std::random_device rd;
        dir = (fs::temp_directory_path() / ("tanvelisk-chd-bench-" + std::to_string(rd()))).string();
        fs::create_directories(dir);
        std::vector<uint8_t> bin(size_t(kDataSectors + kAudioSectors) * 2352);
        // The fixed seed gives the same disc contents in every run, so results can be compared.
        std::mt19937 rng(1);
        for (uint32_t lba = 0; lba < kDataSectors; ++lba) {
            uint8_t* s = &bin[size_t(lba) * 2352];
            std::memcpy(s, cd_sync_pattern, 12);
            // Header addresses count from 150 sectors (two seconds) before LBA 0, at 75 sectors a
            // second and 4500 a minute: LBA 0 is stored as 00:02:00.
            const uint32_t a = lba + 150;
            s[12] = bcd(a / 4500);
            s[13] = bcd((a / 75) % 60);
            s[14] = bcd(a % 75);
            s[15] = 1;
            // The first 1400 bytes follow a pattern and the other 648 are random, so a sector
            // compresses only in part.
            for (int i = 0; i < 2048; ++i) s[16 + i] = i < 1400 ? uint8_t((i * 13 + lba) >> 3) : uint8_t(rng());
            // The EDC covers sync, header and data (12 + 4 + 2048 = 0x810 bytes) and is stored low
            // byte first. The ECC parity covers the EDC too, so it has to be generated last.
            const uint32_t edc = cd_edc_compute(s, 0x810);
            for (int i = 0; i < 4; ++i) s[0x810 + i] = uint8_t(edc >> (8 * i));
            cd_ecc_generate(s);
        }
        // A sector holds 588 stereo frames of 4 bytes. The samples form a sawtooth from -12000 to
        // about 12000 with a little noise, the same in both channels.
        for (uint32_t i = 0; i < kAudioSectors * 588; ++i) {
            const int16_t v = int16_t((i * 31 % 4000) * 6 - 12000 + int(rng() % 128));
            uint8_t* p = &bin[size_t(kDataSectors) * 2352 + size_t(i) * 4];
            p[0] = p[2] = uint8_t(v);
            p[1] = p[3] = uint8_t(uint16_t(v) >> 8);
        }
        // The temporary stream closes at the end of the statement, so the file is complete before
        // chdman reads it.
        std::ofstream(dir + "/disc.bin", std::ios::binary).write(reinterpret_cast<const char*>(bin.data()),
                                                                  std::streamsize(bin.size()));
        char cue_text[256];
        // The cue index is an offset into disc.bin, without the 150 sectors of the headers: 6000
        // sectors give 01:20:00.
        std::snprintf(cue_text, sizeof cue_text,
                      "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                      "  TRACK 02 AUDIO\n    INDEX 01 %02u:%02u:%02u\n",
                      kDataSectors / 4500, (kDataSectors / 75) % 60, kDataSectors % 75);
        cue = dir + "/disc.cue";
        std::ofstream(cue) << cue_text;
        chd_default = dir + "/default.chd";
        chd_cdzl = dir + "/cdzl.chd";
        chd_cdlz = dir + "/cdlz.chd";
        chd_none = dir + "/none.chd";
        ok = make(chd_default, "cdlz,cdzl,cdfl") && make(chd_cdzl, "cdzl") && make(chd_cdlz, "cdlz") &&
             make(chd_none, "none");
    }
    ~BenchDisc() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(dir, ec);
    }
    // Reads the cue member, so the cue and bin must be on disk before the first call. An exit
    // status of 0 counts as success.
    bool make(const std::string& out, const char* codecs) {
        return platform_spawn({"chdman", "createcd", "-f", "-c", codecs, "-i", cue, "-o", out}).status == 0;
    }
};

BenchDisc& disc() {
    // Built on the first call and shared by all the benchmarks; the folder is removed when the
    // process exits.
    static BenchDisc d;
    return d;
}

void read_all(benchmark::State& state, const std::string& path) {
    if (!disc().ok) {
        state.SkipWithError("could not make the disc images (is chdman installed?)");
        return;
    }
    DiscImage img;
    disc_image_init(&img);
    if (!disc_image_open(&img, path)) {
        state.SkipWithError("disc image did not open");
        return;
    }
    const uint32_t leadout = disc_image_leadout(&img);
    std::vector<uint8_t> buf(2352);
    for (auto _ : state) {
        for (uint32_t lba = 0; lba < leadout; ++lba) {
            if (!disc_image_read_2352(&img, lba, buf.data())) {
                state.SkipWithError("read failed");
                break;
            }
            benchmark::DoNotOptimize(buf.data());
        }
    }
    // Counts the raw bytes delivered, not the compressed size on disk, so the rates of all formats
    // compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * leadout * 2352);
    disc_image_close(&img);
}

// The disc() argument is evaluated before read_all starts, so making the images stays outside the
// timed loop.
void BM_RawReadsCueBin(benchmark::State& s) { read_all(s, disc().cue); }
void BM_RawReadsChdDefaultCodecs(benchmark::State& s) { read_all(s, disc().chd_default); }
void BM_RawReadsChdCdzl(benchmark::State& s) { read_all(s, disc().chd_cdzl); }
void BM_RawReadsChdCdlz(benchmark::State& s) { read_all(s, disc().chd_cdlz); }
void BM_RawReadsChdUncompressed(benchmark::State& s) { read_all(s, disc().chd_none); }

}  // namespace

BENCHMARK(BM_RawReadsCueBin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawReadsChdDefaultCodecs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawReadsChdCdzl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawReadsChdCdlz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawReadsChdUncompressed)->Unit(benchmark::kMillisecond);
