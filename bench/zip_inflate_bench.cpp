// Package-archive inflate against zlib's raw inflate, in MB per second of output, on the same
// 64 MiB of mixed data (text-like runs, random bytes, long repeats, back references) deflated
// once by zlib at its default level.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>
#include <zlib.h>

#include "mods/zip_inflate.h"

namespace {

// Passed on as uint32_t and as zlib's uInt, so it has to stay below 4 GiB.
constexpr size_t kBytes = size_t(64) << 20;

struct Corpus {
    std::vector<uint8_t> plain, packed;
    Corpus() {
        // The fixed seed gives every run of a build the same data.
        std::mt19937 rng(64);
        const char* words[] = {"texture ", "package ", "manifest ", "feature ", "\n", "0123456789", "vertex ", "= "};
        std::string s;
        // The longest single append is 199 bytes, so the spare 1024 cover the overshoot and the
        // string never reallocates while it grows.
        s.reserve(kBytes + 1024);
        while (s.size() < kBytes) {
            // Draws 3 and 4 both reach the default case, so about two fifths of the draws are back
            // references.
            switch (rng() % 5) {
            case 0: for (int i = 0; i < 8; ++i) s += words[rng() % 8]; break;
            case 1: for (int i = 0; i < 48; ++i) s += char(rng()); break;
            case 2: s.append(rng() % 200, char('a' + rng() % 4)); break;
            default:
                // The copy starts 1 to 4000 bytes before the end, and append clips it there: from
                // 10 bytes back, a length of 50 adds only 10. The size test keeps the subtraction
                // from wrapping; until it passes, the draw adds nothing and the loop draws again.
                if (s.size() > 4096) s.append(s, s.size() - 1 - rng() % 4000, 8 + rng() % 120);
                break;
            }
        }
        s.resize(kBytes);
        plain.assign(s.begin(), s.end());
        z_stream z{};
        // Negative window bits mean raw deflate with no zlib header or checksum; the inflate side
        // has to use -15 as well.
        if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
        // The bound is large enough for a single Z_FINISH call to reach the end of the stream.
        packed.resize(deflateBound(&z, plain.size()));
        z.next_in = plain.data();
        z.avail_in = uInt(plain.size());
        z.next_out = packed.data();
        z.avail_out = uInt(packed.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
        packed.resize(z.total_out);
        deflateEnd(&z);
    }
};

const Corpus& corpus() {
    static const Corpus c;
    return c;
}

void BM_ZipInflate(benchmark::State& state) {
    const Corpus& c = corpus();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        // The comparison runs inside the timed loop here and in the zlib benchmark, so both carry
        // its cost.
        if (!TanveliskV4::zip_inflate(c.packed.data(), c.packed.size(), uint32_t(kBytes), out) ||
            std::memcmp(out.data(), c.plain.data(), kBytes) != 0) {
            state.SkipWithError("wrong output");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_ZipInflate)->Unit(benchmark::kMillisecond);

void BM_ZlibRawInflate(benchmark::State& state) {
    const Corpus& c = corpus();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        // The same work as ours: an output buffer of the declared size, then one pass.
        out.clear();
        // After the clear, this zero-fills all 64 MiB on each pass; without the clear, later
        // passes would skip that work.
        out.resize(kBytes);
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(c.packed.data());
        z.avail_in = uInt(c.packed.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // All input and output space is given at once, so anything but Z_STREAM_END is a failure.
        const int rc = inflate(&z, Z_FINISH);
        // Released ahead of the check, so the early return leaves no zlib state behind.
        inflateEnd(&z);
        if (rc != Z_STREAM_END || std::memcmp(out.data(), c.plain.data(), kBytes) != 0) {
            state.SkipWithError("wrong output");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_ZlibRawInflate)->Unit(benchmark::kMillisecond);

}  // namespace
