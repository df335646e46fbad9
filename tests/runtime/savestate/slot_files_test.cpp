/*
 * These tests run the slot file layer on a temporary folder: savestate_configure fixes the root,
 * entry, BIOS folder and disc token, and the slot calls then work on paths derived from the slot
 * number. That configuration is process-wide, as are the replaceable file steps and the texture
 * residency hooks, so the fixture or the test itself must put them back. The disc token has to be
 * set before savestate_configure, because the names and the notice about old files depend on it.
 * Failures are made by swapping the file steps for functions that set errno, and printed messages
 * are compared word for word.
 */
#include "runtime/savestate/slot_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/temp_dir.h"
#include "platform/fs.h"
#include "runtime/core/cpu_context.h"
#include "runtime/savestate/disc_token.h"
#include "runtime/savestate/hd_residency.h"
#include "runtime/savestate/slot_folders.h"
#include "runtime/savestate/snapshot_identity.h"
#include "runtime/savestate/snapshot_writer.h"
#include "snapshot_testlib.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t ENTRY = 0x1234ABCD;
// Goes in as the last argument of savestate_configure. A legacy file whose header holds this BIOS
// word is sorted into the openbios folder, whichever BIOS folder is configured.
constexpr uint32_t OPENBIOS = 0x0B1E5000;

// A file that is missing or cannot be opened reads as an empty string, so tests that must tell
// missing from empty ask fs::exists as well.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. A failed open is silent, and the read-only folder check below
// depends on that: it looks afterwards whether the file appeared.
void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A file that starts like a snapshot with the given BIOS word.
std::string snapshot_head(uint32_t bios) {
    // The fields are filled by position, so a change to their order in SnapshotHeader must be
    // followed here. No section follows the header, which is enough for sorting by BIOS word.
    SnapshotHeader h{SNAPSHOT_MAGIC, 9, bios, ENTRY, 0, 0, 0, 0, 0};
    return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

// A sorted set makes two listings of the same folder equal whatever order the directory is read
// in. It holds names only, so changed contents need their own comparison.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// The slot must be one that slot_pst_path accepts, because its result is not looked at here. Tests
// of refused slots call slot_pst_path directly.
std::string pst_path(int slot) {
    char path[SLOT_PATH_MAX];
    slot_pst_path(slot, path, sizeof path);
    return path;
}

class SlotFiles : public testing::Test {
protected:
    // A test starts unconfigured and without a disc token, whatever ran before it in the same
    // process. BadSlotsAndEmptyFilesAreRefused needs this for its first, unconfigured write.
    void SetUp() override {
        savestate_slots_reset();
        savestate_set_disc_token(0);
    }
    // Runs even when an ASSERT ends a test early, so a failing write or rename step cannot leak
    // into the next test.
    void TearDown() override {
        savestate_slots_reset();
        savestate_set_disc_token(0);
        fs_replace_write_step = real_write;
        fs_atomic_rename = real_rename;
        fs_replace_create_step = real_create;
    }
    ScopedTempDir dir;
    // The three real steps are taken when the fixture object is built, which googletest does anew
    // for each test before its body runs, hence before a test can swap them.
    int (*const real_create)(const char*) = fs_replace_create_step;
    long (*const real_write)(int, const void*, size_t) = fs_replace_write_step;
    int (*const real_rename)(const char*, const char*) = fs_atomic_rename;
};

TEST_F(SlotFiles, NamesCarryTheEntryTheDiscAndTheBiosFolder) {
    const std::string root = dir.path().string();
    struct Case {
        std::string root;
        const char* bios_folder;
        int disc;
        std::string want;
    };
    // Trailing slashes of the root are dropped, token 0 adds nothing to the name and token 2 adds
    // _disc2 before the slot. An empty BIOS folder puts files straight in the root, while an empty
    // root drops the BIOS folder too and leaves a bare relative name.
    const Case cases[] = {
        {root, "scph1001", 0, root + "/scph1001/state_1234ABCD_slot03.pst"},
        {root + "//", "openbios", 0, root + "/openbios/state_1234ABCD_slot03.pst"},
        {root, "scph1001", 2, root + "/scph1001/state_1234ABCD_disc2_slot03.pst"},
        {root, "", 0, root + "/state_1234ABCD_slot03.pst"},
        {"", "scph1001", 0, "state_1234ABCD_slot03.pst"},
    };
    for (const Case& c : cases) {
        savestate_set_disc_token(c.disc);
        // Configuring may print notices. They are swallowed here because this test looks only at
        // names.
        testing::internal::CaptureStdout();
        savestate_configure(c.root.c_str(), 1, ENTRY, c.bios_folder, OPENBIOS);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(pst_path(3), c.want);
        // With an empty root there is no folder that configuring could have created.
        if (!c.root.empty()) {
            EXPECT_TRUE(fs::is_directory(savestate_state_folder())) << savestate_state_folder();
        }
    }
    EXPECT_EQ(savestate_entry_identity(), ENTRY);
    EXPECT_EQ(savestate_bios_identity(), 1u);
}

TEST_F(SlotFiles, LegacyFilesAreSortedOnceAndHiddenByTheDiscToken) {
    const fs::path root = dir.path();
    // With no readable header there is no BIOS word to go by, so this file goes to the configured
    // folder, scph1001. Slot 02 below, with a BIOS word that is not OPENBIOS, goes there too.
    write_bytes(root / "state_1_slot00.pst", "not a snapshot at all");
    write_bytes(root / "state_AB_slot01.pst", snapshot_head(OPENBIOS));
    write_bytes(root / "state_AB_slot02.pst", snapshot_head(0x22222222));
    // Its target name in openbios is taken by the older copy written below. It must therefore stay
    // in the root and count as skipped, since a move would overwrite a save.
    write_bytes(root / "state_AB_slot03.pst", snapshot_head(OPENBIOS));
    write_bytes(root / "state_AB_disc2_slot00.pst", "x");   // carries a disc token: left alone
    write_bytes(root / "state_AB_slot1.pst", "x");          // not the legacy form
    fs::create_directories(root / "scph1001");
    fs::create_directories(root / "openbios");
    write_bytes(root / "openbios" / "state_AB_slot03.pst", "older copy");
    fs::create_directories(root / "state_AB_slot05.pst");  // a folder is never moved

    testing::internal::CaptureStdout();
    savestate_configure(root.c_str(), 1, ENTRY, "scph1001", OPENBIOS);
    const std::string out = testing::internal::GetCapturedStdout();
    // Moved are slots 00, 01 and 02, skipped is slot 03. The disc2 name, the one-digit slot and
    // the folder do not have the legacy form of a file and appear in neither count.
    EXPECT_EQ(out, "tanvelisk: savestate BIOS isolate \xE2\x80\x94 migrated 3 legacy .pst (skipped 1) under " +
                       root.string() + "\n");
    EXPECT_TRUE(fs::exists(root / "scph1001" / "state_1_slot00.pst"));
    EXPECT_TRUE(fs::exists(root / "openbios" / "state_AB_slot01.pst"));
    EXPECT_TRUE(fs::exists(root / "scph1001" / "state_AB_slot02.pst"));
    EXPECT_TRUE(fs::exists(root / "state_AB_slot03.pst"));
    EXPECT_EQ(read_text(root / "openbios" / "state_AB_slot03.pst"), "older copy");
    EXPECT_TRUE(fs::exists(root / "state_AB_disc2_slot00.pst"));
    EXPECT_TRUE(fs::exists(root / "state_AB_slot1.pst"));
    // The marker repeats the counts, and its presence alone stops another sorting run. The slot 04
    // file added next would otherwise move to openbios.
    EXPECT_EQ(read_text(root / SLOT_MIGRATION_MARKER), "tanvelisk-pst-bios-isolated-v1\nmoved=3\nskipped=1\n");

    // With the marker present a later start moves nothing and says nothing about it.
    write_bytes(root / "state_AB_slot04.pst", snapshot_head(OPENBIOS));
    testing::internal::CaptureStdout();
    savestate_configure(root.c_str(), 1, ENTRY, "scph1001", OPENBIOS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::exists(root / "state_AB_slot04.pst"));

    // With a disc token the old names in the state folder are counted and never opened.
    write_bytes(root / "scph1001" / "state_1234ABCD_slot03.pst", "old");
    savestate_set_disc_token(2);
    testing::internal::CaptureStdout();
    savestate_configure(root.c_str(), 1, ENTRY, "scph1001", OPENBIOS);
    const std::string notice = testing::internal::GetCapturedStdout();
    // The three are state_1_slot00 and state_AB_slot02, moved here by the first start, and the
    // state_1234ABCD_slot03 just written. The count therefore takes in names with another entry
    // than the configured one.
    EXPECT_EQ(notice, "tanvelisk: 3 savestate(s) in " + (root / "scph1001").string() +
                          " predate per-disc naming and are not listed; nothing in them says which disc they were "
                          "taken on, so rename with the disc token to use one.\n");
    // The old slot 03 file is on disk, but with token 2 the slot looks for
    // state_1234ABCD_disc2_slot03.pst, which does not exist.
    EXPECT_EQ(slot_exists(3), 0);
}

TEST_F(SlotFiles, BadSlotsAndEmptyFilesAreRefused) {
    uint8_t byte = 1;
    testing::internal::CaptureStderr();
    // No savestate_configure has run yet, so even a valid slot number is refused and the message
    // shows an empty folder and configured=0.
    EXPECT_EQ(slot_write_blob(0, &byte, 1), 0);   // not configured
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "savestate: write_slot=0 failed (not configured / bad slot) dir='' configured=0\n");
    char reasons[64];
    EXPECT_EQ(slot_check_compat(0, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "not_configured");

    savestate_configure(dir.path().c_str(), 1, ENTRY, "scph1001", 0);
    const std::string folder = savestate_state_folder();
    // One number above the slot range and one below it. Every slot call must refuse both, although
    // the configuration is now valid.
    for (int slot : {12, -1}) {
        uint32_t pixels[THUMB_WIDTH * THUMB_HEIGHT];
        uint8_t* data = nullptr;
        size_t len = 0;
        // Starts at 7 so that the check for 0 below proves a refused slot_mtime clears the result
        // instead of leaving it alone.
        int64_t when = 7;
        char path[SLOT_PATH_MAX];
        EXPECT_EQ(slot_exists(slot), 0);
        EXPECT_EQ(slot_mtime(slot, &when), 0);
        EXPECT_EQ(when, 0);
        EXPECT_EQ(slot_write_thumbnail(slot), 0);
        EXPECT_EQ(slot_read_thumbnail(slot, pixels, THUMB_WIDTH, THUMB_HEIGHT), 0);
        EXPECT_EQ(slot_read_file(slot, &data, &len), 0);
        EXPECT_EQ(slot_pst_path(slot, path, sizeof path), 0);
        EXPECT_EQ(slot_write_hd_residency(slot), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(slot_write_blob(slot, &byte, 1), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: write_slot=" + std::to_string(slot) +
                                                              " failed (not configured / bad slot) dir='" + folder +
                                                              "' configured=1\n");
    }
    // A null buffer and a length of zero are both refused for a slot that is otherwise fine, so a
    // save cannot produce an empty file.
    EXPECT_EQ(slot_write_blob(0, nullptr, 1), 0);
    EXPECT_EQ(slot_write_blob(0, &byte, 0), 0);

    EXPECT_EQ(slot_check_compat(4, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "missing");
    // An empty file counts as no save: slot_exists and slot_mtime answer as if it were absent.
    write_bytes(pst_path(4), "");
    EXPECT_EQ(slot_exists(4), 0);
    int64_t when = 0;
    EXPECT_EQ(slot_mtime(4, &when), 0);
    // One byte makes the slot exist and gives it a time, but it is shorter than a header. The
    // compatibility check therefore says missing_or_truncated, where the absent file above gave
    // missing.
    ASSERT_EQ(slot_write_blob(4, &byte, 1), 1);
    EXPECT_EQ(slot_exists(4), 1);
    EXPECT_EQ(slot_mtime(4, &when), 1);
    // A minute of slack absorbs a slow run and coarse file times.
    EXPECT_LE(std::llabs(when - int64_t(std::time(nullptr))), 60);
    EXPECT_EQ(slot_check_compat(4, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "missing_or_truncated");
}

TEST_F(SlotFiles, SnapshotThumbnailAndResidencyRoundTrip) {
    demo_machine(6);
    // The BIOS identity and entry given here must be the ones passed to snapshot_write_file, or
    // slot_check_compat would list a mismatch instead of returning 1.
    savestate_configure(dir.path().c_str(), SNAPSHOT_BUILD_BIOS_IDENTITY, ENTRY, "scph1001", 0);
    ASSERT_EQ(snapshot_write_file(&g_cpu, SNAPSHOT_BUILD_BIOS_IDENTITY, ENTRY, pst_path(2).c_str()), 1);
    char reasons[128];
    EXPECT_EQ(slot_check_compat(2, reasons, sizeof reasons), 1) << reasons;
    uint8_t* data = nullptr;
    size_t len = 0;
    // On success the caller owns the returned buffer and releases it with free, as done below once
    // slot 5 has been written from it.
    ASSERT_EQ(slot_read_file(2, &data, &len), 1);
    EXPECT_EQ(len, size_t(fs::file_size(pst_path(2))));
    ASSERT_EQ(slot_write_blob(5, data, len), 1);
    std::free(data);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole snapshots.
    EXPECT_TRUE(read_text(pst_path(5)) == read_text(pst_path(2)));

    ASSERT_EQ(slot_write_thumbnail(2), 1);
    std::vector<uint32_t> pixels(THUMB_WIDTH * THUMB_HEIGHT);
    ASSERT_EQ(slot_read_thumbnail(2, pixels.data(), THUMB_WIDTH, THUMB_HEIGHT), 1);
    std::set<uint32_t> colours;
    for (uint32_t p : pixels) {
        // The top byte of a pixel is its opacity, and a thumbnail is opaque throughout.
        EXPECT_EQ(p >> 24, 0xFFu);
        colours.insert(p);
    }
    EXPECT_GT(colours.size(), 1u) << "the demo's picture is not one flat colour";
    // The size asked for must equal the stored one. There is no scaling and no partial read.
    EXPECT_EQ(slot_read_thumbnail(2, pixels.data(), 160, THUMB_HEIGHT), 0);

    // A stored thumbnail of another size is refused, as is a short one.
    fs::path thumb = fs::path(pst_path(2)).replace_extension(".thumb");
    std::string bytes = read_text(thumb);
    const uint32_t wide = 160;
    // The stored width is the 32-bit word at byte 4. Only that word changes, so the pixel data
    // still has its full length and the size check alone must refuse the file.
    std::memcpy(bytes.data() + 4, &wide, 4);
    write_bytes(thumb, bytes);
    EXPECT_EQ(slot_read_thumbnail(2, pixels.data(), THUMB_WIDTH, THUMB_HEIGHT), 0);
    // The right width goes back first, so that the four missing bytes, one pixel, are the only
    // thing wrong with the file.
    std::memcpy(bytes.data() + 4, &THUMB_WIDTH, 4);
    write_bytes(thumb, bytes.substr(0, bytes.size() - 4));
    EXPECT_EQ(slot_read_thumbnail(2, pixels.data(), THUMB_WIDTH, THUMB_HEIGHT), 0);

    // No texture pack: a save removes an old residency file, and a restore says it was not used.
    const fs::path hdres = fs::path(pst_path(2)).replace_extension(".hdres");
    write_bytes(hdres, "stale");
    testing::internal::CaptureStderr();
    slot_restore_hd_residency(2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "savestate: slot 2 HD texture residency not restored (different pack or VRAM); replacements resume on "
              "new uploads\n");
    // Having nothing to store still counts as success. The old file has to go because it describes
    // textures of an earlier save and would be offered to the next restore of this slot.
    EXPECT_EQ(slot_write_hd_residency(2), 1);
    EXPECT_FALSE(fs::exists(hdres));
    testing::internal::CaptureStderr();
    slot_restore_hd_residency(2);   // no file: nothing to say
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The residency side file goes through the table texture replacement attaches: what its save
// gives is the file, what the file holds is what its load gets. Detached, a slot acts as with no
// pack open: a save removes an old file and a restore says the file was not used.
std::string residency_loaded;
int residency_save(uint8_t** out, size_t* len) {
    *out = static_cast<uint8_t*>(std::malloc(5));
    // The malloc buffer is handed over through out and not kept here, so releasing it is up to the
    // caller.
    std::memcpy(*out, "blob!", 5);
    *len = 5;
    return 1;
}
int residency_load(const uint8_t* data, size_t len) {
    // The bytes are copied, so the record stays valid after the caller's buffer is gone.
    residency_loaded.assign(reinterpret_cast<const char*>(data), len);
    return 1;
}

TEST_F(SlotFiles, ResidencyGoesThroughTheAttachedTextureReplacementOnly) {
    struct Case {
        const char* name;
        HdResidencyHooks hooks;
        const char* file_after_save;   // null: no file
        const char* restore_says;
        const char* loaded;
    };
    // Attached, a save replaces "stale" with "blob!" and a restore passes "blob!" to the load hook
    // without a message. Detached, the save deletes the file, and the restore prints the notice
    // and calls no hook, which leaves residency_loaded empty.
    const Case cases[] = {
        {"attached", {residency_save, residency_load}, "blob!", "", "blob!"},
        {"detached", {nullptr, nullptr}, nullptr,
         "savestate: slot 2 HD texture residency not restored (different pack or VRAM); replacements resume on "
         "new uploads\n",
         ""},
    };
    savestate_configure(dir.path().c_str(), SNAPSHOT_BUILD_BIOS_IDENTITY, ENTRY, "scph1001", 0);
    const fs::path hdres = fs::path(pst_path(2)).replace_extension(".hdres");
    fs::create_directories(hdres.parent_path());
    // The fixture does not cover these hooks, so the test keeps the earlier ones and puts them
    // back in each round, before the checks.
    const HdResidencyHooks saved = hd_residency_hooks;
    for (const Case& c : cases) {
        residency_loaded.clear();
        hd_residency_hooks_set(c.hooks);
        write_bytes(hdres, "stale");
        const int wrote = slot_write_hd_residency(2);
        const bool exists = fs::exists(hdres);
        const std::string bytes = exists ? read_text(hdres) : "";
        // The detached save has just removed the file, so one is written again. Without it the
        // restore would have nothing to refuse and would stay silent.
        write_bytes(hdres, c.file_after_save ? c.file_after_save : "stale");
        testing::internal::CaptureStderr();
        slot_restore_hd_residency(2);
        const std::string said = testing::internal::GetCapturedStderr();
        hd_residency_hooks_set(saved);
        EXPECT_EQ(wrote, 1) << c.name;
        EXPECT_EQ(exists, c.file_after_save != nullptr) << c.name;
        if (c.file_after_save) EXPECT_EQ(bytes, c.file_after_save) << c.name;
        EXPECT_EQ(said, c.restore_says) << c.name;
        EXPECT_EQ(residency_loaded, c.loaded) << c.name;
    }
    fs::remove(hdres);
}

// Fails every write once 16 KiB of the current file have been written.
uint64_t written_so_far = 0;
// Keeps the real step for failing_write to call. Going through fs_replace_write_step instead would
// make it call itself while it is installed.
long (*system_write_step)(int, const void*, size_t) = fs_replace_write_step;
long failing_write(int fd, const void* data, size_t size) {
    if (written_so_far >= 16384) {
        errno = ENOSPC;
        return -1;
    }
    // Takes at most 4096 bytes per call, so callers must also cope with short writes. Four calls
    // reach 16384 bytes and the fifth fails with ENOSPC, which is where the 16384 in the expected
    // message comes from.
    const size_t n = size < 4096 ? size : 4096;
    written_so_far += n;
    return system_write_step(fd, data, n);
}
int failing_rename(const char*, const char*) {
    // The error rename gives between two file systems. It strikes after the whole body has been
    // written, the last point at which a save can fail.
    errno = EXDEV;
    return -1;
}

TEST_F(SlotFiles, FailedSavesKeepThePreviousSlotFiles) {
    demo_machine(4);
    savestate_configure(dir.path().c_str(), SNAPSHOT_BUILD_BIOS_IDENTITY, ENTRY, "scph1001", 0);
    ASSERT_EQ(snapshot_write_file(&g_cpu, SNAPSHOT_BUILD_BIOS_IDENTITY, ENTRY, pst_path(3).c_str()), 1);
    ASSERT_EQ(slot_write_thumbnail(3), 1);
    const fs::path folder = savestate_state_folder();
    // Taken after both the snapshot and the thumbnail exist, so any extra name later is a leftover
    // of a failed save.
    const std::set<std::string> files = names_in(folder);
    const std::string pst = read_text(pst_path(3));
    const std::string thumb = read_text(fs::path(pst_path(3)).replace_extension(".thumb"));
    demo_machine(9);   // the next save would hold other bytes
    const std::vector<uint8_t> blob = snapshot_of_machine(false);
    // A body of 16 KiB or less would be finished before failing_write starts to fail, and the
    // first case would test nothing.
    ASSERT_GT(blob.size(), 16384u);

    struct Case {
        const char* name;
        bool fail_write, fail_rename;
        std::string blob_error;
    };
    const std::string path = pst_path(3);
    const Case cases[] = {
        {"write fails mid-body", true, false,
         "savestate: write_slot fwrite('" + path + "') 16384/" + std::to_string(blob.size()) +
             " failed: No space left on device\n"},
        {"final rename fails", false, true,
         "savestate: write_slot flush/close('" + path + "') failed: Invalid cross-device link\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fail_write) fs_replace_write_step = failing_write;
        if (c.fail_rename) fs_atomic_rename = failing_rename;
        // The counter does not know when a new file begins, so it is cleared before each save to
        // give each one the same 16 KiB.
        written_so_far = 0;
        EXPECT_EQ(snapshot_write_file(&g_cpu, SNAPSHOT_BUILD_BIOS_IDENTITY, ENTRY, path.c_str()), 0);
        written_so_far = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(slot_write_blob(3, blob.data(), blob.size()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.blob_error);
        written_so_far = 0;
        EXPECT_EQ(slot_write_thumbnail(3), 0);
        // Both real steps return before the next row, so that each row fails in its own way only.
        fs_replace_write_step = real_write;
        fs_atomic_rename = real_rename;
        EXPECT_TRUE(read_text(path) == pst);
        EXPECT_TRUE(read_text(fs::path(path).replace_extension(".thumb")) == thumb);
        EXPECT_EQ(names_in(folder), files) << "a temporary file was left behind";
    }

    // A read-only folder: for real when the tests do not run as root (root writes anyway), and
    // always as the platform layer reports it.
    const auto refused_saves = [&](const std::string& error) {
        // Here creating the temporary file already fails, which the blob writer reports as an
        // fopen error with the given reason. As above, both old files and the folder listing must
        // be unchanged.
        testing::internal::CaptureStderr();
        EXPECT_EQ(slot_write_blob(3, blob.data(), blob.size()), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: write_slot fopen('" + path + "') failed: " + error + "\n");
        EXPECT_EQ(snapshot_write_file(&g_cpu, SNAPSHOT_BUILD_BIOS_IDENTITY, ENTRY, path.c_str()), 0);
        EXPECT_EQ(slot_write_thumbnail(3), 0);
        EXPECT_TRUE(read_text(path) == pst);
        EXPECT_TRUE(read_text(fs::path(path).replace_extension(".thumb")) == thumb);
        EXPECT_EQ(names_in(folder), files);
    };
    // Read and search permission stay, so the old files can still be compared and listed while new
    // names cannot be created.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // The probe shows whether the permissions bind this user. If it appears, the process can write
    // anyway and the real check is skipped.
    write_bytes(folder / "probe", "x");
    if (!fs::exists(folder / "probe")) refused_saves("Permission denied");
    // When the probe was created it must go before the next round, whose folder listing would
    // otherwise show an extra name. Removing a missing file is no error.
    fs::remove(folder / "probe");
    // Write access has to return, or the temporary folder could not be emptied at the end of the
    // test.
    fs::permissions(folder, fs::perms::owner_all);
    // Fails before any file exists, so the read-only case is covered for every user, root
    // included.
    fs_replace_create_step = [](const char*) {
        errno = EROFS;
        return -1;
    };
    refused_saves("Read-only file system");
    fs_replace_create_step = real_create;
}

}  // namespace

// A named pipe where a slot's files belong is refused like a missing file, at once: reading it
// would wait for a writer that never comes. The child's alarm turns a hang into a failure.
TEST_F(SlotFiles, NamedPipesInPlaceOfSlotFilesAreRefusedWithoutWaiting) {
    savestate_configure(dir.path().c_str(), SNAPSHOT_BUILD_BIOS_IDENTITY, ENTRY, "scph1001", 0);
    // The pipes lie in the state folder, which savestate_configure has to create first.
    ASSERT_TRUE(make_fifo(pst_path(3)));
    ASSERT_TRUE(make_fifo(fs::path(pst_path(3)).replace_extension(".thumb").string()));
    // The reads run in a child process, so a blocked open cannot stall the whole run. The child
    // exits with 0 only if both reads were refused and with 3 otherwise; death by the alarm signal
    // is not an exit with 0 and fails as well. _Exit ends it without running the parent's exit
    // handlers.
    EXPECT_EXIT(
        {
            ::alarm(5);
            uint8_t* data = nullptr;
            size_t len = 0;
            std::vector<uint32_t> pixels(THUMB_WIDTH * THUMB_HEIGHT);
            const int read = slot_read_file(3, &data, &len);
            const int thumb = slot_read_thumbnail(3, pixels.data(), THUMB_WIDTH, THUMB_HEIGHT);
            std::_Exit(read == 0 && thumb == 0 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}
