// Resident disc cache on a zlib CHD of a small disc: preparing from the disc image with no
// cache against preparing from a verified pack file, and 2048-byte sector reads served by LBA
// from the pack against the same reads through the DiscImage.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "mods/mod_attach.h"
#include "mods/mod_event_counters.h"
#include "runtime/cdrom/chd/cd_ecc.h"
#include "runtime/cdrom/chd/cd_fixture.h"
#include "runtime/cdrom/disc_plan_testlib.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/disc_sector.h"
#include "runtime/cdrom/disc_testlib.h"
#include "runtime/cdrom/resident_cache.h"

namespace {

// The program attaches the mod runtime to the runtime's seams first thing; so does the benchmark.
[[maybe_unused]] const bool mods_attached = (mods_runtime_attach(), true);



// Builds the fixture in its constructor and keeps everything the spec points at. files holds c_str
// pointers into names and spec.files points into files, so the object must not be copied or moved
// and neither vector may grow afterwards. Each early return leaves ok false, and the benchmarks
// test that before using the disc.
struct BenchDisc {
    ScopedTempDir dir{"resident-bench"};
    std::string chd;
    std::vector<std::string> names;
    std::vector<ResidentFileSpec> files;
    ResidentSpec spec{};
    bool ok = false;

    BenchDisc() {
        // Two sizes are not multiples of 2048, so those files end in a partly filled sector: 1500
        // * 1024 + 77 bytes fill 750 sectors and put 77 bytes in a 751st.
        const std::vector<std::pair<std::string, Bytes>> content = {
            {"MAIN.EXE", pattern_bytes(600 * 1024, 1)},
            {"DATA/LEVEL1.DAT", pattern_bytes(1500 * 1024 + 77, 2)},
            {"DATA/LEVEL2.DAT", pattern_bytes(1200 * 1024, 3)},
            {"SOUND.VB", pattern_bytes(900 * 1024 + 5, 4)},
        };
        const Bytes iso = make_iso(content, "RESBENCH");
        if (iso.empty()) return;
        Bytes raw = raw_from_iso(iso, 2);
        // Works in place on one 2352-byte raw sector at a time; the bound keeps the call from
        // running past the end if the data stops short of a whole sector.
        for (size_t at = 0; at + 2352 <= raw.size(); at += 2352) cd_ecc_generate(&raw[at]);
        write_file(dir / "disc.bin", raw);
        write_text(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        chd = dir / "disc.chd";
        if (!run_chdman({"createcd", "-f", "-c", "cdzl", "-i", dir / "disc.cue", "-o", chd})) return;
        for (const auto& f : content) names.push_back(f.first);
        // Runs only after names is complete: a later push_back could reallocate it and leave these
        // pointers dangling.
        for (const std::string& n : names) files.push_back({n.c_str(), 0, nullptr});
        spec.size = sizeof spec;
        spec.title = "Bench";
        spec.format = "bench";
        spec.files = files.data();
        spec.file_count = uint32_t(files.size());
        // Overwrites any value from the user's environment, so packs are written under the
        // temporary directory. All benchmarks in the process share this cache.
        setenv("PSX_RESIDENT_CACHE", (dir / "cache").c_str(), 1);
        use_disc(chd);
        ok = true;
    }
};

BenchDisc& disc() {
    // Built on the first call and shared from then on. A build that failed is not tried again;
    // each benchmark then skips with the same message.
    static BenchDisc d;
    return d;
}

void BM_PrepareUncached(benchmark::State& st) {
    BenchDisc& d = disc();
    if (!d.ok) return st.SkipWithError("no CHD fixture (genisoimage and chdman needed)");
    use_plan("");
    for (auto _ : st) {
        // The handle goes out of scope at the end of each pass, so releasing the pack is part of
        // the measured time.
        ResidentPackHandle p = resident_cache_prepare(&d.spec);
        if (!p) return st.SkipWithError("preparation failed");
        benchmark::DoNotOptimize(p.get());
    }
}
BENCHMARK(BM_PrepareUncached)->Unit(benchmark::kMillisecond);

void BM_PrepareVerified(benchmark::State& st) {
    BenchDisc& d = disc();
    if (!d.ok) return st.SkipWithError("no CHD fixture (genisoimage and chdman needed)");
    use_plan("bench plan");
    // Untimed first preparation, which leaves a pack file for the loop to find; its handle is
    // dropped at once.
    if (!resident_cache_prepare(&d.spec)) return st.SkipWithError("preparation failed");
    char status[4096];
    for (auto _ : st) {
        ResidentPackHandle p = resident_cache_prepare(&d.spec);
        if (!p) return st.SkipWithError("preparation failed");
        benchmark::DoNotOptimize(p.get());
    }
    resident_status_json(status, sizeof status);
    // Guards against timing the wrong path: if the last preparation did not take the verified
    // route, the result is reported as an error. The match is on exact text, so a space after the
    // colon in the JSON would already fail it.
    if (std::strstr(status, "\"state\":\"verified\"") == nullptr) st.SkipWithError("the pack was not verified");
    // The plan is state outside this function, and the read benchmarks below prepare with the same
    // spec, so it is put back here.
    use_plan("");
}
BENCHMARK(BM_PrepareVerified)->Unit(benchmark::kMillisecond);

// Every sector of every file, in LBA order.
std::vector<uint32_t> file_sectors(const ResidentPack* pack) {
    std::vector<uint32_t> lbas;
    for (uint32_t i = 0; i < resident_file_count(pack); ++i) {
        uint32_t stored = 0;
        resident_file_get(pack, i, nullptr, &stored);
        // Only whole sectors count: a file with stored = 6144 that starts at LBA 100 gives 100,
        // 101 and 102.
        for (uint32_t s = 0; s < stored / 2048; ++s) lbas.push_back(resident_file_first_lba(pack, i) + s);
    }
    return lbas;
}

void BM_Read2048FromPack(benchmark::State& st) {
    BenchDisc& d = disc();
    if (!d.ok) return st.SkipWithError("no CHD fixture (genisoimage and chdman needed)");
    ResidentPackHandle pack = resident_cache_prepare(&d.spec);
    if (!pack) return st.SkipWithError("preparation failed");
    const std::vector<uint32_t> lbas = file_sectors(pack.get());
    uint8_t out[2048];
    for (auto _ : st) {
        for (uint32_t lba : lbas) {
            const uint8_t* p = resident_lookup_lba(pack.get(), lba, 2048, nullptr);
            if (p == nullptr) return st.SkipWithError("sector missing");
            // The lookup only returns a pointer into the pack; copying makes this path deliver the
            // bytes into a caller's buffer, as the disc image read does.
            std::memcpy(out, p, 2048);
            benchmark::DoNotOptimize(out);
        }
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(lbas.size()));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(lbas.size()) * 2048);
}
BENCHMARK(BM_Read2048FromPack);

void BM_Read2048FromDiscImage(benchmark::State& st) {
    BenchDisc& d = disc();
    if (!d.ok) return st.SkipWithError("no CHD fixture (genisoimage and chdman needed)");
    // The pack serves here only to supply the LBA list, so both read benchmarks visit the same
    // sectors in the same order.
    ResidentPackHandle pack = resident_cache_prepare(&d.spec);
    if (!pack) return st.SkipWithError("preparation failed");
    const std::vector<uint32_t> lbas = file_sectors(pack.get());
    DiscImage img;
    disc_image_init(&img);
    if (!disc_image_open(&img, d.chd)) return st.SkipWithError("cannot open the CHD");
    uint8_t out[2048];
    for (auto _ : st) {
        for (uint32_t lba : lbas) {
            if (!disc_image_read_2048(&img, lba, out)) {
                st.SkipWithError("sector unreadable");
                // Leaves the sector loop rather than the function, so that the image is still
                // closed below.
                break;
            }
            benchmark::DoNotOptimize(out);
        }
    }
    disc_image_close(&img);
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(lbas.size()));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(lbas.size()) * 2048);
}
BENCHMARK(BM_Read2048FromDiscImage);

}  // namespace
