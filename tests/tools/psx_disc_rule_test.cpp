// The disc rule's build script (cmake/psx_disc_build.cmake, what target disc_<name> runs): it
// makes the cue, bin and CHD of a folder, leaves them alone while the folder and the audio hold
// the same bytes, makes them again when a file changes, and stops with a message naming a
// missing folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "platform/spawn.h"
#include "runtime/cdrom/disc_image.h"
#include "runtime/cdrom/iso9660.h"

namespace {

namespace fs = std::filesystem;

void spill(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

SpawnResult run_rule(const ScopedTempDir& dir, const std::string& root) {
    SpawnOptions o;
    o.merge_stderr = true;
    return platform_spawn({"cmake", "-DROOT=" + root, "-DCDDA=" + (dir / "a.raw"), "-DWORK=" + (dir / "work"),
                           "-DVOLUME=RULETEST", "-DOUT_DIR=" + (dir / "out"), "-DNAME=rule", "-DGENISOIMAGE=genisoimage",
                           "-DCHDMAN=chdman", std::string("-DPSXFIX=") + PSXFIX_PATH, "-P",
                           TEST_SOURCE_DIR "/../cmake/psx_disc_build.cmake"},
                          o);
}

std::string cnf_on_disc(const std::string& image) {
    DiscImage img;
    if (!disc_image_open(&img, image) || !disc_image_read_pvd(&img)) return "(unreadable)";
    std::string text(64, '\0');
    text.resize(disc_image_read_file(&img, "SYSTEM.CNF", text.data(), text.size()));
    return text;
}

TEST(PsxDiscRule, MakesTheImagesOnceAndAgainWhenAFileChanges) {
    ScopedTempDir dir("disc_rule");
    const std::string root = dir / "root";
    fs::create_directories(root);
    spill(root + "/SYSTEM.CNF", "BOOT = cdrom:\\A.EXE;1\r\n");
    spill(root + "/A.EXE", std::string(3000, 'x'));
    spill(dir / "a.raw", std::string(2352 * 3, '\x01'));

    SpawnResult r = run_rule(dir, root);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string cue = dir / "out/rule.cue", bin = dir / "out/rule.bin", chd = dir / "out/rule.chd";
    for (const std::string& image : {cue, chd}) EXPECT_EQ(cnf_on_disc(image), "BOOT = cdrom:\\A.EXE;1\r\n") << image;
    const auto bin_time = fs::last_write_time(bin), chd_time = fs::last_write_time(chd);

    // Nothing changed: nothing is written.
    r = run_rule(dir, root);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fs::last_write_time(bin), bin_time);
    EXPECT_EQ(fs::last_write_time(chd), chd_time);

    // A file of the folder changed (same size): both images hold the new bytes.
    spill(root + "/SYSTEM.CNF", "BOOT = cdrom:\\B.EXE;1\r\n");
    r = run_rule(dir, root);
    ASSERT_EQ(r.status, 0) << r.output;
    for (const std::string& image : {cue, chd}) EXPECT_EQ(cnf_on_disc(image), "BOOT = cdrom:\\B.EXE;1\r\n") << image;

    // A missing folder: a message that names it, a failed step.
    r = run_rule(dir, dir / "nowhere");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("nowhere"), std::string::npos) << r.output;
}

}  // namespace
