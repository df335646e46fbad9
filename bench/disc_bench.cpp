// Hashing and sequential disc-image reads, in MB per second: CRC-32 (ours and zlib's),
// SHA-256 (ours and the whole-file path through the host service), and 2048/2352-byte
// sequential reads of a raw BIN and a plain ISO.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_sector.h"
#include "runtime/cdrom/hash.h"

namespace fs = std::filesystem;

namespace {

// Both images hold exactly this many sectors, so LBAs 0 to 7999 are valid and the read loops and
// byte counts rely on it: 8000 * 2352 = 18,816,000 raw bytes, 8000 * 2048 = 16,384,000 of user
// data.
constexpr uint32_t kSectors = 8000;  // about 19 MB raw

// The fixed seed gives the same bytes on every run, so results stay comparable.
std::vector<uint8_t> random_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(7);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Writes the same user data twice, as raw sectors and as a plain ISO; the random directory suffix
// keeps concurrent runs apart.
struct BenchImages {
    std::string dir, bin, iso;
    BenchImages() {
        std::random_device rd;
        dir = (fs::temp_directory_path() / ("tanvelisk-disc-bench-" + std::to_string(rd()))).string();
        fs::create_directories(dir);
        bin = dir + "/disc.bin";
        iso = dir + "/disc.iso";
        std::vector<uint8_t> raw(size_t(kSectors) * 2352), cooked = random_bytes(size_t(kSectors) * 2048);
        static const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        for (uint32_t i = 0; i < kSectors; i++) {
            uint8_t* s = &raw[size_t(i) * 2352];
            std::memcpy(s, sync, 12);
            // Byte 15 is the mode, after 12 sync and 3 address bytes; user data starts at 24, past
            // the 8-byte subheader. Everything else stays zero from the vector's initialisation.
            s[15] = 2;
            std::memcpy(s + 24, &cooked[size_t(i) * 2048], 2048);
        }
        // Each temporary stream closes at the end of its statement, so the data is flushed before
        // a benchmark opens the file.
        std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
        std::ofstream(iso, std::ios::binary).write(reinterpret_cast<const char*>(cooked.data()), std::streamsize(cooked.size()));
    }
    ~BenchImages() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Built on first use, which falls before the timed loop in each caller, and removed at process
// exit.
BenchImages& images() {
    static BenchImages b;
    return b;
}

void BM_Crc32Ours(benchmark::State& st) {
    auto data = random_bytes(size_t(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(crc32(data.data(), data.size()));
    st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}
// One raw sector, then 1 MiB, so per-call overhead shows against bulk speed.
BENCHMARK(BM_Crc32Ours)->Arg(2352)->Arg(1 << 20);

void BM_Crc32Zlib(benchmark::State& st) {
    auto data = random_bytes(size_t(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(::crc32_z(0, data.data(), data.size()));
    st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}
BENCHMARK(BM_Crc32Zlib)->Arg(2352)->Arg(1 << 20);

void BM_Sha256Ours(benchmark::State& st) {
    auto data = random_bytes(1 << 20);
    uint8_t d[32];
    for (auto _ : st) {
        sha256(data.data(), data.size(), d);
        benchmark::DoNotOptimize(d);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * (1 << 20));
}
BENCHMARK(BM_Sha256Ours);

void BM_HashFileSha256(benchmark::State& st) {
    const std::string& path = images().bin;
    uint8_t d[32];
    // Each iteration hashes the whole file, so file reading is part of the time.
    for (auto _ : st) benchmark::DoNotOptimize(hash_file_sha256(path, d));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSectors) * 2352);
}
BENCHMARK(BM_HashFileSha256)->Unit(benchmark::kMillisecond);

// Raw picks both the read call and the bytes credited per sector: 2048-byte reads of the BIN count
// user data only, not the 2352 bytes each sector occupies.
template <bool Raw>
void sequential(benchmark::State& st, const std::string& path) {
    DiscImage img;
    if (!disc_image_open(&img, path)) {
        st.SkipWithError("open failed");
        return;
    }
    uint8_t buf[2352];
    for (auto _ : st)
        for (uint32_t lba = 0; lba < kSectors; lba++)
            benchmark::DoNotOptimize(Raw ? disc_image_read_2352(&img, lba, buf) : disc_image_read_2048(&img, lba, buf));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(kSectors) * (Raw ? 2352 : 2048));
}

void BM_ReadBin2048(benchmark::State& st) { sequential<false>(st, images().bin); }
void BM_ReadBin2352(benchmark::State& st) { sequential<true>(st, images().bin); }
void BM_ReadIso2048(benchmark::State& st) { sequential<false>(st, images().iso); }
// One iteration is a full pass over the 8000 sectors, hence milliseconds.
BENCHMARK(BM_ReadBin2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBin2352)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadIso2048)->Unit(benchmark::kMillisecond);

}  // namespace
