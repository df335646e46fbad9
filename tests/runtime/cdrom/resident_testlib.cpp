/*
 * Builds small test discs and offers two checks for the tests that use them. One set of files
 * becomes an ISO, the ISO becomes raw 2352-byte sectors with a cue sheet, and chdman turns that
 * pair into a CHD on request, so the images hold the same content. The work relies on external
 * programs, including python3 for the JSON check.
 */
#include "runtime/cdrom/resident_testlib.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "platform/spawn.h"
#include "runtime/cdrom/chd/cd_ecc.h"
#include "runtime/cdrom/chd/cd_fixture.h"
#include "runtime/cdrom/hash.h"

void resident_make_disc(const std::string& dir, const std::string& stem, uint32_t seed, bool with_chd,
                        ResidentDisc* out) {
    out->files = {
        {"A.BIN", pattern_bytes(5000, seed)},          // ends inside its third sector
        {"B.BIN", pattern_bytes(4096, seed + 1)},      // whole sectors
        {"DATA/C.BIN", pattern_bytes(1, seed + 2)},    // one byte, one folder down
        {"DUP.BIN", pattern_bytes(5000, seed)},        // the bytes of A.BIN again
    };
    const Bytes iso = make_iso(out->files, "RESIDENT");
    ASSERT_FALSE(iso.empty()) << "genisoimage failed";
    out->iso = dir + "/" + stem + ".iso";
    write_file(out->iso, iso);

    Bytes raw = raw_from_iso(iso, 2);
    for (size_t at = 0; at + 2352 <= raw.size(); at += 2352) cd_ecc_generate(&raw[at]);
    write_file(dir + "/" + stem + ".bin", raw);
    out->cue = dir + "/" + stem + ".cue";
    write_text(out->cue, "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");

    // Set only after chdman succeeds, so an empty path means there is no CHD.
    out->chd.clear();
    if (with_chd) {
        const std::string chd = dir + "/" + stem + ".chd";
        std::string log;
        ASSERT_TRUE(run_chdman({"createcd", "-f", "-c", "cdzl", "-i", out->cue, "-o", chd}, &log)) << log;
        out->chd = chd;
    }
}

std::string resident_sector_digest(const Bytes& bytes) {
    Bytes padded = bytes;
    // Rounds up to whole sectors with zeros: 5000 becomes 6144, 4096 stays, and empty input stays
    // empty.
    padded.resize((padded.size() + 2047) / 2048 * 2048, 0);
    uint8_t d[32];
    sha256(padded.data(), padded.size(), d);
    return sha256_hex(d);
}

bool json_tool_accepts(const std::string& text) {
    ScopedTempDir tmp("json_check");
    const std::string path = tmp / "doc.json";
    write_text(path, text);
    const SpawnResult r = platform_spawn({"python3", "-m", "json.tool", path});
    return r.started && r.status == 0;
}
