// Resident disc cache preparation against real disc images (a genisoimage ISO, its cue/bin and
// a chdman CHD): request checks, the uncached, memory-only, written and verified paths, cache
// keys and pruning, digests and strict mode, derived blobs, write failures, the status JSON,
// and the disc file reads underneath.
#include "runtime/cdrom/resident_cache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "mods/mod_disc_files.h"
#include "mods/mod_event_counters.h"
#include "platform/fs.h"
#include "platform/fs_publish.h"
#include "runtime/cdrom/disc_plan_testlib.h"
#include "runtime/cdrom/resident_testlib.h"

namespace fs = std::filesystem;

namespace {



// The position of a name here is also its index in saved_env and had_env. A further name needs
// both arrays and the loops over 3 extended with it.
const char* const kEnvNames[] = {"PSX_RESIDENT_CACHE", "XDG_CACHE_HOME", "HOME"};

// Gives every test a disc of its own, a cache folder inside the temporary directory and a valid
// request for all files on the disc. Tests bend single fields of spec or specs and prepare again.
// The status helpers read results from the JSON, so they also depend on its key order.
class ResidentCache : public ::testing::Test {
protected:
    TempDir tmp;
    ResidentDisc disc;
    std::string cache_dir;
    std::vector<std::string> digests;
    std::vector<ResidentFileSpec> specs;
    // spec only points at its data: files leads into specs, whose names and digests lead into
    // disc.files and digests. Those vectors must stay alive and must not reallocate while spec is
    // in use.
    ResidentSpec spec{};
    std::string saved_env[3];
    // Tells an unset variable from one set to an empty string, so that TearDown can restore either
    // state exactly.
    bool had_env[3] = {};

    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const char* v = std::getenv(kEnvNames[i]);
            had_env[i] = v != nullptr;
            if (v) saved_env[i] = v;
        }
        resident_cache_reset();
        mod_event_counters_reset();
        // An empty plan name means no mod plan, and then the cache folder is not used at all.
        // Tests about written packs therefore call use_plan with a name first.
        use_plan("");
        use_disc("");
        cache_dir = tmp / "cache";
        // Keeps packs inside the temporary directory; without it the cache would fall back to the
        // per-user folder.
        setenv("PSX_RESIDENT_CACHE", cache_dir.c_str(), 1);
        resident_make_disc(tmp.path, "disc", 10, false, &disc);
        use_disc(disc.iso);
        // All digests are stored before the next loop takes c_str() pointers to them, since a
        // growing vector could move the strings. For the same reason specs.data() is taken only
        // after the last push.
        for (const auto& f : disc.files) digests.push_back(resident_sector_digest(f.second));
        for (size_t i = 0; i < disc.files.size(); ++i)
            specs.push_back({disc.files[i].first.c_str(), uint32_t(disc.files[i].second.size()), digests[i].c_str()});
        spec.size = sizeof(ResidentSpec);
        spec.title = "Game";
        spec.format = "fmt_1";
        spec.files = specs.data();
        spec.file_count = uint32_t(specs.size());
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) {
            if (had_env[i]) setenv(kEnvNames[i], saved_env[i].c_str(), 1);
            else unsetenv(kEnvNames[i]);
        }
        resident_cache_reset();
        mod_event_counters_reset();
        use_plan("");
        use_disc("");
    }

    std::string status() {
        char buf[8192];
        EXPECT_TRUE(resident_status_json(buf, sizeof buf));
        return buf;
    }
    // Reads the first entry's state, while path_of and error_of search from the end and read the
    // last entry's. The three describe the same entry only while the list holds one.
    std::string state_of() {
        const std::string s = status();
        const size_t at = s.find("\"state\":\"");
        return at == std::string::npos ? "" : s.substr(at + 9, s.find('"', at + 9) - at - 9);
    }
    std::string path_of() {
        const std::string s = status();
        const size_t at = s.rfind("\"path\":\"");
        return at == std::string::npos ? "" : s.substr(at + 8, s.find('"', at + 8) - at - 8);
    }
    // Ends at the path key that follows instead of at the next quote, because an error text may
    // contain escaped quotes. The text is returned still escaped.
    std::string error_of() {
        const std::string s = status();
        const size_t at = s.rfind("\"error\":\"");
        return at == std::string::npos ? "" : s.substr(at + 9, s.find("\",\"path\"", at) - at - 9);
    }
    // Returns every name in the folder and not just packs, so a leftover temporary file shows up
    // in the counts. The error code makes a missing folder an empty list, and sorting removes the
    // file system's arbitrary order.
    std::vector<std::string> packs_in(const std::string& dir) {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Checks every file of the pack against the disc's bytes and where the disc has them.
    void expect_disc_files(const ResidentPack* pack) {
        ASSERT_NE(pack, nullptr);
        ASSERT_EQ(resident_file_count(pack), disc.files.size());
        for (uint32_t i = 0; i < disc.files.size(); ++i) {
            uint32_t bs = 0, ss = 0;
            const uint8_t* p = resident_file_get(pack, i, &bs, &ss);
            ASSERT_NE(p, nullptr);
            const Bytes& want = disc.files[i].second;
            EXPECT_EQ(bs, want.size());
            // The stride is the size rounded up to whole sectors: 5000 becomes (5000 + 2047) /
            // 2048 = 3 sectors, 6144 bytes.
            EXPECT_EQ(ss, (want.size() + 2047) / 2048 * 2048);
            EXPECT_EQ(Bytes(p, p + bs), want) << disc.files[i].first;
            int32_t lba = 0;
            uint32_t size = 0;
            ASSERT_TRUE(disc_file_locate(disc.files[i].first.c_str(), &lba, &size));
            EXPECT_EQ(resident_file_first_lba(pack, i), uint32_t(lba));
            uint32_t file = 99;
            // Looks up the file's last sector. With a stride of 6144 that is LBA + 2, and the
            // answer must point 4096 bytes into the same file data, not at a copy. An empty file
            // has no last sector, so the disc's files must not be empty.
            const uint8_t* sector = resident_lookup_lba(pack, uint32_t(lba) + ss / 2048 - 1, 2048, &file);
            ASSERT_NE(sector, nullptr);
            EXPECT_EQ(sector, p + ss - 2048);
        }
    }
};

}  // namespace

TEST_F(ResidentCache, InvalidRequestsOnlyCount) {
    ResidentFileSpec no_name[] = {{"", 0, nullptr}};
    ResidentFileSpec short_digest[] = {{"A.BIN", 0, "abc"}};
    // edit is a plain function pointer, so the lambdas below cannot capture anything; the two
    // replacement file lists are passed in as arguments instead.
    struct Case { const char* what; void (*edit)(ResidentSpec&, ResidentFileSpec*, ResidentFileSpec*); };
    const Case cases[] = {
        {"size 71", [](ResidentSpec& s, ResidentFileSpec*, ResidentFileSpec*) { s.size = 71; }},
        {"title with '.'", [](ResidentSpec& s, ResidentFileSpec*, ResidentFileSpec*) { s.title = "a.b"; }},
        {"title with '/'", [](ResidentSpec& s, ResidentFileSpec*, ResidentFileSpec*) { s.title = "a/b"; }},
        {"title with ':'", [](ResidentSpec& s, ResidentFileSpec*, ResidentFileSpec*) { s.title = "c:"; }},
        {"title with '\\'", [](ResidentSpec& s, ResidentFileSpec*, ResidentFileSpec*) { s.title = "a\\b"; }},
        {"title ..", [](ResidentSpec& s, ResidentFileSpec*, ResidentFileSpec*) { s.title = ".."; }},
        {"empty title", [](ResidentSpec& s, ResidentFileSpec*, ResidentFileSpec*) { s.title = ""; }},
        {"null format", [](ResidentSpec& s, ResidentFileSpec*, ResidentFileSpec*) { s.format = nullptr; }},
        {"format with a space", [](ResidentSpec& s, ResidentFileSpec*, ResidentFileSpec*) { s.format = "a b"; }},
        {"format with '/'", [](ResidentSpec& s, ResidentFileSpec*, ResidentFileSpec*) { s.format = "a/b"; }},
        {"no files", [](ResidentSpec& s, ResidentFileSpec*, ResidentFileSpec*) { s.files = nullptr; }},
        {"file count 0", [](ResidentSpec& s, ResidentFileSpec*, ResidentFileSpec*) { s.file_count = 0; }},
        {"strict 2", [](ResidentSpec& s, ResidentFileSpec*, ResidentFileSpec*) { s.strict = 2; }},
        {"empty file name", [](ResidentSpec& s, ResidentFileSpec* n, ResidentFileSpec*) { s.files = n; s.file_count = 1; }},
        {"digest of 3 characters", [](ResidentSpec& s, ResidentFileSpec*, ResidentFileSpec* d) { s.files = d; s.file_count = 1; }},
    };
    ASSERT_NE(resident_cache_prepare(&spec), nullptr);   // one entry to keep unchanged
    const std::string before = status();
    uint64_t count = 0;
    for (const Case& c : cases) {
        // Each case edits a fresh copy, so exactly one field is wrong at a time and a refusal can
        // be tied to it.
        ResidentSpec bad = spec;
        c.edit(bad, no_name, short_digest);
        EXPECT_EQ(resident_cache_prepare(&bad), nullptr) << c.what;
        EXPECT_EQ(mod_event_counter("resident.invalid_spec"), ++count) << c.what;
        // A refused request must not even record a failure: the entry prepared before the loop
        // stays as it was, byte for byte in the JSON.
        EXPECT_EQ(status(), before) << c.what;
    }
    EXPECT_EQ(resident_cache_prepare(nullptr), nullptr);
    EXPECT_EQ(mod_event_counter("resident.invalid_spec"), count + 1);
    EXPECT_EQ(mod_event_counter("resident.prepared"), 1u);
}

TEST_F(ResidentCache, WithoutAModPlanNothingIsReadOrWritten) {
    ResidentPackHandle pack = resident_cache_prepare(&spec);
    expect_disc_files(pack.get());
    EXPECT_EQ(state_of(), "prepared (uncached: no mod plan)");
    EXPECT_EQ(path_of(), "");
    EXPECT_FALSE(fs::exists(cache_dir));
    // DUP.BIN holds A.BIN's bytes: one blob for both.
    EXPECT_EQ(pack->files[0].blob, pack->files[3].blob);
    EXPECT_EQ(pack->blobs.size(), 3u);
    EXPECT_EQ(resident_modified_count(pack.get()), 0u);
    EXPECT_EQ(mod_event_counter("resident.prepared"), 1u);
    EXPECT_EQ(mod_event_counter("resident.cache_write_failed"), 0u);
}

TEST_F(ResidentCache, WithoutACacheFolderThePackStaysInMemory) {
    use_plan("plan");
    unsetenv("PSX_RESIDENT_CACHE");
    // Both fallbacks are set to empty strings, which has to count the same as having no folder.
    setenv("XDG_CACHE_HOME", "", 1);
    setenv("HOME", "", 1);
    // The temporary handle lives until the end of the full statement, so the raw pointer stays
    // valid throughout the check.
    expect_disc_files(resident_cache_prepare(&spec).get());
    EXPECT_EQ(state_of(), "prepared (memory only: no cache directory)");
    // Having nowhere to write counts as a failed cache write, yet the caller still gets a complete
    // pack and the prepared counter rises too.
    EXPECT_EQ(mod_event_counter("resident.cache_write_failed"), 1u);
    EXPECT_EQ(mod_event_counter("resident.prepared"), 1u);

    // The per-user cache folder: $XDG_CACHE_HOME, else $HOME/.cache, each with title/seamless.
    setenv("HOME", (tmp / "home").c_str(), 1);
    ASSERT_NE(resident_cache_prepare(&spec), nullptr);
    EXPECT_EQ(state_of(), "prepared");
    EXPECT_EQ(path_of().rfind(tmp / "home/.cache/Game/seamless/fmt_1-", 0), 0u) << path_of();
    // HOME is still set from the step above, so this also shows that XDG_CACHE_HOME wins over it.
    setenv("XDG_CACHE_HOME", (tmp / "xdg").c_str(), 1);
    ASSERT_NE(resident_cache_prepare(&spec), nullptr);
    EXPECT_EQ(path_of().rfind(tmp / "xdg/Game/seamless/fmt_1-", 0), 0u) << path_of();
}

TEST_F(ResidentCache, SecondRunIsVerifiedOnEveryDiscForm) {
    resident_make_disc(tmp.path, "disc", 10, true, &disc);
    use_plan("plan");
    for (const std::string& image : {disc.iso, disc.cue, disc.chd}) {
        // Dropping the entry and the folder makes each disc form start from nothing; otherwise a
        // pack left by the previous form could be picked up and the first run would not be a
        // write. The event counters are not cleared by this, which is why they add up to 3 at the
        // end.
        resident_cache_reset();
        fs::remove_all(cache_dir);
        use_disc(image);
        ResidentPackHandle first = resident_cache_prepare(&spec);
        expect_disc_files(first.get());
        EXPECT_EQ(state_of(), "prepared") << image;
        const std::string path = path_of();
        // A folder from PSX_RESIDENT_CACHE is followed directly by the title; the seamless level
        // belongs only to the per-user folders.
        EXPECT_EQ(path.rfind(cache_dir + "/Game/fmt_1-", 0), 0u) << path;
        EXPECT_EQ(path.size() - (cache_dir + "/Game/fmt_1-").size(), 32u + 5u) << path;
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(packs_in(cache_dir + "/Game").size(), 1u);   // no temporary left behind

        // An hour back is far more than any clock grain, so a renewed time is clearly newer. The
        // value is read back because the file system may round what was set.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
        const auto old_time = fs::last_write_time(path);
        ResidentPackHandle second = resident_cache_prepare(&spec);
        expect_disc_files(second.get());
        EXPECT_EQ(state_of(), "verified") << image;
        EXPECT_EQ(path_of(), path);
        EXPECT_GT(fs::last_write_time(path), old_time);   // renewed, so pruning keeps it
        EXPECT_EQ(second->data, first->data);
    }
    EXPECT_EQ(mod_event_counter("resident.verified"), 3u);
    EXPECT_EQ(mod_event_counter("resident.prepared"), 3u);
}

TEST_F(ResidentCache, EveryKeyPartNamesANewPackAndOldOnesArePruned) {
    use_plan("plan");
    spec.keep_packs = 1;
    std::vector<std::string> paths;
    // Prepares with the current spec and requires a pack path that no earlier step used. An ASSERT
    // in here leaves only the lambda, not the test.
    auto prepare = [&](const char* what) {
        ASSERT_NE(resident_cache_prepare(&spec), nullptr) << what;
        EXPECT_EQ(state_of(), "prepared") << what;
        for (const std::string& p : paths) EXPECT_NE(path_of(), p) << what;
        paths.push_back(path_of());
        // Distinct write times, oldest first, whatever the file system's clock grain.
        fs::last_write_time(paths.back(), fs::file_time_type::clock::now() - std::chrono::hours(10) +
                                               std::chrono::minutes(paths.size()));
    };
    prepare("first");
    specs[1].expected_size = 1;
    prepare("expected size");
    // With keep_packs at 1 the folder holds the current pack and one older one, so the first pack
    // survives the second preparation and goes at the third.
    EXPECT_TRUE(fs::exists(paths[0]));
    const std::string upper = "0000000000000000000000000000000000000000000000000000000000000000";
    // This digest does not match the file, but strict is off, so the pack is still prepared and
    // only its name changes.
    specs[2].sha256 = upper.c_str();
    prepare("digest");
    EXPECT_FALSE(fs::exists(paths[0]));   // keep 1: only the newest other pack stays
    EXPECT_TRUE(fs::exists(paths[1]));
    use_plan("another plan");
    prepare("plan name");
    spec.max_file_bytes = 1000000;
    prepare("max_file_bytes");
    EXPECT_EQ(packs_in(cache_dir + "/Game").size(), 2u);

    // keep_packs 0 keeps three older packs besides the current one; other formats and other
    // names are never touched.
    spec.keep_packs = 0;
    for (uint32_t m : {1000001u, 1000002u, 1000003u, 1000004u}) {
        spec.max_file_bytes = m;
        prepare("keep 0");
    }
    // Two strangers to the pruning: one ends like a pack but has another format in front, the
    // other has this format's prefix but is no pack.
    write_text(cache_dir + "/Game/other-1.pack", "x");
    write_text(cache_dir + "/Game/fmt_1-notes.txt", "x");
    spec.max_file_bytes = 1000005;
    prepare("keep 0, last");
    const std::vector<std::string> left = packs_in(cache_dir + "/Game");
    // The current pack, three older ones and the two strangers make 6. The count is also what
    // proves that the notes file survived.
    EXPECT_EQ(left.size(), 6u);
    // Ten packs have been made by now, so the survivors are indices 6 to 9, the last one being
    // current.
    for (size_t i = paths.size() - 4; i < paths.size(); ++i) EXPECT_TRUE(fs::exists(paths[i])) << i;
    EXPECT_TRUE(fs::exists(cache_dir + "/Game/other-1.pack"));
}

TEST_F(ResidentCache, DigestsDecidePristineAndStrictModeFails) {
    std::string upper = digests[0];
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    specs[0].sha256 = upper.c_str();    // the right digest in uppercase: never pristine
    specs[1].sha256 = nullptr;          // no digest: not pristine
    specs[2].expected_size = 2;         // right digest, wrong size: not pristine
    ResidentPackHandle pack = resident_cache_prepare(&spec);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(resident_file_pristine(pack.get(), 0), 0u);
    EXPECT_EQ(resident_file_pristine(pack.get(), 1), 0u);
    EXPECT_EQ(resident_file_pristine(pack.get(), 2), 0u);
    // DUP.BIN shares its bytes with A.BIN but carries its own lowercase digest, so it is pristine
    // while A.BIN is not: the verdict follows each file's spec, not the blob.
    EXPECT_EQ(resident_file_pristine(pack.get(), 3), 1u);
    EXPECT_EQ(resident_modified_count(pack.get()), 3u);

    spec.strict = 1;   // no digest is no mismatch; the uppercase one is
    EXPECT_EQ(resident_cache_prepare(&spec), nullptr);
    EXPECT_EQ(state_of(), "failed");
    EXPECT_EQ(error_of(), "A.BIN: differs from the original disc");
    EXPECT_NE(status().find("\"files\":0,"), std::string::npos);
    EXPECT_EQ(mod_event_counter("resident.prepare_failed"), 1u);

    specs[0].sha256 = digests[0].c_str();
    // An expected size of 0 means the size is not checked. Strict mode is still on for the next
    // preparation, which passes although B.BIN has no digest; that file is the one still counted
    // as modified.
    specs[2].expected_size = 0;
    pack = resident_cache_prepare(&spec);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(resident_modified_count(pack.get()), 1u);
    EXPECT_EQ(error_of(), "");
}

TEST_F(ResidentCache, AReaderKeepsItsPackAcrossARepreparation) {
    ResidentPackHandle held = resident_cache_prepare(&spec);
    ASSERT_NE(held, nullptr);
    const Bytes old_a = disc.files[0].second;

    ResidentDisc other;
    resident_make_disc(tmp.path, "other", 500, false, &other);
    use_disc(other.iso);
    // The digests were taken from the first disc's bytes and say nothing about this one.
    for (size_t i = 0; i < specs.size(); ++i) specs[i].sha256 = nullptr;
    ResidentPackHandle fresh = resident_cache_prepare(&spec);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh.get(), held.get());
    const std::string list = status();
    // Every entry in the list opens exactly one brace and no text in it contains another, so
    // counting braces counts entries.
    const uint32_t entries = uint32_t(std::count(list.begin(), list.end(), '{'));
    EXPECT_EQ(entries, 1u);   // the same (title, format): one entry

    uint32_t bs = 0;
    const uint8_t* p = resident_file_get(held.get(), 0, &bs, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + bs), old_a);
    p = resident_file_get(fresh.get(), 0, &bs, nullptr);
    EXPECT_EQ(Bytes(p, p + bs), other.files[0].second);

    // A failed preparation drops the entry's pack; the holder's stays.
    use_disc("");
    EXPECT_EQ(resident_cache_prepare(&spec), nullptr);
    EXPECT_EQ(error_of(), "A.BIN: no disc mounted");
    p = resident_file_get(fresh.get(), 0, &bs, nullptr);
    EXPECT_EQ(Bytes(p, p + bs), other.files[0].second);
}

TEST_F(ResidentCache, DamagedOrMovedCachedPacksAreRebuilt) {
    use_plan("plan");
    ASSERT_NE(resident_cache_prepare(&spec), nullptr);
    const std::string path = path_of();
    Bytes file = read_file(path);
    // Flipping one bit guarantees a changed byte whatever its value was. The file keeps its
    // length, so only a check of the contents can notice.
    file[file.size() - 1] ^= 0x40;
    write_file(path, file);
    expect_disc_files(resident_cache_prepare(&spec).get());
    EXPECT_EQ(state_of(), "prepared");
    EXPECT_EQ(mod_event_counter("resident.cache_rejected"), 1u);
    ASSERT_NE(resident_cache_prepare(&spec), nullptr);
    EXPECT_EQ(state_of(), "verified");

    // The same names on a different disc layout: the files moved, so the pack is rebuilt.
    ResidentDisc shifted;
    std::vector<std::pair<std::string, Bytes>> files = disc.files;
    // The extra 20000 bytes take 10 sectors and push the other files to new positions, while their
    // names and contents stay the same.
    files.insert(files.begin(), {"AAA.BIN", pattern_bytes(20000, 3)});
    const Bytes iso = make_iso(files, "RESIDENT");
    write_file(tmp / "shifted.iso", iso);
    use_disc(tmp / "shifted.iso");
    int32_t lba_now = 0, lba_was = 0;
    uint32_t size = 0;
    ASSERT_TRUE(disc_file_locate("A.BIN", &lba_now, &size));
    // Despite its name this is the position recorded in the pack prepared on this very line, so it
    // has to match where the file is now.
    lba_was = int32_t(resident_file_first_lba(resident_cache_prepare(&spec).get(), 0));
    EXPECT_EQ(lba_was, lba_now);
    // The count shows that the old pack was found under the same path and then refused: the disc
    // layout is not part of the key and has to be compared after loading.
    EXPECT_EQ(mod_event_counter("resident.cache_rejected"), 2u);
    EXPECT_EQ(state_of(), "prepared");

    // A folder where the pack would be: rejected, and the write fails.
    fs::remove(path_of());
    // A folder that is not empty can neither be read as a pack nor be replaced by a rename, so one
    // obstacle triggers both failures. Removing the file did not alter the status, so path_of
    // still names the same place.
    fs::create_directories(path_of() + "/x");
    ASSERT_NE(resident_cache_prepare(&spec), nullptr);
    EXPECT_EQ(state_of().rfind("prepared (memory only: cannot publish " + path_of() + ")", 0), 0u) << state_of();
    EXPECT_EQ(mod_event_counter("resident.cache_rejected"), 3u);
}

namespace {
int fail_write(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}
long fail_write_step(int fd, const void* d, size_t n) { return fail_write(fd, d, n); }
int fail_rename(const char*, const char*) {
    errno = EXDEV;
    return -1;
}
}  // namespace

TEST_F(ResidentCache, WriteAndPublishFailuresKeepThePackInMemory) {
    use_plan("plan");
    // The write step is a global function pointer. It is put back right after the one call that
    // needs it and before any check, so a failing check cannot leave later tests with a broken
    // writer.
    auto* saved_write = fs_replace_write_step;
    fs_replace_write_step = fail_write_step;
    ResidentPackHandle pack = resident_cache_prepare(&spec);
    fs_replace_write_step = saved_write;
    expect_disc_files(pack.get());
    // The status names the intended path even when nothing was stored there. The temporary file is
    // that path plus the process id and .tmp, and it must be gone again after either failure.
    const std::string temp = path_of() + "." + std::to_string(fs_process_id()) + ".tmp";
    EXPECT_EQ(state_of(), "prepared (memory only: cannot write " + temp + ")");
    EXPECT_TRUE(packs_in(cache_dir + "/Game").empty());

    auto* saved_rename = fs_atomic_rename;
    fs_atomic_rename = fail_rename;
    pack = resident_cache_prepare(&spec);
    fs_atomic_rename = saved_rename;
    expect_disc_files(pack.get());
    EXPECT_EQ(state_of(), "prepared (memory only: cannot publish " + path_of() + ")");
    EXPECT_TRUE(packs_in(cache_dir + "/Game").empty());
    EXPECT_EQ(mod_event_counter("resident.cache_write_failed"), 2u);
    EXPECT_EQ(mod_event_counter("resident.prepared"), 2u);
}

namespace {
struct DeriveLog {
    int mode = 0;   // 0 attach, 1 fail with a reason, 2 fail silently, 3 attach to another file
    std::vector<uint32_t> seen;
};
// Nonzero means success. On zero, the text put in b->error becomes the reported error, and without
// one a default text naming the file is used.
int derive(ResidentPackBuilder* b, uint32_t file, const uint8_t* data, uint32_t size, int pristine, void* user) {
    DeriveLog* log = static_cast<DeriveLog*>(user);
    log->seen.push_back(file);
    const uint8_t tag[16] = {uint8_t(file), uint8_t(pristine)};
    switch (log->mode) {
    case 1: b->error = "custom reason"; return 0;
    case 2: return 0;
    // Only file 1 attaches to a foreign file, here file 2. File 0 passes with nothing attached, so
    // the error has to name B.BIN.
    case 3: return file == 1 ? resident_pack_add_blob(b, 2, 1, nullptr, "x", 1) : 1;
    default:
        // The first sector, and the whole file again (no new bytes).
        return resident_pack_add_blob(b, file, 5, tag, data, 16) && resident_pack_add_blob(b, file, 6, nullptr, data, size);
    }
}
}  // namespace

TEST_F(ResidentCache, DerivedBlobsAreKeptAndCheckedPerFile) {
    use_plan("plan");
    DeriveLog log;
    spec.derive = derive;
    spec.derive_user = &log;
    ResidentPackHandle pack = resident_cache_prepare(&spec);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(log.seen, (std::vector<uint32_t>{0, 1, 2, 3}));
    ASSERT_EQ(resident_derived_count(pack.get()), 8u);
    // A.BIN and DUP.BIN begin with the same bytes, so four 16-byte pieces give three blobs. The
    // whole-file pieces equal blobs already stored and add none.
    EXPECT_EQ(pack->blobs.size(), 3u + 3u);   // three files' bytes, three distinct first-16-byte blobs
    for (uint32_t i = 0; i < 8; ++i) {
        uint32_t file = 9, kind = 0, size = 0;
        uint8_t tag[16] = {};
        const uint8_t* d = resident_derived_get(pack.get(), i, &file, &kind, tag, &size);
        ASSERT_NE(d, nullptr);
        // Records keep the order in which they were attached, two per file: index 5 is file 2,
        // kind 6.
        EXPECT_EQ(file, i / 2);
        EXPECT_EQ(kind, i % 2 ? 6u : 5u);
        const uint8_t* bytes = resident_file_get(pack.get(), file, nullptr, nullptr);
        // For C.BIN, a single byte long, the 16 bytes of kind 5 reach into the padding that fills
        // its sector, and the padding is compared as well.
        EXPECT_EQ(0, std::memcmp(d, bytes, size));
        if (kind == 5) {
            EXPECT_EQ(tag[0], file);
        }
    }
    // The verified pack brings the derived records back without calling derive.
    log.seen.clear();
    ResidentPackHandle again = resident_cache_prepare(&spec);
    EXPECT_EQ(state_of(), "verified");
    EXPECT_TRUE(log.seen.empty());
    EXPECT_EQ(resident_derived_count(again.get()), 8u);

    // With a plan, the stored pack would be verified and derive never called. Without one, each
    // preparation below has to run it.
    use_plan("");
    const struct { int mode; const char* error; } fails[] = {
        {1, "custom reason"}, {2, "A.BIN: derive failed"}, {3, "B.BIN: derived blob names another file"}};
    for (const auto& f : fails) {
        log.mode = f.mode;
        EXPECT_EQ(resident_cache_prepare(&spec), nullptr) << f.mode;
        EXPECT_EQ(state_of(), "failed");
        EXPECT_EQ(error_of(), f.error);
    }
}

TEST_F(ResidentCache, StatusJsonEscapesAndFitsOrRefuses) {
    char buf[4096];
    ASSERT_TRUE(resident_status_json(buf, sizeof buf));
    EXPECT_STREQ(buf, "[]");
    // Two characters and the terminator need 3 bytes, so 3 is the smallest buffer that works and 2
    // is refused.
    ASSERT_TRUE(resident_status_json(buf, 3));
    EXPECT_FALSE(resident_status_json(buf, 2));
    EXPECT_FALSE(resident_status_json(nullptr, 100));

    ResidentSpec odd = spec;
    // A quote and a control byte must be escaped, while the two UTF-8 bytes pass through
    // unchanged. The different title also makes this a second entry beside the failed one.
    odd.title = "q\"b\x01\xc3\xa9";
    ASSERT_NE(resident_cache_prepare(&odd), nullptr);
    ResidentFileSpec missing[] = {{"N\"O\\NE", 0, nullptr}};
    spec.files = missing;
    spec.file_count = 1;
    EXPECT_EQ(resident_cache_prepare(&spec), nullptr);
    const std::string text = status();
    EXPECT_NE(text.find("\"title\":\"q\\\"b\\u0001\xc3\xa9\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"error\":\"N\\\"O\\\\NE: not found on the disc\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"files\":4,\"modified\":0,\"derived\":0,\"blobs\":3,\"bytes\":"), std::string::npos) << text;
    EXPECT_TRUE(json_tool_accepts(text)) << text;

    // The filler shows that a refused call leaves the buffer untouched instead of writing a
    // shortened list.
    std::fill(std::begin(buf), std::end(buf), 'Z');
    EXPECT_FALSE(resident_status_json(buf, text.size()));   // no room for the terminator
    EXPECT_EQ(buf[0], 'Z');
    EXPECT_TRUE(resident_status_json(buf, text.size() + 1));
}

TEST_F(ResidentCache, DiscFileReadsAndLocates) {
    std::vector<uint8_t> out = {1, 2, 3};
    int32_t lba = -1;
    uint32_t size = 7;
    std::string error;
    ASSERT_TRUE(disc_read_file("data\\c.bin", 0, out, &lba, &size, &error)) << error;
    EXPECT_EQ(size, 1u);
    // One byte of file still yields a whole sector, with the rest zero; size gives the real
    // length.
    ASSERT_EQ(out.size(), 2048u);
    EXPECT_EQ(out[0], disc.files[2].second[0]);
    EXPECT_EQ(out[1], 0);
    int32_t lba2 = 0;
    uint32_t size2 = 0;
    EXPECT_TRUE(disc_file_locate("DATA/C.BIN", &lba2, &size2));
    EXPECT_EQ(lba2, lba);

    int32_t a_lba = 0;
    uint32_t a_size = 0;
    ASSERT_TRUE(disc_file_locate("A.BIN", &a_lba, &a_size));
    struct Case { const char* name; uint32_t max; std::string disc_path; std::string error; };
    const Case cases[] = {
        {"NONE.BIN", 0, disc.iso, "NONE.BIN: not found on the disc"},
        {"DATA", 0, disc.iso, "DATA: not found on the disc"},
        {"A.BIN", 4999, disc.iso, "A.BIN: unsupported size 5000"},
        {"A.BIN", 0, "", "A.BIN: no disc mounted"},
        {"A.BIN", 0, tmp / "nothing.iso", "A.BIN: cannot open disc"},
    };
    for (const Case& c : cases) {
        use_disc(c.disc_path);
        // Non-zero starting values prove that a failed read clears the outputs instead of leaving
        // them alone.
        out = {1};
        lba = 5;
        size = 5;
        EXPECT_FALSE(disc_read_file(c.name, c.max, out, &lba, &size, &error)) << c.name;
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(out.empty());
        // A refused size still tells where the file lies and how long it is.
        const bool found = c.error.find("unsupported size") != std::string::npos;
        EXPECT_EQ(lba, found ? a_lba : 0) << c.name;
        EXPECT_EQ(size, found ? a_size : 0u) << c.name;
        lba = 5;
        // disc_file_locate takes no size limit, so the case refused for its size would be found
        // here. A name that is not on the disc replaces it to keep every call failing.
        EXPECT_FALSE(disc_file_locate(c.max ? "NONE" : c.name, &lba, &size)) << c.name;
        EXPECT_EQ(lba, 0);
    }

    // A file whose sectors run past the end of the image.
    Bytes iso = read_file(disc.iso);
    // The last case left a nonexistent image selected, so the good disc has to come back before
    // B.BIN can be located.
    use_disc(disc.iso);
    ASSERT_TRUE(disc_file_locate("B.BIN", &lba, &size));
    // Keeps everything up to and including the file's first sector. The read then fails at the
    // second one, which is why the error names lba + 1.
    iso.resize(size_t(lba) * 2048 + 2048);
    write_file(tmp / "cut.iso", iso);
    use_disc(tmp / "cut.iso");
    EXPECT_FALSE(disc_read_file("B.BIN", 0, out, nullptr, nullptr, &error));
    EXPECT_EQ(error, "B.BIN: unreadable sector " + std::to_string(lba + 1));
    EXPECT_FALSE(disc_file_locate(nullptr, &lba, &size));
    EXPECT_FALSE(disc_file_locate("B.BIN", nullptr, &size));
}
