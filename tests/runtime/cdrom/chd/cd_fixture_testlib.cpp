// CD image fixtures for the CHD and disc image tests.
#include "runtime/cdrom/chd/cd_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/spawn.h"
#include "runtime/cdrom/chd/cd_ecc.h"

namespace fs = std::filesystem;

namespace {

// Packs two decimal digits into one byte, tens in the high half: 42 becomes 0x42. v must be below
// 100, which holds for the minute, second and frame values passed here.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// Gives a sector count as minutes, seconds and frames, with 75 frames to a second: 160 becomes
// 00:02:10. No 150-sector lead is added, because cue positions count from the start of the bin.
std::string msf_text(uint32_t sectors) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", sectors / 4500, (sectors / 75) % 60, sectors % 75);
    return buf;
}


}  // namespace

void cd_make_temp_dir(CdFixture* fx) {
    fx->folder.emplace("tanvelisk-cd");
    fx->dir = fx->folder->path().string();
}

void cd_build_data_sector(uint8_t* s, uint32_t lba, int mode, uint32_t seed) {
    std::memset(s, 0, 2352);
    std::memcpy(s, cd_sync_pattern, 12);
    // Header addresses run 150 sectors ahead of the LBA, so LBA 0 is stamped 00:02:00.
    const uint32_t abs = lba + 150;
    s[12] = bcd(abs / 4500);
    s[13] = bcd((abs / 75) % 60);
    s[14] = bcd(abs % 75);
    s[15] = uint8_t(mode);
    // Mode 2 has an 8-byte subheader between the header and the user data, hence 24 instead of 16.
    uint8_t* user = s + (mode == 1 ? 16 : 24);
    // Half text-like runs (compressible), half noise, varying by sector.
    std::mt19937 rng(seed * 2654435761u + lba);
    for (int i = 0; i < 2048; ++i)
        user[i] = (i < 1024) ? uint8_t("CD-ROM fixture sector "[i % 22] + (lba % 3)) : uint8_t(rng());
    if (mode == 1) {
        // Covers sync, header and user data (16 + 2048 = 0x810 bytes) and is stored low byte first
        // right behind them.
        const uint32_t edc = cd_edc_compute(s, 0x810);
        for (int i = 0; i < 4; ++i) s[0x810 + i] = uint8_t(edc >> (8 * i));
    } else {
        const uint8_t sub[4] = {0x00, 0x00, 0x08, 0x00};   // file 0, channel 0, data, form 1
        std::memcpy(s + 16, sub, 4);
        std::memcpy(s + 20, sub, 4);
        // The mode 2 EDC starts at the subheader and leaves out sync and header: 8 + 2048 = 0x808
        // bytes, so it lands at 16 + 0x808 = 0x818.
        const uint32_t edc = cd_edc_compute(s + 16, 0x808);
        for (int i = 0; i < 4; ++i) s[0x818 + i] = uint8_t(edc >> (8 * i));
    }
    // Must come last, since the parity is computed over the EDC as well.
    cd_ecc_generate(s);
}

void cd_write_fixture(CdFixture* fx, const CdFixtureSpec& spec) {
    fx->spec = spec;
    cd_make_temp_dir(fx);
    fx->bin = fx->dir + "/disc.bin";
    fx->cue = fx->dir + "/disc.cue";
    const uint32_t total = spec.data_sectors + spec.audio_sectors;
    fx->image.assign(size_t(total) * 2352, 0);
    for (uint32_t i = 0; i < spec.data_sectors; ++i) {
        uint8_t* s = &fx->image[size_t(i) * 2352];
        cd_build_data_sector(s, i, spec.data_mode, 7);
        // Byte 0x900 lies in the parity area, so user data and EDC stay intact. The default of -1
        // matches no sector.
        if (int32_t(i) == spec.bad_parity_sector) s[0x900] ^= 0x5A;
    }
    // Audio: a tone with noise, then a stretch of silence long enough to hold whole identical
    // hunks, then more tone.
    std::mt19937 rng(99);
    for (uint32_t i = 0; i < spec.audio_sectors; ++i) {
        uint8_t* s = &fx->image[size_t(spec.data_sectors + i) * 2352];
        // With 100 audio sectors, 33 to 72 are silent. With 30, the silence starts at sector 10
        // and lasts to the end.
        const bool silent = i >= spec.audio_sectors / 3 && i < spec.audio_sectors / 3 + 40;
        for (uint32_t n = 0; n < 588; ++n) {
            const uint32_t t = i * 588 + n;
            int16_t l = 0, r = 0;
            if (!silent) {
                // The subtraction wraps in unsigned arithmetic and the cast to int16_t brings the
                // sign back. Samples stay between -8000 and 8055.
                l = int16_t(((t * 37) % 2000) * 8 - 8000 + int(rng() % 64));
                r = int16_t(((t * 53) % 3000) * 5 - 7500 + int(rng() % 64));
            }
            s[n * 4 + 0] = uint8_t(l);
            s[n * 4 + 1] = uint8_t(uint16_t(l) >> 8);
            s[n * 4 + 2] = uint8_t(r);
            s[n * 4 + 3] = uint8_t(uint16_t(r) >> 8);
        }
    }
    cd_write_file(fx->bin, fx->image);

    std::ostringstream cue;
    cue << "FILE \"disc.bin\" BINARY\n";
    cue << "  TRACK 01 " << (spec.data_mode == 1 ? "MODE1/2352" : "MODE2/2352") << "\n";
    cue << "    INDEX 01 00:00:00\n";
    cue << "  TRACK 02 AUDIO\n";
    // With 45 data sectors and 30 before INDEX 01, this gives INDEX 00 at 00:00:45 and INDEX 01 at
    // 00:01:00.
    if (spec.audio_index0 > 0) cue << "    INDEX 00 " << msf_text(spec.data_sectors) << "\n";
    cue << "    INDEX 01 " << msf_text(spec.data_sectors + spec.audio_index0) << "\n";
    std::ofstream(fx->cue) << cue.str();
}

std::string chdman_path() {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    std::stringstream ss(list);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) continue;
        fs::path p = fs::path(dir) / "chdman";
        std::error_code ec;
        // The error_code overload makes an unreadable folder count as no match instead of
        // throwing.
        if (fs::is_regular_file(p, ec)) return p.string();
    }
    return {};
}

bool run_chdman(const std::vector<std::string>& args, std::string* log) {
    const std::string tool = chdman_path();
    if (tool.empty()) return false;
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    options.merge_stderr = true;
    SpawnResult r = platform_spawn(argv, options);
    if (log) *log = r.output;
    return r.status == 0;
}

std::vector<uint8_t> cd_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void cd_write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
