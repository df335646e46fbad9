// Texture pack opening, the scan of "replacements", the replacement index and the accessors.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "common/temp_dir.h"
#include "render/textures/pack_fixture.h"

namespace fs = std::filesystem;

namespace {

// Builds small replacement folders on disk, opens them as a pack and checks the resulting paths,
// entries, counters and warning text. The tests write files below repl first and open afterwards,
// because what they check is what the open found. The two paths are mere names until a test writes
// to them, so a test can also open a root that does not exist. tmp comes first since pack_root and
// repl are built from it, and held comes last so that it is destroyed before the directory.
// TearDown puts the limits back even after a failed assertion, as they belong to no single pack
// and would leak into later tests.
struct TexturePackTest : ::testing::Test {
    ScopedTempDir tmp{"texpack"};
    fs::path pack_root = tmp.path() / "pack";
    fs::path repl = pack_root / "replacements";
    PackHolder held;
    void TearDown() override { texpack_reset_limits(); }

    // Leaves the pack in held, so a test that stops at a failed assertion still has an owner for
    // it. Call it for one pack per test, since a second call replaces the stored pointer; tests
    // that open several packs use their own holder or free them by hand.
    TexturePack* open(const fs::path& root, std::string* err = nullptr) {
        held.pack = open_pack(root, err);
        return held.pack;
    }
};

}  // namespace

TEST_F(TexturePackTest, RootRefusals) {
    write_text_file(tmp.path() / "file", "x");
    struct Case {
        const char* root;
        bool null_out;
        const char* message;
    };
    const std::string file = (tmp.path() / "file").string();
    const Case cases[] = {
        {nullptr, false, "texture pack root is unset"},
        {"", false, "texture pack root is unset"},
        {"/somewhere", true, "texture pack root is unset"},
        {file.c_str(), false, "texture pack root is not a directory"},
    };
    for (const Case& c : cases) {
        // Starts as a non-null value, so the check for null below proves that a failed open writes
        // the output and does not merely leave it alone.
        TexturePack* pack = reinterpret_cast<TexturePack*>(uintptr_t(1));
        char err[64] = "";
        EXPECT_FALSE(texpack_open(c.root, c.null_out ? nullptr : &pack, err, sizeof err));
        EXPECT_STREQ(err, c.message);
        if (!c.null_out) {
            EXPECT_EQ(pack, nullptr);
        }
    }
    // The message is cut to the buffer; a missing buffer is left alone.
    TexturePack* pack = nullptr;
    // Room for seven characters and the terminator: "texture pack root is unset" becomes
    // "texture".
    char small[8];
    EXPECT_FALSE(texpack_open("", &pack, small, sizeof small));
    EXPECT_STREQ(small, "texture");
    EXPECT_FALSE(texpack_open("", &pack, nullptr, 0));
}

TEST_F(TexturePackTest, MissingRootOpensEmpty) {
    // The "." in the middle must vanish from the stored root, although nothing on disk exists to
    // resolve it against.
    TexturePack* pack = open(tmp.path() / "absent" / "." / "pack");
    ASSERT_NE(pack, nullptr);
    TexturePackStats st;
    texpack_stats(pack, &st);
    EXPECT_EQ(st.replacement_count, 0u);
    EXPECT_EQ(st.ignored, 0u);
    EXPECT_STREQ(st.diagnostic, "");
    EXPECT_EQ(pack->root, (tmp.path() / "absent" / "pack").string());
    EXPECT_EQ(pack->dumps_dir, tmp.path() / "absent" / "pack" / "dumps");
    // Counting starts at 1, which keeps a fresh pack distinct from the 0 reported for a null pack.
    EXPECT_EQ(texpack_capture_generation(pack), 1u);
}

TEST_F(TexturePackTest, ReplacementsFolderInAnyCaseIsUsedDirectly) {
    for (const char* name : {"replacements", "REPLACEMENTS", "RePlacements"}) {
        // Each spelling gets a parent of its own, so no round can find the config or the images of
        // another.
        fs::path root = tmp.path() / name / "p";
        fs::path folder = root / name;
        // The image is empty and still becomes an entry, so the open goes by the file name and
        // does not need decodable contents.
        write_text_file(folder / c16_name(1), "");
        // The config lies beside the folder, not in it. The linear filter check below therefore
        // passes only if the open moved up to the parent before reading it.
        write_text_file(root / "config.yaml", "ReplacementScaleLinearFilter: on\n");
        // Opened by the folder itself, also with a trailing separator.
        for (const std::string& path : {folder.string(), folder.string() + "/"}) {
            PackHolder h;
            h.pack = open_pack(path);
            ASSERT_NE(h.pack, nullptr) << path;
            EXPECT_EQ(h.pack->root, root.string()) << path;
            EXPECT_EQ(h.pack->replacements_dir, folder) << path;
            EXPECT_EQ(h.pack->dumps_dir, root / "dumps") << path;
            EXPECT_EQ(h.pack->entries.size(), 1u) << path;
            EXPECT_TRUE(texpack_linear_filter(h.pack)) << path;
        }
    }
}

TEST_F(TexturePackTest, ScanFiltersNamesAndWarns) {
    write_text_file(repl / c16_name(1), "");
    write_text_file(repl / "texpage-word.png", "");           // listed, then not a key
    write_text_file(repl / "notes.txt", "");                  // no prefix: silent
    write_text_file(repl / "Texupload-x.png", "");            // prefix is case-sensitive: silent
    write_text_file(repl / ("texupload-" + std::string("x.bmp")), "");  // bad extension
    write_text_file(repl / "vram-write-C16-0000000000000001-8x8-0-0-8x8.png", "");
    fs::create_directories(repl / "texupload-folder.png");     // not a regular file: silent
    fs::create_directories(repl / "sub");
    // The link is named for key 2 but points at the file of key 1. Two entries result only if the
    // key is taken from the name of the link.
    fs::create_symlink(repl / c16_name(1), repl / "sub" / c16_name(2));  // a link to a file counts
    TexturePack* pack = open(pack_root);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->entries.size(), 2u);
    // The three are the .bmp, "texpage-word.png" and the vram-write name. The silent cases must
    // stay out of this count as well as out of the warnings.
    EXPECT_EQ(pack->ignored_count, 3u);
    // The scan's warnings come first, then those of the names, in sorted order.
    EXPECT_EQ(pack->warnings,
              "unsupported replacement image format; invalid or unsupported replacement filename; "
              "invalid or unsupported replacement filename");
}

TEST_F(TexturePackTest, NestingBeyondSixteenLevelsIsCutAndWarned) {
    fs::path deep = repl;
    for (int level = 1; level <= 16; level++) deep /= "d" + std::to_string(level);
    write_text_file(deep / c16_name(1), "");            // depth 16: used
    write_text_file(deep / "d17" / c16_name(2), "");    // depth 17: never visited
    write_text_file(deep.parent_path() / c16_name(3), "");  // depth 15
    TexturePack* pack = open(pack_root);
    ASSERT_NE(pack, nullptr);
    // These are keys 1 and 3, at depths 16 and 15. The two lookups that follow pin down which side
    // of the cut keys 1 and 2 fell on.
    EXPECT_EQ(pack->entries.size(), 2u);
    EXPECT_EQ(pack->name_index.count(dump_key_name(c16_key(1))), 1u);
    EXPECT_EQ(pack->name_index.count(dump_key_name(c16_key(2))), 0u);
    EXPECT_EQ(pack->ignored_count, 2u);  // the file and d17
    // Equal texts are not merged: one copy appears for each ignored item, which keeps the list in
    // step with the count of 2.
    EXPECT_EQ(pack->warnings, "replacement nesting exceeds 16 levels; replacement nesting exceeds 16 levels");
}

TEST_F(TexturePackTest, FirstFileInPathOrderWinsAndLaterOnesFlagIt) {
    // Component order: "a" before "a-b", although '-' sorts before '/' in the whole path.
    write_text_file(repl / "a-b" / c16_name(1), "");
    // Both files give key 1 in one folder, so the extension decides and ".jpg" sorts before
    // ".png". The losing "a-b" file was written first, which rules out creation order as the
    // reason for the result.
    write_text_file(repl / "a" / c16_name(1, ".jpg"), "");
    write_text_file(repl / "a" / c16_name(1, ".png"), "");
    // UTF-16 order: U+1F600 (surrogates D83D DE00) before U+FF5E, the reverse of UTF-8 byte order.
    write_text_file(repl / "\xEF\xBD\x9E" / c16_name(2), "");
    // By bytes EF would come before F0 and the other folder would win; by UTF-16 units D83D comes
    // before FF5E, so this one does.
    write_text_file(repl / "\xF0\x9F\x98\x80" / c16_name(2), "");
    TexturePack* pack = open(pack_root);
    ASSERT_NE(pack, nullptr);
    ASSERT_EQ(pack->entries.size(), 2u);
    EXPECT_EQ(pack->entries[0].path, (repl / "a" / c16_name(1, ".jpg")).string());
    EXPECT_TRUE(pack->entries[0].ambiguous);
    EXPECT_EQ(pack->entries[1].path, (repl / "\xF0\x9F\x98\x80" / c16_name(2)).string());
    EXPECT_TRUE(pack->entries[1].ambiguous);
    EXPECT_EQ(pack->ambiguous_count, 2u);  // three files for key 1 still count once
    TexturePackStats st;
    texpack_stats(pack, &st);
    EXPECT_EQ(st.ambiguous, 2u);
    EXPECT_EQ(st.replacement_count, 2u);
    // Five files gave two entries, yet none counts as ignored. A duplicate is reported through the
    // ambiguous flag and count alone.
    EXPECT_EQ(st.ignored, 0u);
}

TEST_F(TexturePackTest, IndexListsEntriesByHashAndPageRectangle) {
    DumpKey p8a = c16_key(0x77);
    p8a.mode = 1, p8a.palette_hash = 1, p8a.palette_max = 255;
    // Differs from p8a in the palette hash alone, so both have one texture hash but different
    // names and stay two entries.
    DumpKey p8b = p8a;
    p8b.palette_hash = 2;
    DumpKey page_p4;
    page_p4.texture_hash = 0x99, page_p4.is_page = 1, page_p4.mode = 0;
    page_p4.width = 64, page_p4.height = 256, page_p4.x = 16, page_p4.y = 8;
    page_p4.region_width = 32, page_p4.region_height = 24, page_p4.palette_max = 15;
    // Keeps the hash and the region of page_p4 and changes the mode, which is what has to separate
    // the two in the index.
    DumpKey page_c16 = page_p4;
    page_c16.mode = 2, page_c16.width = 256, page_c16.palette_max = 0;
    for (const DumpKey& k : {p8a, p8b, page_p4, page_c16}) write_text_file(repl / (dump_key_name(k) + ".png"), "");
    TexturePack* pack = open(pack_root);
    ASSERT_NE(pack, nullptr);
    ASSERT_EQ(pack->entries.size(), 4u);
    // Two upload keys with one hash share a list, in scan (name) order.
    const std::vector<uint32_t>& list = pack->upload_index[1].at(0x77);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(pack->entries[list[0]].key, p8a);
    EXPECT_EQ(pack->entries[list[1]].key, p8b);
    // Page keys of one rectangle in two modes go to two maps.
    const uint64_t rect = uint64_t(16) << 48 | uint64_t(8) << 32 | uint64_t(32) << 16 | 24;
    for (int mode : {0, 2}) {
        ASSERT_EQ(pack->page_index[mode].count(rect), 1u) << mode;
        const PageSlot& slot = pack->page_index[mode].at(rect);
        EXPECT_EQ(slot.x, 16u);
        EXPECT_EQ(slot.y, 8u);
        EXPECT_EQ(slot.width, 32u);
        EXPECT_EQ(slot.height, 24u);
        ASSERT_EQ(slot.by_hash.at(0x99).size(), 1u);
        EXPECT_EQ(pack->entries[slot.by_hash.at(0x99)[0]].key.mode, mode);
    }
    // The upload keys have mode 1 and the page keys modes 0 and 2, so an entry in either of these
    // maps would mean a wrong kind or a wrong mode.
    EXPECT_TRUE(pack->page_index[1].empty());
    EXPECT_TRUE(pack->upload_index[0].empty());
    // The name index holds positions in entries, so reordering or removing entries without
    // rebuilding it would break this round trip.
    for (size_t p = 0; p < pack->entries.size(); p++)
        EXPECT_EQ(pack->name_index.at(dump_key_name(pack->entries[p].key)), p);
}

TEST_F(TexturePackTest, EachLoweredLimitFailsTheOpenWithItsOwnText) {
    for (uint64_t h = 1; h <= 4; h++) write_text_file(repl / "s" / c16_name(h), "");
    // With this file the folder holds five files but four distinct keys, so the file limit and the
    // entry limit trip at different numbers.
    write_text_file(repl / "s" / c16_name(1, ".webp"), "");  // a duplicate: a file, not an entry
    struct Case {
        TexturePackLimits limits;
        const char* message;  // null: the open succeeds
    };
    // Each limit is tried at the exact count, which must pass, and one below it, which must fail:
    // 4 and 3 entries, 5 and 4 files, 6 and 5 scanned items. The fields not set keep their
    // defaults, so one limit at a time can be the cause.
    TexturePackLimits at_entries;
    at_entries.entries = 4;
    TexturePackLimits over_entries;
    over_entries.entries = 3;
    TexturePackLimits over_files;
    over_files.files = 4;
    TexturePackLimits at_files;
    at_files.files = 5;
    TexturePackLimits over_scan;
    over_scan.scan_entries = 5;  // six entries: the folder and five files
    TexturePackLimits at_scan;
    at_scan.scan_entries = 6;
    // The texts quote 262144 although the limits in force are 3 and 4, so the number is part of a
    // fixed message and does not follow the lowered value.
    const Case cases[] = {
        {at_entries, nullptr},
        {over_entries, "texture replacement entry limit (262144) exceeded"},
        {at_files, nullptr},
        {over_files, "texture replacement file limit (262144) exceeded"},
        {at_scan, nullptr},
        {over_scan, "texture replacement directory scan limit exceeded"},
    };
    for (const Case& c : cases) {
        texpack_set_limits_for_test(c.limits);
        std::string err;
        // Opened without the fixture's helper because each round frees its own pack; held would be
        // left with a dangling pointer.
        TexturePack* pack = open_pack(pack_root, &err);
        if (c.message) {
            EXPECT_EQ(pack, nullptr);
            EXPECT_EQ(err, c.message);
        } else {
            ASSERT_NE(pack, nullptr) << err;
            EXPECT_EQ(pack->entries.size(), 4u);
        }
        texpack_free(pack);
    }
}

TEST_F(TexturePackTest, UninspectableReplacementsFolderFailsTheOpen) {
    fs::create_directories(pack_root);
    // A relative target is resolved from the folder of the link, so this link leads back to itself
    // and a status query on it fails with ELOOP instead of reporting a missing folder.
    fs::create_symlink("replacements", repl);  // a link to itself
    std::string err;
    EXPECT_EQ(open_pack(pack_root, &err), nullptr);
    EXPECT_EQ(err, "cannot inspect replacement directory: Too many levels of symbolic links");
    // A plain file of that name is no replacements folder: nothing is scanned.
    fs::remove(repl);
    write_text_file(repl, "");
    TexturePack* pack = open(pack_root, &err);
    ASSERT_NE(pack, nullptr) << err;
    EXPECT_TRUE(pack->entries.empty());
}

TEST_F(TexturePackTest, StatsRebuildTheDiagnosticEachCall) {
    TexturePack* pack = open(pack_root);
    ASSERT_NE(pack, nullptr);
    pack->dump_error = "disk full";
    pack->worker_error = "decoder stuck";
    TexturePackStats a, b;
    texpack_stats(pack, &a);
    // The warning list is empty here, yet each error is appended with its separator, hence the
    // leading "; ".
    EXPECT_STREQ(a.diagnostic, "; disk full; decoder stuck");
    // A call that appended to the earlier text would show both errors twice here.
    texpack_stats(pack, &b);
    EXPECT_STREQ(b.diagnostic, "; disk full; decoder stuck");
    EXPECT_STREQ(b.root, pack_root.string().c_str());
    // Pending dump counts take only this pack's dirty sources with palette records.
    auto mine = std::make_shared<Source>();
    mine->owner = pack, mine->dirty = true, mine->palette_records.resize(3);
    // Both copies keep the three palette records and fail one condition each: this one is not
    // dirty, the next has another owner. Without the filters the totals would be 3 sources and 9
    // records.
    auto clean = std::make_shared<Source>(*mine);
    clean->dirty = false;
    auto other = std::make_shared<Source>(*mine);
    other->owner = nullptr;
    pack->pending_sources = {mine, clean, other};
    texpack_stats(pack, &a);
    EXPECT_EQ(a.pending_dump_sources, 1u);
    EXPECT_EQ(a.pending_palette_records, 3u);

    TexturePackStats z;
    // Fills the struct with a non-zero pattern, so the zeros checked below must have been written
    // by the call with a null pack.
    std::memset(&z, 0xAB, sizeof z);
    texpack_stats(nullptr, &z);
    EXPECT_EQ(z.root, nullptr);
    EXPECT_EQ(z.replacement_count, 0u);
    texpack_stats(pack, nullptr);
    TexturePackOptions opts;
    texpack_get_options(nullptr, &opts);
    // A null pack yields zeroed options, not the defaults: an opened pack without a config has
    // force-alpha on and a width threshold of 16.
    EXPECT_FALSE(opts.DumpVRAMWriteForceAlphaChannel);
    EXPECT_EQ(opts.DumpTextureWidthThreshold, 0);
    texpack_get_options(pack, &opts);
    EXPECT_TRUE(opts.DumpVRAMWriteForceAlphaChannel);
    EXPECT_EQ(opts.DumpTextureWidthThreshold, 16);
    EXPECT_FALSE(texpack_linear_filter(nullptr));
    EXPECT_EQ(texpack_capture_generation(nullptr), 0u);
}

TEST_F(TexturePackTest, WarningListStopsGrowingButCountingGoesOn) {
    TexturePack* pack = open(pack_root);
    ASSERT_NE(pack, nullptr);
    for (int i = 0; i < 4000; i++) texpack_warn(pack, "unsupported config.yaml syntax");
    EXPECT_EQ(pack->ignored_count, 4000u);
    EXPECT_GT(pack->warnings.size(), 2000u);
    // The bound fits a list that still accepts a text at 2047 characters. One warning is 30
    // characters and each further one adds 32, so 64 of them make 2046, a 65th brings 2078, and
    // the limit checked is 2047 + 32 = 2079.
    EXPECT_LE(pack->warnings.size(), 2047u + std::string("; unsupported config.yaml syntax").size());
}

TEST_F(TexturePackTest, FreeStopsAndJoinsARunningWorker) {
    TexturePack* pack = open(pack_root);
    ASSERT_NE(pack, nullptr);
    // This test frees the pack itself, so the holder must let go of it first or it would be left
    // with a freed pointer.
    held.pack = nullptr;
    bool saw_stop = false;
    pack->worker_thread = std::thread([pack, &saw_stop] {
        std::unique_lock<std::mutex> lock(pack->worker_mutex);
        // The predicate also covers a stop that was set before this thread first took the lock; it
        // then returns at once instead of waiting for a wake that has already passed.
        pack->worker_wake.wait(lock, [pack] { return pack->worker_stop; });
        saw_stop = !pack->entries.empty() || pack->root.size() > 0;  // nothing freed while it runs
    });
    texpack_free(pack);
    // Reading the flag without a lock relies on the join inside texpack_free: the thread has
    // ended, so its write is complete and visible.
    EXPECT_TRUE(saw_stop);
    texpack_free(nullptr);
    TexturePack* none = nullptr;
    texpack_reset(none);
}
