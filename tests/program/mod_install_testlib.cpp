/*
 * Builds a mod package archive in memory, has the real package manager install it, and turns the
 * resulting mods folder into files for a program run. The bytes from zip_stored go through
 * install_package, whose list the caller hands to demo_game_options. Failures are recorded as test
 * failures without ending the test, so a caller has to check for an empty list.
 */
#include "mod_install_testlib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include "mods/mod_install.h"
#include "mods/mod_state.h"

namespace fs = std::filesystem;
using namespace TanveliskV4;

namespace {

// ZIP fields are little-endian: 0x1234 becomes 34 12. Higher bits are dropped, so name lengths and
// the entry count must stay below 65536.
void put16(std::string& s, uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

}  // namespace

std::string zip_stored(const std::vector<std::pair<std::string, std::string>>& files) {
    // The central directory is collected apart, because it has to follow the data of the last
    // entry.
    std::string out, dir;
    for (const auto& [name, data] : files) {
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        // Taken before the local header is written, as the directory record must point at that
        // header.
        const uint32_t offset = uint32_t(out.size());
        put32(out, 0x04034B50);
        // Method 0 means stored, which is why the same size is written below as both compressed
        // and uncompressed.
        put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
        put32(out, crc), put32(out, uint32_t(data.size())), put32(out, uint32_t(data.size()));
        put16(out, uint32_t(name.size())), put16(out, 0);
        out += name;
        out += data;
        put32(dir, 0x02014B50);
        put16(dir, 20), put16(dir, 20), put16(dir, 0), put16(dir, 0), put16(dir, 0), put16(dir, 0);
        put32(dir, crc), put32(dir, uint32_t(data.size())), put32(dir, uint32_t(data.size()));
        put16(dir, uint32_t(name.size())), put16(dir, 0), put16(dir, 0), put16(dir, 0), put16(dir, 0);
        put32(dir, 0), put32(dir, offset);
        dir += name;
    }
    // With one 5-letter name and 10 data bytes this is 30 + 5 + 10 = 45.
    const uint32_t dir_at = uint32_t(out.size());
    out += dir;
    put32(out, 0x06054B50);
    put16(out, 0), put16(out, 0), put16(out, uint32_t(files.size())), put16(out, uint32_t(files.size()));
    put32(out, uint32_t(dir.size())), put32(out, dir_at), put16(out, 0);
    return out;
}

std::vector<ProgramOptions::PlacedFile> install_package(const fs::path& top, const std::string& archive_bytes,
                                                        const std::string& id,
                                                        const std::function<void(ModPackageManager&)>& edit) {
    const fs::path archive = top / "package.zip";
    {
        std::FILE* f = std::fopen(archive.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return {};
        std::fwrite(archive_bytes.data(), 1, archive_bytes.size(), f);
        // Closing flushes the buffered bytes, which must be on disk before the installer opens the
        // archive.
        std::fclose(f);
    }
    ModPackageManager m;
    mod_catalog_init(m, top / "mods");
    std::string error, got_id, got_version;
    EXPECT_TRUE(mod_install_zip(m, archive, &got_id, &got_version, &error)) << error;
    EXPECT_EQ(got_id, id);
    // EXPECT_EQ does not stop the function, so this return keeps edit away from a wrong package.
    if (got_id != id) return {};
    edit(m);
    EXPECT_TRUE(mod_state_save(m, &error)) << error;
    std::vector<ProgramOptions::PlacedFile> placed;
    // Listed only after the save, so the saved selection is among the placed files.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(top / "mods"))
        if (e.is_regular_file())
            placed.push_back({e.path(), (fs::path("mods") / fs::relative(e.path(), top / "mods")).string()});
    return placed;
}

ProgramOptions demo_game_options(std::vector<ProgramOptions::PlacedFile> files) {
    ProgramOptions o;
    o.args = {"--headless", "--game",        demo_file("demo_game.toml").string(), "--bios", program_rom().string(),
              "--disc",     demo_file("demo.cue").string(), "--memcard-dir", "cards"};
    o.files = std::move(files);
    o.files.push_back({program_rom(), "bios/openbios.bin"});
    return o;
}
